/*
 * Resolves SIP targets without blocking, through one c-ares channel per DnsInterface. A select
 * loop uses buildFdSet() before the wait, getTimeTillNextProcessMS() to bound it and process()
 * after it, which lets c-ares read answers and run the static callbacks. A DnsResult walks from
 * NAPTR to SRV to A queries, skipping stages that the URI already settles, and counts open queries
 * in mOutstanding. When the count reaches zero, done() gathers the addresses and tells the
 * handler, and next() hands them out in order.
 */
#include "resip/stack/DnsInterface.h"

#include <arpa/nameser.h>
#include <netdb.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "resip/rutil/Log.h"

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::DNS

namespace resip
{

namespace
{
std::once_flag gAresInit;
// Cannot clash with an SRV index, since srvCallback() keeps at most 16 records.
const std::size_t kSelf = SIZE_MAX;
} // namespace

DnsInterface::DnsInterface(const std::vector<Data>& servers)
{
    std::call_once(gAresInit, [] { ares_library_init(ARES_LIB_INIT_ALL); });
    ares_options opts;
    std::memset(&opts, 0, sizeof(opts));
    opts.timeout = 2000;
    opts.tries = 2;
    // c-ares reads just the option fields whose bits are set here; ARES_OPT_TIMEOUTMS makes the
    // 2000 mean milliseconds, not seconds.
    int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
    if (ares_init_options(&mChannel, &opts, mask) != ARES_SUCCESS)
    {
        ErrLog(<< "DnsInterface(): cannot create a resolver channel");
        mChannel = nullptr;
        return;
    }
    if (!servers.empty())
    {
        Data csv;
        for (const Data& s : servers)
        {
            if (!csv.empty())
                csv += ",";
            csv += s;
        }
        if (ares_set_servers_ports_csv(mChannel, csv.c_str()) != ARES_SUCCESS)
            ErrLog(<< "DnsInterface(): bad server list " << csv);
    }
    mOk = true;
}

DnsInterface::~DnsInterface()
{
    // ares_destroy() ends open queries by calling their callbacks, so a DnsResult with an open
    // query must still exist here; one already released by destroy() counts down and deletes
    // itself.
    if (mChannel)
        ares_destroy(mChannel);
}

void DnsInterface::buildFdSet(FdSet& fdset)
{
    if (!mChannel)
        return;
    fd_set r, w;
    FD_ZERO(&r);
    FD_ZERO(&w);
    int n = ares_fds(mChannel, &r, &w);
    for (int fd = 0; fd < n; ++fd)
    {
        if (FD_ISSET(fd, &r))
            fdset.setRead(fd);
        if (FD_ISSET(fd, &w))
            fdset.setWrite(fd);
    }
}

void DnsInterface::process(FdSet& fdset)
{
    if (mChannel)
        ares_process(mChannel, &fdset.read, &fdset.write);
}

unsigned long DnsInterface::getTimeTillNextProcessMS()
{
    if (!mChannel)
        return 60000;
    timeval max;
    max.tv_sec = 60;
    max.tv_usec = 0;
    timeval tv;
    timeval* t = ares_timeout(mChannel, &max, &tv);
    // ares_timeout() returns max when no query is due sooner, so the wait is at most 60000 ms; 1 s
    // and 500000 us give 1500.
    return static_cast<unsigned long>(t->tv_sec) * 1000 +
           static_cast<unsigned long>(t->tv_usec) / 1000;
}

bool DnsInterface::isSupported(TransportType type) const
{
    // With no transport registered, UDP alone counts as supported.
    if (mTypes.empty())
        return type == UDP;
    for (TransportType t : mTypes)
        if (t == type)
            return true;
    return false;
}

DnsResult* DnsInterface::createDnsResult(DnsHandler* handler)
{
    return new DnsResult(*this, handler);
}

// ----------------------------------------------------------------- DnsResult

void DnsResult::lookup(const Uri& uri, TransportType type)
{
    mTarget = uri.host();
    mPort = uri.port();
    bool secure = uri.scheme().caseInsensitiveEquals("sips");
    // A transport parameter counts as explicit even when its text maps to UNKNOWN_TRANSPORT: the
    // default below then applies and NAPTR is skipped.
    bool explicitType = type != UNKNOWN_TRANSPORT || uri.exists(p_transport);
    if (type == UNKNOWN_TRANSPORT)
    {
        if (uri.exists(p_transport))
            type = toTransportType(uri.param(p_transport));
        if (type == UNKNOWN_TRANSPORT)
            type = secure ? TLS : UDP;
        // a stack without UDP reaches a plain sip target over TCP
        if (type == UDP && !mDns.isSupported(UDP) && mDns.isSupported(TCP))
            type = TCP;
    }
    mType = type;
    int defaultPort = type == TLS ? 5061 : 5060;

    if (DnsUtil::isIpAddress(mTarget))
    {
        // A numeric host needs no query, so the result is ready when lookup() returns and the
        // handler is not called. Without a port, TLS gives 5061 and the others 5060.
        Tuple t(mTarget, mPort ? mPort : defaultPort, mType, mTarget);
        mResults.push_back(t);
        mPending = false;
        return;
    }
    if (!mDns.ok())
    {
        mPending = false;
        return;
    }
    // A port in the URI rules out NAPTR and SRV, since SRV records would bring their own ports.
    if (mPort != 0)
    {
        queryHost(mTarget, kSelf);
        return;
    }
    mSecure = secure;
    if (!explicitType)
    {
        // RFC 3263 4.1: NAPTR records choose the transport when present
        DebugLog(<< "DnsResult::lookup(): NAPTR " << mTarget);
        ++mOutstanding;
        ares_query(mDns.channel(), mTarget.c_str(), ns_c_in, ns_t_naptr, &DnsResult::naptrCallback,
                   this);
        return;
    }
    querySrv(Data(secure || type == TLS ? "_sips._tcp."
                  : type == TCP         ? "_sip._tcp."
                                        : "_sip._udp.") +
             mTarget);
}

void DnsResult::querySrv(const Data& name)
{
    DebugLog(<< "DnsResult::lookup(): SRV " << name);
    // Counted before the call, because the callback takes it off again and may run inside
    // ares_query().
    ++mOutstanding;
    ares_query(mDns.channel(), name.c_str(), ns_c_in, ns_t_srv, &DnsResult::srvCallback, this);
}

void DnsResult::naptrCallback(void* arg, int status, int, unsigned char* abuf, int alen)
{
    DnsResult* self = static_cast<DnsResult*>(arg);
    --self->mOutstanding;
    // After destroy() the object lives on just for this count; checkDelete() may delete it, so
    // nothing may follow but the return.
    if (self->mDestroyed)
    {
        self->checkDelete();
        return;
    }
    ares_naptr_reply* naptr = nullptr;
    const ares_naptr_reply* best = nullptr;
    TransportType bestType = UNKNOWN_TRANSPORT;
    if (status == ARES_SUCCESS && ares_parse_naptr_reply(abuf, alen, &naptr) == ARES_SUCCESS)
    {
        for (const ares_naptr_reply* n = naptr; n; n = n->next)
        {
            Data flags(reinterpret_cast<const char*>(n->flags));
            Data service(reinterpret_cast<const char*>(n->service));
            TransportType t = UNKNOWN_TRANSPORT;
            if (service.caseInsensitiveEquals("SIPS+D2T"))
                t = TLS;
            else if (!self->mSecure && service.caseInsensitiveEquals("SIP+D2T"))
                t = TCP;
            else if (!self->mSecure && service.caseInsensitiveEquals("SIP+D2U"))
                t = UDP;
            // Flag "s" means the replacement is an SRV name, the one form handled here; records
            // for transports the stack lacks are passed over too.
            if (t == UNKNOWN_TRANSPORT || !flags.caseInsensitiveEquals("s") ||
                !self->mDns.isSupported(t))
                continue;
            // Lowest order wins, then lowest preference, and a tie keeps the earlier record: of
            // (10, 50), (10, 20) and (20, 1), the second is taken.
            if (!best || n->order < best->order ||
                (n->order == best->order && n->preference < best->preference))
            {
                best = n;
                bestType = t;
            }
        }
    }
    if (best)
    {
        self->mType = bestType;
        self->querySrv(Data(reinterpret_cast<const char*>(best->replacement)));
    }
    else
    {
        self->querySrv(Data(self->mSecure || self->mType == TLS ? "_sips._tcp."
                            : self->mType == TCP                ? "_sip._tcp."
                                                                : "_sip._udp.") +
                       self->mTarget);
    }
    // best points into this list, so it is freed after the replacement name has been used.
    if (naptr)
        ares_free_data(naptr);
}

void DnsResult::queryHost(const Data& host, std::size_t srvIndex)
{
    // hostCallback() owns and deletes this; it carries the SRV index because all A queries share
    // one callback.
    HostQuery* q = new HostQuery{this, srvIndex};
    ++mOutstanding;
    DebugLog(<< "DnsResult::lookup(): A " << host);
    ares_gethostbyname(mDns.channel(), host.c_str(), AF_INET, &DnsResult::hostCallback, q);
}

void DnsResult::srvCallback(void* arg, int status, int, unsigned char* abuf, int alen)
{
    DnsResult* self = static_cast<DnsResult*>(arg);
    --self->mOutstanding;
    if (self->mDestroyed)
    {
        self->checkDelete();
        return;
    }
    ares_srv_reply* srv = nullptr;
    if (status == ARES_SUCCESS && ares_parse_srv_reply(abuf, alen, &srv) == ARES_SUCCESS && srv)
    {
        for (ares_srv_reply* s = srv; s; s = s->next)
            self->mSrvs.push_back(Srv{s->priority, s->weight, s->port, Data(s->host), {}});
        ares_free_data(srv);
        // Lower priority first, then higher weight: (20, 0), (10, 5), (10, 60) becomes (10, 60),
        // (10, 5), (20, 0). Sorting and trimming must precede the queries, as each HostQuery keeps
        // an index into mSrvs.
        std::stable_sort(self->mSrvs.begin(), self->mSrvs.end(),
                         [](const Srv& a, const Srv& b) {
                             return a.priority != b.priority ? a.priority < b.priority
                                                             : a.weight > b.weight;
                         });
        if (self->mSrvs.size() > 16)
            self->mSrvs.resize(16);
        for (std::size_t i = 0; i < self->mSrvs.size(); ++i)
            self->queryHost(self->mSrvs[i].host, i);
    }
    else
    {
        // no SRV records: the host itself on the default port
        self->mPort = self->mType == TLS ? 5061 : 5060;
        self->queryHost(self->mTarget, kSelf);
    }
    if (self->mOutstanding == 0)
        self->done();
}

void DnsResult::hostCallback(void* arg, int status, int, hostent* host)
{
    HostQuery* q = static_cast<HostQuery*>(arg);
    DnsResult* self = q->result;
    std::size_t index = q->srvIndex;
    delete q;
    --self->mOutstanding;
    if (self->mDestroyed)
    {
        self->checkDelete();
        return;
    }
    if (status == ARES_SUCCESS && host && host->h_addrtype == AF_INET)
    {
        for (char** a = host->h_addr_list; *a; ++a)
        {
            sockaddr_in sin;
            std::memset(&sin, 0, sizeof(sin));
            sin.sin_family = AF_INET;
            // The address is copied out because c-ares frees the hostent after the callback
            // returns.
            std::memcpy(&sin.sin_addr, *a, sizeof(in_addr));
            int port = index == kSelf ? self->mPort : self->mSrvs[index].port;
            sin.sin_port = htons(static_cast<uint16_t>(port));
            Tuple t(reinterpret_cast<const sockaddr&>(sin), self->mType, self->mTarget);
            if (index == kSelf)
                self->mDirect.push_back(t);
            else
                self->mSrvs[index].addresses.push_back(t);
        }
    }
    if (self->mOutstanding == 0)
        self->done();
}

// Answers may arrive in any order; walking mSrvs gives the results in sorted order. mPending is
// cleared first so that available() is right inside handle(), and handle() comes last because the
// handler may call destroy(), which deletes this object once no query is open.
void DnsResult::done()
{
    for (const Srv& s : mSrvs)
        for (const Tuple& t : s.addresses)
            mResults.push_back(t);
    for (const Tuple& t : mDirect)
        mResults.push_back(t);
    mPending = false;
    DebugLog(<< "DnsResult: " << mTarget << " gave " << mResults.size() << " results");
    if (mHandler)
        mHandler->handle(this);
}

DnsResult::Type DnsResult::available() const
{
    if (mDestroyed)
        return Destroyed;
    if (!mResults.empty())
        return Available;
    return mPending ? Pending : Finished;
}

Tuple DnsResult::next()
{
    if (mResults.empty())
        return Tuple();
    Tuple t = mResults.front();
    mResults.pop_front();
    return t;
}

// The caller must not use the pointer after this: with no open query the object is deleted at
// once, otherwise by the last callback.
void DnsResult::destroy()
{
    mDestroyed = true;
    mHandler = nullptr;
    checkDelete();
}

void DnsResult::checkDelete()
{
    if (mDestroyed && mOutstanding == 0)
        delete this;
}

} // namespace resip
