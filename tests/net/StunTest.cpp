/*
 * Tests the STUN codec, server name parsing, UDP helpers and NAT classification. Codec tests build
 * datagrams byte by byte with small helpers, so malformed input can be made that the encoder would
 * not produce, and compare encoder output with literal bytes. Live tests talk to a real server on
 * loopback, where no address is translated. For the other NAT types a scripted server, running on
 * its own thread, parses requests and encodes answers with the same codec, and decides from its
 * script which requests to answer, from which socket and with what mapping.
 */
#include "stun/Stun.h"
#include "NetTestUtil.h"
#include "stun/Udp.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace brevanto;

namespace
{

typedef std::vector<unsigned char> Bytes;

// Appends the low 16 bits in network order, high byte first: 5060 is 0x13C4 and becomes 13 C4.
void put16(Bytes& b, unsigned v)
{
    b.push_back(static_cast<unsigned char>(v >> 8));
    b.push_back(static_cast<unsigned char>(v));
}

// High half first, so 0xC0000201 becomes C0 00 02 01, which is 192.0.2.1.
void put32(Bytes& b, uint32_t v)
{
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}

// A STUN datagram: header with the given id byte and length of the
// attribute bytes (or a forced length), then the attribute bytes.
Bytes message(unsigned type, const Bytes& attrs, int forcedLength = -1)
{
    Bytes b;
    put16(b, type);
    // A forced length lets the header disagree with the bytes that follow; -1 means the true size.
    put16(b, forcedLength >= 0 ? static_cast<unsigned>(forcedLength)
                               : static_cast<unsigned>(attrs.size()));
    // The 16 id bytes run from 0xA0 to 0xAF, which ParsedValues checks at both ends.
    for (int i = 0; i < 16; ++i)
        b.push_back(static_cast<unsigned char>(0xA0 + i));
    b.insert(b.end(), attrs.begin(), attrs.end());
    return b;
}

// Type, length and value with no padding. A value whose size is not a multiple of four is followed
// directly by the next attribute.
Bytes attr(unsigned type, const Bytes& value, int forcedLength = -1)
{
    Bytes b;
    put16(b, type);
    put16(b, forcedLength >= 0 ? static_cast<unsigned>(forcedLength)
                               : static_cast<unsigned>(value.size()));
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

// The 8-byte address value: a zero byte, the family, the port and the IPv4 address, both numbers
// in network order. Family 1 is IPv4 and 2 is IPv6.
Bytes addrValue(unsigned family, unsigned port, uint32_t ip)
{
    Bytes b = {0, static_cast<unsigned char>(family)};
    put16(b, port);
    put32(b, ip);
    return b;
}

// Takes the left side by value and appends to that copy, so shared pieces such as mapped can be
// reused in several cases.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Clears msg first, so the has... flags of attributes that are absent read as false and nothing is
// left from an earlier parse. The datagram is a copy because the parser takes a non-const pointer.
bool parse(Bytes b, StunMessage& msg)
{
    std::memset(&msg, 0, sizeof(msg));
    return Stun::stunParseMessage(reinterpret_cast<char*>(b.data()),
                                  static_cast<unsigned>(b.size()), msg, true);
}

// Counts directory entries, including the two dot entries and the descriptor that opendir itself
// holds. The number is therefore too high by a constant, and only a comparison of two calls means
// anything.
int openFdCount()
{
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (d && readdir(d))
        ++n;
    if (d)
        closedir(d);
    return n;
}

} // namespace

TEST(StunCodec, ParseAcceptsAndRejects)
{
    // A valid attribute of 12 bytes: 4 of header and 8 of value.
    const Bytes mapped = attr(MappedAddress, addrValue(1, 5060, 0xC0000201));
    struct Case
    {
        const char* name;
        Bytes datagram;
        bool accepted;
    };
    // The header length must equal the datagram size minus 20: 30 bytes need 10, so a claim of 8
    // fails. Attributes must fill the body exactly; two bytes after a whole attribute are too few
    // for another header. Types from 0x8000 up may be skipped when unknown, lower ones may not. A
    // username of 5 fails for not being a multiple of four, and one of 256 fails although it is.
    // Well-formed integrity is refused too, because parsing has no password to check it with.
    const Case cases[] = {
        {"header only", message(0x0101, {}), true},
        {"short datagram", Bytes(19, 0), false},
        {"length 8 but 30 bytes", message(0x0101, Bytes(10, 0), 8), false},
        {"attribute past the end", message(0x0101, attr(MappedAddress, Bytes(6, 0), 8)), false},
        {"stray bytes", message(0x0101, mapped + Bytes{0, 0}), false},
        {"comprehension-optional skipped", message(0x0101, attr(0x8001, Bytes{1, 2, 3}) + mapped),
         true},
        {"unknown mandatory", message(0x0101, attr(0x0030, Bytes(4, 0))), false},
        {"username of 5", message(0x0101, attr(Username, Bytes(5, 'u'))), false},
        {"username of 256", message(0x0101, attr(Username, Bytes(256, 'u'))), false},
        {"username of 8", message(0x0101, attr(Username, Bytes(8, 'u'))), true},
        {"ipv6 family", message(0x0101, attr(MappedAddress, addrValue(2, 1, 1))), false},
        {"address of 12", message(0x0101, attr(MappedAddress, Bytes(12, 0))), false},
        {"change request of 3", message(0x0001, attr(ChangeRequest, Bytes(3, 0))), false},
        {"integrity cannot be verified",
         message(0x0101, mapped + attr(MessageIntegrity, Bytes(20, 'h'))), false},
        {"integrity of 19", message(0x0101, attr(MessageIntegrity, Bytes(19, 'h'))), false},
        {"error code too short", message(0x0111, attr(ErrorCode, Bytes(3, 0))), false},
        {"unknown attributes of 6", message(0x0111, attr(UnknownAttribute, Bytes(6, 0))), false},
        {"xorOnly of any length", message(0x0001, attr(XorOnly, Bytes(3, 0))), true},
    };
    for (const Case& c : cases)
    {
        StunMessage msg;
        EXPECT_EQ(parse(c.datagram, msg), c.accepted) << c.name;
    }
}

TEST(StunCodec, ParsedValues)
{
    Bytes reason = {'B', 'a', 'd', ' ', 'R', 'e', 'q', 'u'};
    // Two zero bytes, class 4 and number 0, which together mean code 400, then the reason text.
    Bytes err = Bytes{0, 0, 4, 0} + reason;
    Bytes unknown;
    put16(unknown, 0x0031);
    put16(unknown, 0x0032);
    // The mapped address appears twice with different values, so that the checks can tell which
    // one is kept.
    Bytes d = message(0x0111, attr(MappedAddress, addrValue(1, 5060, 0xC0000201)) +
                                  attr(XorMappedAddress, addrValue(1, 0x1234, 0x01020304)) +
                                  attr(ErrorCode, err) + attr(UnknownAttribute, unknown) +
                                  attr(MappedAddress, addrValue(1, 5061, 0xC0000202)));
    StunMessage msg;
    ASSERT_TRUE(parse(d, msg));
    EXPECT_EQ(msg.msgHdr.msgType, 0x0111);
    // The length field leaves out the 20-byte header.
    EXPECT_EQ(msg.msgHdr.msgLength, d.size() - 20);
    EXPECT_EQ(msg.msgHdr.id.octet[0], 0xA0);
    EXPECT_EQ(msg.msgHdr.id.octet[15], 0xAF);
    // A repeated attribute overwrites the first.
    EXPECT_TRUE(msg.hasMappedAddress);
    EXPECT_EQ(msg.mappedAddress.ipv4.port, 5061);
    EXPECT_EQ(msg.mappedAddress.ipv4.addr, 0xC0000202u);
    // No XOR is applied.
    EXPECT_EQ(msg.xorMappedAddress.ipv4.port, 0x1234);
    EXPECT_EQ(msg.xorMappedAddress.ipv4.addr, 0x01020304u);
    EXPECT_EQ(msg.errorCode.errorClass, 4);
    EXPECT_EQ(msg.errorCode.number, 0);
    // The datagram carries no terminating zero, yet the reason must read as a C string of exactly
    // these eight characters.
    EXPECT_STREQ(msg.errorCode.reason, "Bad Requ");
    EXPECT_EQ(msg.unknownAttributes.numAttributes, 2);
    EXPECT_EQ(msg.unknownAttributes.attrType[1], 0x0032);
}

TEST(StunCodec, EncodesRequestsAsOnTheWire)
{
    StunAtrString empty = {};
    // Bit 0 of flags drives the third argument and bit 1 the fourth, covering all four
    // combinations.
    for (int flags = 0; flags < 4; ++flags)
    {
        StunMessage req;
        Stun::stunBuildReqSimple(&req, empty, flags & 1, flags & 2, 7);
        char buf[STUN_MAX_MESSAGE_SIZE];
        unsigned len = Stun::stunEncodeMessage(req, buf, sizeof(buf), empty, false);
        // 20 bytes of header plus an 8-byte change request, which is written even when both flags
        // are off.
        ASSERT_EQ(len, 28u);
        const unsigned char* u = reinterpret_cast<unsigned char*>(buf);
        // Type 0x0001, a binding request, with a body length of 8.
        EXPECT_EQ(Bytes(u, u + 4), (Bytes{0, 1, 0, 8}));
        // The last argument of the build call ends up in the first id byte, right after type and
        // length.
        EXPECT_EQ(u[4], 7);
        // The wire value has change port as 2 and change IP as 4. With flags at 3 the byte is 2 |
        // 4 = 6.
        const unsigned char flagByte = (flags & 1 ? 2 : 0) | (flags & 2 ? 4 : 0);
        EXPECT_EQ(Bytes(u + 20, u + 28), (Bytes{0, 3, 0, 4, 0, 0, 0, flagByte}));
    }

    // Ids come from a strong source: two requests never share the last 15.
    StunMessage a, b;
    Stun::stunBuildReqSimple(&a, empty, false, false, 1);
    Stun::stunBuildReqSimple(&b, empty, false, false, 1);
    EXPECT_NE(std::memcmp(a.msgHdr.id.octet + 1, b.msgHdr.id.octet + 1, 15), 0);

    // Round trip of every attribute kind, xorOnly written with length 0.
    StunMessage m;
    // The encoder writes an attribute when its flag is set, so everything starts cleared and the
    // wanted ones are switched on.
    std::memset(&m, 0, sizeof(m));
    m.msgHdr.msgType = 0x0101;
    m.hasMappedAddress = true;
    m.mappedAddress.family = 7; // written as 1 whatever it holds
    m.mappedAddress.ipv4 = {3478, 0x7F000001};
    m.hasServerName = true;
    std::memcpy(m.serverName.value, "abcd", 4);
    // The size counts the characters without a terminator.
    m.serverName.sizeValue = 4;
    m.xorOnly = true;
    char buf[STUN_MAX_MESSAGE_SIZE];
    unsigned len = Stun::stunEncodeMessage(m, buf, sizeof(buf), empty, false);
    const unsigned char* u = reinterpret_cast<unsigned char*>(buf);
    // Offset 25 is the family byte: 20 of header, 4 of attribute header and the leading zero.
    EXPECT_EQ(u[20 + 5], 1);
    // The mapped address takes bytes 20 to 31, so the next attribute starts at 32. It has type
    // 0x0021 and no value.
    EXPECT_EQ(Bytes(u + 32, u + 36), (Bytes{0, 0x21, 0, 0}));
    StunMessage back;
    std::memset(&back, 0, sizeof(back));
    ASSERT_TRUE(Stun::stunParseMessage(buf, len, back, false));
    EXPECT_TRUE(back.xorOnly);
    EXPECT_EQ(back.mappedAddress.ipv4.port, 3478);
    EXPECT_STREQ(back.serverName.value, "abcd");
}

TEST(StunCodec, IntegrityIsAnHmacOfTheMessage)
{
    StunAtrString empty = {};
    StunAtrString password = {};
    std::memcpy(password.value, "pass", 4);
    password.sizeValue = 4;
    StunMessage req;
    Stun::stunBuildReqSimple(&req, empty, false, true, 1);
    char buf[STUN_MAX_MESSAGE_SIZE];
    unsigned len = Stun::stunEncodeMessage(req, buf, sizeof(buf), password, false);
    // A password that is not empty adds the integrity attribute: 4 bytes of header and a 20-byte
    // SHA-1 digest. With the empty password of the previous test the same request stays at 28.
    ASSERT_EQ(len, 28u + 24u);
    const unsigned char* u = reinterpret_cast<unsigned char*>(buf);
    // The final length covers the integrity attribute as well: 52 - 20 = 32.
    EXPECT_EQ((u[2] << 8) | u[3], 32);
    // Type 8, length 20, placed after the other attributes because the digest covers what comes
    // before it.
    EXPECT_EQ(Bytes(u + 28, u + 32), (Bytes{0, 8, 0, 20}));
    // HMAC-SHA1 over the 28 bytes before it (length placeholder 0), padded
    // with zeros to 64 bytes.
    unsigned char text[64] = {0};
    // The digest is taken before the length is known, so bytes 2 and 3 are cleared in this copy;
    // the sent message holds 32 there. The zeros left from byte 28 to 63 are the padding.
    std::memcpy(text, buf, 28);
    text[2] = 0;
    text[3] = 0;
    unsigned char expect[20];
    unsigned outLen = 0;
    // Computed here with OpenSSL directly, so the encoder is compared with an independent result.
    HMAC(EVP_sha1(), "pass", 4, text, sizeof(text), expect, &outLen);
    EXPECT_EQ(Bytes(u + 32, u + 52), Bytes(expect, expect + 20));
}

TEST(StunNames, ServerNameParsing)
{
    struct Case
    {
        const char* text;
        bool ok;
        uint32_t addr;
        uint16_t port;
    };
    const Case cases[] = {{"198.51.100.7:5060", true, 0xC6336407, 5060},
                          {"198.51.100.7:80", false, 0, 0xFFFF},
                          {"198.51.100.7:5060x", true, 0xC6336407, 3478},
                          {"198.51.100.7", true, 0xC6336407, 3478},
                          {"198.51.100.7:65535", false, 0, 0xFFFF}};
    for (const Case& c : cases)
    {
        StunAddress4 a = {0, 0};
        EXPECT_EQ(Stun::stunParseServerName(c.text, a), c.ok) << c.text;
        EXPECT_EQ(a.port, c.port) << c.text;
        // The address is compared only on success, while the port is checked for failures too.
        if (c.ok)
        {
            EXPECT_EQ(a.addr, c.addr) << c.text;
        }
    }
}

namespace
{
int unknownHostInNamespace()
{
    // No resolver is reachable here, so the lookup fails quickly.
    StunAddress4 a = {0, 0};
    bool ok = Stun::stunParseServerName("stun.example.invalid:3478", a);
    return (!ok && a.addr == 0x7F000001 && a.port == 0xFFFF) ? 0 : 1;
}
} // namespace

TEST(StunNames, UnknownHostGivesLoopbackAndPort65535)
{
    NETTEST_EXPECT_ISOLATED(runInNewNetns, unknownHostInNamespace);
}

TEST(StunUdp, PortsAndWaits)
{
    // Drawn many times because a wrong bound would show up only now and then.
    for (int i = 0; i < 2000; ++i)
    {
        int p = Stun::randomPort();
        ASSERT_GE(p, 16384);
        ASSERT_LE(p, 32767);
    }
    // A loopback interface is asked for here, yet the check below expects the socket to be bound
    // to any address.
    int fd = VocalUdp::openPort(0, 0x7F000001, false);
    ASSERT_GE(fd, 0);
    sockaddr_in a;
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_ANY));
    // The port is still held by fd, so a second open must fail, and it must also close the socket
    // it made for the attempt.
    int before = openFdCount();
    EXPECT_EQ(VocalUdp::openPort(ntohs(a.sin_port), 0, false), -1);
    EXPECT_EQ(openFdCount(), before);

    char buf[64];
    // Holds the buffer's capacity on entry and the received length on return, so it has to be set
    // again before each call.
    int size = sizeof(buf);
    unsigned ip = 0;
    unsigned short port = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(VocalUdp::getMessage(fd, buf, &size, &ip, &port, false));
    // Nothing was sent, so the call must wait about half a second before giving up. The bound is a
    // little lower to allow for timer tolerance.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
    EXPECT_EQ(size, 0);

    // A datagram that fills the buffer is refused.
    int tx = VocalUdp::openPort(0, 0, false);
    char big[64];
    std::memset(big, 'x', sizeof(big));
    // 63 bytes would fit into 64, but one byte of room is not enough to tell the datagram from a
    // cut-off one, so it counts as filling the buffer. The 10-byte one passes.
    ASSERT_TRUE(VocalUdp::sendMessage(tx, big, 63, 0x7F000001, ntohs(a.sin_port), false));
    size = sizeof(buf);
    EXPECT_FALSE(VocalUdp::getMessage(fd, buf, &size, &ip, &port, false));
    ASSERT_TRUE(VocalUdp::sendMessage(tx, big, 10, 0x7F000001, ntohs(a.sin_port), false));
    size = sizeof(buf);
    EXPECT_TRUE(VocalUdp::getMessage(fd, buf, &size, &ip, &port, false));
    EXPECT_EQ(size, 10);
    EXPECT_EQ(ip, 0x7F000001u);
    close(tx);
    close(fd);

    int one = 0;
    StunAddress4 dest = {3478, 0x7F000001};
    // Only one of the two trailing socket pointers is given. They are wanted as a pair, so the
    // call reports failure.
    EXPECT_EQ(Stun::stunNatType(dest, false, nullptr, nullptr, 0, nullptr, &one, nullptr),
              StunTypeFailure);
}

