/*
 * Builds and sends STUN Binding Requests, then uses the replies to learn the mapped address and
 * classify the NAT in front of the host. Each request starts its transaction id with the test
 * number, and the caller keeps the whole id, so a reply can be routed by its first octet and then
 * matched in full. One group of methods opens sockets and hands them back together with their
 * mapping; another runs probes and reports only the result. Sending goes through stunSendTest and
 * receiving through readAnswer, and IP addresses stay in host byte order until the socket layer.
 */
#include "stun/Stun.h"
#include "stun/Udp.h"

#include "resip/rutil/Log.h"
#include "resip/rutil/Random.h"
#include "resip/rutil/Timer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TRANSPORT

namespace brevanto
{

namespace
{
// The parameters are references to the struct, so sizeof covers the whole octet array and not a
// pointer.
bool sameId(const StunTransactionId& a, const StunTransactionId& b)
{
    return std::memcmp(a.octet, b.octet, sizeof(a.octet)) == 0;
}

// Callers start their ids as all zeros, so a zero id means that no request has been sent under it
// yet. Both stunSendTest and answers rely on this.
bool isZeroId(const StunTransactionId& id)
{
    static const StunTransactionId zero = {};
    return sameId(id, zero);
}

// Takes the address in host order and swaps it for inet_ntop. INET_ADDRSTRLEN leaves room for the
// longest dotted form and its terminator.
std::string dotted(unsigned ip)
{
    in_addr a;
    a.s_addr = htonl(ip);
    char buf[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &a, buf, sizeof(buf));
    return buf;
}

// One received datagram, parsed.
struct Answer
{
    StunMessage msg;
    unsigned fromIp;
    unsigned short fromPort;
};

// Reads one datagram on fd (up to 500 ms); false when none could be read.
// *parsed tells whether it was a STUN message.
bool readAnswer(int fd, Answer& answer, bool* parsed, bool verbose)
{
    // The same variable carries the buffer size into getMessage and the datagram length back out.
    char buf[STUN_MAX_MESSAGE_SIZE];
    int len = sizeof(buf);
    answer.fromIp = 0;
    answer.fromPort = 0;
    if (!VocalUdp::getMessage(fd, buf, &len, &answer.fromIp, &answer.fromPort, verbose))
        return false;
    // Some callers reuse one Answer for several datagrams. Without clearing, a has-flag set by an
    // earlier message could be taken for part of this one.
    std::memset(&answer.msg, 0, sizeof(answer.msg));
    *parsed = Stun::stunParseMessage(buf, static_cast<unsigned>(len), answer.msg, verbose);
    // True even when parsing failed, so callers must look at *parsed before they use answer.msg.
    return true;
}

// A Binding Response to the request with id sent, from ip (and port when
// port is non-zero).
bool answers(const Answer& a, const StunTransactionId& sent, unsigned ip, unsigned short port)
{
    // The zero check keeps a response with an all-zero id from matching a test that has not been
    // sent. For example, tid10 stays zero until stunNatType knows where to send test 10.
    return a.msg.msgHdr.msgType == BindResponseMsg && !isZeroId(sent) &&
           sameId(a.msg.msgHdr.id, sent) && a.fromIp == ip && (port == 0 || a.fromPort == port);
}

// Descriptors passed in by a caller have owned false and stay open on every path; only sockets
// opened here are closed.
void closeIf(bool owned, int fd)
{
    if (owned && fd >= 0)
        close(fd);
}

double nowSeconds()
{
    return static_cast<double>(resip::Timer::getTimeMs()) / 1000.0;
}
} // namespace

int Stun::stunRand()
{
    return resip::Random::getRandom();
}

// The mask keeps 0 to 16383 and the OR sets the next bit, so results run from 16384 to 32767. A
// random value of 5 gives 16389. The upper bound leaves room for the port + 1 and port + 2 used by
// the multi-socket methods.
int Stun::randomPort()
{
    return (stunRand() & 0x3FFF) | 0x4000;
}

// Splits an optional ":port" off the text, then resolves the rest to an IPv4 address in host
// order. A refused port returns before either output is written. A failed lookup returns false
// with portVal already set and ip holding the loopback address, so the outputs count only when the
// result is true.
bool Stun::stunParseHostName(const char* text, unsigned& ip, unsigned short& portVal,
                             unsigned short defaultPort)
{
    char host[512];
    // Null text becomes an empty host. strncpy does not terminate a string that fills its limit,
    // hence the explicit zero on the last byte.
    std::strncpy(host, text ? text : "", sizeof(host) - 1);
    host[sizeof(host) - 1] = 0;
    int portNum = defaultPort;
    char* colon = std::strchr(host, ':');
    if (colon)
    {
        *colon = 0;
        char* end = nullptr;
        long p = std::strtol(colon + 1, &end, 10);
        // The suffix counts only if strtol consumed all of it. With "host:34x" the default port
        // stays, while "host:" parses as 0 and is refused by the range check.
        if (end && *end == 0)
            portNum = static_cast<int>(p);
    }
    if (portNum < 1024 || portNum > 65534)
        return false;
    portVal = static_cast<unsigned short>(portNum);

    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    // Restricting the lookup to AF_INET is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &res);
    if (rc != 0 || !res)
    {
        ErrLog(<< "stunParseHostName(): error was " << rc);
        if (res)
            freeaddrinfo(res);
        ip = 0x7F000001;
        return false;
    }
    ip = ntohl(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(res);
    return true;
}

// On failure the port becomes 65535, one above the highest port the parser accepts, so it can't be
// confused with a parsed one.
bool Stun::stunParseServerName(const char* text, StunAddress4& address)
{
    bool ok = stunParseHostName(text, address.addr, address.port, STUN_PORT);
    if (!ok)
        address.port = 0xFFFF;
    return ok;
}

// Fills msg from scratch with a random 16-octet id. A non-zero id argument then replaces the first
// octet, which stunNatType switches on to tell replies apart. The change request is present even
// when both flags are clear, and a username is attached only when it has a length.
void Stun::stunBuildReqSimple(StunMessage* msg, const StunAtrString& username, bool changePort,
                              bool changeIp, unsigned id)
{
    std::memset(msg, 0, sizeof(*msg));
    msg->msgHdr.msgType = BindRequestMsg;
    for (int i = 0; i < 16; i += 4)
    {
        int r = stunRand();
        msg->msgHdr.id.octet[i + 0] = static_cast<unsigned char>(r);
        msg->msgHdr.id.octet[i + 1] = static_cast<unsigned char>(r >> 8);
        msg->msgHdr.id.octet[i + 2] = static_cast<unsigned char>(r >> 16);
        msg->msgHdr.id.octet[i + 3] = static_cast<unsigned char>(r >> 24);
    }
    if (id != 0)
        msg->msgHdr.id.octet[0] = static_cast<unsigned char>(id);
    msg->hasChangeRequest = true;
    msg->changeRequest.value = (changeIp ? ChangeIpFlag : 0) | (changePort ? ChangePortFlag : 0);
    if (username.sizeValue > 0)
    {
        msg->hasUsername = true;
        msg->username = username;
    }
}

// Maps the test number to change flags: 2 and 4 ask for a reply from another IP, 3 from another
// port, and 1, 5, 10 and 11 for a plain reply. The encoded request goes to dest from fd. Nothing
// is returned, so a failed send shows up to the caller only as a missing answer.
void Stun::stunSendTest(int fd, StunAddress4& dest, const StunAtrString& username,
                        const StunAtrString& password, int testNum, bool verbose,
                        StunTransactionId* tid)
{
    bool changePort = false;
    bool changeIP = false;
    switch (testNum)
    {
    case 1:
    case 5:
    case 10:
    case 11:
        break;
    case 2:
    case 4:
        changeIP = true;
        break;
    case 3:
        changePort = true;
        break;
    default:
        ErrLog(<< "stunSendTest(): Test " << testNum << " is unknown");
        break;
    }
    StunMessage req;
    stunBuildReqSimple(&req, username, changePort, changeIP, static_cast<unsigned>(testNum));
    if (tid)
    {
        // A zero *tid receives the new id; a non-zero one replaces it. Resending a test therefore
        // repeats its first id, and a late answer to an earlier copy still matches.
        if (isZeroId(*tid))
            *tid = req.msgHdr.id;
        else
            req.msgHdr.id = *tid;
    }
    char buf[STUN_MAX_MESSAGE_SIZE];
    unsigned len = stunEncodeMessage(req, buf, sizeof(buf), password, verbose);
    if (verbose)
        DebugLog(<< "stunSendTest(): About to send msg of len " << len << " to "
                 << dotted(dest.addr) << ":" << dest.port);
    VocalUdp::sendMessage(fd, buf, static_cast<int>(len), dest.addr, dest.port, verbose);
    // Spaces out back-to-back sends. A round of three tests in stunNatType takes at least 30 ms.
    usleep(10 * 1000);
}

// Sends one test 1 request and waits for its answer, then returns the socket so the caller can
// keep using the mapping. A socket opened here belongs to the caller on success and is closed on
// failure; one passed through fdIn is never closed. *mapAddr is set to zeros when the answer has
// no mapped address.
int Stun::stunOpenSocket(StunAddress4& dest, StunAddress4* mapAddr, int port, StunAddress4* srcAddr,
                         bool verbose, int* fdIn)
{
    if (port == 0)
        port = randomPort();
    unsigned interfaceIp = srcAddr ? srcAddr->addr : 0;
    const bool owned = (fdIn == nullptr);
    int fd =
        owned ? VocalUdp::openPort(static_cast<unsigned short>(port), interfaceIp, verbose) : *fdIn;
    if (fd < 0)
        return -1;

    StunAtrString username = {};
    StunAtrString password = {};
    StunTransactionId tid = {};
    stunSendTest(fd, dest, username, password, 1, false, &tid);
    const double start = nowSeconds();
    Answer a;
    for (;;)
    {
        bool parsed = false;
        // Silence ends the wait here, after the 500 ms limit of a single read.
        if (!readAnswer(fd, a, &parsed, verbose))
        {
            closeIf(owned, fd);
            return -1;
        }
        if (parsed && answers(a, tid, dest.addr, dest.port))
            break;
        WarningLog(<< "stunOpenSocket(): stray udp packet on stun client port from: "
                   << dotted(a.fromIp) << ":" << a.fromPort);
        // This limit matters only when unrelated datagrams keep arriving, since each of them
        // restarts the 500 ms read. It is checked after a stray packet, never during a read.
        if (nowSeconds() - start > 2.0)
        {
            closeIf(owned, fd);
            return -1;
        }
    }
    if (mapAddr)
    {
        if (a.msg.hasMappedAddress)
            *mapAddr = a.msg.mappedAddress.ipv4;
        else
            *mapAddr = StunAddress4{0, 0};
    }
    return fd;
}

// Runs all tests in one select loop, resending unanswered ones on each timeout, and derives the
// type from the flags collected. srcAddr works both ways: its address picks the local interface on
// entry, and it receives the mapped address once test 1 is answered. The two descriptors must be
// passed together or not at all, and passed ones stay open.
NatType Stun::stunNatType(StunAddress4& dest, bool verbose, bool* preservePort, bool* hairpin,
                          int port, StunAddress4* srcAddr, int* fd1In, int* fd2In)
{
    if ((fd1In == nullptr) != (fd2In == nullptr))
    {
        ErrLog(<< "stunNatType(): two connection fds required! or leave them both null!");
        return StunTypeFailure;
    }
    if (hairpin)
        *hairpin = false;
    if (port == 0)
        port = randomPort();
    const unsigned interfaceIp = srcAddr ? srcAddr->addr : 0;
    const bool owned = (fd1In == nullptr);
    int fd1 = -1;
    int fd2 = -1;
    if (owned)
    {
        fd1 = VocalUdp::openPort(static_cast<unsigned short>(port), interfaceIp, verbose);
        fd2 = VocalUdp::openPort(static_cast<unsigned short>(port + 1), interfaceIp, verbose);
        if (fd1 < 0 || fd2 < 0)
        {
            ErrLog(<< "stunNatType(): Some problem opening port/interface to send on");
            closeIf(true, fd1);
            closeIf(true, fd2);
            return StunTypeFailure;
        }
    }
    else
    {
        fd1 = *fd1In;
        fd2 = *fd2In;
    }

    bool respTestI = false;
    bool respTestII = false;
    bool respTestIII = false;
    bool respTestI2 = false;
    bool respTestHairpin = false;
    // Starts true and changes only on a test 10 answer, so a symmetric NAT is reported only when a
    // differing or absent mapping was actually seen.
    bool mappedIpSame = true;
    bool test2Answered = false;
    unsigned test2FromIp = 0;
    bool changedKnown = false;
    StunAddress4 changed = {0, 0};
    StunAddress4 testIchangedAddr = {0, 0};
    StunAddress4 testImappedAddr = {0, 0};
    // Keeps the port of dest; only the address is replaced later. Test 10 thus goes to the
    // server's other IP on the same port.
    StunAddress4 testI2dest = dest;
    StunTransactionId tid1 = {}, tid2 = {}, tid3 = {}, tid10 = {}, tid11 = {};
    StunAtrString username = {};
    StunAtrString password = {};

    int count = 0;
    while (count < 7)
    {
        fd_set fdSet;
        FD_ZERO(&fdSet);
        int fdSetSize = 0;
        if (fd1 >= 0 && fd1 < FD_SETSIZE)
        {
            FD_SET(fd1, &fdSet);
            fdSetSize = fd1 + 1;
        }
        if (fd2 >= 0 && fd2 < FD_SETSIZE)
        {
            FD_SET(fd2, &fdSet);
            if (fd2 + 1 > fdSetSize)
                fdSetSize = fd2 + 1;
        }
        // The first round must not wait, as nothing has been sent yet. With no answers at all, the
        // loop makes one immediate round and six more after 200 ms each. Only timeouts advance
        // count; received datagrams do not.
        timeval tv = {0, count == 0 ? 0 : 200000};
        int err;
        do
        {
            err = select(fdSetSize, &fdSet, nullptr, nullptr, &tv);
        } while (err < 0 && errno == EINTR);
        if (err < 0)
        {
            ErrLog(<< "stunNatType(): Error " << errno << " " << strerror(errno) << " in select");
            closeIf(owned, fd1);
            closeIf(owned, fd2);
            return StunTypeFailure;
        }
        if (err == 0)
        {
            ++count;
            if (!respTestI)
                stunSendTest(fd1, dest, username, password, 1, verbose, &tid1);
            if (respTestI && !respTestI2 && testI2dest.addr != 0 && testI2dest.port != 0)
                stunSendTest(fd1, testI2dest, username, password, 10, verbose, &tid10);
            // Tests 2 and 3 use fd2, which sends to dest alone. fd1 also contacts the server's
            // other IP in test 10, which would open a restricted NAT for that IP and let a test 2
            // answer through that should have been filtered.
            if (!respTestII)
                stunSendTest(fd2, dest, username, password, 2, verbose, &tid2);
            if (!respTestIII)
                stunSendTest(fd2, dest, username, password, 3, verbose, &tid3);
            if (respTestI && !respTestHairpin && testImappedAddr.addr != 0 &&
                testImappedAddr.port != 0)
                stunSendTest(fd1, testImappedAddr, username, password, 11, verbose, &tid11);
            continue;
        }
        for (int i = 0; i < 2; ++i)
        {
            int fd = (i == 0) ? fd1 : fd2;
            if (fd < 0 || !FD_ISSET(fd, &fdSet))
                continue;
            Answer a;
            bool parsed = false;
            if (!readAnswer(fd, a, &parsed, verbose))
            {
                ErrLog(<< "stunNatType(): stun request failed");
                closeIf(owned, fd1);
                closeIf(owned, fd2);
                return StunTypeUnknown;
            }
            if (!parsed)
            {
                DebugLog(<< "stunNatType(): unparsable datagram from " << dotted(a.fromIp) << ":"
                         << a.fromPort);
                continue;
            }
            // Only answers to what was sent, from where the answer must come,
            // count: the whole transaction id and the source address.
            switch (a.msg.msgHdr.id.octet[0])
            {
            case 1:
                if (!answers(a, tid1, dest.addr, dest.port) || !a.msg.hasMappedAddress)
                    break;
                if (!respTestI)
                {
                    testImappedAddr = a.msg.mappedAddress.ipv4;
                    testIchangedAddr = a.msg.changedAddress.ipv4;
                    if (preservePort)
                        *preservePort = (testImappedAddr.port == port);
                    if (a.msg.hasChangedAddress)
                    {
                        changed = testIchangedAddr;
                        changedKnown = true;
                        testI2dest.addr = testIchangedAddr.addr;
                    }
                    else
                    {
                        // A zero address keeps test 10 from being sent, because its send condition
                        // requires one.
                        testI2dest.addr = 0;
                    }
                    if (srcAddr)
                        *srcAddr = testImappedAddr;
                    // Tests 10 and 11 become possible only now, so they get a full set of rounds,
                    // the first without delay.
                    count = 0;
                }
                respTestI = true;
                break;
            case 2:
                // From the server's other address; checked once it is known.
                if (answers(a, tid2, a.fromIp, 0))
                {
                    // This answer can arrive before test 1 has named the other address. The source
                    // is kept here and compared again after the loop, so the arrival order does
                    // not change the result.
                    test2Answered = true;
                    test2FromIp = a.fromIp;
                    if (changedKnown && test2FromIp == changed.addr)
                        respTestII = true;
                }
                break;
            case 3:
                if (answers(a, tid3, dest.addr, 0))
                    respTestIII = true;
                break;
            case 10:
                if (!answers(a, tid10, testI2dest.addr, testI2dest.port))
                    break;
                if (!respTestI2)
                {
                    mappedIpSame = a.msg.hasMappedAddress &&
                                   a.msg.mappedAddress.ipv4.addr == testImappedAddr.addr &&
                                   a.msg.mappedAddress.ipv4.port == testImappedAddr.port;
                }
                respTestI2 = true;
                break;
            case 11:
                // Our own request, come back through the NAT.
                if (a.msg.msgHdr.msgType == BindRequestMsg && !isZeroId(tid11) &&
                    sameId(a.msg.msgHdr.id, tid11) && a.fromIp == testImappedAddr.addr &&
                    a.fromPort == testImappedAddr.port)
                {
                    if (hairpin)
                        *hairpin = true;
                    respTestHairpin = true;
                }
                break;
            default:
                break;
            }
        }
    }
    if (test2Answered && changedKnown && test2FromIp == changed.addr)
        respTestII = true;

    closeIf(owned, fd1);
    closeIf(owned, fd2);

    // The mapped address is one of ours when a socket can be bound to it.
    bool isNat = true;
    {
        // Port 0 lets the system choose a free port, so the bind depends on the address alone.
        int s = VocalUdp::openPort(0, testImappedAddr.addr, false);
        if (s >= 0)
        {
            isNat = false;
            close(s);
        }
    }
    if (verbose)
        DebugLog(<< "stunNatType(): test I = " << respTestI << ", test II = " << respTestII
                 << ", test III = " << respTestIII << ", test I(2) = " << respTestI2
                 << ", is nat = " << isNat);

    // Must come before the isNat check. Without a test 1 answer the mapped address is 0, which
    // openPort binds as a wildcard, so isNat would be false and a blocked host would look like one
    // behind a firewall.
    if (!respTestI)
        return StunTypeBlocked;
    if (!isNat)
        return respTestII ? StunTypeOpen : StunTypeSymFirewall;
    if (respTestII)
        return StunTypeConeNat;
    // Reached only behind a NAT with test 2 unanswered. A stable mapping points to a restricted
    // cone: if test 3 got through from the server's IP, filtering is by address only, otherwise by
    // port too.
    if (mappedIpSame)
        return respTestIII ? StunTypeRestrictedNat : StunTypePortRestrictedNat;
    return StunTypeSymNat;
}

// Looks for two sockets whose mapped ports are adjacent with the even one first. Three consecutive
// local ports are opened, because if the first maps to an odd port, the second and third may still
// fit. On success the caller owns *fd1 and *fd2, and *mapAddr belongs to *fd1; on failure all
// sockets are closed and both are -1.
bool Stun::stunOpenSocketPair(StunAddress4& dest, StunAddress4* mapAddr, int* fd1, int* fd2,
                              int port, StunAddress4* srcAddr, bool verbose)
{
    if (port == 0)
        port = randomPort();
    *fd1 = -1;
    *fd2 = -1;
    const unsigned interfaceIp = srcAddr ? srcAddr->addr : 0;
    const int numFd = 3;
    int fd[numFd];
    for (int i = 0; i < numFd; ++i)
    {
        fd[i] = VocalUdp::openPort(static_cast<unsigned short>(port + i), interfaceIp, verbose);
        if (fd[i] < 0)
        {
            // Closes just the sockets opened before the one that failed.
            while (i > 0)
                close(fd[--i]);
            return false;
        }
    }
    StunAtrString username = {};
    StunAtrString password = {};
    StunTransactionId tid[numFd] = {};
    for (int i = 0; i < numFd; ++i)
        stunSendTest(fd[i], dest, username, password, 1, verbose, &tid[i]);
    StunAddress4 mapped[numFd];
    for (int i = 0; i < numFd; ++i)
    {
        Answer a;
        bool parsed = false;
        if (!readAnswer(fd[i], a, &parsed, verbose) || !parsed ||
            !answers(a, tid[i], dest.addr, dest.port))
        {
            for (int k = 0; k < numFd; ++k)
                close(fd[k]);
            return false;
        }
        mapped[i] = a.msg.mappedAddress.ipv4;
    }
    // Mapped ports 5000, 5001, 5002 give the first two sockets. With 5001, 5002, 5003 the next
    // condition picks the last two and reports 5002.
    if (mapped[0].port % 2 == 0 && mapped[0].port + 1 == mapped[1].port)
    {
        *mapAddr = mapped[0];
        *fd1 = fd[0];
        *fd2 = fd[1];
        close(fd[2]);
        return true;
    }
    if (mapped[0].port % 2 == 1 && mapped[1].port % 2 == 0 && mapped[1].port + 1 == mapped[2].port)
    {
        *mapAddr = mapped[1];
        *fd1 = fd[1];
        *fd2 = fd[2];
        close(fd[0]);
        return true;
    }
    for (int k = 0; k < numFd; ++k)
        close(fd[k]);
    return false;
}

// Runs a single test on a temporary socket. The outcome is visible only through srcAddr, which
// supplies the interface and an optional port on entry and returns the mapped address, or zeros
// when no valid answer came.
void Stun::stunTest(StunAddress4& dest, int testNum, bool verbose, StunAddress4* srcAddr)
{
    int port = randomPort();
    unsigned interfaceIp = 0;
    if (srcAddr)
    {
        interfaceIp = srcAddr->addr;
        if (srcAddr->port != 0)
            port = srcAddr->port;
    }
    int fd = VocalUdp::openPort(static_cast<unsigned short>(port), interfaceIp, verbose);
    if (fd < 0)
        return;
    StunAtrString username = {};
    StunAtrString password = {};
    StunTransactionId tid = {};
    stunSendTest(fd, dest, username, password, testNum, verbose, &tid);
    Answer a;
    bool parsed = false;
    // After a failed read the message in a is not filled in, so got has to be tested first in the
    // condition below.
    bool got = readAnswer(fd, a, &parsed, verbose);
    close(fd);
    // Test 2 and 3 answers come from the server's other address or port.
    bool ok = got && parsed && answers(a, tid, a.fromIp, 0) &&
              (testNum == 2 || testNum == 4 || a.fromIp == dest.addr);
    if (srcAddr)
    {
        if (ok && a.msg.hasMappedAddress)
            *srcAddr = a.msg.mappedAddress.ipv4;
        else
            *srcAddr = StunAddress4{0, 0};
    }
}

} // namespace brevanto
