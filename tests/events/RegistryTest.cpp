// Listener slots, direct deliveries and the process-wide proxy slot.
#include "EventsTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

using namespace brevanto;
using eventstest::LogCapture;
using eventstest::RecordingListener;

namespace
{

// Each test gets its own registry, two listeners that record what they are called with, and a log
// capture. The capture is declared before the registry, so it is still alive while the registry is
// destroyed.
class RegistryTest : public ::testing::Test
{
protected:
    // Members are destroyed in reverse order, so both listeners die before the registry. Emptying
    // the slots here, while the listeners still exist, keeps the registry from holding pointers to
    // dead objects. It also clears the static proxy slot, which would otherwise carry a listener
    // into the next test.
    void TearDown() override { registry.removeAllListeners(); }

    LogCapture log;
    EventListeners registry{nullptr};
    RecordingListener first;
    RecordingListener second;
};

// One listener kind reduced to a common shape, so a single loop can test them all. The get
// operation returns void* because each kind has its own interface type; its result has to be
// compared with asSlot(), not with the listener's own address.
struct SlotCase
{
    // Also the key that asSlot() looks up, so the two lists of names must agree.
    const char* name;
    std::function<bool(EventListeners&, RecordingListener*, char*)> add;
    // Null for the roster kind, which has no get operation.
    std::function<void*(EventListeners&)> get;
    // Expected both in the caller's buffer and, where logged is set, in the error log.
    const char* failure;
    // False for a kind whose refused add fills the buffer but writes no error line; muc is the one
    // such row.
    bool logged;
};

// The lambdas take the registry as a parameter, so the same rows work for any instance. The proxy
// row ignores it, because its add and get are static. A new listener kind needs a row here and, if
// it has a get operation, a branch in asSlot().
std::vector<SlotCase> slotCases()
{
    const char* attached = "listener already attached";
    typedef EventListeners E;
    typedef RecordingListener* L;
    return {
        {"muc", [](E& e, L l, char* b) { return e.addMucEventsListener(l, b); },
         [](E& e) -> void* { return e.getMucEventsListener(); }, attached, false},
        {"im", [](E& e, L l, char* b) { return e.addInstantMessageListener(l, b); },
         [](E& e) -> void* { return e.getInstantMessageListener(); }, attached, true},
        {"media", [](E& e, L l, char* b) { return e.addMediaStateEventListener(l, b); },
         [](E& e) -> void* { return e.getMediaStateEventListener(); }, attached, true},
        {"ss", [](E& e, L l, char* b) { return e.addSessionStateEventListener(l, b); },
         [](E& e) -> void* { return e.getSessionStateEventListener(); }, attached, true},
        {"client", [](E& e, L l, char* b) { return e.addClientEventListener(l, b); },
         [](E& e) -> void* { return e.getClientEventListener(); }, attached, true},
        {"help", [](E& e, L l, char* b) { return e.addHelpfulStringListener(l, b); },
         [](E& e) -> void* { return e.getHelpfulStringListener(); }, attached, true},
        {"net", [](E& e, L l, char* b) { return e.addNetworkEventsListener(l, b); },
         [](E& e) -> void* { return e.getNetworkEventsListener(); }, attached, true},
        {"mediatype", [](E& e, L l, char* b) { return e.addSessionMediaTypeListener(l, b); },
         [](E& e) -> void* { return e.getSessionMediaTypeListener(); }, attached, true},
        {"status", [](E& e, L l, char* b) { return e.addSessionStatusCodeListener(l, b); },
         [](E& e) -> void* { return e.getSessionStatusCodeListener(); }, attached, true},
        {"level", [](E& e, L l, char* b) { return e.addAudioIntensityListener(l, b); },
         [](E& e) -> void* { return e.getAudioIntensityListener(); }, attached, true},
        {"roster", [](E& e, L l, char* b) { return e.addRosterEventsListener(l, b); }, nullptr,
         attached, true},
        {"rdv", [](E& e, L l, char* b) { return e.addRendezvousListener(l, b); },
         [](E& e) -> void* { return e.getRendezvousListener(); }, attached, true},
        {"buddy", [](E& e, L l, char* b) { return e.addBuddyListListener(l, b); },
         [](E& e) -> void* { return e.getBuddyListListener(); }, attached, true},
        {"ft", [](E& e, L l, char* b) { return e.addFileTransferStatusListener(l, b); },
         [](E& e) -> void* { return e.getFileTransferStatusListener(); },
         "50001:listener already attached", true},
        {"conf", [](E& e, L l, char* b) { return e.addConferenceListener(l, b); },
         [](E& e) -> void* { return e.getConferenceListener(); }, attached, true},
        {"proxy", [](E&, L l, char* b) { return E::addHttpProxyAuthListener(l, b); },
         [](E&) -> void* { return E::getHttpProxyAuthListener(); }, attached, true},
    };
}

// The interface pointer the get operation of a kind returns for l.
void* asSlot(const char* name, RecordingListener* l)
{
    // Makes the comparisons below compare characters; two const char* values would be compared by
    // address.
    std::string n = name;
    // The cast to the interface has to come before the conversion to void*. With several base
    // classes each interface part can sit at its own address inside the object, so returning l
    // directly could give a different pointer from the one the registry hands out.
    if (n == "muc")
        return static_cast<BrevantoMucEventsListener*>(l);
    if (n == "im")
        return static_cast<BrevantoInstantMessageListener*>(l);
    if (n == "media")
        return static_cast<BrevantoMediaStateEventListener*>(l);
    if (n == "ss")
        return static_cast<BrevantoSessionStateEventListener*>(l);
    if (n == "client")
        return static_cast<BrevantoClientEventListener*>(l);
    if (n == "help")
        return static_cast<BrevantoHelpfulStringListener*>(l);
    if (n == "net")
        return static_cast<BrevantoNetworkEventsListener*>(l);
    if (n == "mediatype")
        return static_cast<BrevantoSessionMediaTypeListener*>(l);
    if (n == "status")
        return static_cast<BrevantoSessionStatusCodeListener*>(l);
    if (n == "level")
        return static_cast<BrevantoAudioDeviceIntensityListener*>(l);
    if (n == "rdv")
        return static_cast<BrevantoRendezvousListener*>(l);
    if (n == "buddy")
        return static_cast<BrevantoBuddyListListener*>(l);
    if (n == "ft")
        return static_cast<BrevantoFileTransferStatusListener*>(l);
    if (n == "conf")
        return static_cast<BrevantoConferenceListener*>(l);
    if (n == "proxy")
        return static_cast<BrevantoW3ProxyAuthListener*>(l);
    // Reached for roster, whose row has no get operation, so the tests never compare this value. A
    // misspelt name also ends here and then fails the comparison against a filled slot.
    return nullptr;
}

} // namespace

