// The server-subscription handler of the implicit subscription that a REFER
// creates. The REFER itself is answered by the invite-session handler's
// onRefer (accept or reject on the subscription).
#pragma once

#include "resip/dum/SubscriptionHandler.h"

namespace resip
{

class DefaultServerReferHandler : public ServerSubscriptionHandler
{
public:
    void onNewSubscription(ServerSubscriptionHandle, const SipMessage&) override {}
    void onTerminated(ServerSubscriptionHandle) override {}
};

} // namespace resip
