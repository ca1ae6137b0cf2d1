/*
 * Blocking-style socket helpers: waits, sends, framed and line reads, socket set-up and a CONNECT
 * tunnel through an HTTPS proxy. Each wait goes through waitFor() and Select(), so time limits
 * hold on non-blocking sockets too. Functions returning bool mostly give true for failure and put
 * the reason in an optional errBuf. openTcpConn() first refreshes the proxy settings, tries the
 * tunnel if one is in use, and otherwise connects directly. The proxy settings are module-wide and
 * guarded by one mutex; the connectivity state lives in two static members.
 */
#include "TransportUtils.h"

#include "resip/rutil/Data.h"
#include "resip/rutil/Lockable.h"
#include "resip/rutil/Log.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The resip log macros expand this name where they are used, so it has to be defined ahead of the
// first log line.
#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TRANSPORT

namespace brevanto
{

namespace
{
// BREV_NETWORK_EVENT_TYPE connectivity values.
const int kConnected = 12;
const int kDisconnected = 13;
// Given for a connect after the first one; connectivityTransition() decides by its counter.
const int kReconnected = 14;

// Size assumed for each non-null errBuf. clearErr() writes all 256 bytes and setErr() may fill
// them, so a smaller buffer would be overrun.
const int kErrSize = 256;

// The format attribute lets the compiler check the arguments against the format string, as it does
// for printf.
void setErr(char* errBuf, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void setErr(char* errBuf, const char* fmt, ...)
{
    // A null buffer means that the caller wants no text, so call sites need no check of their own.
    if (!errBuf)
        return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(errBuf, kErrSize, fmt, ap);
    va_end(ap);
}

void clearErr(char* errBuf)
{
    if (errBuf)
        std::memset(errBuf, 0, kErrSize);
}

// Proxy state of the module.
resip::Mutex& proxyMutex()
{
    // A function-local static is built on first use, so the mutex is ready even if another static
    // initializer calls in early.
    static resip::Mutex m;
    return m;
}
std::string transportUtilsHttpProxyServer;
std::string transportUtilsHttpProxyServerAuthentication;
std::string transportUtilsHttpsProxyServer;
std::string transportUtilsHttpsProxyServerAuthentication;
// The in-use flags are separate from the server strings: storing a server does not switch its
// proxy on, and switching it off leaves the string in place.
bool transportUtilsBoolHttpProxyServerInUse = false;
bool transportUtilsBoolHttpsProxyServerInUse = false;
// Here the pointer is only tested for null: until it is set, checkProxySettings() leaves the proxy
// state alone.
CBrevantoAPI* breapiCallBack = nullptr;
TransportUtils::PropertyReader propertyReader = nullptr;

// The local address the system would use toward host:port; false when found.
bool routeSource(const char* host, const char* service, char* out, size_t outSize, bool quiet)
{
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    // AI_NUMERICHOST accepts only an address in number form, so no name lookup can delay the call;
    // a host name makes it fail.
    hints.ai_flags = AI_NUMERICHOST | AI_ADDRCONFIG;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host, service, &hints, &res);
    if (rc != 0 || !res)
    {
        if (!quiet)
            ErrLog(<< "getPlatformPrimaryInterface(): getaddrinfo failed: " << gai_strerror(rc));
        if (res)
            freeaddrinfo(res);
        return true;
    }
    int s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s < 0)
    {
        if (!quiet)
            ErrLog(<< "getPlatformPrimaryInterface(): socket failed: " << errno);
        freeaddrinfo(res);
        return true;
    }
    bool failed = true;
    // Connecting a UDP socket sends no packet. It makes the system choose a route and a source
    // address, which getsockname() can then read.
    if (connect(s, res->ai_addr, res->ai_addrlen) != 0)
    {
        if (!quiet)
            ErrLog(<< "getPlatformPrimaryInterface(): connect failed: " << errno);
    }
    else
    {
        sockaddr_in local;
        socklen_t len = sizeof(local);
        char text[INET_ADDRSTRLEN] = {0};
        if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
            !inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text)))
        {
            if (!quiet)
                ErrLog(<< "getPlatformPrimaryInterface(): getsockname failed: " << errno);
        }
        else if (out && outSize > 0)
        {
            // strncpy() adds no terminator when the text fills the space, hence the explicit zero
            // in the last byte.
            std::strncpy(out, text, outSize - 1);
            out[outSize - 1] = 0;
            failed = false;
        }
    }
    close(s);
    freeaddrinfo(res);
    return failed;
}
} // namespace

// Last state given to connectivityTransition(). It starts as false, so a first report of a dead
// link is no change.
bool TransportUtils::mNetworkConnectivity = false;
// Number of changes from down to up; it tells the first connect from later ones.
int TransportUtils::mConnectCount = 0;

// ---------------------------------------------------------------- waits

int TransportUtils::Select(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet,
                           struct timeval* timeout, char* errBuf)
{
    // select() may write the remaining time into its argument, as Linux does. The copy keeps the
    // caller's value intact for reuse, and on such systems a retry after a signal waits only for
    // the rest.
    timeval copy;
    timeval* tv = nullptr;
    if (timeout)
    {
        copy = *timeout;
        tv = &copy;
    }
    int rc;
    do
    {
        // A failed select() leaves the descriptor sets unchanged, so they can be passed again
        // after EINTR.
        rc = select(nfds, readSet, writeSet, exceptSet, tv);
    } while (rc == -1 && errno == EINTR);
    if (rc == -1)
    {
        int e = errno;
        setErr(errBuf, "select error: %d - %s", e, strerror(e));
    }
    return rc;
}