TEST_F(RegistryTest, OccupiedSlotKeepsFirstListenerUntilRemoval)
{
    // The add operations answer false for success and true for failure, which is why the first add
    // is expected to be false and the refused one true.
    for (const SlotCase& c : slotCases())
    {
        SCOPED_TRACE(c.name);
        char buf[256];
        // The filler has no terminator and makes any write visible: even an empty error text would
        // turn buf[0] into a zero byte.
        std::memset(buf, 'x', sizeof(buf));
        EXPECT_FALSE(c.add(registry, &first, buf));
        EXPECT_EQ(buf[0], 'x') << "a successful add leaves the buffer alone";
        // Nearly all kinds share one failure text, so only the growth of the count says anything
        // about this row. When media is tried, im has already logged the text once: the count is 1
        // before the refused add and 2 after it.
        int logged = log.count(c.failure, resip::Log::Err);
        EXPECT_TRUE(c.add(registry, &second, buf));
        EXPECT_STREQ(buf, c.failure);
        EXPECT_EQ(log.count(c.failure, resip::Log::Err), logged + (c.logged ? 1 : 0));
        if (c.get)
        {
            // The refused add must not have replaced the first listener.
            EXPECT_EQ(c.get(registry), asSlot(c.name, &first));
        }
    }

    // One call has to empty every slot filled above, the static proxy slot included. The second
    // loop then fills each slot with the other listener, which shows that removal leaves the slots
    // usable and not just empty.
    registry.removeAllListeners();
    for (const SlotCase& c : slotCases())
    {
        SCOPED_TRACE(c.name);
        if (c.get)
        {
            EXPECT_EQ(c.get(registry), nullptr);
        }
        char buf[256] = {0};
        EXPECT_FALSE(c.add(registry, &second, buf));
        if (c.get)
        {
            EXPECT_EQ(c.get(registry), asSlot(c.name, &second));
        }
    }
}

