// The account's dialog thread: drives the account's dialog manager.
#pragma once

#include "resip/dum/DialogUsageManager.h"
#include "resip/rutil/ThreadIf.h"

namespace brevanto
{

class UACThreadRunner : public resip::ThreadIf
{
public:
    // intervalMs: how long the thread waits for a stop request between passes.
    explicit UACThreadRunner(resip::DialogUsageManager* dum, int intervalMs = 500);
    ~UACThreadRunner() override;
    // Until stopped: waits up to the interval for a stop request and, when
    // none came, handles everything the dialog manager has pending.
    void thread() override;

private:
    resip::DialogUsageManager* mDum;
    int mIntervalMs;
};

} // namespace brevanto
