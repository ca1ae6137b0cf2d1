// removeAllListeners while a listener runs.
#include "EventsTestSupport.h"

#include <gtest/gtest.h>

using namespace brevanto;
using eventstest::Latch;
using eventstest::LogCapture;
using eventstest::RecordingListener;
using eventstest::ScriptedConnectivity;

namespace
{

// One event kind whose listener can be held in the middle of a call while another thread removes
// all listeners.
struct RemovalCase
{
    // Must equal the kind word RecordingListener passes to its hook; otherwise the hook never
    // blocks and the test waits for entered in vain.
    const char* kind;
    // Reports one event of the kind; direct kinds are reported on a thread
    // of the test.
    std::function<void(EventListeners&)> report;
    // A direct report returns only after its listener does. Made on the test's own thread, it
    // would never reach the line that releases the listener.
    bool direct;
    // Whether the kind's slot is seen empty; null where the get would wait.
    std::function<bool(EventListeners&)> slotEmpty;
};

// Queued and direct kinds stand side by side because removal has to wait for both. Roster has no
// get operation of its own, so its row watches the muc slot as a sign that removal is under way.
std::vector<RemovalCase> removalCases()
{
    typedef EventListeners E;
    BrevantoXML::ContactList* none = nullptr;
    (void)none;
    return {
        {"client", [](E& e) { e.fireEventReceived(BREVCET_CLIENT_REGISTERING, 0); }, false,
         [](E& e) { return e.getClientEventListener() == nullptr; }},
        {"spkr", [](E& e) { e.fireSpkrEventReceived(1, 0, 9); }, false, nullptr},
        {"mic", [](E& e) { e.fireMicEventReceived(1, 0, 9); }, false, nullptr},
        {"net", [](E& e) { e.fireEventReceived(BREVNET_NAT_OPEN, "x"); }, false,
         [](E& e) { return e.getNetworkEventsListener() == nullptr; }},
        {"ss", [](E& e) { e.fireEventReceived(BREVSS_CONNECTED, "c", "t", 0u, true); }, false,
         [](E& e) { return e.getSessionStateEventListener() == nullptr; }},
        {"ft",
         [](E& e) {
             e.fireFileTransferStatusEvent(BREV_FILETRANSFER_STATUS_STARTED, "p", "q", "d", "s",
                                           0u);
         },
         false, [](E& e) { return e.getFileTransferStatusListener() == nullptr; }},
        {"muc",
         [](E& e)
         {
             e.fireMucEvent(BREV_MUC_EVENT_LEFT, "r", BREV_MUC_AFFILIATION_NONE, BREV_MUC_ROLE_NONE,
                            "f", "n", "", 0u, "");
         },
         false, [](E& e) { return e.getMucEventsListener() == nullptr; }},
        {"roster",
         [](E& e)
         {
             // The list goes out of scope when this lambda returns, and the thread that delivers
             // the event is started only later.
             BrevantoXML::ContactList list;
             e.fireRosterEvent(BREV_ROSTER_ITEM_REMOVED, list, nullptr, nullptr, 0u);
         },
         false, [](E& e) { return e.getMucEventsListener() == nullptr; }},
        {"help",
         [](E& e) { e.fireEventReceived("Hanging up ...", BREV_HELPSTRING_INTENSITY(0), 0, ""); },
         true, nullptr},
    };
}

// Puts the same listener in all the slots these tests use. The hook therefore sees events of every
// kind and must tell them apart by its argument.
void addEveryListener(EventListeners& registry, RecordingListener* l)
{
    char buf[256] = {0};
    registry.addClientEventListener(l, buf);
    registry.addAudioIntensityListener(l, buf);
    registry.addNetworkEventsListener(l, buf);
    registry.addSessionStateEventListener(l, buf);
    registry.addFileTransferStatusListener(l, buf);
    registry.addMucEventsListener(l, buf);
    registry.addRosterEventsListener(l, buf);
    registry.addHelpfulStringListener(l, buf);
    registry.addInstantMessageListener(l, buf);
}

} // namespace

TEST(RemovalTest, RemoveAllWaitsForTheRunningListener)
{
    LogCapture log;
    for (const RemovalCase& c : removalCases())
    {
        SCOPED_TRACE(c.kind);
        ScriptedConnectivity::set({BREVNET_NETWORK_CONNECTIVITY_DISCONNECTED});
        // A fresh registry for each row, because run() and shutdown() are each called once per
        // registry here.
        EventListeners registry(nullptr);
        registry.setConnectivityCheck(&ScriptedConnectivity::check);
        RecordingListener listener;
        // The listener opens entered once it is running and then waits on release, which gives the
        // test a fixed point at which the call is surely in progress.
        Latch entered, release;
        std::atomic<bool> first{true};
        std::atomic<bool> removeReturned{false};
        std::atomic<bool> returnedWhileRunning{false};
        // Runs on the registry's thread, or on the reporter for a direct kind, while the test
        // reads the same flags; that is why they are atomic. The exchange lets only the first
        // matching event block.
        listener.hook = [&](const std::string& kind)
        {
            if (kind == c.kind && first.exchange(false))
            {
                entered.open();
                release.wait();
                // Read while the callback is still on the stack. A true value here would mean that
                // the remover came back before the listener had finished.
                returnedWhileRunning = removeReturned.load();
            }
        };
        addEveryListener(registry, &listener);

        std::thread reporter;
        if (c.direct)
            reporter = std::thread([&] { c.report(registry); });
        else
            c.report(registry); // queued before the thread starts: first in line
        registry.run();
        ASSERT_TRUE(entered.wait());

        std::thread remover(
            [&]
            {
                registry.removeAllListeners();
                removeReturned = true;
            });
        if (c.slotEmpty)
        {
            // Removal empties the slot first and waits for the running call afterwards. Seeing the
            // slot empty shows that the remover is really at work and has not merely failed to
            // start.
            EXPECT_TRUE(eventstest::waitUntil([&] { return c.slotEmpty(registry); }));
        }
        // Running into the time limit is the expected outcome. Rows without a slotEmpty check also
        // rely on this wait to give the remover time to reach its own.
        EXPECT_FALSE(eventstest::waitUntil([&] { return removeReturned.load(); }, 150))
            << "removeAllListeners returned while the listener still ran";
        release.open();
        EXPECT_TRUE(eventstest::waitUntil([&] { return removeReturned.load(); }));
        remover.join();
        // Only direct kinds started a reporter; joining a std::thread that was never started would
        // throw.
        if (reporter.joinable())
            reporter.join();
        EXPECT_FALSE(returnedWhileRunning);
        // The listener, the latches and the flags are declared after the registry and die before
        // it, so its thread must have ended before this iteration does.
        registry.shutdown();
        registry.join();
    }
}

