// A small object front over the STUN tests: one classification per object
// and port mappings that fall back to random and well-known ports, and at
// last to an advisory to use the relay or the tunnel.
#pragma once

#include "BrevantoListeners.h"
#include "NetEventSink.h"
#include "stun/Stun.h"

#include <cstdint>
#include <string>

namespace brevanto
{

// The kind of port a mapping is for; kind 0 triggers the one-time NAT
// classification.
typedef int BREVNH_PORT_TYPE;

struct StunDiscoveryResult
{
    NatType natType;
    uint16_t mappedPort;
    uint32_t mappedAddress;
    int32_t result[3];
};

class StunClient
{
public:
    StunClient(const std::string& stunServer, const std::string& localAddress, unsigned short port,
               NetEventSink* listeners);

    int getNatFirewallType();
    // True when the classification failed.
    bool detectNatFirewallType(long port);
    // Reports the current NAT type as a network event; returns 0.
    int parseNatType();
    // Always 0; failure shows in advisory and errorText.
    int getMapping(BREVNH_PORT_TYPE portKind, char* localAddress, unsigned short* port,
                   char* mappedAddress, unsigned short* mappedPort, bool* advisory, char* errorText,
                   bool returnSocket, int* socket);
    // One STUN operation per local interface (test 0 classification, -2
    // mapping, -1 port pair, other: that test); the packed codes or -1.
    int startDiscovery(const char* stunServer, bool verbose, const char* nicAddress1,
                       const char* nicAddress2, const char* nicAddress3, char* sourcePort,
                       long testNumber, StunDiscoveryResult& result,
                       BrevantoNetworkEventsListener* listener, bool* failed, char* errorText,
                       bool returnSocket, int* socket);

private:
    unsigned short mPort;
    std::string mLocalAddress;
    std::string mStunServer;
    unsigned short mWellKnownPorts[3];
    int mWellKnownCount;
    int mStep;
    bool mAdvisory;
    bool mNatDetected;
    StunDiscoveryResult mResult;
    NetEventSink* mListeners;
};

} // namespace brevanto
