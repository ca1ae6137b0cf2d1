// The engine's listener registry and event dispatcher.
//
// One slot per event kind, each behind its own read/write lock. Direct kinds
// are delivered at once on the reporting thread with the slot's lock held;
// queued kinds are copied into per-kind queues and delivered one at a time
// by the registry's own dispatch thread. Client events pass a registration
// gate that reports registration as one pair once two sides are up, and
// presence is held back until the gate has opened.
#pragma once

#include "BrevantoListeners.h"
#include "BrevantoXML/ContactList.h"
#include "resip/rutil/Data.h"
#include "resip/rutil/Lockable.h"
#include "resip/rutil/ThreadIf.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <thread>
#include <utility>

namespace brevanto
{

class CBrevantoAPI;

// Queued records. Every text is the record's own copy; null is stored as "".
struct BufferedClientEvent
{
    BREV_CLIENT_EVENT_TYPE mEvent;
    int32_t mUserAgent;
};

struct BufferedAudioIntensityEvent
{
    int32_t mLevel;
    int32_t mMinimum;
    int32_t mMaximum;
};

struct BufferedNetworkEvent
{
    BREV_NETWORK_EVENT_TYPE mEvent;
    resip::Data mText;
};

struct BufferedSessionStateEvent
{
    BREV_SESSION_STATE mState;
    resip::Data mCallId;
    resip::Data mText;
    uint32_t mUserAgent;
};

struct BufferedFileTransferStatusEvent
{
    BREV_FILETRANSFER_STATUS mStatus;
    resip::Data mPath;
    resip::Data mPeer;
    resip::Data mDescription;
    resip::Data mStreamId;
    uint32_t mUserAgent;
};

struct BufferedMucEvent
{
    BREV_TEXT_MUC_EVENTS mEvent;
    resip::Data mRoom;
    BREV_TEXT_MUC_EVENTS mAffiliation;
    BREV_TEXT_MUC_EVENTS mRole;
    resip::Data mFrom;
    resip::Data mNickname;
    resip::Data mReason;
    resip::Data mTimestamp;
    uint32_t mUserAgent;
};

struct BufferedRosterEvent
{
    BREV_ROSTER_EVENT mEvent;
    // Own copies of the reported contacts; no result fields of its own.
    BrevantoXML::ContactList mContacts;
    resip::Data mErrorType;
    resip::Data mErrorCode;
    uint32_t mUserAgent;
};

struct BufferedPresenceEvent
{
    resip::Data mUser;
    resip::Data mDomain;
    resip::Data mResource;
    resip::Data mStatusNote;
    BREV_PRESENCE_STATE mPresence;
    int32_t mUserAgent;
    ClientCapabilitiesAndFeatures mCaps;
};

class EventListeners : public resip::ThreadIf
{
public:
    // The connectivity check polled by the idle dispatch thread; answers a
    // BREV_NETWORK_EVENT_TYPE value.
    typedef int (*ConnectivityCheck)(char* buffer);

    // Does not start the thread: the owner calls run() right after.
    explicit EventListeners(CBrevantoAPI* api);
    ~EventListeners() override;

    // Add: false when stored; true with "listener already attached" in
    // errBuf (at least 32 bytes) when the slot is taken. A null listener
    // leaves the slot empty and answers false.
    bool addMucEventsListener(BrevantoMucEventsListener* listener, char* errBuf);
    bool addInstantMessageListener(BrevantoInstantMessageListener* listener, char* errBuf);
    bool addMediaStateEventListener(BrevantoMediaStateEventListener* listener, char* errBuf);
    bool addSessionStateEventListener(BrevantoSessionStateEventListener* listener, char* errBuf);
    bool addClientEventListener(BrevantoClientEventListener* listener, char* errBuf);
    bool addHelpfulStringListener(BrevantoHelpfulStringListener* listener, char* errBuf);
    bool addNetworkEventsListener(BrevantoNetworkEventsListener* listener, char* errBuf);
    bool addSessionMediaTypeListener(BrevantoSessionMediaTypeListener* listener, char* errBuf);
    bool addSessionStatusCodeListener(BrevantoSessionStatusCodeListener* listener, char* errBuf);
    bool addAudioIntensityListener(BrevantoAudioDeviceIntensityListener* listener, char* errBuf);
    bool addRosterEventsListener(BrevantoRosterEventsListener* listener, char* errBuf);
    bool addRendezvousListener(BrevantoRendezvousListener* listener, char* errBuf);
    bool addBuddyListListener(BrevantoBuddyListListener* listener, char* errBuf);
    bool addFileTransferStatusListener(BrevantoFileTransferStatusListener* listener, char* errBuf);
    bool addConferenceListener(BrevantoConferenceListener* listener, char* errBuf);

