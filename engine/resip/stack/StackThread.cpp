/*
 * Loops until shutdown: collects the stack's descriptors, waits on them for at most 25 ms or until
 * its next due time, then lets the stack process.
 */
#include "resip/stack/StackThread.h"

#include "resip/rutil/Log.h"

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::SIP

namespace resip
{

StackThread::StackThread(SipStack& stack) : mStack(stack) {}

StackThread::~StackThread()
{
    shutdown();
    join();
}

void StackThread::thread()
{
    while (!isShutdown())
    {
        try
        {
            FdSet fdset;
            mStack.buildFdSet(fdset);
            unsigned long wait = mStack.getTimeTillNextProcessMS();
            if (wait > MaxWaitMs)
                wait = MaxWaitMs;
            int r = fdset.selectMilliSeconds(wait);
            if (r < 0)
            {
                // A failed select leaves its sets unreliable, so an empty one lets due work run
                // without acting on stale readiness.
                FdSet empty;
                mStack.process(empty);
                continue;
            }
            mStack.process(fdset);
        }
        catch (const std::exception& e)
        {
            ErrLog(<< "StackThread::thread(): unhandled exception: " << e.what());
        }
    }
    InfoLog(<< "StackThread::thread(): shutting down");
}

} // namespace resip
