// Keep-alives of the flows the registrations use: on a datagram transport an
// empty line pair (CRLF CRLF) goes to the registrar every
// getKeepAliveTimeForDatagram() seconds, which keeps NAT bindings open.
#pragma once

#include <cstdint>
#include <map>

#include "resip/stack/Tuple.h"

namespace resip
{

class DialogUsageManager;

class KeepAliveManager
{
public:
    KeepAliveManager();
    virtual ~KeepAliveManager();
    void setDialogUsageManager(DialogUsageManager* dum) { mDum = dum; }
    // A flow is kept alive while at least one usage has added it.
    virtual void add(const Tuple& target, int keepAliveSeconds);
    virtual void remove(const Tuple& target);
    // Sends what is due; called by DialogUsageManager::process.
    virtual void process();
    std::size_t numFlows() const { return mFlows.size(); }
    // What a keep-alive consists of.
    static const char* const KeepAliveData;

private:
    struct Flow
    {
        Tuple target;
        int refCount = 0;
        int seconds = 0;
        uint64_t due = 0;
    };
    struct Less
    {
        bool operator()(const Tuple& a, const Tuple& b) const;
    };
    std::map<Tuple, Flow, Less> mFlows;
    DialogUsageManager* mDum = nullptr;
};

} // namespace resip
