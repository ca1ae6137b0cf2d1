/*
 * Names transport kinds and holds an IP address with its port as a raw socket address, ready for
 * the socket calls. The family field in mAddr decides which layout applies: the constructors set
 * it, and the accessors, comparisons and printing branch on it before they read a field. Port and
 * address are stored in network byte order, and getPort() and setPort() convert. The DnsUtil
 * functions at the end do the text side, checking address texts and printing addresses.
 */
#include "resip/stack/Tuple.h"

#include <arpa/inet.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <ostream>

namespace resip
{

namespace
{
// Indexed by the enum value, so the order has to follow TransportType; a new kind needs its name
// at the same position.
const Data kTransportNames[MAX_TRANSPORT] = {
    "UNKNOWN_TRANSPORT", "UDP", "TCP", "TLS", "UAP", "SCTP", "DCCP", "DTLS"};
}

const Data& toData(TransportType type)
{
    if (type < 0 || type >= MAX_TRANSPORT)
        return kTransportNames[0];
    return kTransportNames[type];
}

TransportType toTransportType(const Data& name)
{
    // Starting at 1 loses nothing: the text of slot 0 falls through to the same UNKNOWN_TRANSPORT
    // result.
    for (int i = 1; i < MAX_TRANSPORT; ++i)
        if (kTransportNames[i].caseInsensitiveEquals(name))
            return static_cast<TransportType>(i);
    return UNKNOWN_TRANSPORT;
}

bool isReliable(TransportType type)
{
    return type == TCP || type == TLS || type == SCTP;
}

Tuple::Tuple()
{
    std::memset(&mAddr, 0, sizeof(mAddr));
    reinterpret_cast<sockaddr_in&>(mAddr).sin_family = AF_INET;
}

Tuple::Tuple(const Data& printableAddress, int port, IpVersion ipVer, TransportType type,
             const Data& targetDomain)
    : mType(type), mTargetDomain(targetDomain)
{
    std::memset(&mAddr, 0, sizeof(mAddr));
    if (ipVer == V6)
    {
        sockaddr_in6& a6 = reinterpret_cast<sockaddr_in6&>(mAddr);
        a6.sin6_family = AF_INET6;
        // The cast keeps the low 16 bits, so port 70596 would be stored as 5060.
        a6.sin6_port = htons(static_cast<uint16_t>(port));
        if (::inet_pton(AF_INET6, printableAddress.c_str(), &a6.sin6_addr) != 1)
            a6.sin6_addr = in6addr_any;
    }
    else
    {
        sockaddr_in& a4 = reinterpret_cast<sockaddr_in&>(mAddr);
        a4.sin_family = AF_INET;
        a4.sin_port = htons(static_cast<uint16_t>(port));
        if (::inet_pton(AF_INET, printableAddress.c_str(), &a4.sin_addr) != 1)
            a4.sin_addr.s_addr = htonl(INADDR_ANY);
    }
}

Tuple::Tuple(const Data& printableAddress, int port, TransportType type, const Data& targetDomain)
    : Tuple(printableAddress, port, DnsUtil::isIpV6Address(printableAddress) ? V6 : V4, type,
            targetDomain)
{
}

Tuple::Tuple(const sockaddr& addr, TransportType type, const Data& targetDomain)
    : mType(type), mTargetDomain(targetDomain)
{
    std::memset(&mAddr, 0, sizeof(mAddr));
    if (addr.sa_family == AF_INET6)
        std::memcpy(&mAddr, &addr, sizeof(sockaddr_in6));
    else if (addr.sa_family == AF_INET)
        std::memcpy(&mAddr, &addr, sizeof(sockaddr_in));
    else
        reinterpret_cast<sockaddr_in&>(mAddr).sin_family = AF_INET;
}

int Tuple::getPort() const
{
    if (mAddr.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(mAddr).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in&>(mAddr).sin_port);
}

void Tuple::setPort(int port)
{
    if (mAddr.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6&>(mAddr).sin6_port = htons(static_cast<uint16_t>(port));
    else
        reinterpret_cast<sockaddr_in&>(mAddr).sin_port = htons(static_cast<uint16_t>(port));
}

IpVersion Tuple::ipVersion() const
{
    return mAddr.ss_family == AF_INET6 ? V6 : V4;
}

bool Tuple::isAnyInterface() const
{
    if (mAddr.ss_family == AF_INET6)
        return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6&>(mAddr).sin6_addr);
    return reinterpret_cast<const sockaddr_in&>(mAddr).sin_addr.s_addr == htonl(INADDR_ANY);
}

bool Tuple::isLoopback() const
{
    if (mAddr.ss_family == AF_INET6)
        return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6&>(mAddr).sin6_addr);
    return (ntohl(reinterpret_cast<const sockaddr_in&>(mAddr).sin_addr.s_addr) >> 24) == 127;
}

