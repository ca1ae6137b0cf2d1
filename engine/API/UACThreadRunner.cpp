#include "UACThreadRunner.h"

#include "resip/rutil/Log.h"

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TEST

namespace brevanto
{

UACThreadRunner::UACThreadRunner(resip::DialogUsageManager* dum, int intervalMs)
    : mDum(dum), mIntervalMs(intervalMs)
{
}

UACThreadRunner::~UACThreadRunner()
{
    // The dialog manager may be gone by now: no wake-up through it.
    resip::ThreadIf::shutdown();
    join();
}

void UACThreadRunner::shutdown()
{
    resip::ThreadIf::shutdown();
    if (mDum)
        mDum->wakeUp();
}

void UACThreadRunner::thread()
{
    DebugLog(<< "thread(): [called]");
    while (!isShutdown())
    {
        // Up to the interval, less as soon as the dialog manager has work.
        if (mDum)
            mDum->waitForWork(mIntervalMs);
        else
            waitForShutdown(mIntervalMs);
        if (isShutdown())
            break;
        // Everything that arrived meanwhile, not one message per wake-up.
        while (mDum && !isShutdown() && mDum->process())
        {
        }
    }
    DebugLog(<< "thread(): [exiting]");
}

} // namespace brevanto