    BrevantoMucEventsListener* getMucEventsListener();
    BrevantoInstantMessageListener* getInstantMessageListener();
    BrevantoMediaStateEventListener* getMediaStateEventListener();
    BrevantoSessionStateEventListener* getSessionStateEventListener();
    BrevantoClientEventListener* getClientEventListener();
    BrevantoHelpfulStringListener* getHelpfulStringListener();
    BrevantoNetworkEventsListener* getNetworkEventsListener();
    BrevantoSessionMediaTypeListener* getSessionMediaTypeListener();
    BrevantoSessionStatusCodeListener* getSessionStatusCodeListener();
    BrevantoAudioDeviceIntensityListener* getAudioIntensityListener();
    BrevantoRendezvousListener* getRendezvousListener();
    BrevantoBuddyListListener* getBuddyListListener();
    BrevantoFileTransferStatusListener* getFileTransferStatusListener();
    BrevantoConferenceListener* getConferenceListener();

    // Empties every slot, the process-wide proxy-authentication slot
    // included, and returns once no listener of this registry runs any more
    // (except a caller on the dispatch thread itself). Queued records stay
    // and are dropped at delivery. Not to be called from inside a direct
    // delivery, a level delivery or a presence delivery. Direct, level and
    // presence deliveries hold their kind's lock through the listener call,
    // so such a listener must not report an event of a kind that comes
    // earlier in the lock order while a removal may run.
    bool removeAllListeners();

    // Process-wide proxy-authentication slot.
    static bool addHttpProxyAuthListener(BrevantoW3ProxyAuthListener* listener, char* errBuf);
    static BrevantoW3ProxyAuthListener* getHttpProxyAuthListener();
    // The listener's answer; true when none is attached or it threw.
    static bool fireProxyAuthRequired(const char* first, const char* second, const char* third);

    // Direct deliveries: false when nothing was delivered, the listener's
    // answer otherwise, true when it threw. Texts are passed unchanged.
    bool fireConferenceEventReceived(const char* room, const char* participant,
                                     BREV_AUDIO_MUC_EVENT event, BREV_AUDIO_MUC_EVENT second,
                                     const char* text);
    bool fireEventReceived(const char* timestamp, BREV_RENDEZVOUS_EVENT event, const char* domain,
                           const char* serviceType, const char* serviceName, int userAgent,
                           const char* user, const char* further);
    bool fireEventReceived(const char* text, BREV_HELPSTRING_INTENSITY intensity, int userAgent,
                           const char* detail);
    bool fireEventReceived(BrevantoMediaEvent event, BrevantoMediaType type, const char* text);
    bool fireEventReceived(BrevantoMediaType type);
    bool fireEventReceived(int statusCode, const char* text, int userAgent);
    bool fireInstantMessage(BREV_IM_TYPE type, const char* from, const char* body, const char* room,
                            const char* timestamp);
    bool fireChatState(const char* from, BREV_PRESENCE_CHAT_STATE state);
    // queued true: appended to the session-state queue (dropped when no
    // listener is registered) and false returned at once.
    bool fireEventReceived(BREV_SESSION_STATE state, const char* callId, const char* text,
                           unsigned int userAgent, bool queued);

