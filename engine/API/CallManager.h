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

#include "BrevantoAPI.h"
#include "CallStateSdp.h"
#include "MediaEngine.h"
#include "resip/dum/Handles.h"
#include "resip/dum/InviteSession.h"
#include "resip/rutil/Data.h"
#include "resip/stack/SdpContents.h"
#include "resip/stack/SipMessage.h"
#include "resip/rutil/Lockable.h"

#include <cstdint>
#include <map>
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
class SdpFactory;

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
    // The record of one SIP voice call: its state machine, copies of the SIP
    // messages that define it, the invite-session handle, the local, remote
    // and re-INVITE SDP records, its SDP factory, its voice channel, the media
    // mode, the SRTP policy and outcome, the peer's extension-header texts,
    // the peer's location values and the media stream.
    //
    // Operations with an error buffer (256 bytes) clear it on entry unless
    // noted, write a text into it on failure and answer true on failure.
    // Callers that need more than one step at a time check the record out
    // of the registry first.
    class CallState
    {
    public:
        enum CallStateEnum : int32_t
        {
            CallState_START = 0,
            CallState_INPROGRESS = 1,
            CallState_ANSWER = 2, // an event only, never stored
            CallState_CONNECTED = 3,
            CallState_TERMINATED = 4
        };
        enum SessionProtocol : int32_t
        {
            ALL_PROTOCOLS = 0,
            SIP = 2
        };
        enum CallType
        {
            CALL_RECEIVED = 0, // peer in From
            CALL_PLACED = 1    // peer in To
        };
        enum SrtpPolicy : int32_t
        {
            SRTP_NEVER = 0,
            SRTP_ALWAYS = 1,
            SRTP_IF_POSSIBLE = 2
        };

        // Where to reach the peer on the local network.
        struct PeerRendezvousParams
        {
            uint32_t rtpPort = 0;
            char address[32] = {};
        };

        // The call's RTP audio stream (MediaStream.h).
        class MediaStream;

        // Placed-call form (outbound true from the facade and REFER handling).
        CallState(std::string user, std::string password, std::string relay, MediaEngine* engine,
                  bool iceSupport, AVEvents* tones, EventListeners* listeners, bool outbound,
                  resip::DialogUsageManager* dum, unsigned long long ownNetQuality,
                  unsigned int uaId);
        // Received-call form: keeps a copy of the INVITE.
        CallState(std::string user, std::string password, std::string relay, MediaEngine* engine,
                  bool iceSupport, const resip::SipMessage& invite, AVEvents* tones,
                  EventListeners* listeners, bool outbound, resip::DialogUsageManager* dum,
                  unsigned long long ownNetQuality, unsigned int uaId);
        virtual ~CallState();
        CallState(const CallState&) = delete;
        CallState& operator=(const CallState&) = delete;

        // Stored messages and handle.
        virtual const resip::SipMessage* getInviteSipMessage();
        const resip::SipMessage* getAnswerSipMessage();
        const resip::SipMessage* getReinviteSipMessage();
        virtual bool setInviteSipMessage(const resip::SipMessage& invite, char* err);
        virtual bool updateInviteSipMessage(const resip::SipMessage& invite, char* err);
        virtual bool setAnswerSipMessage(const resip::SipMessage& msg, char* err);
        virtual bool setReinviteSipMessage(const resip::SipMessage& msg, char* err);
        virtual const resip::InviteSessionHandle* getSessionHandle();
        bool setSessionHandle(const resip::InviteSessionHandle& session);

        SessionProtocol getSessionProtocol();
        void setSessionProtocol(SessionProtocol protocol);
        uint64_t createTimeMs();
        virtual unsigned int uaId();
        SdpFactory* getSdpFactory();
        std::string callSubject();
        std::string callerJabberId();
        std::string getPeerNetQualityBitMask(char* err);
        bool isCallOnHold();
        bool isShuttingDown();
        void isShuttingDown(bool shuttingDown);
        bool isTerminating();
        void isTerminating(bool terminating);
        bool isSdpUpdatePending();

        // SDP records.
        virtual CallStateSdp* getLocalSdp(char* err);
        CallStateSdp* getRemoteSdp(char* err);
        CallStateSdp* getReinviteSdp(char* err);
        // Takes over a ready record ("sdp is not null" when one is stored).
        virtual bool setLocalSdp(CallStateSdp* sdp, char* err);
        // Builds the local answer to `remote`, or the offer when it is null.
        CallStateSdp* makeLocalSdp(char* err, CallStateSdp* remote);
        virtual bool setRemoteSdp(const resip::SdpContents& sdp, char* err);
        virtual bool setReinviteSdp(const resip::SdpContents& sdp, char* err);

        bool initTransports(std::string user, std::string password, std::string relay,
                            MediaEngine* engine);
        virtual bool setMediaMode(BREV_MEDIA_MODE mode, char* err);
        int getMediaEngineChannelId(bool create, char* err);

        bool startRecordingCall(std::string file, char* err, bool warnPeer);
        bool pauseRecordingCall(char* err, bool warnPeer);
        bool stopRecordingCall(char* err, bool warnPeer);
        bool sendDTMF(BREV_DTMF digit, int method, char* err);
        bool getCallStatistics(CBrevantoAPI::CallStatistics* stats, char* err);
        bool getVolumeScaleForCall(float* scale, char* err);
        bool setVolumeScaleForCall(float scale, char* err);
        bool isCallMuted(char* err);
        bool mergeCall(int otherChannelId, char* err);
        bool mixAudioWithCall(bool play, const char* file, char* err, float scale);

        // SRTP: the decision for this call, and the negotiated outcome.
        bool encryptRtp();
        bool encryptRtp(bool negotiated);

        bool stateFsm(CallStateEnum event);
        virtual bool isReinvite(const resip::SipMessage& msg);
        bool getCallerId(char* user, unsigned int userSize, char* host, unsigned int hostSize,
                         char* err);
        virtual resip::Data getCallId();
        bool operator==(CallState& other);
        bool operator!=(CallState& other);

        // Call progress and answering.
        virtual bool setInProgress(const resip::InviteSessionHandle& session,
                                   const resip::SipMessage& msg, bool playTone, char* err);
        virtual bool setConnected(const resip::InviteSessionHandle& session,
                                  const resip::SipMessage& msg, char* err);
        virtual bool answer(char* err);
        bool answerInbound(char* err);
        bool answerOutbound(char* err);
        virtual bool answerModified(char* err);

        // Mute, hold and termination.
        bool muteCall(bool mute, char* err);
        bool setCallOnHold(bool hold, char* err, const char* holdMusicFile, bool stopPlayout);
        virtual bool terminate(char* err);

        // One location value of the peer's address (fetched once, then cached).
        bool getLbsValue(const char* key, char* value, unsigned int size, char* errText);

    private:
        CallStateEnum mState;
        uint64_t mCreateTimeMs;
        EventListeners* mEventListeners;
        AVEvents* mAvEvents;
        uint32_t mUaId;
        int32_t mSrtpPolicy;
        bool mOutbound;
        resip::DialogUsageManager* mDum;
        uint64_t mOwnNetQuality;
        resip::RWMutex mPeerCqbmMutex;
        std::string mPeerCqbm;
        std::string mRemoteIp;
        bool mRemoteIpSet;
        resip::RWMutex mLbsMutex;
        bool mLbsFetched;
        std::map<std::string, std::string> mLbsValues;
        bool mOnHold;
        resip::RWMutex mOnHoldMutex;
        resip::SipMessage* mInviteMsg;
        resip::RWMutex mInviteMutex;
        resip::SipMessage* mReinviteMsg;
        resip::RWMutex mReinviteMutex;
        resip::SipMessage* mAnswerMsg;
        resip::RWMutex mAnswerMutex;
        resip::InviteSessionHandle* mSessionHandle;
        resip::RWMutex mSessionHandleMutex;
        SessionProtocol mSessionProtocol;
        CallStateSdp* mLocalSdp;
        resip::RWMutex mLocalSdpMutex;
        CallStateSdp* mRemoteSdp;
        resip::RWMutex mRemoteSdpMutex;
        CallStateSdp* mReinviteSdp;
        resip::RWMutex mReinviteSdpMutex;
        resip::RWMutex mSubjectMutex;
        std::string mSubject;
        resip::RWMutex mJabberIdMutex;
        std::string mCallerJabberId;
        bool mIceSupport;
        bool mRendezvous;
        PeerRendezvousParams* mPeerRendezvousParams;
        MediaEngine* mMediaEngine;
        resip::RWMutex mTransportsMutex;
        bool mTransportsInitialized;
        SdpFactory* mSdpFactory;
        BREV_MEDIA_MODE mMediaMode;
        bool mMediaModeSet;
        int32_t mChannelId;
        bool mShuttingDown;
        resip::RWMutex mShuttingDownMutex;
        bool mSrtpNegotiated;
        resip::RWMutex mSrtpMutex;
        MediaStream* mMediaStream;
        bool mTerminating;
        resip::RWMutex mTerminatingMutex;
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
