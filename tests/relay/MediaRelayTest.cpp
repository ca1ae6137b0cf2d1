#include "MediaRelayFixture.h"

#include "resip/rutil/Timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace relaytest;

namespace
{

const char* const kUserPass = "alice:secret:example.org";

class MediaRelayTest : public ::testing::Test
{
protected:
    explicit MediaRelayTest(const std::vector<std::string>& args = {}) : mRelay(args) {}

    void SetUp() override { ASSERT_NE(0, mRelay.port()) << mRelay.process().output(); }

    // AL2; the reply's status is checked by the caller.
    bool allocate(const std::string& protocol, const std::string& relayType,
                  VrlCmdAllocResponse& reply, const std::string& userPass = kUserPass)
    {
        char err[256];
        std::unique_ptr<VrlCmdAlloc> req(
            VrlCmdAlloc().constructRequest(userPass, protocol, relayType, err));
        EXPECT_TRUE(req) << err;
        std::string error;
        Fd conn = exchange(mRelay.port(), req->mBuffer, reply, error);
        EXPECT_GE(conn.get(), 0) << error;
        return conn.get() >= 0;
    }

    // SD2; returns the connection, which a successful SD2 keeps as the link.
    Fd setDestination(const std::string& relayId, int rtp, int rtcp, VrlCmdSetDestResponse& reply)
    {
        char err[256];
        std::unique_ptr<VrlCmdSetDest> req(VrlCmdSetDest().constructRequest(
            kUserPass, relayId, "127.0.0.1", (unsigned short)rtp, (unsigned short)rtcp, err));
        EXPECT_TRUE(req) << err;
        std::string error;
        Fd conn = exchange(mRelay.port(), req->mBuffer, reply, error);
        EXPECT_GE(conn.get(), 0) << error;
        return conn;
    }

    std::string redirect(const std::string& relayId, int rtp, int rtcp)
    {
        char err[256];
        std::unique_ptr<VrlCmdRedirect> req(VrlCmdRedirect().constructRequest(
            kUserPass, relayId, "127.0.0.1", (unsigned short)rtp, (unsigned short)rtcp, err));
        EXPECT_TRUE(req) << err;
        VrlCmdRedirectResponse reply;
        std::string error;
        Fd conn = exchange(mRelay.port(), req->mBuffer, reply, error);
        EXPECT_GE(conn.get(), 0) << error;
        EXPECT_EQ(relayId, reply.relayId());
        return reply.mStatusCode;
    }

    std::string tearDown(const std::string& relayId)
    {
        char err[256];
        std::unique_ptr<VrlCmdTearDown> req(
            VrlCmdTearDown().constructRequest(kUserPass, relayId, err));
        EXPECT_TRUE(req) << err;
        VrlCmdTearDownResponse reply;
        std::string error;
        Fd conn = exchange(mRelay.port(), req->mBuffer, reply, error);
        EXPECT_GE(conn.get(), 0) << error;
        return reply.mStatusCode;
    }

    std::string setDestinationStatus(const std::string& relayId, int rtp, int rtcp)
    {
        VrlCmdSetDestResponse reply;
        Fd conn = setDestination(relayId, rtp, rtcp, reply);
        return reply.mStatusCode;
    }

    MediaRelay mRelay;
};

} // namespace