    // Presence. Delivered at once while the registration gate is open,
    // buffered while it is closed, dropped with no buddy-list listener.
    // Callers pass flush false; the gate passes true to deliver the buffer.
    bool fireEventReceived(const char* user, BREV_PRESENCE_STATE presence, int userAgent,
                           const char* statusNote, const char* domain, const char* resource,
                           const char* avatarSha1, const char* capsNode, const char* clientVersion,
                           const char* capsExtensions, bool flush);

    // Queuing operations: append a record and answer false at once.
    bool fireEventReceived(BREV_CLIENT_EVENT_TYPE event, int userAgent);
    bool fireSpkrEventReceived(int level, int minimum, int maximum);
    bool fireMicEventReceived(int level, int minimum, int maximum);
    bool fireEventReceived(BREV_NETWORK_EVENT_TYPE event, const char* text);
    bool fireFileTransferStatusEvent(BREV_FILETRANSFER_STATUS status, const char* path,
                                     const char* peer, const char* description,
                                     const char* streamId, unsigned int userAgent);
    bool fireMucEvent(BREV_TEXT_MUC_EVENTS event, const char* room,
                      BREV_TEXT_MUC_EVENTS affiliation, BREV_TEXT_MUC_EVENTS role, const char* from,
                      const char* nickname, const char* reason, unsigned int userAgent,
                      const char* timestamp);
    // Copies the list; the caller keeps its own.
    bool fireRosterEvent(BREV_ROSTER_EVENT event, const BrevantoXML::ContactList& contacts,
                         const char* errorType, const char* errorCode, unsigned int userAgent);

    // The dispatch thread's body.
    void thread() override;
    // Asks the thread to stop and empties the proxy-authentication slot.
    void shutdown() override;

    // Replaces the connectivity check (TransportUtils::checkConnectivity by
    // default).
    void setConnectivityCheck(ConnectivityCheck check);

    static void sleep(int ms);

private:
    // Delivery routines of the dispatch thread.
    bool _fireEventReceived(BREV_CLIENT_EVENT_TYPE event, int userAgent);
    bool _fireSpkrEventReceived(int level, int minimum, int maximum);
    bool _fireMicEventReceived(int level, int minimum, int maximum);
    bool _fireEventReceived(BREV_NETWORK_EVENT_TYPE event, const char* text);
    bool _fireEventReceived(BREV_SESSION_STATE state, const char* callId, const char* text,
                            unsigned int userAgent);
    bool _fireFileTransferStatusEvent(BREV_FILETRANSFER_STATUS status, const char* path,
                                      const char* peer, const char* description,
                                      const char* streamId, unsigned int userAgent);
    bool _fireMucEvent(BREV_TEXT_MUC_EVENTS event, const char* room,
                       BREV_TEXT_MUC_EVENTS affiliation, BREV_TEXT_MUC_EVENTS role,
                       const char* from, const char* nickname, const char* reason,
                       unsigned int userAgent, const char* timestamp);
    bool _fireRosterEvent(BREV_ROSTER_EVENT event, const BrevantoXML::ContactList& contacts,
                          const char* errorType, const char* errorCode, unsigned int userAgent);

    // One pass over the queues; true when a record was taken.
    bool dispatchOnce();

    template <typename L>
    bool addListener(L*& slot, L* listener, resip::RWMutex& lock, char* errBuf, const char* text,
                     bool log);
    template <typename L> L* getListener(L* const& slot, resip::RWMutex& lock);

    std::deque<std::unique_ptr<BufferedRosterEvent>> mRosterEvents;
    std::deque<std::unique_ptr<BufferedMucEvent>> mMucEvents;
    std::deque<std::unique_ptr<BufferedFileTransferStatusEvent>> mFileTransferEvents;
    std::deque<std::unique_ptr<BufferedSessionStateEvent>> mSessionStateEvents;
    std::deque<std::unique_ptr<BufferedClientEvent>> mClientEvents;
    std::deque<std::unique_ptr<BufferedPresenceEvent>> mPresenceEvents;
    std::deque<std::unique_ptr<BufferedAudioIntensityEvent>> mSpkrEvents;
    std::deque<std::unique_ptr<BufferedAudioIntensityEvent>> mMicEvents;
    std::deque<std::unique_ptr<BufferedNetworkEvent>> mNetworkEvents;