// If removal held the other kinds' locks while it waited for this listener, the calls made below
// would block on them and neither side could go on. The test would then see removeAllListeners
// fail to return in time.
TEST(RemovalTest, RunningListenerMayCallBackIntoTheRegistryDuringRemoval)
{
    LogCapture log;
    ScriptedConnectivity::set({BREVNET_NETWORK_CONNECTIVITY_DISCONNECTED});
    EventListeners registry(nullptr);
    registry.setConnectivityCheck(&ScriptedConnectivity::check);
    RecordingListener listener;
    RecordingListener later;
    Latch entered, release;
    std::atomic<bool> callbacksDone{false};
    listener.hook = [&](const std::string& kind)
    {
        // The hook itself fires events of other kinds; returning early keeps those from entering
        // the blocking part again.
        if (kind != "ft")
            return;
        entered.open();
        release.wait();
        // Kinds that come earlier in the lock order than file transfer.
        registry.fireEventReceived(BREVSS_HOLD_ON, "c", "", 0u, true);
        EventListeners::fireProxyAuthRequired("a", "b", "c");
        registry.fireEventReceived(BREVNET_NAT_OPEN, "x");
        registry.getMucEventsListener();
        char buf[256] = {0};
        // Adds a different listener while the removal is still waiting, to see whether it
        // survives.
        registry.addConferenceListener(&later, buf);
        callbacksDone = true;
    };
    addEveryListener(registry, &listener);
    registry.fireFileTransferStatusEvent(BREV_FILETRANSFER_STATUS_STARTED, "p", "q", "d", "s", 0u);
    registry.run();
    ASSERT_TRUE(entered.wait());

    std::atomic<bool> removeReturned{false};
    std::thread remover(
        [&]
        {
            registry.removeAllListeners();
            removeReturned = true;
        });
    // Only once this slot is empty is the removal known to be waiting on the running call, so the
    // callbacks made after the release really overlap it.
    ASSERT_TRUE(
        eventstest::waitUntil([&] { return registry.getFileTransferStatusListener() == nullptr; }));
    release.open();
    EXPECT_TRUE(eventstest::waitUntil([&] { return removeReturned.load(); }));
    remover.join();
    EXPECT_TRUE(callbacksDone);
    // The conference listener added in mid-removal is still attached after the removal has
    // returned.
    EXPECT_EQ(registry.getConferenceListener(), static_cast<BrevantoConferenceListener*>(&later));
    // The later listener is destroyed before the registry, so its slot has to be emptied by hand.
    registry.removeAllListeners();
}

TEST(RemovalTest, QueuedListenerMayRemoveAllListeners)
{
    LogCapture log;
    ScriptedConnectivity::set({BREVNET_NETWORK_CONNECTIVITY_DISCONNECTED});
    EventListeners registry(nullptr);
    registry.setConnectivityCheck(&ScriptedConnectivity::check);
    RecordingListener listener;
    // The call comes from the registry's own delivery thread. Here removal must not wait for the
    // running listener, since that would mean waiting for itself.
    listener.hook = [&](const std::string& kind)
    {
        if (kind == "roster")
            registry.removeAllListeners();
    };
    addEveryListener(registry, &listener);
    BrevantoXML::ContactList list;
    // Both events are queued before the thread starts. The first delivery removes the listeners,
    // so the second, with user agent 1, is still in the queue at that moment.
    registry.fireRosterEvent(BREV_ROSTER_AVAILABLE, list, nullptr, nullptr, 0u);
    registry.fireRosterEvent(BREV_ROSTER_AVAILABLE, list, nullptr, nullptr, 1u);
    registry.run();
    ASSERT_TRUE(listener.waitForSize(1));
    registry.fireMicEventReceived(1, 0, 9);
    // The thread goes idle and polls once the queues are drained.
    ASSERT_TRUE(eventstest::waitUntil([] { return ScriptedConnectivity::calls() >= 1; }));
    // Only the first roster event is recorded. The one queued behind it and the mic event reported
    // later both found no listener and were dropped.
    EXPECT_EQ(listener.events(), std::vector<std::string>{"roster 0 []   ua0 err=0//"});
}
