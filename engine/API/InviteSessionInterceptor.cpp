/*
 * Gives default behaviour to an object that receives the dialog callbacks of one Call-ID: a
 * callback logs the brief form of its message and returns, so a derived class overrides the ones
 * it wants to act on. The two onTerminated() callbacks go further and delete the object, so it has
 * to live on the heap and must not be touched once either has run. The agent pointer and the
 * Call-ID are set at construction, and no callback here reads or changes them.
 */
#include "InviteSessionInterceptor.h"

#include "resip/rutil/Log.h"

// The log macros read this name at the point where they are used, so it has to be defined before
// the first of them.
#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TEST

namespace brevanto
{

// Stores the agent pointer without taking ownership and registers nothing; entering the object in
// the agent's table is left to the creator.
InviteSessionInterceptor::InviteSessionInterceptor(SipUserAgent* agent, resip::Data callId)
    : mSipUserAgent(agent), mCallId(std::move(callId))
{
}

InviteSessionInterceptor::InviteSessionInterceptor(SipUserAgent* agent,
                                                   const resip::SipMessage& request)
    : mSipUserAgent(agent)
{
    // A const message cannot have a missing header created on access, so its presence is tested
    // first. A request without a Call-ID leaves mCallId empty.
    if (request.exists(resip::h_CallId))
        mCallId = request.header(resip::h_CallId).value();
    DebugLog(<< "InviteSessionInterceptor::InviteSessionInterceptor(): sip message call_id: "
             << mCallId);
}

InviteSessionInterceptor::~InviteSessionInterceptor()
{
    DebugLog(<< "InviteSessionInterceptor::~InviteSessionInterceptor(): called ...");
}

// A fixed name for telling interceptor kinds apart; a derived class that does not override it
// reports this one.
std::string InviteSessionInterceptor::derrivative()
{
    return "InviteSessionInterceptor";
}

void InviteSessionInterceptor::onTerminated(resip::InviteSessionHandle,
                                            resip::InviteSessionHandler::TerminatedReason,
                                            const resip::SipMessage* msg)
{
    // msg is a pointer here, unlike in the other callbacks, and can be null; the test keeps
    // brief() from being called on nothing.
    DebugLog(<< "InviteSessionInterceptor::onTerminated(): sip_msg: "
             << (msg ? msg->brief() : resip::Data("null")));
    // Must stay the last statement, since members are gone after it. An override that does not
    // call this version takes over the duty of ending the object.
    delete this;
}

// The handle type picks the overload: a client session is one this side started, a server session
// one the peer started.
void InviteSessionInterceptor::onNewSession(resip::ClientInviteSessionHandle,
                                            resip::InviteSession::OfferAnswerType,
                                            const resip::SipMessage& msg)
{
    DebugLog(<< "InviteSessionInterceptor::onNewSession(ClientInviteSessionHandle): sip_msg: "
             << msg.brief());
}

void InviteSessionInterceptor::onNewSession(resip::ServerInviteSessionHandle,
                                            resip::InviteSession::OfferAnswerType,
                                            const resip::SipMessage& msg)
{
    DebugLog(<< "InviteSessionInterceptor::onNewSession(ServerInviteSessionHandle): sip_msg: "
             << msg.brief());
}

// The offer is neither answered nor rejected here; that is left to an override, which also gets
// the SDP this version ignores.
void InviteSessionInterceptor::onOffer(resip::InviteSessionHandle, const resip::SipMessage& msg,
                                       const resip::SdpContents&)
{
    DebugLog(<< "InviteSessionInterceptor::onOffer(): sip_msg: " << msg.brief());
}

// As with onOffer(), the transfer request is neither accepted nor rejected here.
void InviteSessionInterceptor::onRefer(resip::InviteSessionHandle, resip::ServerSubscriptionHandle,
                                       const resip::SipMessage& msg)
{
    DebugLog(<< "InviteSessionInterceptor::onRefer(): sip_msg: " << msg.brief());
}

void InviteSessionInterceptor::onFailure(resip::ClientInviteSessionHandle,
                                         const resip::SipMessage& msg)
{
    DebugLog(<< "InviteSessionInterceptor::onFailure(): sip_msg: " << msg.brief());
}

void InviteSessionInterceptor::onProvisional(resip::ClientInviteSessionHandle,
                                             const resip::SipMessage& msg)
{
    DebugLog(<< "InviteSessionInterceptor::onProvisional(): sip_msg: " << msg.brief());
}

void InviteSessionInterceptor::onConnected(resip::ClientInviteSessionHandle,
                                           const resip::SipMessage& msg)
{
    DebugLog(<< "InviteSessionInterceptor::onConnected(ClientInviteSessionHandle): sip_msg: "
             << msg.brief());
}

// Counterpart of the overload above for the general session handle, which resiprocate uses for the
// side that accepted the call.
void InviteSessionInterceptor::onConnected(resip::InviteSessionHandle, const resip::SipMessage& msg)
{
    DebugLog(<< "InviteSessionInterceptor::onConnected(InviteSessionHandle): sip_msg: "
             << msg.brief());
}

void InviteSessionInterceptor::onAnswer(resip::InviteSessionHandle, const resip::SipMessage& msg,
                                        const resip::SdpContents&)
{
    DebugLog(<< "InviteSessionInterceptor::onAnswer(): sip_msg: " << msg.brief());
}

void InviteSessionInterceptor::onReferRejected(resip::InviteSessionHandle,
                                               const resip::SipMessage& msg)
{
    DebugLog(<< "InviteSessionInterceptor::onReferRejected(): sip_msg: " << msg.brief());
}

void InviteSessionInterceptor::onReferAccepted(resip::InviteSessionHandle,
                                               resip::ClientSubscriptionHandle,
                                               const resip::SipMessage& msg)
{
    DebugLog(<< "InviteSessionInterceptor::onReferAccepted(): sip_msg: " << msg.brief());
}

void InviteSessionInterceptor::onNewSubscription(resip::ServerSubscriptionHandle,
                                                 const resip::SipMessage& msg)
{
    DebugLog(<< "InviteSessionInterceptor::onNewSubscription(): sip_msg: " << msg.brief());
}

void InviteSessionInterceptor::onRefresh(resip::ServerSubscriptionHandle,
                                         const resip::SipMessage& msg)
{
    DebugLog(<< "InviteSessionInterceptor::onRefresh(): sip_msg: " << msg.brief());
}

// The subscription's way to end the object. The session's onTerminated() deletes it too, so after
// one of them the other must not be delivered to the same object.
void InviteSessionInterceptor::onTerminated(resip::ServerSubscriptionHandle)
{
    DebugLog(<< "InviteSessionInterceptor::onTerminated(ServerSubscriptionHandle): called");
    delete this;
}

// Belongs with getDefaultExpires(): true says that its value may be used, so an override of one
// has to keep the other in step.
bool InviteSessionInterceptor::hasDefaultExpires() const
{
    return true;
}

int InviteSessionInterceptor::getDefaultExpires() const
{
    return 60;
}

} // namespace brevanto
