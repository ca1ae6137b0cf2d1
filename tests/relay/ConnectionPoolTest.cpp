// The pool of connection pairs and the pairs' public addresses, on a STUN
// server and the testbed relay: the persistent pair on the start-up sockets,
// transient pairs on fresh sockets or relay allocations, and their return.
#include "CodecSelection.h"
#include "PoolFixture.h"
#include "UdpTransport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace relaytest;
using brevanto::Connection;
using brevanto::UdpConnectionPair;

namespace
{

struct Public
{
    bool isNated = true;
    bool overRelay = true;
    bool useTcp = false;
    std::string address;
    unsigned rtp = 0;
    unsigned rtcp = 0;
};

bool publicAddress(Connection* pair, Public& out, char* msg, bool forceRelay = false)
{
    out.overRelay = false;
    return pair->getPubliclyAddressableIpAddressPortPair(&out.isNated, &out.overRelay, &out.address,
                                                         &out.rtp, &out.rtcp, &out.useTcp, msg,
                                                         forceRelay);
}

class ConnectionPoolTest : public PoolFixture
{
};

} // namespace

TEST_F(ConnectionPoolTest, PersistentPairThenTransientPairsAndTheirReturn)
{
    Connection* first = mPool->fetchUdpConnection(0, 2, mMsg);
    ASSERT_NE(nullptr, first) << mMsg;
    EXPECT_EQ(Connection::CONNECTION_PERSISTENT, first->persistence());
    EXPECT_EQ(Connection::CONNECTION_UDP, first->protocol());
    EXPECT_TRUE(first->inUse());
    EXPECT_EQ(16u, first->id().size());
    EXPECT_EQ(std::string::npos, first->id().find_first_not_of("0123456789abcdef"));
    auto* persistent = dynamic_cast<UdpConnectionPair*>(first);
    ASSERT_NE(nullptr, persistent);
    EXPECT_TRUE(isOpen(persistent->rtpSocket()));
    EXPECT_EQ(localPort(persistent->rtpSocket()), (int)first->getLocalBindingPort1());
    EXPECT_EQ(localPort(persistent->rtcpSocket()), (int)first->getLocalBindingPort2());
    EXPECT_EQ("127.0.0.1", first->getLocalBindingAddress());

    // While it is in use the next fetch makes a transient pair on two fresh
    // sockets, whose own ports are its local ports.
    Connection* second = mPool->fetchUdpConnection(0, 2, mMsg);
    ASSERT_NE(nullptr, second) << mMsg;
    EXPECT_EQ(Connection::CONNECTION_TRANSIENT, second->persistence());
    EXPECT_NE(first->id(), second->id());
    auto* transient = dynamic_cast<UdpConnectionPair*>(second);
    const int fresh1 = transient->rtpSocket(), fresh2 = transient->rtcpSocket();
    EXPECT_TRUE(isOpen(fresh1));
    EXPECT_TRUE(isOpen(fresh2));
    EXPECT_NE(fresh1, persistent->rtpSocket());
    EXPECT_EQ(localPort(fresh1), (int)second->getLocalBindingPort1());
    EXPECT_EQ(localPort(fresh2), (int)second->getLocalBindingPort2());
    EXPECT_NE(first->getLocalBindingPort1(), second->getLocalBindingPort1());

    // On an open NAT the pair offers its mapped address and ports directly.
    Public pub;
    ASSERT_FALSE(publicAddress(second, pub, mMsg)) << mMsg;
    EXPECT_FALSE(pub.isNated);
    EXPECT_FALSE(pub.overRelay);
    EXPECT_FALSE(pub.useTcp);
    EXPECT_EQ("127.0.0.1", pub.address);
    EXPECT_EQ(second->getLocalBindingPort1(), pub.rtp);
    EXPECT_EQ(second->getLocalBindingPort2(), pub.rtcp);
    // Asked to, it offers a relay allocation instead.
    ASSERT_FALSE(publicAddress(first, pub, mMsg, true)) << mMsg;
    EXPECT_TRUE(pub.overRelay);
    EXPECT_EQ("127.0.0.1", pub.address);
    EXPECT_NE(first->getLocalBindingPort1(), pub.rtp);
    EXPECT_TRUE(mRelay.process().waitForOutput("allocated R"));
    EXPECT_TRUE(mRelay.process().waitForOutput(" UDP RTP rtp=" + std::to_string(pub.rtp)));

    // A third one while both are out.
    Connection* third = mPool->fetchUdpConnection(0, 2, mMsg);
    ASSERT_NE(nullptr, third) << mMsg;
    EXPECT_NE(second->getLocalBindingPort1(), third->getLocalBindingPort1());

    // A transient pair is deleted on release, with the sockets made for it.
    EXPECT_FALSE(mPool->releaseConnection(second, mMsg));
    EXPECT_FALSE(isOpen(fresh1));
    EXPECT_FALSE(isOpen(fresh2));
    // The persistent pair stays and is handed out again, sockets and all.
    const std::string firstId = first->id();
    EXPECT_FALSE(mPool->releaseConnection(first, mMsg));
    EXPECT_TRUE(isOpen(persistent->rtpSocket()));
    Connection* again = mPool->fetchUdpConnection(0, 2, mMsg);
    ASSERT_EQ(first, again);
    EXPECT_EQ(firstId, again->id());
    EXPECT_TRUE(again->inUse());
    // Asked for a new pair, the pool makes one even though none is free.
    Connection* fourth = mPool->fetchUdpConnection(0, 0, mMsg);
    ASSERT_NE(nullptr, fourth) << mMsg;
    EXPECT_EQ(Connection::CONNECTION_TRANSIENT, fourth->persistence());
    // Released ports may be handed out again: no two live pairs share one.
    EXPECT_NE(third->getLocalBindingPort1(), fourth->getLocalBindingPort1());

    EXPECT_TRUE(mPool->releaseConnection(nullptr, mMsg));

    // TCP pairs: one per relay allocation, with no local port of their own.
    Connection* tcp = mPool->fetchTcpConnection(1, 2, mMsg);
    ASSERT_NE(nullptr, tcp) << mMsg;
    EXPECT_EQ(Connection::CONNECTION_TCP, tcp->protocol());
    EXPECT_EQ(Connection::CONNECTION_TRANSIENT, tcp->persistence());
    EXPECT_EQ(1, tcp->type());
    ASSERT_FALSE(publicAddress(tcp, pub, mMsg)) << mMsg;
    EXPECT_TRUE(pub.useTcp);
    EXPECT_TRUE(pub.isNated);
    EXPECT_TRUE(pub.overRelay);
    EXPECT_EQ("127.0.0.1", pub.address);
    EXPECT_TRUE(mRelay.process().waitForOutput(" TCP RTP rtp=" + std::to_string(pub.rtp)));
    Connection* tcp0 = mPool->fetchTcpConnection(0, 2, mMsg);
    ASSERT_NE(nullptr, tcp0);
    EXPECT_NE(tcp, tcp0);
    EXPECT_FALSE(mPool->releaseConnection(tcp0, mMsg));
    // The released TCP pair took none of the UDP pairs' ports away.
    Connection* fifth = mPool->fetchUdpConnection(0, 0, mMsg);
    ASSERT_NE(nullptr, fifth) << mMsg;
    for (Connection* live : {again, third, fourth})
        EXPECT_NE(live->getLocalBindingPort1(), fifth->getLocalBindingPort1());
    // The pool is destroyed holding UDP and TCP pairs (TearDown's deInit).
}

