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
    shutdown();
    join();
}

void UACThreadRunner::thread()
{
    DebugLog(<< "thread(): [called]");
    while (!isShutdown())
    {
        if (waitForShutdown(mIntervalMs))
            break;
        // Everything that arrived meanwhile, not one message per wake-up.
        while (mDum && !isShutdown() && mDum->process())
        {
        }
    }
    DebugLog(<< "thread(): [exiting]");
}

} // namespace brevanto
