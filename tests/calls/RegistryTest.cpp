// The call registry: check-out and release, registration and deletion,
// focus, counting, the peer lookup, the dialog id, the call-quality bitmask
// and the clean-up; and the registry under concurrent use from several
// threads, with a watchdog so that a deadlock fails the test.
#include <gtest/gtest.h>

#include "CallManager.h"
#include "resip/rutil/Data.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace brevanto;
typedef CallManager CM;
typedef CallManager::CallState CS;

namespace
{

// Builds a SIP request as text and lets resip parse it, so the tests see real messages. An empty
// From, To or Call-ID leaves that header out entirely, which is how the tests get messages with a
// missing header. resip parses header values only when they are read, so a malformed address
// passes here and shows up later in the code that reads it.
resip::SipMessage message(const std::string& method, const std::string& callId,
                          const std::string& from, const std::string& to, int cseq = 1)
{
    std::string text = method + " sip:bob@b.test SIP/2.0\r\n"
                                "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-1\r\n";
    if (!from.empty())
        text += "From: " + from + "\r\n";
    if (!to.empty())
        text += "To: " + to + "\r\n";
    if (!callId.empty())
        text += "Call-ID: " + callId + "\r\n";
    text += "CSeq: " + std::to_string(cseq) + " " + method +
            "\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    std::unique_ptr<resip::SipMessage> m(resip::SipMessage::make(resip::Data(text)));
    EXPECT_TRUE(m != nullptr) << text;
    // The EXPECT above records a failed parse but does not stop the test, so an empty message is
    // returned instead of dereferencing null.
    return m ? *m : resip::SipMessage();
}

// Appends ";tag=f1" to from, so callers pass an address without a tag. To stays untagged, as in a
// first INVITE.
resip::SipMessage invite(const std::string& callId, const std::string& from = "<sip:x@a.test>",
                         const std::string& to = "<sip:y@b.test>")
{
    return message("INVITE", callId, from + ";tag=f1", to);
}

// Makes a record that is not yet registered. The caller owns it until newCall accepts it.
CS* record(const resip::SipMessage& inv)
{
    return new CS("alice", "pw", "relay", nullptr, false, inv, nullptr, nullptr, false, nullptr, 0,
                  0);
}

// Registers a record for callId; the registry owns it.
CS* add(const std::string& callId, const std::string& from = "<sip:x@a.test>",
        const std::string& to = "<sip:y@b.test>")
{
    CS* r = record(invite(callId, from, to));
    char err[256];
    EXPECT_FALSE(CM::newCall(r, err)) << err;
    return r;
}

// Runs f on its own thread; false when it has not finished within ms.
bool finishes(const std::function<void()>& f, int ms = 10000)
{
    // Held by a shared_ptr that the thread's lambda copies, so the task outlives this function
    // when the thread is left running after a timeout.
    auto task = std::make_shared<std::packaged_task<void()>>(f);
    std::future<void> done = task->get_future();
    std::thread t([task]() { (*task)(); });
    if (done.wait_for(std::chrono::milliseconds(ms)) != std::future_status::ready)
    {
        // A deadlocked thread can't be joined without hanging the test, and destroying a
        // std::thread that is still joinable terminates the process.
        t.detach();
        return false;
    }
    t.join();
    return true;
}

// The registry is reached through static calls and so is shared by the tests. Cleaning it after
// each one lets the next start empty and lets tests leave their registered records behind.
class Registry : public ::testing::Test
{
protected:
    void TearDown() override { CM::cleanup(); }
    char err[256] = {0};
};

} // namespace

