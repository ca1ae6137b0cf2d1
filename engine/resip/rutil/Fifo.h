// Unbounded, thread-safe first-in first-out queue of owned pointers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace resip
{

template <class Msg> class Fifo
{
public:
    Fifo() = default;
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;
    ~Fifo() { clear(); }

    // Takes ownership of msg.
    void add(Msg* msg)
    {
        {
            std::lock_guard<std::mutex> g(mMutex);
            mQueue.push_back(msg);
        }
        mCond.notify_one();
    }

    // Waits for a message; the caller owns it.
    Msg* getNext()
    {
        std::unique_lock<std::mutex> g(mMutex);
        mCond.wait(g, [this] { return !mQueue.empty(); });
        Msg* m = mQueue.front();
        mQueue.pop_front();
        return m;
    }

    // Waits at most ms milliseconds; null when none arrived.
    Msg* getNext(int ms)
    {
        std::unique_lock<std::mutex> g(mMutex);
        if (!mCond.wait_for(g, std::chrono::milliseconds(ms < 0 ? 0 : ms),
                            [this] { return !mQueue.empty(); }))
            return nullptr;
        Msg* m = mQueue.front();
        mQueue.pop_front();
        return m;
    }

    // Null when empty, without waiting.
    Msg* tryGetNext()
    {
        std::lock_guard<std::mutex> g(mMutex);
        if (mQueue.empty())
            return nullptr;
        Msg* m = mQueue.front();
        mQueue.pop_front();
        return m;
    }

    // Waits at most ms milliseconds until a message is queued or interrupt()
    // is called (also before the wait began); takes nothing. True when a
    // message is queued.
    bool waitForMessage(int ms)
    {
        std::unique_lock<std::mutex> g(mMutex);
        mCond.wait_for(g, std::chrono::milliseconds(ms < 0 ? 0 : ms),
                       [this] { return !mQueue.empty() || mInterrupted; });
        mInterrupted = false;
        return !mQueue.empty();
    }

    // Ends the current or the next waitForMessage() early.
    void interrupt()
    {
        {
            std::lock_guard<std::mutex> g(mMutex);
            mInterrupted = true;
        }
        mCond.notify_all();
    }

    bool messageAvailable() const
    {
        std::lock_guard<std::mutex> g(mMutex);
        return !mQueue.empty();
    }
    std::size_t size() const
    {
        std::lock_guard<std::mutex> g(mMutex);
        return mQueue.size();
    }
    bool empty() const { return !messageAvailable(); }

    // Deletes every queued message.
    void clear()
    {
        std::deque<Msg*> old;
        {
            std::lock_guard<std::mutex> g(mMutex);
            old.swap(mQueue);
        }
        for (Msg* m : old)
            delete m;
    }

private:
    mutable std::mutex mMutex;
    std::condition_variable mCond;
    std::deque<Msg*> mQueue;
    bool mInterrupted = false;
};

} // namespace resip