socklen_t Tuple::length() const
{
    // The size of the layout in use, not of the larger sockaddr_storage; it belongs with
    // getSockaddr() in calls such as sendto().
    return mAddr.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

Data Tuple::presentationFormat() const
{
    return DnsUtil::inet_ntop(getSockaddr());
}

bool Tuple::sameAddressAndPort(const Tuple& other) const
{
    // An IPv4 address and its IPv4-mapped IPv6 form are therefore different.
    if (mAddr.ss_family != other.mAddr.ss_family)
        return false;
    if (mAddr.ss_family == AF_INET6)
    {
        const sockaddr_in6& a = reinterpret_cast<const sockaddr_in6&>(mAddr);
        const sockaddr_in6& b = reinterpret_cast<const sockaddr_in6&>(other.mAddr);
        return a.sin6_port == b.sin6_port &&
               std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof(in6_addr)) == 0;
    }
    const sockaddr_in& a = reinterpret_cast<const sockaddr_in&>(mAddr);
    const sockaddr_in& b = reinterpret_cast<const sockaddr_in&>(other.mAddr);
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

bool Tuple::operator==(const Tuple& other) const
{
    return mType == other.mType && sameAddressAndPort(other);
}

// Orders by kind, then family, address and port, the same fields that operator== compares, so two
// tuples are equal exactly when neither is less. Target domain, transport pointer and connection
// id play no part in either.
bool Tuple::operator<(const Tuple& other) const
{
    if (mType != other.mType)
        return mType < other.mType;
    if (mAddr.ss_family != other.mAddr.ss_family)
        return mAddr.ss_family < other.mAddr.ss_family;
    int c;
    if (mAddr.ss_family == AF_INET6)
        c = std::memcmp(&reinterpret_cast<const sockaddr_in6&>(mAddr).sin6_addr,
                        &reinterpret_cast<const sockaddr_in6&>(other.mAddr).sin6_addr,
                        sizeof(in6_addr));
    else
        c = std::memcmp(&reinterpret_cast<const sockaddr_in&>(mAddr).sin_addr,
                        &reinterpret_cast<const sockaddr_in&>(other.mAddr).sin_addr,
                        sizeof(in_addr));
    if (c != 0)
        return c < 0;
    // getPort() gives host order, so 255 sorts before 256; the raw network-order fields would
    // compare the other way round on a little-endian machine.
    return getPort() < other.getPort();
}

std::ostream& operator<<(std::ostream& os, const Tuple& t)
{
    os << "[ ";
    if (t.ipVersion() == V6)
        os << "V6 [" << t.presentationFormat() << "]";
    else
        os << "V4 " << t.presentationFormat();
    os << ":" << t.getPort() << " " << toData(t.getType());
    if (!t.getTargetDomain().empty())
        os << " target domain=" << t.getTargetDomain();
    os << " ]";
    return os;
}

namespace DnsUtil
{

Data inet_ntop(const sockaddr& addr)
{
    // The zeroed buffer makes a failed conversion come out as an empty text.
    char buf[INET6_ADDRSTRLEN] = {0};
    if (addr.sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr, buf,
                    sizeof(buf));
    else
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(addr).sin_addr, buf,
                    sizeof(buf));
    return Data(buf);
}

Data inet_ntop(const in_addr& addr)
{
    char buf[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &addr, buf, sizeof(buf));
    return Data(buf);
}

Data inet_ntop(const in6_addr& addr)
{
    char buf[INET6_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET6, &addr, buf, sizeof(buf));
    return Data(buf);
}

bool isIpV4Address(const Data& text)
{
    in_addr a;
    return ::inet_pton(AF_INET, text.c_str(), &a) == 1;
}

bool isIpV6Address(const Data& text)
{
    in6_addr a;
    Data t = text;
    // Accepts the bracketed form used in URIs: "[::1]" has size 5, and substr(1, 3) leaves "::1".
    // The size test keeps "[]" from being stripped to nothing.
    if (t.size() > 2 && t[0] == '[' && t[t.size() - 1] == ']')
        t = t.substr(1, t.size() - 2);
    return ::inet_pton(AF_INET6, t.c_str(), &a) == 1;
}

bool isIpAddress(const Data& text)
{
    return isIpV4Address(text) || isIpV6Address(text);
}

Data getLocalHostName()
{
    char buf[256] = {0};
    // One byte less than the buffer is offered, so the last byte stays zero and a cut-off name is
    // still terminated.
    if (::gethostname(buf, sizeof(buf) - 1) != 0)
        return Data("localhost");
    return Data(buf);
}

} // namespace DnsUtil

} // namespace resip
