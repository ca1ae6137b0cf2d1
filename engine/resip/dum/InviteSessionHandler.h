// What the dialog manager reports about INVITE sessions. All callbacks run on
// the thread that drives DialogUsageManager::process, one at a time.
#pragma once

#include "resip/dum/Handles.h"
#include "resip/dum/InviteSession.h"
#include "resip/stack/SdpContents.h"
#include "resip/stack/SipMessage.h"

namespace resip
{

class InviteSessionHandler
{
public:
    enum TerminatedReason
    {
        PeerEnded = 0,      // the peer sent BYE
        Ended = 1,          // the local side ended or rejected the session
        GeneralFailure = 2, // a failure response, a time-out, a missing ACK
        Cancelled = 3       // the peer (or the local side) cancelled the INVITE
    };

    virtual ~InviteSessionHandler() = default;

    // The first dialog-forming response (1xx with To tag, or 2xx) to an own INVITE.
    virtual void onNewSession(ClientInviteSessionHandle, InviteSession::OfferAnswerType,
                              const SipMessage&)
    {
    }
    // A new incoming INVITE.
    virtual void onNewSession(ServerInviteSessionHandle, InviteSession::OfferAnswerType,
                              const SipMessage&)
    {
    }
    // A final failure response to an own INVITE.
    virtual void onFailure(ClientInviteSessionHandle, const SipMessage&) {}
    // A provisional response carrying SDP.
    virtual void onEarlyMedia(ClientInviteSessionHandle, const SipMessage&, const SdpContents&) {}
    virtual void onProvisional(ClientInviteSessionHandle, const SipMessage&) {}
    // The 2xx to an own INVITE (the ACK has been sent or waits for an answer).
    virtual void onConnected(ClientInviteSessionHandle, const SipMessage&) {}
    // The ACK to the own 2xx of an incoming session.
    virtual void onConnected(InviteSessionHandle, const SipMessage&) {}
    virtual void onStaleCallTimeout(ClientInviteSessionHandle) {}
    // The end of a session; the message may be null (a local end).
    virtual void onTerminated(InviteSessionHandle, TerminatedReason, const SipMessage*) {}
    virtual void onForkDestroyed(ClientInviteSessionHandle) {}
    virtual void onRedirected(ClientInviteSessionHandle, const SipMessage&) {}
    // Every message the session sends, just before it goes out.
    virtual void onReadyToSend(InviteSessionHandle, SipMessage&) {}
    virtual void onAnswer(InviteSessionHandle, const SipMessage&, const SdpContents&) {}
    virtual void onOffer(InviteSessionHandle, const SipMessage&, const SdpContents&) {}
    // An INVITE or re-INVITE without SDP: the session waits for provideAnswer
    // (whose SDP is then the offer).
    virtual void onOfferRequired(InviteSessionHandle, const SipMessage&) {}
    virtual void onOfferRejected(InviteSessionHandle, const SipMessage*) {}
    // An INFO in the session; answer with acceptNIT or rejectNIT.
    virtual void onInfo(InviteSessionHandle, const SipMessage&) {}
    virtual void onInfoSuccess(InviteSessionHandle, const SipMessage&) {}
    virtual void onInfoFailure(InviteSessionHandle, const SipMessage&) {}
    virtual void onMessage(InviteSessionHandle, const SipMessage&) {}
    virtual void onMessageSuccess(InviteSessionHandle, const SipMessage&) {}
    virtual void onMessageFailure(InviteSessionHandle, const SipMessage&) {}
    // A REFER in the session; answer through the subscription (accept/reject).
    virtual void onRefer(InviteSessionHandle, ServerSubscriptionHandle, const SipMessage&) {}
    virtual void onReferRejected(InviteSessionHandle, const SipMessage&) {}
    virtual void onReferAccepted(InviteSessionHandle, ClientSubscriptionHandle, const SipMessage&)
    {
    }
    // No ACK came for the own 2xx; the dialog manager then ends the session.
    virtual void onAckNotReceived(InviteSessionHandle) {}
    virtual void onIllegalNegotiation(InviteSessionHandle, const SipMessage&) {}
    virtual void onSessionExpired(InviteSessionHandle) {}
};

} // namespace resip