namespace
{
// Waits until one socket is readable or writable. Gives a positive count when ready, 0 when the
// time ran out and -1 on error; a null timeout waits without limit.
int waitFor(int sock, bool forWrite, timeval* timeout, char* errBuf)
{
    // FD_SET on a descriptor outside 0 to FD_SETSIZE - 1 would write beyond the set, so such a
    // socket is refused before the set is touched.
    if (sock < 0 || sock >= FD_SETSIZE)
    {
        setErr(errBuf, "select error: %d - %s", EBADF, strerror(EBADF));
        return -1;
    }
    fd_set set;
    FD_ZERO(&set);
    FD_SET(sock, &set);
    // The first argument of select() is the highest descriptor plus one, not a count of sockets.
    return TransportUtils::Select(sock + 1, forWrite ? nullptr : &set, forWrite ? &set : nullptr,
                                  nullptr, timeout, errBuf);
}
} // namespace

// ---------------------------------------------------------------- sends

bool TransportUtils::sendBuffer(int sock, const char* data, long length, long* bytesSent,
                                char* errBuf, struct timeval* timeout)
{
    if (!bytesSent)
    {
        setErr(errBuf, "TransportUtils::sendBuffer(): bytesSent cannot be null!");
        return true;
    }
    if (errBuf)
        errBuf[0] = 0;
    // Used when the caller gives no limit, so that a full send buffer cannot block the call for
    // ever.
    timeval oneSecond = {1, 0};
    int rc = waitFor(sock, true, timeout ? timeout : &oneSecond, errBuf);
    if (rc < 0)
    {
        ErrLog(<< "sendBuffer(): " << (errBuf ? errBuf : ""));
        return true;
    }
    if (rc == 0)
    {
        // Nothing was sent: report it, so that a preset count cannot pass
        // for a complete send.
        *bytesSent = 0;
        setErr(errBuf, "TransportUtils::sendBuffer(): socket timed out!");
        ErrLog(<< "sendBuffer(): socket " << sock << " not writable in time");
        return true;
    }
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it SIGPIPE would by
    // default end the process.
    ssize_t n = send(sock, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    *bytesSent = static_cast<long>(n);
    if (n < 0)
    {
        int e = errno;
        setErr(errBuf, "TransportUtils::sendBuffer(): failed on send(): %d - %s", e, strerror(e));
        ErrLog(<< "sendBuffer(): send failed: " << e);
        return true;
    }
    // Only one send() is made, so success can still mean a partial send: 1000 bytes asked and 600
    // taken gives false with bytesSent at 600. Callers that need the whole buffer have to compare
    // the counts, as httpsProxyConnOpen() does.
    return false;
}

// The result alone does not tell whether the datagram left. A wait that runs out returns false
// with bytesSent 0, and a failed sendto() returns false with bytesSent -1, so callers have to look
// at the count.
bool TransportUtils::sendToBuffer(int sock, struct sockaddr_in* dest, int destLen, const void* data,
                                  long length, long* bytesSent, char* errBuf)
{
    clearErr(errBuf);
    if (!bytesSent)
    {
        setErr(errBuf, "TransportUtils::sendToBuffer(): bytesSent cannot be null!");
        return true;
    }
    *bytesSent = 0;
    timeval tv = {TIMEOUT_SEC, TIMEOUT_USEC};
    int rc = waitFor(sock, true, &tv, errBuf);
    if (rc < 0)
    {
        ErrLog(<< "sendToBuffer(): " << (errBuf ? errBuf : ""));
        return true;
    }
    if (rc == 0)
        return false;
    *bytesSent = static_cast<long>(sendto(sock, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                                          reinterpret_cast<sockaddr*>(dest),
                                          static_cast<socklen_t>(destLen)));
    return false;
}

bool TransportUtils::closeSocket(int sock, char* errBuf)
{
    // The result is false whatever close() reports; the descriptor must not be used again
    // afterwards.
    clearErr(errBuf);
    close(sock);
    return false;
}

// ---------------------------------------------------------------- reads

int TransportUtils::readChar(int sock, char* c, bool* failed, char* errBuf, struct timeval* timeout)
{
    // Stands in for a missing flag, so that the code below can write through the pointer without
    // testing it each time.
    bool dummy;
    if (!failed)
        failed = &dummy;
    *failed = false;
    // The result is 1 for a byte read, 0 when the wait failed or the peer closed, and -1 for a
    // timeout or a recv() error. The failed flag is set in each case but the first.
    int rc = waitFor(sock, false, timeout, errBuf);
    if (rc < 0)
    {
        *failed = true;
        return 0;
    }
    if (rc == 0)
    {
        *failed = true;
        setErr(errBuf, "TransportUtils::readChar(): failed. socket timed out!");
        // select() sets no errno when time runs out. Setting it here lets a caller such as
        // readPacket() tell a timeout from an interrupted read.
        errno = ETIMEDOUT;
        return -1;
    }
    ssize_t n = recv(sock, c, 1, 0);
    if (n <= 0)
    {
        // Formatting the message may change errno, so it is saved and put back for the caller.
        int e = errno;
        *failed = true;
        setErr(errBuf, "TransportUtils::readChar(): failed on recv() ");
        errno = e;
        return static_cast<int>(n);
    }
    return 1;
}

// Same results as readChar(), except that success gives the number of bytes, which can be less
// than size: one recv() takes what has arrived and does not wait for more.
int TransportUtils::readChars(int sock, char* buf, unsigned size, bool* failed, char* errBuf,
                              struct timeval* timeout)
{
    bool dummy;
    if (!failed)
        failed = &dummy;
    *failed = false;
    int rc = waitFor(sock, false, timeout, errBuf);
    if (rc < 0)
    {
        *failed = true;
        return 0;
    }
    if (rc == 0)
    {
        *failed = true;
        setErr(errBuf, "recv failed. socket timed out!");
        errno = ETIMEDOUT;
        return -1;
    }
    ssize_t n = recv(sock, buf, size, 0);
    if (n <= 0)
    {
        int e = errno;
        *failed = true;
        setErr(errBuf, "failed on recv() ");
        errno = e;
        return static_cast<int>(n);
    }
    return static_cast<int>(n);
}

// Reads byte by byte up to and including a newline, or until capacity bytes are stored. The
// terminator comes after the last byte, so line needs capacity + 1 bytes. "OK\n" with a capacity
// of 80 gives a length of 3 and returns false; true means that the read failed.
bool TransportUtils::readLine(int sock, char* line, unsigned capacity, unsigned* length,
                              char* errBuf)
{
    clearErr(errBuf);
    if (capacity == 0)
        return false;
    unsigned count = 0;
    bool failure = false;
    for (;;)
    {
        char c;
        bool failed = false;
        // The limit holds for each byte and not for the line, so a slow sender can stretch the
        // call to many times five seconds.
        timeval tv = {5, 0};
        int rc = readChars(sock, &c, 1, &failed, errBuf, &tv);
        // Zero means a closed connection or a failed wait. Bytes stored in earlier rounds are
        // already terminated and counted.
        if (rc == 0)
            return true;
        bool newline = false;
        if (rc < 0)
        {
            setErr(errBuf, "failed to read data");
            failure = true;
        }
        else
        {
            line[count++] = c;
            newline = (c == '\n');
        }
        // Length and terminator are renewed in each round, so that the early return above leaves
        // the text read so far usable.
        if (length)
            *length = count;
        line[count] = 0;
        if (count >= capacity || newline || failure)
            return failure;
    }
}

// Reads one frame: eight decimal digits for the payload length, one more byte that is not
// interpreted, then the payload. raw receives the whole frame and must be given, as the header is
// parsed from it; payload receives only what follows the nine header bytes. Both get a terminator,
// so with maxBytes 1024 raw needs 1025 bytes and payload 1016. Returns true on failure.
bool TransportUtils::readPacket(int sock, void* payload, long* payloadLength, void* raw,
                                long* rawLength, long maxBytes, char* errBuf)
{
    clearErr(errBuf);
    char* pay = static_cast<char*>(payload);
    char* rawBytes = static_cast<char*>(raw);
    long j = 0;
    long i = 0;
    long declared = 0;
    bool headerDone = false;
    while (maxBytes > 0)
    {
        char c;
        bool failed = false;
        // Three seconds for each byte, not for the frame.
        timeval tv = {3, 0};
        // Cleared so that an EINTR left by an earlier call is not taken for the cause of this
        // failure and retried.
        errno = 0;
        int rc = readChar(sock, &c, &failed, errBuf, &tv);
        if (rc < 0)
        {
            if (errno == EINTR)
                continue;
            setErr(errBuf, "Error while readChar in TransportUtils::readPacket() (2)");
            return true;
        }
        if (rc == 0)
        {
            // A close before the first byte gets its own text; later in the frame the text from
            // readChar() stays.
            if (j == 0)
                setErr(errBuf, "Error while readChar in TransportUtils::readPacket()");
            return true;
        }
        rawBytes[j++] = c;
        if (!headerDone)
        {
            // "00000012" plus the ninth byte gives a declared length of 12 and a frame of 21
            // bytes. Base 10 is given explicitly, so the leading zeros do not make the number
            // octal. Text without digits counts as 0, and the frame then ends right after its
            // header.
            if (j == 9)
            {
                headerDone = true;
                char header[9];
                std::memcpy(header, rawBytes, 8);
                header[8] = 0;
                declared = std::strtol(header, nullptr, 10);
                // The nine header bytes count toward the limit. With maxBytes 1024 a payload of
                // 1015 just fits, while 1016 makes 1025 and is refused.
                if (declared > 0 && 9 + declared > maxBytes)
                {
                    // The frame does not fit: skip its payload so that the
                    // next read starts at the next frame, and report it.
                    long left = declared;
                    char sink[512];
                    while (left > 0)
                    {
                        bool f = false;
                        timeval wait = {3, 0};
                        // Asks for no more than what is left of this frame; a larger read would
                        // swallow the start of the next one.
                        int n =
                            readChars(sock, sink, static_cast<unsigned>(left < 512 ? left : 512),
                                      &f, errBuf, &wait);
                        // After a timeout or close the skip is incomplete and the stream is no
                        // longer at a frame boundary.
                        if (n <= 0)
                            break;
                        left -= n;
                    }
                    // Set after the skip, because readChars() may have put its own text in the
                    // buffer.
                    setErr(errBuf,
                           "TransportUtils::readPacket(): packet of %ld bytes exceeds the "
                           "maximum of %ld bytes",
                           declared, maxBytes - 9);
                    ErrLog(<< "readPacket(): " << errBuf);
                    return true;
                }
            }
        }
        else
        {
            pay[i++] = c;
        }
        // Tested after each byte, so a declared length of 0 ends the loop at the ninth byte and no
        // byte of a following frame is read.
        if ((headerDone && i >= declared) || j >= maxBytes)
            break;
    }
    if (pay)
        pay[i] = 0;
    if (rawBytes)
        rawBytes[j] = 0;
    if (payloadLength)
        *payloadLength = i;
    if (rawLength)
        *rawLength = j;
    return false;
}

// Returns the datagram's size, -1 on error, or 0 when the two-second wait ran out; an empty
// datagram gives 0 as well. Without wait, the socket's own mode decides whether the call blocks.
int TransportUtils::recvFrom(int sock, char* buf, long size, struct sockaddr* from,
                             unsigned int* fromLen, bool wait)
{
    if (wait)
    {
        timeval tv = {2, 0};
        int rc = waitFor(sock, false, &tv, nullptr);
        if (rc < 0)
            return -1;
        if (rc == 0)
            return 0;
    }
    // The length works both ways: the caller passes the room in from and gets back the size of the
    // sender's address. Without fromLen the room counts as 0, so no address is stored.
    socklen_t len = fromLen ? static_cast<socklen_t>(*fromLen) : 0;
    ssize_t n = recvfrom(sock, buf, static_cast<size_t>(size), 0, from, from ? &len : nullptr);
    if (fromLen && from)
        *fromLen = static_cast<unsigned int>(len);
    if (n < 0)
        DebugLog(<< "recvFrom(): recvfrom failed: " << errno);
    return static_cast<int>(n);
}

// ---------------------------------------------------------------- sockets

bool TransportUtils::openUdpConn(unsigned port, bool, int sendBufSize, int recvBufSize, int* sock,
                                 char* errBuf, bool doBind)
{
    // Returns true on failure. The unnamed flag has no effect.
    clearErr(errBuf);
    if (!sock)
    {
        setErr(errBuf, "openUdpConn(): socket fd cannot be null!");
        return true;
    }
    bool failed = false;
    int s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s < 0)
    {
        setErr(errBuf, "openUdpConn(): Error at socket()");
        failed = true;
    }
    else
    {
        int one = 1;
        if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0)
        {
            setErr(errBuf, "openUdpConn(): Error at setsockopt(SO_REUSEADDR)");
            failed = true;
        }
        if (!failed)
        {
            // The buffer sizes are wishes: a refusal is ignored here, whereas setupTcpSocket()
            // treats it as a failure.
            if (sendBufSize > 0)
                setsockopt(s, SOL_SOCKET, SO_SNDBUF, &sendBufSize, sizeof(sendBufSize));
            if (recvBufSize > 0)
                setsockopt(s, SOL_SOCKET, SO_RCVBUF, &recvBufSize, sizeof(recvBufSize));
        }
        // From here on a read or write with nothing to do returns at once, so callers wait with
        // select() first.
        fcntl(s, F_SETFL, O_NONBLOCK);
        if (!failed && doBind)
        {
            sockaddr_in addr;
            std::memset(&addr, 0, sizeof(addr));
            addr.sin_family = AF_INET;
            // Port 0 lets the system pick a free port.
            addr.sin_port = htons(static_cast<unsigned short>(port));
            addr.sin_addr.s_addr = htonl(INADDR_ANY);
            if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
            {
                setErr(errBuf, "openUdpConn(): Error at connect( ... )");
                ErrLog(<< "openUdpConn(): bind to port " << port << " failed: " << errno);
                failed = true;
            }
        }
    }
    *sock = s;
    return failed;
}

