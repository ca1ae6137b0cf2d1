// Randomised mutations of real messages: the parser, the SDP reader and the
// stream framer must refuse or accept every variant without crashing, and
// what they accept must write out and read back the same.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "resip/stack/MsgHeaderScanner.h"
#include "resip/stack/SdpContents.h"
#include "resip/stack/SipMessage.h"

using namespace resip;

namespace
{

// A request with lists, an IPv6 contact, credentials and SDP, and a response with a challenge. The
// round-trip test picks between them with round % 2, so a third seed would not be used until that
// changes.
const char* const kSeeds[] = {
    "INVITE sip:bob@biloxi.example.com;transport=udp SIP/2.0\r\n"
    "Via: SIP/2.0/UDP pc33.atlanta.example.com:5060;branch=z9hG4bK776asdhds;rport\r\n"
    "Max-Forwards: 70\r\n"
    "To: Bob <sip:bob@biloxi.example.com>\r\n"
    "From: \"Alice\" <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
    "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
    "CSeq: 314159 INVITE\r\n"
    "Contact: <sip:alice@pc33.atlanta.example.com>, <sip:alice@[2001:db8::1]:5070>;q=0.5\r\n"
    "Route: <sip:p1.example.com;lr>,<sip:p2.example.com;lr>\r\n"
    "Authorization: Digest username=\"alice\", realm=\"atlanta.example.com\", nonce=\"84a4cc6f\", "
    "uri=\"sip:bob@biloxi.example.com\", response=\"7587245234b3434cc3412213e5f113a5432\"\r\n"
    "Subject: lunch?\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 142\r\n"
    "\r\n"
    "v=0\r\n"
    "o=alice 2890844526 2890844526 IN IP4 pc33.atlanta.example.com\r\n"
    "s=-\r\n"
    "c=IN IP4 192.0.2.101\r\n"
    "t=0 0\r\n"
    "m=audio 49172 RTP/AVP 0 8\r\n"
    "a=rtpmap:0 PCMU/8000\r\n",
    "SIP/2.0 401 Unauthorized\r\n"
    "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKnashds7;received=192.0.2.4\r\n"
    "From: <sip:bob@biloxi.example.com>;tag=a73kszlfl\r\n"
    "To: <sip:bob@biloxi.example.com>;tag=1410948204\r\n"
    "Call-ID: 1j9FpLxk3uxtm8tn@biloxi.example.com\r\n"
    "CSeq: 1 REGISTER\r\n"
    "WWW-Authenticate: Digest realm=\"atlanta.example.com\", qop=\"auth\", "
    "nonce=\"ea9c8e88df84f1cec4341ae6cbe5a359\", opaque=\"\", stale=FALSE, algorithm=MD5\r\n"
    "Retry-After: 120 (busy);duration=60\r\n"
    "Content-Length: 0\r\n\r\n",
};

// Touches everything a receiver would read.
void exercise(SipMessage& m)
{
    // Results are dropped here and below; what counts is that each call returns. These three stand
    // outside the try, so an exception from any of them fails the test.
    m.isWellFormed();
    m.brief();
    m.getTransactionId();
    // A ParseException from a damaged header is an acceptable outcome, though it skips the
    // remaining header checks for that message. Any other exception type escapes and fails the
    // test.
    try
    {
        // The cast to const selects the read-only header access. sentHost() is reached only for a
        // Via that is well formed, as the && stops early otherwise.
        if (m.exists(h_Vias))
            for (const Via& v : static_cast<const SipMessage&>(m).header(h_Vias))
                v.isWellFormed() && v.sentHost().size();
        if (m.exists(h_Contacts))
            for (const NameAddr& n : static_cast<const SipMessage&>(m).header(h_Contacts))
                if (n.isWellFormed())
                    n.uri().getAor();
        if (m.exists(h_Authorizations))
            for (const Auth& a : static_cast<const SipMessage&>(m).header(h_Authorizations))
                a.isWellFormed();
        if (m.exists(h_To))
            static_cast<const SipMessage&>(m).header(h_To).isWellFormed();
    }
    catch (const ParseException&)
    {
    }
    // Outside the try as well: a damaged body must not make this throw.
    static_cast<const SipMessage&>(m).getContents();
}

// Applies one to eight edits, each to the result of the one before, so damage can pile up in one
// place. The result may be empty.
std::string mutate(const std::string& in, std::mt19937& rng)
{
    // Contains a zero byte, so its length must come from sizeof, less one for the terminator;
    // strlen would stop after "\r\n". A digit placed right after \0 would be taken into the octal
    // escape.
    static const char kInteresting[] = "\r\n\0:;,<>\"\\@[]%=? \t/";
    std::string s = in;
    int edits = 1 + static_cast<int>(rng() % 8);
    // The empty check matters because an erase or a cut can remove everything, and rng() %
    // s.size() would then divide by zero.
    for (int i = 0; i < edits && !s.empty(); ++i)
    {
        // Always below s.size(), which keeps the indexing, erase, insert and resize below within
        // range.
        std::size_t pos = rng() % s.size();
        switch (rng() % 6)
        {
        case 0:
            s[pos] = static_cast<char>(rng() % 256);
            break;
        case 1:
            s[pos] = kInteresting[rng() % (sizeof(kInteresting) - 1)];
            break;
        case 2:
            // erase stops at the end of the string: with 10 characters, pos 8 and a count of 16,
            // two are removed.
            s.erase(pos, 1 + rng() % 16);
            break;
        case 3:
            // Inserts a run of 1 to 64 copies of one delimiter.
            s.insert(pos,
                     std::string(1 + rng() % 64, kInteresting[rng() % (sizeof(kInteresting) - 1)]));
            break;
        case 4:
        {
            // Repeats a stretch of the text elsewhere, which can double a header or split one.
            // substr is cut off at the end of the string and returns a copy, so s can be inserted
            // into itself.
            std::size_t from = rng() % s.size();
            std::size_t len = 1 + rng() % 64;
            s.insert(pos, s.substr(from, len));
            break;
        }
        case 5:
            // Simulates a truncated message; pos 0 empties the string and ends the loop.
            s.resize(pos);
            break;
        }
    }
    return s;
}

// Compares the first written form with the second, not with the mutated input, because a parser
// may accept a spelling that it writes differently. Once written, the text must no longer change.
TEST(RobustnessTest, MutatedMessagesNeverCrashAndAcceptedOnesRoundTrip)
{
    // A fixed seed makes a failing round come back on the next run.
    std::mt19937 rng(20261218);
    int accepted = 0;
    for (int round = 0; round < 6000; ++round)
    {
        std::string text = mutate(kSeeds[round % 2], rng);
        std::unique_ptr<SipMessage> m(SipMessage::make(Data(text), true));
        if (!m)
            continue;
        ++accepted;
        // Runs before toData so that writing is tested on a message whose headers have already
        // been read.
        exercise(*m);
        Data once = m->toData();
        std::unique_ptr<SipMessage> again(SipMessage::make(once, true));
        ASSERT_NE(again, nullptr) << Data(text).escaped() << "\n=>\n" << once.escaped();
        EXPECT_EQ(again->toData(), once) << Data(text).escaped();
    }
    // Keeps the test from passing emptily: if nearly every variant were refused, the checks in the
    // loop would hardly run.
    EXPECT_GT(accepted, 100);
}

TEST(RobustnessTest, MutatedSdpNeverCrashes)
{
    std::mt19937 rng(4566);
    // Packs in the less common forms: an address with TTL and count (/5/2), a port count (4000/2),
    // a group, dynamic payload types, a stream with port 0 and a media-level IPv6 connection.
    std::string seed = "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1/5/2\r\nt=0 0\r\n"
                       "a=group:BUNDLE a\r\nm=audio 4000/2 RTP/AVP 0 8 101 97\r\n"
                       "a=rtpmap:101 telephone-event/8000\r\na=rtpmap:97 L16/44100/2\r\n"
                       "a=fmtp:101 0-16\r\nm=video 0 RTP/AVP 31\r\nc=IN IP6 ::1\r\n";
    for (int round = 0; round < 6000; ++round)
    {
        std::string text = mutate(seed, rng);
        SdpContents sdp;
        if (sdp.parse(Data(text)))
        {
            for (const auto& m : sdp.session().media())
            {
                m.codecs();
                m.getConnections();
            }
            // The same rule as for messages: what is accepted must be readable again and come out
            // identical the second time.
            Data once = sdp.getBodyData();
            SdpContents again;
            ASSERT_TRUE(again.parse(once)) << once.escaped();
            EXPECT_EQ(again.getBodyData(), once);
        }
    }
}

TEST(RobustnessTest, RandomStreamsNeverCrashTheFramer)
{
    std::mt19937 rng(3261);
    // Puts two messages on one stream with keep-alive filler between them, so an edit to the first
    // can also upset where the second begins.
    std::string seed = std::string(kSeeds[0]) + "\r\n\r\n" + kSeeds[1];
    for (int round = 0; round < 2000; ++round)
    {
        std::string text = mutate(seed, rng);
        // New in each round, so leftovers of one damaged stream cannot affect the next.
        StreamFramer f(4096, 8192);
        std::vector<Data> out;
        std::size_t pos = 0;
        while (pos < text.size())
        {
            // Reads of 1 to 300 bytes, cut to what is left: at 600 of 700 bytes, a draw of 250
            // becomes 100. n is never 0, so the loop ends.
            std::size_t n = 1 + rng() % 300;
            if (n > text.size() - pos)
                n = text.size() - pos;
            f.add(text.data() + pos, n, out);
            pos += n;
        }
        // Framing a message does not mean it parses, so a null result is accepted here.
        for (const Data& d : out)
        {
            std::unique_ptr<SipMessage> m(SipMessage::make(d, true));
            if (m)
                exercise(*m);
        }
    }
}

// Each input is meant to hit one limit while staying modest in the others, and the reason text
// proves which limit refused it. why is reused, so each refusal must overwrite it.
TEST(RobustnessTest, HugeInputIsRefusedQuickly)
{
    // 5000 lines of 8 bytes are about 40 KB, yet the line count must be the reason given, not the
    // size.
    std::string many = "OPTIONS sip:a@b SIP/2.0\r\n";
    for (int i = 0; i < 5000; ++i)
        many += "X-H: v\r\n";
    many += "\r\n";
    Data why;
    EXPECT_EQ(SipMessage::make(Data(many), true, &why), nullptr);
    EXPECT_EQ(why, "too many header lines");

    std::string wide = "OPTIONS sip:a@b SIP/2.0\r\nVia: " + std::string(100000, 'a') + "\r\n\r\n";
    EXPECT_EQ(SipMessage::make(Data(wide), true, &why), nullptr);
    EXPECT_EQ(why, "header block too large");

    // Only about 2 KB on a single header line, but 1000 list values.
    std::string list = "OPTIONS sip:a@b SIP/2.0\r\nAllow: ";
    for (int i = 0; i < 1000; ++i)
        list += "A,";
    list += "\r\n\r\n";
    EXPECT_EQ(SipMessage::make(Data(list), true, &why), nullptr);
    EXPECT_EQ(why, "too many values in a header");

    std::string params = "sip:a@b";
    for (int i = 0; i < 500; ++i)
        params += ";p";
    // No accessor is called, so the constructor itself has to enforce the parameter limit.
    EXPECT_THROW(Uri{Data(params)}, ParseException);
}

} // namespace
