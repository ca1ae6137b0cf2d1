// The handle types of the dialog layer.
#pragma once

#include "resip/dum/Handle.h"

namespace resip
{

// Names a handle type for each of the dialog layer's classes, which are only forward-declared
// here, so a header can store or pass handles without including them. Calling isValid() or
// operator-> needs the full class, because lock() casts to it.
class AppDialogSet;
class InviteSession;
class ClientInviteSession;
class ServerInviteSession;
class ClientRegistration;
class ClientSubscription;
class ServerSubscription;
class ClientOutOfDialogReq;
class ServerOutOfDialogReq;

typedef Handle<AppDialogSet> AppDialogSetHandle;
typedef Handle<InviteSession> InviteSessionHandle;
typedef Handle<ClientInviteSession> ClientInviteSessionHandle;
typedef Handle<ServerInviteSession> ServerInviteSessionHandle;
typedef Handle<ClientRegistration> ClientRegistrationHandle;
typedef Handle<ClientSubscription> ClientSubscriptionHandle;
typedef Handle<ServerSubscription> ServerSubscriptionHandle;
typedef Handle<ClientOutOfDialogReq> ClientOutOfDialogReqHandle;
typedef Handle<ServerOutOfDialogReq> ServerOutOfDialogReqHandle;

} // namespace resip
