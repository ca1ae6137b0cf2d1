/*
 * Announces the local SIP service over DNS-SD, watches for peers of the same service type and
 * turns a peer's user and domain into an IPv4 address and port. One thread registers the names,
 * then pumps browse replies into a static map of near-by peers; callers on other threads look a
 * peer up there and resolve it synchronously. The daemon library runs callbacks only inside
 * DNSServiceProcessResult, so a reply arrives on the thread that is waiting for it. The map and
 * the resolve result are shared by all instances, each under its own lock. Parameters must be set
 * before the thread starts. Functions that take an errorText return true on failure.
 */
#include "Rendezvous.h"

#include "resip/rutil/Log.h"
#include "resip/rutil/Timer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// The resip log macros expand to this name, so it has to be defined before the first of them is
// used.
#define RESIPROCATE_SUBSYSTEM resip::Subsystem::APP

namespace brevanto
{

namespace
{
// Used for browsing and resolving; serviceRegister spells the same type out itself, so the two
// must change together or peers no longer find each other.
const char* const kServiceType = "_sip._udp";
const size_t kMaxInstanceName = 64;

// A non-null buffer must hold at least 256 bytes, whatever its real size, as no length is passed
// in. Longer text is cut and still terminated.
void setErr(char* errorText, const char* text)
{
    if (!errorText)
        return;
    std::snprintf(errorText, 256, "%s", text);
}

void clearErr(char* errorText)
{
    if (errorText)
        std::memset(errorText, 0, 256);
}

// Waits up to the given time for fd to be readable: 1 readable, 0 time-out,
// -1 error.
int waitReadable(int fd, int seconds)
{
    // FD_SET on a descriptor outside 0 to FD_SETSIZE - 1 would write outside the set, so such a
    // descriptor counts as an error.
    if (fd < 0 || fd >= FD_SETSIZE)
        return -1;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv = {seconds, 0};
    int rc;
    // A signal only interrupts the wait and is no failure. select leaves the set unmodified when
    // it fails, so it can be reused without being filled again.
    do
    {
        rc = select(fd + 1, &set, nullptr, nullptr, &tv);
    } while (rc < 0 && errno == EINTR);
    return rc < 0 ? -1 : (rc > 0 ? 1 : 0);
}

// Same results as waitReadable, with the limit in milliseconds for callers that work towards a
// deadline.
int waitReadableMs(int fd, int ms)
{
    if (fd < 0 || fd >= FD_SETSIZE)
        return -1;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    // tv_usec must stay below one million, hence the split: 1500 ms becomes 1 s and 500000 us.
    timeval tv = {ms / 1000, (ms % 1000) * 1000};
    int rc;
    do
    {
        rc = select(fd + 1, &set, nullptr, nullptr, &tv);
    } while (rc < 0 && errno == EINTR);
    return rc < 0 ? -1 : (rc > 0 ? 1 : 0);
}

// The user and domain of an instance name "sip:user@domain[:port]"; false
// when it names no user.
bool splitInstanceName(const std::string& name, std::string& user, std::string& domain)
{
    if (name.find("sip:") == std::string::npos)
        return false;
    std::string::size_type colon = name.find(':');
    if (colon == std::string::npos)
        return false;
    std::string rest = name.substr(colon + 1);
    std::string::size_type at = rest.find('@');
    // Without an "@" the whole rest is the user and the domain is empty: "sip:ann" gives "ann" and
    // "".
    if (at == std::string::npos)
    {
        user = rest;
        domain.clear();
        return true;
    }
    user = rest.substr(0, at);
    std::string afterAt = rest.substr(at + 1);
    // Cuts off a port if there is one: "sip:ann@home:5060" gives "ann" and "home". With no colon,
    // find returns npos and substr keeps the whole text.
    domain = afterAt.substr(0, afterAt.find(':'));
    return true;
}

// Serialises parseRendezvousHeader. As a function-local static the mutex is built on first use, so
// it does not depend on the order in which static objects are constructed.
resip::Mutex& headerMutex()
{
    static resip::Mutex m;
    return m;
}
} // namespace

// Each peer with a user is entered twice, under "user@domain" and under its full instance name,
// both leading to the instance name. Guarded by mRendezvousListenerLock.
std::map<std::string, std::string> Rendezvous::mNearByTalvos;
resip::RWMutex Rendezvous::mRendezvousListenerLock;
// Held for a whole resolve, because the result travels through the static members below.
// serviceResolveReply writes them without locking, since it runs inside the call that already
// holds this lock; taking it there would block for good.
resip::RWMutex Rendezvous::mServiceResolveLock;
std::string Rendezvous::mServiceResolvedIpAddress;
unsigned short Rendezvous::mServiceResolvedPort = 0;
bool Rendezvous::mServiceResolvedOk = false;
// Interface index 0 lets DNS-SD work on all suitable interfaces.
uint32_t Rendezvous::mOpInterface = 0;
bool Rendezvous::mInitialized = false;
bool Rendezvous::mServiceResolveReplied = false;

Rendezvous::Rendezvous(int accountIndex, NetEventSink* eventListeners)
    : mRegisterRef1(nullptr), mRegisterRef2(nullptr), mBrowseRef(nullptr), mSipPort(0),
      mEventListeners(eventListeners), mAccountIndex(accountIndex)
{
    // The result fields are static, so a new object waits here for a resolve in progress on
    // another one before clearing them.
    resip::WriteLock lock(mServiceResolveLock);
    mServiceResolvedOk = false;
    mServiceResolvedPort = 0;
    mServiceResolvedIpAddress.clear();
}

Rendezvous::~Rendezvous()
{
    // The thread uses this object's members and passes it as callback context, so it must have
    // ended before they are destroyed. The browse loop checks the flag after waits of at most a
    // second, so join can block for about that long.
    shutdown();
    join();
}

bool Rendezvous::setParams(const char* user, const char* userId, const char* domain,
                           const char* localAddress, unsigned short sipPort, const char* version,
                           char* errorText)
{
    // The flag is static: once one instance has registered, setParams is refused on every instance
    // until resetShutdownFlag clears it.
    if (mInitialized)
    {
        setErr(errorText, "already initialized!");
        return true;
    }
    const std::string d = domain ? domain : "";
    mInstanceName1 = std::string("sip:") + (user ? user : "") + "@" + d;
    mOpInterface = 0;
    mSipPort = sipPort;
    mLocalAddress = localAddress ? localAddress : "";
    mVersion = version ? version : "";
    if (mInstanceName1.size() > kMaxInstanceName)
    {
        ErrLog(<< "setParams(): service name too large! size: " << mInstanceName1.size());
        setErr(errorText, "service name too large!");
        return true;
    }
    if (userId && *userId)
    {
        mInstanceName2 = std::string("sip:") + userId + "@" + d;
        if (mInstanceName2.size() > kMaxInstanceName)
        {
            ErrLog(<< "setParams(): service name too large! size: " << mInstanceName2.size());
            setErr(errorText, "service name too large!");
            return true;
        }
    }
    return false;
}

// Needed before the thread is run again: it lifts the shutdown request and lets setParams accept
// new values. Ending the thread does neither.
void Rendezvous::resetShutdownFlag()
{
    clearShutdown();
    mInitialized = false;
}

// Sends one registration and waits for the daemon's reply. After a failed wait *ref stays set, and
// thread() releases it.
bool Rendezvous::serviceRegister(DNSServiceRef* ref, const std::string& instanceName,
                                 char* errorText)
{
    // The callback sets this local through its address, so the reference must not be processed
    // after this method has returned. Later code only deallocates it.
    bool replied = false;
    DNSServiceErrorType rc =
        DNSServiceRegister(ref, 0, mOpInterface, instanceName.c_str(), "_sip._udp.", "", nullptr,
                           htons(mSipPort), 0, nullptr, serviceRegisterReplyCallBack, &replied);
    if (rc != kDNSServiceErr_NoError)
    {
        char text[256];
        std::snprintf(text, sizeof(text), "DNSServiceRegister returned %d", rc);
        setErr(errorText, text);
        *ref = nullptr;
        return true;
    }
    // Results are processed only once the reference's socket is readable;
    // the daemon's reply may take several rounds (name probing).
    const int fd = DNSServiceRefSockFD(*ref);
    for (int waited = 0; !replied; ++waited)
    {
        int w = waitReadable(fd, 1);
        // With no traffic this gives up when waited is 10, after eleven waits of one second. A
        // shutdown request ends it at the first wait that times out.
        if (w < 0 || (w == 0 && (waited >= 10 || isShutdown())))
        {
            setErr(errorText, "no reply from the DNS-SD daemon to the registration");
            return true;
        }
        if (w == 0)
            continue;
        rc = DNSServiceProcessResult(*ref);
        if (rc != kDNSServiceErr_NoError)
        {
            char text[256];
            std::snprintf(text, sizeof(text), "DNSServiceProcessResult returned %d", rc);
            setErr(errorText, text);
            return true;
        }
    }
    return false;
}

bool Rendezvous::init(char* errorText)
{
    clearErr(errorText);
    // The second name is tried only after the first has succeeded. If it fails, the first
    // reference stays open until the cleanup in thread().
    if (serviceRegister(&mRegisterRef1, mInstanceName1, errorText) ||
        serviceRegister(&mRegisterRef2, mInstanceName2, errorText))
    {
        ErrLog(<< "init(): serviceRegister returned an error");
        return true;
    }
    mInitialized = true;
    return false;
}

bool Rendezvous::serviceBrowse(char* errorText)
{
    // The object itself is the callback context; this holds because the destructor joins the
    // thread that processes the replies.
    DNSServiceErrorType rc = DNSServiceBrowse(&mBrowseRef, 0, mOpInterface, kServiceType, nullptr,
                                              serviceBrowseReplyCallBack, this);
    if (rc != kDNSServiceErr_NoError)
    {
        char text[256];
        std::snprintf(text, sizeof(text), "DNSServiceBrowse returned %d", rc);
        setErr(errorText, text);
        mBrowseRef = nullptr;
        return true;
    }
    return false;
}

// Registers, browses until shutdown or an unrecoverable error, then releases everything. The
// registration references are kept open throughout, since deallocating one withdraws its name from
// the network.
void Rendezvous::thread()
{
    char errorText[256] = {0};
    if (init(errorText))
    {
        ErrLog(<< "thread(): initialization failed: " << errorText);
    }
    else if (serviceBrowse(errorText))
    {
        ErrLog(<< "thread(): ERROR: " << errorText);
    }
    else
    {
        while (!isShutdown())
        {
            // The one-second limit is what lets the loop notice a shutdown while no peer comes or
            // goes.
            int rc = waitReadable(DNSServiceRefSockFD(mBrowseRef), 1);
            if (rc < 0)
            {
                ErrLog(<< "thread(): ERROR while select: " << errno);
                break;
            }
            if (rc == 0)
                continue;
            DNSServiceErrorType err = DNSServiceProcessResult(mBrowseRef);
            if (err != kDNSServiceErr_NoError)
            {
                ErrLog(<< "thread(): DNSServiceProcessResult returned " << err);
                // After a processing error the old browse is dropped and a new one started. If
                // that fails too, serviceBrowse has left the reference null and the cleanup below
                // skips it.
                DNSServiceRefDeallocate(mBrowseRef);
                mBrowseRef = nullptr;
                if (serviceBrowse(errorText))
                {
                    ErrLog(<< "thread(): ERROR: " << errorText);
                    break;
                }
                // Keeps the loop from spinning when the daemon fails again and again.
                usleep(500 * 1000);
            }
        }
    }
    // Reached on every path, including a failed init, so some references may still be null.
    for (DNSServiceRef* ref : {&mBrowseRef, &mRegisterRef1, &mRegisterRef2})
    {
        if (*ref)
        {
            DNSServiceRefDeallocate(*ref);
            *ref = nullptr;
        }
    }
}

void DNSSD_API Rendezvous::serviceRegisterReplyCallBack(DNSServiceRef, DNSServiceFlags,
                                                        DNSServiceErrorType errorCode,
                                                        const char* name, const char* regtype,
                                                        const char* domain, void* context)
{
    // Set for any reply, errors included: it ends the wait in serviceRegister, while the error
    // code itself is only logged here.
    if (context)
        *static_cast<bool*>(context) = true;
    if (errorCode == kDNSServiceErr_NoError)
        InfoLog(<< "serviceRegisterReplyCallBack(): Name now registered and active: "
                << (name ? name : "") << "." << (regtype ? regtype : "") << (domain ? domain : ""));
    else if (errorCode == kDNSServiceErr_NameConflict)
        WarningLog(<< "serviceRegisterReplyCallBack(): Name in use, please choose another");
    else
        ErrLog(<< "serviceRegisterReplyCallBack(): Error " << errorCode);
}

void DNSSD_API Rendezvous::serviceBrowseReplyCallBack(DNSServiceRef, DNSServiceFlags flags,
                                                      uint32_t, DNSServiceErrorType errorCode,
                                                      const char* serviceName, const char* regtype,
                                                      const char*, void* context)
{
    if (errorCode != kDNSServiceErr_NoError || !context || !serviceName)
        return;
    Rendezvous* self = static_cast<Rendezvous*>(context);
    // A reply without the Add flag means that the service has gone, which is event 1.
    const int event = (flags & kDNSServiceFlagsAdd) ? 0 : 1;
    std::string user;
    std::string domain;
    bool named = splitInstanceName(serviceName, user, domain);
    // The temporary timestamp and the local strings live until the call returns, so the listener
    // must copy whatever it wants to keep.
    self->fireRendezvousServiceListener(printTimeStamp().c_str(), event, regtype, serviceName,
                                        named ? user.c_str() : nullptr,
                                        named ? domain.c_str() : nullptr);
}

void Rendezvous::fireRendezvousServiceListener(const char* timeStamp, int event,
                                               const char* serviceType, const char* instanceName,
                                               const char* user, const char* domain)
{
    // The listener is called with this lock held, so it must not call the public serviceResolve,
    // which takes the same lock for reading.
    resip::WriteLock lock(mRendezvousListenerLock);
    if (isShutdown())
        return;
    // Keeps a listener's exception from unwinding through the C library that made the callback.
    // The listener comes first, so if it throws, the map stays unchanged.
    try
    {
        if (mEventListeners)
            mEventListeners->fireRendezvousEvent(timeStamp, event, domain, serviceType,
                                                 instanceName, mAccountIndex, user, nullptr);
        const std::string name = instanceName ? instanceName : "";
        if (event == 0)
        {
            if (user)
                mNearByTalvos[std::string(user) + "@" + (domain ? domain : "")] = name;
            mNearByTalvos[name] = name;
        }
        else
        {
            if (user)
                mNearByTalvos.erase(std::string(user) + "@" + (domain ? domain : ""));
            mNearByTalvos.erase(name);
        }
    }
    catch (...)
    {
        ErrLog(<< "fireRendezvousServiceListener(): RendezvousListener failed to fire!");
    }
}

// Only starts the request; the answer reaches serviceResolveReply once the caller processes the
// reference.
DNSServiceErrorType Rendezvous::serviceResolve(const std::string& instanceName, DNSServiceRef* ref)
{
    return DNSServiceResolve(ref, 0, mOpInterface, instanceName.c_str(), kServiceType, "local",
                             serviceResolveReply, nullptr);
}

void DNSSD_API Rendezvous::serviceResolveReply(DNSServiceRef, DNSServiceFlags, uint32_t,
                                               DNSServiceErrorType errorCode, const char* fullname,
                                               const char* hosttarget, uint16_t port,
                                               uint16_t txtLen, const unsigned char*, void*)
{
    // Set before any check, so a failed reply also ends the caller's wait. Success is told by
    // mServiceResolvedOk, which the caller cleared beforehand.
    mServiceResolveReplied = true;
    if (errorCode != kDNSServiceErr_NoError || !hosttarget)
        return;
    // DNS-SD hands the port over in network byte order, just as serviceRegister passes it in.
    mServiceResolvedPort = ntohs(port);
    InfoLog(<< "serviceResolveReply(): " << printTimeStamp() << (fullname ? fullname : "")
            << " can be reached at " << hosttarget << ":" << mServiceResolvedPort);
    std::string host = hosttarget;
    // The target is a fully qualified name; "box.local." is looked up as "box.local".
    if (!host.empty() && host.back() == '.')
        host.pop_back();
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    // Asking for IPv4 only is what makes the cast to sockaddr_in below valid. The first address
    // returned is the one used.
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res)
    {
        ErrLog(<< "serviceResolveReply(): failed to resolve address for host " << hosttarget);
        mServiceResolvedOk = false;
        if (res)
            freeaddrinfo(res);
        return;
    }
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, text, sizeof(text));
    freeaddrinfo(res);
    mServiceResolvedIpAddress = text;
    mServiceResolvedOk = true;
    DebugLog(<< "serviceResolveReply(): TXT record of " << txtLen << " bytes");
}

