/*
 * Prepares the network side of the engine: probes the SIP port, opens the RTP and RTCP sockets,
 * learns mapped addresses and the NAT type by STUN, and hands the results to an installed factory
 * that builds the connection pool. All state is static and so exists once per process, with
 * separate locks for the init flag, the pool pointer and the individual settings. The factory has
 * to be installed before init() for a pool to come about. deInit() destroys the pool and makes
 * another init() possible.
 */
#include "NatHelper.h"

#include "resip/rutil/Log.h"
#include "stun/Udp.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TRANSPORT

namespace brevanto
{

namespace
{
std::string dotted(unsigned ip)
{
    in_addr a;
    a.s_addr = htonl(ip);
    char buf[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &a, buf, sizeof(buf));
    return buf;
}

// The caller's buffer must hold 256 bytes: up to 255 characters and the terminator, which strncpy
// leaves out when the text is longer. A null buffer means the text is not wanted.
void copyError(char* errorText, const std::string& text)
{
    if (!errorText)
        return;
    std::strncpy(errorText, text.c_str(), 255);
    errorText[255] = 0;
}

// Guards the pool pointer wherever it is set, read or destroyed.
resip::Mutex& poolMutex()
{
    // Created on first use, because the factories are installed by a static object in another file
    // that may run before this file's own statics are constructed.
    static resip::Mutex m;
    return m;
}

const char* const kDiscoveryFailed =
    "NAT/Firewall discovery thread failed. Check your Internet connection.";
} // namespace

std::string NatHelper::mGlobalStunServerAddress;
std::string NatHelper::mLocalBindingAddress;
NatType NatHelper::mNatType = StunTypeUnknown;
ConnectionManager* NatHelper::mConnectionManager = nullptr;
bool NatHelper::mInitialized = false;
NetEventSink* NatHelper::mEventListeners = nullptr;
bool NatHelper::mForceTcpTransport = false;
bool NatHelper::mForceSymmNatType = false;
NatHelper::RouterType NatHelper::mRouterType = NatHelper::RouterTypeDefault;
resip::RWMutex NatHelper::mInitMutex;
resip::RWMutex NatHelper::mForceTcpTransportMutex;
resip::RWMutex NatHelper::mForceSymmNatTypeMutex;
resip::RWMutex NatHelper::mRouterTypeMutex;
NatHelper::PortMapperThread NatHelper::mPortMapperThread;
// Constant initialization, done before any static constructor runs, so a factory installed during
// loading is not overwritten here.
NatHelper::PoolFactory NatHelper::mPoolFactory = nullptr;
NatHelper::PoolDestroyer NatHelper::mPoolDestroyer = nullptr;

// Both pointers change under one lock, so a pool is not created while only half of the pair is in
// place.
void NatHelper::setConnectionPoolFactory(PoolFactory create, PoolDestroyer destroy)
{
    resip::Lock lock(poolMutex());
    mPoolFactory = create;
    mPoolDestroyer = destroy;
}

// Ports are cut to 16 bits. The socket stays -1 until getMapping() is asked to keep one.
NatHelper::NatHelperResponse::NatHelperResponse(bool error, const std::string& errorText,
                                                const std::string& localAddress, unsigned localPort,
                                                const std::string& mappedAddress,
                                                unsigned mappedPort, NatType natType)
    : mNatType(natType), mError(error), mErrorText(errorText),
      mMappedPort(static_cast<unsigned short>(mappedPort)), mMappedAddress(mappedAddress),
      mLocalAddress(localAddress), mLocalPort(static_cast<unsigned short>(localPort)), mSocket(-1)
{
    StackLog(<< "NatHelperResponse(): nat_type: " << natType);
    StackLog(<< "NatHelperResponse(): local_ip: " << localAddress);
    StackLog(<< "NatHelperResponse(): local_port: " << localPort);
    StackLog(<< "NatHelperResponse(): mapped_ip: " << mappedAddress);
    StackLog(<< "NatHelperResponse(): mapped_port: " << mappedPort);
}

NatHelper::PortMapperThread::~PortMapperThread()
{
    shutdown();
    join();
}

void NatHelper::PortMapperThread::thread() {}

// Returns true only when already initialized. Mapping and discovery errors do not stop it: the
// pool is still created and false is returned, while errorText may hold a reason. A response
// stored in sipResponse belongs to the caller.
bool NatHelper::init(NetEventSink* eventListeners, const std::string& stunServer,
                     const std::string& localAddress, unsigned sipPort, unsigned rtpPort,
                     unsigned rtcpPort, NatHelperResponse** sipResponse,
                     const std::string& relayUser, const std::string& relayDomain,
                     const std::string& relayCredential, const std::string& relayHost,
                     MediaEngine* mediaEngine, char* errorText)
{
    {
        resip::WriteLock lock(mInitMutex);
        if (mInitialized)
        {
            ErrLog(<< "init(): init cannot be called more than once!");
            return true;
        }
        mEventListeners = eventListeners;
        // Claimed before the slow network work, so a second init() running at the same time is
        // turned away. initialized() can therefore be true before the pool exists.
        mInitialized = true;
    }
    // An earlier run must be joined before the flag is cleared and the thread object started
    // again.
    mPortMapperThread.shutdown();
    mPortMapperThread.join();
    mPortMapperThread.resetShutdownFlag();
    mPortMapperThread.run();

    mLocalBindingAddress = localAddress;
    mGlobalStunServerAddress = stunServer;

    bool failed = false;
    // The SIP socket is closed after the probe, which leaves the port free to bind. An error here
    // is reported only through the response.
    NatHelperResponse* sip = getMapping(static_cast<unsigned short>(sipPort), true, false);
    if (sipResponse)
        *sipResponse = sip;
    else
        delete sip;

    int rtpSocket = -1;
    int rtcpSocket = -1;
    NatHelperResponse* rtp = getMapping(static_cast<unsigned short>(rtpPort), true, true);
    if (!rtp->mError)
    {
        // A retry may have moved to another port, so the number actually bound replaces the
        // requested one.
        rtpPort = rtp->mLocalPort;
        rtpSocket = rtp->mSocket;
    }
    else
    {
        failed = true;
        mNatType = StunTypeBlocked;
        ErrLog(<< "init(): getMapping for " << rtpPort << " failed");
        copyError(errorText, rtp->mErrorText);
    }
    delete rtp;

    // After an RTP failure RTCP is not tried, and its socket stays -1.
    if (!failed)
    {
        NatHelperResponse* rtcp = getMapping(static_cast<unsigned short>(rtcpPort), true, true);
        if (!rtcp->mError)
        {
            rtcpPort = rtcp->mLocalPort;
            rtcpSocket = rtcp->mSocket;
        }
        else
        {
            failed = true;
            mNatType = StunTypeBlocked;
            ErrLog(<< "init(): getMapping for " << rtcpPort << " failed");
            copyError(errorText, rtcp->mErrorText);
        }
        delete rtcp;
    }

    // Discovery is skipped when the type is already known, as when forced TCP mode made
    // getMapping() set it to blocked.
    if (!failed && mNatType == StunTypeUnknown)
    {
        mNatType = determineNatType(static_cast<unsigned short>(rtpPort), rtpSocket, rtcpSocket);
        if (mNatType == StunTypeFailure)
        {
            failed = true;
            copyError(errorText, kDiscoveryFailed);
            if (mEventListeners)
                mEventListeners->fireNetworkEvent(0, kDiscoveryFailed);
        }
    }
    if (failed)
        WarningLog(<< "init(): stun errors ignored");

    {
        // Held while the factory runs: getConnectionManager() waits until the pool is complete,
        // and the factory itself must not call it.
        resip::Lock lock(poolMutex());
        if (mPoolFactory)
            mConnectionManager =
                mPoolFactory(mLocalBindingAddress, rtpPort, rtcpPort, &rtpSocket, &rtcpSocket,
                             relayUser, relayDomain, relayCredential, relayHost, mediaEngine);
        else
        {
            ErrLog(<< "init(): no connection pool factory; no pool created");
            // With no pool to take the sockets over, they have to be closed here.
            if (rtpSocket >= 0)
                close(rtpSocket);
            if (rtcpSocket >= 0)
                close(rtcpSocket);
        }
    }
    {
        resip::WriteLock lock(mInitMutex);
        mInitialized = true;
    }
    return false;
}

bool NatHelper::initialized()
{
    resip::ReadLock lock(mInitMutex);
    return mInitialized;
}

// Sends the STUN request through a socket the caller has opened and still owns afterwards. The
// result is never null, carries success or error in mError, and must be deleted by the caller.
NatHelper::NatHelperResponse* NatHelper::getMapping(unsigned short port, int socket)
{
    bool error = false;
    std::string errorText;
    StunAddress4 nic = {0, 0};
    StunAddress4 server = {0, 0};
    if (!Stun::stunParseServerName(mLocalBindingAddress.c_str(), nic))
    {
        error = true;
        errorText = "error while parsing nic address: " + mLocalBindingAddress;
    }
    if (!Stun::stunParseServerName(mGlobalStunServerAddress.c_str(), server))
    {
        ErrLog(<< "getMapping(): " << mGlobalStunServerAddress << " is not a valid host name ");
        error = true;
    }
    StunAddress4 mapped = {0, 0};
    if (!error)
    {
        int fd = socket;
        if (Stun::stunOpenSocket(server, &mapped, port, &nic, true, &fd) == -1)
        {
            ErrLog(<< "getMapping(): failed to open stun socket on port " << port << ": " << errno);
            error = true;
            errorText = "failed to open stun socket";
        }
    }
    if (error)
        return new NatHelperResponse(true, errorText, "", 0, "", 0, mNatType);
    if (isForcedUsingVrlUap())
    {
        WarningLog(<< "getMapping(): force to tcp mode");
        // Changes the shared type, not just this response, so later mappings and init() see it
        // too.
        mNatType = StunTypeBlocked;
    }
    return new NatHelperResponse(false, "", mLocalBindingAddress, port, dotted(mapped.addr),
                                 mapped.port, mNatType);
}

// Opening failures and STUN failures share one counter: with retry on there are up to six
// attempts, the first on the given port and five on random ones. With keep the open socket passes
// to the caller in mSocket.
NatHelper::NatHelperResponse* NatHelper::getMapping(unsigned short port, bool retry, bool keep)
{
    StunAddress4 nic = {0, 0};
    if (!Stun::stunParseServerName(mLocalBindingAddress.c_str(), nic))
        return new NatHelperResponse(true,
                                     "error while parsing nic address: " + mLocalBindingAddress, "",
                                     0, "", 0, mNatType);
    int tries = 0;
    for (;;)
    {
        int fd = VocalUdp::openPort(port, nic.addr, false);
        if (fd < 0)
        {
            if (retry && tries <= 4)
            {
                ++tries;
                // The remainder runs from 0 to 64509, so the new port lies between 1024 and 65533,
                // above the privileged range.
                port = static_cast<unsigned short>(std::rand() % 64510 + 1024);
                continue;
            }
            return new NatHelperResponse(true, "failed to open port", "", 0, "", 0, mNatType);
        }
        NatHelperResponse* response = getMapping(port, fd);
        if (response->mError)
        {
            // Each attempt opens its own socket, so this one is closed whether or not another try
            // follows.
            close(fd);
            if (retry && tries <= 4)
            {
                ++tries;
                InfoLog(<< "getMapping(): port: " << port
                        << " failed. try an alternate port (nh1)");
                port = static_cast<unsigned short>(std::rand() % 64510 + 1024);
                delete response;
                continue;
            }
            return response;
        }
        if (keep)
            response->mSocket = fd;
        else
            close(fd);
        return response;
    }
}

// Returns the failure type without an event when an address cannot be parsed; otherwise the
// outcome is logged and sent to the listener.
NatType NatHelper::determineNatType(unsigned short port, int fd1, int fd2)
{
    NatType result = StunTypeFailure;
    StunAddress4 server = {0, 0};
    StunAddress4 nic = {0, 0};
    if (!Stun::stunParseServerName(mGlobalStunServerAddress.c_str(), server))
    {
        ErrLog(<< "determineNatType(): " << mGlobalStunServerAddress
               << " is not a valid host name ");
        return result;
    }
    if (!Stun::stunParseServerName(mLocalBindingAddress.c_str(), nic))
    {
        ErrLog(<< "determineNatType(): error while parsing nic address: " << mLocalBindingAddress);
        return result;
    }
    bool preservePort = false;
    bool hairpin = false;
    // Copies, because the STUN call takes pointers. They are passed only when both sockets are
    // valid; with just one, the call gets neither.
    int s1 = fd1;
    int s2 = fd2;
    result = Stun::stunNatType(server, true, &preservePort, &hairpin, port, &nic,
                               fd1 >= 0 && fd2 >= 0 ? &s1 : nullptr,
                               fd1 >= 0 && fd2 >= 0 ? &s2 : nullptr);
    InfoLog(<< "determineNatType(): "
            << (preservePort ? "NAT: preserves ports" : "NAT: random port"));
    InfoLog(<< "determineNatType(): " << (hairpin ? "NAT: will hairpin" : "NAT: will not hairpin"));

    const char* text;
    int event;
    // The event numbers are the listener's own and do not follow the order of the cases: open is
    // 1, symmetric NAT 7, failure 0. A new type needs a case here or it is reported as a failure.
    switch (result)
    {
    case StunTypeUnknown:
        text = "Unknown NAT/Firewall type";
        event = 4;
        break;
    case StunTypeOpen:
        text = "NAT Type is Open";
        event = 1;
        break;
    case StunTypeConeNat:
        text = "NAT Type is Full Cone";
        event = 2;
        break;
    case StunTypeRestrictedNat:
        text = "NAT Type is Restricted";
        event = 5;
        break;
    case StunTypePortRestrictedNat:
        text = "NAT Type is Port Restricted";
        event = 3;
        break;
    case StunTypeSymNat:
        text = "Symmetric NAT Type";
        event = 7;
        break;
    case StunTypeSymFirewall:
        text = "Symmetric Firewall";
        event = 8;
        break;
    case StunTypeBlocked:
        text = "NAT/Firewall type is BLOCKED!";
        event = 6;
        break;
    default:
        text = "Your NAT/Firewall discovery resulted in failure!";
        event = 0;
        break;
    }
    InfoLog(<< "determineNatType(): " << text);
    if (mEventListeners)
        mEventListeners->fireNetworkEvent(event, text);
    return result;
}

bool NatHelper::deInit()
{
    // Lock order is init lock, then pool lock. init() never holds both, so code that holds the
    // pool lock must not ask for the init lock.
    resip::WriteLock lock(mInitMutex);
    ConnectionManager* pool;
    {
        resip::Lock poolLock(poolMutex());
        pool = mConnectionManager;
        mConnectionManager = nullptr;
        // Runs under the pool lock, so the destroyer must not call getConnectionManager().
        if (pool && mPoolDestroyer)
            mPoolDestroyer(pool);
    }
    // Back to unknown, otherwise the next init() would skip discovery and keep the old type.
    mNatType = StunTypeUnknown;
    mInitialized = false;
    return false;
}

// The lock covers reading the pointer, not using it. The pool must not be used after deInit(), and
// the result is null before init() has created one.
ConnectionManager* NatHelper::getConnectionManager()
{
    resip::Lock lock(poolMutex());
    return mConnectionManager;
}

bool NatHelper::forceSymmNatType(bool force, char*)
{
    resip::WriteLock lock(mForceSymmNatTypeMutex);
    mForceSymmNatType = force;
    return false;
}

// Read by getMapping(), so it affects mappings made from now on; set it before init() to have
// discovery skipped. Always returns false and writes no text.
bool NatHelper::forceUseVrlUap(bool force, char*)
{
    resip::WriteLock lock(mForceTcpTransportMutex);
    mForceTcpTransport = force;
    return false;
}

bool NatHelper::isForcedUsingSymmNatType()
{
    resip::ReadLock lock(mForceSymmNatTypeMutex);
    return mForceSymmNatType;
}

bool NatHelper::isForcedUsingVrlUap()
{
    resip::ReadLock lock(mForceTcpTransportMutex);
    return mForceTcpTransport;
}

// Only records the value under its own lock; nothing is reconfigured by the call.
void NatHelper::setRouterType(RouterType type)
{
    resip::WriteLock lock(mRouterTypeMutex);
    mRouterType = type;
}

NatHelper::RouterType NatHelper::getRouterType()
{
    resip::ReadLock lock(mRouterTypeMutex);
    return mRouterType;
}

} // namespace brevanto
