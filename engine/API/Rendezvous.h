// Local peer discovery over DNS-SD ("_sip._udp" in "local") and the
// rendezvous header carried in the SDP "i=" line of calls between neighbours.
#pragma once

#include "NetEventSink.h"
#include "resip/rutil/Lockable.h"
#include "resip/rutil/ThreadIf.h"

#include <dns_sd.h>

#include <map>
#include <string>

namespace brevanto
{

// Each instance keeps its own names, port and DNS-SD handles, while the near-by map, the resolve
// result and both locks are static and so shared by every instance in the process. The dns_sd C
// API calls back through plain function pointers, hence the static callbacks: they reach an object
// only through the context pointer.
class Rendezvous : public resip::ThreadIf
{
public:
    Rendezvous(int accountIndex, NetEventSink* eventListeners);
    ~Rendezvous() override;

    // Instance names "sip:" user "@" domain and "sip:" userId "@" domain.
    bool setParams(const char* user, const char* userId, const char* domain,
                   const char* localAddress, unsigned short sipPort, const char* version,
                   char* errorText);
    // Registers both names, browses, and handles browse replies until shut
    // down; waits at most 1 s at a time.
    void thread() override;
    // ShutdownThread calls this once the thread is joined, and keeps the object. The flag raised
    // by shutdown() otherwise stays set, and a later run that tests it would end at once.
    void resetShutdownFlag();

    // Resolves a near-by user to an IPv4 address and port (waits up to 1 s).
    static bool serviceResolve(const char* user, const char* domain, bool* nearBy, char* address,
                               unsigned addressSize, unsigned short* port, char* errorText);
    // "a1 " address " n1 " SIP port " r0 " RTP port.
    static bool getRendezvousSipHeader(char* out, unsigned size, const char* address,
                                       unsigned sipPort, unsigned rtpPort, char* errorText);
    static bool parseRendezvousHeader(const char* header, std::string& address, unsigned& sipPort,
                                      unsigned& rtpPort, char* errorText);

private:
    friend class RendezvousTestAccess;

    bool init(char* errorText);
    bool serviceRegister(DNSServiceRef* ref, const std::string& instanceName, char* errorText);
    bool serviceBrowse(char* errorText);
    static DNSServiceErrorType serviceResolve(const std::string& instanceName, DNSServiceRef* ref);
    // The name reported here can differ from the one asked for, since DNS-SD may rename an
    // instance on a conflict.
    static void DNSSD_API serviceRegisterReplyCallBack(DNSServiceRef ref, DNSServiceFlags flags,
                                                       DNSServiceErrorType errorCode,
                                                       const char* name, const char* regtype,
                                                       const char* domain, void* context);
    // The kDNSServiceFlagsAdd bit in flags tells an instance that has appeared from one that has
    // gone.
    static void DNSSD_API serviceBrowseReplyCallBack(DNSServiceRef ref, DNSServiceFlags flags,
                                                     uint32_t interfaceIndex,
                                                     DNSServiceErrorType errorCode,
                                                     const char* serviceName, const char* regtype,
                                                     const char* replyDomain, void* context);
    // DNS-SD hands over port in network byte order: 5060 reads as 50195 on a little-endian host
    // until ntohs is applied. hosttarget is a host name, not an address, and txtRecord is txtLen
    // raw bytes without a terminator.
    static void DNSSD_API serviceResolveReply(DNSServiceRef ref, DNSServiceFlags flags,
                                              uint32_t interfaceIndex,
                                              DNSServiceErrorType errorCode, const char* fullname,
                                              const char* hosttarget, uint16_t port,
                                              uint16_t txtLen, const unsigned char* txtRecord,
                                              void* context);
    void fireRendezvousServiceListener(const char* timeStamp, int event, const char* serviceType,
                                       const char* instanceName, const char* user,
                                       const char* domain);
    static std::string printTimeStamp();

    static std::map<std::string, std::string> mNearByTalvos;
    static resip::RWMutex mRendezvousListenerLock;
    static resip::RWMutex mServiceResolveLock;
    // There is one result slot for the whole process, so a later resolve replaces the address,
    // port and flags of an earlier one.
    static std::string mServiceResolvedIpAddress;
    static unsigned short mServiceResolvedPort;
    static bool mServiceResolvedOk;
    static uint32_t mOpInterface;
    static bool mInitialized;
    static bool mServiceResolveReplied;

    // A handle stays valid until DNSServiceRefDeallocate; releasing the handle of a registration
    // also withdraws its name from the network.
    DNSServiceRef mRegisterRef1;
    DNSServiceRef mRegisterRef2;
    DNSServiceRef mBrowseRef;
    unsigned short mSipPort;
    std::string mLocalAddress;
    std::string mVersion;
    std::string mInstanceName1;
    std::string mInstanceName2;
    NetEventSink* mEventListeners;
    int mAccountIndex;
};

} // namespace brevanto
