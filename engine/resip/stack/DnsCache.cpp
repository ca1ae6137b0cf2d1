/*
 * Keeps the shared host table behind static members guarded by one read-write lock. Writers insert
 * or replace an entry, lookups return copies taken while the read lock is held, and no code here
 * removes entries. The Tuple overloads turn the tuple into its presentation text and use that as
 * the host key.
 */
#include "resip/stack/DnsCache.h"

#include "resip/rutil/Log.h"

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::SIP

namespace resip
{

std::map<std::string, Tuple> DnsCache::dnsCache;
RWMutex DnsCache::dnsCacheMutex;

void DnsCache::cacheEntry(std::string host, const char* ipAddress, int port, TransportType type)
{
    Tuple t(Data(ipAddress ? ipAddress : ""), port, type, Data::Empty);
    WriteLock lock(dnsCacheMutex);
    DebugLog(<< "creating cached dns entry for " << host << " --> " << t.presentationFormat());
    dnsCache[host] = t;
}

void DnsCache::cacheEntry(std::string host, const Tuple& tuple)
{
    WriteLock lock(dnsCacheMutex);
    dnsCache[host] = tuple;
}

bool DnsCache::result(Data host)
{
    ReadLock lock(dnsCacheMutex);
    bool found = dnsCache.find(host.str()) != dnsCache.end();
    DebugLog(<< (found ? "cached dns entry found for " : "cached dns entry not found for ")
             << host);
    return found;
}

bool DnsCache::result(Tuple tuple)
{
    return result(tuple.presentationFormat());
}

Tuple DnsCache::getResolvedTarget(Data host)
{
    ReadLock lock(dnsCacheMutex);
    auto it = dnsCache.find(host.str());
    // A miss gives a default Tuple, which result() lets a caller tell from a hit.
    if (it == dnsCache.end())
        return Tuple();
    DebugLog(<< "returning cached dns entry for " << host << " --> "
             << it->second.presentationFormat());
    return it->second;
}

Tuple DnsCache::getResolvedTarget(Tuple tuple)
{
    return getResolvedTarget(tuple.presentationFormat());
}

} // namespace resip
