// The thread that drives one SipStack: waits on its descriptors until the
// next timer, then lets it process.
#pragma once

#include "resip/rutil/ThreadIf.h"
#include "resip/stack/SipStack.h"

namespace resip
{

class StackThread : public ThreadIf
{
public:
    explicit StackThread(SipStack& stack);
    ~StackThread() override;

protected:
    void thread() override;
    // The longest wait; shutdown is noticed within it.
    static const unsigned long MaxWaitMs = 25;

private:
    SipStack& mStack;
};

} // namespace resip