// ------------------------------------------------------------------ coturn

TEST(StunLive, BindingAgainstCoturn)
{
    nettest::StunServer server;
    ASSERT_TRUE(server.ok()) << server.output();
    StunAddress4 dest = {static_cast<uint16_t>(server.port()), 0x7F000001};
    StunAddress4 mapped = {0, 0};
    int port = 0;
    int fd = -1;
    // A random port may already be in use, so up to ten are tried.
    for (int i = 0; i < 10 && fd < 0; ++i)
    {
        port = Stun::randomPort();
        fd = Stun::stunOpenSocket(dest, &mapped, port, nullptr, true);
    }
    ASSERT_GE(fd, 0);
    // On loopback the mapping equals the socket's own address and port.
    EXPECT_EQ(mapped.addr, 0x7F000001u);
    EXPECT_EQ(mapped.port, port);
    close(fd);

    // On a socket of the caller, which stays open.
    int own = VocalUdp::openPort(0, 0, false);
    ASSERT_GE(own, 0);
    StunAddress4 mapped2 = {0, 0};
    // With a socket passed in, the same descriptor is returned rather than a new one.
    EXPECT_EQ(Stun::stunOpenSocket(dest, &mapped2, 0, nullptr, false, &own), own);
    EXPECT_EQ(mapped2.addr, 0x7F000001u);
    // F_GETFD fails on a closed descriptor, so this shows that the call left the socket open.
    EXPECT_NE(fcntl(own, F_GETFD), -1);
    close(own);

    // A single test from a given port.
    StunAddress4 src = {static_cast<uint16_t>(Stun::randomPort()), 0};
    // stunTest writes the mapped address over src, so the port is saved for the comparison. The
    // address starts as 0 and must come back as loopback.
    const uint16_t srcPort = src.port;
    Stun::stunTest(dest, 1, false, &src);
    EXPECT_EQ(src.addr, 0x7F000001u);
    EXPECT_EQ(src.port, srcPort);
}

