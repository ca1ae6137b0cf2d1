/*
 * Keeps a reference-counted table of datagram flows and sends a keep-alive on each one whose
 * interval has run out. Adds and removes of a target have to balance, while repeated process calls
 * do the sending.
 */
#include "resip/dum/KeepAliveManager.h"

#include "resip/rutil/Log.h"
#include "resip/rutil/Timer.h"
#include "resip/stack/Transport.h"

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::DUM

namespace resip
{

const char* const KeepAliveManager::KeepAliveData = "\r\n\r\n";

bool KeepAliveManager::Less::operator()(const Tuple& a, const Tuple& b) const
{
    // The transport is compared first, so one address reached through two transports makes two
    // flows.
    if (a.transport != b.transport)
        return a.transport < b.transport;
    return a < b;
}

KeepAliveManager::KeepAliveManager() = default;
KeepAliveManager::~KeepAliveManager() = default;

void KeepAliveManager::add(const Tuple& target, int keepAliveSeconds)
{
    if (keepAliveSeconds <= 0 || !target.transport || target.transport->isReliable())
        return;
    Flow& f = mFlows[target];
    // The first add fixes the interval: 30 s followed by 10 s keeps 30 s with a count of 2.
    if (f.refCount++ == 0)
    {
        f.target = target;
        f.seconds = keepAliveSeconds;
        f.due = Timer::getTimeMs() + static_cast<uint64_t>(keepAliveSeconds) * 1000;
        DebugLog(<< "add(): keep-alive every " << keepAliveSeconds << " s to " << target);
    }
}

void KeepAliveManager::remove(const Tuple& target)
{
    auto it = mFlows.find(target);
    if (it != mFlows.end() && --it->second.refCount <= 0)
        mFlows.erase(it);
}

void KeepAliveManager::process()
{
    uint64_t now = Timer::getTimeMs();
    for (auto& kv : mFlows)
    {
        Flow& f = kv.second;
        if (f.due > now)
            continue;
        StackLog(<< "process(): keep-alive to " << f.target);
        f.target.transport->send(f.target, Data(KeepAliveData), Data::Empty);
        // Counted from now, not from the old due time, so a late call sends one keep-alive, not a
        // burst.
        f.due = now + static_cast<uint64_t>(f.seconds) * 1000;
    }
}

} // namespace resip
