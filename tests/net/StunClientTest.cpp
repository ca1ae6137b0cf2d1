/*
 * Runs StunClient against two kinds of loopback peer: a live STUN server started by a test helper,
 * and a bound socket that does not reply. Results come back through the out parameters of
 * getMapping and startDiscovery, the stored NAT type and the events in the recording sink. A
 * client carries state from one call to the next (classification done, caller's port given up,
 * discovery failed), so several tests call the same client twice and depend on that order. The
 * scenario that needs well-known ports is a plain function run in its own network namespace, and
 * it reports through its return code.
 */
#include "StunClient.h"
#include "NetTestUtil.h"
#include "stun/Udp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using namespace brevanto;

namespace
{

using nettest::RecordingSink;

// A UDP port on 127.0.0.1 that reads nothing and answers nothing; counts
// what arrived.
class SilentServer
{
public:
    SilentServer()
    {
        mFd = testsupport::bindLoopback(SOCK_DGRAM, &mPort);
        // drain() reads until recv has nothing left, so a blocking socket would hang there.
        fcntl(mFd, F_SETFL, O_NONBLOCK);
    }
    ~SilentServer() { close(mFd); }
    std::string text() const { return "127.0.0.1:" + std::to_string(mPort); }
    // Empties the socket as it counts, so each call reports what arrived since the previous one. A
    // second result of 0 therefore means that nothing new was sent.
    int drain()
    {
        char buf[2048];
        int n = 0;
        while (recv(mFd, buf, sizeof(buf), 0) > 0)
            ++n;
        return n;
    }

private:
    int mFd = -1;
    int mPort = 0;
};

// Draws up to 50 random ports and takes the first p for which p + 1 is free as well; 0 means none
// was found. The port is only probed, not held, so it has to be used soon.
int freeUdpPort()
{
    for (int i = 0; i < 50; ++i)
    {
        int p = Stun::randomPort();
        if (nettest::udpPortFree("0.0.0.0", p) && nettest::udpPortFree("0.0.0.0", p + 1))
            return p;
    }
    return 0;
}

} // namespace

TEST(StunClient, MapsTheCallersPortAndClassifiesOnce)
{
    nettest::StunServer server;
    ASSERT_TRUE(server.ok()) << server.output();
    RecordingSink sink;
    StunClient client("127.0.0.1:" + std::to_string(server.port()), "127.0.0.1", 0, &sink);
    char local[] = "127.0.0.1";
    // getMapping reads the wanted port from here and writes the port it used back, so the wanted
    // one is kept in asked.
    unsigned short port = static_cast<unsigned short>(freeUdpPort());
    const unsigned short asked = port;
    char mapped[32] = {0};
    unsigned short mappedPort = 0;
    // Starts as true so that the later check proves the call cleared it.
    bool advisory = true;
    char err[256];
    EXPECT_EQ(
        client.getMapping(0, local, &port, mapped, &mappedPort, &advisory, err, false, nullptr), 0);
    EXPECT_FALSE(advisory);
    EXPECT_EQ(port, asked);
    EXPECT_STREQ(mapped, "127.0.0.1");
    // Nothing translates addresses on loopback, so the mapped port must equal the local one.
    EXPECT_EQ(mappedPort, asked);
    auto events = sink.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], std::make_pair(1, std::string("NAT Type is Open")));
    EXPECT_EQ(client.getNatFirewallType(), StunTypeOpen);

    // Kind 0 again: no second classification. With the socket handed over.
    port = static_cast<unsigned short>(freeUdpPort());
    // The last two arguments now ask for the open socket. It belongs to the test from here on,
    // which checks that it is bound to the reported port and closes it.
    int sock = -1;
    client.getMapping(0, local, &port, mapped, &mappedPort, &advisory, err, true, &sock);
    EXPECT_FALSE(advisory);
    EXPECT_GE(sock, 0);
    sockaddr_in a;
    socklen_t len = sizeof(a);
    getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len);
    EXPECT_EQ(ntohs(a.sin_port), port);
    close(sock);
    // Still the single event of the first call.
    EXPECT_EQ(sink.events().size(), 1u);
}

TEST(StunClient, FallsBackToRandomPortsAndStaysThere)
{
    nettest::StunServer server;
    ASSERT_TRUE(server.ok()) << server.output();
    RecordingSink sink;
    StunClient client("127.0.0.1:" + std::to_string(server.port()), "127.0.0.1", 0, &sink);
    char local[] = "127.0.0.1";
    // Port 0 lets the kernel choose; getsockname then reveals the number. The holder stays open
    // during the first request, so the client finds this port taken.
    int holder = VocalUdp::openPort(0, 0, false);
    sockaddr_in a;
    socklen_t len = sizeof(a);
    getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
    const unsigned short busy = ntohs(a.sin_port);
    unsigned short port = busy;
    char mapped[32];
    unsigned short mappedPort = 0;
    bool advisory = true;
    char err[256];
    client.getMapping(1, local, &port, mapped, &mappedPort, &advisory, err, false, nullptr);
    EXPECT_FALSE(advisory);
    // The port was replaced by one the client picked itself, and the server saw that same port as
    // the source.
    EXPECT_NE(port, busy);
    EXPECT_EQ(mappedPort, port);
    close(holder);
    // Kind 1 never classifies.
    EXPECT_TRUE(sink.events().empty());

    // The next request does not try the caller's port again.
    unsigned short again = static_cast<unsigned short>(freeUdpPort());
    port = again;
    client.getMapping(1, local, &port, mapped, &mappedPort, &advisory, err, false, nullptr);
    EXPECT_FALSE(advisory);
    EXPECT_NE(port, again);
}