// Adding null counts as success but does not occupy the slot. The second add proves this even for
// roster, where no get operation can show it: an occupied slot would have answered true.
TEST_F(RegistryTest, NullListenerLeavesSlotEmpty)
{
    for (const SlotCase& c : slotCases())
    {
        SCOPED_TRACE(c.name);
        char buf[256] = {0};
        EXPECT_FALSE(c.add(registry, nullptr, buf));
        if (c.get)
        {
            EXPECT_EQ(c.get(registry), nullptr);
        }
        EXPECT_FALSE(c.add(registry, &first, buf)) << "the slot is still free";
    }
}

TEST_F(RegistryTest, AudioIntensityListenerServesBothLevels)
{
    char buf[256] = {0};
    EXPECT_FALSE(registry.addAudioIntensityListener(&first, buf));
    BrevantoAudioDeviceIntensityListener* l = registry.getAudioIntensityListener();
    ASSERT_EQ(l, static_cast<BrevantoAudioDeviceIntensityListener*>(&first));
}

namespace
{
// One event that the registry hands to its listener inside the fire call itself, with the record
// it must leave and the error text logged if the listener throws.
struct DirectCase
{
    const char* kind;
    std::function<bool(EventListeners&)> fire;
    // The text RecordingListener keeps for the call: a kind word, then the arguments in order.
    // Enumerators appear as numbers, a null pointer as <null>, and a user agent number n as "ua"
    // followed by n.
    const char* expected;
    const char* failure;
};

// Most rows call an overload of fireEventReceived, so the argument types choose the kind.
// BrevantoMediaType(42) needs its cast for that reason; a bare 42 would not name the media type
// overload. In the session state row the final false selects direct delivery, while true would
// queue the event.
std::vector<DirectCase> directCases()
{
    typedef EventListeners E;
    return {
        {"conf",
         [](E& e)
         {
             return e.fireConferenceEventReceived("room", "bob", BREV_AUDIO_MUC_VOICE_ACTIVITY,
                                                  BREV_AUDIO_MUC_VOICE_LEVEL_5, nullptr);
         },
         "conf room bob 11 17 <null>", "Failed to fire BREV_AUDIO_MUC_EVENT"},
        {"rdv",
         [](E& e)
         {
             return e.fireEventReceived("ts", BREV_RENDEZVOUS_SERVICE_REMOVED, "dom", "_t._udp",
                                        "svc", 1, "usr", nullptr);
         },
         "rdv ts 1 dom _t._udp svc ua1 usr <null>", "Failed to fire BREV_RENDEZVOUS_EVENT"},
        {"help",
         [](E& e)
         { return e.fireEventReceived("Online", BREV_HELPSTRING_INTENSITY(0), 1, nullptr); },
         "help Online 0 ua1 <null>", "Failed to fire BREV_HELPSTRING_INTENSITY"},
        {"media",
         [](E& e) { return e.fireEventReceived(SIPMET_BGNOISE_HIGH_WARN, BREVMT_ALL_RTP, "n"); },
         "media 10 5 n", "Failed to fire BrevantoMediaEvent"},
        {"mediatype", [](E& e) { return e.fireEventReceived(BrevantoMediaType(42)); },
         "mediatype 42", "Failed to fire BrevantoMediaType"},
        {"status", [](E& e) { return e.fireEventReceived(-486, "Busy", 0); },
         "status -486 Busy ua0", "Failed to fire statusCode"},
        {"im",
         [](E& e) {
             // The body is a distinctive phrase because the delivery test searches the whole log
             // for it afterwards.
             return e.fireInstantMessage(BREV_IM_TYPE_CHAT, "a@x", "secret body", nullptr, nullptr);
         },
         "im 1 a@x secret body <null> <null>", "Failed to fire fireInstantMessage"},
        {"im",
         [](E& e)
         { return e.fireInstantMessage(BREV_IM_TYPE_GROUPCHAT, "r@c/n", "hi", "r@c", "2009"); },
         "im 3 r@c/n hi r@c 2009", "Failed to fire fireInstantMessage"},
        {"chat", [](E& e) { return e.fireChatState(nullptr, BREV_PRESENCE_CHAT_STATE_COMPOSING); },
         "chat <null> 1", "Failed to fire fireChatState"},
        {"ss",
         [](E& e) { return e.fireEventReceived(BREVSS_CONNECTED, "cid", nullptr, 1u, false); },
         "ss 6 cid <null> ua1", "Failed to fire BREV_SESSION_STATE"},
    };
}

// Fills the slots that directCases() delivers to. There is no separate add for chat states; they
// reach the listener through one of these slots. The answers are ignored, so call this on empty
// slots: a refused add would go unnoticed here and show up later as a missing event.
void addAll(EventListeners& registry, RecordingListener* l)
{
    char buf[256] = {0};
    registry.addConferenceListener(l, buf);
    registry.addRendezvousListener(l, buf);
    registry.addHelpfulStringListener(l, buf);
    registry.addMediaStateEventListener(l, buf);
    registry.addSessionMediaTypeListener(l, buf);
    registry.addSessionStatusCodeListener(l, buf);
    registry.addInstantMessageListener(l, buf);
    registry.addSessionStateEventListener(l, buf);
}
} // namespace

