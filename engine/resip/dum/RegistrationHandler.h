#pragma once

#include "resip/dum/Handles.h"
#include "resip/stack/SipMessage.h"

namespace resip
{

class ClientRegistrationHandler
{
public:
    virtual ~ClientRegistrationHandler() = default;
    // A 2xx to a REGISTER, the first and every refresh.
    virtual void onSuccess(ClientRegistrationHandle, const SipMessage& response) = 0;
    // The bindings were removed (removeMyBindings answered).
    virtual void onRemoved(ClientRegistrationHandle) = 0;
    // A REGISTER timed out (408): answers after how many seconds to send it
    // again; a negative answer reports the failure through onFailure instead.
    virtual int onRequestRetry(ClientRegistrationHandle, int retrySeconds,
                               const SipMessage& response) = 0;
    // A final failure that is not retried through onRequestRetry.
    virtual void onFailure(ClientRegistrationHandle, const SipMessage& response) = 0;
};

} // namespace resip
