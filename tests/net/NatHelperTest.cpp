/*
 * Exercises the NAT helper against a local STUN server: mapping the SIP port, classifying the NAT
 * and handing the RTP and RTCP sockets to a connection pool. The pool is made and destroyed by two
 * functions defined here, so a test can see exactly what the helper passed on. The helper keeps
 * its state in statics, so the fixture resets it around each test and installs the pool functions
 * before init(). Responses returned by the helper belong to the test, which deletes them.
 */
#include "NatHelper.h"
#include "NetTestUtil.h"
#include "stun/Udp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

using namespace brevanto;

namespace brevanto
{
// The pool of connection pairs as the NAT helper sees it: what it was given.
class ConnectionManager
{
public:
    std::string localAddress;
    unsigned rtpPort;
    unsigned rtcpPort;
    int rtpSocket;
    int rtcpSocket;
    std::string relayHost;
};
} // namespace brevanto

namespace
{

// Global because the pool functions are plain functions with no object to count in.
int gPoolsDestroyed = 0;

ConnectionManager* createPool(const std::string& localAddress, unsigned rtpPort, unsigned rtcpPort,
                              int* rtpSocket, int* rtcpSocket, const std::string&,
                              const std::string&, const std::string&, const std::string& relayHost,
                              MediaEngine*)
{
    // The socket pointers are read at once and only the values are kept, so the pool does not
    // depend on the caller's variables.
    return new ConnectionManager{localAddress, rtpPort,     rtcpPort,
                                 *rtpSocket,   *rtcpSocket, relayHost};
}

void destroyPool(ConnectionManager* pool)
{
    // The pool owns its two sockets. A negative number means it was given none, as happens when
    // the mappings failed.
    if (pool->rtpSocket >= 0)
        close(pool->rtpSocket);
    if (pool->rtcpSocket >= 0)
        close(pool->rtcpSocket);
    delete pool;
    ++gPoolsDestroyed;
}

using nettest::RecordingSink;

bool isOpen(int fd)
{
    // F_GETFD changes nothing and fails only if the number is not an open descriptor.
    return fd >= 0 && fcntl(fd, F_GETFD) != -1;
}

// Three consecutive free UDP ports from a random base.
int freeBase()
{
    for (int i = 0; i < 50; ++i)
    {
        // Clearing the lowest bit makes the base even: 20001 becomes 20000, and then 20000, 20001
        // and 20002 are tried.
        int base = Stun::randomPort() & ~1;
        if (nettest::udpPortFree("0.0.0.0", base) && nettest::udpPortFree("0.0.0.0", base + 1) &&
            nettest::udpPortFree("0.0.0.0", base + 2))
            return base;
    }
    // Zero tells the caller that 50 attempts found nothing.
    return 0;
}

class NatHelperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clears what an earlier test may have left. It comes before the counter is reset, because
        // destroying a leftover pool would raise the count.
        NatHelper::deInit();
        NatHelper::forceUseVrlUap(false, nullptr);
        NatHelper::setConnectionPoolFactory(createPool, destroyPool);
        gPoolsDestroyed = 0;
    }
    void TearDown() override
    {
        NatHelper::deInit();
        NatHelper::forceUseVrlUap(false, nullptr);
    }
    bool initWith(const std::string& stun, const std::string& local, int base,
                  NatHelper::NatHelperResponse** sip, char* err)
    {
        // SIP gets the base port, RTP base + 2 and RTCP base + 3, so a base of 20000 gives 20000,
        // 20002 and 20003.
        return NatHelper::init(&mSink, stun, local, base, base + 2, base + 3, sip, "user", "domain",
                               "credential", "relay.host", nullptr, err);
    }
    RecordingSink mSink;
};

} // namespace

