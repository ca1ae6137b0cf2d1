/*
 * Runs the TransportUtils socket helpers against real kernel sockets: connected stream pairs for
 * framed, line and timed reads and for sends, loopback UDP and TCP for opening, listening and
 * accepting. The bool-returning I/O and open calls answer true on failure, so EXPECT_FALSE marks
 * success there, while the address and connectivity predicates use true in its plain sense.
 * Results come back through out-parameters and an error buffer whose text is compared literally,
 * so rewording a message breaks a test. Many out-parameters are preset to a value the call should
 * not produce, which shows whether it was really written. The connectivity cases depend on state
 * kept between calls, so their order matters.
 */
#include "TransportUtils.h"
#include "NetTestUtil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using brevanto::BrevantoDNS;
using brevanto::TransportUtils;

namespace
{

// A connected pair of stream sockets; the engine reads from a(), the test
// writes to b().
class StreamPair
{
public:
    // If socketpair() fails, both members stay -1: the destructor then closes nothing, and the
    // test fails at its first read or write.
    StreamPair()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0)
        {
            mA = fds[0];
            mB = fds[1];
        }
    }
    ~StreamPair()
    {
        if (mA >= 0)
            close(mA);
        if (mB >= 0)
            close(mB);
    }
    int a() const { return mA; }
    int b() const { return mB; }
    // Resetting to -1 keeps the destructor from closing the same number again, which the kernel
    // may have given to another socket by then.
    void closeB()
    {
        close(mB);
        mB = -1;
    }

private:
    int mA = -1;
    int mB = -1;
};

// Asks for the pending count once and reads down to it, so the loop ends without waiting for a
// sender. Bytes that arrive later stay queued.
std::string readRest(int fd)
{
    std::string out;
    char buf[4096];
    int n = nettest::pending(fd);
    while (n > 0)
    {
        // Requests the smaller of the buffer and the remaining count: 5000 pending bytes are asked
        // for as 4096, then 904. recv() may return less, hence the subtraction below.
        ssize_t got = recv(fd, buf, sizeof(buf) < static_cast<size_t>(n) ? sizeof(buf) : n, 0);
        if (got <= 0)
            break;
        out.append(buf, static_cast<size_t>(got));
        n -= static_cast<int>(got);
    }
    return out;
}

// Takes the port in host order. Port 0 makes a later bind() pick a free one, which the tests then
// read back with getsockname().
sockaddr_in loopback(int port)
{
    sockaddr_in a;
    std::memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<unsigned short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

struct Frame
{
    long maxBytes;
    long payloadLength;
    long rawLength;
};

} // namespace

// The trailing X in each stream belongs to no frame. Finding it still queued afterwards proves
// that readPacket takes exactly one frame and does not read ahead.
TEST(ReadPacket, ReadsOneFrameAndLeavesTheNextByte)
{
    struct Case
    {
        const char* stream;
        const char* payload;
        long rawLength;
    };
    // A header is eight characters of length and one separator, so "00000003 abc" is 8 + 1 + 3 =
    // 12 raw bytes. A negative length counts as an empty payload, leaving 9. Leading blanks are
    // accepted, and the separator need not be a space: "   00002+ok" gives 8 + 1 + 2 = 11.
    const Case cases[] = {{"00000003 abcX", "abc", 12},
                          {"00000000 X", "", 9},
                          {"-0000005 X", "", 9},
                          {"   00002+okX", "ok", 11}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stream);
        StreamPair p;
        ASSERT_TRUE(nettest::writeAll(p.b(), c.stream));
        char payload[2048] = {0};
        char raw[2049] = {0};
        // Preset to -1 so that the 0 expected for an empty frame must have been written by the
        // call.
        long payloadLength = -1;
        long rawLength = -1;
        // The preset text shows that success clears the error buffer instead of leaving it alone.
        char err[256] = "junk";
        EXPECT_FALSE(
            TransportUtils::readPacket(p.a(), payload, &payloadLength, raw, &rawLength, 2048, err));
        EXPECT_STREQ(err, "");
        EXPECT_STREQ(payload, c.payload);
        EXPECT_EQ(payloadLength, static_cast<long>(std::strlen(c.payload)));
        EXPECT_EQ(rawLength, c.rawLength);
        // raw holds the frame as it came over the wire, header and separator included. It is
        // compared by length, not as a C string.
        EXPECT_EQ(std::string(raw, static_cast<size_t>(rawLength)),
                  std::string(c.stream, static_cast<size_t>(c.rawLength)));
        EXPECT_EQ(readRest(p.a()), "X");
    }
}

