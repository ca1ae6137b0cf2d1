// SIP request methods.
#pragma once

#include "resip/rutil/Data.h"

namespace resip
{

enum MethodTypes
{
    UNKNOWN = 0,
    ACK,
    BYE,
    CANCEL,
    INFO,
    INVITE,
    MESSAGE,
    NOTIFY,
    OPTIONS,
    PRACK,
    PUBLISH,
    REFER,
    REGISTER,
    SUBSCRIBE,
    UPDATE,
    MAX_METHODS
};

// Method names are case-sensitive (RFC 3261 7.1): "invite" is an unknown method.
MethodTypes getMethodType(const Data& name);
const Data& getMethodName(MethodTypes type);

} // namespace resip