// The registry's bool results are inverted: true means failure, with the reason in the buffer. For
// the fetches, the flag and the last argument tell whether the caller already holds a call and
// which one; false and "" ask for a real check-out.
TEST_F(Registry, FetchReleaseAndTheHeldCallRule)
{
    EXPECT_EQ(nullptr, CM::fetchCallState("nobody", false, ""));
    EXPECT_EQ(0u, CM::numCalls(CS::ALL_PROTOCOLS));

    CS* r = add("c1");
    EXPECT_TRUE(CM::releaseCallState(r, err)); // registered, not checked out
    EXPECT_STREQ("call state not locked. released.", err);
    EXPECT_TRUE(CM::releaseCallState(nullptr, err));
    EXPECT_STREQ("invalid lock / call state", err);

    ASSERT_EQ(r, CM::fetchCallState("c1", false, ""));
    // the holder meets its own record again without waiting for itself
    EXPECT_EQ(r, CM::fetchCallState("c1", true, "c1"));
    // The lookup by message follows the same rule as the one by Call-ID.
    EXPECT_EQ(r, CM::fetchCallState(invite("c1"), true, "c1"));
    // no nesting: the first release ends the check-out
    EXPECT_FALSE(CM::releaseCallState(r, err)) << err;
    // Three fetches returned r, yet the second release already fails: the two made as holder added
    // no check-out of their own.
    EXPECT_TRUE(CM::releaseCallState(r, err));
    EXPECT_STREQ("call state not locked. released.", err);

    // by message; a message without a Call-ID finds nothing
    ASSERT_EQ(r, CM::fetchCallState(invite("c1"), false, ""));
    EXPECT_FALSE(CM::releaseCallState(r, err));
    EXPECT_EQ(nullptr, CM::fetchCallState(message("INVITE", "", "<sip:x@a.test>", "<sip:y@b.test>"),
                                          false, ""));
}

TEST_F(Registry, SecondFetchWaitsForTheRelease)
{
    CS* r = add("c1");
    ASSERT_EQ(r, CM::fetchCallState("c1", false, ""));
    std::atomic<bool> got{false};
    std::thread t(
        [&]()
        {
            CS* again = CM::fetchCallState("c1", false, "");
            // Set only once the fetch has returned, so it stays false for as long as the thread
            // waits.
            got = again == r;
            // The thread uses its own buffer because the main thread passes err to the registry at
            // the same time.
            char e[256];
            CM::releaseCallState(again, e);
        });
    // Gives the thread time to reach the wait. On a slow machine got is still false, so the delay
    // can't make the next check fail wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(got);
    // the holder can still use the registry while another thread waits
    EXPECT_TRUE(finishes(
        [&]()
        {
            // These calls run on the helper thread of finishes, so one that blocked on the
            // checked-out record would show up as a timeout instead of hanging the test.
            EXPECT_EQ(1u, CM::numCalls(CS::ALL_PROTOCOLS));
            EXPECT_TRUE(CM::exists(std::string("c1")));
            char e[256];
            EXPECT_FALSE(CM::focus(std::string("c1"), e));
            EXPECT_EQ(1u, CM::numCallsInFocus(CS::ALL_PROTOCOLS));
        }));
    // Must come before the join: the thread ends only after it has been given the record.
    EXPECT_FALSE(CM::releaseCallState(r, err));
    t.join();
    EXPECT_TRUE(got);
}

TEST_F(Registry, NewCallRefusals)
{
    CS* first = add("dup");
    CS* second = record(invite("dup"));
    EXPECT_TRUE(CM::newCall(second, err));
    EXPECT_STREQ("duplicate call state to newCall", err);
    // A refused record stays with the caller, so the test deletes it; the registry owns only what
    // newCall accepted.
    delete second;
    EXPECT_EQ(first, CM::fetchCallState("dup", false, ""));
    EXPECT_FALSE(CM::releaseCallState(first, err));
    EXPECT_FALSE(CM::isFocused(std::string("dup")));

    // This constructor takes no INVITE. The same record is refused twice for different reasons:
    // first for the missing message, then, once a message without a Call-ID is set, for the
    // missing header.
    CS* none = new CS("a", "b", "c", nullptr, false, nullptr, nullptr, true, nullptr, 0, 0);
    EXPECT_TRUE(CM::newCall(none, err));
    EXPECT_STREQ("invalid call state. missing invite sip message", err);
    ASSERT_FALSE(none->setInviteSipMessage(
        message("INVITE", "", "<sip:x@a.test>;tag=1", "<sip:y@b.test>"), err));
    EXPECT_TRUE(CM::newCall(none, err));
    EXPECT_STREQ("missing call id header in sip message", err);
    delete none;
    EXPECT_EQ(1u, CM::numCalls(CS::ALL_PROTOCOLS));
}