// A 3000-byte payload exceeds the 2048 limit, yet readPacket must still consume all 3009 bytes of
// the frame before it reports failure. If it stopped early, the second call would take leftover z
// characters for a header.
TEST(ReadPacket, OversizedFrameFailsAndTheStreamStaysInStep)
{
    StreamPair p;
    std::string big = "00003000 " + std::string(3000, 'z');
    // Written from a thread: the pair's buffer may hold less than the frame.
    std::string stream = big + "00000002 ok";
    // The writer is a child process, so the parent can drain the socket while the child is still
    // blocked in its write.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Without this the child would itself hold the reading end open, and its write could block
        // for good if the parent stopped reading.
        close(p.a());
        // _exit() skips destructors and exit handlers, so the child does not carry on as a second
        // copy of the test program.
        _exit(nettest::writeAll(p.b(), stream) ? 0 : 1);
    }
    char payload[2048];
    char raw[2049];
    long payloadLength = 0;
    long rawLength = 0;
    char err[256];
    EXPECT_TRUE(
        TransportUtils::readPacket(p.a(), payload, &payloadLength, raw, &rawLength, 2048, err));
    EXPECT_NE(std::string(err).find("exceeds the maximum"), std::string::npos) << err;
    EXPECT_FALSE(
        TransportUtils::readPacket(p.a(), payload, &payloadLength, raw, &rawLength, 2048, err));
    EXPECT_STREQ(payload, "ok");
    EXPECT_EQ(rawLength, 11);
    int status = 0;
    // Reaps the child so that it does not linger as a zombie for the rest of the run.
    waitpid(child, &status, 0);
}

// The two error texts tell where the read stopped: the plain one before the first header byte, the
// one ending in (2) after part of the header had arrived.
TEST(ReadPacket, PeerClosedOrSilentFails)
{
    char payload[64];
    char raw[65];
    long payloadLength = 0;
    long rawLength = 0;
    char err[256];
    {
        StreamPair p;
        p.closeB();
        EXPECT_TRUE(
            TransportUtils::readPacket(p.a(), payload, &payloadLength, raw, &rawLength, 64, err));
        EXPECT_STREQ(err, "Error while readChar in TransportUtils::readPacket()");
    }
    {
        // Half a header, then silence for the 3-second byte wait.
        StreamPair p;
        // The peer stays open, so the read ends by timeout and not by end of stream; this is why
        // the test takes seconds.
        ASSERT_TRUE(nettest::writeAll(p.b(), "0000"));
        EXPECT_TRUE(
            TransportUtils::readPacket(p.a(), payload, &payloadLength, raw, &rawLength, 64, err));
        EXPECT_STREQ(err, "Error while readChar in TransportUtils::readPacket() (2)");
    }
}

// A line longer than the capacity is handed out in pieces. The 15 letters and newline come back as
// 10 characters without a newline, then "klmno\n" with length 6, so the newline is kept and
// counted. A caller recognises a cut line by the missing newline.
TEST(ReadLine, CutsAtCapacityAndKeepsTheRest)
{
    StreamPair p;
    ASSERT_TRUE(nettest::writeAll(p.b(), "abcdefghijklmno\nok\n"));
    // One more than the capacity of 10 passed below, for the terminating NUL.
    char line[11];
    unsigned length = 0;
    char err[256];
    EXPECT_FALSE(TransportUtils::readLine(p.a(), line, 10, &length, err));
    EXPECT_EQ(length, 10u);
    EXPECT_STREQ(line, "abcdefghij");
    EXPECT_FALSE(TransportUtils::readLine(p.a(), line, 10, &length, err));
    EXPECT_STREQ(line, "klmno\n");
    EXPECT_EQ(length, 6u);
    EXPECT_FALSE(TransportUtils::readLine(p.a(), line, 10, &length, err));
    EXPECT_STREQ(line, "ok\n");
    EXPECT_EQ(length, 3u);
    p.closeB();
    EXPECT_TRUE(TransportUtils::readLine(p.a(), line, 10, &length, err));
    EXPECT_STREQ(err, "failed on recv() ");
}