TEST_F(ConnectionPoolTest, RefusedRequests)
{
    struct Case
    {
        int protocol;
        int type;
        int returnExt;
        const char* msg;
    };
    const Case cases[] = {
        {Connection::CONNECTION_UDP, 1, 2, ""},
        {Connection::CONNECTION_TCP, 2, 2, ""},
        {2, 0, 1, "invalid protocol"},
        {2, 0, 0, "connection protocol unknown"},
    };
    for (const Case& c : cases)
    {
        std::memset(mMsg, 'x', sizeof(mMsg));
        EXPECT_EQ(nullptr, mPool->fetchConnection(
                               static_cast<Connection::ConnectionTransportProtocol>(c.protocol),
                               c.type, c.returnExt, mMsg));
        EXPECT_STREQ(c.msg, mMsg) << c.protocol << " " << c.type << " " << c.returnExt;
    }
}

TEST_F(ConnectionPoolTest, PairsThatCannotOfferUdp)
{
    Connection* pair = mPool->fetchUdpConnection(0, 2, mMsg);
    ASSERT_NE(nullptr, pair);
    Public pub;
    ASSERT_FALSE(brevanto::NatHelper::forceUseVrlUap(true, mMsg));
    EXPECT_TRUE(publicAddress(pair, pub, mMsg));
    EXPECT_STREQ("force using tcp for transport", mMsg);
    EXPECT_TRUE(pub.useTcp);
    ASSERT_FALSE(brevanto::NatHelper::forceUseVrlUap(false, mMsg));

    UdpConnectionPair noSockets(
        0, Connection::CONNECTION_TRANSIENT, "127.0.0.1", 1, 2, -1, -1,
        new brevanto::UdpTransport("alice", "example.test", "secret", relayHost(), nullptr));
    EXPECT_TRUE(publicAddress(&noSockets, pub, mMsg));
    EXPECT_STREQ("udp not possible", mMsg);
    EXPECT_FALSE(pub.useTcp);

    UdpConnectionPair noTransport(0, Connection::CONNECTION_TRANSIENT, "127.0.0.1", 1, 2, -1, -1,
                                  nullptr);
    EXPECT_TRUE(publicAddress(&noTransport, pub, mMsg));
    EXPECT_STREQ("udp transport not set!", mMsg);
}

