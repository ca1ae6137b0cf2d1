/*
 * Implements a shared/exclusive lock with two condition variables over one mutex, and the guard
 * that takes a lock by mode. The mutex is held only while the counters are checked or changed, not
 * while a caller owns the lock. A waiting writer holds back new readers, and unlock() picks whom
 * to wake.
 */
#include "resip/rutil/Lockable.h"

#include <cassert>

namespace resip
{

void RWMutex::readlock()
{
    std::unique_lock<std::mutex> g(mMutex);
    mReadCond.wait(g, [this] { return !mWriterHasLock && mPendingWriters == 0; });
    ++mReaders;
}

void RWMutex::writelock()
{
    std::unique_lock<std::mutex> g(mMutex);
    // Counted before the wait, because this count is what stops new readers.
    ++mPendingWriters;
    mWriteCond.wait(g, [this] { return !mWriterHasLock && mReaders == 0; });
    --mPendingWriters;
    mWriterHasLock = true;
}

void RWMutex::unlock()
{
    std::unique_lock<std::mutex> g(mMutex);
    if (mWriterHasLock)
    {
        mWriterHasLock = false;
    }
    else
    {
        assert(mReaders > 0);
        if (mReaders > 0)
            --mReaders;
    }
    if (mPendingWriters > 0)
    {
        // With three readers inside and a writer waiting, only the third unlock() wakes it.
        if (mReaders == 0)
            mWriteCond.notify_one();
    }
    else
    {
        mReadCond.notify_all();
    }
}

unsigned int RWMutex::readerCount() const
{
    std::lock_guard<std::mutex> g(mMutex);
    return mReaders;
}

unsigned int RWMutex::pendingWriterCount() const
{
    std::lock_guard<std::mutex> g(mMutex);
    return mPendingWriters;
}

Lock::Lock(Lockable& lockable, LockType type) : mLockable(lockable)
{
    switch (type)
    {
    case VOCAL_READLOCK:
        mLockable.readlock();
        break;
    case VOCAL_WRITELOCK:
        mLockable.writelock();
        break;
    default:
        mLockable.lock();
        break;
    }
}

Lock::~Lock()
{
    mLockable.unlock();
}

} // namespace resip