TEST_F(NatHelperTest, InitMapsClassifiesAndCreatesThePool)
{
    nettest::StunServer server;
    ASSERT_TRUE(server.ok()) << server.output();
    const std::string stun = "127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(NatHelper::getConnectionManager(), nullptr);
    EXPECT_EQ(NatHelper::getRouterType(), NatHelper::RouterTypeDefault);

    int base = freeBase();
    ASSERT_GT(base, 0);
    NatHelper::NatHelperResponse* sip = nullptr;
    char err[256] = {0};
    EXPECT_FALSE(initWith(stun, "127.0.0.1", base, &sip, err));
    EXPECT_TRUE(NatHelper::initialized());
    ASSERT_NE(sip, nullptr);
    EXPECT_FALSE(sip->mError);
    // The SIP port is mapped before the NAT has been classified, so its response still says
    // unknown; mappings asked for later carry the class.
    EXPECT_EQ(sip->mNatType, StunTypeUnknown);
    EXPECT_EQ(sip->mMappedAddress, "127.0.0.1");
    EXPECT_EQ(sip->mLocalPort, base);
    EXPECT_EQ(sip->mMappedPort, base);
    // The SIP socket is not handed out, only its ports. The RTP and RTCP sockets, in contrast,
    // stay open for the pool.
    EXPECT_EQ(sip->mSocket, -1);
    delete sip;
    EXPECT_STREQ(err, "");

    auto events = mSink.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], std::make_pair(1, std::string("NAT Type is Open")));

    ConnectionManager* pool = NatHelper::getConnectionManager();
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->localAddress, "127.0.0.1");
    EXPECT_EQ(pool->rtpPort, static_cast<unsigned>(base + 2));
    EXPECT_EQ(pool->rtcpPort, static_cast<unsigned>(base + 3));
    EXPECT_TRUE(isOpen(pool->rtpSocket));
    EXPECT_TRUE(isOpen(pool->rtcpSocket));
    EXPECT_EQ(pool->relayHost, "relay.host");

    // A second init is refused and keeps the pool.
    EXPECT_TRUE(initWith(stun, "127.0.0.1", base, nullptr, err));
    EXPECT_EQ(NatHelper::getConnectionManager(), pool);

    // Later mappings carry the NAT class; the caller's socket stays open.
    int own = VocalUdp::openPort(0, 0, false);
    NatHelper::NatHelperResponse* r = NatHelper::getMapping(0, own);
    EXPECT_FALSE(r->mError);
    EXPECT_EQ(r->mNatType, StunTypeOpen);
    EXPECT_TRUE(isOpen(own));
    delete r;
    close(own);

    EXPECT_FALSE(NatHelper::deInit());
    EXPECT_EQ(NatHelper::getConnectionManager(), nullptr);
    EXPECT_FALSE(NatHelper::initialized());
    // The pool must be destroyed exactly once, and through destroyPool, which also closes the two
    // sockets.
    EXPECT_EQ(gPoolsDestroyed, 1);
}

TEST_F(NatHelperTest, ForcedRelayBlocksAndSkipsClassification)
{
    nettest::StunServer server;
    ASSERT_TRUE(server.ok()) << server.output();
    // Set before init(), because the setting decides whether init() classifies at all.
    NatHelper::forceUseVrlUap(true, nullptr);
    EXPECT_TRUE(NatHelper::isForcedUsingVrlUap());
    int base = freeBase();
    NatHelper::NatHelperResponse* sip = nullptr;
    char err[256] = {0};
    EXPECT_FALSE(
        initWith("127.0.0.1:" + std::to_string(server.port()), "127.0.0.1", base, &sip, err));
    ASSERT_NE(sip, nullptr);
    // Here even the first mapping has a class, blocked instead of unknown, and no network event is
    // fired.
    EXPECT_EQ(sip->mNatType, StunTypeBlocked);
    delete sip;
    EXPECT_TRUE(mSink.events().empty());
    NatHelper::NatHelperResponse* r = NatHelper::getMapping(0, true, false);
    EXPECT_EQ(r->mNatType, StunTypeBlocked);
    delete r;
}

