// The process-wide host-address fallback table: host name to transport
// address, consulted when a DNS lookup of a request target ends without a
// result.
#pragma once

#include <map>
#include <string>

#include "resip/rutil/Data.h"
#include "resip/rutil/Lockable.h"
#include "resip/stack/Tuple.h"

namespace resip
{

class DnsCache
{
public:
    static void cacheEntry(std::string host, const char* ipAddress, int port, TransportType type);
    static void cacheEntry(std::string host, const Tuple& tuple);
    static bool result(Data host);
    static bool result(Tuple tuple);
    static Tuple getResolvedTarget(Data host);
    static Tuple getResolvedTarget(Tuple tuple);

    static std::map<std::string, Tuple> dnsCache;
    static RWMutex dnsCacheMutex;
};

} // namespace resip