    BrevantoMucEventsListener* mMucEventsListener = nullptr;
    BrevantoInstantMessageListener* mInstantMessageListener = nullptr;
    BrevantoMediaStateEventListener* mMediaStateEventListener = nullptr;
    BrevantoSessionStateEventListener* mSessionStateEventListener = nullptr;
    BrevantoClientEventListener* mClientEventListener = nullptr;
    BrevantoHelpfulStringListener* mHelpfulStringListener = nullptr;
    BrevantoNetworkEventsListener* mNetworkEventsListener = nullptr;
    BrevantoSessionMediaTypeListener* mSessionMediaTypeListener = nullptr;
    BrevantoSessionStatusCodeListener* mSessionStatusCodeListener = nullptr;
    BrevantoAudioDeviceIntensityListener* mAudioIntensityListener = nullptr;
    BrevantoRosterEventsListener* mRosterEventsListener = nullptr;
    BrevantoRendezvousListener* mRendezvousListener = nullptr;
    BrevantoBuddyListListener* mBuddyListListener = nullptr;
    BrevantoFileTransferStatusListener* mFileTransferStatusListener = nullptr;
    BrevantoConferenceListener* mConferenceListener = nullptr;

    CBrevantoAPI* mApi;

    // Lock order wherever more than one is held: the process-wide proxy
    // lock, roster, group chat, instant message, media state, session
    // state, buddy list, client, helpful string, network, media type,
    // status code, rendezvous, conference, file transfer, speaker, mic.
    resip::RWMutex mRosterLock;
    resip::RWMutex mMucLock;
    resip::RWMutex mInstantMessageLock;
    resip::RWMutex mMediaStateLock;
    resip::RWMutex mSessionStateLock;
    resip::RWMutex mClientLock;
    resip::RWMutex mHelpfulStringLock;
    resip::RWMutex mNetworkLock;
    resip::RWMutex mSessionMediaTypeLock;
    resip::RWMutex mSessionStatusCodeLock;
    resip::RWMutex mRendezvousLock;
    resip::RWMutex mConferenceLock;
    resip::RWMutex mBuddyListLock;
    resip::RWMutex mFileTransferLock;
    resip::RWMutex mSpkrLock;
    resip::RWMutex mMicLock;

    // Registration counter: the number of registration sides up (guarded by
    // the client lock, like the set of sides).
    int32_t mRegistrationCount = 0;
    // Sides up: (0 XMPP or 1 SIP, user agent).
    std::set<std::pair<int, int>> mRegisteredSides;

    // Dispatch thread only.
    BREV_NETWORK_EVENT_TYPE mLastConnectivity = BREVNET_NETWORK_CONNECTIVITY_UNKNOWN;
    std::atomic<ConnectivityCheck> mConnectivityCheck;
    std::atomic<std::thread::id> mDispatchThreadId;

    // Held by each queued delivery for the length of its listener call;
    // removeAllListeners waits on them.
    resip::Mutex mClientDeliveryMutex;
    resip::Mutex mSpkrDeliveryMutex;
    resip::Mutex mMicDeliveryMutex;
    resip::Mutex mNetworkDeliveryMutex;
    resip::Mutex mSessionStateDeliveryMutex;
    resip::Mutex mFileTransferDeliveryMutex;
    resip::Mutex mMucDeliveryMutex;
    resip::Mutex mRosterDeliveryMutex;

    static BrevantoW3ProxyAuthListener* mHttpProxyAuthListener;
    static resip::RWMutex mHttpProxyAuthListenerMutex;
};

} // namespace brevanto
