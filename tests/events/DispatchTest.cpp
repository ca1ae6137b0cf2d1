// Queued kinds and the dispatch thread.
#include "EventsTestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

using namespace brevanto;
using eventstest::LogCapture;
using eventstest::RecordingListener;
using eventstest::ScriptedConnectivity;

namespace
{

// Gives each test its own registry, not yet running, so events can be queued before the dispatch
// thread starts.
class DispatchTest : public ::testing::Test
{
protected:
    DispatchTest()
    {
        // The script is static and outlives a test, so it is set anew here, before any thread can
        // poll it.
        ScriptedConnectivity::set({BREVNET_NETWORK_CONNECTIVITY_DISCONNECTED});
        registry.reset(new EventListeners(nullptr));
        registry->setConnectivityCheck(&ScriptedConnectivity::check);
    }

    // The registry must go first. Members are destroyed in reverse order of declaration, which
    // would end the listener while the dispatch thread might still be calling it.
    ~DispatchTest() override { registry.reset(); }

    // One listener takes all the queued kinds, so its record also shows the order between kinds.
    void addQueuedListeners(RecordingListener* l)
    {
        char buf[256] = {0};
        registry->addClientEventListener(l, buf);
        registry->addAudioIntensityListener(l, buf);
        registry->addNetworkEventsListener(l, buf);
        registry->addSessionStateEventListener(l, buf);
        registry->addFileTransferStatusListener(l, buf);
        registry->addMucEventsListener(l, buf);
        registry->addRosterEventsListener(l, buf);
    }

    // Queues one event of every queued kind; round 2 passes null texts.
    void queueRound(int round)
    {
        bool nulls = round == 2;
        // Keeps the calls below the same for both rounds: the text itself in round 1, null in
        // round 2.
        auto t = [&](const char* s) { return nulls ? nullptr : s; };
        // Round 1 gives ua0 and round 2 gives ua1, which tells their records apart.
        unsigned ua = static_cast<unsigned>(round - 1);
        registry->fireEventReceived(round == 1 ? BREVCET_CLIENT_REGISTERING
                                               : BREVCET_ASYNC_CLEANUP_DONE,
                                    static_cast<int>(ua));
        registry->fireSpkrEventReceived(round, 0, 9);
        registry->fireMicEventReceived(5, 0, 9 + round);
        registry->fireEventReceived(round == 1 ? BREVNET_NAT_FULL_CONE : BREVNET_NAT_SYMMETRIC,
                                    t("nat"));
        registry->fireEventReceived(BREVSS_INCOMING_SUBJECTLINE, t("cid"), t("subject"), ua, true);
        registry->fireFileTransferStatusEvent(BREV_FILETRANSFER_STATUS_COMPLETE, t("/tmp/f"),
                                              t("p@x"), t("done"), t("s1"), ua);
        registry->fireMucEvent(BREV_MUC_EVENT_JOINED, t("room@c"), BREV_MUC_AFFILIATION_OWNER,
                               BREV_MUC_ROLE_MODERATOR, t("room@c/n"), t("n"), t("why"), ua,
                               t("ts"));
        BrevantoXML::ContactList list;
        // The status fields are filled to show that they do not travel with the queued list: the
        // listener is expected to report err=0 and empty texts.
        list.err = 9;
        list.err_text = "9";
        list.msg = "caller's status";
        eventstest::fillContacts(list, round == 1 ? std::vector<std::string>{"a", "b"}
                                                  : std::vector<std::string>{"c"});
        registry->fireRosterEvent(round == 1 ? BREV_ROSTER_AVAILABLE : BREV_ROSTER_ERROR, list,
                                  t("cancel"), t("404"), ua);
        // The caller's list goes away at once; the queue keeps its own copy.
    }

    // Declared first and so destroyed last, which lets it capture what the registry logs while
    // being torn down.
    LogCapture log;
    std::unique_ptr<EventListeners> registry;
    RecordingListener listener;
};

} // namespace

