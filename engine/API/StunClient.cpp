/*
 * Finds out through a STUN server how the network treats this host: which public address and port
 * a local port is mapped to, and what class of NAT or firewall lies between. startDiscovery does
 * the probing, with testNumber choosing the kind. getMapping calls it repeatedly, going from the
 * caller's port to random and then well-known ports, and after the first mapping for port kind 0
 * has the NAT classified and reported. The stage reached, the advisory and the NAT result stay in
 * the object, so later calls depend on earlier ones.
 */
#include "StunClient.h"

#include "resip/rutil/Log.h"
#include "stun/Udp.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TRANSPORT

namespace brevanto
{

namespace
{
// A null errorText means that the caller wants no text. Otherwise the buffer has to hold 256
// bytes, and a longer text is cut off.
void setErr(char* errorText, const char* text)
{
    if (errorText)
        std::snprintf(errorText, 256, "%s", text);
}

// Maps a NAT type to the low three bits of a result code, 0 to 7, which leaves the bits from 0x8
// up for the flags that startDiscovery adds. Failure gives -1, outside that range, and types not
// listed give 7.
int classCode(NatType type)
{
    switch (type)
    {
    case StunTypeOpen:
        return 0;
    case StunTypeConeNat:
        return 1;
    case StunTypeRestrictedNat:
        return 2;
    case StunTypePortRestrictedNat:
        return 3;
    case StunTypeSymNat:
        return 4;
    case StunTypeSymFirewall:
        return 5;
    case StunTypeBlocked:
        return 6;
    case StunTypeFailure:
        return -1;
    default:
        return 7;
    }
}
} // namespace

StunClient::StunClient(const std::string& stunServer, const std::string& localAddress,
                       unsigned short port, NetEventSink* listeners)
    : mPort(port), mLocalAddress(localAddress),
      mStunServer(stunServer), mWellKnownPorts{80, 443, 554}, mWellKnownCount(3), mStep(0),
      mAdvisory(false), mNatDetected(false), mListeners(listeners)
{
    // Zeroed because getNatFirewallType may read it before a discovery has run.
    std::memset(&mResult, 0, sizeof(mResult));
    VocalUdp::initNetwork();
}

int StunClient::getNatFirewallType()
{
    return mResult.natType;
}

// Runs one kind of probe for each given local address. testNumber 0 classifies the NAT, -2 maps
// one port, -1 maps a pair and other values run that single STUN test. The unnamed first argument
// is ignored in favour of mStunServer. A return of -1 means failure, and some of those paths leave
// *failed false, so the return value is the one to check.
int StunClient::startDiscovery(const char*, bool verbose, const char* nicAddress1,
                               const char* nicAddress2, const char* nicAddress3, char* sourcePort,
                               long testNumber, StunDiscoveryResult& result,
                               BrevantoNetworkEventsListener* listener, bool* failed,
                               char* errorText, bool returnSocket, int* socket)
{
    InfoLog(<< "startDiscovery(): Stun client version 0.94");
    bool dummy = false;
    if (!failed)
        failed = &dummy;
    // A socket can be returned only with a place to put it and with test -2, the one branch that
    // stores it.
    if (returnSocket && !socket)
    {
        *failed = true;
        setErr(errorText, "fd arg cannot be null for return fd");
        return -1;
    }
    if (returnSocket && testNumber != -2)
    {
        *failed = true;
        setErr(errorText, "invalid test num for return fd");
        return -1;
    }
    *failed = false;
    for (int& code : result.result)
        code = 0;

    StunAddress4 nic[3] = {{0, 0}, {0, 0}, {0, 0}};
    int numNic = 0;
    for (const char* text : {nicAddress1, nicAddress2, nicAddress3})
    {
        if (!text)
            continue;
        if (!Stun::stunParseServerName(text, nic[numNic]))
            ErrLog(<< "startDiscovery(): " << text << " is not a valid host name");
        ++numNic;
    }
    // With no address given, the first zeroed entry is used, so the loop below still runs once.
    if (numNic == 0)
        numNic = 1;
    const int srcPort = sourcePort ? std::atoi(sourcePort) : 0;

    StunAddress4 server = {0, 0};
    if (!Stun::stunParseServerName(mStunServer.c_str(), server))
    {
        ErrLog(<< "startDiscovery(): " << mStunServer << " is not a valid host name");
        return -1;
    }
    for (int i = 0; i < numNic; ++i)
    {
        nic[i].port = static_cast<uint16_t>(srcPort);
        if (server.addr == 0)
            return -1;
        if (testNumber == 0)
        {
            bool preservePort = false;
            bool hairpin = false;
            NatType type =
                Stun::stunNatType(server, verbose, &preservePort, &hairpin, srcPort, &nic[i]);
            int code = classCode(type);
            if (code == -1)
            {
                result.result[i] = -1;
                return -1;
            }
            // The two flags have opposite senses: 0x8 marks missing hairpin support, 0x10 a
            // preserved port. A full-cone NAT without hairpin that keeps the port gives 1 | 0x8 |
            // 0x10 = 0x19.
            if (!hairpin)
                code |= 0x8;
            if (preservePort)
                code |= 0x10;
            result.result[i] = code;
            result.natType = type;
        }
        else if (testNumber == -2)
        {
            StunAddress4 mapped = {0, 0};
            int fd = Stun::stunOpenSocket(server, &mapped, srcPort, &nic[i], verbose);
            bool bad = false;
            if (fd == -1)
            {
                bad = true;
                setErr(errorText, "StunClient::start(): Stun::stunOpenSocket() failed!");
            }
            else if (mapped.port == 0)
            {
                if (listener)
                {
                    char text[256];
                    std::snprintf(text, sizeof(text),
                                  "Failed to get a port mapping! Port %d may be in use!", srcPort);
                    listener->fireEventReceived(BREVNET_PORT_MAPPING_FAILED, text);
                }
                bad = true;
                setErr(errorText,
                       "StunClient::start(): Failed to get a port mapping. Port may be in use!");
            }
            if (bad)
            {
                *failed = true;
                // The socket is open when only the mapping failed and has to be closed here; after
                // a failed open fd is -1.
                if (fd >= 0)
                    close(fd);
                return -1;
            }
            result.mappedPort = mapped.port;
            result.mappedAddress = mapped.addr;
            // With returnSocket the open socket passes to the caller, who then has to close it.
            if (returnSocket)
                *socket = fd;
            else
                close(fd);
        }
        else if (testNumber == -1)
        {
            StunAddress4 mapped = {0, 0};
            int fd1 = -1;
            int fd2 = -1;
            if (Stun::stunOpenSocketPair(server, &mapped, &fd1, &fd2, srcPort, &nic[i], verbose))
            {
                close(fd1);
                close(fd2);
                result.mappedPort = mapped.port;
                result.mappedAddress = mapped.addr;
            }
        }
        else
        {
            Stun::stunTest(server, static_cast<int>(testNumber), verbose, &nic[i]);
        }
    }
    int packed = 0;
    for (int i = 0; i < numNic; ++i)
    {
        if (result.result[i] == -1)
            return -1;
        // One byte for each address, the first lowest: 0x19 and then 0x04 give 0x0419. Three codes
        // fill at most 24 bits, so the value cannot turn into the -1 that means failure. Tests
        // other than 0 leave the codes at zero and so return 0.
        packed |= (result.result[i] & 0xFF) << (8 * i);
    }
    return packed;
}

// Classifies the NAT into mResult, using port as the source port, and returns true on failure. The
// port is turned into text because startDiscovery takes it in that form.
bool StunClient::detectNatFirewallType(long port)
{
    char portText[32];
    std::snprintf(portText, sizeof(portText), "%ld", port);
    char errorText[256] = {0};
    bool failed = false;
    if (startDiscovery(mStunServer.c_str(), false, mLocalAddress.c_str(), nullptr, nullptr,
                       portText, 0, mResult, nullptr, &failed, errorText, false, nullptr) == -1)
    {
        if (mListeners)
            mListeners->fireNetworkEvent(
                0, "NAT/Firewall discovery thread failed. Check your Internet connection.");
        return true;
    }
    InfoLog(<< "detectNatFirewallType(): NAT type " << mResult.natType);
    return failed;
}

// Turns the stored NAT type into a text and an event number for the listener. The numbers are
// separate from those of classCode: a symmetric NAT is event 7 here but 4 there.
int StunClient::parseNatType()
{
    const char* text;
    int event;
    switch (mResult.natType)
    {
    case StunTypeUnknown:
        text = "Unknown NAT Type";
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
    case StunTypeFailure:
        text = "NAT/Firewall Discovery Failed!";
        event = 0;
        break;
    default:
        text = "Your NAT/Firewall discovery resulted in failure!";
        event = 0;
        break;
    }
    if (mListeners)
        mListeners->fireNetworkEvent(event, text);
    return 0;
}

// Looks for a local port that gets a public mapping. The return value is 0 in each case, so the
// outcome has to be read from *advisory, where false means that a mapping was obtained. *port
// works both ways: the wanted port goes in and the last one tried comes out.
int StunClient::getMapping(BREVNH_PORT_TYPE portKind, char* localAddress, unsigned short* port,
                           char* mappedAddress, unsigned short* mappedPort, bool* advisory,
                           char* errorText, bool returnSocket, int* socket)
{
    if (errorText)
        std::memset(errorText, 0, 256);
    bool dummy = false;
    if (!advisory)
        advisory = &dummy;
    *advisory = false;
    // Once all stages have failed, later calls return at once without new probes and leave the
    // port and address outputs untouched.
    if (mAdvisory)
    {
        InfoLog(<< "getMapping(): returning previous vrl/uap advisory");
        *advisory = true;
        return 0;
    }
    int attempts = 0;
    int wellKnown = 0;
    bool exhausted = false;
    unsigned short tried = port ? *port : 0;
    StunDiscoveryResult result;
    for (;;)
    {
        if (mStep == 0)
        {
            tried = port ? *port : 0;
        }
        else if (mStep == 1 && attempts > 5)
        {
            // A fresh object tries the caller's port once and then five random ports, with
            // attempts at 1 to 5, before it moves on. mStep outlives the call, so a later call
            // starts at the stage reached.
            mStep = 2;
        }
        if (mStep == 1)
        {
            // Gives ports from 1024 to 65533.
            tried = static_cast<unsigned short>(std::rand() % 64510 + 1024);
        }
        else if (mStep == 2)
        {
            // Ports 80, 443 and 554 are taken in turn. The pass after them sets exhausted and
            // tries the last port once more; if that fails too, the loop ends with the advisory.
            if (wellKnown < mWellKnownCount)
                tried = mWellKnownPorts[wellKnown++];
            else
                exhausted = true;
        }
        char portText[32];
        std::snprintf(portText, sizeof(portText), "%u", static_cast<unsigned>(tried));
        std::memset(&result, 0, sizeof(result));
        bool failed = false;
        int rc =
            startDiscovery(mStunServer.c_str(), false, localAddress, nullptr, nullptr, portText, -2,
                           result, nullptr, &failed, errorText, returnSocket, socket);
        if (failed)
            WarningLog(<< "getMapping(): " << (errorText ? errorText : ""));
        // Both are tested because a server name that does not parse returns -1 with failed still
        // false.
        if (rc != -1 && !failed)
            break;
        if (exhausted)
        {
            *advisory = true;
            setErr(errorText,
                   "Failed to get mapped address/port from nat/firewall discovery process!");
            break;
        }
        ++attempts;
        if (mStep == 0)
            mStep = 1;
    }
    if (port)
        *port = tried;
    if (!*advisory)
    {
        if (mappedPort)
            *mappedPort = result.mappedPort;
        // Classification runs at most once for each object. The flag is set before it starts, so a
        // failed run is not repeated.
        if (portKind == 0 && !mNatDetected)
        {
            mNatDetected = true;
            detectNatFirewallType(result.mappedPort);
            parseNatType();
        }
        if (mappedAddress)
        {
            in_addr a;
            // inet_ntop expects network byte order, hence the htonl. The caller's buffer needs
            // INET_ADDRSTRLEN bytes.
            a.s_addr = htonl(result.mappedAddress);
            inet_ntop(AF_INET, &a, mappedAddress, INET_ADDRSTRLEN);
        }
    }
    else
    {
        WarningLog(<< "getMapping(): advisory: use the relay or the tunnel");
    }
    mAdvisory = *advisory;
    return 0;
}

} // namespace brevanto
