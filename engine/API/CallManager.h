// The call registry and the call record.
//
// CallManager is the process-wide registry of call records keyed by Call-ID
// text, with a focus set and one per-call lock. A fetched record is checked
// out: the calling thread has exclusive use of it until releaseCallState.
// Waits for a per-call lock happen outside the registry's and the focus
// set's locks, so a thread that holds a call can always use the registry.
// Lock order: the registry lock, then the focus lock, then a check-out.
#pragma once

#include "BrevantoAPI.h"
#include "CallStateSdp.h"
#include "MediaEngine.h"
#include "resip/dum/Handles.h"
#include "resip/dum/InviteSession.h"
#include "resip/rutil/Data.h"
#include "resip/rutil/Lockable.h"
#include "resip/stack/SdpContents.h"
#include "resip/stack/SipMessage.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

// Flags of the call-quality bitmask sent in the "CQBM" header.
extern const uint8_t BRV_CQBM_FLAG_ALL_OFF;
extern const uint8_t BRV_CQBM_FLAG_CALL_Q1;
extern const uint8_t BRV_CQBM_FLAG_CALL_Q2;
extern const uint8_t BRV_CQBM_FLAG_CALL_Q3;
extern const uint8_t BRV_CQBM_FLAG_USING_TCP;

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
        friend class CallManager;

        // Parses the headers the registry and the user agent read, so that
        // later reads from several threads only read.
        static void primeHeaders(const resip::SipMessage& msg);
        // Whether the To (type CALL_PLACED) or From URI of the INVITE equals uri.
        bool invitePeerEquals(CallType type, const resip::Uri& uri);
        // Frees the media stream (defined with the stream).
        void freeMediaStream();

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

    static void init(EventListeners* listeners);
    // Registers a record its creator made; the registry owns it from here on.
    static bool newCall(CallState* call, char* err);
    // Waits until nobody holds the record, then deletes it with its per-call
    // lock and its focus entry. A thread must not delete a record it holds.
    static bool deleteCallState(std::string callId, char* err);
    static bool deleteCallState(const resip::SipMessage& msg, char* err);
    // Deletes every record (engine destruction only).
    static void cleanup();

    // Check-out: a returned record is held by the caller until released.
    // With holdsCall true and the record of heldCallId, that record comes back
    // without a second check-out.
    static CallState* fetchCallState(std::string callId, bool holdsCall, std::string heldCallId);
    static CallState* fetchCallState(const resip::SipMessage& msg, bool holdsCall,
                                     std::string heldCallId);
    static CallState* fetchCallInFocus(char* err, bool holdsCall, std::string heldCallId);
    static CallState* fetchCallStateByPeerAddr(CallState::CallType type,
                                               const resip::NameAddr& peer, bool holdsCall,
                                               std::string heldCallId);
    static bool releaseCallState(CallState* call, char* err);
    static bool lockCallState(const std::string& callId);

    static bool exists(std::string callId);
    static bool exists(const resip::SipMessage& msg);
    static bool isFocused(std::string callId);
    static bool isFocused(const resip::SipMessage& msg);
    static unsigned int numCalls(CallState::SessionProtocol protocol);
    static unsigned int numCallsInFocus(CallState::SessionProtocol protocol);

    // Put a call into focus (the first form clears the buffer).
    static bool focus(CallState* call, char* err);
    static bool focus(std::string callId, char* err);
    static bool focus(const resip::SipMessage& msg, char* err);
    // Focuses the newest call of the protocol while no call of it is in focus.
    static bool focusMostRecent(CallState::SessionProtocol protocol, char* err);

    // Ends the given call of the user agent, or the first call in focus.
    static bool hangupFocused(resip::DialogUsageManager* dum, CBrevantoAPI* api, unsigned int ua,
                              char* err, const char* callId);

    // The Call-ID header value; empty (error log) when absent.
    static resip::Data extractCallId(const resip::SipMessage& msg);
    // Lower-case hex MD5 of the Call-ID, ":", s1, ":", s2, where s1 <= s2 are
    // "<sip:user@host>;tag=" with the URI parameter from-tag (From) or to-tag
    // (To). The same for every message of one dialog, on both ends.
    static std::string makeDialogId(const std::string& callId, const std::string& fromUser,
                                    const std::string& fromHost, const std::string& fromTag,
                                    const std::string& toUser, const std::string& toHost,
                                    const std::string& toTag, bool* err, char* errText);
    static std::string makeDialogId(const resip::SipMessage& msg, bool* err, char* errText);
    // The "CQBM" header text of a network-quality value.
    static std::string getCallQualityBitmask(unsigned long long quality, bool* err, char* errText);

private:
    // Waits for the per-call lock of a record looked up earlier, outside the
    // registry's and the focus set's locks, and enters the check-out when
    // the record is still the one registered under the Call-ID.
    static bool checkOut(const std::string& callId, const std::shared_ptr<resip::RWMutex>& lock);
    static std::shared_ptr<resip::RWMutex> callLock(const std::string& callId);
    static CallState* checkedOutRecord(const std::string& callId, bool holdsCall,
                                       const std::string& heldCallId);
    // How many of the calls under ids (taken from a registry earlier) speak
    // protocol; each record is checked out only while it is looked at. who
    // heads the log line of a failed release.
    static unsigned int countOfProtocol(const std::vector<std::string>& ids,
                                        CallState::SessionProtocol protocol, const char* who);

    static std::map<std::string, CallState*> mCallStatesMap;
    // One per-call lock per record, shared with the threads that wait for it.
    static std::map<std::string, std::shared_ptr<resip::RWMutex>> mCallStatesMutexes;
    // The per-call locks held now, one entry per checked-out record.
    static std::map<std::string, std::shared_ptr<resip::RWMutex>> mCallStatesLocks;
    // Guards mCallStatesLocks and mCallStatesMutexes (the latter is written
    // under the registry lock too); never held while waiting for a call.
    static resip::Mutex mCallStatesLocksMutex;
    static std::map<std::string, bool> mFocusedCallsMap;
    static resip::RWMutex mCallStatesMapGlobalMutex;
    static resip::RWMutex mFocusedCallsMapRwMutex;
    static EventListeners* mEventListeners;
};

} // namespace brevanto