// The return value separates the outcomes: -1 for a timeout, 0 for a closed peer, otherwise the
// number of bytes. The flag is set for both of the first two.
TEST(ReadChars, TimeoutAndClosedPeer)
{
    StreamPair p;
    char buf[8];
    bool failed = false;
    char err[256] = {0};
    timeval tv = {0, 50000};
    EXPECT_EQ(TransportUtils::readChar(p.a(), buf, &failed, err, &tv), -1);
    EXPECT_TRUE(failed);
    EXPECT_STREQ(err, "TransportUtils::readChar(): failed. socket timed out!");
    ASSERT_TRUE(nettest::writeAll(p.b(), "xyz"));
    // Asks for 8 bytes and gets the 3 that are there, so readChars does not wait to fill the
    // buffer. The flag was still true from the timeout, so this also shows that success resets it.
    EXPECT_EQ(TransportUtils::readChars(p.a(), buf, sizeof(buf), &failed, err, &tv), 3);
    EXPECT_FALSE(failed);
    p.closeB();
    EXPECT_EQ(TransportUtils::readChar(p.a(), buf, &failed, err, &tv), 0);
    EXPECT_TRUE(failed);
    EXPECT_STREQ(err, "TransportUtils::readChar(): failed on recv() ");
}

// The count tells the failures apart: 0 when the socket stayed unwritable, -1 when the send itself
// failed.
TEST(SendBuffer, TimeoutPartialSendAndClosedPeer)
{
    StreamPair p;
    // Non-blocking mode lets the fill loop below end once the buffer is full. It also makes the
    // large send further down return a partial count instead of waiting for the peer to read.
    fcntl(p.a(), F_SETFL, O_NONBLOCK);
    std::string chunk(65536, 'q');
    while (send(p.a(), chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0)
    {
    }
    // Unwritable: a preset count must not survive as success.
    long sent = 5;
    char err[256];
    timeval tv = {0, 100000};
    EXPECT_TRUE(TransportUtils::sendBuffer(p.a(), "hello", 5, &sent, err, &tv));
    EXPECT_EQ(sent, 0);
    EXPECT_STREQ(err, "TransportUtils::sendBuffer(): socket timed out!");

    // Drained: one send takes what fits and reports the count.
    readRest(p.b());
    // 8 MiB is meant to exceed what the socket buffer takes at once. Callers must therefore
    // compare the count with their length even after success, and send the rest themselves.
    std::string big(8 << 20, 'b');
    sent = -2;
    EXPECT_FALSE(TransportUtils::sendBuffer(p.a(), big.data(), static_cast<long>(big.size()), &sent,
                                            err, &tv));
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, static_cast<long>(big.size()));

    // A closed peer is a failure, not a SIGPIPE.
    p.closeB();
    EXPECT_TRUE(TransportUtils::sendBuffer(p.a(), "x", 1, &sent, err, &tv));
    EXPECT_EQ(sent, -1);
    // The peer is still closed here, but the text names the null pointer, so that check decides
    // the result.
    EXPECT_TRUE(TransportUtils::sendBuffer(p.a(), "x", 1, nullptr, err, &tv));
    EXPECT_STREQ(err, "TransportUtils::sendBuffer(): bytesSent cannot be null!");
}

TEST(Udp, OpenSendAndReceive)
{
    int rx = -1;
    char err[256];
    // Port 0 lets the kernel choose, so parallel runs do not collide; getsockname() then supplies
    // the number for the sender.
    ASSERT_FALSE(TransportUtils::openUdpConn(0, false, -1, -1, &rx, err, true));
    sockaddr_in bound;
    socklen_t len = sizeof(bound);
    ASSERT_EQ(getsockname(rx, reinterpret_cast<sockaddr*>(&bound), &len), 0);
    int tx = -1;
    ASSERT_FALSE(TransportUtils::openUdpConn(0, false, 4096, 4096, &tx, err, false));
    sockaddr_in dest = loopback(ntohs(bound.sin_port));
    long sent = 0;
    EXPECT_FALSE(TransportUtils::sendToBuffer(tx, &dest, sizeof(dest), "ping", 4, &sent, err));
    EXPECT_EQ(sent, 4);
    // Zero-filled so that the four received bytes, which carry no NUL of their own, compare as a
    // string.
    char buf[64] = {0};
    sockaddr_in from;
    unsigned int fromLen = sizeof(from);
    EXPECT_EQ(TransportUtils::recvFrom(rx, buf, sizeof(buf), reinterpret_cast<sockaddr*>(&from),
                                       &fromLen, true),
              4);
    EXPECT_STREQ(buf, "ping");
    // Non-blocking: an empty queue answers at once.
    EXPECT_EQ(TransportUtils::recvFrom(rx, buf, sizeof(buf), nullptr, nullptr, false), -1);
    close(tx);

    // A port held by a socket without SO_REUSEADDR cannot be bound; the open
    // socket is handed back for the caller to close.
    int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any = loopback(0);
    // A wildcard bind conflicts with a bind of the same port on whichever local address, so the
    // clash does not depend on the address openUdpConn uses.
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
    // getsockname() overwrites the length it is given, so it is set again before reuse.
    len = sizeof(any);
    getsockname(holder, reinterpret_cast<sockaddr*>(&any), &len);
    int s = -1;
    EXPECT_TRUE(TransportUtils::openUdpConn(ntohs(any.sin_port), false, -1, -1, &s, err, true));
    EXPECT_STREQ(err, "openUdpConn(): Error at connect( ... )");
    EXPECT_GE(s, 0);
    close(s);
    close(holder);
    close(rx);
    EXPECT_TRUE(TransportUtils::openUdpConn(0, false, -1, -1, nullptr, err, true));
    EXPECT_STREQ(err, "openUdpConn(): socket fd cannot be null!");
}

