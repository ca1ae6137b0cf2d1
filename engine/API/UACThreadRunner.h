// The account's dialog thread: drives the account's dialog manager.
#pragma once

#include "resip/dum/DialogUsageManager.h"
#include "resip/rutil/ThreadIf.h"

namespace brevanto
{

class UACThreadRunner : public resip::ThreadIf
{
public:
    // intervalMs: the longest the thread waits between two passes.
    explicit UACThreadRunner(resip::DialogUsageManager* dum, int intervalMs = 500);
    ~UACThreadRunner() override;
    // Also ends the thread's current wait; only while the dialog manager
    // exists.
    void shutdown() override;
    // Until stopped: waits up to the interval, or until a stop request or
    // work for the dialog manager (a message from the stack, a queued
    // operation, a due timer) arrives, and, when not stopped, handles
    // everything the dialog manager has pending.
    void thread() override;

private:
    resip::DialogUsageManager* mDum;
    int mIntervalMs;
};

} // namespace brevanto
