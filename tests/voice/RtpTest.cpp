// RTP header handling, receiver statistics, RTCP reports and SRTP sessions.
#include "voiceengine/Rtp.h"
#include "voiceengine/SrtpSession.h"

#include "voiceengine/GipsVoiceEngineLib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace brevanto::voice;

namespace
{

// Builds a packet that has each optional part of the header and checks that the parser steps over
// all of them to find the payload.
TEST(Rtp, HeaderWithCsrcExtensionAndPaddingParses)
{
    // Header 12, two CSRCs 8, extension 8, payload 10 and padding 4 make 42 bytes, so the payload
    // starts at 28.
    std::vector<uint8_t> p(12 + 8 + 8 + 10 + 4, 0);
    writeRtpHeader(p.data(), true, 97, 0xabcd, 0x01020304, 0xdeadbeef);
    p[0] |= 0x02 | 0x10 | 0x20; // two CSRCs, extension, padding
    // The extension follows the 12 fixed bytes and the 8 of CSRCs. Its length field counts 32-bit
    // words after its own 4-byte head.
    uint8_t* ext = p.data() + 20;
    ext[3] = 1;   // one extension word
    p.back() = 4; // four bytes of padding
    RtpHeader h;
    ASSERT_TRUE(parseRtp(p.data(), static_cast<int>(p.size()), h));
    EXPECT_TRUE(h.marker);
    EXPECT_EQ(h.payloadType, 97);
    EXPECT_EQ(h.sequence, 0xabcd);
    EXPECT_EQ(h.timestamp, 0x01020304u);
    EXPECT_EQ(h.ssrc, 0xdeadbeefu);
    EXPECT_EQ(h.headerLength, 28);
    EXPECT_EQ(h.payloadLength, 10);

    // Cut short, wrong version, padding longer than the packet.
    EXPECT_FALSE(parseRtp(p.data(), 11, h));
    // At 24 bytes the head of the extension just fits, but the word it announces is missing.
    EXPECT_FALSE(parseRtp(p.data(), 24, h));
    std::vector<uint8_t> v1 = p;
    v1[0] = (v1[0] & 0x3f) | 0x40;
    EXPECT_FALSE(parseRtp(v1.data(), static_cast<int>(v1.size()), h));
    p.back() = 200;
    EXPECT_FALSE(parseRtp(p.data(), static_cast<int>(p.size()), h));
}

// Sequence numbers run over the 16-bit limit, so the statistics must count the wrap and not take
// it for a huge loss.
TEST(Rtp, StatisticsCountLossReorderingAndWrap)
{
    ReceiveStatistics s;
    RtpHeader h;
    h.ssrc = 7;
    // 65530 .. 65535, 0 .. 13 with 2 and 5 lost and 9/10 swapped.
    std::vector<int> order;
    for (int i = 65530; i < 65536; ++i)
        order.push_back(i);
    for (int i = 0; i < 14; ++i)
        if (i != 2 && i != 5)
            order.push_back(i);
    // The list ends in 9, 10, 11, 12, 13, so the fifth and fourth entries from the end are 9 and
    // 10.
    std::swap(order[order.size() - 5], order[order.size() - 4]);
    uint32_t ts = 0;
    for (int seq : order)
    {
        h.sequence = static_cast<uint16_t>(seq);
        h.timestamp = ts;
        s.onPacket(h, 172, ts); // no jitter: arrival follows the timestamp
        ts += 160;
    }
    // Six packets before the wrap and twelve after it arrived, out of the 20 numbers from 65530 to
    // 65549. The late 9 must count as received, which leaves two lost.
    EXPECT_EQ(s.packets(), 18u);
    EXPECT_EQ(s.extendedMax(), 65536u + 13u);
    EXPECT_EQ(s.cumulativeLost(), 2);
    EXPECT_EQ(s.bytes(), 18u * 172u);
    // The fraction is in 256ths: 512 / 20 gives 25 in whole numbers. Taking it starts a new
    // interval, hence the 0 on the next call.
    EXPECT_EQ(s.takeFractionLost(), 2 * 256 / 20);
    EXPECT_EQ(s.takeFractionLost(), 0); // nothing new since the last report
}

TEST(Rtp, JitterFollowsVaryingTransit)
{
    ReceiveStatistics s;
    RtpHeader h;
    h.ssrc = 1;
    for (int i = 0; i < 500; ++i)
    {
        h.sequence = static_cast<uint16_t>(i);
        h.timestamp = static_cast<uint32_t>(i * 160);
        // Arrivals alternate 40 samples early and late.
        s.onPacket(h, 100, h.timestamp + (i % 2 ? 40 : 0));
    }
    // Transit switches between 0 and 40 samples, so neighbouring packets differ by 40 each time.
    // The running average starts low and has settled near 40 after 500 packets.
    EXPECT_NEAR(static_cast<double>(s.jitter()), 40.0, 3.0);
}

// Sends a full report through the builder and the parser, then a minimal one without sender data
// or block.
TEST(Rtcp, SenderReportWithBlockAndCnameParsesBack)
{
    ReportBlock b;
    b.ssrc = 0x11223344;
    b.fractionLost = 25;
    b.cumulativeLost = 7;
    b.extendedMax = 70000;
    b.jitter = 12;
    b.lastSr = 0xaabbccdd;
    b.delaySinceLastSr = 65536;
    uint64_t ntp = 0x0102030405060708ull;
    std::vector<uint8_t> p = buildRtcp(0x55667788, true, ntp, 1234, 50, 8000, &b, "user@x.y");
    // RTCP lengths are counted in 32-bit words, so the CNAME has to be padded.
    EXPECT_EQ(p.size() % 4, 0u);
    RtcpInfo info;
    ASSERT_TRUE(parseRtcp(p.data(), static_cast<int>(p.size()), info));
    EXPECT_TRUE(info.haveSr);
    EXPECT_EQ(info.srSsrc, 0x55667788u);
    // Reports refer back to a sender report by the middle 32 bits of its 64-bit NTP time, here
    // bytes 03 to 06.
    EXPECT_EQ(info.srNtpMiddle, 0x03040506u);
    ASSERT_TRUE(info.haveBlock);
    EXPECT_EQ(info.block.ssrc, b.ssrc);
    EXPECT_EQ(info.block.fractionLost, 25);
    EXPECT_EQ(info.block.cumulativeLost, 7);
    EXPECT_EQ(info.block.extendedMax, 70000u);
    EXPECT_EQ(info.block.lastSr, 0xaabbccddu);
    // The SDES carries the CNAME.
    std::string all(p.begin(), p.end());
    EXPECT_NE(all.find("user@x.y"), std::string::npos);

    std::vector<uint8_t> rr = buildRtcp(1, false, 0, 0, 0, 0, nullptr, "c");
    RtcpInfo rrInfo;
    ASSERT_TRUE(parseRtcp(rr.data(), static_cast<int>(rr.size()), rrInfo));
    EXPECT_FALSE(rrInfo.haveSr);
    EXPECT_FALSE(rrInfo.haveBlock);
    EXPECT_FALSE(parseRtcp(rr.data(), 4, rrInfo));
}

const unsigned char kKey[31] = "quorbelfatwindyk90909090909090";

// Protects one packet and opens it with the right key and with one that differs in its first
// letter.
TEST(Srtp, ProtectedPacketDecryptsOnlyWithTheSameKey)
{
    SrtpSession out, in, wrong;
    ASSERT_EQ(out.start(true, 1, 30, 0, 0, 0, 1, kKey), 0);
    ASSERT_EQ(in.start(false, 1, 30, 0, 0, 0, 1, kKey), 0);
    unsigned char otherKey[31] = "Quorbelfatwindyk90909090909090";
    ASSERT_EQ(wrong.start(false, 1, 30, 0, 0, 0, 1, otherKey), 0);

    uint8_t plain[12 + 160];
    writeRtpHeader(plain, false, 0, 1, 160, 42);
    for (int i = 0; i < 160; ++i)
        plain[12 + i] = static_cast<uint8_t>(i);
    // The spare 64 bytes leave room for a tag, as protectRtp works in place and may lengthen the
    // packet.
    uint8_t buf[sizeof(plain) + 64];
    std::memcpy(buf, plain, sizeof(plain));
    int len = sizeof(plain);
    ASSERT_TRUE(out.protectRtp(buf, len));
    // Confidentiality only: no tag, same length, header in the clear.
    EXPECT_EQ(len, static_cast<int>(sizeof(plain)));
    EXPECT_EQ(std::memcmp(buf, plain, 12), 0);
    EXPECT_NE(std::memcmp(buf + 12, plain + 12, 160), 0);

    // Taken before unprotectRtp decrypts buf in place, so that the wrong session gets the
    // encrypted bytes too.
    uint8_t copy[sizeof(buf)];
    std::memcpy(copy, buf, sizeof(buf));
    int copyLen = len;
    ASSERT_TRUE(in.unprotectRtp(buf, len));
    EXPECT_EQ(std::memcmp(buf, plain, sizeof(plain)), 0);
    // Without authentication a wrong key is not refused, it yields noise.
    wrong.unprotectRtp(copy, copyLen);
    EXPECT_NE(std::memcmp(copy + 12, plain + 12, 160), 0);
}

TEST(Srtp, AuthenticatedPolicyRefusesTamperedPackets)
{
    SrtpSession out, in;
    ASSERT_EQ(out.start(true, 1, 30, 3, 20, 10, 3, kKey), 0);
    ASSERT_EQ(in.start(false, 1, 30, 3, 20, 10, 3, kKey), 0);
    uint8_t buf[12 + 20 + 64] = {};
    writeRtpHeader(buf, false, 0, 5, 800, 9);
    int len = 32;
    ASSERT_TRUE(out.protectRtp(buf, len));
    EXPECT_EQ(len, 42); // ten bytes of tag
    // Flips one bit in the encrypted payload, which starts at byte 12; the tag covers it, so the
    // packet must be refused.
    buf[20] ^= 1;
    EXPECT_FALSE(in.unprotectRtp(buf, len));
}

// The last argument has to agree with the authentication values: 1 goes with 0, 0, 0 and 3 with 3,
// 20, 10. Mixing them is refused, like an unknown cipher or key length, and the session stays
// inactive.
TEST(Srtp, UnsupportedPoliciesAreRefused)
{
    SrtpSession s;
    EXPECT_EQ(s.start(true, 2, 30, 0, 0, 0, 1, kKey), VE_SRTP_POLICY_NOT_SUPPORTED);
    EXPECT_EQ(s.start(true, 1, 46, 0, 0, 0, 1, kKey), VE_SRTP_POLICY_NOT_SUPPORTED);
    EXPECT_EQ(s.start(true, 1, 30, 3, 20, 10, 1, kKey), VE_SRTP_POLICY_NOT_SUPPORTED);
    EXPECT_EQ(s.start(true, 1, 30, 0, 0, 0, 3, kKey), VE_SRTP_POLICY_NOT_SUPPORTED);
    EXPECT_EQ(s.start(true, 1, 30, 0, 0, 0, 1, nullptr), VE_INVALID_ARGUMENT);
    EXPECT_FALSE(s.active());
}

} // namespace
