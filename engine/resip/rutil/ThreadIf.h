// Thread base class: run() starts a thread that executes thread();
// shutdown() asks it to stop; the body polls isShutdown() or sleeps in
// waitForShutdown().
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace resip
{

class ThreadIf
{
public:
    ThreadIf() = default;
    virtual ~ThreadIf();
    ThreadIf(const ThreadIf&) = delete;
    ThreadIf& operator=(const ThreadIf&) = delete;

    // Starts the thread. A second call while the thread exists does nothing.
    virtual void run();
    // Waits for the thread to end. Safe to call when it never ran, twice, or
    // from several threads; a thread joining itself returns at once.
    void join();
    void detach();
    // Asks the thread to stop and wakes waitForShutdown().
    virtual void shutdown();
    bool isShutdown() const;
    // Sleeps up to ms milliseconds or until shutdown() is called; answers
    // isShutdown().
    bool waitForShutdown(int ms) const;
    bool isRunning() const;
    std::thread::id threadId() const;

    // The thread body.
    virtual void thread() = 0;

protected:
    // Clears the stop request so that the object can run again.
    void clearShutdown();

private:
    mutable std::mutex mMutex;
    mutable std::condition_variable mShutdownCond;
    std::mutex mJoinMutex;
    std::thread mThread;
    std::atomic<bool> mShutdown{false};
    std::atomic<bool> mRunning{false};
};

} // namespace resip