bool Rendezvous::serviceResolve(const char* user, const char* domain, bool* nearBy, char* address,
                                unsigned addressSize, unsigned short* port, char* errorText)
{
    resip::WriteLock lock(mServiceResolveLock);
    mServiceResolvedOk = false;
    mServiceResolvedIpAddress.clear();
    mServiceResolvedPort = 0;
    const std::string key = std::string(user ? user : "") + "@" + (domain ? domain : "");
    std::string instanceName;
    {
        // The name is copied and the lock released before the network wait, so the browse thread
        // can go on updating the map meanwhile.
        resip::ReadLock readLock(mRendezvousListenerLock);
        auto it = mNearByTalvos.find(key);
        if (it == mNearByTalvos.end())
        {
            InfoLog(<< "serviceResolve(): " << key << " is not near by");
            // An unknown peer is no failure: the result is false and address and port stay
            // untouched, so callers must look at nearBy before using them.
            if (nearBy)
                *nearBy = false;
            return false;
        }
        instanceName = it->second;
    }
    InfoLog(<< "serviceResolve(): " << key << " is near by");
    if (nearBy)
        *nearBy = true;
    InfoLog(<< "serviceResolve(): Resolving via mDNS for service instance name: " << instanceName);
    DNSServiceRef ref = nullptr;
    mServiceResolveReplied = false;
    DNSServiceErrorType rc = serviceResolve(instanceName, &ref);
    if (rc != kDNSServiceErr_NoError)
    {
        ErrLog(<< "serviceResolve(): serviceResolve Error: " << rc);
        setErr(errorText, "DNSServiceResolve refused the request");
        return true;
    }
    bool failed = false;
    bool replied = false;
    const int fd = DNSServiceRefSockFD(ref);
    // One second for all rounds together: if the first takes 300 ms, the next waits at most 700
    // ms. The host lookup inside the callback is not bounded by it.
    const int64_t deadline = static_cast<int64_t>(resip::Timer::getTimeMs()) + 1000;
    while (!replied)
    {
        const int64_t left = deadline - static_cast<int64_t>(resip::Timer::getTimeMs());
        if (left <= 0)
            break;
        int w = waitReadableMs(fd, static_cast<int>(left));
        if (w < 0)
        {
            ErrLog(<< "serviceResolve(): ERROR while select: " << errno);
            failed = true;
            break;
        }
        if (w == 0)
            break;
        DNSServiceErrorType err = DNSServiceProcessResult(ref);
        char text[256];
        std::snprintf(text, sizeof(text), "DNSServiceProcessResult returned %d\n", err);
        // Written after every round, with code 0 on success as well, so only the return value
        // tells whether the resolve failed.
        setErr(errorText, text);
        if (err != kDNSServiceErr_NoError)
        {
            ErrLog(<< "serviceResolve(): DNSServiceProcessResult returned " << err);
            break;
        }
        // Processing may return without having run the callback, so the loop goes by the flag the
        // callback sets.
        replied = mServiceResolveReplied;
    }
    DNSServiceRefDeallocate(ref);
    if (failed)
        return true;
    // A time-out, a processing error and a failed host lookup all end here, as only a completed
    // lookup sets the flag.
    if (!mServiceResolvedOk)
    {
        setErr(errorText, "Rendezvous Service failed to resolve on call back");
        return true;
    }
    // Counts the terminator: an address of 9 characters needs an addressSize of at least 10.
    if (mServiceResolvedIpAddress.size() + 1 > addressSize)
    {
        setErr(errorText, "ipaddr size too small to fit results!");
        return true;
    }
    std::memcpy(address, mServiceResolvedIpAddress.c_str(), mServiceResolvedIpAddress.size() + 1);
    if (port)
        *port = mServiceResolvedPort;
    mServiceResolvedOk = false;
    return false;
}

