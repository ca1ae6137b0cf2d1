// The outgoing INVITE leg that brings a participant into an audio
// conference room: on the participant's answer it refers them to the room,
// leaves the user agent's table and deletes itself.
#pragma once

#include "InviteSessionInterceptor.h"

#include "resip/dum/DialogUsageManager.h"
#include "resip/stack/ParserCategories.h"

#include <string>

namespace brevanto
{

class EventListeners;

// Instances must live on the heap, because the callbacks that end the leg run "delete this".
class ConferenceCallISI : public InviteSessionInterceptor
{
public:
    // Takes the call's identity from the INVITE; the other constructor is given the Call-ID
    // directly.
    ConferenceCallISI(SipUserAgent* agent, resip::DialogUsageManager* dum,
                      const resip::SipMessage& invite, resip::NameAddr referTo, std::string room,
                      EventListeners* listeners);
    ConferenceCallISI(SipUserAgent* agent, resip::DialogUsageManager* dum, resip::Data callId,
                      resip::NameAddr referTo, std::string room, EventListeners* listeners);
    ~ConferenceCallISI() override;

    // Accepts a null msg, in which case no event is fired.
    void onTerminated(resip::InviteSessionHandle, resip::InviteSessionHandler::TerminatedReason,
                      const resip::SipMessage* msg) override;
    void onNewSession(resip::ClientInviteSessionHandle, resip::InviteSession::OfferAnswerType,
                      const resip::SipMessage& msg) override;
    void onNewSession(resip::ServerInviteSessionHandle, resip::InviteSession::OfferAnswerType,
                      const resip::SipMessage& msg) override;
    // Deletes the object, so the caller must not use it afterwards.
    void onFailure(resip::ClientInviteSessionHandle, const resip::SipMessage& msg) override;
    // Sends the REFER, fires the connected and handed-over events, and deletes the object.
    void onConnected(resip::ClientInviteSessionHandle, const resip::SipMessage& msg) override;
    void onConnected(resip::InviteSessionHandle, const resip::SipMessage& msg) override;
    void onTerminated(resip::ServerSubscriptionHandle) override;

private:
    // event must be a BREV_AUDIO_MUC_EVENT value, since it is cast to that type unchecked.
    void fire(const resip::SipMessage& msg, int event);

    std::string mRoom;
    // Not owned. It may be null, and then events are dropped.
    EventListeners* mEventListeners;
    resip::DialogUsageManager* mDum;
    // The target the participant is referred to on answering.
    resip::NameAddr mReferTo;
};

} // namespace brevanto