TEST_F(DispatchTest, OneRecordPerQueuePerPassInFixedOrder)
{
    addQueuedListeners(&listener);
    // Both rounds are queued before run(), so two records of each kind are waiting when the thread
    // starts and the order of delivery is predictable.
    queueRound(1);
    queueRound(2);
    registry->run();

    const char* connectivity = "net 13 BREVNET_NETWORK_CONNECTIVITY_DISCONNECTED";
    // Connectivity is polled only once the queues are empty, so the arrival of this event means
    // that the sixteen queued ones were delivered.
    ASSERT_TRUE(listener.waitFor(connectivity));
    // Each pass takes one record from each queue. The mic level is 9 plus the round, hence 10 and
    // then 11. Empty texts leave their separators behind, as in "ss 11   ua1".
    std::vector<std::string> expected = {
        "client 9 ua0",
        "spkr 1 0 9",
        "mic 5 0 10",
        "net 2 nat",
        "ss 11 cid subject ua0",
        "ft 11 /tmp/f p@x done s1 ua0",
        "muc 0 room@c 3 5 room@c/n n why ua0 ts",
        "roster 0 [a/sip:a/a@x/nick-a/10/friends+work,b/sip:b/b@x/nick-b/10/friends+work] cancel "
        "404 ua0 err=0//",
        // Second pass: null texts arrive empty.
        "client 3 ua1",
        "spkr 2 0 9",
        "mic 5 0 11",
        "net 7 ",
        "ss 11   ua1",
        "ft 11     ua1",
        "muc 0  3 5    ua1 ",
        "roster 3 [c/sip:c/c@x/nick-c/10/friends+work]   ua1 err=0//",
        // The first idle pass polls connectivity.
        connectivity,
    };
    EXPECT_EQ(listener.events(), expected);
    // Listeners have to be called from the dispatch thread, not from the thread that queued the
    // events.
    for (std::thread::id id : listener.threads())
    {
        EXPECT_NE(id, std::this_thread::get_id());
    }
    EXPECT_TRUE(log.has("EventListeners thread starting", resip::Log::Debug));
    EXPECT_TRUE(log.has("firing roster event: 0 roster_size: 2", resip::Log::Debug));
    EXPECT_TRUE(log.has("firing _fireRosterEvent() 2", resip::Log::Debug));
    EXPECT_TRUE(log.has("firing _fireRosterEvent() roster_size: 2", resip::Log::Debug));
    EXPECT_TRUE(log.has("firing _fireRosterEvent() finished 1", resip::Log::Debug));
    EXPECT_TRUE(log.has("firing _fireEventReceived(MUC_EVENT) 2", resip::Log::Debug));
    EXPECT_TRUE(log.has("firing _fireEventReceived(CET) finished 0", resip::Log::Debug));
    // Null texts are logged as the word null, although the listener receives them as empty
    // strings.
    EXPECT_TRUE(log.has(" event: 0 from: null muc: null nickname: null reason: null "
                        "timestamp: null",
                        resip::Log::Debug));
}

TEST_F(DispatchTest, BurstOfOneKindDoesNotHoldBackOthers)
{
    addQueuedListeners(&listener);
    // The number text is a temporary that dies after each call, so the queue has to copy it.
    for (int i = 0; i < 5; ++i)
        registry->fireEventReceived(BREVNET_NAT_OPEN, std::to_string(i).c_str());
    registry->fireEventReceived(BREVCET_CLIENT_REGISTERING, 0);
    registry->fireEventReceived(BREVSS_HOLD_ON, "c", "", 0u, true);
    registry->fireEventReceived(BREVSS_HOLD_OFF, "c", "", 0u, true);
    registry->run();
    // Five network, one client and two session events plus the connectivity report make nine.
    ASSERT_TRUE(listener.waitForSize(9));
    // The client event was queued after the burst but leads the first pass. Passes one and two
    // each carry one network and one session event; the last three network events then take a pass
    // each.
    std::vector<std::string> expected = {
        "client 9 ua0", "net 1 0",      "ss 23 c  ua0",
        "net 1 1",      "ss 24 c  ua0", "net 1 2",
        "net 1 3",      "net 1 4",      "net 13 BREVNET_NETWORK_CONNECTIVITY_DISCONNECTED",
    };
    EXPECT_EQ(listener.events(), expected);
}

TEST_F(DispatchTest, ConnectivityChangesAreReportedOnce)
{
    addQueuedListeners(&listener);
    // 14 after a reconnection, then 12 on the next poll, then 12 again.
    ScriptedConnectivity::set(
        {BREVNET_NETWORK_CONNECTIVITY_RECONNECTED, BREVNET_NETWORK_CONNECTIVITY_CONNECTED});
    registry->run();
    // An event queued by one poll is delivered before the next poll. At the fourth call the third
    // has therefore had its full effect, and its repeated 12 must have added nothing.
    ASSERT_TRUE(eventstest::waitUntil([] { return ScriptedConnectivity::calls() >= 4; }));
    EXPECT_EQ(listener.events(),
              (std::vector<std::string>{"net 14 BREVNET_NETWORK_CONNECTIVITY_RECONNECTED",
                                        "net 12 BREVNET_NETWORK_CONNECTIVITY_CONNECTED"}));
}

