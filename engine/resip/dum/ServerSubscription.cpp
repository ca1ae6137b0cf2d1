/*
 * Runs the implicit subscription of a REFER, from its answer to the last NOTIFY. The public calls
 * pass their work to the manager's runOrPost with a shared reference to the subscription, so it
 * still exists when the work runs. Two flags order the steps: accept or reject counts only while
 * neither is set, and a NOTIFY goes out only after accept and before termination. Rejection and a
 * final NOTIFY both end in finish, which tells the handler and removes the subscription.
 */
#include "resip/dum/ServerSubscription.h"

#include <algorithm>

#include "resip/dum/DialogUsageManager.h"
#include "resip/dum/InviteSession.h"
#include "resip/rutil/Log.h"
#include "resip/stack/Helper.h"

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::DUM

namespace resip
{

// The session must already be owned by a shared_ptr, since shared_from_this is called on it. The
// REFER is copied because it is answered later, in doAccept or doReject.
ServerSubscription::ServerSubscription(DialogUsageManager& dum, InviteSession& session,
                                       const SipMessage& refer)
    : mDum(dum), mSession(std::static_pointer_cast<InviteSession>(session.shared_from_this())),
      mRefer(new SipMessage(refer))
{
}

ServerSubscription::~ServerSubscription() = default;

ServerSubscriptionHandle ServerSubscription::getHandle() const
{
    return ServerSubscriptionHandle(mDum.mRegistry, getId());
}

void ServerSubscription::accept(int statusCode)
{
    auto self = std::static_pointer_cast<ServerSubscription>(shared_from_this());
    mDum.runOrPost([self, statusCode]() { self->doAccept(statusCode); });
}

void ServerSubscription::reject(int statusCode)
{
    auto self = std::static_pointer_cast<ServerSubscription>(shared_from_this());
    mDum.runOrPost([self, statusCode]() { self->doReject(statusCode); });
}

void ServerSubscription::sendNotify(int statusCode, const Data& reason)
{
    auto self = std::static_pointer_cast<ServerSubscription>(shared_from_this());
    mDum.runOrPost([self, statusCode, reason]() { self->doNotify(statusCode, reason); });
}

void ServerSubscription::end()
{
    auto self = std::static_pointer_cast<ServerSubscription>(shared_from_this());
    mDum.runOrPost([self]() { self->doNotify(0, Data::Empty); });
}

void ServerSubscription::doAccept(int statusCode)
{
    if (mAccepted || mTerminated)
        return;
    // Set before anything else, because doNotify drops every NOTIFY while it is false, the 100
    // below included.
    mAccepted = true;
    mSession->sendResponseTo(*mRefer, statusCode, nullptr);
    auto h = mDum.mServerSubscriptionHandlers.find(mEventType);
    if (h != mDum.mServerSubscriptionHandlers.end() && h->second)
        h->second->onNewSubscription(getHandle(), *mRefer);
    doNotify(100, "Trying");
}

void ServerSubscription::doReject(int statusCode)
{
    if (mAccepted || mTerminated)
        return;
    // A code below 300 would not refuse the REFER, so reject(200) sends 403, while reject(486)
    // sends 486.
    mSession->sendResponseTo(*mRefer, statusCode < 300 ? 403 : statusCode, nullptr);
    finish();
}

// statusCode 0: ends the subscription without a sipfrag of a final answer.
void ServerSubscription::doNotify(int statusCode, const Data& reason)
{
    if (!mAccepted || mTerminated)
        return;
    // 180 keeps the subscription active; 200 and above, or the 0 that end() passes, terminates it.
    bool final = statusCode == 0 || statusCode >= 200;
    std::unique_ptr<SipMessage> notify(mSession->makeRequest(NOTIFY));
    notify->header(h_Event).value() = "refer";
    if (final)
        notify->header(h_SubscriptionState).value() = "terminated;reason=noresource";
    else
        notify->header(h_SubscriptionState).value() = "active;expires=" + Data(mExpires);
    // The body needs a status line even for 0, so end() is reported as 487. sendNotify(200, "OK")
    // gives "SIP/2.0 200 OK" and a line end.
    int code = statusCode == 0 ? 487 : statusCode;
    Data text = "SIP/2.0 " + Data(code) + " " +
                (reason.empty() ? Helper::getResponseCodeReason(code) : reason) + "\r\n";
    Mime type("message", "sipfrag");
    type.param("version") = "2.0";
    notify->setBody(text, type);
    mSession->sendRequest(notify.release());
    if (final)
        finish();
}

void ServerSubscription::finish()
{
    if (mTerminated)
        return;
    // Set before the handler is called, so that an end() or sendNotify() made from onTerminated
    // does nothing.
    mTerminated = true;
    auto h = mDum.mServerSubscriptionHandlers.find(mEventType);
    if (h != mDum.mServerSubscriptionHandlers.end() && h->second)
        h->second->onTerminated(getHandle());
    auto& subs = mDum.mServerSubs;
    // The list may hold the last other reference; this one keeps the object valid until
    // destroyUsage has returned.
    std::shared_ptr<ServerSubscription> keep =
        std::static_pointer_cast<ServerSubscription>(shared_from_this());
    subs.erase(std::remove(subs.begin(), subs.end(), keep), subs.end());
    mDum.destroyUsage(*this);
}

ClientSubscription::~ClientSubscription() = default;

ClientSubscriptionHandle ClientSubscription::getHandle() const
{
    return ClientSubscriptionHandle(mDum.mRegistry, getId());
}

} // namespace resip
