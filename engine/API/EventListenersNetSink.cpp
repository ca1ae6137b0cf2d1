/*
 * Turns each plain int event from the network code back into the registry's own event type and
 * passes the texts on untouched.
 */
#include "EventListenersNetSink.h"

#include "EventListeners.h"

namespace brevanto
{

int EventListenersNetSink::fireNetworkEvent(int event, const char* text)
{
    if (mRegistry)
        mRegistry->fireEventReceived(static_cast<BREV_NETWORK_EVENT_TYPE>(event), text);
    // The answer is 0 with or without a registry, so the caller can't tell a queued event from a
    // dropped one.
    return 0;
}

void EventListenersNetSink::fireRendezvousEvent(const char* timeStamp, int event,
                                                const char* domain, const char* serviceType,
                                                const char* instanceName, int accountIndex,
                                                const char* user, const char* secondUser)
{
    if (mRegistry)
        mRegistry->fireEventReceived(timeStamp, static_cast<BREV_RENDEZVOUS_EVENT>(event), domain,
                                     serviceType, instanceName, accountIndex, user, secondUser);
}

} // namespace brevanto
