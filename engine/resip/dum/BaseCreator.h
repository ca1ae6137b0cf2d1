// Builds the first request of a new dialog set, with the Contact chosen by
// the profile's overrides: a REGISTER takes the register host/port and user
// overrides when the host/port one is set; every other request (and a
// REGISTER without them) the general host/port override, else an empty
// Contact host that the dialog manager fills from the sending transport.
#pragma once

#include "resip/dum/Profile.h"
#include "resip/stack/SipMessage.h"

namespace resip
{

class BaseCreator
{
public:
    // A new request of the method from `from` to `target`.
    static SipMessage* makeInitialRequest(const UserProfile& profile, const NameAddr& target,
                                          const NameAddr& from, MethodTypes method);
    // The Contact of such a request (the user is the From user unless the
    // register user override applies).
    static NameAddr makeContact(const UserProfile& profile, const NameAddr& from,
                                MethodTypes method);
};

} // namespace resip