TEST(StunLive, CoturnOnLoopbackIsOpen)
{
    nettest::StunServer server;
    ASSERT_TRUE(server.ok()) << server.output();
    StunAddress4 dest = {static_cast<uint16_t>(server.port()), 0x7F000001};
    // Starts as false, so the later check proves that the call set it.
    bool preserve = false;
    bool hairpin = true;
    int before = openFdCount();
    NatType t = Stun::stunNatType(dest, true, &preserve, &hairpin, 0, nullptr);
    EXPECT_EQ(t, StunTypeOpen);
    EXPECT_TRUE(preserve);
    // Classification opens sockets of its own and must leave none behind.
    EXPECT_EQ(openFdCount(), before);

    StunAddress4 mapped = {0, 0};
    int fd1 = -1, fd2 = -1;
    bool paired = false;
    // Repeated because the chosen port or its neighbour may be taken.
    for (int i = 0; i < 5 && !paired; ++i)
        paired = Stun::stunOpenSocketPair(dest, &mapped, &fd1, &fd2, 0, nullptr, false);
    ASSERT_TRUE(paired);
    // The first socket must be on an even port and the second on the next one, for example 20000
    // and 20001.
    EXPECT_EQ(mapped.port % 2, 0);
    sockaddr_in a;
    socklen_t len = sizeof(a);
    getsockname(fd2, reinterpret_cast<sockaddr*>(&a), &len);
    EXPECT_EQ(ntohs(a.sin_port), mapped.port + 1);
    close(fd1);
    close(fd2);
}

