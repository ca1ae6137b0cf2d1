// Takes over the dialog-layer callbacks of one Call-ID from the SIP user
// agent. Registered interceptors own themselves: they delete themselves at
// the ends of their life, and whoever ends one takes its Call-ID out of the
// user agent's table.
#pragma once

#include "resip/dum/Handles.h"
#include "resip/dum/InviteSession.h"
#include "resip/dum/InviteSessionHandler.h"
#include "resip/rutil/Data.h"
#include "resip/stack/SdpContents.h"
#include "resip/stack/SipMessage.h"

#include <string>

namespace brevanto
{

class SipUserAgent;

// Derives from no resiprocate handler, so the compiler does not compare these signatures with the
// library's; the calls have to be forwarded by the user agent. Several callbacks share a name and
// differ in the handle type alone, so an override that declares one overload hides the others of
// that name in the derived class.
class InviteSessionInterceptor
{
public:
    InviteSessionInterceptor(SipUserAgent* agent, resip::Data callId);
    // The request is read during construction and no reference to it is kept.
    InviteSessionInterceptor(SipUserAgent* agent, const resip::SipMessage& request);
    // Virtual because the object is deleted through this class by onTerminated(), and a derived
    // destructor has to run then.
    virtual ~InviteSessionInterceptor();

    virtual std::string derrivative();
    // The object no longer exists when this returns. msg may be null.
    virtual void onTerminated(resip::InviteSessionHandle,
                              resip::InviteSessionHandler::TerminatedReason,
                              const resip::SipMessage* msg);
    virtual void onNewSession(resip::ClientInviteSessionHandle,
                              resip::InviteSession::OfferAnswerType, const resip::SipMessage& msg);
    virtual void onNewSession(resip::ServerInviteSessionHandle,
                              resip::InviteSession::OfferAnswerType, const resip::SipMessage& msg);
    virtual void onOffer(resip::InviteSessionHandle, const resip::SipMessage& msg,
                         const resip::SdpContents&);
    virtual void onRefer(resip::InviteSessionHandle, resip::ServerSubscriptionHandle,
                         const resip::SipMessage& msg);
    virtual void onFailure(resip::ClientInviteSessionHandle, const resip::SipMessage& msg);
    virtual void onProvisional(resip::ClientInviteSessionHandle, const resip::SipMessage& msg);
    virtual void onConnected(resip::ClientInviteSessionHandle, const resip::SipMessage& msg);
    virtual void onConnected(resip::InviteSessionHandle, const resip::SipMessage& msg);
    virtual void onAnswer(resip::InviteSessionHandle, const resip::SipMessage& msg,
                          const resip::SdpContents&);
    virtual void onReferRejected(resip::InviteSessionHandle, const resip::SipMessage& msg);
    virtual void onReferAccepted(resip::InviteSessionHandle, resip::ClientSubscriptionHandle,
                                 const resip::SipMessage& msg);
    virtual void onNewSubscription(resip::ServerSubscriptionHandle, const resip::SipMessage& msg);
    virtual void onRefresh(resip::ServerSubscriptionHandle, const resip::SipMessage& msg);
    // Deletes the object as well.
    virtual void onTerminated(resip::ServerSubscriptionHandle);
    virtual bool hasDefaultExpires() const;
    virtual int getDefaultExpires() const;

    // The reference points into the object, so copy the value before a call that may end it, such
    // as onTerminated().
    const resip::Data& getCallId() const { return mCallId; }

protected:
    // Not owned: the destructor leaves the agent alone.
    SipUserAgent* mSipUserAgent;
    // Empty when the request given to the constructor had no Call-ID header.
    resip::Data mCallId;
};

} // namespace brevanto
