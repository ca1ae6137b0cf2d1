// The bandwidth tester against the testbed relay throttled to each
// connection class, and its rules for early retests.
#include "InetConnectionType.h"
#include "MediaRelayFixture.h"
#include "MediaTransport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using namespace relaytest;
using brevanto::EnConnectionType;
using brevanto::InetConnectionType;

namespace
{

struct Result
{
    EnConnectionType type;
    long bitsPerSecond;
};

// Records the classes the tester reports and reaches its retest fields.
class Tester : public InetConnectionType
{
public:
    // The tester is built without starting anything; a test calls run() itself, so it can check
    // the state before the first measurement.
    explicit Tester(const std::string& relayHost)
        : InetConnectionType(nullptr, "alice", "example.test", "secret", relayHost)
    {
    }
    // Stops the tester here and not in the base destructor: a report arriving later would find
    // mResults and its mutex destroyed and would no longer reach this override. Tests that have
    // already called shutdown() and join() get here too, so both calls have to bear repeating.
    ~Tester() override
    {
        shutdown();
        join();
    }
    void setConnectionType(EnConnectionType type, long bitsPerSecond) override
    {
        // The base goes first, so a test woken by result() finds getConnectionType() already
        // updated. It also runs outside mResultMutex, which keeps that lock from being held while
        // base code runs.
        InetConnectionType::setConnectionType(type, bitsPerSecond);
        std::lock_guard<std::mutex> lock(mResultMutex);
        mResults.push_back({type, bitsPerSecond});
        mResultCond.notify_all();
    }
    // The n-th result (from 1), awaited.
    bool result(size_t n, Result& out, int ms = 30000)
    {
        // The predicate lets a result recorded before the call return at once and ignores spurious
        // wake-ups. On a timeout the method returns false and leaves out untouched.
        std::unique_lock<std::mutex> lock(mResultMutex);
        if (!mResultCond.wait_for(lock, std::chrono::milliseconds(ms),
                                  [&] { return mResults.size() >= n; }))
            return false;
        out = mResults[n - 1];
        return true;
    }
    size_t results()
    {
        std::lock_guard<std::mutex> lock(mResultMutex);
        return mResults.size();
    }
    // Moves the stored time of the last request back, so the minimum gap between requests can be
    // tested without waiting for it. The base's own mMutex guards the field against the tester's
    // thread.
    void ageLastRequest(uint64_t ms)
    {
        resip::Lock lock(mMutex);
        mLastRetestRequestMs -= ms;
    }
    void setRequestCount(uint32_t count)
    {
        resip::Lock lock(mMutex);
        mRetestRequestCount = count;
    }
    bool retestRequested()
    {
        resip::Lock lock(mMutex);
        return mRetestRequested;
    }

private:
    std::mutex mResultMutex;
    std::condition_variable mResultCond;
    std::vector<Result> mResults;
};

// The tests start no relay on this port, so a measurement against it fails and reports -1 bit/s
// instead of a real rate.
std::string closedRelay()
{
    return "127.0.0.1:" + std::to_string(testsupport::freePort(true));
}

struct Throttle
{
    int bytesPerSecond; // 0: unthrottled
    EnConnectionType expected;
    // low is exclusive and high inclusive, so neighbouring classes share a limit without
    // overlapping: 128000 bit/s still belongs to the slowest class.
    long low, high; // the class's bit-rate range
};

class BandwidthClassTest : public ::testing::TestWithParam<Throttle>
{
};

std::vector<std::string> relayArgs(const Throttle& t)
{
    if (t.bytesPerSecond == 0)
        return {};
    return {"--rate", std::to_string(t.bytesPerSecond), "--burst", "4096"};
}

// Atomic because the tester's thread increments it while the test's thread polls it.
std::atomic<int> gCallCountAsked{0};
uint32_t oneCallInProgress()
{
    ++gCallCountAsked;
    return 1;
}

} // namespace

