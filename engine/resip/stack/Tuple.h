// A transport address: IP address, port, transport kind, and the transport
// instance and target domain that go with it.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <iosfwd>

#include "resip/rutil/Data.h"
#include "resip/stack/TransportTypes.h"

namespace resip
{

class Transport;

class Tuple
{
public:
    Tuple();
    // An address text (dotted IPv4 or IPv6); a text that is no address leaves
    // the address unspecified (0.0.0.0 or ::).
    Tuple(const Data& printableAddress, int port, IpVersion ipVer,
          TransportType type = UNKNOWN_TRANSPORT, const Data& targetDomain = Data::Empty);
    Tuple(const Data& printableAddress, int port, TransportType type,
          const Data& targetDomain = Data::Empty);
    Tuple(const sockaddr& addr, TransportType type, const Data& targetDomain = Data::Empty);

    TransportType getType() const { return mType; }
    void setType(TransportType type) { mType = type; }
    int getPort() const;
    void setPort(int port);
    IpVersion ipVersion() const;
    bool isV4() const { return ipVersion() == V4; }
    bool isAnyInterface() const;
    bool isLoopback() const;
    const Data& getTargetDomain() const { return mTargetDomain; }
    void setTargetDomain(const Data& d) { mTargetDomain = d; }

    const sockaddr& getSockaddr() const { return reinterpret_cast<const sockaddr&>(mAddr); }
    sockaddr& getMutableSockaddr() { return reinterpret_cast<sockaddr&>(mAddr); }
    socklen_t length() const;

    // The address alone as text ("10.0.0.1", "::1").
    Data presentationFormat() const;
    static Data inet_ntop(const Tuple& t) { return t.presentationFormat(); }

    // Address, port and transport kind must match.
    bool operator==(const Tuple& other) const;
    bool operator!=(const Tuple& other) const { return !(*this == other); }
    bool operator<(const Tuple& other) const;
    // Address and port only.
    bool sameAddressAndPort(const Tuple& other) const;

    Transport* transport = nullptr;
    int connectionId = 0;

private:
    sockaddr_storage mAddr;
    TransportType mType = UNKNOWN_TRANSPORT;
    Data mTargetDomain;
};

std::ostream& operator<<(std::ostream& os, const Tuple& t);

namespace DnsUtil
{
Data inet_ntop(const sockaddr& addr);
Data inet_ntop(const in_addr& addr);
Data inet_ntop(const in6_addr& addr);
bool isIpV4Address(const Data& text);
bool isIpV6Address(const Data& text);
bool isIpAddress(const Data& text);
Data getLocalHostName();
} // namespace DnsUtil

} // namespace resip