TEST_F(MediaRelayTest, AllocateSetDestinationRedirectTearDown)
{
    VrlCmdAllocResponse alloc;
    ASSERT_TRUE(allocate("UDP", "RTP", alloc));
    ASSERT_EQ("200", alloc.mStatusCode) << alloc.mStatusMessage;
    EXPECT_EQ("alice", alloc.mUser); // the reply carries the user name only
    EXPECT_EQ("UDP", alloc.transportProtocol());
    EXPECT_EQ("RTP", alloc.mRelayType);
    EXPECT_FALSE(alloc.relayId().empty());
    EXPECT_NE(0, alloc.rtpPort());
    EXPECT_NE(0, alloc.rtcpPort());
    EXPECT_NE(alloc.rtpPort(), alloc.rtcpPort());
    EXPECT_TRUE(mRelay.process().waitForOutput("allocated " + alloc.relayId() + " UDP RTP"));

    VrlCmdSetDestResponse sd;
    Fd kept = setDestination(alloc.relayId(), 5000, 5001, sd);
    EXPECT_EQ("200", sd.mStatusCode);
    EXPECT_EQ(alloc.relayId(), sd.relayId());
    EXPECT_TRUE(
        mRelay.process().waitForOutput("destination " + alloc.relayId() + " 127.0.0.1 5000 5001"));

    EXPECT_EQ("200", redirect(alloc.relayId(), 6000, 6001));
    EXPECT_TRUE(
        mRelay.process().waitForOutput("redirected " + alloc.relayId() + " 127.0.0.1 6000 6001"));

    EXPECT_EQ("200", tearDown(alloc.relayId()));
    EXPECT_TRUE(mRelay.process().waitForOutput("torn down " + alloc.relayId()));
    // The teardown also closes the connection the SD2 left open.
    std::string rest;
    EXPECT_FALSE(recvExact(kept.get(), 1, rest, 3000));

    // The relay id is gone.
    EXPECT_EQ("404", setDestinationStatus(alloc.relayId(), 5000, 5001));
    EXPECT_EQ("404", redirect(alloc.relayId(), 5000, 5001));
    EXPECT_EQ("404", tearDown(alloc.relayId()));

    // A file-transfer TCP allocation gets ports of its own.
    VrlCmdAllocResponse ft;
    ASSERT_TRUE(allocate("TCP", "FT", ft));
    EXPECT_EQ("200", ft.mStatusCode);
    EXPECT_EQ("TCP", ft.transportProtocol());
    EXPECT_NE(alloc.relayId(), ft.relayId());

    // The records send what they are given; the relay refuses what it does
    // not know.
    VrlCmdAllocResponse bad;
    ASSERT_TRUE(allocate("SCTP", "RTP", bad));
    EXPECT_EQ("400", bad.mStatusCode);
}

TEST_F(MediaRelayTest, LinesUnderAnotherKeyGetNoReply)
{
    char err[256];
    std::unique_ptr<VrlCmdAlloc> req(VrlCmdAlloc().constructRequest(kUserPass, "UDP", "RTP", err));
    VrlCmdAllocResponse reply;
    std::string error;
    Fd conn = exchange(mRelay.port(), req->mBuffer, reply, error, "notTheRelayKey012345");
    EXPECT_LT(conn.get(), 0);
    EXPECT_EQ("no reply", error);
    EXPECT_TRUE(mRelay.process().waitForOutput("unknown command"));

    // A line that is not whole blocks of upper-case hex digits, likewise.
    Fd raw = tcpConnect(mRelay.port());
    ASSERT_TRUE(sendAll(raw.get(), "0123456789abcdef\n"));
    std::string line;
    EXPECT_FALSE(readLine(raw.get(), line));
    EXPECT_TRUE(mRelay.process().waitForOutput("unreadable command line"));
}

class KeyedRelayTest : public MediaRelayTest
{
protected:
    KeyedRelayTest() : MediaRelayTest({"--key", "0123456789abcdefghij", "--credential", "secret"})
    {
    }
    void TearDown() override { brevanto::VrlRelayKey::reset(); }
};

// The key is a setting: a relay with another key is reached once the
// client's setting holds that key. The relay checks the credential.
TEST_F(KeyedRelayTest, ConfiguredKeyAndCredential)
{
    char err[256];
    ASSERT_FALSE(brevanto::VrlRelayKey::set("0123456789abcdefghij", err));
    VrlCmdAllocResponse ok;
    ASSERT_TRUE(allocate("UDP", "RTP", ok));
    EXPECT_EQ("200", ok.mStatusCode);

    VrlCmdAllocResponse refused;
    ASSERT_TRUE(allocate("UDP", "RTP", refused, "alice:wrong:example.org"));
    EXPECT_EQ("401", refused.mStatusCode);
    EXPECT_TRUE(mRelay.process().waitForOutput("refused credential for alice"));
    // The credential never shows in the relay's output either.
    EXPECT_EQ(std::string::npos, mRelay.process().output().find("wrong"));
}