TEST_P(BandwidthClassTest, ThrottledRelayGivesTheClass)
{
    const Throttle t = GetParam();
    MediaRelay relay(relayArgs(t));
    ASSERT_NE(0, relay.port()) << relay.process().output();
    Tester tester("127.0.0.1:" + std::to_string(relay.port()));
    // The class held before any measurement is also the one expected at 20000 bytes/s. For that
    // case the bit-rate checks below are what show that a measurement took place.
    EXPECT_EQ(brevanto::BREVBW_CONNTYPE_128_TO_768K, tester.getConnectionType());
    tester.run();
    Result r{};
    ASSERT_TRUE(tester.result(1, r)) << relay.process().output();
    RecordProperty("bitsPerSecond", std::to_string(r.bitsPerSecond));
    EXPECT_EQ(t.expected, r.type) << r.bitsPerSecond << " bit/s";
    EXPECT_GT(r.bitsPerSecond, t.low);
    EXPECT_LE(r.bitsPerSecond, t.high);
    EXPECT_EQ(t.expected, tester.getConnectionType());
    // Both allocations were pointed at each other, then released.
    EXPECT_TRUE(relay.process().waitForOutput("TCP FT"));
    const std::string out = relay.process().output();
    size_t allocated = 0, at = 0;
    // Stepping one past each match makes the next find() move on; otherwise it would return the
    // same position forever.
    while ((at = out.find("allocated ", at)) != std::string::npos)
        ++allocated, ++at;
    EXPECT_EQ(2u, allocated) << out;
    EXPECT_TRUE(relay.process().waitForOutput("torn down"));
}

// The relay's limit is in bytes and the class ranges are in bits: 5000 bytes/s is 40000 bit/s,
// 20000 is 160000 and 60000 is 480000, each well inside its range. The unthrottled case has only a
// nominal upper limit, which still fits a 32-bit long.
INSTANTIATE_TEST_SUITE_P(
    Classes, BandwidthClassTest,
    ::testing::Values(Throttle{5000, brevanto::BREVBW_CONNTYPE_DIALUP_TO_64K, 0, 128000},
                      Throttle{20000, brevanto::BREVBW_CONNTYPE_128_TO_768K, 128000, 384000},
                      Throttle{60000, brevanto::BREVBW_CONNTYPE_768K_TO_1_5MBPS, 384000, 1500000},
                      Throttle{0, brevanto::BREVBW_CONNTYPE_1_5MBPS_TO_GREATER, 1500000,
                               2000000000L}));

// The steps build on one tester's state, so their order matters: each refusal is provoked with the
// other limits out of the way, or shows which of two wins.
TEST(BandwidthTest, RetestRequestsAndTheirLimits)
{
    Tester tester(closedRelay());
    char err[256];
    // Nonzero, so that the 0 expected after the first accepted request has to be written by a
    // call.
    long seconds = 12345;
    // Not started: refused every time, never parked as pending.
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_TRUE(tester.forceDelayedRetest(&seconds, err, 30));
        EXPECT_STREQ("sorry, bandwidth test cannot be performed at this time", err);
    }
    EXPECT_FALSE(tester.retestRequested());

    // Started, the first test runs at once; no relay: class 1 at -1 bit/s.
    tester.run();
    Result r{};
    ASSERT_TRUE(tester.result(1, r));
    EXPECT_EQ(brevanto::BREVBW_CONNTYPE_128_TO_768K, r.type);
    EXPECT_EQ(-1, r.bitsPerSecond);

    // The delay is given in milliseconds and reported in whole seconds: 30 gives 0 here, and
    // 600000 below gives 599 or 600.
    EXPECT_FALSE(tester.forceDelayedRetest(&seconds, err, 30)) << err;
    EXPECT_STREQ("", err);
    EXPECT_EQ(0, seconds);
    // A test starts within about a second of the request.
    ASSERT_TRUE(tester.result(2, r, 5000));
    // With nothing pending any more, the refusal that follows can only come from the time since
    // the last request.
    EXPECT_FALSE(tester.retestRequested());
    EXPECT_TRUE(tester.forceDelayedRetest(&seconds, err, 30));
    EXPECT_STREQ("bandwidth test request too soon ...", err);
    tester.ageLastRequest(300001);
    // A long delay leaves the request pending: the next one must wait.
    EXPECT_FALSE(tester.forceDelayedRetest(&seconds, err, 600000)) << err;
    EXPECT_GE(seconds, 599);
    EXPECT_LE(seconds, 600);
    seconds = 0;
    // The last request was accepted a moment ago, so the too-soon rule would fit as well; the
    // pending request takes precedence. This refusal also fills in the seconds left, which is why
    // the variable was cleared first.
    EXPECT_TRUE(tester.forceDelayedRetest(&seconds, err, 30));
    EXPECT_STREQ("wait for the previously requested test to finish ...", err);
    EXPECT_GE(seconds, 599);

    // Eleven accepted requests in a tester's life, then no more.
    Tester counted(closedRelay());
    counted.run();
    ASSERT_TRUE(counted.result(1, r));
    // With the count at 10, the next request is the eleventh and is accepted; the one after it is
    // refused although enough time has passed. That refusal leaves seconds at 77.
    counted.setRequestCount(10);
    counted.ageLastRequest(300001);
    EXPECT_FALSE(counted.forceDelayedRetest(&seconds, err, 30)) << err;
    ASSERT_TRUE(counted.result(2, r, 5000));
    counted.ageLastRequest(300001);
    seconds = 77;
    EXPECT_TRUE(counted.forceDelayedRetest(&seconds, err, 30));
    EXPECT_STREQ("too many bandwidth requests ...", err);
    EXPECT_EQ(77, seconds);

    counted.shutdown();
    counted.join();
    // The request limit is already used up, yet the answer is the one for a tester that isn't
    // running, so that check comes first.
    EXPECT_TRUE(counted.forceDelayedRetest(&seconds, err, 30));
    EXPECT_STREQ("sorry, bandwidth test cannot be performed at this time", err);
}