namespace
{
// Common socket set-up of the TCP operations; false on success.
bool setupTcpSocket(int s, const char* who, bool noDelay, int sendBufSize, int recvBufSize,
                    bool nonBlocking, char* errBuf)
{
    // On failure the socket stays open and the caller has to close it, as both callers below do.
    if (nonBlocking)
        fcntl(s, F_SETFL, O_NONBLOCK);
    // SO_REUSEADDR has to be set before bind() to have an effect, for instance to take a port
    // again while old connections are in TIME_WAIT.
    int one = 1;
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0)
    {
        setErr(errBuf, "TransportUtils::%s(): Error at setsockopt(SO_REUSEADDR)", who);
        return true;
    }
    if (noDelay && setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) != 0)
    {
        setErr(errBuf, "TransportUtils::%s(): Error at setsockopt(TCP_NODELAY)", who);
        return true;
    }
    if (sendBufSize > 0 &&
        setsockopt(s, SOL_SOCKET, SO_SNDBUF, &sendBufSize, sizeof(sendBufSize)) != 0)
    {
        setErr(errBuf, "TransportUtils::%s(): Error at setsockopt(SO_SNDBUF)", who);
        return true;
    }
    // Set before connect() or listen(), because TCP settles its window scaling during the
    // handshake.
    if (recvBufSize > 0 &&
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &recvBufSize, sizeof(recvBufSize)) != 0)
    {
        setErr(errBuf, "TransportUtils::%s(): Error at setsockopt(SO_RCVBUF)", who);
        return true;
    }
    return false;
}
} // namespace