TEST_F(MediaRelayTest, RelaysUdpDatagramsBetweenTheLegs)
{
    int clientRtp, clientRtcp, peerRtp, peerRtcp, otherRtp, otherRtcp;
    Fd client = udpSocket(clientRtp);
    Fd clientC = udpSocket(clientRtcp);
    Fd peer = udpSocket(peerRtp);
    Fd peerC = udpSocket(peerRtcp);
    Fd other = udpSocket(otherRtp);
    Fd otherC = udpSocket(otherRtcp);

    VrlCmdAllocResponse alloc;
    ASSERT_TRUE(allocate("UDP", "RTP", alloc));
    ASSERT_EQ("200", alloc.mStatusCode);
    VrlCmdSetDestResponse sd;
    Fd kept = setDestination(alloc.relayId(), peerRtp, peerRtcp, sd);
    ASSERT_EQ("200", sd.mStatusCode);

    std::string data;
    int from = 0;
    // Client to peer, RTP and RTCP, each from the relay's matching port.
    sendTo(client.get(), "rtp one", alloc.rtpPort());
    ASSERT_TRUE(recvFrom(peer.get(), data, from));
    EXPECT_EQ("rtp one", data);
    EXPECT_EQ(alloc.rtpPort(), from);
    sendTo(clientC.get(), "rtcp one", alloc.rtcpPort());
    ASSERT_TRUE(recvFrom(peerC.get(), data, from));
    EXPECT_EQ("rtcp one", data);
    EXPECT_EQ(alloc.rtcpPort(), from);

    // Peer back to the client.
    sendTo(peer.get(), "rtp back", alloc.rtpPort());
    ASSERT_TRUE(recvFrom(client.get(), data, from));
    EXPECT_EQ("rtp back", data);
    EXPECT_EQ(alloc.rtpPort(), from);
    sendTo(peerC.get(), "rtcp back", alloc.rtcpPort());
    ASSERT_TRUE(recvFrom(clientC.get(), data, from));
    EXPECT_EQ("rtcp back", data);

    // After a redirect the client's media goes to the new destination only.
    ASSERT_EQ("200", redirect(alloc.relayId(), otherRtp, otherRtcp));
    sendTo(client.get(), "rtp two", alloc.rtpPort());
    ASSERT_TRUE(recvFrom(other.get(), data, from));
    EXPECT_EQ("rtp two", data);
    EXPECT_FALSE(recvFrom(peer.get(), data, from, 300));

    // After the teardown nothing is relayed.
    ASSERT_EQ("200", tearDown(alloc.relayId()));
    ASSERT_TRUE(mRelay.process().waitForOutput("torn down " + alloc.relayId()));
    sendTo(client.get(), "rtp three", alloc.rtpPort());
    EXPECT_FALSE(recvFrom(other.get(), data, from, 300));
}

