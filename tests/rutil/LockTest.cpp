/*
 * Tests the read-write lock and the scoped guards. One test runs a mix of readers and writers and
 * lets atomic flags record any overlap; another steps three threads through a fixed sequence to
 * show that a waiting writer goes ahead of a later reader. The last checks that guards give the
 * lock back at the end of their scope.
 */
#include "resip/rutil/Lockable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(RWMutex, ReadersShareWritersExclude)
{
    resip::RWMutex m;
    std::atomic<int> readersInside{0};
    std::atomic<int> maxReaders{0};
    std::atomic<bool> writerInside{false};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 200; ++i)
                {
                    // Adding the thread number shifts the pattern, so threads write in different
                    // passes; a thread takes the write lock in 40 of its 200 passes.
                    if ((i + t) % 5 == 0)
                    {
                        resip::WriteLock g(m);
                        // The exchange sets the flag and returns its old value in one step, so a
                        // second writer inside would see true.
                        if (writerInside.exchange(true) || readersInside > 0)
                            overlap = true;
                        // Yielding while the lock is held gives other threads a chance to run into
                        // the section if the lock let them.
                        std::this_thread::yield();
                        writerInside = false;
                    }
                    else
                    {
                        resip::ReadLock g(m);
                        if (writerInside)
                            overlap = true;
                        int now = ++readersInside;
                        int prev = maxReaders;
                        while (now > prev && !maxReaders.compare_exchange_weak(prev, now))
                        {
                        }
                        std::this_thread::yield();
                        --readersInside;
                    }
                }
            });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_FALSE(overlap);
    EXPECT_EQ(m.readerCount(), 0u);
}

TEST(RWMutex, ReaderQueuesBehindWaitingWriter)
{
    resip::RWMutex m;
    m.readlock(); // first reader holds the lock

    std::atomic<bool> writerGot{false};
    std::atomic<bool> secondReaderGot{false};
    std::thread writer(
        [&]
        {
            m.writelock();
            writerGot = true;
            std::this_thread::sleep_for(20ms);
            // The second reader must not have slipped in before the writer.
            EXPECT_FALSE(secondReaderGot);
            m.unlock();
        });
    // The second reader may start only once the writer is queued; otherwise it could rightly share
    // the lock with the first reader and the test would fail.
    while (m.pendingWriterCount() == 0)
        std::this_thread::sleep_for(1ms);

    std::thread reader(
        [&]
        {
            m.readlock();
            secondReaderGot = true;
            EXPECT_TRUE(writerGot);
            m.unlock();
        });
    // The pause gives the reader time to overtake if the lock allowed it. A slow machine cannot
    // cause a false failure here, as a reader that has not run yet leaves the flag false.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(secondReaderGot) << "a new reader overtook the queued writer";
    EXPECT_FALSE(writerGot);
    m.unlock(); // first reader leaves: writer, then the second reader
    writer.join();
    reader.join();
    EXPECT_TRUE(writerGot);
    EXPECT_TRUE(secondReaderGot);
}

TEST(Lock, ScopedGuardsReleaseOnExit)
{
    resip::Mutex mu;
    {
        resip::Lock g(mu);
        EXPECT_FALSE(mu.tryLock());
    }
    EXPECT_TRUE(mu.tryLock());
    mu.unlock();

    resip::RWMutex rw;
    {
        resip::ReadLock a(rw);
        // One thread may hold two read locks here because no writer is waiting; with one queued,
        // the second would block as in the test above.
        resip::ReadLock b(rw);
        EXPECT_EQ(rw.readerCount(), 2u);
    }
    EXPECT_EQ(rw.readerCount(), 0u);
    {
        resip::Lock g(rw, resip::VOCAL_WRITELOCK);
    }
    resip::WriteLock again(rw); // would hang if the guard had leaked the lock
}
