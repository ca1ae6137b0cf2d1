#include "resip/rutil/Fifo.h"
#include "resip/rutil/SharedPtr.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
struct Item
{
    explicit Item(int v, int* deleted = nullptr) : value(v), deletedCount(deleted) {}
    ~Item()
    {
        if (deletedCount)
            ++*deletedCount;
    }
    int value;
    int* deletedCount;
};
} // namespace

TEST(Fifo, OrderAcrossThreadsAndTimeouts)
{
    resip::Fifo<Item> f;
    EXPECT_EQ(f.getNext(10), nullptr);
    std::thread producer(
        [&]
        {
            for (int i = 0; i < 1000; ++i)
                f.add(new Item(i));
        });
    for (int i = 0; i < 1000; ++i)
    {
        Item* it = f.getNext();
        ASSERT_EQ(it->value, i);
        delete it;
    }
    producer.join();
    EXPECT_TRUE(f.empty());
}

// The waits are far longer than the test may run: a wait that is not ended
// by the message or the interrupt shows as a test time-out.
TEST(Fifo, WaitForMessageEndsOnAMessageOrAnInterruptAndTakesNothing)
{
    const int kLong = 600000;
    resip::Fifo<Item> f;

    // an interrupt before the wait ends the next wait, once
    f.interrupt();
    EXPECT_FALSE(f.waitForMessage(kLong));
    EXPECT_FALSE(f.waitForMessage(0));

    // a message already queued: at once, and it stays queued
    f.add(new Item(1));
    EXPECT_TRUE(f.waitForMessage(kLong));
    EXPECT_EQ(f.size(), 1u);
    delete f.tryGetNext();

    // a message or an interrupt from another thread ends a wait in progress
    for (bool byMessage : {true, false})
    {
        bool woke = false;
        std::thread waiter([&] { woke = f.waitForMessage(kLong); });
        if (byMessage)
            f.add(new Item(2));
        else
            f.interrupt();
        waiter.join();
        EXPECT_EQ(woke, byMessage);
        delete f.tryGetNext();
    }
    EXPECT_TRUE(f.empty());
}

TEST(Fifo, DestructorDeletesWhatIsLeft)
{
    int deleted = 0;
    {
        resip::Fifo<Item> f;
        f.add(new Item(1, &deleted));
        f.add(new Item(2, &deleted));
        EXPECT_EQ(f.size(), 2u);
    }
    EXPECT_EQ(deleted, 2);
}

TEST(SharedPtr, SharesOwnership)
{
    int deleted = 0;
    resip::SharedPtr<Item> a(new Item(5, &deleted));
    {
        resip::SharedPtr<Item> b = a;
        EXPECT_EQ(b->value, 5);
    }
    EXPECT_EQ(deleted, 0);
    a.reset();
    EXPECT_EQ(deleted, 1);
}
