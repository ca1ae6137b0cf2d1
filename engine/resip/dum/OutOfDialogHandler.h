#pragma once

#include "resip/dum/Handles.h"
#include "resip/stack/SipMessage.h"

namespace resip
{

class OutOfDialogHandler
{
public:
    virtual ~OutOfDialogHandler() = default;
    virtual void onSuccess(ClientOutOfDialogReqHandle, const SipMessage& response) = 0;
    virtual void onFailure(ClientOutOfDialogReqHandle, const SipMessage& response) = 0;
    // A request outside any dialog, of a method the handler was added for;
    // answer it through the handle.
    virtual void onReceivedRequest(ServerOutOfDialogReqHandle, const SipMessage& request) = 0;
};

} // namespace resip
