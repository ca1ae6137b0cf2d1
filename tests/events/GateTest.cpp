// The registration gate and the presence hold-back.
#include "EventsTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace brevanto;
using eventstest::LogCapture;
using eventstest::RecordingListener;
using eventstest::ScriptedConnectivity;

namespace
{

// Above the user agents 0 and 1 used by the tests, so clientEvents() can tell a sentinel from an
// event under test.
const int kSentinelUa = 99;

// Gives each test a running registry with no listeners yet. Tests add the client and buddy
// listeners themselves, because when they are added, or whether they are, changes what the gate
// does.
class GateTest : public ::testing::Test
{
protected:
    GateTest()
    {
        // The script is set before the registry exists, and the check is installed before run(),
        // so the registry never runs with a script left over from another test.
        ScriptedConnectivity::set({BREVNET_NETWORK_CONNECTIVITY_DISCONNECTED});
        registry.reset(new EventListeners(nullptr));
        registry->setConnectivityCheck(&ScriptedConnectivity::check);
        registry->run();
    }

    // Members are destroyed in reverse order, which would end client and buddy before the registry
    // that was given their addresses. Resetting here ends the registry first.
    ~GateTest() override { registry.reset(); }

    void addClient()
    {
        char buf[256] = {0};
        // The add calls answer false on success. A failed assertion here leaves this helper, not
        // the calling test.
        ASSERT_FALSE(registry->addClientEventListener(&client, buf));
    }

    void addBuddy()
    {
        char buf[256] = {0};
        ASSERT_FALSE(registry->addBuddyListListener(&buddy, buf));
    }

    // Queues a client event that passes the gate unchanged and waits for it:
    // every client event queued before it has then gone through the gate.
    void settle(int round = 0)
    {
        registry->fireEventReceived(BREVCET_VOLUME_CHANGE, kSentinelUa + round);
        // waitFor() also accepts old lines, so a second settle in one test needs another round:
        // settle() waits for ua99, settle(1) for ua100. The client listener must have been added,
        // or the sentinel is never recorded.
        ASSERT_TRUE(client.waitFor("client 0 ua" + std::to_string(kSentinelUa + round)));
    }

    // What the client listener received, without the sentinels.
    std::vector<std::string> clientEvents() const
    {
        std::vector<std::string> out;
        // 11 is the length of "client 0 ua", so the rest of the line is the user agent number. The
        // prefix test comes first and keeps stoi away from other lines.
        for (const auto& e : client.events())
            if (e.compare(0, 11, "client 0 ua") != 0 || std::stoi(e.substr(11)) < kSentinelUa)
                out.push_back(e);
        return out;
    }

    // Fixes user agent 0, the domain and a null resource, so expected lines differ by user, state,
    // note and the voice extension.
    void report(const char* user, BREV_PRESENCE_STATE state, const char* note,
                const char* extensions = nullptr)
    {
        registry->fireEventReceived(user, state, 0, note, "x.org", nullptr, "sha", "node", "1.0",
                                    extensions, false);
    }

    // Declared first and so destroyed last: the capture still takes lines while the registry shuts
    // down.
    LogCapture log;
    std::unique_ptr<EventListeners> registry;
    RecordingListener client;
    RecordingListener buddy;
};

// One row of the gate table: events are queued in order with their user agents, and expected lists
// the client lines without the sentinel.
struct GateCase
{
    const char* name;
    std::vector<std::pair<BREV_CLIENT_EVENT_TYPE, int>> events;
    std::vector<std::string> expected;
};

} // namespace