// Returns true on failure. The socket is stored in sock only after listen() succeeded; on earlier
// failures it is closed here and sock keeps its old value.
bool TransportUtils::createListeningSocket(std::string address, unsigned short port, bool noDelay,
                                           int sendBufSize, int recvBufSize, bool nonBlocking,
                                           int* sock, char* errBuf)
{
    clearErr(errBuf);
    if (!sock)
    {
        setErr(errBuf, "TransportUtils::createListeningSocket(): socket fd cannot be null!");
        return true;
    }
    int s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s < 0)
    {
        setErr(errBuf, "TransportUtils::createListeningSocket(): Error at socket()");
        return true;
    }
    if (setupTcpSocket(s, "createListeningSocket", noDelay, sendBufSize, recvBufSize, nonBlocking,
                       errBuf))
    {
        close(s);
        return true;
    }
    DebugLog(<< "createListeningSocket(): listening for " << address << " on port " << port);
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
    {
        setErr(errBuf, "createListeningSocket(): Error at bind( ... )");
        ErrLog(<< "createListeningSocket(): bind failed: " << errno);
        close(s);
        return true;
    }
    if (listen(s, BACKLOG) != 0)
    {
        setErr(errBuf, "createListeningSocket(): Error at listen( ... )");
        ErrLog(<< "createListeningSocket(): listen failed: " << errno);
        close(s);
        return true;
    }
    *sock = s;
    return false;
}

