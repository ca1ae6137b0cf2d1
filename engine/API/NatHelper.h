// Public addresses of the engine: STUN port mappings, the NAT class, the
// pool of connection pairs and the switches that push media to the relay.
#pragma once

#include "NetEventSink.h"
#include "resip/rutil/Lockable.h"
#include "resip/rutil/ThreadIf.h"
#include "stun/Stun.h"

#include <string>

namespace brevanto
{

class ConnectionManager;
class MediaEngine;

class NatHelper
{
public:
    enum RouterType
    {
        RouterTypeNone = 0,
        RouterTypeUpnp = 1,
        RouterTypeDefault = 2
    };

    // The result of one port mapping; the caller deletes it.
    class NatHelperResponse
    {
    public:
        NatHelperResponse(bool error, const std::string& errorText, const std::string& localAddress,
                          unsigned localPort, const std::string& mappedAddress, unsigned mappedPort,
                          NatType natType);

        NatType mNatType;
        bool mError;
        std::string mErrorText;
        unsigned short mMappedPort;
        std::string mMappedAddress;
        std::string mLocalAddress;
        unsigned short mLocalPort;
        int mSocket;
    };

    class PortMapperThread : public resip::ThreadIf
    {
    public:
        ~PortMapperThread() override;
        void thread() override;
        void resetShutdownFlag() { clearShutdown(); }
    };

    // Creates and destroys the pool of connection pairs (new and delete of a
    // ConnectionManager with these arguments); installed by the media
    // transport. Without it init creates no pool.
    typedef ConnectionManager* (*PoolFactory)(
        const std::string& localAddress, unsigned rtpPort, unsigned rtcpPort, int* rtpSocket,
        int* rtcpSocket, const std::string& relayUser, const std::string& relayDomain,
        const std::string& relayCredential, const std::string& relayHost, MediaEngine* mediaEngine);
    typedef void (*PoolDestroyer)(ConnectionManager* pool);
    static void setConnectionPoolFactory(PoolFactory create, PoolDestroyer destroy);

    // Maps the SIP, RTP and RTCP ports, classifies the NAT and creates the
    // pool. True only when refused because already initialised.
    static bool init(NetEventSink* eventListeners, const std::string& stunServer,
                     const std::string& localAddress, unsigned sipPort, unsigned rtpPort,
                     unsigned rtcpPort, NatHelperResponse** sipResponse,
                     const std::string& relayUser, const std::string& relayDomain,
                     const std::string& relayCredential, const std::string& relayHost,
                     MediaEngine* mediaEngine, char* errorText);
    static bool initialized();
    // One binding on a socket the caller keeps.
    static NatHelperResponse* getMapping(unsigned short port, int socket);
    // A fresh socket on port (or alternate ports with retry), mapped; handed
    // over in the response with keep, closed otherwise.
    static NatHelperResponse* getMapping(unsigned short port, bool retry, bool keep);
    static bool deInit();
    static ConnectionManager* getConnectionManager();

    static bool forceSymmNatType(bool force, char* errorText);
    static bool forceUseVrlUap(bool force, char* errorText);
    static bool isForcedUsingSymmNatType();
    static bool isForcedUsingVrlUap();
    static void setRouterType(RouterType type);
    static RouterType getRouterType();

private:
    static NatType determineNatType(unsigned short port, int fd1, int fd2);

    static std::string mGlobalStunServerAddress;
    static std::string mLocalBindingAddress;
    static NatType mNatType;
    static ConnectionManager* mConnectionManager;
    static bool mInitialized;
    static NetEventSink* mEventListeners;
    static bool mForceTcpTransport;
    static bool mForceSymmNatType;
    static RouterType mRouterType;
    static resip::RWMutex mInitMutex;
    static resip::RWMutex mForceTcpTransportMutex;
    static resip::RWMutex mForceSymmNatTypeMutex;
    static resip::RWMutex mRouterTypeMutex;
    static PortMapperThread mPortMapperThread;
    static PoolFactory mPoolFactory;
    static PoolDestroyer mPoolDestroyer;
};

} // namespace brevanto
