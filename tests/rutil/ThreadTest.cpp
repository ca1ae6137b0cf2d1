/*
 * Tests starting, stopping, joining and restarting a thread object, using a worker that counts its
 * passes and sleeps between them until it is told to stop.
 */
#include "resip/rutil/ThreadIf.h"
#include "resip/rutil/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
class Worker : public resip::ThreadIf
{
public:
    // The thread must end before this class's part is destroyed, since its body uses the counter
    // and the virtual method.
    ~Worker() override
    {
        shutdown();
        join();
    }
    void thread() override
    {
        while (!isShutdown())
        {
            ++mPasses;
            waitForShutdown(1000);
        }
    }
    void reset() { clearShutdown(); }
    std::atomic<int> mPasses{0};
};
} // namespace

TEST(ThreadIf, ShutdownWakesWaitAndJoinReturns)
{
    Worker w;
    w.run();
    while (w.mPasses == 0)
        std::this_thread::yield();
    uint64_t start = resip::Timer::getTimeMs();
    w.shutdown();
    w.join();
    // The body sleeps for up to 1000 ms, so finishing in under 900 ms shows that the request cut
    // the sleep short.
    EXPECT_LT(resip::Timer::getTimeMs() - start, 900u) << "shutdown did not wake the sleeping body";
    EXPECT_TRUE(w.isShutdown());
    w.join(); // a second join is harmless
}

TEST(ThreadIf, ClearedStopFlagLetsTheObjectRunAgain)
{
    Worker w;
    w.shutdown();
    w.run(); // stop already requested: the body returns at once
    w.join();
    EXPECT_EQ(w.mPasses, 0);
    w.reset();
    EXPECT_FALSE(w.isShutdown());
    w.run();
    while (w.mPasses == 0)
        std::this_thread::yield();
    w.shutdown();
    w.join();
    EXPECT_GE(w.mPasses, 1);
}

TEST(ThreadIf, JoinWithoutRunAndWaitWithoutThread)
{
    Worker w;
    w.join();
    // The wait returns false when the time runs out and true when a stop was requested.
    EXPECT_FALSE(w.waitForShutdown(5));
    w.shutdown();
    EXPECT_TRUE(w.waitForShutdown(5));
}