TEST_F(RegistryTest, DirectDeliveryPassesArgumentsAndAnswerOnCallerThread)
{
    addAll(registry, &first);
    std::vector<DirectCase> cases = directCases();
    // Running with both answers rules out a fixed return value: the fire call must pass on what
    // the listener returned.
    for (bool answer : {false, true})
    {
        first.answer = answer;
        for (const DirectCase& c : cases)
        {
            SCOPED_TRACE(c.expected);
            // The count is taken before the call, so growth by exactly one shows that the event
            // arrived once and before fire returned. The check is an ASSERT because back() on an
            // empty list would be undefined.
            size_t before = first.size();
            EXPECT_EQ(c.fire(registry), answer);
            ASSERT_EQ(first.size(), before + 1) << "delivered before returning";
            EXPECT_EQ(first.events().back(), c.expected);
            EXPECT_EQ(first.threads().back(), std::this_thread::get_id());
        }
    }
    EXPECT_FALSE(log.contains("secret body")) << "message bodies are never logged";
    // These lines prove that the calls were logged with their other details, so the absence of the
    // body above is not merely the absence of logging.
    EXPECT_TRUE(log.has("type: 3 from: r@c/n muc: r@c timestamp: 2009", resip::Log::Debug));
    EXPECT_TRUE(log.has(" from: null state: 1", resip::Log::Debug));
    EXPECT_TRUE(log.has("[called] fired: BREV_SESSION_STATE: 6 call_id: cid user_agent: 1",
                        resip::Log::Debug));
}

// An undelivered event answers false, the same value as a listener that returns false, so the
// caller cannot tell the two apart from the result.
TEST_F(RegistryTest, DirectDeliveryWithoutListenerIsLost)
{
    for (const DirectCase& c : directCases())
    {
        EXPECT_FALSE(c.fire(registry)) << c.expected;
    }
    addAll(registry, &first);
    EXPECT_EQ(first.size(), 0u) << "nothing was kept for a later listener";
}

TEST_F(RegistryTest, ThrowingDirectListenerIsCaughtAndLogged)
{
    addAll(registry, &first);
    // Arms the hook for one throw. The hook clears the flag before throwing, so the first fire of
    // each row fails and the second runs through normally.
    bool throwNext = true;
    first.hook = [&](const std::string&)
    {
        if (throwNext)
        {
            throwNext = false;
            throw std::runtime_error("listener failure");
        }
    };
    for (const DirectCase& c : directCases())
    {
        SCOPED_TRACE(c.expected);
        throwNext = true;
        // The two im rows share one failure text, so the second starts with a count that is
        // already raised; again only the difference is checked.
        int logged = log.count(c.failure, resip::Log::Err);
        // A listener that throws turns the result into true, while the undisturbed call after it
        // returns the listener's own false.
        EXPECT_TRUE(c.fire(registry));
        EXPECT_EQ(log.count(c.failure, resip::Log::Err), logged + 1);
        // The lock was released and the next event is delivered normally.
        EXPECT_FALSE(c.fire(registry));
        EXPECT_EQ(first.events().back(), c.expected);
    }
}