TEST_F(NatHelperTest, UnusableServerFailsEveryMappingButInitGoesOn)
{
    // Port 80 is refused before any lookup.
    int base = freeBase();
    NatHelper::NatHelperResponse* sip = nullptr;
    // Filled beforehand so that the empty string expected below proves init() cleared the buffer.
    char err[256] = "x";
    EXPECT_FALSE(initWith("127.0.0.1:80", "127.0.0.1", base, &sip, err));
    ASSERT_NE(sip, nullptr);
    // The failure shows only in the flag; the error text stays empty, so a caller must not judge
    // by the text.
    EXPECT_TRUE(sip->mError);
    EXPECT_EQ(sip->mErrorText, "");
    delete sip;
    EXPECT_STREQ(err, "");
    EXPECT_TRUE(mSink.events().empty());
    ConnectionManager* pool = NatHelper::getConnectionManager();
    ASSERT_NE(pool, nullptr);
    // The pool is created even without sockets, so its users have to expect -1.
    EXPECT_EQ(pool->rtpSocket, -1);
    EXPECT_EQ(pool->rtcpSocket, -1);
    EXPECT_TRUE(NatHelper::initialized());
}

TEST_F(NatHelperTest, FreshSocketMappings)
{
    nettest::StunServer server;
    ASSERT_TRUE(server.ok()) << server.output();
    int base = freeBase();
    char err[256];
    NatHelper::NatHelperResponse* sip = nullptr;
    ASSERT_FALSE(
        initWith("127.0.0.1:" + std::to_string(server.port()), "127.0.0.1", base, &sip, err));
    delete sip;

    // A busy port: without retry it fails, with retry another port is used.
    int holder = VocalUdp::openPort(0, 0, false);
    sockaddr_in a;
    socklen_t len = sizeof(a);
    // The holder was opened on port 0, so the number the system chose has to be read back, in
    // network byte order.
    getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
    const unsigned short busy = ntohs(a.sin_port);
    NatHelper::NatHelperResponse* r = NatHelper::getMapping(busy, false, false);
    EXPECT_TRUE(r->mError);
    EXPECT_EQ(r->mErrorText, "failed to open port");
    delete r;
    // The second argument allows another port to be tried. The last one keeps the socket open in
    // mSocket, and the caller then has to close it.
    r = NatHelper::getMapping(busy, true, true);
    EXPECT_FALSE(r->mError);
    EXPECT_NE(r->mLocalPort, busy);
    // Loopback has no translation, so the mapped port equals the local one.
    EXPECT_EQ(r->mMappedPort, r->mLocalPort);
    EXPECT_TRUE(isOpen(r->mSocket));
    close(r->mSocket);
    delete r;
    close(holder);

    r = NatHelper::getMapping(0, true, false);
    EXPECT_FALSE(r->mError);
    // With the last argument false the mapping succeeds but no socket is handed over.
    EXPECT_EQ(r->mSocket, -1);
    delete r;
}

TEST_F(NatHelperTest, BadLocalAddressOpensNothing)
{
    int base = freeBase();
    char err[256];
    NatHelper::NatHelperResponse* sip = nullptr;
    // A port after the local address is a parse error. init() still returns false, so the failure
    // has to be read from the response or the error buffer.
    EXPECT_FALSE(initWith("127.0.0.1:3478", "127.0.0.1:80", base, &sip, err));
    ASSERT_NE(sip, nullptr);
    EXPECT_TRUE(sip->mError);
    EXPECT_EQ(sip->mErrorText, "error while parsing nic address: 127.0.0.1:80");
    delete sip;
    EXPECT_STREQ(err, "error while parsing nic address: 127.0.0.1:80");
    NatHelper::setRouterType(NatHelper::RouterTypeNone);
    EXPECT_EQ(NatHelper::getRouterType(), NatHelper::RouterTypeNone);
    // The fixture does not reset the router type, and another test expects the default, so it is
    // put back here.
    NatHelper::setRouterType(NatHelper::RouterTypeDefault);
}