TEST_F(DispatchTest, TransportCheckGivesOneDisconnectedEvent)
{
    addQueuedListeners(&listener);
    // Swapped in before run(), so the thread polls this check from the start.
    registry->setConnectivityCheck(&ScriptedConnectivity::countingTransportCheck);
    registry->run();
    // Three polls with a single event show that an unchanged state is not reported again.
    ASSERT_TRUE(eventstest::waitUntil([] { return ScriptedConnectivity::calls() >= 3; }));
    EXPECT_EQ(listener.events(),
              std::vector<std::string>{"net 13 BREVNET_NETWORK_CONNECTIVITY_DISCONNECTED"});
}

TEST_F(DispatchTest, ThrowingQueuedListenerDoesNotStopTheThread)
{
    addQueuedListeners(&listener);
    // The hook refers to this local set, so the thread must have ended before the test body
    // returns.
    std::set<std::string> thrown;
    listener.hook = [&](const std::string& kind)
    {
        // Only the dispatch thread calls; the first event of each kind throws.
        if (thrown.insert(kind).second)
            throw std::runtime_error(kind);
    };
    // Of seventeen events, the eight of round 1 throw before they are recorded. The eight of round
    // 2 and the connectivity event remain, nine in all.
    queueRound(1);
    queueRound(2);
    registry->run();
    ASSERT_TRUE(listener.waitFor("net 13 BREVNET_NETWORK_CONNECTIVITY_DISCONNECTED"));
    // shutdown() and then join() end the thread, so the listener and the log can be read without
    // further calls coming in.
    registry->shutdown();
    registry->join();

    // The second event of each kind and the connectivity event arrived.
    EXPECT_EQ(listener.size(), 9u);
    // Each of the eight kinds must log its own failure as an error; the 9 in the first text is the
    // client event type of round 1.
    for (const char* text :
         {"Failed to fire BREV_CLIENT_EVENT_TYPE 9", "Failed to fire fireSpkrEventReceived",
          "Failed to fire fireMicEventReceived", "Failed to fire BREV_NETWORK_EVENT_TYPE",
          "Failed to fire BREV_SESSION_STATE", "Failed to fire BREV_FILETRANSFER_STATUS",
          "Failed to fire fireMucEvent", "Failed to fire BREV_ROSTER_EVENT"})
        EXPECT_TRUE(log.has(text, resip::Log::Err)) << text;
}

TEST_F(DispatchTest, RecordsWithoutListenerAreDropped)
{
    queueRound(1);
    registry->run();
    // Drained queues make the thread idle. The first poll queues a
    // connectivity event; by the second poll that one is gone as well.
    ASSERT_TRUE(eventstest::waitUntil([] { return ScriptedConnectivity::calls() >= 2; }));
    // Added while the thread is running: the listener must get the new mic event and nothing of
    // the earlier round.
    addQueuedListeners(&listener);
    registry->fireMicEventReceived(1, 0, 9);
    ASSERT_TRUE(listener.waitFor("mic 1 0 9"));
    EXPECT_EQ(listener.events(), std::vector<std::string>{"mic 1 0 9"});
}

TEST_F(DispatchTest, EventsAfterShutdownAreDiscarded)
{
    addQueuedListeners(&listener);
    char buf[256] = {0};
    registry->addBuddyListListener(&listener, buf);
    registry->run();
    registry->shutdown();
    // join() waits for the thread to end, so shutdown() has to come first.
    registry->join();
    EXPECT_TRUE(log.has("EventListeners ending", resip::Log::Debug));

    // No thread drains the queues any more; these calls must still return, and nothing may reach
    // the listener.
    queueRound(1);
    registry->fireEventReceived("u", BREV_PRESENCE_STATUS_AWAY, 0, "n", "d", "r", "s", "c", "v",
                                "e", false);
    EXPECT_EQ(listener.size(), 0u);
    // Destruction releases the undelivered records and the buffered presence.
    registry.reset();
    EXPECT_TRUE(log.has("~EventListeners()", resip::Log::Debug));
    // Checked again because destruction must free the leftover records without delivering them.
    EXPECT_EQ(listener.size(), 0u);
}

TEST(DispatchStatics, SleepSuspendsForTheGivenTime)
{
    auto start = std::chrono::steady_clock::now();
    EventListeners::sleep(30);
    // A steady clock is immune to changes of the system time. Only the lower bound is checked,
    // since a sleeping thread may wake late.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}
