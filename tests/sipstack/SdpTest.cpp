// SDP reading, the codec model and writing.
#include <gtest/gtest.h>

#include "resip/stack/SdpContents.h"
#include "resip/stack/SipMessage.h"

using namespace resip;

namespace
{

const char* const kOffer = "v=0\r\n"
                           "o=alice 2890844526 2890844527 IN IP4 host.atlanta.example.com\r\n"
                           "s=-\r\n"
                           "i=a1=10.0.0.1;n1=5060;r0=4000\r\n"
                           "c=IN IP4 192.0.2.101\r\n"
                           "b=AS:64\r\n"
                           "t=0 0\r\n"
                           "a=sendrecv\r\n"
                           "m=audio 49172 RTP/AVP 0 98 101 13\r\n"
                           "c=IN IP4 192.0.2.102\r\n"
                           "a=rtpmap:98 speex/16000\r\n"
                           "a=rtpmap:101 telephone-event/8000\r\n"
                           "a=fmtp:101 0-15\r\n"
                           "a=rtcp:53020 IN IP4 126.16.64.4\r\n"
                           "m=video 51372 RTP/AVP 31 34 96\r\n"
                           "a=rtpmap:96 H264/90000\r\n";

TEST(SdpTest, ReadsSessionMediaAndCodecs)
{
    SdpContents sdp;
    Data why;
    // A fatal check, since the lines below read a session that a refused text would not have
    // filled.
    ASSERT_TRUE(sdp.parse(kOffer, &why)) << why;
    const SdpContents::Session& s = sdp.session();
    EXPECT_EQ(s.origin().user(), "alice");
    // Both numbers lie above 2147483647, so a signed 32-bit field could not hold them.
    EXPECT_EQ(s.origin().getSessionId(), 2890844526ull);
    EXPECT_EQ(s.origin().getVersion(), 2890844527ull);
    EXPECT_EQ(s.origin().getAddress(), "host.atlanta.example.com");
    EXPECT_EQ(s.information(), "a1=10.0.0.1;n1=5060;r0=4000");
    EXPECT_EQ(s.connection().getAddress(), "192.0.2.101");
    EXPECT_TRUE(s.exists("sendrecv"));
    // front() and back() need a non-empty list, and with exactly two sections they are the audio
    // and the video one.
    ASSERT_EQ(s.media().size(), 2u);

    const SdpContents::Session::Medium& audio = s.media().front();
    EXPECT_EQ(audio.name(), "audio");
    EXPECT_EQ(audio.port(), 49172u);
    EXPECT_EQ(audio.protocol(), "RTP/AVP");
    // getMediumConnections() gives the c= lines of the section itself, while getConnections()
    // gives the addresses in force, here the section's own and not the session's.
    EXPECT_EQ(audio.getMediumConnections().size(), 1u);
    EXPECT_EQ(audio.getConnections().front().getAddress(), "192.0.2.102");
    // The value is the whole rest of the line after a=rtcp: with its blanks.
    EXPECT_EQ(audio.getValues("rtcp").front(), "53020 IN IP4 126.16.64.4");
    std::list<SdpContents::Session::Codec> codecs = audio.codecs();
    // The codecs follow the order of the m= line, 0 98 101 13, and the iterator steps below rely
    // on that order and on the count of 4.
    ASSERT_EQ(codecs.size(), 4u);
    auto it = codecs.begin();
    // static payload types without rtpmap take their registered names
    EXPECT_EQ(it->getName(), "PCMU");
    EXPECT_EQ(it->getRate(), 8000);
    EXPECT_EQ(it->payloadType(), 0);
    ++it;
    EXPECT_EQ(it->getName(), "speex");
    EXPECT_EQ(it->getRate(), 16000);
    EXPECT_EQ(it->payloadType(), 98);
    ++it;
    EXPECT_EQ(it->getName(), "telephone-event");
    // An fmtp line finds its codec by payload number: a=fmtp:101 0-15 leaves 0-15 with codec 101.
    EXPECT_EQ(it->parameters(), "0-15");
    ++it;
    EXPECT_EQ(it->getName(), "CN");

    const SdpContents::Session::Medium& video = s.media().back();
    EXPECT_TRUE(video.getMediumConnections().empty());
    // a media line without c= falls back to the session's
    EXPECT_EQ(video.getConnections().front().getAddress(), "192.0.2.101");
    std::list<SdpContents::Session::Codec> vc = video.codecs();
    // 34 has no rtpmap line either, but it still counts as a codec between 31 and 96.
    ASSERT_EQ(vc.size(), 3u);
    EXPECT_EQ(vc.front().getName(), "H261");
    EXPECT_EQ(vc.back().getName(), "H264");
    EXPECT_EQ(vc.back().getRate(), 90000);
}

TEST(SdpTest, WritesWithCrlfAndDefaultTime)
{
    SdpContents sdp;
    SdpContents::Session& s = sdp.session();
    s.origin() = SdpContents::Session::Origin("-", 123, 456, SdpContents::IP4, "10.0.0.5");
    s.name() = "talk";
    s.connection() = SdpContents::Session::Connection(SdpContents::IP4, "10.0.0.5");
    // The 1 leaves no trace in the expected m= line, which reads 4000 and not 4000/1.
    SdpContents::Session::Medium m("audio", 4000, 1, "RTP/AVP");
    m.addCodec(SdpContents::Session::Codec::ULaw_8000);
    SdpContents::Session::Codec ilbc("iLBC", 102, 8000);
    ilbc.parameters() = "mode=30";
    m.addCodec(ilbc);
    m.addAttribute("ptime", "20");
    m.addAttribute("sendrecv");
    s.addMedium(m);
    Data text = sdp.getBodyData();
    // No time was set, yet t=0 0 is expected, because SDP demands a t= line. PCMU gets an rtpmap
    // line although 0 is a static type, and the other attributes follow the codec lines in the
    // order they were added.
    EXPECT_EQ(text, "v=0\r\n"
                    "o=- 123 456 IN IP4 10.0.0.5\r\n"
                    "s=talk\r\n"
                    "c=IN IP4 10.0.0.5\r\n"
                    "t=0 0\r\n"
                    "m=audio 4000 RTP/AVP 0 102\r\n"
                    "a=rtpmap:0 PCMU/8000\r\n"
                    "a=rtpmap:102 iLBC/8000\r\n"
                    "a=fmtp:102 mode=30\r\n"
                    "a=ptime:20\r\n"
                    "a=sendrecv\r\n");
    SdpContents back;
    ASSERT_TRUE(back.parse(text));
    EXPECT_EQ(back.getBodyData(), text);
    // Equal text alone would not show that the fmtp line was tied to its codec; it could have been
    // carried along as a loose attribute.
    EXPECT_EQ(back.session().media().front().codecs().back().parameters(), "mode=30");

    // s still refers to the session inside sdp. Clearing must remove the rtpmap attributes along
    // with the codecs, or the written text would describe codecs that the m= line no longer lists.
    s.media().front().clearCodecs();
    EXPECT_TRUE(s.media().front().codecs().empty());
    EXPECT_FALSE(s.media().front().exists("rtpmap"));
}

TEST(SdpTest, RoundTripOfRealOffers)
{
    // Together the samples bring in IPv6, repeat times, zone adjustments, keys, media-level i=, b=
    // and k= lines, a TTL after the address, a port count (49170/2) and a format that is no number
    // (wb).
    const char* const offers[] = {
        kOffer,
        "v=0\r\no=- 0 0 IN IP6 ::1\r\ns=-\r\nc=IN IP6 2001:db8::1\r\nt=3034423619 3042462419\r\n"
        "r=7d 1h 0 25h\r\nz=2882844526 -1h 2898848070 0\r\nk=prompt\r\na=recvonly\r\n"
        "m=audio 0 RTP/AVP 8\r\ni=muted\r\nb=CT:128\r\nk=clear:abc\r\n",
        "v=0\r\no=u 1 1 IN IP4 224.2.17.12\r\ns=SDP Seminar\r\nu=http://www.example.com/s.pdf\r\n"
        "e=j.doe@example.com (Jane Doe)\r\np=+1 617 555-6011\r\nc=IN IP4 224.2.17.12/127\r\n"
        "t=0 0\r\nm=audio 49170/2 RTP/AVP 0\r\nm=application 32416 udp wb\r\na=orient:portrait\r\n",
    };
    for (const char* o : offers)
    {
        SdpContents a;
        ASSERT_TRUE(a.parse(o)) << o;
        // The first output is not compared with the input, which need not have the form the writer
        // chooses. What must hold is that reading and writing that output again changes nothing.
        Data once = a.getBodyData();
        SdpContents b;
        ASSERT_TRUE(b.parse(once)) << once;
        EXPECT_EQ(b.getBodyData(), once);
    }
}

TEST(SdpTest, RefusesMalformedText)
{
    // Two rows test number ranges: 70000 is above 65535, the highest port, and the 23-digit
    // session id is above 18446744073709551615, the highest 64-bit value.
    const char* const bad[] = {
        "",
        "o=- 1 1 IN IP4 1.2.3.4\r\n",                                   // no v=
        "v=1\r\no=- 1 1 IN IP4 1.2.3.4\r\n",                            // version
        "v=0\r\ns=-\r\n",                                               // no o=
        "v=0\r\no=- x 1 IN IP4 1.2.3.4\r\n",                            // session id
        "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\nc=IN IP4\r\n",                // connection
        "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\nm=audio 70000 RTP/AVP 0\r\n", // port
        "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\nm=audio\r\n",                 // media
        "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\nt=now\r\n",                   // time
        "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\nbogus\r\n",                   // no type
        "v=0\r\no=- 99999999999999999999999 1 IN IP4 1.2.3.4\r\n",      // overflow
    };
    for (const char* b : bad)
    {
        SdpContents sdp;
        EXPECT_FALSE(sdp.parse(b)) << b;
    }
}

TEST(SdpTest, MessageBodyBecomesSdpOrGenericBody)
{
    // The head stops right before the Content-Length value, because each message below adds the
    // size of its own body. The two messages thus differ only in that number and the body.
    std::string msg = "INVITE sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\n"
                      "To: <sip:a@b>\r\nFrom: <sip:c@d>;tag=1\r\nCall-ID: x\r\nCSeq: 1 INVITE\r\n"
                      "Content-Type: application/sdp\r\nContent-Length: ";
    std::string good = std::string(kOffer);
    std::unique_ptr<SipMessage> m(
        SipMessage::make(Data(msg + std::to_string(good.size()) + "\r\n\r\n" + good)));
    ASSERT_NE(m, nullptr);
    // The const reference selects the read-only getContents(), so the message stays unchanged for
    // the toData() check below.
    const SipMessage& cm = *m;
    EXPECT_NE(dynamic_cast<const SdpContents*>(cm.getContents()), nullptr);
    // the body is written back as received when nobody changed it
    EXPECT_TRUE(m->toData().postfix(good));

    std::string broken = "v=0\r\nnonsense\r\n";
    std::unique_ptr<SipMessage> b(
        SipMessage::make(Data(msg + std::to_string(broken.size()) + "\r\n\r\n" + broken)));
    // A body that is no valid SDP does not cost the whole message: make() still returns it, and
    // the body is then offered as OctetContents.
    ASSERT_NE(b, nullptr);
    const SipMessage& cb = *b;
    EXPECT_EQ(dynamic_cast<const SdpContents*>(cb.getContents()), nullptr);
    ASSERT_NE(dynamic_cast<const OctetContents*>(cb.getContents()), nullptr);
}

} // namespace
