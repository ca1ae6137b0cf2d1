// The call registry and the call record, as the SIP user agent uses them.
//
// CallManager is the process-wide registry of call records keyed by Call-ID
// text, with a focus set and one per-call lock. A record fetched with the
// flag false is checked out: its per-call lock is held by the calling thread
// until releaseCallState. Every checked-out record is returned exactly once.
//
// The registry's operations are static; they forward to the installed
// CallManager::Registry, which call control provides (tests install their
// own). Records are made through the registry too, so that the concrete
// record class stays call control's.
#pragma once

#include "CallStateSdp.h"
#include "resip/dum/Handles.h"
#include "resip/dum/InviteSession.h"
#include "resip/rutil/Data.h"
#include "resip/stack/SdpContents.h"
#include "resip/stack/SipMessage.h"

#include <cstdint>
#include <memory>
#include <string>

namespace resip
{
class DialogUsageManager;
}

namespace brevanto
{

class AVEvents;
class EventListeners;
class MediaEngine;

// How an answered call joins the call in focus.
enum BREV_MEDIA_MODE : int32_t
{
    BREV_MEDIA_MODE_MERGED_SIMPLEX = 0,
    BREV_MEDIA_MODE_MERGED_DUPLEX = 1,
    BREV_MEDIA_MODE_FOREGROUND_DUPLEX = 2
};

class CallManager
{
public:
    class CallState
    {
    public:
        enum SessionProtocol
        {
            ALL_PROTOCOLS = 0,
            SIP = 2
        };
        enum CallType
        {
            CALL_RECEIVED = 0, // peer in From
            CALL_PLACED = 1    // peer in To
        };

        virtual ~CallState() = default;

        // Operations with a buffer answer true on failure, the text in it.
        virtual bool setInProgress(resip::InviteSessionHandle session, const resip::SipMessage& msg,
                                   bool tone, char* err) = 0;
        virtual bool setConnected(resip::InviteSessionHandle session, const resip::SipMessage& msg,
                                  char* err) = 0;
        virtual bool setRemoteSdp(const resip::SdpContents& sdp, char* err) = 0;
        virtual bool setAnswerSipMessage(const resip::SipMessage& msg, char* err) = 0;
        virtual bool isReinvite(const resip::SipMessage& msg) = 0;
        virtual bool setReinviteSdp(const resip::SdpContents& sdp, char* err) = 0;
        virtual bool setReinviteSipMessage(const resip::SipMessage& msg, char* err) = 0;
        virtual bool answerModified(char* err) = 0;
        virtual bool setMediaMode(BREV_MEDIA_MODE mode, char* err) = 0;
        virtual bool answer(char* err) = 0;
        virtual bool terminate(char* err) = 0;

        virtual resip::Data getCallId() = 0;
        // The stored INVITE, null when none.
        virtual const resip::SipMessage* getInviteSipMessage() = 0;
        // The record's invite-session handle, null until kept.
        virtual const resip::InviteSessionHandle* getSessionHandle() = 0;
        virtual unsigned int uaId() = 0;
        // The local description, null when none; setLocalSdp sets it once and
        // the record owns it from then on ("sdp is not null" when one is set).
        virtual CallStateSdp* getLocalSdp(char* err) = 0;
        virtual bool setLocalSdp(CallStateSdp* sdp, char* err) = 0;
        virtual bool setInviteSipMessage(const resip::SipMessage& invite, char* err) = 0;
        virtual bool updateInviteSipMessage(const resip::SipMessage& invite, char* err) = 0;
    };

    // What call control implements; the static operations below forward to it.
    class Registry
    {
    public:
        virtual ~Registry() = default;
        // The record constructors (incoming with the INVITE, outgoing without).
        virtual CallState* newIncomingCallState(const std::string& user,
                                                const std::string& password,
                                                const std::string& relay, MediaEngine* engine,
                                                bool flag, const resip::SipMessage& invite,
                                                AVEvents* tones, EventListeners* listeners,
                                                bool outgoing, resip::DialogUsageManager* dum,
                                                int64_t quality, unsigned int uaId) = 0;
        virtual CallState* newOutgoingCallState(
            const std::string& user, const std::string& password, const std::string& relay,
            MediaEngine* engine, bool flag, AVEvents* tones, EventListeners* listeners,
            bool outgoing, resip::DialogUsageManager* dum, int64_t quality, unsigned int uaId) = 0;
        // Deletes a record that was never entered.
        virtual void discardCallState(CallState* call) = 0;

