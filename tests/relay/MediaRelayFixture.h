// The testbed's media relay, started for one test on a port of its own, and a
// client of its control link built on the relay command records.
#pragma once

#include "RelayLine.h"
#include "VrlCmdObject.h"
#include "VrlRelayKey.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace relaytest
{

// A socket closed on destruction.
class Fd
{
public:
    // Takes ownership of fd; -1 stands for no socket, which get() reports and reset() does not try
    // to close.
    explicit Fd(int fd = -1) : mFd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // The source gives up its descriptor, so just one Fd closes it. This lets the helpers below
    // return sockets by value.
    Fd(Fd&& o) noexcept : mFd(o.mFd) { o.mFd = -1; }
    Fd& operator=(Fd&& o) noexcept
    {
        // Without this check a self-move would close the socket that is meant to be kept.
        if (this != &o)
        {
            reset(o.mFd);
            o.mFd = -1;
        }
        return *this;
    }
    int get() const { return mFd; }
    void reset(int fd = -1)
    {
        if (mFd >= 0)
        {
            ::close(mFd);
        }
        mFd = fd;
    }

private:
    int mFd;
};

inline sockaddr_in loopback(int port)
{
    // Starts zeroed, so the padding fields hold no stray bytes. Port 0 is allowed and makes bind
    // choose a free port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

inline Fd tcpConnect(int port)
{
    Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a = loopback(port);
    // A failed socket() leaves -1 here, so connect fails as well and both failures end in an empty
    // Fd. Callers test get() < 0.
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0)
    {
        fd.reset();
    }
    return fd;
}

// True also when the peer has closed or the socket has an error, since poll reports those too. The
// recv that follows tells data from EOF. A time-out (0) and a poll failure (-1) both give false.
inline bool waitReadable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
}

inline bool sendAll(int fd, const std::string& data)
{
    size_t off = 0;
    while (off < data.size())
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would end the test process. send may take only part of the data, hence the loop
        // over off.
        ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
        {
            return false;
        }
        off += (size_t)n;
    }
    return true;
}

// Exactly n bytes, each awaited for at most timeoutMs; false on EOF or time-out.
inline bool recvExact(int fd, size_t n, std::string& out, int timeoutMs = 5000)
{
    out.clear();
    char buf[4096];
    while (out.size() < n)
    {
        if (!waitReadable(fd, timeoutMs))
        {
            return false;
        }
        // Asks for no more than is still missing, so bytes of a following frame stay in the
        // socket. For n = 5000 the first call asks for 4096 bytes and, if it gets them all, the
        // next asks for 904.
        ssize_t got = ::recv(fd, buf, std::min(sizeof(buf), n - out.size()), 0);
        if (got <= 0)
        {
            return false;
        }
        out.append(buf, (size_t)got);
    }
    return true;
}

// One line with its line feed; false on EOF or time-out.
inline bool readLine(int fd, std::string& line, int timeoutMs = 5000)
{
    line.clear();
    char c;
    while (true)
    {
        // Reads byte by byte so that nothing past the line feed is consumed: a connection kept
        // after its reply line may carry frames next, and readFrame must find them from their
        // first byte.
        if (!waitReadable(fd, timeoutMs) || ::recv(fd, &c, 1, 0) != 1)
        {
            return false;
        }
        line.push_back(c);
        if (c == '\n')
        {
            return true;
        }
    }
}

// Binds to port 0 on loopback and reads the chosen port back with getsockname into port, so tests
// running side by side do not compete for fixed numbers.
inline Fd udpSocket(int& port)
{
    Fd fd(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in a = loopback(0);
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

inline void sendTo(int fd, const std::string& data, int port)
{
    sockaddr_in a = loopback(port);
    ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
}

// One datagram and its sender's port; false when none arrives in time.
inline bool recvFrom(int fd, std::string& data, int& fromPort, int timeoutMs = 3000)
{
    if (!waitReadable(fd, timeoutMs))
    {
        return false;
    }
    // Larger than the biggest UDP payload, so a datagram is not cut short.
    char buf[65536];
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    ssize_t n = ::recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&a), &len);
    // Zero is not a failure here: an empty datagram is valid and gives empty data with a true
    // return.
    if (n < 0)
    {
        return false;
    }
    data.assign(buf, (size_t)n);
    fromPort = ntohs(a.sin_port);
    return true;
}

