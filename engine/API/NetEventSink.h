// What the network code needs of the engine's event registry: network events
// (queued for the dispatch thread) and rendezvous events (delivered at once).
#pragma once

namespace brevanto
{

class NetEventSink
{
public:
    virtual ~NetEventSink() {}
    // A BREV_NETWORK_EVENT_TYPE value and its text (may be null); returns at
    // once.
    virtual int fireNetworkEvent(int event, const char* text) = 0;
    // A BREV_RENDEZVOUS_EVENT (0 came online, 1 went offline) with its
    // details, delivered on the calling thread.
    virtual void fireRendezvousEvent(const char* timeStamp, int event, const char* domain,
                                     const char* serviceType, const char* instanceName,
                                     int accountIndex, const char* user,
                                     const char* secondUser) = 0;
};

} // namespace brevanto