// Returns the new socket, which the caller then owns, or -1. On a non-blocking listener with no
// connection pending, accept() fails and the result is -1 as well. The peer's address is not kept.
int TransportUtils::acceptTcpConn(int listenSock, char* errBuf)
{
    clearErr(errBuf);
    if (listenSock == -1)
    {
        setErr(errBuf, "TransportUtils::acceptTcpConn(): socket is invalid!");
        return -1;
    }
    int s = accept(listenSock, nullptr, nullptr);
    if (s < 0)
    {
        setErr(errBuf, "acceptTcpConn(): Error at accept( ... )");
        ErrLog(<< "acceptTcpConn(): accept failed: " << errno);
        return -1;
    }
    return s;
}

// The first pass tries the proxy tunnel if one is in use and otherwise connects directly; the
// second pass runs only after a failed tunnel and connects directly. Returns true on failure, and
// sock is written only on success.
bool TransportUtils::openTcpConn(struct sockaddr_in dest, bool noDelay, int sendBufSize,
                                 int recvBufSize, bool nonBlocking, int* sock, char* errBuf)
{
    clearErr(errBuf);
    if (!sock)
    {
        setErr(errBuf, "TransportUtils::openTcpConn(): socket fd cannot be null!");
        return true;
    }
    for (int pass = 0; pass < 2; ++pass)
    {
        // Each pass needs a new socket, because httpsProxyConnOpen() has closed the first one when
        // the tunnel failed.
        int s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (s < 0)
        {
            setErr(errBuf, "TransportUtils::openTcpConn(): Error at socket()");
            return true;
        }
        if (setupTcpSocket(s, "openTcpConn", noDelay, sendBufSize, recvBufSize, nonBlocking,
                           errBuf))
        {
            close(s);
            return true;
        }
        if (pass == 0)
        {
            // Settings are read again for each connection, so a changed proxy takes effect at the
            // next open.
            checkProxySettings();
            if (isHttpsProxyServerInUse())
            {
                char host[INET_ADDRSTRLEN] = {0};
                inet_ntop(AF_INET, &dest.sin_addr, host, sizeof(host));
                // False is success: s is then connected to the proxy, with the tunnel to dest
                // already open.
                if (!httpsProxyConnOpen(host, ntohs(dest.sin_port), &s, errBuf, false))
                {
                    *sock = s;
                    return false;
                }
                WarningLog(<< "openTcpConn(): proxy tunnel failed: " << (errBuf ? errBuf : "")
                           << "; connecting directly");
                continue;
            }
        }
        if (connect(s, reinterpret_cast<sockaddr*>(&dest), sizeof(dest)) != 0)
        {
            setErr(errBuf, "error at connect!! %d\n", errno);
            ErrLog(<< "openTcpConn(): connect to " << dest << " failed: " << errno);
            close(s);
            return true;
        }
        *sock = s;
        return false;
    }
    return true;
}

// Only the first resolved address is tried; the overload that takes a list goes through all of its
// addresses.
bool TransportUtils::openTcpConn(std::string host, unsigned short port, bool noDelay,
                                 int sendBufSize, int recvBufSize, bool nonBlocking, int* sock,
                                 char* errBuf)
{
    std::vector<BrevantoDNS::ipv4_addr> addrs = BrevantoDNS::HostToIP(host, port);
    if (addrs.empty())
        return true;
    return openTcpConn(addrs.front(), noDelay, sendBufSize, recvBufSize, nonBlocking, sock, errBuf);
}

// On success position stays at the address that connected, so the caller can tell which one it
// was; after failure, or for an empty list, it is at the end. errBuf then describes the last
// attempt.
bool TransportUtils::openTcpConn(std::vector<BrevantoDNS::ipv4_addr>& addresses,
                                 std::vector<BrevantoDNS::ipv4_addr>::iterator& position,
                                 bool noDelay, int sendBufSize, int recvBufSize, bool nonBlocking,
                                 int* sock, char* errBuf)
{
    for (position = addresses.begin(); position != addresses.end(); ++position)
    {
        if (!openTcpConn(*position, noDelay, sendBufSize, recvBufSize, nonBlocking, sock, errBuf))
            return false;
    }
    return true;
}