TEST_F(RegistryTest, ProxyAuthenticationSlotIsProcessWide)
{
    char buf[256] = {0};
    // The default is the opposite of the direct events above, which answer false when nobody
    // listens.
    EXPECT_TRUE(EventListeners::fireProxyAuthRequired("a", "b", "c")) << "no listener: true";

    EXPECT_FALSE(EventListeners::addHttpProxyAuthListener(&first, buf));
    first.answer = false;
    EXPECT_FALSE(EventListeners::fireProxyAuthRequired("a", nullptr, "c"));
    first.answer = true;
    EXPECT_TRUE(EventListeners::fireProxyAuthRequired("a", nullptr, "c"));
    EXPECT_EQ(first.events(), std::vector<std::string>(2, "proxy a <null> c"));
    EXPECT_TRUE(log.has("proxy-authorization-required", resip::Log::Debug));

    // With the answer set to false, the true expected below can only come from the exception path.
    // The hook throws an int, so a handler limited to std::exception would not catch it.
    first.answer = false;
    first.hook = [](const std::string&) { throw 7; };
    EXPECT_TRUE(EventListeners::fireProxyAuthRequired("a", "b", "c"));
    EXPECT_TRUE(log.has("Failed to fire fireProxyAuthRequired", resip::Log::Err));
    first.hook = nullptr;

    {
        // Another registry's end empties the shared slot.
        EventListeners other(nullptr);
        // Creating a second registry leaves the shared slot alone; it is the destructor at the end
        // of this block that clears it.
        EXPECT_EQ(EventListeners::getHttpProxyAuthListener(),
                  static_cast<BrevantoW3ProxyAuthListener*>(&first));
    }
    EXPECT_EQ(EventListeners::getHttpProxyAuthListener(), nullptr);

    // The add succeeds because the slot was just emptied. The registry is then shut down to show
    // that this clears the slot too, without waiting for the destructor.
    EXPECT_FALSE(EventListeners::addHttpProxyAuthListener(&first, buf));
    registry.shutdown();
    EXPECT_EQ(EventListeners::getHttpProxyAuthListener(), nullptr);
    EXPECT_TRUE(log.has("remove HttpProxyAuthListener", resip::Log::Debug));
}

TEST_F(RegistryTest, QueuedSessionStateReturnsAtOnceAndNeedsListener)
{
    // Replaces the connectivity check with a scripted answer, so the registry's thread does not
    // depend on the machine's real network. It is installed before run() starts that thread.
    eventstest::ScriptedConnectivity::set({BREVNET_NETWORK_CONNECTIVITY_DISCONNECTED});
    registry.setConnectivityCheck(&eventstest::ScriptedConnectivity::check);

    // No listener: dropped when reported.
    EXPECT_FALSE(registry.fireEventReceived(BREVSS_INCOMING, "lost", "x", 0u, true));
    char buf[256] = {0};
    registry.addSessionStateEventListener(&first, buf);
    // With a listener: queued; the thread is not running, so nothing waits.
    EXPECT_FALSE(registry.fireEventReceived(BREVSS_INCOMING, "cid", nullptr, 1u, true));
    // Dropped and queued events both answer false, so the result does not show which happened. The
    // event itself appears only once the thread runs.
    EXPECT_EQ(first.size(), 0u);

    registry.run();
    ASSERT_TRUE(first.waitForSize(1));
    // The null third argument arrives as empty text, hence the two spaces; the direct session
    // state row shows <null> for the same argument.
    EXPECT_EQ(first.events(), std::vector<std::string>{"ss 1 cid  ua1"});
    EXPECT_NE(first.threads()[0], std::this_thread::get_id());
    // Shutdown asks the thread to end and join waits for it. After that no further delivery can
    // happen, so the final count is conclusive.
    registry.shutdown();
    registry.join();
    EXPECT_EQ(first.size(), 1u) << "the dropped event never arrives";
}