// One thread can play both sides because the kernel completes a connection into the listener's
// queue before accept is called. The listener therefore has to exist before the first connect and
// stay open until the last accept.
TEST(Tcp, ListenConnectAcceptAndListForm)
{
    char err[256];
    int listener = -1;
    ASSERT_FALSE(
        TransportUtils::createListeningSocket("127.0.0.1", 0, true, -1, -1, false, &listener, err));
    sockaddr_in bound;
    socklen_t len = sizeof(bound);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &len), 0);
    const int port = ntohs(bound.sin_port);

    // A closed port first, then the listener: the list form moves on.
    int closedPort = 0;
    {
        // Binds to learn a free port number, then closes without ever listening, so a connect to
        // that port is refused.
        int t = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(0);
        bind(t, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        len = sizeof(a);
        getsockname(t, reinterpret_cast<sockaddr*>(&a), &len);
        closedPort = ntohs(a.sin_port);
        close(t);
    }
    std::vector<BrevantoDNS::ipv4_addr> list = {loopback(closedPort), loopback(port)};
    std::vector<BrevantoDNS::ipv4_addr>::iterator pos;
    int sock = -1;
    EXPECT_FALSE(TransportUtils::openTcpConn(list, pos, true, -1, -1, false, &sock, err));
    // pos reports which address answered, here index 1 after the refused one. The check against
    // end comes first because end is how failure is reported.
    ASSERT_TRUE(pos != list.end());
    EXPECT_EQ(pos - list.begin(), 1);
    int accepted = TransportUtils::acceptTcpConn(listener, err);
    ASSERT_GE(accepted, 0);
    long sent = 0;
    EXPECT_FALSE(TransportUtils::sendBuffer(sock, "hi\n", 3, &sent, err));
    char line[16];
    unsigned lineLength = 0;
    EXPECT_FALSE(TransportUtils::readLine(accepted, line, 15, &lineLength, err));
    EXPECT_STREQ(line, "hi\n");
    close(accepted);
    close(sock);

    // Only refused addresses: failure with the last text, position at end.
    std::vector<BrevantoDNS::ipv4_addr> refused = {loopback(closedPort)};
    EXPECT_TRUE(TransportUtils::openTcpConn(refused, pos, false, -1, -1, false, &sock, err));
    EXPECT_TRUE(pos == refused.end());
    EXPECT_EQ(std::string(err).find("error at connect!! "), 0u) << err;
    std::vector<BrevantoDNS::ipv4_addr> empty;
    // An empty list fails without writing the error buffer, so after that result the text is
    // whatever the caller had in it.
    std::strcpy(err, "untouched");
    EXPECT_TRUE(TransportUtils::openTcpConn(empty, pos, false, -1, -1, false, &sock, err));
    EXPECT_TRUE(pos == empty.end());
    EXPECT_STREQ(err, "untouched");

    // Host form with a dotted address and its default port.
    sock = -1;
    EXPECT_FALSE(TransportUtils::openTcpConn(std::string("127.0.0.1"),
                                             static_cast<unsigned short>(port), false, -1, -1,
                                             false, &sock, err));
    EXPECT_GE(sock, 0);
    close(sock);
    // Takes the second connection off the listener's queue; the first was accepted above.
    accepted = TransportUtils::acceptTcpConn(listener, err);
    close(accepted);
    close(listener);

    EXPECT_EQ(TransportUtils::acceptTcpConn(-1, err), -1);
    EXPECT_STREQ(err, "TransportUtils::acceptTcpConn(): socket is invalid!");
}