TEST(BandwidthTest, ATestDueDuringACallIsPutOff)
{
    MediaRelay relay;
    ASSERT_NE(0, relay.port());
    gCallCountAsked = 0;
    // The counter is global to the process, so it is set before the tester starts and cleared only
    // after the inner scope has destroyed the tester and joined its thread.
    brevanto::setBandwidthTestCallCounter(oneCallInProgress);
    {
        Tester tester("127.0.0.1:" + std::to_string(relay.port()));
        tester.run();
        // Waits until the start-up test has come due and asked for the call count; waitForShutdown
        // serves as the sleep.
        while (gCallCountAsked == 0)
            tester.waitForShutdown(10);
        char err[256];
        long seconds = 0;
        // Accepted, so the start-up test that was put off doesn't count as a pending request. The
        // loop below then waits for this retest to ask in its turn.
        EXPECT_FALSE(tester.forceDelayedRetest(&seconds, err, 30)) << err;
        const int asked = gCallCountAsked;
        while (gCallCountAsked < asked + 1)
            tester.waitForShutdown(20);
        // Put off for an hour; the request stays pending.
        EXPECT_TRUE(tester.forceDelayedRetest(&seconds, err, 30));
        EXPECT_STREQ("wait for the previously requested test to finish ...", err);
        EXPECT_GT(seconds, 3590);
        EXPECT_EQ(0u, tester.results());
    }
    brevanto::setBandwidthTestCallCounter(nullptr);
    // The call count is consulted before the relay is contacted, so a test put off leaves no
    // allocation behind.
    EXPECT_EQ(std::string::npos, relay.process().output().find("allocated"));
}

TEST(BandwidthTest, AShutdownDuringATestReportsNoClass)
{
    // The low rate stretches the transfer, so the shutdown lands while it is still running.
    MediaRelay relay({"--rate", "5000", "--burst", "4096"});
    ASSERT_NE(0, relay.port());
    Tester tester("127.0.0.1:" + std::to_string(relay.port()));
    tester.run();
    // Both destinations set: the measurement is under way.
    ASSERT_TRUE(relay.process().waitForOutput("destination"));
    tester.shutdown();
    // Once the thread is joined no report can follow, which makes the count of zero final.
    tester.join();
    EXPECT_EQ(0u, tester.results());
    // The allocations are still released.
    EXPECT_TRUE(relay.process().waitForOutput("torn down"));
}
