// The external send transport: TCP media framing, UDP sends with the ping
// datagrams, and the binding of transports to channels.
#include "MediaEngineExtTransport.h"
#include "MediaTestSupport.h"
#include "TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace brevanto;

namespace
{
// Everything queued on a socket right now.
std::string drain(int sock)
{
    // MSG_DONTWAIT makes recv fail instead of wait once the queue is empty, which ends the loop. A
    // closed peer gives 0 and ends it too, so an idle link reads as "".
    std::string out;
    char buffer[8192];
    for (;;)
    {
        ssize_t n = recv(sock, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n <= 0)
            break;
        out.append(buffer, n);
    }
    return out;
}

// A loopback UDP socket on a port of its own.
struct UdpSocket
{
    // Binds first and keeps the port that bindLoopback reports through bound. The receive timeout
    // makes a lost datagram fail one expectation instead of hanging the test run.
    UdpSocket()
    {
        int bound = 0;
        fd = testsupport::bindLoopback(SOCK_DGRAM, &bound);
        port = static_cast<unsigned short>(bound);
        timeval tv{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    // The struct owns fd. A copy would close the same descriptor twice, so the tests only use it
    // as a named local.
    ~UdpSocket() { close(fd); }
    // One datagram (waits up to 2 s).
    std::string receive()
    {
        char buffer[4096];
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        // The marker keeps a timeout apart from an empty datagram, which would come back as "".
        return n < 0 ? std::string("<none>") : std::string(buffer, n);
    }
    int fd;
    unsigned short port;
};

// Both ends of a local stream. What is written to fds[0] can be read from fds[1] at once, so
// drain() needs no wait. A stream keeps no packet borders, which is why the length header matters.
struct StreamPair
{
    StreamPair() { socketpair(AF_UNIX, SOCK_STREAM, 0, fds); }
    ~StreamPair()
    {
        close(fds[0]);
        close(fds[1]);
    }
    int fds[2];
};
} // namespace

TEST(ExtTransport, RtpOnTheTcpLinkIsFramedWithItsLength)
{
    // Declared before the transport, so the transport is destroyed while its socket is still open.
    StreamPair link;
    MediaEngineExtTransport transport(MediaEngineExtTransport::ME_EXT_TRANSPORT_VRL_TCP, nullptr,
                                      "10.0.0.1", 5004, 5005, link.fds[0], link.fds[0]);
    // Nothing is sent at creation.
    EXPECT_EQ("", drain(link.fds[1]));

    std::string packet(160, '\0');
    // The pattern starts with a zero byte, so a transport that treated the packet as a C string
    // would lose the payload.
    for (size_t i = 0; i < packet.size(); ++i)
        packet[i] = static_cast<char>(i * 7);
    // The frame is the length as eight decimal digits, one space, then the payload: 8 + 1 + 160 =
    // 169. The result counts the header as well.
    EXPECT_EQ(169, transport.SendPacket(0, packet.data(), 160));
    EXPECT_EQ("00000160 " + packet, drain(link.fds[1]));

    // An empty packet still sends its nine-byte header.
    EXPECT_EQ(9, transport.SendPacket(0, packet.data(), 0));
    EXPECT_EQ("00000000 ", drain(link.fds[1]));

    // RTCP has no place on this link: the call answers 0 and writes nothing.
    EXPECT_EQ(0, transport.SendRTCPPacket(0, packet.data(), 80));
    EXPECT_EQ("", drain(link.fds[1]));

    // The largest packet the relay link takes, and one byte more.
    std::string big(2048, 'r');
    // 2048 payload bytes plus the nine of the header make 2057.
    EXPECT_EQ(2057, transport.SendPacket(0, big.data(), 2048));
    EXPECT_EQ("00002048 " + big, drain(link.fds[1]));
    std::string tooBig(2049, 'r');
    // The refusal comes before the header is written, as a lone header would put the reader of the
    // stream out of step.
    EXPECT_EQ(0, transport.SendPacket(0, tooBig.data(), 2049));
    EXPECT_EQ("", drain(link.fds[1]));
}

TEST(ExtTransport, UdpTransportPingsBothDestinationsThenSendsDatagrams)
{
    // The peers stand for the far end and only receive. The transport sends on the two local
    // sockets.
    UdpSocket rtpPeer, rtcpPeer, rtpLocal, rtcpLocal;
    MediaEngineExtTransport transport(MediaEngineExtTransport::ME_EXT_TRANSPORT_UDP, nullptr,
                                      "127.0.0.1", rtpPeer.port, rtcpPeer.port, rtpLocal.fd,
                                      rtcpLocal.fd);
    // Creation sends 32 spaces to each destination. They are read here so that the next receive()
    // on each peer gets media and not the ping.
    EXPECT_EQ(std::string(32, ' '), rtpPeer.receive());
    EXPECT_EQ(std::string(32, ' '), rtcpPeer.receive());

    std::string rtp(172, 'a');
    std::string rtcp(52, 'b');
    EXPECT_EQ(172, transport.SendPacket(3, rtp.data(), 172));
    EXPECT_EQ(52, transport.SendRTCPPacket(3, rtcp.data(), 52));
    EXPECT_EQ(rtp, rtpPeer.receive());
    EXPECT_EQ(rtcp, rtcpPeer.receive());

    UdpSocket newRtp, newRtcp;
    // False means success. The media sent next is the first datagram each new peer sees, so a ping
    // sent on redirect would break the comparisons below.
    EXPECT_FALSE(
        transport.redirectUdpTransportDest("127.0.0.1", newRtp.port, newRtcp.port, "", nullptr));
    EXPECT_EQ(172, transport.SendPacket(3, rtp.data(), 172));
    EXPECT_EQ(52, transport.SendRTCPPacket(3, rtcp.data(), 52));
    EXPECT_EQ(rtp, newRtp.receive());
    EXPECT_EQ(rtcp, newRtcp.receive());

    // A send on a closed socket answers 0.
    MediaEngineExtTransport broken(MediaEngineExtTransport::ME_EXT_TRANSPORT_UDP, nullptr,
                                   "127.0.0.1", rtpPeer.port, rtcpPeer.port, -1, -1);
    EXPECT_EQ(0, broken.SendPacket(3, rtp.data(), 172));
}

TEST_F(MediaFixture, BoundTransportCarriesTheKitsPacketsAndReportsTheMicLevel)
{
    // Engine calls answer true on failure and leave the reason in msg, hence ASSERT_FALSE for a
    // call that must work.
    ASSERT_FALSE(initEngine());
    int channel = claim();
    StreamPair link;
    ASSERT_FALSE(
        MediaEngine::setExtVrlTransport(channel, "0.0.0.0", 0, 0, link.fds[0], link.fds[0], msg))
        << msg;
    ASSERT_TRUE(kit.transports.count(channel));
    std::string packet(40, 'p');
    // Sends the way the kit would, through the pointer it was handed: 9 header bytes + 40 = 49.
    EXPECT_EQ(49, kit.transports[channel]->SendPacket(channel, packet.data(), 40));
    EXPECT_EQ("00000040 " + packet, drain(link.fds[1]));
    // The 4 equals the input level that FakeKit answers.
    EXPECT_TRUE(queued.waitFor("mic 4 0 9", 1, 5000));
}

TEST_F(MediaFixture, ReplacedTransportLivesUntilTheKitHasTheNewOne)
{
    ASSERT_FALSE(initEngine());
    int channel = claim();
    StreamPair first, second;
    ASSERT_FALSE(
        MediaEngine::setExtVrlTransport(channel, "", 0, 0, first.fds[0], first.fds[0], msg));
    GIPS_transport* old = kit.transports[channel];
    // The kit sends on the old transport until it takes the new one.
    std::string packet(20, 'q');
    // Stays -1 if the hook never runs, so the check for 29 also proves that the kit was called.
    int sentOnOld = -1;
    // FakeKit runs this before it stores the new pointer. An engine that deleted the old transport
    // before calling the kit would make this send use a dead object.
    kit.onSetSendTransport = [&](int, GIPS_transport*)
    { sentOnOld = old->SendPacket(channel, packet.data(), 20); };
    ASSERT_FALSE(
        MediaEngine::setExtVrlTransport(channel, "", 0, 0, second.fds[0], second.fds[0], msg));
    EXPECT_EQ(29, sentOnOld);
    EXPECT_EQ("00000020 " + packet, drain(first.fds[1]));
    // Both transports are alive during the switch, so they cannot share an address.
    EXPECT_NE(old, kit.transports[channel]);
    // The hook still points at the replaced transport and must not run during the next binding.
    kit.onSetSendTransport = nullptr;

    // A transport the kit refuses is dropped; the kit keeps the one it had.
    GIPS_transport* current = kit.transports[channel];
    // FakeKit leaves its transports entry alone when this operation fails, so current must still
    // be usable afterwards.
    kit.fail("SetSendTransport");
    EXPECT_TRUE(
        MediaEngine::setExtVrlTransport(channel, "", 0, 0, first.fds[0], first.fds[0], msg));
    EXPECT_STREQ("failed in MediaEngine::setExtVrlTransport() ", msg);
    EXPECT_EQ(29, current->SendPacket(channel, packet.data(), 20));
    // The bytes come out of the second pair, although the refused transport was built on the
    // first.
    EXPECT_EQ("00000020 " + packet, drain(second.fds[1]));
}

TEST_F(MediaFixture, BindingBeforeInitIsRefused)
{
    EXPECT_TRUE(MediaEngine::setExtUdpTransport(0, "127.0.0.1", 1, 2, -1, -1, msg));
    EXPECT_STREQ("cannot call function before calling init()", msg);
    // The refusal has to come from the engine itself, before the kit hears of the transport.
    EXPECT_EQ(0u, kit.count("SetSendTransport"));
}
