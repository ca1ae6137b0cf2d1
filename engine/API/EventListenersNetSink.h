// Hands the network code's events to the engine's event registry.
#pragma once

#include "NetEventSink.h"

namespace brevanto
{

class EventListeners;

class EventListenersNetSink : public NetEventSink
{
public:
    // The registry is not owned; null drops every event.
    explicit EventListenersNetSink(EventListeners* registry) : mRegistry(registry) {}

    // Queued for the registry's dispatch thread.
    int fireNetworkEvent(int event, const char* text) override;
    // Delivered at once to the rendezvous listener.
    void fireRendezvousEvent(const char* timeStamp, int event, const char* domain,
                             const char* serviceType, const char* instanceName, int accountIndex,
                             const char* user, const char* secondUser) override;

private:
    EventListeners* mRegistry;
};

} // namespace brevanto
