// Lock primitives of the stack: Mutex, RWMutex and the scoped guards.
#pragma once

#include <condition_variable>
#include <mutex>

namespace resip
{

class Lockable
{
public:
    virtual ~Lockable() = default;
    virtual void lock() = 0;
    virtual void unlock() = 0;
    virtual void readlock() { lock(); }
    virtual void writelock() { lock(); }

protected:
    Lockable() = default;
    Lockable(const Lockable&) = delete;
    Lockable& operator=(const Lockable&) = delete;
};

// Plain, non-recursive mutex.
class Mutex : public Lockable
{
public:
    Mutex() = default;
    void lock() override { mMutex.lock(); }
    void unlock() override { mMutex.unlock(); }
    bool tryLock() { return mMutex.try_lock(); }
    std::mutex& native() { return mMutex; }

private:
    std::mutex mMutex;
};

// Read/write lock. Not re-entrant. Writers are preferred: once a writer
// waits, new readers queue behind it, so a stream of readers cannot starve
// a writer.
class RWMutex : public Lockable
{
public:
    RWMutex() = default;
    void readlock() override;
    void writelock() override;
    void lock() override { writelock(); }
    void unlock() override;
    unsigned int readerCount() const;
    unsigned int pendingWriterCount() const;

private:
    mutable std::mutex mMutex;
    std::condition_variable mReadCond;
    std::condition_variable mWriteCond;
    unsigned int mReaders = 0;
    unsigned int mPendingWriters = 0;
    bool mWriterHasLock = false;
};

enum LockType
{
    VOCAL_LOCK = 0,
    VOCAL_READLOCK,
    VOCAL_WRITELOCK
};

// Scoped guard: takes the lock in the given mode, releases it on scope exit.
class Lock
{
public:
    explicit Lock(Lockable& lockable, LockType type = VOCAL_LOCK);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    Lockable& mLockable;
};

class ReadLock : public Lock
{
public:
    explicit ReadLock(Lockable& lockable) : Lock(lockable, VOCAL_READLOCK) {}
};

class WriteLock : public Lock
{
public:
    explicit WriteLock(Lockable& lockable) : Lock(lockable, VOCAL_WRITELOCK) {}
};

} // namespace resip