// Splits at the first colon: "host:5060" gives "host" and 5060, "host" alone gives port -1, and
// "host:" gives 0. The port is not checked for range. The result is false on each path, so callers
// have to judge by the output.
bool TransportUtils::parseIpAddrPortString(const char* text, char* host, unsigned hostSize,
                                           long* port)
{
    if (!text || !host || hostSize == 0)
        return false;
    const char* colon = std::strchr(text, ':');
    size_t hostLen = colon ? static_cast<size_t>(colon - text) : std::strlen(text);
    // A host that is too long is cut to leave room for the terminator: with hostSize 8, seven
    // characters remain.
    if (hostLen > hostSize - 1)
        hostLen = hostSize - 1;
    std::memcpy(host, text, hostLen);
    host[hostLen] = 0;
    if (port)
        *port = colon ? std::strtol(colon + 1, nullptr, 10) : -1;
    return false;
}

// ---------------------------------------------------------------- proxy

std::string TransportUtils::getHttpsProxyServer()
{
    // The string is copied while the lock is held, so a setter on another thread cannot change it
    // halfway through.
    resip::Lock lock(proxyMutex());
    return transportUtilsHttpsProxyServer;
}

std::string TransportUtils::getHttpsProxyAuthentication()
{
    resip::Lock lock(proxyMutex());
    return transportUtilsHttpsProxyServerAuthentication;
}

int TransportUtils::setHttpsProxyServer(std::string server)
{
    resip::Lock lock(proxyMutex());
    transportUtilsHttpsProxyServer = server;
    return 0;
}

int TransportUtils::setHttpsProxyServerAuth(std::string auth)
{
    resip::Lock lock(proxyMutex());
    transportUtilsHttpsProxyServerAuthentication = auth;
    return 0;
}

bool TransportUtils::isHttpsProxyServerInUse()
{
    resip::Lock lock(proxyMutex());
    return transportUtilsBoolHttpsProxyServerInUse;
}

void TransportUtils::setHttpsProxyServerInUse(bool inUse)
{
    resip::Lock lock(proxyMutex());
    transportUtilsBoolHttpsProxyServerInUse = inUse;
}

std::string TransportUtils::getHttpProxyServer()
{
    resip::Lock lock(proxyMutex());
    return transportUtilsHttpProxyServer;
}

std::string TransportUtils::getHttpProxyAuthentication()
{
    resip::Lock lock(proxyMutex());
    return transportUtilsHttpProxyServerAuthentication;
}

int TransportUtils::setHttpProxyServer(std::string server)
{
    resip::Lock lock(proxyMutex());
    transportUtilsHttpProxyServer = server;
    return 0;
}

int TransportUtils::setHttpProxyServerAuth(std::string auth)
{
    resip::Lock lock(proxyMutex());
    transportUtilsHttpProxyServerAuthentication = auth;
    return 0;
}

bool TransportUtils::isHttpProxyServerInUse()
{
    resip::Lock lock(proxyMutex());
    return transportUtilsBoolHttpProxyServerInUse;
}

void TransportUtils::setHttpProxyServerInUse(bool inUse)
{
    resip::Lock lock(proxyMutex());
    transportUtilsBoolHttpProxyServerInUse = inUse;
}

void TransportUtils::setBreapiCallBack(CBrevantoAPI* api)
{
    resip::Lock lock(proxyMutex());
    breapiCallBack = api;
}

void TransportUtils::setPropertyReader(PropertyReader reader)
{
    resip::Lock lock(proxyMutex());
    propertyReader = reader;
}

// Copies the proxy settings from the property reader into the module state. Without an API pointer
// or a reader, the earlier state stays in force.
void TransportUtils::checkProxySettings()
{
    // The reader is copied under the lock and called after its release. The setters below take the
    // same mutex, and the callback should not run while it is held.
    PropertyReader reader;
    {
        resip::Lock lock(proxyMutex());
        if (!breapiCallBack)
        {
            ErrLog(<< "checkProxySettings(): api call back is null!");
            return;
        }
        reader = propertyReader;
    }
    if (!reader)
    {
        ErrLog(<< "checkProxySettings(): no property access");
        return;
    }
    struct Keys
    {
        const char* server;
        const char* auth;
        bool https;
    };
    const Keys keys[] = {
        {"network::proxy_http::server", "network::proxy_http::authentication", false},
        {"network::proxy_https::server", "network::proxy_https::authentication", true}};
    for (const Keys& k : keys)
    {
        char value[512] = {0};
        char err[256] = {0};
        bool failed = reader(k.server, value, sizeof(value), err);
        // A failed read and an empty server both switch the proxy off. The stored server and
        // authentication stay, but httpsProxyConnOpen() tests the flag before it uses them.
        if (failed || value[0] == 0)
        {
            k.https ? setHttpsProxyServerInUse(false) : setHttpProxyServerInUse(false);
            continue;
        }
        if (k.https)
        {
            setHttpsProxyServerInUse(true);
            setHttpsProxyServer(value);
        }
        else
        {
            setHttpProxyServerInUse(true);
            setHttpProxyServer(value);
        }
        char auth[512] = {0};
        char authErr[256] = {0};
        // A failed read keeps the earlier authentication; an empty value that was read
        // successfully clears it.
        if (!reader(k.auth, auth, sizeof(auth), authErr))
            k.https ? setHttpsProxyServerAuth(auth) : setHttpProxyServerAuth(auth);
    }
}