// ------------------------------------------------------- scripted server

namespace
{

// A scripted classic STUN server on 127.0.0.1 and 127.0.0.3, ports P and
// P + 1, that plays a given NAT: which tests are answered, what mapping is
// reported, and whether answers are forged.
class ScriptedStun
{
public:
    // The scripted behaviour. The test cases fill it by position, so the order of these fields
    // must match the tables.
    struct Script
    {
        bool publicMapping;         // report 198.51.100.9 instead of the real source
        bool answerChangeIp;        // test II
        bool answerChangePort;      // test III
        bool otherMappingOnOtherIp; // test I(2) sees a new mapping
        bool silent;
        bool forgeId;
        bool fromWrongAddress;
    };

    // All sockets are bound before the thread starts, so no request can arrive too early. P must
    // be free together with P + 1 on three addresses; if a bind fails, closeAll releases the
    // partial set and a new port is tried.
    explicit ScriptedStun(const Script& s) : mScript(s)
    {
        for (int attempt = 0; attempt < 20; ++attempt)
        {
            mPort = testsupport::freePort(false);
            if (mPort < 65000 && bindAll())
                break;
            closeAll();
        }
        mThread = std::thread([this] { loop(); });
    }
    // Sets the flag, joins, then closes. Closing first would let the thread select on descriptors
    // that are gone.
    ~ScriptedStun()
    {
        mStop = true;
        mThread.join();
        closeAll();
    }
    uint16_t port() const { return static_cast<uint16_t>(mPort); }
    int requests() const { return mRequests; }

private:
    bool bindAll()
    {
        // Two ports for each address in this order give the socket index used by handle(), which
        // relies on it for its arithmetic.
        const char* ips[] = {"127.0.0.1", "127.0.0.3", "127.0.0.4"};
        int n = 0;
        for (const char* ip : ips)
            for (int off = 0; off < 2; ++off)
            {
                int fd = socket(AF_INET, SOCK_DGRAM, 0);
                sockaddr_in a;
                std::memset(&a, 0, sizeof(a));
                a.sin_family = AF_INET;
                a.sin_port = htons(static_cast<unsigned short>(mPort + off));
                inet_pton(AF_INET, ip, &a.sin_addr);
                // Stored before the bind, so that closeAll also finds the socket whose bind
                // failed.
                mFd[n++] = fd;
                if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0)
                    return false;
            }
        return true;
    }
    void closeAll()
    {
        for (int& fd : mFd)
            if (fd >= 0)
            {
                close(fd);
                // Marks the slot as empty, so a repeated closeAll does not close a number that was
                // given out again.
                fd = -1;
            }
    }
    void loop()
    {
        while (!mStop)
        {
            // select overwrites both the set and, on Linux, the timeout, so they are rebuilt on
            // every pass.
            fd_set set;
            FD_ZERO(&set);
            int maxFd = 0;
            for (int fd : mFd)
            {
                FD_SET(fd, &set);
                maxFd = std::max(maxFd, fd);
            }
            // 20 ms, which bounds how long the destructor waits for the thread to see the stop
            // flag.
            timeval tv = {0, 20000};
            if (select(maxFd + 1, &set, nullptr, nullptr, &tv) <= 0)
                continue;
            for (int i = 0; i < 6; ++i)
                if (FD_ISSET(mFd[i], &set))
                    handle(i);
        }
    }
    // Socket index: 0 A=127.0.0.1:P, 1 B=127.0.0.1:P+1, 2 C=127.0.0.3:P,
    // 3 D=127.0.0.3:P+1, 4 and 5 on 127.0.0.4 (the forger).
    void handle(int i)
    {
        char buf[2048];
        sockaddr_in from;
        socklen_t len = sizeof(from);
        ssize_t n = recvfrom(mFd[i], buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0)
            return;
        StunMessage req;
        std::memset(&req, 0, sizeof(req));
        if (!Stun::stunParseMessage(buf, static_cast<unsigned>(n), req, false))
            return;
        // Counted before the silent check, so the test can tell a server that stayed quiet from
        // one that was never reached.
        ++mRequests;
        if (mScript.silent)
            return;
        uint32_t flags = req.hasChangeRequest ? req.changeRequest.value : 0;
        bool changeIp = flags & ChangeIpFlag;
        bool changePort = flags & ChangePortFlag;
        // A request that asks for a change the script does not allow gets no answer, which the
        // client sees as a timeout.
        if ((changeIp && !mScript.answerChangeIp) || (changePort && !mScript.answerChangePort))
            return;
        int out = i;
        if (changeIp)
            out = (out + 2) % 4;
        if (changePort)
            out ^= 1;
        if (mScript.fromWrongAddress)
            out = 4;
        StunMessage resp;
        std::memset(&resp, 0, sizeof(resp));
        resp.msgHdr.msgType = BindResponseMsg;
        // The client matches answers by this id. A forged answer differs from the request in one
        // byte only.
        resp.msgHdr.id = req.msgHdr.id;
        if (mScript.forgeId)
            resp.msgHdr.id.octet[9] ^= 0x5A;
        resp.hasMappedAddress = true;
        resp.mappedAddress.family = 1;
        if (mScript.publicMapping)
        {
            // Sockets from 2 up are on the other address. A different mapped port there, 40002
            // instead of 40000, is the sign of a symmetric NAT.
            bool other = mScript.otherMappingOnOtherIp && i >= 2;
            resp.mappedAddress.ipv4 = {static_cast<uint16_t>(other ? 40002 : 40000), 0xC6336409};
        }
        else
        {
            // Reports the real source, so the client sees its own address and concludes that there
            // is no NAT.
            resp.mappedAddress.ipv4 = {ntohs(from.sin_port), ntohl(from.sin_addr.s_addr)};
        }
        resp.hasChangedAddress = true;
        resp.changedAddress.family = 1;
        // Names socket 3, the one with both address and port changed, as the place for the
        // client's follow-up test.
        resp.changedAddress.ipv4 = {static_cast<uint16_t>(mPort + 1), 0x7F000003};
        char outBuf[2048];
        StunAtrString empty = {};
        unsigned outLen = Stun::stunEncodeMessage(resp, outBuf, sizeof(outBuf), empty, false);
        // The reply goes to the requester, but from the chosen socket, so the client sees that
        // socket's address as the source.
        sendto(mFd[out], outBuf, outLen, 0, reinterpret_cast<sockaddr*>(&from), len);
    }