TEST_F(ConnectionPoolTest, StreamControlWithoutMedia)
{
    Connection* tcp = mPool->fetchTcpConnection(0, 2, mMsg);
    ASSERT_NE(nullptr, tcp);
    brevanto::CodecSelection selection;
    selection.mAddress = "127.0.0.1";
    selection.mRtpPort = 4000;
    selection.mRtcpPort = 4001;
    EXPECT_FALSE(tcp->setSendCodec(&selection, mMsg));
    // The relay's TCP link never becomes direct media.
    EXPECT_TRUE(tcp->mutateIf("127.0.0.2", 5000, 5001, mMsg));
    EXPECT_EQ("127.0.0.1", selection.mAddress);
    EXPECT_EQ(4000u, selection.mRtpPort);
    // Without an allocation the teardown fails; stopping still succeeds.
    EXPECT_FALSE(tcp->stopStream(mMsg));
    EXPECT_FALSE(tcp->reset(mMsg));
    EXPECT_FALSE(tcp->reset(mMsg)); // "connection already reset?" is only logged
    EXPECT_FALSE(mPool->releaseConnection(tcp, mMsg));

    // A UDP pair switches to direct media and takes the peer's new address.
    Connection* udp = mPool->fetchUdpConnection(0, 2, mMsg);
    ASSERT_NE(nullptr, udp);
    Public pub;
    ASSERT_FALSE(publicAddress(udp, pub, mMsg, true)) << mMsg;
    EXPECT_FALSE(udp->setSendCodec(&selection, mMsg));
    EXPECT_FALSE(udp->mutateIf("127.0.0.2", 5000, 5001, mMsg)) << mMsg;
    EXPECT_EQ("127.0.0.2", selection.mAddress);
    EXPECT_EQ(5001u, selection.mRtcpPort);
    EXPECT_FALSE(mPool->releaseConnection(udp, mMsg));
}