// out must have room for 4096 bytes. The fixed text takes 27 characters, leaving 4068 for base64,
// which is 3051 bytes of credentials; anything longer is cut off. No line end is added, so the
// caller appends it.
bool TransportUtils::getBasicHttpAuth(char* out, std::string credentials)
{
    resip::Data encoded = resip::Data(credentials).base64encode();
    snprintf(out, 4096, "Proxy-Authorization: Basic %s", encoded.c_str());
    return false;
}

// Connects sock to the proxy and asks it for a tunnel to host:port. sock must be an unconnected
// TCP socket. Returns false once the proxy answered 200; the socket then carries the tunnel's
// data.
bool TransportUtils::httpsProxyConnOpen(std::string host, unsigned short port, int* sock,
                                        char* errBuf, bool keepOpen)
{
    bool failed = true;
    // The single-pass loop lets each failed step break out to the shared clean-up at the end.
    do
    {
        if (!isHttpsProxyServerInUse())
        {
            setErr(errBuf, "connections over non secure proxies not supported!");
            break;
        }
        const std::string credentials = getHttpsProxyAuthentication();
        const std::string server = getHttpsProxyServer();
        std::vector<BrevantoDNS::ipv4_addr> addrs = BrevantoDNS::HostToIP(server, 0);
        if (addrs.empty())
        {
            setErr(errBuf, "invalid ip address");
            break;
        }
        if (connect(*sock, reinterpret_cast<sockaddr*>(&addrs.front()), sizeof(addrs.front())) != 0)
        {
            setErr(errBuf, "error at connect!! %d\n", errno);
            break;
        }
        char portText[32];
        snprintf(portText, sizeof(portText), "%u", static_cast<unsigned>(port));
        const std::string target = host + ":" + portText;
        // Kept apart from the request so that the answer to a 407 can be built from it without
        // repeating the first authorization line. Host "example.org" and port 443 give the target
        // "example.org:443".
        const std::string head = "CONNECT " + target + " HTTP/1.1 \r\n" + "HOST " + target + "\r\n";
        std::string request = head;
        if (!credentials.empty())
        {
            char line[4096] = {0};
            getBasicHttpAuth(line, credentials);
            request += std::string(line) + "\r\n";
        }
        request += "\r\n";

        int requests = 0;
        bool sendFailed = false;
        for (;;)
        {
            // Allows the first request and one repeat after a 407. A second 407 raises the counter
            // to 3 and ends the loop.
            if (++requests > 2)
            {
                setErr(errBuf, "too many tries!");
                break;
            }
            long sent = 0;
            if (sendBuffer(*sock, request.data(), static_cast<long>(request.size()), &sent,
                           errBuf) ||
                sent != static_cast<long>(request.size()))
            {
                ErrLog(<< "httpsProxyConnOpen(): sending the request failed");
                // The reply is still read, as the proxy may have answered before taking the whole
                // request. A 407 leads to a new attempt, but a 200 does not count after a failed
                // send.
                sendFailed = true;
            }
            timeval firstByte = {3, 0};
            if (waitFor(*sock, false, &firstByte, errBuf) <= 0)
            {
                setErr(errBuf, "no reponse from proxy!");
                break;
            }
            // The head is read one byte at a time up to its blank line, so
            // that nothing of the tunnel's data is consumed.
            std::string reply;
            // Counts CR and LF characters in a row. The end of a header line makes 2 and the next
            // letter resets it; at the blank line the CR makes 3, and the LF that is still due is
            // read separately and dropped.
            int crlf = 0;
            bool tooLarge = false;
            for (;;)
            {
                char c;
                bool f = false;
                char readErr[256] = {0};
                timeval tv = {3, 0};
                // A timeout or close ends the head here, and what has arrived so far is judged
                // below.
                if (readChar(*sock, &c, &f, readErr, &tv) != 1)
                    break;
                // Tested before the byte is added, so the reply cannot grow beyond the limit,
                // however much the proxy sends.
                if (reply.size() >= MAX_PROXY_REPLY_HEAD)
                {
                    tooLarge = true;
                    break;
                }
                reply += c;
                if (c == '\r' || c == '\n')
                {
                    if (++crlf == 3)
                    {
                        timeval last = {3, 0};
                        readChar(*sock, &c, &f, readErr, &last);
                        break;
                    }
                }
                else
                {
                    crlf = 0;
                }
            }
            if (tooLarge)
            {
                setErr(errBuf, "FAILED! proxy reply head too large");
                break;
            }
            // The lower-case copy makes the searches independent of case. It has the same length
            // as the reply, so a position found in one is valid in the other.
            const std::string lower = resip::Data(reply).lowercased().str();
            if (lower.find("http/1.0 407") != std::string::npos ||
                lower.find("http/1.1 407") != std::string::npos)
            {
                bool digest = lower.find("digest") != std::string::npos;
                if (digest && lower.find("nonce=\"") == std::string::npos)
                {
                    setErr(errBuf, "FAILED! no nonce value in resposne");
                    break;
                }
                std::string realm;
                std::string::size_type r = lower.find("realm=\"");
                if (r == std::string::npos)
                {
                    // A Basic challenge goes on with an empty realm; sendBuffer() clears this text
                    // when the repeat is sent.
                    setErr(errBuf, "FAILED! no realm value in resposne");
                }
                else
                {
                    // Skips the seven characters of realm=" and cuts from the original reply,
                    // because the realm's own case must survive: Realm="Office" gives Office.
                    std::string::size_type start = r + 7;
                    std::string::size_type end = reply.find('"', start);
                    realm = reply.substr(start, end == std::string::npos ? std::string::npos
                                                                         : end - start);
                }
                if (digest)
                {
                    setErr(errBuf, "FAILED! digest proxy authentication is not supported");
                    break;
                }
                bool badRealm = false;
                // The realm is copied into the next request, where a line break inside it would
                // start a header line of its own.
                for (unsigned char ch : realm)
                    if (ch < 0x20 || ch == 0x7f)
                        badRealm = true;
                if (badRealm)
                {
                    setErr(errBuf, "FAILED! invalid realm value in resposne");
                    break;
                }
                char line[4096] = {0};
                getBasicHttpAuth(line, credentials);
                request = head + "Proxy-Authenticate: Basic Realm=\"" + realm + "\"\r\n" +
                          std::string(line) + "\r\n\r\n";
                // The repeat is a complete new request, so an earlier failed send no longer
                // counts.
                sendFailed = false;
                continue;
            }
            if (lower.find("http/1.0 200") != std::string::npos ||
                lower.find("http/1.1 200") != std::string::npos)
            {
                failed = sendFailed;
                break;
            }
            // Neither a challenge nor a tunnel: refused, also after a 407.
            setErr(errBuf, "FAILED! connection to https proxy failed");
            break;
        }
    } while (false);
    // Unless keepOpen is set, failure closes the socket and sets it to -1. openTcpConn() relies on
    // this and simply makes a new one.
    if (failed && !keepOpen)
    {
        char closeErr[256];
        closeSocket(*sock, closeErr);
        *sock = -1;
    }
    return failed;
}