TEST_F(MediaRelayTest, TcpLinkCarriesFramedRtp)
{
    int peerRtp, peerRtcp;
    Fd peer = udpSocket(peerRtp);
    Fd peerC = udpSocket(peerRtcp);

    VrlCmdAllocResponse alloc;
    ASSERT_TRUE(allocate("TCP", "RTP", alloc));
    ASSERT_EQ("200", alloc.mStatusCode);
    VrlCmdSetDestResponse sd;
    Fd link = setDestination(alloc.relayId(), peerRtp, peerRtcp, sd);
    ASSERT_EQ("200", sd.mStatusCode);

    // A frame on the link leaves the relay as one datagram.
    ASSERT_TRUE(sendAll(link.get(), frame("packet to the peer")));
    std::string data;
    int from = 0;
    ASSERT_TRUE(recvFrom(peer.get(), data, from));
    EXPECT_EQ("packet to the peer", data);
    EXPECT_EQ(alloc.rtpPort(), from);
    // An empty frame carries nothing.
    ASSERT_TRUE(sendAll(link.get(), frame("") + frame("second")));
    ASSERT_TRUE(recvFrom(peer.get(), data, from));
    EXPECT_EQ("second", data);

    // The peer's datagrams arrive framed on the link.
    sendTo(peer.get(), "packet from the peer", alloc.rtpPort());
    std::string payload;
    ASSERT_TRUE(readFrame(link.get(), payload));
    EXPECT_EQ("packet from the peer", payload);

    // Closing the link ends the allocation.
    link.reset();
    ASSERT_TRUE(mRelay.process().waitForOutput("link closed " + alloc.relayId()));
    EXPECT_EQ("404", tearDown(alloc.relayId()));
}

// Two TCP allocations pointed at each other deliver what one link carries
// to the other: the loop of the bandwidth test.
TEST_F(MediaRelayTest, TwoTcpAllocationsLoopedTogether)
{
    VrlCmdAllocResponse a, b;
    ASSERT_TRUE(allocate("TCP", "FT", a));
    ASSERT_TRUE(allocate("TCP", "FT", b));
    ASSERT_EQ("200", a.mStatusCode);
    ASSERT_EQ("200", b.mStatusCode);
    VrlCmdSetDestResponse sa, sb;
    Fd linkA = setDestination(a.relayId(), b.rtpPort(), b.rtcpPort(), sa);
    Fd linkB = setDestination(b.relayId(), a.rtpPort(), a.rtcpPort(), sb);
    ASSERT_EQ("200", sa.mStatusCode);
    ASSERT_EQ("200", sb.mStatusCode);

    const std::string packet = frame(std::string(566, 'f'));
    ASSERT_EQ(575u, packet.size());
    for (int i = 0; i < 20; ++i)
    {
        ASSERT_TRUE(sendAll(linkA.get(), packet));
        ASSERT_TRUE(sendAll(linkB.get(), packet));
        std::string got;
        ASSERT_TRUE(readFrame(linkA.get(), got)) << i;
        EXPECT_EQ(566u, got.size());
        ASSERT_TRUE(readFrame(linkB.get(), got)) << i;
        EXPECT_EQ(566u, got.size());
    }
}

class ThrottledRelayTest : public MediaRelayTest
{
protected:
    ThrottledRelayTest() : MediaRelayTest({"--rate", "40000", "--burst", "4096"}) {}
};

// The token bucket holds the media forwarded to its rate: 60 frames of
// 1000 bytes (60,540 bytes with their headers) at 40,000 bytes/s with a
// 4096-byte bucket cannot all arrive in less than 1.4 s.
TEST_F(ThrottledRelayTest, MediaIsShapedToTheRate)
{
    int peerRtp, peerRtcp;
    Fd peer = udpSocket(peerRtp);
    Fd peerC = udpSocket(peerRtcp);
    VrlCmdAllocResponse alloc;
    ASSERT_TRUE(allocate("TCP", "RTP", alloc));
    VrlCmdSetDestResponse sd;
    Fd link = setDestination(alloc.relayId(), peerRtp, peerRtcp, sd);
    ASSERT_EQ("200", sd.mStatusCode);

    const uint64_t start = resip::Timer::getTimeMs();
    std::string frames;
    for (int i = 0; i < 60; ++i)
    {
        frames += frame(std::string(1000, (char)('a' + i % 26)));
    }
    ASSERT_TRUE(sendAll(link.get(), frames));
    int received = 0;
    std::string data;
    int from;
    while (received < 60 && recvFrom(peer.get(), data, from, 5000))
    {
        ++received;
    }
    const uint64_t elapsed = resip::Timer::getTimeMs() - start;
    EXPECT_EQ(60, received);
    EXPECT_GE(elapsed, 1400u);
}
