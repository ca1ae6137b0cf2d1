/*
 * Maps SIP method names to MethodTypes values and back through one table indexed by the enum.
 */
#include "resip/stack/MethodTypes.h"

namespace resip
{

namespace
{
// Entries must stay in the order of the enum, since both lookups use the enum value as index.
const Data kMethodNames[MAX_METHODS] = {"UNKNOWN", "ACK",     "BYE",      "CANCEL",    "INFO",
                                        "INVITE",  "MESSAGE", "NOTIFY",   "OPTIONS",   "PRACK",
                                        "PUBLISH", "REFER",   "REGISTER", "SUBSCRIBE", "UPDATE"};
}

MethodTypes getMethodType(const Data& name)
{
    for (int i = 1; i < MAX_METHODS; ++i)
        if (kMethodNames[i] == name)
            return static_cast<MethodTypes>(i);
    return UNKNOWN;
}

const Data& getMethodName(MethodTypes type)
{
    if (type < 0 || type >= MAX_METHODS)
        return kMethodNames[0];
    return kMethodNames[type];
}

} // namespace resip
