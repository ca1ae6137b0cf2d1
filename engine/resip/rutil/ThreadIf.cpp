/*
 * Runs a subclass's thread() on a std::thread and carries the stop request to it. One mutex
 * serialises start, join and detach; another pairs the stop flag with its condition variable.
 */
#include "resip/rutil/ThreadIf.h"

#include <chrono>

namespace resip
{

ThreadIf::~ThreadIf()
{
    // A subclass must stop and join its thread in its own destructor; this
    // is the last line of defence against destroying a running std::thread.
    shutdown();
    join();
}

void ThreadIf::run()
{
    std::lock_guard<std::mutex> g(mJoinMutex);
    // A thread whose body has returned stays joinable, so a restart needs join() first, and
    // clearShutdown() if a stop was requested.
    if (mThread.joinable())
        return;
    // Set before the start, or a short body could clear the flag first and leave it stuck at true.
    mRunning = true;
    mThread = std::thread(
        [this]
        {
            thread();
            mRunning = false;
        });
}

void ThreadIf::join()
{
    std::lock_guard<std::mutex> g(mJoinMutex);
    if (!mThread.joinable())
        return;
    if (mThread.get_id() == std::this_thread::get_id())
        return;
    mThread.join();
}

void ThreadIf::detach()
{
    std::lock_guard<std::mutex> g(mJoinMutex);
    if (mThread.joinable())
        mThread.detach();
}

void ThreadIf::shutdown()
{
    {
        std::lock_guard<std::mutex> g(mMutex);
        // Changed under the mutex so that a waiter between its test and its sleep cannot miss the
        // wake-up.
        mShutdown = true;
    }
    mShutdownCond.notify_all();
}

bool ThreadIf::isShutdown() const
{
    return mShutdown;
}

bool ThreadIf::waitForShutdown(int ms) const
{
    std::unique_lock<std::mutex> g(mMutex);
    if (ms > 0)
        mShutdownCond.wait_for(g, std::chrono::milliseconds(ms),
                               [this] { return mShutdown.load(); });
    return mShutdown;
}

bool ThreadIf::isRunning() const
{
    return mRunning;
}

std::thread::id ThreadIf::threadId() const
{
    return mThread.get_id();
}

void ThreadIf::clearShutdown()
{
    std::lock_guard<std::mutex> g(mMutex);
    mShutdown = false;
}

} // namespace resip
