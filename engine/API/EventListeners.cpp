/*
 * Keeps one listener slot per kind of event and carries events to the attached listeners by two
 * routes. Direct fire functions call the listener on the caller's thread while holding the slot's
 * lock. The others append a record to a queue, from which the dispatch loop in thread() takes the
 * oldest and hands it to the matching routine whose name starts with an underscore. Presence sits
 * between the two: it is buffered until more than one registration side is up, then flushed by the
 * client-event delivery. Each queue shares its lock with the slot it serves, and separate delivery
 * mutexes let removeAllListeners wait for running calls.
 */
#include "EventListeners.h"

#include "TransportUtils.h"
#include "resip/rutil/Log.h"

#include <chrono>
#include <cstring>

// DebugLog and ErrLog expand to this name, so it must be defined before their first use below; it
// selects the log category the messages are filed under.
#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TEST

namespace brevanto
{

// Static, so the whole process shares one proxy-authentication slot: a listener attached through
// one EventListeners object is seen by the others, and the destructor or shutdown() of one object
// empties the slot for all.
BrevantoW3ProxyAuthListener* EventListeners::mHttpProxyAuthListener = nullptr;
resip::RWMutex EventListeners::mHttpProxyAuthListenerMutex;

namespace
{
const char* const kAlreadyAttached = "listener already attached";
const char* const kFileTransferAlreadyAttached = "50001:listener already attached";

// Streaming a null char pointer is undefined behaviour, and many arguments logged here may be
// null: the flush call in the client delivery, for instance, passes nullptr for every text.
const char* orNull(const char* text)
{
    return text ? text : "null";
}

// Calls a listener; anything it throws is logged with failureText and
// answered as true.
template <typename F> bool guardedCall(const char* failureText, F call)
{
    try
    {
        return call();
    }
    catch (...)
    {
        // Stopping the exception here keeps a failing listener from unwinding out of the dispatch
        // loop, or into the code that fired a direct event. The caller cannot tell this true from
        // a listener that itself answered true; only the log shows the difference.
        ErrLog(<< failureText);
        return true;
    }
}

// Voice capability is a case-sensitive substring test, so a list such as "a voice-sip b" sets it
// wherever the word stands, and a null list leaves it false. Null version or hash texts become
// empty strings, so the c_str() calls of a later reader get valid text.
ClientCapabilitiesAndFeatures makeCaps(const char* avatarSha1, const char* clientVersion,
                                       const char* capsExtensions)
{
    ClientCapabilitiesAndFeatures caps;
    caps.mVoiceCapable = capsExtensions && std::strstr(capsExtensions, "voice-sip") != nullptr;
    caps.mClientVersion = clientVersion ? clientVersion : "";
    caps.mAvatarSha1 = avatarSha1 ? avatarSha1 : "";
    return caps;
}

// Supplies the text that thread() queues with a connectivity change. A value outside the three
// known ones gives an empty string, not null, so the event is still queued and delivered, just
// without a name.
const char* connectivityText(int value)
{
    switch (value)
    {
    case BREVNET_NETWORK_CONNECTIVITY_CONNECTED:
        return "BREVNET_NETWORK_CONNECTIVITY_CONNECTED";
    case BREVNET_NETWORK_CONNECTIVITY_DISCONNECTED:
        return "BREVNET_NETWORK_CONNECTIVITY_DISCONNECTED";
    case BREVNET_NETWORK_CONNECTIVITY_RECONNECTED:
        return "BREVNET_NETWORK_CONNECTIVITY_RECONNECTED";
    default:
        return "";
    }
}

// Either side coming up counts as a registration; sideOf() then tells the two apart. The client
// delivery uses this test and the next one to choose between updating the set of sides and passing
// an event straight on.
bool isRegistration(BREV_CLIENT_EVENT_TYPE event)
{
    return event == BREVCET_XMPP_CLIENT_REGISTERED || event == BREVCET_CLIENT_REGISTERED;
}

bool isUnregistration(BREV_CLIENT_EVENT_TYPE event)
{
    return event == BREVCET_CLIENT_UNREGISTERED || event == BREVCET_XMPP_CLIENT_UNREGISTERED;
}

// The registration side an event concerns: 0 XMPP, 1 SIP, of one user agent.
std::pair<int, int> sideOf(BREV_CLIENT_EVENT_TYPE event, int userAgent)
{
    // Anything that is not an XMPP event falls to side 1, so callers must first have established
    // that the event is a registration or unregistration. For user agent 3, an XMPP registration
    // and the matching unregistration both give (0, 3), which is what lets the second erase what
    // the first inserted.
    bool xmpp =
        event == BREVCET_XMPP_CLIENT_REGISTERED || event == BREVCET_XMPP_CLIENT_UNREGISTERED;
    return std::make_pair(xmpp ? 0 : 1, userAgent);
}

// Takes the oldest record of a queue under its lock; null when empty.
// ahead receives the number queued before the removal.
template <typename R>
std::unique_ptr<R> takeOldest(std::deque<std::unique_ptr<R>>& queue, resip::RWMutex& lock,
                              size_t* ahead = nullptr)
{
    // The lock ends with this function, so the caller delivers the record without it. Producers
    // can keep queuing and a listener can use the registry during the call.
    resip::WriteLock guard(lock);
    // The count includes the record about to be taken: with three queued, ahead is 3 and two
    // remain. It is written before the empty test, so an empty queue reports 0 and does not leave
    // a stale number.
    if (ahead)
        *ahead = queue.size();
    if (queue.empty())
        return nullptr;
    // Moving the pointer out first leaves a null entry for pop_front() to destroy, so the record
    // itself survives and now belongs to the caller.
    std::unique_ptr<R> record = std::move(queue.front());
    queue.pop_front();
    return record;
}

// Used for log lines after a delivery. The lock is released on return, so the number may already
// be out of date and should not drive a decision.
template <typename R>
size_t queued(const std::deque<std::unique_ptr<R>>& queue, resip::RWMutex& lock)
{
    resip::ReadLock guard(lock);
    return queue.size();
}
} // namespace

// A default-constructed thread id matches no running thread. Until thread() stores its own,
// removeAllListeners therefore treats every caller as an outside thread and waits on the delivery
// mutexes.
EventListeners::EventListeners(CBrevantoAPI* api)
    : mApi(api), mConnectivityCheck(&TransportUtils::checkConnectivity),
      mDispatchThreadId(std::thread::id())
{
}

EventListeners::~EventListeners()
{
    DebugLog(<< "~EventListeners()");
    // Stop and join must come before anything else is torn down, because the dispatch loop uses
    // the queues, locks and slots of this object until it returns. The qualified call only
    // requests the stop; the slot is cleared below, once the thread is gone.
    resip::ThreadIf::shutdown();
    join();
    resip::WriteLock guard(mHttpProxyAuthListenerMutex);
    mHttpProxyAuthListener = nullptr;
    // The records still queued and buffered go with the queues.
}

// ---- registration of listeners ----

template <typename L>
bool EventListeners::addListener(L*& slot, L* listener, resip::RWMutex& lock, char* errBuf,
                                 const char* text, bool log)
{
    // Test and assignment happen under one write lock, so of two threads attaching at the same
    // time exactly one succeeds. The result is an error flag: true means refused, false means
    // attached.
    resip::WriteLock guard(lock);
    if (slot)
    {
        // No length is passed along, so the buffer must hold the whole text and its terminator: 26
        // bytes for the plain message, 32 for the file-transfer one with its "50001:" prefix. A
        // null buffer just skips the copy.
        if (errBuf)
            std::strcpy(errBuf, text);
        if (log)
            ErrLog(<< text);
        return true;
    }
    // Only the pointer is stored and nothing here deletes it, so the listener has to outlive its
    // attachment. Passing null succeeds and leaves the slot free. A filled slot is never replaced,
    // even by the same listener; it has to be emptied by removeAllListeners first.
    slot = listener;
    return false;
}

// The lock protects the read of the pointer, not the object behind it. After the return the
// listener may be removed at any time, which is why the delivery routines hold their delivery
// mutex around both this call and the use of the result.
template <typename L> L* EventListeners::getListener(L* const& slot, resip::RWMutex& lock)
{
    resip::ReadLock guard(lock);
    return slot;
}

bool EventListeners::addMucEventsListener(BrevantoMucEventsListener* listener, char* errBuf)
{
    return addListener(mMucEventsListener, listener, mMucLock, errBuf, kAlreadyAttached, false);
}

bool EventListeners::addInstantMessageListener(BrevantoInstantMessageListener* listener,
                                               char* errBuf)
{
    return addListener(mInstantMessageListener, listener, mInstantMessageLock, errBuf,
                       kAlreadyAttached, true);
}

bool EventListeners::addMediaStateEventListener(BrevantoMediaStateEventListener* listener,
                                                char* errBuf)
{
    return addListener(mMediaStateEventListener, listener, mMediaStateLock, errBuf,
                       kAlreadyAttached, true);
}

bool EventListeners::addSessionStateEventListener(BrevantoSessionStateEventListener* listener,
                                                  char* errBuf)
{
    return addListener(mSessionStateEventListener, listener, mSessionStateLock, errBuf,
                       kAlreadyAttached, true);
}

bool EventListeners::addClientEventListener(BrevantoClientEventListener* listener, char* errBuf)
{
    return addListener(mClientEventListener, listener, mClientLock, errBuf, kAlreadyAttached, true);
}

bool EventListeners::addHelpfulStringListener(BrevantoHelpfulStringListener* listener, char* errBuf)
{
    return addListener(mHelpfulStringListener, listener, mHelpfulStringLock, errBuf,
                       kAlreadyAttached, true);
}

bool EventListeners::addNetworkEventsListener(BrevantoNetworkEventsListener* listener, char* errBuf)
{
    return addListener(mNetworkEventsListener, listener, mNetworkLock, errBuf, kAlreadyAttached,
                       true);
}

bool EventListeners::addSessionMediaTypeListener(BrevantoSessionMediaTypeListener* listener,
                                                 char* errBuf)
{
    return addListener(mSessionMediaTypeListener, listener, mSessionMediaTypeLock, errBuf,
                       kAlreadyAttached, true);
}

bool EventListeners::addSessionStatusCodeListener(BrevantoSessionStatusCodeListener* listener,
                                                  char* errBuf)
{
    return addListener(mSessionStatusCodeListener, listener, mSessionStatusCodeLock, errBuf,
                       kAlreadyAttached, true);
}

bool EventListeners::addAudioIntensityListener(BrevantoAudioDeviceIntensityListener* listener,
                                               char* errBuf)
{
    // One slot serves both level streams. The speaker delivery reads it under the speaker lock
    // alone and the microphone delivery under the microphone lock alone, so a writer needs both.
    // Take them in this order, speaker first, as removeAllListeners does; the opposite order in
    // one place could deadlock.
    resip::WriteLock spkr(mSpkrLock);
    resip::WriteLock mic(mMicLock);
    if (mAudioIntensityListener)
    {
        if (errBuf)
            std::strcpy(errBuf, kAlreadyAttached);
        ErrLog(<< kAlreadyAttached);
        return true;
    }
    mAudioIntensityListener = listener;
    return false;
}

bool EventListeners::addRosterEventsListener(BrevantoRosterEventsListener* listener, char* errBuf)
{
    return addListener(mRosterEventsListener, listener, mRosterLock, errBuf, kAlreadyAttached,
                       true);
}

bool EventListeners::addRendezvousListener(BrevantoRendezvousListener* listener, char* errBuf)
{
    return addListener(mRendezvousListener, listener, mRendezvousLock, errBuf, kAlreadyAttached,
                       true);
}

bool EventListeners::addBuddyListListener(BrevantoBuddyListListener* listener, char* errBuf)
{
    return addListener(mBuddyListListener, listener, mBuddyListLock, errBuf, kAlreadyAttached,
                       true);
}

bool EventListeners::addFileTransferStatusListener(BrevantoFileTransferStatusListener* listener,
                                                   char* errBuf)
{
    return addListener(mFileTransferStatusListener, listener, mFileTransferLock, errBuf,
                       kFileTransferAlreadyAttached, true);
}

bool EventListeners::addConferenceListener(BrevantoConferenceListener* listener, char* errBuf)
{
    return addListener(mConferenceListener, listener, mConferenceLock, errBuf, kAlreadyAttached,
                       true);
}

BrevantoMucEventsListener* EventListeners::getMucEventsListener()
{
    return getListener(mMucEventsListener, mMucLock);
}

BrevantoInstantMessageListener* EventListeners::getInstantMessageListener()
{
    return getListener(mInstantMessageListener, mInstantMessageLock);
}

BrevantoMediaStateEventListener* EventListeners::getMediaStateEventListener()
{
    return getListener(mMediaStateEventListener, mMediaStateLock);
}

BrevantoSessionStateEventListener* EventListeners::getSessionStateEventListener()
{
    return getListener(mSessionStateEventListener, mSessionStateLock);
}

BrevantoClientEventListener* EventListeners::getClientEventListener()
{
    return getListener(mClientEventListener, mClientLock);
}

BrevantoHelpfulStringListener* EventListeners::getHelpfulStringListener()
{
    return getListener(mHelpfulStringListener, mHelpfulStringLock);
}

BrevantoNetworkEventsListener* EventListeners::getNetworkEventsListener()
{
    return getListener(mNetworkEventsListener, mNetworkLock);
}

BrevantoSessionMediaTypeListener* EventListeners::getSessionMediaTypeListener()
{
    return getListener(mSessionMediaTypeListener, mSessionMediaTypeLock);
}

BrevantoSessionStatusCodeListener* EventListeners::getSessionStatusCodeListener()
{
    return getListener(mSessionStatusCodeListener, mSessionStatusCodeLock);
}

BrevantoAudioDeviceIntensityListener* EventListeners::getAudioIntensityListener()
{
    // Either lock alone would keep writers out, since they take both. The order still matches the
    // writers, speaker before microphone.
    resip::ReadLock spkr(mSpkrLock);
    resip::ReadLock mic(mMicLock);
    return mAudioIntensityListener;
}

BrevantoRendezvousListener* EventListeners::getRendezvousListener()
{
    return getListener(mRendezvousListener, mRendezvousLock);
}

BrevantoBuddyListListener* EventListeners::getBuddyListListener()
{
    return getListener(mBuddyListListener, mBuddyListLock);
}

BrevantoFileTransferStatusListener* EventListeners::getFileTransferStatusListener()
{
    return getListener(mFileTransferStatusListener, mFileTransferLock);
}

BrevantoConferenceListener* EventListeners::getConferenceListener()
{
    return getListener(mConferenceListener, mConferenceLock);
}

bool EventListeners::removeAllListeners()
{
    {
        // Holding every slot lock at once empties the registry in a single step, and getting them
        // waits out the direct deliveries, which keep their slot's lock during the listener call.
        // The order matters where other code nests two of these locks: buddy list before client,
        // as in the presence path, and speaker before microphone. Keep both pairs in this order
        // when adding a lock.
        resip::WriteLock proxy(mHttpProxyAuthListenerMutex);
        resip::WriteLock roster(mRosterLock);
        resip::WriteLock muc(mMucLock);
        resip::WriteLock im(mInstantMessageLock);
        resip::WriteLock mediaState(mMediaStateLock);
        resip::WriteLock sessionState(mSessionStateLock);
        resip::WriteLock buddyList(mBuddyListLock);
        resip::WriteLock client(mClientLock);
        resip::WriteLock helpfulString(mHelpfulStringLock);
        resip::WriteLock network(mNetworkLock);
        resip::WriteLock mediaType(mSessionMediaTypeLock);
        resip::WriteLock statusCode(mSessionStatusCodeLock);
        resip::WriteLock rendezvous(mRendezvousLock);
        resip::WriteLock conference(mConferenceLock);
        resip::WriteLock fileTransfer(mFileTransferLock);
        resip::WriteLock spkr(mSpkrLock);
        resip::WriteLock mic(mMicLock);

        // Only the slots are emptied. Records already queued stay, and the dispatch thread later
        // hands them to whatever listener is attached by then, or drops them if there is none.
        mHttpProxyAuthListener = nullptr;
        mMucEventsListener = nullptr;
        mInstantMessageListener = nullptr;
        mMediaStateEventListener = nullptr;
        mSessionStateEventListener = nullptr;
        mClientEventListener = nullptr;
        mHelpfulStringListener = nullptr;
        mNetworkEventsListener = nullptr;
        mSessionMediaTypeListener = nullptr;
        mSessionStatusCodeListener = nullptr;
        mAudioIntensityListener = nullptr;
        mRosterEventsListener = nullptr;
        mRendezvousListener = nullptr;
        mBuddyListListener = nullptr;
        mFileTransferStatusListener = nullptr;
        mConferenceListener = nullptr;
    }

    // A queued delivery reads its slot and calls the listener under its own
    // delivery mutex. The slots are empty now, so once each mutex has been
    // free for a moment no removed listener runs any more. No slot lock is
    // held here, so a running listener may still call into the registry.
    // The dispatch thread itself runs no other delivery while it is here.
    if (std::this_thread::get_id() != mDispatchThreadId.load())
    {
        // One mutex for each queue that the dispatch thread drains. A new queued event kind needs
        // its delivery mutex added here, or this function could return while the removed listener
        // is still running.
        resip::Mutex* deliveries[] = {&mClientDeliveryMutex,       &mSpkrDeliveryMutex,
                                      &mMicDeliveryMutex,          &mNetworkDeliveryMutex,
                                      &mSessionStateDeliveryMutex, &mFileTransferDeliveryMutex,
                                      &mMucDeliveryMutex,          &mRosterDeliveryMutex};
        // Each lock lives for one iteration only, so the mutexes are taken one after another and
        // never held together. Taking one blocks until the delivery then in progress has returned.
        for (resip::Mutex* delivery : deliveries)
            resip::Lock wait(*delivery);
    }
    return false;
}

// ---- process-wide proxy-authentication slot ----

bool EventListeners::addHttpProxyAuthListener(BrevantoW3ProxyAuthListener* listener, char* errBuf)
{
    // Follows the same rules as addListener(), written out for the static slot: true means
    // refused, and a given error buffer needs 26 bytes.
    resip::WriteLock guard(mHttpProxyAuthListenerMutex);
    if (mHttpProxyAuthListener)
    {
        if (errBuf)
            std::strcpy(errBuf, kAlreadyAttached);
        ErrLog(<< kAlreadyAttached);
        return true;
    }
    mHttpProxyAuthListener = listener;
    return false;
}

BrevantoW3ProxyAuthListener* EventListeners::getHttpProxyAuthListener()
{
    resip::ReadLock guard(mHttpProxyAuthListenerMutex);
    return mHttpProxyAuthListener;
}

bool EventListeners::fireProxyAuthRequired(const char* first, const char* second, const char* third)
{
    // Held through the listener call, so the listener cannot be removed halfway. The resip lock is
    // not recursive, so the listener must not attach, fetch or remove a proxy listener from inside
    // this callback.
    resip::WriteLock guard(mHttpProxyAuthListenerMutex);
    DebugLog(<< "proxy-authorization-required");
    BrevantoW3ProxyAuthListener* listener = mHttpProxyAuthListener;
    // Having no listener is answered with true here, while the other direct fire functions answer
    // false. A thrown exception gives true as well; otherwise the listener's own answer is
    // returned.
    if (!listener)
        return true;
    return guardedCall("Failed to fire fireProxyAuthRequired",
                       [&] { return listener->fireProxyAuthRequired(first, second, third); });
}

// ---- direct deliveries ----

bool EventListeners::fireConferenceEventReceived(const char* room, const char* participant,
                                                 BREV_AUDIO_MUC_EVENT event,
                                                 BREV_AUDIO_MUC_EVENT second, const char* text)
{
    // The pattern of the direct deliveries: the slot's write lock is taken, the pointer read, and
    // the listener called on the firing thread with the lock still held. Calls for one slot are
    // thus serialized, and a slow listener holds up both later events of this kind and
    // removeAllListeners. A listener must not reach back for its own slot, because the lock is not
    // recursive.
    resip::WriteLock guard(mConferenceLock);
    BrevantoConferenceListener* listener = mConferenceListener;
    // Without a listener the event is dropped, not kept for one attached later. The false returned
    // here looks the same as a listener that answered false.
    if (!listener)
        return false;
    return guardedCall(
        "Failed to fire BREV_AUDIO_MUC_EVENT",
        [&] { return listener->fireParticipantListener(room, participant, event, second, text); });
}

bool EventListeners::fireEventReceived(const char* timestamp, BREV_RENDEZVOUS_EVENT event,
                                       const char* domain, const char* serviceType,
                                       const char* serviceName, int userAgent, const char* user,
                                       const char* further)
{
    resip::WriteLock guard(mRendezvousLock);
    BrevantoRendezvousListener* listener = mRendezvousListener;
    if (!listener)
        return false;
    return guardedCall("Failed to fire BREV_RENDEZVOUS_EVENT",
                       [&]
                       {
                           return listener->fireRendezvousServiceListener(timestamp, event, domain,
                                                                          serviceType, serviceName,
                                                                          userAgent, user, further);
                       });
}

bool EventListeners::fireEventReceived(const char* text, BREV_HELPSTRING_INTENSITY intensity,
                                       int userAgent, const char* detail)
{
    resip::WriteLock guard(mHelpfulStringLock);
    BrevantoHelpfulStringListener* listener = mHelpfulStringListener;
    if (!listener)
        return false;
    return guardedCall("Failed to fire BREV_HELPSTRING_INTENSITY", [&]
                       { return listener->fireHelpfulString(text, intensity, userAgent, detail); });
}

bool EventListeners::fireEventReceived(BrevantoMediaEvent event, BrevantoMediaType type,
                                       const char* text)
{
    resip::WriteLock guard(mMediaStateLock);
    BrevantoMediaStateEventListener* listener = mMediaStateEventListener;
    if (!listener)
        return false;
    return guardedCall("Failed to fire BrevantoMediaEvent",
                       [&] { return listener->fireEventReceived(event, type, text); });
}

bool EventListeners::fireEventReceived(BrevantoMediaType type)
{
    resip::WriteLock guard(mSessionMediaTypeLock);
    BrevantoSessionMediaTypeListener* listener = mSessionMediaTypeListener;
    if (!listener)
        return false;
    return guardedCall("Failed to fire BrevantoMediaType",
                       [&] { return listener->fireEventReceived(type); });
}

bool EventListeners::fireEventReceived(int statusCode, const char* text, int userAgent)
{
    resip::WriteLock guard(mSessionStatusCodeLock);
    BrevantoSessionStatusCodeListener* listener = mSessionStatusCodeListener;
    if (!listener)
        return false;
    return guardedCall("Failed to fire statusCode",
                       [&] { return listener->fireEventReceived(statusCode, text, userAgent); });
}

bool EventListeners::fireInstantMessage(BREV_IM_TYPE type, const char* from, const char* body,
                                        const char* room, const char* timestamp)
{
    DebugLog(<< "type: " << type << " from: " << orNull(from) << " muc: " << orNull(room)
             << " timestamp: " << orNull(timestamp));
    // Messages and chat states share this lock and this listener, so fireChatState() and this
    // function never run the callback at the same time.
    resip::WriteLock guard(mInstantMessageLock);
    BrevantoInstantMessageListener* listener = mInstantMessageListener;
    if (!listener)
        return false;
    return guardedCall("Failed to fire fireInstantMessage", [&]
                       { return listener->fireInstantMessage(type, from, body, room, timestamp); });
}

bool EventListeners::fireChatState(const char* from, BREV_PRESENCE_CHAT_STATE state)
{
    DebugLog(<< " from: " << orNull(from) << " state: " << state);
    resip::WriteLock guard(mInstantMessageLock);
    BrevantoInstantMessageListener* listener = mInstantMessageListener;
    if (!listener)
        return false;
    return guardedCall("Failed to fire fireChatState",
                       [&] { return listener->fireChatState(from, state); });
}

bool EventListeners::fireEventReceived(BREV_SESSION_STATE state, const char* callId,
                                       const char* text, unsigned int userAgent, bool queued)
{
    resip::WriteLock guard(mSessionStateLock);
    DebugLog(<< "[called] fired: BREV_SESSION_STATE: " << state << " call_id: " << orNull(callId)
             << " user_agent: " << userAgent);
    BrevantoSessionStateEventListener* listener = mSessionStateEventListener;
    // The listener test comes before the queuing choice, so a session state fired with no listener
    // attached is dropped even when queued is true. The other queuing functions do not look at the
    // slot at this point.
    if (!listener)
        return false;
    if (queued)
    {
        // The write lock taken above also guards mSessionStateEvents, so the record can be
        // appended directly. The listener seen now is not remembered; the dispatch thread reads
        // the slot again at delivery. A false result here says only that the event was queued.
        std::unique_ptr<BufferedSessionStateEvent> record(new BufferedSessionStateEvent);
        record->mState = state;
        record->mCallId = callId;
        record->mText = text;
        record->mUserAgent = userAgent;
        mSessionStateEvents.push_back(std::move(record));
        return false;
    }
    return guardedCall("Failed to fire BREV_SESSION_STATE",
                       [&] { return listener->fireEventReceived(state, callId, text, userAgent); });
}

// ---- presence ----

bool EventListeners::fireEventReceived(const char* user, BREV_PRESENCE_STATE presence,
                                       int userAgent, const char* statusNote, const char* domain,
                                       const char* resource, const char* avatarSha1,
                                       const char* capsNode, const char* clientVersion,
                                       const char* capsExtensions, bool flush)
{
    DebugLog(<< "[called] presence from user: " << orNull(user) << " domain: " << orNull(domain)
             << " resource: " << orNull(resource));
    DebugLog(<< "[called] presence from sha1: " << orNull(avatarSha1)
             << " caps: " << orNull(capsNode));
    DebugLog(<< "[called] presence from version: " << orNull(clientVersion)
             << " ext: " << orNull(capsExtensions));

    // Guards the buddy-list slot and the presence buffer together, and is held through the
    // listener calls below, so flushing and new arrivals cannot interleave within the buffer.
    resip::WriteLock buddyList(mBuddyListLock);
    BrevantoBuddyListListener* listener = mBuddyListListener;
    bool result = false;
    if (!listener)
        return result;

    // The flush call uses none of its other arguments beyond logging; each buffered record carries
    // its own values. Records go out oldest first until the buffer is empty. The result is the
    // answer for the last one, or false if there was nothing to send.
    if (flush)
    {
        while (!mPresenceEvents.empty())
        {
            // Taken off the buffer before the call, so each record is offered to the listener
            // once, whether or not the listener throws.
            std::unique_ptr<BufferedPresenceEvent> record = std::move(mPresenceEvents.front());
            mPresenceEvents.pop_front();
            DebugLog(<< "buffered presence event received/firing for " << record->mUser.c_str()
                     << " domain: " << record->mDomain.c_str() << " resource: "
                     << record->mResource.c_str() << " state: " << record->mPresence);
            result =
                guardedCall("Failed to fire BREV_PRESENCE_STATE",
                            [&]
                            {
                                return listener->fireBuddyListListener(
                                    record->mUser.c_str(), record->mPresence, record->mUserAgent,
                                    record->mStatusNote.c_str(), record->mDomain.c_str(),
                                    record->mResource.c_str(), &record->mCaps);
                            });
        }
        return result;
    }

    // The dispatch thread changes mRegistrationCount under this lock, so it is needed to read it.
    // It is taken after the buddy-list lock, the order removeAllListeners uses too. The flush
    // branch returns before reaching this point, so it does not need the client lock.
    resip::WriteLock client(mClientLock);
    // The count is the number of sides up. With 0 or 1 the presence is stored; with 2, say XMPP
    // and SIP of one user agent, it goes straight to the listener. The flush follows the delivery
    // of a registration that leaves the count above 1.
    if (mRegistrationCount <= 1)
    {
        DebugLog(<< "we need to buffer this event because REGISTERED has not fired yet!");
        std::unique_ptr<BufferedPresenceEvent> record(new BufferedPresenceEvent);
        record->mUser = user;
        record->mDomain = domain;
        record->mResource = resource;
        record->mStatusNote = statusNote;
        record->mPresence = presence;
        record->mUserAgent = userAgent;
        record->mCaps = makeCaps(avatarSha1, clientVersion, capsExtensions);
        mPresenceEvents.push_back(std::move(record));
    }
    else
    {
        DebugLog(<< "presence event received/firing for " << orNull(user));
        // The caps object lives on this stack frame and the listener gets its address, so the
        // pointer is good only for the duration of the call.
        ClientCapabilitiesAndFeatures caps = makeCaps(avatarSha1, clientVersion, capsExtensions);
        result = guardedCall("Failed to fire BREV_PRESENCE_STATE",
                             [&]
                             {
                                 return listener->fireBuddyListListener(user, presence, userAgent,
                                                                        statusNote, domain,
                                                                        resource, &caps);
                             });
    }
    return result;
}

// ---- queuing operations ----

bool EventListeners::fireEventReceived(BREV_CLIENT_EVENT_TYPE event, int userAgent)
{
    // The record is built before the lock is taken, which keeps the allocation out of the locked
    // section. Queuing does not touch the registration count; that changes only when the dispatch
    // thread delivers the event, so presence fired in between is still judged by the old count.
    std::unique_ptr<BufferedClientEvent> record(new BufferedClientEvent{event, userAgent});
    resip::WriteLock guard(mClientLock);
    DebugLog(<< "[called] sub_system_reg_count: " << mRegistrationCount
             << " user_agent: " << userAgent);
    mClientEvents.push_back(std::move(record));
    return false;
}

bool EventListeners::fireSpkrEventReceived(int level, int minimum, int maximum)
{
    // Each reading becomes its own record; a newer level does not replace an older one still
    // waiting. The dispatch thread holds this same lock while the speaker listener runs, so a
    // producer may wait here for the length of one callback.
    std::unique_ptr<BufferedAudioIntensityEvent> record(
        new BufferedAudioIntensityEvent{level, minimum, maximum});
    resip::WriteLock guard(mSpkrLock);
    mSpkrEvents.push_back(std::move(record));
    return false;
}

bool EventListeners::fireMicEventReceived(int level, int minimum, int maximum)
{
    std::unique_ptr<BufferedAudioIntensityEvent> record(
        new BufferedAudioIntensityEvent{level, minimum, maximum});
    resip::WriteLock guard(mMicLock);
    mMicEvents.push_back(std::move(record));
    return false;
}

bool EventListeners::fireEventReceived(BREV_NETWORK_EVENT_TYPE event, const char* text)
{
    // Called from outside and also by thread() itself when the polled connectivity changes, so
    // both kinds of network event are delivered in the order they were queued.
    std::unique_ptr<BufferedNetworkEvent> record(new BufferedNetworkEvent);
    record->mEvent = event;
    record->mText = text;
    resip::WriteLock guard(mNetworkLock);
    mNetworkEvents.push_back(std::move(record));
    return false;
}

bool EventListeners::fireFileTransferStatusEvent(BREV_FILETRANSFER_STATUS status, const char* path,
                                                 const char* peer, const char* description,
                                                 const char* streamId, unsigned int userAgent)
{
    std::unique_ptr<BufferedFileTransferStatusEvent> record(new BufferedFileTransferStatusEvent);
    record->mStatus = status;
    record->mPath = path;
    record->mPeer = peer;
    record->mDescription = description;
    record->mStreamId = streamId;
    record->mUserAgent = userAgent;
    resip::WriteLock guard(mFileTransferLock);
    mFileTransferEvents.push_back(std::move(record));
    return false;
}

bool EventListeners::fireMucEvent(BREV_TEXT_MUC_EVENTS event, const char* room,
                                  BREV_TEXT_MUC_EVENTS affiliation, BREV_TEXT_MUC_EVENTS role,
                                  const char* from, const char* nickname, const char* reason,
                                  unsigned int userAgent, const char* timestamp)
{
    DebugLog(<< " event: " << event << " from: " << orNull(from) << " muc: " << orNull(room)
             << " nickname: " << orNull(nickname) << " reason: " << orNull(reason)
             << " timestamp: " << orNull(timestamp));
    // The slot is not consulted here. The event is queued even with no listener attached, and
    // _fireMucEvent() looks at the slot at delivery: a listener attached in the meantime receives
    // it, otherwise the record is taken and dropped.
    std::unique_ptr<BufferedMucEvent> record(new BufferedMucEvent);
    record->mEvent = event;
    record->mRoom = room;
    record->mAffiliation = affiliation;
    record->mRole = role;
    record->mFrom = from;
    record->mNickname = nickname;
    record->mReason = reason;
    record->mTimestamp = timestamp;
    record->mUserAgent = userAgent;
    resip::WriteLock guard(mMucLock);
    mMucEvents.push_back(std::move(record));
    return false;
}

bool EventListeners::fireRosterEvent(BREV_ROSTER_EVENT event,
                                     const BrevantoXML::ContactList& contacts,
                                     const char* errorType, const char* errorCode,
                                     unsigned int userAgent)
{
    DebugLog(<< "firing roster event: " << event << " roster_size: " << contacts.count);
    std::unique_ptr<BufferedRosterEvent> record(new BufferedRosterEvent);
    record->mEvent = event;
    // Each contact is duplicated into the record because delivery happens later on another thread,
    // when the caller's list may be gone. Every entry up to count must be non-null, as it is
    // dereferenced; a count of 0 gives an empty list and the event is still queued.
    for (int32_t i = 0; i < contacts.count; ++i)
        record->mContacts.append(new BrevantoXML::Contact(*contacts.items[i]));
    record->mErrorType = errorType;
    record->mErrorCode = errorCode;
    record->mUserAgent = userAgent;
    resip::WriteLock guard(mRosterLock);
    mRosterEvents.push_back(std::move(record));
    return false;
}

// ---- the dispatch thread ----

void EventListeners::setConnectivityCheck(ConnectivityCheck check)
{
    // Null restores the default check, so the pointer called by thread() is never null. The loop
    // loads it afresh at each poll, so a change made while the thread runs takes effect at the
    // next idle poll.
    mConnectivityCheck = check ? check : &TransportUtils::checkConnectivity;
}

void EventListeners::sleep(int ms)
{
    // Zero and negative values return at once.
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void EventListeners::shutdown()
{
    // Requests the stop without waiting for it: the dispatch thread may still be finishing a pass
    // when this returns. The join happens in the destructor. Of the listeners, only the
    // process-wide proxy one is detached here.
    resip::ThreadIf::shutdown();
    resip::WriteLock guard(mHttpProxyAuthListenerMutex);
    if (mHttpProxyAuthListener)
    {
        DebugLog(<< "remove HttpProxyAuthListener");
        mHttpProxyAuthListener = nullptr;
    }
}

void EventListeners::thread()
{
    // Stored before the first delivery so that a listener running on this thread can call
    // removeAllListeners: the id comparison there skips the wait on a delivery mutex this very
    // thread already holds.
    mDispatchThreadId = std::this_thread::get_id();
    DebugLog(<< "EventListeners thread starting");
    while (!isShutdown())
    {
        // While records keep coming the loop neither sleeps nor polls, so connectivity is checked
        // only after a pass that found every queue empty. The stop flag is tested between passes,
        // and records still queued at that point are not delivered.
        if (dispatchOnce())
            continue;
        // Idle: sleep, then poll connectivity. A stop request ends the sleep
        // early; the thread then leaves without polling.
        if (waitForShutdown(250))
            break;
        char buffer[256] = {0};
        // Only the returned value is used; the text written to the buffer is ignored. The buffer
        // is fresh and zeroed for each poll.
        int value = mConnectivityCheck.load()(buffer);
        // Only a change is reported. Polls returning connected, connected, disconnected queue
        // nothing for the second and one event for the third. The event goes through the normal
        // queue, so the next pass delivers it.
        if (value != mLastConnectivity)
        {
            mLastConnectivity = static_cast<BREV_NETWORK_EVENT_TYPE>(value);
            fireEventReceived(mLastConnectivity, connectivityText(value));
        }
    }
    DebugLog(<< "EventListeners ending");
}

bool EventListeners::dispatchOnce()
{
    // One pass takes at most one record from each queue, in a fixed order, so a busy queue cannot
    // starve the rest: with three client events and one MUC event waiting, the first pass delivers
    // one of each. Order is kept within a queue, not between queues. The result says whether
    // anything was taken, which decides if thread() goes idle.
    bool took = false;

    if (std::unique_ptr<BufferedClientEvent> r = takeOldest(mClientEvents, mClientLock))
    {
        took = true;
        DebugLog(<< "firing _fireEventReceived(CET) " << r->mEvent);
        _fireEventReceived(r->mEvent, r->mUserAgent);
        DebugLog(<< "firing _fireEventReceived(CET) finished "
                 << queued(mClientEvents, mClientLock));
    }

    // The level queues keep their lock through the delivery.
    {
        // The lock must be held here because _fireSpkrEventReceived() reads the slot without
        // locking. The block ends it before the microphone lock is taken, so the two are not
        // nested in this function.
        resip::WriteLock guard(mSpkrLock);
        if (!mSpkrEvents.empty())
        {
            std::unique_ptr<BufferedAudioIntensityEvent> r = std::move(mSpkrEvents.front());
            mSpkrEvents.pop_front();
            took = true;
            _fireSpkrEventReceived(r->mLevel, r->mMinimum, r->mMaximum);
        }
    }
    {
        resip::WriteLock guard(mMicLock);
        if (!mMicEvents.empty())
        {
            std::unique_ptr<BufferedAudioIntensityEvent> r = std::move(mMicEvents.front());
            mMicEvents.pop_front();
            took = true;
            _fireMicEventReceived(r->mLevel, r->mMinimum, r->mMaximum);
        }
    }

    // From here on takeOldest() has released the queue lock before the delivery starts, and the
    // record is owned by r until the end of the block. The c_str() pointers handed to a listener
    // are therefore valid only during its call.
    if (std::unique_ptr<BufferedNetworkEvent> r = takeOldest(mNetworkEvents, mNetworkLock))
    {
        took = true;
        DebugLog(<< "firing _fireEventReceived(NET_EVENTS) ... ");
        _fireEventReceived(r->mEvent, r->mText.c_str());
        DebugLog(<< "firing _fireEventReceived(NET_EVENTS) finished "
                 << queued(mNetworkEvents, mNetworkLock));
    }

    if (std::unique_ptr<BufferedSessionStateEvent> r =
            takeOldest(mSessionStateEvents, mSessionStateLock))
    {
        took = true;
        DebugLog(<< "firing _fireEventReceived(SS_EVENTS) ... ");
        _fireEventReceived(r->mState, r->mCallId.c_str(), r->mText.c_str(), r->mUserAgent);
        DebugLog(<< "firing _fireEventReceived(SS_EVENTS) finished "
                 << queued(mSessionStateEvents, mSessionStateLock));
    }

    if (std::unique_ptr<BufferedFileTransferStatusEvent> r =
            takeOldest(mFileTransferEvents, mFileTransferLock))
    {
        took = true;
        _fireFileTransferStatusEvent(r->mStatus, r->mPath.c_str(), r->mPeer.c_str(),
                                     r->mDescription.c_str(), r->mStreamId.c_str(), r->mUserAgent);
    }

    // Shared by the MUC and roster blocks and used only for logging; takeOldest() overwrites it
    // each time.
    size_t ahead = 0;
    if (std::unique_ptr<BufferedMucEvent> r = takeOldest(mMucEvents, mMucLock, &ahead))
    {
        took = true;
        DebugLog(<< "firing _fireEventReceived(MUC_EVENT) " << ahead);
        _fireMucEvent(r->mEvent, r->mRoom.c_str(), r->mAffiliation, r->mRole, r->mFrom.c_str(),
                      r->mNickname.c_str(), r->mReason.c_str(), r->mUserAgent,
                      r->mTimestamp.c_str());
        DebugLog(<< "firing _fireEventReceived(MUC_EVENT) finished "
                 << queued(mMucEvents, mMucLock));
    }

    if (std::unique_ptr<BufferedRosterEvent> r = takeOldest(mRosterEvents, mRosterLock, &ahead))
    {
        took = true;
        DebugLog(<< "firing _fireRosterEvent() " << ahead);
        DebugLog(<< "firing _fireRosterEvent() roster_size: " << r->mContacts.count);
        _fireRosterEvent(r->mEvent, r->mContacts, r->mErrorType.c_str(), r->mErrorCode.c_str(),
                         r->mUserAgent);
        DebugLog(<< "firing _fireRosterEvent() finished " << queued(mRosterEvents, mRosterLock));
    }

    return took;
}

// ---- delivery routines (dispatch thread) ----

bool EventListeners::_fireEventReceived(BREV_CLIENT_EVENT_TYPE event, int userAgent)
{
    // Held through the listener calls so that removeAllListeners waits.
    resip::Lock delivery(mClientDeliveryMutex);

    // Becomes true only if an unregistration really removed a side, so a repeated unregistration
    // of a side already down is not reported again.
    bool sideLost = false;
    int32_t count;
    BrevantoClientEventListener* listener;
    {
        // Set, count and listener pointer are handled under one lock, then the lock is dropped
        // before any listener call. Keeping it would deadlock the flush below against a presence
        // event, which takes the buddy-list lock first and this one second.
        resip::WriteLock guard(mClientLock);
        DebugLog(<< "[called] sub_system_reg_count: " << mRegistrationCount
                 << " user_agent: " << userAgent);
        // The counter is the number of registration sides up (XMPP and SIP
        // of each user agent): a refresh of a side that is up counts once.
        if (isRegistration(event))
            mRegisteredSides.insert(sideOf(event, userAgent));
        else if (isUnregistration(event))
            sideLost = mRegisteredSides.erase(sideOf(event, userAgent)) > 0;
        mRegistrationCount = static_cast<int32_t>(mRegisteredSides.size());
        count = mRegistrationCount;
        listener = mClientEventListener;
    }

    // The sides were already updated above, so the count stays right even when nobody listens. No
    // flush happens on this path, and buffered presence stays where it is.
    if (!listener)
    {
        DebugLog(<< "client event listener is null");
    }
    else
    {
        try
        {
            if (isRegistration(event))
            {
                // The first side to come up is not announced. For user agent 1, an XMPP
                // registration gives count 1 and no call; the SIP one gives count 2, and the
                // listener then gets both registered events together, whichever side arrived last.
                if (count > 1)
                {
                    listener->fireEventReceived(BREVCET_XMPP_CLIENT_REGISTERED, userAgent);
                    listener->fireEventReceived(BREVCET_CLIENT_REGISTERED, userAgent);
                    // Selects the presence overload, with flush set to true. It runs after the two
                    // registered events so that the client listener has heard of the registration
                    // before the buddy-list listener receives the presence held back for it.
                    fireEventReceived(nullptr, BREV_PRESENCE_STATUS_UNAVAILABLE, userAgent, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, true);
                }
            }
            else if (isUnregistration(event))
            {
                // The mirror of the case above: both unregistered events go out when the count
                // falls from 2 to 1. Losing the last side then gives count 0, and a repeat leaves
                // sideLost false; both only reach the log line.
                if (sideLost && count == 1)
                {
                    listener->fireEventReceived(BREVCET_XMPP_CLIENT_UNREGISTERED, userAgent);
                    listener->fireEventReceived(BREVCET_CLIENT_UNREGISTERED, userAgent);
                }
                else
                {
                    DebugLog(<< "already fired UNREGISTERED");
                }
            }
            else
            {
                listener->fireEventReceived(event, userAgent);
            }
        }
        catch (...)
        {
            // One handler covers the whole sequence, so a throw from the first of two paired calls
            // also skips the second. The return value of this routine is false in every case.
            ErrLog(<< "Failed to fire BREV_CLIENT_EVENT_TYPE " << event);
        }
    }

    DebugLog(<< "[returning] sub_system_reg_count: " << count);
    return false;
}

bool EventListeners::_fireSpkrEventReceived(int level, int minimum, int maximum)
{
    // Runs under the speaker-level lock that the dispatch thread holds.
    resip::Lock delivery(mSpkrDeliveryMutex);
    // Read directly because dispatchOnce() already holds the speaker lock for writing. Going
    // through getAudioIntensityListener() would ask for that lock again and block this thread for
    // good.
    BrevantoAudioDeviceIntensityListener* listener = mAudioIntensityListener;
    if (!listener)
        return false;
    return guardedCall("Failed to fire fireSpkrEventReceived",
                       [&] { return listener->fireSpkrEventReceived(level, minimum, maximum); });
}

bool EventListeners::_fireMicEventReceived(int level, int minimum, int maximum)
{
    // Runs under the microphone-level lock that the dispatch thread holds.
    resip::Lock delivery(mMicDeliveryMutex);
    // The microphone lock held by dispatchOnce() is enough for this read, since a writer of the
    // slot needs both level locks.
    BrevantoAudioDeviceIntensityListener* listener = mAudioIntensityListener;
    if (!listener)
        return false;
    return guardedCall("Failed to fire fireMicEventReceived",
                       [&] { return listener->fireMicEventReceived(level, minimum, maximum); });
}

bool EventListeners::_fireEventReceived(BREV_NETWORK_EVENT_TYPE event, const char* text)
{
    // Taken before the slot is read, and the order is essential. If the pointer were fetched
    // first, removeAllListeners could clear the slot, find this mutex free and return, and the
    // removed listener would still be called afterwards. The same order holds in the routines
    // below.
    resip::Lock delivery(mNetworkDeliveryMutex);
    BrevantoNetworkEventsListener* listener = getListener(mNetworkEventsListener, mNetworkLock);
    if (!listener)
        return false;
    return guardedCall("Failed to fire BREV_NETWORK_EVENT_TYPE",
                       [&] { return listener->fireEventReceived(event, text); });
}

bool EventListeners::_fireEventReceived(BREV_SESSION_STATE state, const char* callId,
                                        const char* text, unsigned int userAgent)
{
    resip::Lock delivery(mSessionStateDeliveryMutex);
    BrevantoSessionStateEventListener* listener =
        getListener(mSessionStateEventListener, mSessionStateLock);
    if (!listener)
        return false;
    // The slot lock is already released here, only the delivery mutex is held, so this listener
    // may fetch or attach listeners. dispatchOnce() ignores the result, which means a failure
    // shows up only in the log.
    return guardedCall("Failed to fire BREV_SESSION_STATE",
                       [&] { return listener->fireEventReceived(state, callId, text, userAgent); });
}

bool EventListeners::_fireFileTransferStatusEvent(BREV_FILETRANSFER_STATUS status, const char* path,
                                                  const char* peer, const char* description,
                                                  const char* streamId, unsigned int userAgent)
{
    resip::Lock delivery(mFileTransferDeliveryMutex);
    BrevantoFileTransferStatusListener* listener =
        getListener(mFileTransferStatusListener, mFileTransferLock);
    // The record has already left the queue, so with no listener the status is lost and not
    // retried.
    if (!listener)
        return false;
    return guardedCall("Failed to fire BREV_FILETRANSFER_STATUS",
                       [&]
                       {
                           return listener->fireFileTransferStatusEvent(
                               status, path, peer, description, streamId, userAgent);
                       });
}

bool EventListeners::_fireMucEvent(BREV_TEXT_MUC_EVENTS event, const char* room,
                                   BREV_TEXT_MUC_EVENTS affiliation, BREV_TEXT_MUC_EVENTS role,
                                   const char* from, const char* nickname, const char* reason,
                                   unsigned int userAgent, const char* timestamp)
{
    // Apart from this mutex the routine works on the values of a record that dispatchOnce() owns,
    // so a listener that needs the texts after its call returns must copy them.
    resip::Lock delivery(mMucDeliveryMutex);
    DebugLog(<< " event: " << event << " from: " << orNull(from) << " muc: " << orNull(room)
             << " nickname: " << orNull(nickname) << " reason: " << orNull(reason)
             << " timestamp: " << orNull(timestamp));
    BrevantoMucEventsListener* listener = getListener(mMucEventsListener, mMucLock);
    if (!listener)
        return false;
    return guardedCall("Failed to fire fireMucEvent",
                       [&]
                       {
                           return listener->fireMucEvent(event, room, affiliation, role, from,
                                                         nickname, reason, userAgent, timestamp);
                       });
}

bool EventListeners::_fireRosterEvent(BREV_ROSTER_EVENT event,
                                      const BrevantoXML::ContactList& contacts,
                                      const char* errorType, const char* errorCode,
                                      unsigned int userAgent)
{
    resip::Lock delivery(mRosterDeliveryMutex);
    BrevantoRosterEventsListener* listener = getListener(mRosterEventsListener, mRosterLock);
    if (!listener)
        return false;
    // The contact list belongs to the queued record and is destroyed with it once dispatchOnce()
    // leaves the roster block. The listener may read it during the call but must not keep a
    // reference to it.
    return guardedCall(
        "Failed to fire BREV_ROSTER_EVENT", [&]
        { return listener->fireRosterEvent(event, contacts, errorType, errorCode, userAgent); });
}

} // namespace brevanto