// Prefixes the payload with its size as eight zero-padded decimal digits and a space. A payload of
// 566 bytes gets "00000566 " and makes 575 bytes in all.
inline std::string frame(const std::string& payload)
{
    char header[16];
    std::snprintf(header, sizeof(header), "%08u ", (unsigned)payload.size());
    return header + payload;
}

// Reads the nine header bytes first, then exactly as many payload bytes as they announce. A size
// of zero succeeds at once with an empty payload. The time-out applies to each wait, not to the
// whole frame.
inline bool readFrame(int fd, std::string& payload, int timeoutMs = 5000)
{
    std::string header;
    if (!recvExact(fd, 9, header, timeoutMs) || header[8] != ' ')
    {
        return false;
    }
    return recvExact(fd, (size_t)std::stoul(header.substr(0, 8)), payload, timeoutMs);
}

// Owns the relay process for the length of a test. The constructor waits until the relay has
// printed its control port; if that does not happen in time, port() stays 0, which the fixtures'
// SetUp checks before anything connects.
class MediaRelay
{
public:
    explicit MediaRelay(const std::vector<std::string>& extraArgs = {})
    {
        // With -u Python does not buffer its output, so the port line and the later log lines that
        // tests wait for appear as they are printed.
        std::vector<std::string> argv = {"/usr/bin/python3", "-u",
                                         testsupport::sourceDir() + "/testbed/media_relay.py"};
        argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
        mProcess.reset(new testsupport::ChildProcess(argv));
        const std::string marker = "media relay control port ";
        if (mProcess->waitForOutput(marker, 15000))
        {
            const std::string out = mProcess->output();
            // stoi stops at the first character that is not a digit, so output after the port
            // number does not matter.
            mPort = std::stoi(out.substr(out.find(marker) + marker.size()));
        }
    }
    int port() const { return mPort; }
    testsupport::ChildProcess& process() { return *mProcess; }

private:
    std::unique_ptr<testsupport::ChildProcess> mProcess;
    int mPort = 0;
};

// One command exchange on a fresh control connection: the request's text
// enciphered as one line, the reply line deciphered and parsed into reply.
// Returns the connection (still open) or an empty one when the exchange
// failed; the reason goes to error.
inline Fd exchange(int port, const std::string& requestText, VrlCmdResponseObject& reply,
                   std::string& error, const std::string& key = brevanto::VrlRelayKey::get())
{
    // One cipher serves both directions. The default key argument is evaluated at each call, so a
    // key set through VrlRelayKey during a test is used from the next exchange on.
    const brevanto::CBlowFish cipher = keyedCipher(key);
    Fd conn = tcpConnect(port);
    std::string line, text;
    if (conn.get() < 0)
    {
        error = "connect failed";
    }
    else if (!sendAll(conn.get(), encodeLine(cipher, requestText)))
    {
        error = "send failed";
    }
    else if (!readLine(conn.get(), line))
    {
        error = "no reply";
    }
    else if (decodeLine(cipher, line, text))
    {
        // decodeLine returns true for failure, the reverse of sendAll and readLine above.
        error = "reply not deciphered";
    }
    else
    {
        char err[256];
        if (!reply.parseBuffer(text, err))
        {
            // parseBuffer returned false, which means success. The open connection passes to the
            // caller, because after an SD2 it is the allocation's link and closing it would end a
            // TCP allocation.
            return conn;
        }
        error = err;
    }
    // Reached by the failure branches only; conn is closed as it goes out of scope.
    return Fd();
}

} // namespace relaytest
