// DNS for the stack on c-ares (RFC 3263): SRV, then A, for a request target.
#pragma once

#include <ares.h>

#include <deque>
#include <vector>

#include "resip/rutil/Data.h"
#include "resip/stack/FdSet.h"
#include "resip/stack/ParserCategories.h"
#include "resip/stack/Tuple.h"

namespace resip
{

class DnsResult;

class DnsHandler
{
public:
    virtual ~DnsHandler() = default;
    // A lookup made progress: results are available, or it finished.
    virtual void handle(DnsResult* result) = 0;
};

class DnsInterface
{
public:
    // servers: "address:port" texts to ask instead of the system's resolvers.
    explicit DnsInterface(const std::vector<Data>& servers = std::vector<Data>());
    ~DnsInterface();
    DnsInterface(const DnsInterface&) = delete;
    DnsInterface& operator=(const DnsInterface&) = delete;

    void buildFdSet(FdSet& fdset);
    void process(FdSet& fdset);
    unsigned long getTimeTillNextProcessMS();
    ares_channel channel() { return mChannel; }
    bool ok() const { return mOk; }

    // A lookup of a request target; the handler hears of its progress.
    // The caller releases it with DnsResult::destroy().
    DnsResult* createDnsResult(DnsHandler* handler);

    // The transports NAPTR records may choose from.
    void addTransportType(TransportType type) { mTypes.push_back(type); }
    bool isSupported(TransportType type) const;

private:
    std::vector<TransportType> mTypes;
    ares_channel mChannel = nullptr;
    bool mOk = false;
};

class DnsResult
{
public:
    enum Type
    {
        Available, // a result can be taken with next()
        Pending,   // still looking
        Finished,  // no (more) results
        Destroyed
    };

    // Starts the lookup of uri's host for transport type (UNKNOWN_TRANSPORT:
    // from the URI: transport parameter, sips, else UDP).
    void lookup(const Uri& uri, TransportType type = UNKNOWN_TRANSPORT);
    Type available() const;
    Tuple next();
    // The host name being resolved.
    const Data& target() const { return mTarget; }
    // Detaches the handler; the object goes once its queries have ended.
    void destroy();

private:
    friend class DnsInterface;
    DnsResult(DnsInterface& dns, DnsHandler* handler) : mDns(dns), mHandler(handler) {}
    ~DnsResult() = default;

    struct Srv
    {
        int priority;
        int weight;
        int port;
        Data host;
        std::vector<Tuple> addresses;
    };
    struct HostQuery
    {
        DnsResult* result;
        std::size_t srvIndex; // SIZE_MAX: the A lookup of the target itself
    };

    static void naptrCallback(void* arg, int status, int timeouts, unsigned char* abuf, int alen);
    static void srvCallback(void* arg, int status, int timeouts, unsigned char* abuf, int alen);
    void querySrv(const Data& name);
    static void hostCallback(void* arg, int status, int timeouts, hostent* host);
    void queryHost(const Data& host, std::size_t srvIndex);
    void done();
    void checkDelete();

    DnsInterface& mDns;
    DnsHandler* mHandler;
    Data mTarget;
    int mPort = 0;
    TransportType mType = UDP;
    bool mSecure = false;
    int mOutstanding = 0;
    bool mDestroyed = false;
    bool mPending = true;
    std::vector<Srv> mSrvs;
    std::vector<Tuple> mDirect;
    std::deque<Tuple> mResults;
};

} // namespace resip
