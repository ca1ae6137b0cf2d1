/*
 * Thin layer over POSIX UDP sockets that opens a bound port, sends one datagram and receives one
 * with a time limit. Callers pass addresses and ports in host order, and the conversion to network
 * order happens here. Failures are logged in part and reported as -1 or false, leaving any retry
 * to the caller. The descriptor from openPort belongs to the caller, and neither sending nor
 * receiving closes it.
 */
#include "stun/Udp.h"

#include "resip/rutil/Log.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TRANSPORT

namespace brevanto
{

int VocalUdp::openPort(unsigned short port, unsigned interfaceIp, bool verbose)
{
    int fd = socket(PF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0)
    {
        ErrLog(<< "openPort(): Could not create a UDP socket: " << errno);
        return -1;
    }
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    // Zero and the loopback address both keep the wildcard bind, so such a socket receives on all
    // interfaces.
    if (interfaceIp != 0 && interfaceIp != 0x7F000001)
    {
        addr.sin_addr.s_addr = htonl(interfaceIp);
        if (verbose)
            DebugLog(<< "openPort(): Binding to interface " << std::hex << interfaceIp);
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
    {
        // Saved at once, because logging may itself change errno.
        int e = errno;
        if (e == EADDRINUSE)
            WarningLog(<< "openPort(): Port " << port << " for receiving UDP is in use");
        else if (e == EADDRNOTAVAIL)
            DebugLog(<< "openPort(): Cannot assign requested address");
        else
            ErrLog(<< "openPort(): Could not bind socket: " << e << " " << strerror(e));
        close(fd);
        return -1;
    }
    if (verbose)
        DebugLog(<< "openPort(): Opened port " << port << " with fd " << fd);
    return fd;
}

// True only when the whole datagram was handed to the system, which says nothing about delivery. A
// destPort of 0 selects send(), which needs a socket that is already connected; destIp is then
// ignored.
bool VocalUdp::sendMessage(int fd, char* buf, int length, unsigned destIp, unsigned short destPort,
                           bool verbose)
{
    ssize_t s;
    if (destPort == 0)
    {
        s = send(fd, buf, static_cast<size_t>(length), 0);
    }
    else
    {
        sockaddr_in to;
        std::memset(&to, 0, sizeof(to));
        to.sin_family = AF_INET;
        to.sin_port = htons(destPort);
        to.sin_addr.s_addr = htonl(destIp);
        s = sendto(fd, buf, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof(to));
    }
    if (s < 0)
    {
        int e = errno;
        // These errors say that the peer can't be reached, so they are not logged, but the caller
        // still gets false.
        if (e != ECONNREFUSED && e != EHOSTDOWN && e != EHOSTUNREACH)
            ErrLog(<< "sendMessage(): sendto failed: " << e << " " << strerror(e));
        return false;
    }
    if (s == 0)
    {
        ErrLog(<< "sendMessage(): no data sent");
        return false;
    }
    if (s != length)
    {
        if (verbose)
            ErrLog(<< "sendMessage(): only " << s << " of " << length << " bytes sent");
        return false;
    }
    return true;
}

// *len is the buffer size on entry and the datagram length on return, or 0 on failure. The source
// outputs are optional and written only on success.
bool VocalUdp::getMessage(int fd, char* buf, int* len, unsigned* srcIp, unsigned short* srcPort,
                          bool verbose)
{
    int originalSize = *len;
    std::memset(buf, 0, static_cast<size_t>(originalSize));
    *len = 0;
    // FD_SET on a descriptor outside this range would write beyond the set.
    if (fd < 0 || fd >= FD_SETSIZE)
        return false;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv = {0, 500000};
    int rc;
    do
    {
        rc = select(fd + 1, &set, nullptr, nullptr, &tv);
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0)
    {
        if (verbose)
            DebugLog(<< "getMessage(): no datagram within 500 ms");
        return false;
    }
    sockaddr_in from;
    socklen_t fromLen = sizeof(from);
    ssize_t n = recvfrom(fd, buf, static_cast<size_t>(originalSize), 0,
                         reinterpret_cast<sockaddr*>(&from), &fromLen);
    // An empty datagram is treated as a failure, just like a receive error.
    if (n <= 0)
    {
        if (n < 0)
            DebugLog(<< "getMessage(): recvfrom failed: " << errno);
        return false;
    }
    // recvfrom cuts an oversized datagram without an error, so a nearly full buffer is refused.
    // With 2048 bytes, up to 2046 are accepted, which also leaves space for the terminator written
    // below.
    if (n + 1 >= originalSize)
    {
        if (verbose)
            ErrLog(<< "getMessage(): Received a message that was too large");
        return false;
    }
    *len = static_cast<int>(n);
    if (srcIp)
        *srcIp = ntohl(from.sin_addr.s_addr);
    if (srcPort)
        *srcPort = ntohs(from.sin_port);
    buf[n] = 0;
    return true;
}

// POSIX sockets need no start-up call, so there is nothing to do.
void VocalUdp::initNetwork() {}

} // namespace brevanto
