#pragma once

#include "resip/dum/Handles.h"
#include "resip/stack/SipMessage.h"

namespace resip
{

class ServerSubscriptionHandler
{
public:
    virtual ~ServerSubscriptionHandler() = default;
    virtual void onNewSubscription(ServerSubscriptionHandle, const SipMessage& sub) = 0;
    virtual void onRefresh(ServerSubscriptionHandle, const SipMessage&) {}
    virtual void onTerminated(ServerSubscriptionHandle) = 0;
    // The expiry of the subscription's NOTIFYs when the request names none.
    virtual bool hasDefaultExpires() const { return false; }
    virtual int getDefaultExpires() const { return 0; }
};

} // namespace resip