std::string Rendezvous::printTimeStamp()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    tm local;
    localtime_r(&tv.tv_sec, &local);
    char buf[32];
    // Milliseconds are truncated, so 42999 us prints as 042. The two trailing blanks separate the
    // time from the name logged straight after it.
    std::snprintf(buf, sizeof(buf), "%2d:%02d:%02d.%03d  ", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(tv.tv_usec / 1000));
    return buf;
}

bool Rendezvous::getRendezvousSipHeader(char* out, unsigned size, const char* address,
                                        unsigned sipPort, unsigned rtpPort, char* errorText)
{
    clearErr(errorText);
    char sip[32];
    char rtp[32];
    std::snprintf(sip, sizeof(sip), "%u", sipPort);
    std::snprintf(rtp, sizeof(rtp), "%u", rtpPort);
    // Gives "a1 ADDRESS n1 5060 r0 8000". parseRendezvousHeader counts on exactly one blank after
    // each two-character key.
    const std::string header =
        std::string("a1 ") + (address ? address : "") + " n1 " + sip + " r0 " + rtp;
    // Nothing is written to out unless the whole text and its terminator fit.
    if (!out || header.size() + 1 > size)
    {
        setErr(errorText, "buffer size too small!");
        return true;
    }
    std::memcpy(out, header.c_str(), header.size() + 1);
    return false;
}