TEST(ParseIpAddrPortString, Splits)
{
    struct Case
    {
        const char* text;
        unsigned size;
        const char* host;
        long port;
    };
    // Without a colon the port is -1. The host ends at the first colon, and what follows must read
    // as a number: "b:c" yields 0. A size of 5 keeps four characters and the NUL, "long", while
    // the port is still read from the full text.
    const Case cases[] = {{"10.0.0.1:5060", 64, "10.0.0.1", 5060},
                          {"sip.example.net", 64, "sip.example.net", -1},
                          {"a:b:c", 64, "a", 0},
                          {"longhostname:80", 5, "long", 80}};
    for (const Case& c : cases)
    {
        char host[64];
        // No case expects 12345, so a match proves that the port is written even when the text has
        // none.
        long port = 12345;
        EXPECT_FALSE(TransportUtils::parseIpAddrPortString(c.text, host, c.size, &port));
        EXPECT_STREQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

TEST(LocalAddress, PrivatePrefixes)
{
    for (const char* a :
         {"10.1.2.3", "172.16.0.1", "172.17.0.1", "172.20.1.1", "172.31.255.1", "192.168.1.5"})
        EXPECT_TRUE(TransportUtils::isIPV4Class_A_B_or_C(a)) << a;
    for (const char* a : {"100.1.2.3", "192.169.0.1", "11.0.0.1", "172.15.0.1", "172.32.0.1",
                          "172.200.0.1", "172.2.0.1"})
        EXPECT_FALSE(TransportUtils::isIPV4Class_A_B_or_C(a)) << a;
}

TEST(LocalAddress, PrimaryInterfaceTowardASample)
{
    char addr[32] = "unchanged";
    char err[256];
    EXPECT_TRUE(TransportUtils::getPlatformPrimaryInterface(addr, sizeof(addr), err, sizeof(err),
                                                            "localhost", 5060));
    EXPECT_STREQ(addr, "unchanged");
    EXPECT_FALSE(TransportUtils::getPlatformPrimaryInterface(addr, sizeof(addr), err, sizeof(err),
                                                             "127.0.0.2", 5060));
    EXPECT_STREQ(addr, "127.0.0.1");
    char small[4];
    EXPECT_FALSE(TransportUtils::getPlatformPrimaryInterface(small, sizeof(small), err, sizeof(err),
                                                             "127.0.0.2", 5060));
    EXPECT_STREQ(small, "127");
}

// The same argument gives different answers, so the function remembers earlier calls: true yields
// 12 after the first false, but 14 after a drop that followed an up state. The sequence must run
// in this order and from the initial state.
TEST(Connectivity, TransitionRule)
{
    EXPECT_EQ(TransportUtils::connectivityTransition(false), 13);
    EXPECT_EQ(TransportUtils::connectivityTransition(true), 12);
    EXPECT_EQ(TransportUtils::connectivityTransition(true), 12);
    EXPECT_EQ(TransportUtils::connectivityTransition(false), 13);
    EXPECT_EQ(TransportUtils::connectivityTransition(true), 14);
}

namespace brevanto
{
// Plain forwarders without state of their own, so the tests see exactly what TransportUtils
// answers.
class TransportUtilsTestAccess
{
public:
    static bool isNetworkAlive() { return TransportUtils::isNetworkAlive(); }
    static bool probeRoute() { return TransportUtils::probeRoute(); }
};
} // namespace brevanto

namespace
{
// In a fresh namespace: no route, so the link is down; then a default route
// over a veth link, so it is up; removed again, down.
int probeInNamespace()
{
    using brevanto::TransportUtilsTestAccess;
    // Reports by number instead of by expectation: 0 means passed, 1 to 5 name the step that
    // failed. This first probe must come before any link is configured.
    if (TransportUtilsTestAccess::probeRoute())
        return 1;
    if (std::system("ip link set lo up && ip link add brtest0 type veth peer name brtest1 && "
                    "ip link set brtest1 up && "
                    "ip addr add 10.203.0.2/24 dev brtest0 && ip link set brtest0 up && "
                    "ip route add default via 10.203.0.1") != 0)
        return 2;
    if (!TransportUtilsTestAccess::probeRoute())
        return 3;
    if (std::system("ip route del default") != 0)
        return 4;
    return TransportUtilsTestAccess::probeRoute() ? 5 : 0;
}
} // namespace

TEST(Connectivity, ProbesTheRouteInANamespace)
{
    // The function rewires links and the default route, so it must not be called directly in the
    // host's own namespace.
    NETTEST_EXPECT_ISOLATED(runInNewNetns, probeInNamespace);
}

TEST(Connectivity, NotProbedYet)
{
    char err[256];
    // Repeated to show that asking does not change the answer: it stays 13, the value the
    // transition rule gives for a link that is down.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(TransportUtils::checkConnectivity(err), 13);
    EXPECT_FALSE(brevanto::TransportUtilsTestAccess::isNetworkAlive());
}