    Script mScript;
    int mPort = 0;
    int mFd[6] = {-1, -1, -1, -1, -1, -1};
    // Shared between the test thread and the server thread, hence atomic, as is the request
    // counter.
    std::atomic<bool> mStop{false};
    std::atomic<int> mRequests{0};
    std::thread mThread;
};

} // namespace

TEST(StunClassification, EachNatTypeFromScriptedAnswers)
{
    struct Case
    {
        const char* name;
        ScriptedStun::Script script;
        NatType expected;
    };
    // publicMapping, answerChangeIp, answerChangePort, otherMapping, silent,
    // forgeId, fromWrongAddress
    const Case cases[] = {
        {"open", {false, true, true, false, false, false, false}, StunTypeOpen},
        {"symmetric firewall",
         {false, false, true, false, false, false, false},
         StunTypeSymFirewall},
        {"full cone", {true, true, true, false, false, false, false}, StunTypeConeNat},
        {"restricted", {true, false, true, false, false, false, false}, StunTypeRestrictedNat},
        {"port restricted",
         {true, false, false, false, false, false, false},
         StunTypePortRestrictedNat},
        {"symmetric", {true, false, false, true, false, false, false}, StunTypeSymNat},
        {"blocked", {false, false, false, false, true, false, false}, StunTypeBlocked},
        {"forged transaction ids", {false, true, true, false, false, true, false}, StunTypeBlocked},
        {"answers from elsewhere", {false, true, true, false, false, false, true}, StunTypeBlocked},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new server for each case, on new ports, so late packets of one case do not disturb the
        // next.
        ScriptedStun server(c.script);
        StunAddress4 dest = {server.port(), 0x7F000001};
        bool preserve = false;
        bool hairpin = false;
        int before = openFdCount();
        // Two rounds of 7 waits of 200 ms come to 2800 ms; the limit below leaves some slack.
        auto start = std::chrono::steady_clock::now();
        NatType t = Stun::stunNatType(dest, false, &preserve, &hairpin, 0, nullptr);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
        EXPECT_EQ(t, c.expected);
        EXPECT_EQ(openFdCount(), before);
        // 7 cycles of 200 ms at most, counted again after the first answer.
        EXPECT_LT(ms, 3500);
        std::printf("%s: %lld ms\n", c.name, static_cast<long long>(ms));
        // Also holds for the blocked cases, so that result comes from missing or refused answers
        // and not from requests that did not get through.
        EXPECT_GT(server.requests(), 0);
    }
}