namespace
{
// Returns code from the enclosing function, so the number alone tells which check failed. The
// do/while makes the macro a single statement that is safe after an if without braces.
#define CHECK(cond, code)                                                                          \
    do                                                                                             \
    {                                                                                              \
        if (!(cond))                                                                               \
        {                                                                                          \
            std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__);                 \
            return code;                                                                           \
        }                                                                                          \
    } while (0)

// In a namespace of its own, so that the well-known ports are free.
int silentServerAdvisory()
{
    // The loopback interface of a new network namespace starts out down.
    CHECK(std::system("ip link set lo up") == 0, 1);
    SilentServer silent;
    RecordingSink sink;
    StunClient client(silent.text(), "127.0.0.1", 0, &sink);
    char local[] = "127.0.0.1";
    unsigned short port = static_cast<unsigned short>(freeUdpPort());
    // Marker values: a failed discovery must leave both mapping outputs as they were.
    char mapped[32] = "untouched";
    unsigned short mappedPort = 7;
    bool advisory = false;
    char err[256];
    client.getMapping(0, local, &port, mapped, &mappedPort, &advisory, err, false, nullptr);
    CHECK(advisory, 2);
    CHECK(std::string(err) ==
              "Failed to get mapped address/port from nat/firewall discovery process!",
          3);
    // The port of the last attempt is left in the argument even though that attempt failed.
    CHECK(port == 554, 4);
    // The caller's port, five random ones, 80, 443, 554 and 554 again.
    int sent = silent.drain();
    std::fprintf(stderr, "discoveries: %d\n", sent);
    // One datagram per attempt: 1 + 5 + 4 = 10.
    CHECK(sent == 10, 5);
    CHECK(std::string(mapped) == "untouched" && mappedPort == 7, 6);

    // The second call must overwrite this with an empty string. It still raises the advisory but
    // sends no datagrams, so the failure is remembered by the client and its text is given once.
    std::strcpy(err, "x");
    advisory = false;
    client.getMapping(0, local, &port, mapped, &mappedPort, &advisory, err, false, nullptr);
    CHECK(advisory && std::string(err).empty(), 7);
    CHECK(silent.drain() == 0, 8);
    CHECK(sink.events().empty(), 9);
    return 0;
}
} // namespace

TEST(StunClient, SilentServerEndsInTheAdvisory)
{
    NETTEST_EXPECT_ISOLATED(runInNewNetns, silentServerAdvisory);
}

TEST(StunClient, StartDiscoveryArgumentsAndCodes)
{
    SilentServer silent;
    RecordingSink sink;
    StunClient client(silent.text(), "127.0.0.1", 0, &sink);
    StunDiscoveryResult result;
    std::memset(&result, 0, sizeof(result));
    bool failed = false;
    char err[256];
    char portText[] = "20000";
    int sock = -1;
    // Asking for the socket with test number 0 is refused. The next call uses -2, which gets past
    // that check and fails on the null socket pointer instead.
    EXPECT_EQ(client.startDiscovery(nullptr, false, "127.0.0.1", nullptr, nullptr, portText, 0,
                                    result, nullptr, &failed, err, true, &sock),
              -1);
    EXPECT_TRUE(failed);
    EXPECT_STREQ(err, "invalid test num for return fd");
    EXPECT_EQ(client.startDiscovery(nullptr, false, "127.0.0.1", nullptr, nullptr, portText, -2,
                                    result, nullptr, &failed, err, true, nullptr),
              -1);
    EXPECT_STREQ(err, "fd arg cannot be null for return fd");

    // A server that never answers: blocked, reported as such.
    EXPECT_FALSE(client.detectNatFirewallType(freeUdpPort()));
    EXPECT_EQ(client.getNatFirewallType(), StunTypeBlocked);
    // Turns the stored type into an event. It is the only one in the sink, so neither the refused
    // calls nor the detection added any.
    client.parseNatType();
    auto events = sink.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], std::make_pair(6, std::string("NAT/Firewall type is BLOCKED!")));
}

TEST(StunClient, ClassificationCodeAgainstCoturn)
{
    nettest::StunServer server;
    ASSERT_TRUE(server.ok()) << server.output();
    StunClient client("127.0.0.1:" + std::to_string(server.port()), "127.0.0.1", 0, nullptr);
    StunDiscoveryResult result;
    std::memset(&result, 0, sizeof(result));
    bool failed = true;
    char err[256];
    std::string port = std::to_string(freeUdpPort());
    // Makes a writable copy of the digits; the zero byte pushed next ends it as a C string.
    std::vector<char> portText(port.begin(), port.end());
    portText.push_back(0);
    int code = client.startDiscovery(nullptr, false, "127.0.0.1", nullptr, nullptr, portText.data(),
                                     0, result, nullptr, &failed, err, false, nullptr);
    EXPECT_FALSE(failed);
    EXPECT_EQ(result.natType, StunTypeOpen);
    // Open (0) with the ports preserved (0x10); loopback hairpins.
    EXPECT_EQ(code, 0x10);
}
