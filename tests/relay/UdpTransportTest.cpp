// The UDP media transport: direct and relayed media paths, the protocol and
// port refusals, and the filter that lets only the expected peer feed the
// stream.
#include "UdpTransport.h"
#include "MediaRelayFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>

using namespace relaytest;
using brevanto::UdpTransport;
using brevanto::VrlTransport;

namespace
{

// A UDP socket on the given loopback address (port 0: any free port).
Fd udpOn(const char* address, int& port)
{
    Fd fd(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in a = loopback(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    // A failed bind, such as a port already taken on that address, gives an empty Fd and leaves
    // port as it was.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0)
        return Fd();
    socklen_t len = sizeof(a);
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// Runs a UdpTransport against a live relay, with two sockets that the fixture owns and lends to
// the transport. The transport's calls return true for failure and put the reason in mErr, whereas
// receive() returns true for success.
class UdpTransportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(0, mRelay.port()) << mRelay.process().output();
        // Both port members start at 0, so each socket gets a free port. The transport learns of
        // the sockets only when request() passes their descriptors.
        mRtp = udpOn("127.0.0.1", mRtpPort);
        mRtcp = udpOn("127.0.0.1", mRtcpPort);
        mTransport.reset(new UdpTransport("alice", "example.test", "secret",
                                          "127.0.0.1:" + std::to_string(mRelay.port()), nullptr));
    }
    void TearDown() override
    {
        // The transport never closes the sockets it was given.
        EXPECT_NE(-1, ::fcntl(mRtp.get(), F_GETFD));
        // Destroyed while the sockets it was lent are still open.
        mTransport.reset();
    }
    // rtp and rtcp go both ways: they enter as the local ports and, for a relayed stream, come
    // back as the relay's ports. True means refused.
    bool request(VrlTransport::VrlTransportProtocol protocol, unsigned short& rtp,
                 unsigned short& rtcp)
    {
        return mTransport->requestRelay(protocol, mAddress, VrlTransport::VrlRelay_RTP, &rtp, &rtcp,
                                        mRtp.get(), mRtcp.get(), mErr);
    }
    // Reads one datagram from the RTP or RTCP socket through the transport.
    bool receive(bool rtcp, std::string& data, bool& accepted)
    {
        // Waiting first makes a missing datagram a plain false after three seconds, apart from a
        // datagram that arrives but is not accepted.
        if (!waitReadable(rtcp ? mRtcp.get() : mRtp.get(), 3000))
            return false;
        char packet[VrlTransport::MAX_PACKET + 1];
        void* buffer = packet;
        // Holds the room on offer before the call and the datagram's size after it. The array is
        // one byte larger than the room stated.
        long length = VrlTransport::MAX_PACKET;
        // True is a failed read. A datagram from an unexpected sender is still read and returned;
        // only accepted tells it apart.
        if (mTransport->rtpConnIteration(&buffer, &length, &accepted, false, rtcp))
            return false;
        data.assign(packet, (size_t)length);
        return true;
    }

    // Members are destroyed in reverse order, so the relay outlives the sockets and the transport.
    MediaRelay mRelay;
    Fd mRtp, mRtcp;
    int mRtpPort = 0, mRtcpPort = 0;
    std::unique_ptr<UdpTransport> mTransport;
    char mAddress[32] = "127.0.0.1";
    char mErr[256];
};

} // namespace

// Sends datagrams from the expected peer and from others, and checks that the sender's address
// alone decides: the port plays no part. A redirect then makes a refused sender the accepted one.
TEST_F(UdpTransportTest, OnlyTheExpectedPeerAddressFeedsTheStream)
{
    unsigned short rtp = (unsigned short)mRtpPort, rtcp = (unsigned short)mRtcpPort;
    ASSERT_FALSE(request(VrlTransport::VrlTransport_UDP_NotRelayed, rtp, rtcp)) << mErr;
    int peerRtp = 0, peerRtcp = 0;
    Fd peer = udpOn("127.0.0.1", peerRtp);
    Fd peerRtcpSock = udpOn("127.0.0.1", peerRtcp);
    ASSERT_FALSE(mTransport->setDestination("127.0.0.1", (unsigned short)peerRtp,
                                            (unsigned short)peerRtcp, "0.0.0.0", mErr));
    EXPECT_EQ("127.0.0.1", mTransport->destIpAddress());
    EXPECT_EQ(mRtpPort, mTransport->relayRtpPort()); // direct: the local ports
    EXPECT_STREQ("127.0.0.1", mTransport->relayIpAddress().c_str());
    EXPECT_EQ(mRtp.get(), mTransport->rtpConnSocket());
    EXPECT_EQ(mRtcp.get(), mTransport->rtcpConnSocket());

    int otherPort = 0, strangerPort = 0, strangerOnPeerPort = peerRtp;
    Fd other = udpOn("127.0.0.1", otherPort);
    Fd stranger = udpOn("127.0.0.2", strangerPort);
    Fd strangerOnPeer = udpOn("127.0.0.2", strangerOnPeerPort);
    // An empty Fd here would mean that the second loopback address could not be bound, and the
    // refusal rows would then have no sender.
    ASSERT_GE(stranger.get(), 0);
    ASSERT_GE(strangerOnPeer.get(), 0);
    // what is both the datagram's payload and the failure message, so a datagram left over from an
    // earlier row would show as a mismatch.
    struct Case
    {
        const char* what;
        int fd;
        bool rtcp;
        bool accepted;
    };
    // The second and third rows settle the rule: the right address with a wrong port passes, the
    // wrong address with the right port does not.
    const Case cases[] = {
        {"peer's address and port", peer.get(), false, true},
        {"peer's address, another port", other.get(), false, true},
        {"another address, the peer's port", strangerOnPeer.get(), false, false},
        {"another address and port", stranger.get(), false, false},
        {"RTCP from the peer's RTCP port", peerRtcpSock.get(), true, true},
        {"RTCP from another address", stranger.get(), true, false},
    };
    for (const Case& c : cases)
    {
        sendTo(c.fd, c.what, c.rtcp ? mRtcpPort : mRtpPort);
        std::string data;
        // Starts as the opposite of the expected answer, so the row fails if the transport leaves
        // the flag unset.
        bool accepted = !c.accepted;
        ASSERT_TRUE(receive(c.rtcp, data, accepted)) << c.what;
        EXPECT_EQ(c.what, data);
        EXPECT_EQ(c.accepted, accepted) << c.what;
    }

    // A direct stream's redirect only moves the expected peer.
    ASSERT_FALSE(mTransport->redirectDestination("127.0.0.2", (unsigned short)strangerPort,
                                                 (unsigned short)strangerPort, "0.0.0.0", mErr));
    // The same socket was refused in the table above; only the redirect has changed since.
    sendTo(stranger.get(), "now expected", mRtpPort);
    std::string data;
    bool accepted = false;
    ASSERT_TRUE(receive(false, data, accepted));
    EXPECT_TRUE(accepted);
    EXPECT_FALSE(mTransport->teardownRelay(mErr)); // nothing to tear down
}

// Follows one relayed stream from allocation through media in both directions to a switch to
// direct and back, ending with the teardown.
TEST_F(UdpTransportTest, RelayedStreamGoesThroughTheAllocation)
{
    unsigned short rtp = (unsigned short)mRtpPort, rtcp = (unsigned short)mRtcpPort;
    ASSERT_FALSE(request(VrlTransport::VrlTransport_UDP_Relayed, rtp, rtcp)) << mErr;
    EXPECT_NE(mRtpPort, rtp); // the relay's ports now
    EXPECT_EQ("127.0.0.1", mTransport->destIpAddress());
    // Until a destination is set, and while the stream stays relayed, the transport's own
    // destination is the relay, so the dest and relay ports agree.
    EXPECT_EQ(rtp, mTransport->destRtpPort());
    EXPECT_EQ(rtcp, mTransport->destRtcpPort());
    EXPECT_EQ(rtp, mTransport->relayRtpPort());
    EXPECT_EQ(mRtp.get(), mTransport->rtpConnSocket());

    int peerRtp = 0;
    // Only an RTP socket is opened. The RTCP port passed below is just the next number, as this
    // test sends no RTCP.
    Fd peer = udpOn("127.0.0.1", peerRtp);
    ASSERT_FALSE(mTransport->setDestination("127.0.0.1", (unsigned short)peerRtp,
                                            (unsigned short)(peerRtp + 1), "0.0.0.0", mErr))
        << mErr;
    EXPECT_TRUE(mRelay.process().waitForOutput("destination"));
    ASSERT_FALSE(mTransport->openLinks(mErr)); // both sockets were given
    EXPECT_EQ(mRtp.get(), mTransport->rtpConnSocket());

    // Media from the stream's socket reach the peer through the relay, and
    // the peer's answer comes back from the relay, which is the expected
    // peer of a relayed stream.
    sendTo(mRtp.get(), "to the peer", rtp);
    std::string data;
    // Receives the port from which the relay forwarded the datagram. The answer is sent there and
    // not to mRtp, so it has to cross the relay to arrive.
    int from = 0;
    ASSERT_TRUE(recvFrom(peer.get(), data, from));
    EXPECT_EQ("to the peer", data);
    sendTo(peer.get(), "from the peer", from);
    bool accepted = false;
    ASSERT_TRUE(receive(false, data, accepted));
    EXPECT_EQ("from the peer", data);
    EXPECT_TRUE(accepted);

    // Switched to direct media the expected peer is the SD2 destination.
    EXPECT_TRUE(mTransport->mutateIf(VrlTransport::VrlTransport_TCP));
    // False means the switch was made. The TCP request before it was refused and left the stream
    // relayed UDP, so this is a real change from relayed to direct.
    EXPECT_FALSE(mTransport->mutateIf(VrlTransport::VrlTransport_UDP_NotRelayed));
    // The destination port was the relay's until the switch; now it is the one given to
    // setDestination.
    EXPECT_EQ(peerRtp, mTransport->destRtpPort());
    EXPECT_FALSE(mTransport->teardownRelay(mErr)); // direct now: nothing is sent
    // The teardown just before sent nothing, so the relay still holds the allocation. The stream
    // has to be relayed again for the next teardown to reach it.
    ASSERT_FALSE(mTransport->mutateIf(VrlTransport::VrlTransport_UDP_Relayed));
    EXPECT_FALSE(mTransport->teardownRelay(mErr)) << mErr;
    EXPECT_TRUE(mRelay.process().waitForOutput("torn down"));
}

// Checks what each refusal leaves behind: the error text, the protocol in force and whether the
// sockets were adopted.
TEST_F(UdpTransportTest, RefusedProtocolsPortsAndAllocations)
{
    // One zero port is enough for a refusal, even though rtcp is valid.
    unsigned short rtp = 0, rtcp = 5;
    EXPECT_TRUE(request(VrlTransport::VrlTransport_UDP_NotRelayed, rtp, rtcp));
    EXPECT_STREQ("invalid ports specified", mErr);
    EXPECT_EQ(VrlTransport::VrlTransport_UDP_NotRelayed, mTransport->transportProtocol());
    // Ports are checked before the sockets are adopted, so a refused request leaves the transport
    // without any.
    EXPECT_EQ(-1, mTransport->rtpConnSocket());

    // Non-zero now, so the refusal that follows can only be about the protocol.
    rtp = 4;
    EXPECT_TRUE(request(VrlTransport::VrlTransport_TCP, rtp, rtcp));
    EXPECT_STREQ("invalid transport protocol specified", mErr);
    EXPECT_EQ(VrlTransport::VrlTransport_UDP_NotRelayed, mTransport->transportProtocol());

    // Sets the protocol directly, since requestRelay would refuse TCP. Each call below then meets
    // the protocol check.
    mTransport->transportProtocol(VrlTransport::VrlTransport_TCP);
    EXPECT_TRUE(mTransport->setDestination("127.0.0.1", 1, 2, "0.0.0.0", mErr));
    EXPECT_STREQ("invalid transport protocol specified", mErr);
    EXPECT_TRUE(mTransport->redirectDestination("127.0.0.1", 1, 2, "0.0.0.0", mErr));
    EXPECT_TRUE(mTransport->openLinks(mErr));
    EXPECT_TRUE(mTransport->closeLinks(mErr));
    EXPECT_TRUE(mTransport->teardownRelay(mErr));
    EXPECT_STREQ("invalid transport protocol specified", mErr);

    // A relay that is gone: the allocation fails, the sockets are adopted.
    const int closedPort = testsupport::freePort(true);
    // A second transport, because mTransport is now set to TCP. It is destroyed at the end of the
    // test body, before TearDown checks that the lent RTP socket is still open.
    UdpTransport gone("alice", "example.test", "secret", "127.0.0.1:" + std::to_string(closedPort),
                      nullptr);
    rtp = 4;
    EXPECT_TRUE(gone.requestRelay(VrlTransport::VrlTransport_UDP_Relayed, mAddress,
                                  VrlTransport::VrlRelay_RTP, &rtp, &rtcp, mRtp.get(), mRtcp.get(),
                                  mErr));
    // Unlike the port refusal above, a failed allocation comes after the sockets were taken over,
    // so both descriptors are in place.
    EXPECT_EQ(mRtp.get(), gone.rtpConnSocket());
    EXPECT_EQ(mRtcp.get(), gone.rtcpConnSocket());
}