        virtual CallState* fetchCallState(const resip::SipMessage& msg, bool alreadyLocked,
                                          const resip::Data& heldCallId) = 0;
        virtual CallState* fetchCallState(const resip::Data& callId, bool alreadyLocked,
                                          const resip::Data& heldCallId) = 0;
        virtual CallState* fetchCallStateByPeerAddr(CallState::CallType type,
                                                    const resip::NameAddr& peer, bool alreadyLocked,
                                                    const resip::Data& heldCallId) = 0;
        virtual CallState* fetchCallInFocus(char* err, bool alreadyLocked,
                                            const resip::Data& heldCallId) = 0;
        virtual bool releaseCallState(CallState* call, char* err) = 0;
        virtual bool newCall(CallState* call, char* err) = 0;
        virtual bool focus(CallState* call, char* err) = 0;
        virtual bool focusMostRecent(CallState::SessionProtocol protocol, char* err) = 0;
        virtual int numCalls(CallState::SessionProtocol protocol) = 0;
        virtual int numCallsInFocus(CallState::SessionProtocol protocol) = 0;
        virtual bool exists(const resip::SipMessage& msg) = 0;
        virtual bool isFocused(const resip::SipMessage& msg) = 0;
        virtual bool deleteCallState(const resip::SipMessage& msg, char* err) = 0;
    };

    // Installs the registry (not owned); null removes it.
    static void setRegistry(Registry* registry);
    static Registry* getRegistry();

    static CallState* newIncomingCallState(const std::string& user, const std::string& password,
                                           const std::string& relay, MediaEngine* engine, bool flag,
                                           const resip::SipMessage& invite, AVEvents* tones,
                                           EventListeners* listeners, bool outgoing,
                                           resip::DialogUsageManager* dum, int64_t quality,
                                           unsigned int uaId);
    static CallState* newOutgoingCallState(const std::string& user, const std::string& password,
                                           const std::string& relay, MediaEngine* engine, bool flag,
                                           AVEvents* tones, EventListeners* listeners,
                                           bool outgoing, resip::DialogUsageManager* dum,
                                           int64_t quality, unsigned int uaId);
    static void discardCallState(CallState* call);

    static CallState* fetchCallState(const resip::SipMessage& msg, bool alreadyLocked,
                                     const resip::Data& heldCallId);
    static CallState* fetchCallState(const resip::Data& callId, bool alreadyLocked,
                                     const resip::Data& heldCallId);
    static CallState* fetchCallStateByPeerAddr(CallState::CallType type,
                                               const resip::NameAddr& peer, bool alreadyLocked,
                                               const resip::Data& heldCallId);
    static CallState* fetchCallInFocus(char* err, bool alreadyLocked,
                                       const resip::Data& heldCallId);
    static bool releaseCallState(CallState* call, char* err);
    static bool newCall(CallState* call, char* err);
    static bool focus(CallState* call, char* err);
    static bool focusMostRecent(CallState::SessionProtocol protocol, char* err);
    static int numCalls(CallState::SessionProtocol protocol);
    static int numCallsInFocus(CallState::SessionProtocol protocol);
    static bool exists(const resip::SipMessage& msg);
    static bool isFocused(const resip::SipMessage& msg);
    static bool deleteCallState(const resip::SipMessage& msg, char* err);

    // The Call-ID header value; empty (error log) when absent.
    static resip::Data extractCallId(const resip::SipMessage& msg);
    // Lower-case hex MD5 over the Call-ID, ":" and the From and To texts with
    // their tags in sorted order; failed set when one of them is missing.
    static resip::Data makeDialogId(const resip::SipMessage& msg, bool* failed, char* err);
};

} // namespace brevanto