bool Rendezvous::parseRendezvousHeader(const char* header, std::string& address, unsigned& sipPort,
                                       unsigned& rtpPort, char* errorText)
{
    resip::Lock lock(headerMutex());
    clearErr(errorText);
    const std::string text = header ? header : "";
    const std::string::size_type a1 = text.find("a1");
    if (a1 == std::string::npos)
    {
        setErr(errorText, "invalid redezvous header. a1 field not found");
        return true;
    }
    const std::string::size_type n1 = text.find("n1");
    if (n1 == std::string::npos)
    {
        setErr(errorText, "invalid redezvous header. n1 field not found");
        return true;
    }
    const std::string::size_type r0 = text.find("r0");
    if (r0 == std::string::npos)
    {
        setErr(errorText, "invalid redezvous header. r0 field not found");
        return true;
    }
    std::string addr;
    // With "a1" at 0 and a 9-character address, "n1" is at 13 and the length is 13 - 1 - 3 = 9. If
    // "n1" comes earlier or the value is missing, the unsigned subtraction could wrap; addr then
    // stays empty and the IPv4 check refuses it.
    if (n1 >= a1 + 5)
        addr = text.substr(a1 + 3, n1 - 1 - (a1 + 3));
    auto number = [&text](std::string::size_type key, long* value)
    {
        *value = 0;
        // A key with nothing after it yields port 0 and is accepted, so callers can receive 0.
        if (key + 3 >= text.size())
            return true;
        const char* start = text.c_str() + key + 3;
        char* end = nullptr;
        // strtol does not reset errno when it succeeds, so an old error would otherwise be taken
        // for an overflow.
        errno = 0;
        *value = std::strtol(start, &end, 10);
        return errno == 0 && *value >= 0 && *value <= 65535;
    };
    long sip = 0;
    long rtp = 0;
    // The peer's texts decide where media is sent: only a dotted IPv4
    // address and real port numbers are taken.
    in_addr check;
    if (inet_pton(AF_INET, addr.c_str(), &check) != 1)
    {
        setErr(errorText, "invalid redezvous header. a1 field is not an IPv4 address");
        return true;
    }
    if (!number(n1, &sip) || !number(r0, &rtp))
    {
        setErr(errorText, "invalid redezvous header. port out of range");
        return true;
    }
    // Assigned only after all checks have passed, so a refused header leaves the caller's values
    // as they were.
    address = addr;
    sipPort = static_cast<unsigned>(sip);
    rtpPort = static_cast<unsigned>(rtp);
    InfoLog(<< "parseRendezvousHeader(): parsed local ipaddr: " << address
            << " local sip_port: " << sipPort << " remote rtp_port: " << rtpPort);
    return false;
}

} // namespace brevanto
