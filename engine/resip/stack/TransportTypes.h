// Transport kinds and IP versions. The numbering is the engine's own: the
// tunnel transport UAP follows TLS.
#pragma once

#include "resip/rutil/Data.h"

namespace resip
{

enum TransportType
{
    UNKNOWN_TRANSPORT = 0,
    UDP = 1,
    TCP = 2,
    TLS = 3,
    UAP = 4,
    SCTP = 5,
    DCCP = 6,
    DTLS = 7,
    MAX_TRANSPORT
};

enum IpVersion
{
    V4,
    V6
};

enum StunSetting
{
    NoStun,
    StunEnabled
};

namespace SecurityTypes
{
enum SSLType
{
    NoSSL = 0,
    SSLv23,
    TLSv1
};
}

const Data& toData(TransportType type);
TransportType toTransportType(const Data& name); // case-insensitive; UNKNOWN_TRANSPORT otherwise
bool isReliable(TransportType type);             // TCP, TLS, SCTP

} // namespace resip
