#pragma once

#include "resip/dum/Handles.h"
#include "resip/stack/SipMessage.h"

namespace resip
{

class DialogSetHandler
{
public:
    virtual ~DialogSetHandler() = default;
    // A 100 Trying to an own INVITE.
    virtual void onTrying(AppDialogSetHandle, const SipMessage&) {}
    // A provisional response without To tag (other than 100).
    virtual void onNonDialogCreatingProvisional(AppDialogSetHandle, const SipMessage&) {}
};

} // namespace resip