TEST_F(Registry, DeleteWaitsForTheHolder)
{
    // Deleting an unknown Call-ID counts as success, while a message that carries no Call-ID is an
    // error.
    EXPECT_FALSE(CM::deleteCallState(std::string("nobody"), err));
    EXPECT_FALSE(CM::exists(std::string("nobody")));
    EXPECT_TRUE(CM::deleteCallState(message("BYE", "", "<sip:x@a.test>", "<sip:y@b.test>"), err));
    EXPECT_STREQ("call id header missing in sip message", err);

    CS* r = add("c1");
    // Put in focus first, so that the checks at the end can show that deletion also takes the call
    // out of focus.
    ASSERT_FALSE(CM::focus(r, err));
    ASSERT_EQ(r, CM::fetchCallState("c1", false, ""));
    std::atomic<bool> deleted{false};
    std::thread deleter(
        [&]()
        {
            char e[256];
            CM::deleteCallState(std::string("c1"), e);
            deleted = true;
        });
    // a second fetch waits too, and finds nothing once the record is gone
    std::atomic<bool> fetched{false};
    // A plain pointer is enough because it is read only after the fetcher is joined. It starts as
    // r, so a null seen later must come from the fetch.
    CS* late = r;
    std::thread fetcher(
        [&]()
        {
            late = CM::fetchCallState("c1", false, "");
            fetched = true;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(deleted);
    // The record stays visible in the registry until its holder lets go, even though a deletion is
    // already waiting.
    EXPECT_TRUE(CM::exists(std::string("c1")));
    // the holder still counts and releases while the deletion waits
    EXPECT_TRUE(finishes([&]() { EXPECT_EQ(1u, CM::numCallsInFocus(CS::ALL_PROTOCOLS)); }));
    EXPECT_FALSE(CM::releaseCallState(r, err));
    // The release wakes either waiter, so both outcomes are accepted. The fetcher is joined first:
    // if it got the record, the deleter is waiting for that check-out, and joining the deleter
    // before releasing late would hang.
    fetcher.join();
    if (late) // the fetch got in before the deletion, which waits for it too
    {
        EXPECT_EQ(r, late);
        EXPECT_FALSE(CM::releaseCallState(late, err));
    }
    deleter.join();
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(CM::exists(std::string("c1")));
    EXPECT_FALSE(CM::isFocused(std::string("c1")));
    EXPECT_EQ(0u, CM::numCallsInFocus(CS::ALL_PROTOCOLS));
    EXPECT_EQ(nullptr, CM::fetchCallState("c1", false, ""));

    // by message
    add("c2");
    // From and To are swapped against the stored INVITE; the Call-ID alone finds the record.
    EXPECT_FALSE(
        CM::deleteCallState(message("BYE", "c2", "<sip:y@b.test>", "<sip:x@a.test>"), err));
    EXPECT_FALSE(CM::exists(std::string("c2")));
}

TEST_F(Registry, FocusRules)
{
    EXPECT_TRUE(CM::focus(std::string("nobody"), err));
    EXPECT_STREQ("Cannot focus a call that does not exist!", err);
    resip::SipMessage noId = message("INVITE", "", "<sip:x@a.test>", "<sip:y@b.test>");
    EXPECT_TRUE(CM::focus(noId, err));
    EXPECT_STREQ("missing call id header in sip message", err);
    // For a message without a Call-ID the two queries answer differently: isFocused says true,
    // exists says false.
    EXPECT_TRUE(CM::isFocused(noId));
    EXPECT_FALSE(CM::exists(noId));
    CS* none = new CS("a", "b", "c", nullptr, false, nullptr, nullptr, true, nullptr, 0, 0);
    EXPECT_TRUE(CM::focus(none, err));
    EXPECT_STREQ("invalid call state. missing sip message", err);
    delete none;

    CS* r = add("c1");
    EXPECT_FALSE(CM::isFocused(invite("c1")));
    EXPECT_FALSE(CM::focus(invite("c1"), err));
    EXPECT_FALSE(CM::focus(r, err));
    EXPECT_FALSE(CM::focus(std::string("c1"), err));
    // Focusing the same call by message, by record and by Call-ID succeeds each time but counts
    // once.
    EXPECT_EQ(1u, CM::numCallsInFocus(CS::ALL_PROTOCOLS));
    EXPECT_EQ(1u, CM::numCallsInFocus(CS::SIP));
    EXPECT_TRUE(CM::isFocused(invite("c1")));

    // Filled beforehand to show that, with a call already in focus, focusMostRecent returns true
    // without writing a message.
    char inFocus[256] = "untouched";
    EXPECT_TRUE(CM::focusMostRecent(CS::SIP, inFocus));
    EXPECT_STREQ("untouched", inFocus);
}

TEST_F(Registry, FocusMostRecentTakesTheNewestFirstInOrder)
{
    EXPECT_TRUE(CM::focusMostRecent(CS::SIP, err));
    EXPECT_STREQ("failed to focus a call. could not find a call state to focus", err);

    CS* a = add("a");
    // Gives "a" an earlier creation time in milliseconds; the ASSERT_LT below confirms it.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // "c" and "b" in the same millisecond, "c" made first
    CS* c = nullptr;
    CS* b = nullptr;
    // Two records made in a row usually share a millisecond, but not surely, so up to 100 pairs
    // are tried. The pairs that miss were never registered and are deleted here; the pointers are
    // cleared so that running out of tries fails the assertion below.
    for (int i = 0; i < 100; ++i)
    {
        c = record(invite("c"));
        b = record(invite("b"));
        if (b->createTimeMs() == c->createTimeMs())
            break;
        delete c;
        delete b;
        c = b = nullptr;
    }
    ASSERT_TRUE(b && c);
    ASSERT_LT(a->createTimeMs(), b->createTimeMs());
    // "c" is both created and registered before "b", so if "b" wins the tie, it can only be
    // through the order of the Call-IDs.
    ASSERT_FALSE(CM::newCall(c, err));
    ASSERT_FALSE(CM::newCall(b, err));

    // The counting calls take ALL_PROTOCOLS as a wildcard; focusMostRecent compares it like an
    // ordinary protocol.
    EXPECT_TRUE(CM::focusMostRecent(CS::ALL_PROTOCOLS, err)); // protocol 0 matches no record
    EXPECT_STREQ("failed to focus a call. could not find a call state to focus", err);
    EXPECT_FALSE(CM::focusMostRecent(CS::SIP, err)) << err;
    EXPECT_TRUE(CM::isFocused(std::string("b")));
    EXPECT_FALSE(CM::isFocused(std::string("a")));
    EXPECT_FALSE(CM::isFocused(std::string("c")));
    // none of them stayed checked out
    for (const char* id : {"a", "b", "c"})
    {
        // A record still checked out would make this fetch wait.
        CS* r = CM::fetchCallState(id, false, "");
        ASSERT_TRUE(r != nullptr) << id;
        EXPECT_FALSE(CM::releaseCallState(r, err)) << id;
    }
    CS* focused = CM::fetchCallInFocus(err, false, "");
    EXPECT_EQ(b, focused);
    EXPECT_FALSE(CM::releaseCallState(focused, err));
}

TEST_F(Registry, CountsAndTheCallInFocus)
{
    EXPECT_EQ(nullptr, CM::fetchCallInFocus(err, false, ""));
    add("k2");
    CS* k1 = add("k1");
    add("k3");
    EXPECT_EQ(3u, CM::numCalls(CS::ALL_PROTOCOLS));
    EXPECT_EQ(3u, CM::numCalls(CS::SIP));
    EXPECT_EQ(0u, CM::numCallsInFocus(CS::ALL_PROTOCOLS));
    // Registered as k2, k1, k3 and focused as k3, then k1, so neither order would put k1 first;
    // only the Call-ID order does. Focusing k1 leaves k3 in focus, which makes the count two.
    ASSERT_FALSE(CM::focus(std::string("k3"), err));
    ASSERT_FALSE(CM::focus(std::string("k1"), err));
    EXPECT_EQ(2u, CM::numCallsInFocus(CS::ALL_PROTOCOLS));
    EXPECT_EQ(2u, CM::numCallsInFocus(CS::SIP));
    // merged calls: the first Call-ID in order
    CS* f = CM::fetchCallInFocus(err, false, "");
    EXPECT_EQ(k1, f);
    // the holder of the call in focus meets it again without a second check-out
    EXPECT_EQ(k1, CM::fetchCallInFocus(err, true, "k1"));
    EXPECT_FALSE(CM::releaseCallState(f, err));
    // Fails because the fetch made as holder did not add a check-out.
    EXPECT_TRUE(CM::releaseCallState(f, err));
}

TEST_F(Registry, FetchByPeerAddress)
{
    // The call type picks the header to compare: a placed call matches the peer against To, a
    // received one against From. So dave finds p2 only as a placed call, and carol matches only as
    // a received one. p2 is registered first to show that the tie for carol is settled by Call-ID.
    add("p2", "<sip:carol@c.test>", "<sip:dave@d.test>");
    add("p1", "<sip:carol@c.test>", "<sip:erin@e.test>");
    struct Case
    {
        CS::CallType type;
        const char* peer;
        const char* callId; // empty: none
    } cases[] = {
        {CS::CALL_PLACED, "<sip:dave@d.test>", "p2"},
        {CS::CALL_PLACED, "<sip:erin@e.test>", "p1"},
        {CS::CALL_RECEIVED, "\"C\" <sip:carol@c.test>", "p1"}, // both match: first in order
        {CS::CALL_RECEIVED, "<sip:dave@d.test>", ""},
        {CS::CALL_PLACED, "<sip:carol@c.test>", ""},
        {CS::CALL_PLACED, "<sip:DAVE@d.test>", ""}, // the user part is case-sensitive
        {CS::CALL_PLACED, "<sip:dave@D.TEST>", "p2"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.peer) + " " + std::to_string(c.type));
        CS* r =
            CM::fetchCallStateByPeerAddr(c.type, resip::NameAddr(resip::Data(c.peer)), false, "");
        if (!*c.callId)
        {
            EXPECT_EQ(nullptr, r);
            continue;
        }
        ASSERT_TRUE(r != nullptr);
        EXPECT_EQ(c.callId, r->getCallId());
        // Also needed for the next rows: p1 and p2 are each expected twice, and a fetch of a
        // record still held would wait.
        EXPECT_FALSE(CM::releaseCallState(r, err)); // it was checked out
    }
}

TEST_F(Registry, DialogIdTexts)
{
    // the digest text is the Call-ID, the From part, the To part, in byte order
    bool failed = true;
    std::string id = CM::makeDialogId("cid", "u1", "h1", "", "u2", "h2", "", &failed, err);
    // md5sum of the text "cid:<sip:u1@h1>;tag=:<sip:u2@h2>;tag="
    EXPECT_EQ("9bf33e53e2c04b6a6093bf1ab7ee0aba", id);
    // Swapping the parties changes nothing because the two parts are sorted before hashing. A tag
    // belongs to its part and so does change the digest.
    EXPECT_EQ(id, CM::makeDialogId("cid", "u2", "h2", "", "u1", "h1", "", &failed, err));
    EXPECT_NE(id, CM::makeDialogId("cid", "u1", "h1", "x", "u2", "h2", "", &failed, err));
    // a prefix sorts first
    EXPECT_EQ("fec327d8571b582c4122d4983dc31420", // "c:<sip:a@h>;tag=:<sip:a@h>;tag=1"
              CM::makeDialogId("c", "a", "h", "1", "a", "h", "", &failed, err));
}

TEST_F(Registry, DialogIdOfMessages)
{
    bool failed = true;
    // The header tag abc is left out of the digest: the id equals the one made above from empty
    // tags. That keeps it the same before and after the To tag is known.
    resip::SipMessage inv = message("INVITE", "cid", "\"U\" <sip:u1@h1>;tag=abc", "<sip:u2@h2>");
    std::string id = CM::makeDialogId(inv, &failed, err);
    EXPECT_FALSE(failed);
    EXPECT_EQ("9bf33e53e2c04b6a6093bf1ab7ee0aba", id);
    // the answer with its To tag, a request the other way, a later request
    resip::SipMessage ok = inv;
    ok.makeResponse(200, "OK");
    ok.header(resip::h_To).param(resip::p_tag) = "xyz";
    EXPECT_EQ(id, CM::makeDialogId(ok, &failed, err));
    // Here the parties are swapped and the CSeq is 5; sorting undoes the swap, and the CSeq does
    // not take part.
    EXPECT_EQ(
        id, CM::makeDialogId(message("BYE", "cid", "<sip:u2@h2>;tag=xyz", "<sip:u1@h1>;tag=abc", 5),
                             &failed, err));
    // the URI parameters from-tag and to-tag take part
    EXPECT_EQ("e7f93e91a9da3f2d552ac0c33c88e42e", // "cid:<sip:u1@h1>;tag=F:<sip:u2@h2>;tag=T"
              CM::makeDialogId(message("INVITE", "cid", "<sip:u1@h1;from-tag=F>;tag=abc",
                                       "<sip:u2@h2;to-tag=T>"),
                               &failed, err));

    struct Case
    {
        resip::SipMessage msg;
        // Null means that only the failure is checked, not its text.
        const char* err;
    } cases[] = {
        {message("INVITE", "", "<sip:u1@h1>", "<sip:u2@h2>"),
         "failed to find call id header in sip message"},
        {message("INVITE", "cid", "", "<sip:u2@h2>"), "failed to find from header in sip message"},
        {message("INVITE", "cid", "<sip:u1@h1>", ""), nullptr},
        {message("INVITE", "cid", "<sip:u1@h1", "<sip:u2@h2>"),
         "exception thrown in makeDialogId!"},
    };
    for (Case& c : cases)
    {
        // Reset for each row, so that true can only come from this call.
        failed = false;
        EXPECT_EQ("", CM::makeDialogId(c.msg, &failed, err));
        EXPECT_TRUE(failed);
        if (c.err)
        {
            EXPECT_STREQ(c.err, err);
        }
    }
}

TEST_F(Registry, CallQualityBitmaskTable)
{
    EXPECT_EQ(0xF0, BRV_CQBM_FLAG_ALL_OFF);
    EXPECT_EQ(0x04, BRV_CQBM_FLAG_CALL_Q1);
    EXPECT_EQ(0x02, BRV_CQBM_FLAG_CALL_Q2);
    EXPECT_EQ(0x08, BRV_CQBM_FLAG_CALL_Q3);
    EXPECT_EQ(0x01, BRV_CQBM_FLAG_USING_TCP);
    struct Case
    {
        // The ranges are 0 to 25, 26 to 50 and 51 to 100; each adds its flag to 0xF0 (240), giving
        // 240 + 4 = 244, 240 + 2 = 242 and 240 + 8 = 248 as decimal text. Above 100 no flag is
        // added. 1ULL << 32 guards the width: cut to 32 bits it would be 0 and give 244.
        unsigned long long quality;
        const char* text;
    } cases[] = {{0, "244"},   {25, "244"},         {26, "242"},
                 {50, "242"},  {51, "248"},         {100, "248"},
                 {101, "240"}, {1ULL << 32, "240"}, {static_cast<unsigned long long>(-1LL), "240"}};
    bool failed = false;
    for (const Case& c : cases)
        EXPECT_EQ(c.text, CM::getCallQualityBitmask(c.quality, &failed, err)) << c.quality;
}

TEST_F(Registry, CleanupTwice)
{
    add("z1");
    add("z2");
    ASSERT_FALSE(CM::focus(std::string("z1"), err));
    CM::cleanup();
    EXPECT_EQ(0u, CM::numCalls(CS::ALL_PROTOCOLS));
    EXPECT_EQ(0u, CM::numCallsInFocus(CS::ALL_PROTOCOLS));
    EXPECT_EQ(nullptr, CM::fetchCallState("z1", false, ""));
    // Cleaning an empty registry must work too, since TearDown does it again after tests that
    // cleaned up themselves.
    CM::cleanup();
    EXPECT_EQ(0u, CM::numCalls(CS::ALL_PROTOCOLS));
    // the Call-IDs can be registered again
    CS* again = add("z1");
    EXPECT_EQ(again, CM::fetchCallState("z1", false, ""));
    EXPECT_FALSE(CM::releaseCallState(again, err));
}

// Several threads fetch, release, focus, count, delete and register calls at
// once, some while they hold one and take the call in focus as a second
// record (as answering does); the registry must neither deadlock nor hand
// out a record to two holders.
TEST_F(Registry, ConcurrentUseDoesNotDeadlock)
{
    const int kThreads = 6;
    const int kRounds = 2000;
    // With only four Call-IDs for six threads, the threads often meet on the same record.
    const char* ids[] = {"m0", "m1", "m2", "m3"};
    std::mutex holdersMutex;
    std::map<CS*, int> holders;
    std::atomic<int> doubleHeld{0};
    // Keeps its own count of holders per record, apart from the registry. It is raised after a
    // fetch and lowered before the release, so it lies wholly inside the check-out, and a count of
    // 2 means that two threads held the record at once.
    auto hold = [&](CS* r, int delta)
    {
        std::lock_guard<std::mutex> g(holdersMutex);
        int& n = holders[r];
        n += delta;
        if (n > 1)
            ++doubleHeld;
        // Entries at zero are dropped, so the map keeps no addresses of records that may since
        // have been deleted. n refers into the map and must not be used after this.
        if (n == 0)
            holders.erase(r);
    };
    for (const char* id : ids)
        add(id);

    bool done = finishes(
        [&]()
        {
            std::vector<std::thread> threads;
            // t is captured by value because the loop changes it while the threads are already
            // running.
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back(
                    [&, t]()
                    {
                        // A fixed seed per thread, 1 for the first and 7920 for the second, makes
                        // each thread's choices repeatable, though not how the threads interleave.
                        std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1u);
                        char e[256];
                        for (int i = 0; i < kRounds; ++i)
                        {
                            std::string id = ids[rng() % 4];
                            // Two of the six values lead to the holding case, so about a third of
                            // the rounds check out a record.
                            switch (rng() % 6)
                            {
                            case 0:
                            case 1:
                                if (CS* r = CM::fetchCallState(id, false, ""))
                                {
                                    hold(r, 1);
                                    // while holding: what answering and progress do
                                    CM::numCalls(CS::ALL_PROTOCOLS);
                                    CM::numCallsInFocus(CS::ALL_PROTOCOLS);
                                    CM::focus(r, e);
                                    CM::exists(id);
                                    CM::isFocused(id);
                                    // as answering does: the call in focus as
                                    // a second record
                                    CS* f = CM::fetchCallInFocus(e, true, id);
                                    // When the held call is itself the one in focus, f equals r
                                    // and no second check-out was made; releasing f would end the
                                    // check-out of r too early.
                                    if (f && f != r)
                                    {
                                        hold(f, 1);
                                        hold(f, -1);
                                        CM::releaseCallState(f, e);
                                    }
                                    hold(r, -1);
                                    // r must not be used after this, since a waiting deletion may
                                    // now remove the record.
                                    CM::releaseCallState(r, e);
                                }
                                break;
                            case 2:
                                CM::focus(id, e);
                                CM::numCalls(CS::SIP);
                                break;
                            case 3:
                                CM::deleteCallState(id, e);
                                break;
                            case 4:
                            {
                                CS* r = record(invite(id));
                                // Refused while the Call-ID is still registered, in which case the
                                // record is still this thread's to delete.
                                if (CM::newCall(r, e))
                                    delete r;
                                break;
                            }
                            default:
                                CM::numCallsInFocus(CS::SIP);
                                if (CM::focusMostRecent(CS::SIP, e) == false)
                                    CM::numCalls(CS::SIP);
                                break;
                            }
                        }
                    });
            for (auto& th : threads)
                th.join();
        },
        120000);
    // Stops the test here, because the fetches below could block on the same deadlock.
    ASSERT_TRUE(done) << "the registry deadlocked";
    EXPECT_EQ(0, doubleHeld.load());
    // every record is free again
    for (const char* id : ids)
    {
        // Null is fine: the last operation on this Call-ID may have been a deletion.
        if (CS* r = CM::fetchCallState(id, false, ""))
        {
            EXPECT_FALSE(CM::releaseCallState(r, err)) << id;
        }
    }
}
