/*
 * Checks that events fired into the sink come out at the listeners registered behind it.
 * Rendezvous events are expected to have arrived when the call returns, while network events are
 * delivered later, so the test polls for them. The registry must have its listeners added and be
 * running before the sink is used.
 */
#include "EventListeners.h"
#include "EventListenersNetSink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace brevanto;

namespace
{

// Events may arrive on another thread while the test reads, so both sides take the mutex. events()
// returns a copy, which lets the caller iterate without holding the lock.
class NetworkListener : public BrevantoNetworkEventsListener
{
public:
    bool fireEventReceived(BREV_NETWORK_EVENT_TYPE event, const char* text) override
    {
        std::lock_guard<std::mutex> g(mMutex);
        mEvents.push_back(std::to_string(static_cast<int>(event)) + " " + (text ? text : ""));
        return false;
    }
    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> g(mMutex);
        return mEvents;
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mEvents;
};

class RendezvousListener : public BrevantoRendezvousListener
{
public:
    bool fireRendezvousServiceListener(const char* timestamp, BREV_RENDEZVOUS_EVENT event,
                                       const char* domain, const char* serviceType,
                                       const char* serviceName, int userAgent, const char* user,
                                       const char* further) override
    {
        // Joins all arguments into one line so that a single comparison covers them, with "-"
        // marking a null pointer. There is no lock because the test reads the result right after
        // the firing call.
        seen = std::string(timestamp) + "|" + std::to_string(static_cast<int>(event)) + "|" +
               (domain ? domain : "-") + "|" + serviceType + "|" + serviceName + "|" +
               std::to_string(userAgent) + "|" + (user ? user : "-") + "|" +
               (further ? further : "-");
        return false;
    }
    std::string seen;
};

} // namespace

TEST(EventSink, ReachesTheRegistryListeners)
{
    EventListeners registry(nullptr);
    registry.setConnectivityCheck([](char*) { return 12; });
    NetworkListener network;
    RendezvousListener rendezvous;
    char err[64];
    ASSERT_FALSE(registry.addNetworkEventsListener(&network, err));
    ASSERT_FALSE(registry.addRendezvousListener(&rendezvous, err));
    registry.run();

    EventListenersNetSink sink(&registry);
    sink.fireRendezvousEvent("10:00:00.000  ", 1, "example.com", "_sip._udp.",
                             "sip:bob@example.com", 0, "bob", nullptr);
    EXPECT_EQ(rendezvous.seen,
              "10:00:00.000  |1|example.com|_sip._udp.|sip:bob@example.com|0|bob|-");

    EXPECT_EQ(sink.fireNetworkEvent(1, "NAT Type is Open"), 0);
    bool delivered = false;
    // Waits at most 250 times 20 ms, about five seconds, and leaves early once the event is seen.
    for (int i = 0; i < 250 && !delivered; ++i)
    {
        for (const std::string& e : network.events())
            delivered = delivered || e == "1 NAT Type is Open";
        if (!delivered)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(delivered);
    // The listeners are locals declared after the registry, so they are destroyed before it. They
    // are taken out first, and then the registry is stopped and joined.
    registry.removeAllListeners();
    registry.shutdown();
    registry.join();

    EventListenersNetSink none(nullptr);
    // With no registry the event is dropped, and the result is the same 0 as for a delivered one.
    EXPECT_EQ(none.fireNetworkEvent(0, "dropped"), 0);
}
