/*
 * Follows one outgoing INVITE to a conference participant and reports each stage to the event
 * listeners. When the participant answers, the object sends the REFER to the room, leaves the user
 * agent's table and deletes itself; failure and termination also end in its deletion. It must
 * therefore be created with new, and nothing may touch it after one of these callbacks returns.
 */
#include "ConferenceCallISI.h"

#include "EventListeners.h"
#include "SipUserAgent.h"

#include "resip/dum/ClientInviteSession.h"
#include "resip/rutil/Log.h"

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TEST

namespace brevanto
{

ConferenceCallISI::ConferenceCallISI(SipUserAgent* agent, resip::DialogUsageManager* dum,
                                     const resip::SipMessage& invite, resip::NameAddr referTo,
                                     std::string room, EventListeners* listeners)
    : InviteSessionInterceptor(agent, invite), mRoom(std::move(room)), mEventListeners(listeners),
      mDum(dum), mReferTo(std::move(referTo))
{
}

// Serves a caller that has only the Call-ID and not the INVITE itself.
ConferenceCallISI::ConferenceCallISI(SipUserAgent* agent, resip::DialogUsageManager* dum,
                                     resip::Data callId, resip::NameAddr referTo, std::string room,
                                     EventListeners* listeners)
    : InviteSessionInterceptor(agent, std::move(callId)), mRoom(std::move(room)),
      mEventListeners(listeners), mDum(dum), mReferTo(std::move(referTo))
{
}

ConferenceCallISI::~ConferenceCallISI() {}

// The participant is taken from the To header. Without one, the event still goes out with an empty
// user and host.
void ConferenceCallISI::fire(const resip::SipMessage& msg, int event)
{
    std::string user, host;
    if (msg.exists(resip::h_To))
    {
        user = msg.header(resip::h_To).uri().user().str();
        host = msg.header(resip::h_To).uri().host().str();
    }
    if (mEventListeners)
        mEventListeners->fireConferenceEventReceived(mRoom.c_str(), user.c_str(),
                                                     static_cast<BREV_AUDIO_MUC_EVENT>(event),
                                                     BREV_AUDIO_MUC_STREAM_UNKNOWN, host.c_str());
}

void ConferenceCallISI::onTerminated(resip::InviteSessionHandle,
                                     resip::InviteSessionHandler::TerminatedReason,
                                     const resip::SipMessage* msg)
{
    DebugLog(<< "ConferenceCallISI::onTerminated(): [ called ] ");
    // msg may be null. Then no event can name the participant, but the object is deleted all the
    // same.
    if (msg)
        fire(*msg, BREV_AUDIO_MUC_PARTICIPANT_TERMINATED);
    delete this;
}

void ConferenceCallISI::onNewSession(resip::ClientInviteSessionHandle,
                                     resip::InviteSession::OfferAnswerType,
                                     const resip::SipMessage& msg)
{
    DebugLog(<< "ConferenceCallISI::onNewSession(): [ called ] ");
    fire(msg, BREV_AUDIO_MUC_PARTICIPANT_INVITED);
}

// Nothing to do: this leg is the calling side, so its events come through the client session
// overload.
void ConferenceCallISI::onNewSession(resip::ServerInviteSessionHandle,
                                     resip::InviteSession::OfferAnswerType,
                                     const resip::SipMessage&)
{
}

void ConferenceCallISI::onFailure(resip::ClientInviteSessionHandle, const resip::SipMessage& msg)
{
    DebugLog(<< "ConferenceCallISI::onFailure(): [ called ] ");
    fire(msg, BREV_AUDIO_MUC_PARTICIPANT_FAILED);
    // The table entry goes before the object does, so the agent is not left with a pointer to
    // freed memory.
    if (mSipUserAgent)
        mSipUserAgent->removeISInterceptor(mCallId.str(), true);
    delete this;
}

void ConferenceCallISI::onConnected(resip::ClientInviteSessionHandle h,
                                    const resip::SipMessage& msg)
{
    DebugLog(<< "ConferenceCallISI::onConnected(): [ called ] ");
    // The handle may have expired. Then no REFER is sent, but the events and the clean-up still
    // follow.
    std::shared_ptr<resip::ClientInviteSession> s = h.lock();
    if (s)
        s->refer(mReferTo);
    fire(msg, BREV_AUDIO_MUC_PARTICIPANT_CONNECTED);
    // The lines below still use members, so this call must not delete the object.
    if (mSipUserAgent)
        mSipUserAgent->removeISInterceptor(mCallId.str(), true);
    fire(msg, BREV_AUDIO_MUC_PARTICIPANT_HANDED_OVER);
    delete this;
}

// The client session overload does the hand-over, and acting here too would repeat it.
void ConferenceCallISI::onConnected(resip::InviteSessionHandle, const resip::SipMessage&) {}

void ConferenceCallISI::onTerminated(resip::ServerSubscriptionHandle) {}

} // namespace brevanto