// ---------------------------------------------------------------- local address

bool TransportUtils::getPlatformPrimaryInterface(char* address, int addressSize, char*, int,
                                                 const char* sampleHost, long)
{
    // The sample host only selects a route and nothing is sent to it. It has to be an address in
    // number form, because routeSource() does no name lookup. Returns true on failure.
    if (!sampleHost)
    {
        WarningLog(<< "getPlatformPrimaryInterface(): no sample host; using 1.1.1.1");
        sampleHost = "1.1.1.1";
    }
    if (!address || addressSize <= 0)
        return true;
    return routeSource(sampleHost, nullptr, address, static_cast<size_t>(addressSize), false);
}

// True for the private ranges 10/8, 172.16/12 and 192.168/16 and false for other text. Only the
// leading characters are compared, so the rest of the address is not validated.
bool TransportUtils::isIPV4Class_A_B_or_C(std::string address)
{
    if (address.compare(0, 3, "10.") == 0 || address.compare(0, 8, "192.168.") == 0)
        return true;
    // 172.16.0.0/12: second number 16 to 31.
    if (address.compare(0, 4, "172.") != 0)
        return false;
    const char* p = address.c_str() + 4;
    // The tests run left to right and stop at the terminator, so a short text is not read past its
    // end. A one-digit or three-digit second number fails here, which is right as the range has
    // two digits throughout.
    if (!std::isdigit(static_cast<unsigned char>(p[0])) ||
        !std::isdigit(static_cast<unsigned char>(p[1])) || p[2] != '.')
        return false;
    // "172.20." gives 2 * 10 + 0 = 20 and is inside the range; "172.32." gives 32 and is not.
    int second = (p[0] - '0') * 10 + (p[1] - '0');
    return second >= 16 && second <= 31;
}

bool TransportUtils::isNetworkAlive()
{
    // The link is not probed yet: the dispatch thread reports "disconnected"
    // once. probeRoute() is the probe meant for it.
    return false;
}

// True when the system has a route outward with a real source address. No packet is sent, so it
// says nothing about whether the far end answers. Failures are not logged, since being offline is
// an expected result.
bool TransportUtils::probeRoute()
{
    char local[INET_ADDRSTRLEN] = {0};
    if (routeSource("1.1.1.1", "53", local, sizeof(local), true))
        return false;
    return std::strcmp(local, "0.0.0.0") != 0 && std::strncmp(local, "127.", 4) != 0;
}

// Stores the new state and returns the matching event value. Starting from down, the inputs true,
// false, true give 12, 13, 14.
int TransportUtils::connectivityTransition(bool alive)
{
    // An unchanged state returns its plain value again, so a link that stays up after a reconnect
    // gives 14 once and then 12. Callers that want only changes have to compare with the previous
    // result.
    if (alive == mNetworkConnectivity)
        return alive ? kConnected : kDisconnected;
    mNetworkConnectivity = alive;
    if (!alive)
    {
        DebugLog(<< "checkConnectivity(): BREVNET_NETWORK_CONNECTIVITY_DISCONNECTED");
        return kDisconnected;
    }
    ++mConnectCount;
    DebugLog(<< "checkConnectivity(): "
             << (mConnectCount == 1 ? "BREVNET_NETWORK_CONNECTIVITY_CONNECTED"
                                    : "BREVNET_NETWORK_CONNECTIVITY_RECONNECTED"));
    return mConnectCount == 1 ? kConnected : kReconnected;
}

// Each call may change the stored state and the connect counter through connectivityTransition(),
// so it is not a pure query.
int TransportUtils::checkConnectivity(char*)
{
    return connectivityTransition(isNetworkAlive());
}

} // namespace brevanto