// Each row runs against its own registry and listener. In the expected lines, 4 then 5 is the pair
// for an open gate and 7 then 6 the pair for a closed one.
TEST_F(GateTest, RegistrationEventsBecomePairs)
{
    addClient();
    const BREV_CLIENT_EVENT_TYPE X = BREVCET_XMPP_CLIENT_REGISTERED;
    const BREV_CLIENT_EVENT_TYPE S = BREVCET_CLIENT_REGISTERED;
    const BREV_CLIENT_EVENT_TYPE SU = BREVCET_CLIENT_UNREGISTERED;
    const BREV_CLIENT_EVENT_TYPE XU = BREVCET_XMPP_CLIENT_UNREGISTERED;
    const std::vector<std::string> up0 = {"client 4 ua0", "client 5 ua0"};
    const std::vector<std::string> down0 = {"client 7 ua0", "client 6 ua0"};
    // Joins lists in order, so cat({up0, down0}) is 4, 5, 7, 6.
    auto cat = [](std::initializer_list<std::vector<std::string>> parts)
    {
        std::vector<std::string> out;
        for (const auto& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // Repeating a registration for the same user agent sends the pair again but doesn't add to the
    // losses needed to close: after X, S, S, X a single SU gives 7 and 6. The same event for user
    // agent 1 does count, so after X, S and S for 1, the first loss is silent and the second
    // closes.
    std::vector<GateCase> cases = {
        {"one side up delivers nothing", {{S, 0}}, {}},
        {"second side opens the gate with its user agent",
         {{S, 1}, {X, 1}},
         {"client 4 ua1", "client 5 ua1"}},
        {"refresh delivers the pair again", {{X, 0}, {S, 0}, {S, 0}}, cat({up0, up0})},
        {"first side lost closes", {{X, 0}, {S, 0}, {XU, 0}, {SU, 0}}, cat({up0, down0})},
        {"refresh then one side lost closes",
         {{X, 0}, {S, 0}, {S, 0}, {X, 0}, {SU, 0}},
         cat({up0, up0, up0, down0})},
        {"repeated loss is reported once",
         {{X, 0}, {S, 0}, {SU, 0}, {SU, 0}, {XU, 0}},
         cat({up0, down0})},
        {"third side keeps the gate open",
         {{X, 0}, {S, 0}, {S, 1}, {XU, 0}, {SU, 0}},
         cat({up0, {"client 4 ua1", "client 5 ua1"}, down0})},
        {"loss at zero stays at zero", {{SU, 0}, {XU, 0}, {S, 0}}, {}},
        {"reopening after a loss", {{X, 0}, {S, 0}, {XU, 0}, {X, 0}}, cat({up0, down0, up0})},
        {"other events pass unchanged in order",
         {{BREVCET_CLIENT_REGISTERING, 0},
          {BREVCET_CLIENT_REGISTRATION_FAILED, 1},
          {BREVCET_ASYNC_CLEANUP_DONE, 0},
          {BREVCET_DEVICE_CHANGE, 0},
          {BREVCET_NETWORK_QUALITY_CHANGE, 1},
          {BREVCET_CLIENT_UNREGISTERING, 0},
          {BREV_CLIENT_EVENT_TYPE(42), 0}},
         {"client 9 ua0", "client 8 ua1", "client 3 ua0", "client 1 ua0", "client 2 ua1",
          "client 10 ua0", "client 42 ua0"}},
    };
    int round = 0;
    for (const GateCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh registry per case: the counter is never reset.
        registry.reset(new EventListeners(nullptr));
        registry->setConnectivityCheck(&ScriptedConnectivity::check);
        registry->run();
        client.hook = nullptr;
        RecordingListener fresh;
        char buf[256] = {0};
        registry->addClientEventListener(&fresh, buf);
        for (const auto& e : c.events)
            registry->fireEventReceived(e.first, e.second);
        // The round is raised here and used again in the next statement, so the order of the two
        // matters. The first case waits for ua100.
        std::string sentinel = "client 0 ua" + std::to_string(kSentinelUa + ++round);
        registry->fireEventReceived(BREVCET_VOLUME_CHANGE, kSentinelUa + round);
        ASSERT_TRUE(fresh.waitFor(sentinel));
        std::vector<std::string> got = fresh.events();
        // The sentinel was queued last, so it is the last line. For a case that expects nothing,
        // this leaves an empty list.
        got.pop_back();
        EXPECT_EQ(got, c.expected);
        // The registry holds the address of fresh, which ends with this loop pass, so the registry
        // has to go first.
        registry.reset();
    }
    // The capture spans all cases, so this holds if at least one of them logged the line.
    EXPECT_TRUE(log.has("already fired UNREGISTERED", resip::Log::Debug));
}

TEST_F(GateTest, PresenceIsHeldBackUntilThePairAndFlushedInOrder)
{
    addClient();
    addBuddy();
    // Null user and note come out of the buffer as empty strings, seen as double spaces in the
    // expected line below. The second report carries "voice-sip" among its extensions, which is
    // what turns voice=0 into voice=1.
    report(nullptr, BREV_PRESENCE_STATUS_AWAY, nullptr);
    report("bob", BREV_ROSTER_ITEM_SUBSCRIPTION_REQUEST, "hi", "a voice-sip b");
    EXPECT_TRUE(log.has("we need to buffer this event because REGISTERED has not fired yet!",
                        resip::Log::Debug));
    registry->fireEventReceived(BREVCET_CLIENT_REGISTERED, 0);
    settle();
    // Conclusive because settle() has returned: the single registration has already gone through
    // the gate.
    EXPECT_EQ(buddy.size(), 0u) << "one side up keeps presence back";

    registry->fireEventReceived(BREVCET_XMPP_CLIENT_REGISTERED, 0);
    ASSERT_TRUE(buddy.waitForSize(2));
    // Needs no wait of its own, since the pair is delivered before the flush that waitForSize()
    // saw.
    EXPECT_EQ(clientEvents(), (std::vector<std::string>{"client 4 ua0", "client 5 ua0"}));
    EXPECT_EQ(buddy.events(), (std::vector<std::string>{
                                  "presence  3 ua0  x.org  voice=0 ver=1.0 sha=sha",
                                  "presence bob 10 ua0 hi x.org  voice=1 ver=1.0 sha=sha",
                              }));
    for (std::thread::id id : buddy.threads())
    {
        EXPECT_NE(id, std::this_thread::get_id()) << "the flush runs on the dispatch thread";
    }
    EXPECT_TRUE(log.has("buffered presence event received/firing for bob domain: x.org "
                        "resource:  state: 10",
                        resip::Log::Debug));

    // Open gate: delivered at once, texts unchanged, the listener's answer.
    buddy.answer = true;
    EXPECT_TRUE(registry->fireEventReceived(nullptr, BREV_PRESENCE_STATUS_DND, 1, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr, false));
    // No wait is needed, because an open gate calls the listener inside the call above. Unlike the
    // held events, null texts arrive here as null.
    EXPECT_EQ(buddy.events().back(),
              "presence <null> 5 ua1 <null> <null> <null> voice=0 ver= sha=");
    EXPECT_EQ(buddy.threads().back(), std::this_thread::get_id());
    EXPECT_TRUE(log.has("[called] presence from user: null domain: null resource: null",
                        resip::Log::Debug));
}

TEST_F(GateTest, PresenceWithoutBuddyListenerIsDropped)
{
    addClient();
    // Reported before the buddy listener is added; adding it afterwards must not bring the event
    // back.
    report("early", BREV_PRESENCE_STATUS_AVAILABLE, "n");
    addBuddy();
    registry->fireEventReceived(BREVCET_CLIENT_REGISTERED, 0);
    registry->fireEventReceived(BREVCET_XMPP_CLIENT_REGISTERED, 0);
    // Once this returns, both registrations have been handled, so a flush would already have
    // shown.
    settle();
    EXPECT_EQ(buddy.size(), 0u);
}

TEST_F(GateTest, WithoutClientListenerCounterMovesButNothingIsFlushed)
{
    addBuddy();
    report("held", BREV_PRESENCE_STATUS_AVAILABLE, "n");
    registry->fireEventReceived(BREVCET_CLIENT_REGISTERED, 0);
    registry->fireEventReceived(BREVCET_XMPP_CLIENT_REGISTERED, 0);
    // Without a client listener settle() can't work, so the test watches the log for the count
    // reaching 2.
    ASSERT_TRUE(eventstest::waitUntil(
        [&] { return log.has("[returning] sub_system_reg_count: 2", resip::Log::Debug); }));
    EXPECT_TRUE(log.has("client event listener is null", resip::Log::Debug));
    EXPECT_EQ(buddy.size(), 0u) << "no flush without a client listener";

    // The gate is open all the same: new presence goes out at once.
    report("live", BREV_PRESENCE_STATUS_AVAILABLE, "n");
    ASSERT_EQ(buddy.size(), 1u);
    EXPECT_EQ(buddy.events()[0].substr(0, 14), "presence live ");

    // The next opening with a client listener flushes what was held.
    addClient();
    // Repeats a registration that is already counted; this is enough to send the pair and flush
    // again.
    registry->fireEventReceived(BREVCET_CLIENT_REGISTERED, 0);
    ASSERT_TRUE(buddy.waitForSize(2));
    // The held event was reported first but comes second, since the live one went out while it was
    // still waiting.
    EXPECT_EQ(buddy.events()[1].substr(0, 14), "presence held ");
    EXPECT_EQ(clientEvents(), (std::vector<std::string>{"client 4 ua0", "client 5 ua0"}));
}

TEST_F(GateTest, ThrowingListenersDoNotStopGateOrFlush)
{
    addClient();
    addBuddy();
    report("one", BREV_PRESENCE_STATUS_AVAILABLE, "");
    report("two", BREV_PRESENCE_STATUS_AWAY, "");
    report("three", BREV_PRESENCE_STATUS_XA, "");

    // The first 4 of the pair throws: its 5 and the flush are not made.
    std::atomic<bool> clientThrows{true};
    client.hook = [&](const std::string&)
    {
        // exchange() returns true for the first call alone, so exactly one client delivery throws.
        if (clientThrows.exchange(false))
            throw std::runtime_error("client");
    };
    std::atomic<int> buddyCalls{0};
    buddy.hook = [&](const std::string&)
    {
        // Counts calls, including the one that throws, so it reaches 3 while two lines are
        // recorded.
        if (++buddyCalls == 2)
            throw std::runtime_error("buddy");
    };
    registry->fireEventReceived(BREVCET_CLIENT_REGISTERED, 0);
    registry->fireEventReceived(BREVCET_XMPP_CLIENT_REGISTERED, 0);
    settle();
    EXPECT_TRUE(log.has("Failed to fire BREV_CLIENT_EVENT_TYPE 4", resip::Log::Err));
    // The hook throws before recording, so the failed 4 leaves no line. The sentinel arriving
    // shows that the dispatch thread carried on.
    EXPECT_EQ(clientEvents(), std::vector<std::string>{});
    EXPECT_EQ(buddy.size(), 0u);

    // A refresh delivers the pair and the flush; the second record throws
    // and the flush goes on with the third.
    registry->fireEventReceived(BREVCET_CLIENT_REGISTERED, 0);
    ASSERT_TRUE(eventstest::waitUntil([&] { return buddyCalls == 3; }));
    // The counter reaches 3 in the hook, just before the third line is stored. Settling again
    // closes that gap, and round 1 avoids matching the earlier sentinel.
    settle(1);
    EXPECT_EQ(clientEvents(), (std::vector<std::string>{"client 4 ua0", "client 5 ua0"}));
    ASSERT_EQ(buddy.size(), 2u);
    EXPECT_EQ(buddy.events()[0].substr(0, 13), "presence one ");
    EXPECT_EQ(buddy.events()[1].substr(0, 15), "presence three ");
    EXPECT_TRUE(log.has("Failed to fire BREV_PRESENCE_STATE", resip::Log::Err));
}
