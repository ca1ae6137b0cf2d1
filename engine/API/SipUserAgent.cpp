// The SIP user agent: object, realm registry, interceptor table, the
// trace-only callbacks, answering and rejecting.
#include "SipUserAgent.h"

#include "AVEvents.h"
#include "BrevantoAPI.h"
#include "EventListeners.h"
#include "MyOutOfDialogHandler.h"

#include "resip/dum/ClientInviteSession.h"
#include "resip/dum/ServerInviteSession.h"
#include "resip/dum/ServerSubscription.h"
#include "resip/rutil/Log.h"

#include <cstdio>
#include <cstring>

// Keeps two look-up tables and the steps that act on a waiting call. The realm registry is static
// and shared by the agents of the process, filled in the constructor and emptied in the
// destructor, while the interceptor table belongs to one agent and maps a Call-ID to the object
// that takes over its callbacks. Each table has its own read/write lock. Answering and rejecting
// follow one path: fetch the call record, copy its session handle, release the record, then act on
// the session. Functions that return bool for an outcome use true for failure, whereas the look-up
// functions use true for found.
#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TEST

namespace brevanto
{

// Maps a realm to one uid, so two live agents need different realms: a second one with the same
// realm would replace the entry, and the destructor of either would erase it.
std::map<std::string, int32_t> SipUserAgent::mSipUriToUserAgentIdMap;
// Guards the static registry only; the interceptor table has a separate lock in each agent.
resip::RWMutex SipUserAgent::mSipUriToUserAgentIdMapMutex;

// Stores the pointers as they are and takes no ownership, since the destructor deletes none of
// them. The objects behind them must therefore stay alive for as long as the agent uses them.
SipUserAgent::SipUserAgent(const std::string& user, const std::string& userIdString,
                           const std::string& realm, const std::string& password,
                           const std::string& vrlVariant, unsigned int uid, CBrevantoAPI* api,
                           resip::DialogUsageManager* dum, AVEvents* avEvents,
                           MediaEngine* mediaEngine, EventListeners* eventListeners,
                           MyOutOfDialogHandler* outOfDialogHandler,
                           resip::SharedPtr<resip::MasterProfile>* masterProfile,
                           const std::string& jabberId)
    : mUid(uid), mUserIdString(userIdString), mRealm(realm), mDum(dum),
      mOutOfDialogHandler(outOfDialogHandler), mMasterProfile(masterProfile), mAVEvents(avEvents),
      mVrlVariant(vrlVariant), mMediaEngine(mediaEngine), mApi(api),
      mEventListeners(eventListeners), mUser(user), mPassword(password), mJabberId(jabberId)
{
    // The registry is shared by agents that may run on different threads, so even this single
    // insert needs the write lock. The lock is held until the constructor returns.
    resip::WriteLock lock(mSipUriToUserAgentIdMapMutex);
    mSipUriToUserAgentIdMap[mRealm] = static_cast<int32_t>(mUid);
    DebugLog(<< "SipUserAgent(): created uid: " << mUid << " account_1: " << mRealm);
}

// Takes the realm out of the registry, after which isAlreadyRunning() returns false for it.
SipUserAgent::~SipUserAgent()
{
    {
        // The inner block ends the registry lock before the interceptor table is touched, so the
        // two are not held together here.
        resip::WriteLock lock(mSipUriToUserAgentIdMapMutex);
        mSipUriToUserAgentIdMap.erase(mRealm);
    }
    // Drops the pointers without deleting the interceptors, which stay with whoever created them.
    // The table lock is not taken, so no other thread may still be using this agent.
    mCallIdToInterceptorMap.clear();
}

// Decides by the realm alone; sipUser only goes to the log. Two different users of one realm
// therefore count as the same running account.
bool SipUserAgent::isAlreadyRunning(const std::string& sipUser, const std::string& realm)
{
    DebugLog(<< "isAlreadyRunning(): "
             << "[called]"
             << " sip_user: " << sipUser << " realm: " << realm);
    resip::ReadLock lock(mSipUriToUserAgentIdMapMutex);
    return mSipUriToUserAgentIdMap.count(realm) != 0;
}

// A request or response that reached this account's stack belongs to this
// account, whatever its From host says: a caller must not be able to pick the
// other account (and with it that account's auto-answer) by the host it
// writes. The registry look-up only reports the mismatch.
int32_t SipUserAgent::getFromUriUserAgentId(const resip::SipMessage& msg)
{
    int32_t own = static_cast<int32_t>(mUid);
    // Checked before the header is read, because resip's const header access throws when the
    // header is absent.
    if (!msg.exists(resip::h_From))
    {
        WarningLog(<< "getFromUserAgentId(): missing from header. returning default uid: " << mUid);
        return own;
    }
    std::string host = msg.header(resip::h_From).uri().host().str();
    resip::ReadLock lock(mSipUriToUserAgentIdMapMutex);
    // Example: with "a.example" registered for uid 0 and "b.example" for uid 1, a message from
    // host "b.example" that reaches agent 0 logs a mismatch, and 0 is still returned.
    auto it = mSipUriToUserAgentIdMap.find(host);
    if (it == mSipUriToUserAgentIdMap.end())
    {
        WarningLog(<< "getFromUserAgentId(): account realm: " << host
                   << " not found. returning default uid: " << mUid);
    }
    else if (it->second != own)
    {
        WarningLog(<< "getFromUserAgentId(): account realm: " << host
                   << " belongs to uid: " << it->second << ", message received by uid: " << mUid);
    }
    return own;
}

// ---- interceptor table -------------------------------------------------------

bool SipUserAgent::addISInterceptor(std::string callId, InviteSessionInterceptor* isi, char* err)
{
    DebugLog(<< "addISInterceptor(): [called]");
    // Holds the failure flag: it turns true only when the Call-ID is already taken.
    bool result = false;
    {
        // The check and the insert share one write lock, so two threads cannot both find the
        // Call-ID free and both insert.
        resip::WriteLock lock(mCallIdToInterceptorMapMutex);
        // Passes true because this thread already holds the write lock; asking for the read lock
        // as well would make it wait for itself.
        if (isInterceptorPresent(callId, true))
        {
            const char* text = "already an interceptor present for this call-id";
            // Copies the text with its terminating zero. err may be null here, but otherwise needs
            // room for the whole sentence.
            if (err)
                memcpy(err, text, strlen(text) + 1);
            ErrLog(<< "addISInterceptor(): " << text);
            result = true;
        }
        else
        {
            DebugLog(<< "addISInterceptor(): "
                     << " adding " << callId << " to map ");
            // Reached only for a free Call-ID, so an existing interceptor is never overwritten.
            // The table keeps the bare pointer: the interceptor must be removed from it before it
            // is destroyed.
            mCallIdToInterceptorMap[callId] = isi;
        }
    }
    DebugLog(<< "addISInterceptor(): [exiting] err: " << (result ? 1 : 0));
    return result;
}

// Takes the key from the message's Call-ID and leaves the locking to the string overload, so the
// caller must not hold the table lock.
bool SipUserAgent::addISInterceptor(const resip::SipMessage& invite, InviteSessionInterceptor* isi,
                                    char* err)
{
    std::string callId = CallManager::extractCallId(invite).str();
    DebugLog(<< "addISInterceptor(): [called]  for sip message: " << invite.brief());
    DebugLog(<< "addISInterceptor(): invite message call_id: " << callId);
    return addISInterceptor(callId, isi, err);
}

// With alreadyLocked false the read lock is taken and dropped inside, so the answer may be out of
// date by the time the caller uses it. With true the caller must hold the lock, for reading or
// writing, and keeps it afterwards.
bool SipUserAgent::isInterceptorPresent(std::string callId, bool alreadyLocked)
{
    DebugLog(<< "isInterceptorPresent(): [called]  for: " << callId);
    if (!alreadyLocked)
        mCallIdToInterceptorMapMutex.readlock();
    bool found = mCallIdToInterceptorMap.count(callId) != 0;
    if (!alreadyLocked)
        mCallIdToInterceptorMapMutex.unlock();
    DebugLog(<< "isInterceptorPresent(): [ exiting ] returning " << (found ? 1 : 0));
    return found;
}

bool SipUserAgent::isInterceptorPresent(const resip::SipMessage& msg, bool alreadyLocked)
{
    DebugLog(<< "isInterceptorPresent(resip::SipMessage): [called]  for: " << msg.brief());
    std::string callId = CallManager::extractCallId(msg).str();
    DebugLog(<< "isInterceptorPresent(resip::SipMessage): sip message call_id: " << callId);
    bool found = isInterceptorPresent(callId, alreadyLocked);
    DebugLog(<< "isInterceptorPresent(resip::SipMessage): [exiting] err: " << (found ? 1 : 0));
    return found;
}

// Returns null when the Call-ID has no entry. The lock covers only the look-up, not the life of
// the object returned; a caller that needs the entry to stay in the table while it uses the
// pointer holds the lock itself and passes true.
InviteSessionInterceptor* SipUserAgent::getISInterceptor(std::string callId, bool alreadyLocked)
{
    DebugLog(<< "getISInterceptor(): [called]  for: " << callId);
    if (!alreadyLocked)
        mCallIdToInterceptorMapMutex.readlock();
    auto it = mCallIdToInterceptorMap.find(callId);
    InviteSessionInterceptor* isi = it == mCallIdToInterceptorMap.end() ? nullptr : it->second;
    if (!alreadyLocked)
        mCallIdToInterceptorMapMutex.unlock();
    DebugLog(<< "getISInterceptor(): [exiting] err: 0");
    return isi;
}

InviteSessionInterceptor* SipUserAgent::getISInterceptor(const resip::SipMessage& msg,
                                                         bool alreadyLocked)
{
    DebugLog(<< "getISInterceptor(resip::SipMessage): [called]  for: " << msg.brief());
    std::string callId = CallManager::extractCallId(msg).str();
    DebugLog(<< "getISInterceptor(resip::SipMessage): sip message call_id: " << callId);
    InviteSessionInterceptor* isi = getISInterceptor(callId, alreadyLocked);
    DebugLog(<< "getISInterceptor(resip::SipMessage): [exiting] err: 0");
    return isi;
}

// Follows the same alreadyLocked convention, but the caller's lock must be the write lock, as the
// map changes. The interceptor itself is not deleted.
bool SipUserAgent::removeISInterceptor(std::string callId, bool alreadyLocked)
{
    DebugLog(<< "removeISInterceptor(): [called]  for: " << callId);
    if (!alreadyLocked)
        mCallIdToInterceptorMapMutex.writelock();
    auto it = mCallIdToInterceptorMap.find(callId);
    if (it != mCallIdToInterceptorMap.end())
        mCallIdToInterceptorMap.erase(it);
    else
        DebugLog(<< "removeISInterceptor(): isi not found in map!");
    if (!alreadyLocked)
        mCallIdToInterceptorMapMutex.unlock();
    DebugLog(<< "removeISInterceptor(): [exiting] err: 0");
    // A missing entry is logged and is not an error, so removing the same Call-ID twice does no
    // harm and the result is false either way.
    return false;
}

bool SipUserAgent::removeISInterceptor(const resip::SipMessage& msg, bool alreadyLocked)
{
    DebugLog(<< "removeISInterceptor(resip::SipMessage): [called]  for: " << msg.brief());
    std::string callId = CallManager::extractCallId(msg).str();
    DebugLog(<< "removeISInterceptor(resip::SipMessage): sip message call_id: " << callId);
    removeISInterceptor(callId, alreadyLocked);
    DebugLog(<< "removeISInterceptor(resip::SipMessage): [exiting] err: 0");
    return false;
}

// For callers whose message pointer may be null, such as onTerminated(), which is handed a pointer
// instead of a reference. Null is logged and leaves the table as it is.
bool SipUserAgent::removeISInterceptor(const resip::SipMessage* msg, bool alreadyLocked)
{
    if (!msg)
    {
        ErrLog(<< "removeISInterceptor(resip::SipMessage): null sip message");
        return false;
    }
    return removeISInterceptor(*msg, alreadyLocked);
}

// Both look-ups pass true, so the caller must already hold the table lock. Keeping it while the
// interceptor runs stops another thread from removing the entry in the meantime.
InviteSessionInterceptor* SipUserAgent::lockedInterceptor(const resip::SipMessage& msg)
{
    if (!isInterceptorPresent(msg, true))
        return nullptr;
    InviteSessionInterceptor* isi = getISInterceptor(msg, true);
    // Reached when the key exists but was stored with a null pointer. Callers then see null and go
    // on as if there were no interceptor.
    if (!isi)
        ErrLog(<< "null value for map. critical error isInterceptorPresent value differs from "
                  "map!");
    return isi;
}

// ---- common steps --------------------------------------------------------------

void SipUserAgent::raiseState(BREV_SESSION_STATE state, const resip::SipMessage& msg)
{
    if (!mEventListeners)
        return;
    bool failed = false;
    char err[256] = {0};
    resip::Data dialogId = CallManager::makeDialogId(msg, &failed, err);
    // The id strings are only good for the duration of this call: dialogId is a local, so a
    // listener that wants to keep the text has to copy it.
    mEventListeners->fireEventReceived(state, CallManager::extractCallId(msg).c_str(),
                                       dialogId.c_str(),
                                       static_cast<unsigned int>(getFromUriUserAgentId(msg)), true);
}

// Picks the operation that fits the session's state: a connected call is ended, and one not yet
// connected is refused with the given status code. A session that is already gone needs nothing.
void SipUserAgent::endOrReject(resip::InviteSessionHandle session, int code)
{
    std::shared_ptr<resip::InviteSession> s = session.lock();
    if (!s)
        return;
    if (s->isConnected())
        s->end();
    else
        s->reject(code);
}

// Gives back a record that was checked out by one of the fetch functions. Null is accepted, so
// callers can release on a common path without checking whether a record was found.
void SipUserAgent::release(CallManager::CallState* call, char* err)
{
    if (!call)
        return;
    // Uses a buffer of its own so that a failed release cannot overwrite the caller's err.
    // answer() depends on this, as it logs and returns err after the release.
    char buf[256] = {0};
    if (CallManager::releaseCallState(call, buf))
        ErrLog(<< "releaseCallState(): " << buf);
    (void)err;
}

// Returns -1 when there is no API object, and also when the query leaves the value untouched.
int64_t SipUserAgent::networkQuality()
{
    long quality = -1;
    char err[256] = {0};
    if (mApi)
        mApi->getNetworkQuality(&quality, err, false, mUid);
    return static_cast<int64_t>(quality);
}

// ---- trace-only callbacks ------------------------------------------------------

void SipUserAgent::onEarlyMedia(resip::ClientInviteSessionHandle, const resip::SipMessage&,
                                const resip::SdpContents&)
{
    // The session description is ignored here; nothing is started for early media.
    DebugLog(<< "onEarlyMedia(): [called] ");
}
void SipUserAgent::onStaleCallTimeout(resip::ClientInviteSessionHandle)
{
    DebugLog(<< "onStaleCallTimeout(): [called] ");
}
void SipUserAgent::onForkDestroyed(resip::ClientInviteSessionHandle)
{
    DebugLog(<< "onForkDestroyed(): [called] ");
}
void SipUserAgent::onRedirected(resip::ClientInviteSessionHandle, const resip::SipMessage&)
{
    DebugLog(<< "onRedirected(): [called] ");
}
void SipUserAgent::onReadyToSend(resip::InviteSessionHandle, resip::SipMessage&)
{
    DebugLog(<< "onReadyToSend(): [called] ");
}
void SipUserAgent::onOfferRejected(resip::InviteSessionHandle, const resip::SipMessage*)
{
    DebugLog(<< "onOfferRejected(): [called] ");
}
void SipUserAgent::onInfoSuccess(resip::InviteSessionHandle, const resip::SipMessage&)
{
    DebugLog(<< "onInfoSuccess(): [called] ");
}
void SipUserAgent::onInfoFailure(resip::InviteSessionHandle, const resip::SipMessage&)
{
    DebugLog(<< "onInfoFailure(): [called] ");
}
void SipUserAgent::onMessage(resip::InviteSessionHandle, const resip::SipMessage&)
{
    DebugLog(<< "onMessage(): [called] ");
}
void SipUserAgent::onMessageSuccess(resip::InviteSessionHandle, const resip::SipMessage&)
{
    DebugLog(<< "onMessageSuccess(): [called] ");
}
void SipUserAgent::onMessageFailure(resip::InviteSessionHandle, const resip::SipMessage&)
{
    DebugLog(<< "onMessageFailure(): [called] ");
}
void SipUserAgent::onReferRejected(resip::InviteSessionHandle, const resip::SipMessage&)
{
    DebugLog(<< "onReferRejected(): [called] ");
}
void SipUserAgent::onReferAccepted(resip::InviteSessionHandle, resip::ClientSubscriptionHandle,
                                   const resip::SipMessage&)
{
    DebugLog(<< "onReferAccepted(): [called] ");
}
void SipUserAgent::onIllegalNegotiation(resip::InviteSessionHandle, const resip::SipMessage&)
{
    DebugLog(<< "onIllegalNegotiation(): [called] ");
}
void SipUserAgent::onSessionExpired(resip::InviteSessionHandle)
{
    DebugLog(<< "onSessionExpired(): [called] ");
}
void SipUserAgent::onNonDialogCreatingProvisional(resip::AppDialogSetHandle,
                                                  const resip::SipMessage& msg)
{
    DebugLog(<< "onNonDialogCreatingProvisional(): "
             << "[called]" << msg.brief());
}

void SipUserAgent::onNewSubscription(resip::ServerSubscriptionHandle, const resip::SipMessage& msg)
{
    // Only a trace: the subscription that belongs to a transfer is accepted or rejected in
    // onRefer().
    DebugLog(<< "onNewSubscription(ServerSubscriptionHandle): [called] sip_msg: " << msg.brief());
    DebugLog(<< "onNewSubscription(ServerSubscriptionHandle): [exiting] err: 0");
}
void SipUserAgent::onRefresh(resip::ServerSubscriptionHandle, const resip::SipMessage& msg)
{
    DebugLog(<< "onRefresh(ServerSubscriptionHandle): [called] sip_msg: " << msg.brief());
    DebugLog(<< "onRefresh(ServerSubscriptionHandle): [exiting] err: 0");
}
void SipUserAgent::onTerminated(resip::ServerSubscriptionHandle)
{
    DebugLog(<< "onTerminated(ServerSubscriptionHandle): [called]");
    DebugLog(<< "onTerminated(ServerSubscriptionHandle): [exiting] err: 0");
}
// True tells the dialog manager that a subscription request without an Expires header may be given
// the value of getDefaultExpires().
bool SipUserAgent::hasDefaultExpires() const
{
    DebugLog(<< "hasDefaultExpires(): [called]");
    DebugLog(<< "hasDefaultExpires(): [exiting] err: 0");
    return true;
}
int SipUserAgent::getDefaultExpires() const
{
    DebugLog(<< "getDefaultExpires(): [called]");
    DebugLog(<< "getDefaultExpires(): [exiting] err: 0");
    // In seconds, the unit of the SIP Expires header.
    return 60;
}

// ---- answering and rejecting ---------------------------------------------------

bool SipUserAgent::answer(BREV_MEDIA_MODE mode, char* err, const char* callId)
{
    // Clears the full 256 bytes, so err must not be null and must have at least that size.
    memset(err, 0, 256);
    CallManager::CallState* call = nullptr;
    bool failed = false;
    if (callId)
    {
        // An explicit Call-ID wins over focus: the call is answered whichever one is in focus.
        call = CallManager::fetchCallState(resip::Data(callId), false, resip::Data());
    }
    else if (CallManager::numCallsInFocus(CallManager::CallState::SIP) == 1 &&
             CallManager::numCalls(CallManager::CallState::SIP) == 1)
    {
        // Exactly one SIP call exists and it has the focus, so the choice is clear without an id.
        DebugLog(<< "answer(): answer call in focus");
        call = CallManager::fetchCallInFocus(err, false, resip::Data());
    }
    else if (CallManager::numCallsInFocus(CallManager::CallState::SIP) == 0 &&
             CallManager::numCalls(CallManager::CallState::SIP) > 0)
    {
        // Calls exist but none has the focus, for example two waiting and zero focused: the most
        // recent one is focused first and then fetched as the call in focus.
        DebugLog(<< "answer(): focus most recent call");
        if (CallManager::focusMostRecent(CallManager::CallState::SIP, err))
            failed = true;
        else
            call = CallManager::fetchCallInFocus(err, false, resip::Data());
    }
    else
    {
        // One call in focus out of two ends here, for example: the focused one may not be the one
        // the user means, so the caller has to name it.
        snprintf(err, 256, "%s",
                 "more than one call waiting. need a call id string to answer the call!");
        failed = true;
    }
    // The fetches return null when no record matches. The test on failed keeps the more exact text
    // of an earlier error.
    if (!failed && !call)
    {
        snprintf(err, 256, "%s", "could not locate a call to answer!");
        failed = true;
    }

    // Holds a copy of the handle, because the record that owns the original is released before the
    // session is used.
    resip::InviteSessionHandle session;
    bool haveSession = false;
    if (!failed)
    {
        DebugLog(<< "answer(): getting the sip message");
        // The media mode has to be set before the record is answered. Both calls return true on
        // failure, and the || skips the answer when the mode was refused.
        if (call->setMediaMode(mode, err) || call->answer(err))
            failed = true;
        else if (const resip::InviteSessionHandle* h = call->getSessionHandle())
        {
            session = *h;
            haveSession = true;
        }
    }
    // Runs on success and on failure alike, with call possibly null, so that no path leaves the
    // record checked out.
    release(call, err);

    if (failed)
    {
        ErrLog(<< "answer(): " << err);
        return true;
    }
    // A record without a session has nothing to answer: report it instead of
    // success, since no 200 OK leaves.
    if (!haveSession)
    {
        snprintf(err, 256, "%s", "failed to answer call. invalid call state");
        ErrLog(<< "answer(): " << err);
        return true;
    }
    // The call may have ended between the fetch and this point. An expired handle and a terminated
    // session are reported alike.
    std::shared_ptr<resip::InviteSession> s = session.lock();
    if (!s || s->isTerminated())
    {
        snprintf(err, 256, "51000:Call terminated, callid: %s", callId ? callId : "");
        ErrLog(<< "answer(): " << err);
        return true;
    }
    // Only an incoming call has a server session that can be accepted; for an outgoing one the
    // cast gives null.
    std::shared_ptr<resip::ServerInviteSession> server =
        std::dynamic_pointer_cast<resip::ServerInviteSession>(s);
    if (!server)
    {
        snprintf(err, 256, "%s", "cannot answer an outgoing call");
        ErrLog(<< "answer(): " << err);
        return true;
    }
    // The primary account, uid 0, adds its JabberID as an extension header to the 200; other
    // accounts send a plain 200.
    if (mUid == 0)
    {
        resip::ExtensionHeader jabberId("JabberID");
        resip::StringCategory value{resip::Data(mJabberId)};
        server->accept(200, &jabberId, &value);
    }
    else
    {
        server->accept(200);
    }
    DebugLog(<< "answer(): [exiting] err: 0");
    return false;
}

// Without a Call-ID only the call in focus is considered; unlike answer(), it does not move the
// focus to a waiting call.
bool SipUserAgent::reject(char* err, const char* callId)
{
    memset(err, 0, 256);
    DebugLog(<< "reject(): [called] call_id: " << (callId ? callId : "null"));
    CallManager::CallState* call =
        callId ? CallManager::fetchCallState(resip::Data(callId), false, resip::Data())
               : CallManager::fetchCallInFocus(err, false, resip::Data());
    if (!call)
    {
        snprintf(err, 256, "%s", "could not find an active call to reject");
        ErrLog(<< "reject(): " << err);
        return true;
    }
    // The handle is copied out before release(), since h points into the record.
    resip::InviteSessionHandle session;
    const resip::InviteSessionHandle* h = call->getSessionHandle();
    bool haveSession = h != nullptr;
    if (h)
        session = *h;
    release(call, err);
    if (!haveSession)
    {
        DebugLog(<< "reject(): session handle is null");
        snprintf(err, 256, "%s", "failed to reject call. invalid call state");
        ErrLog(<< "reject(): " << err);
        return true;
    }
    DebugLog(<< "reject(): "
             << " call rejected with a 603 ... ");
    // A session that has already gone counts as success, as there is nothing left to refuse. A
    // connected call cannot be rejected any more and is ended; otherwise the caller gets 603, the
    // SIP status for Decline.
    std::shared_ptr<resip::InviteSession> s = session.lock();
    if (s)
    {
        if (s->isConnected())
            s->end();
        else
            s->reject(603);
    }
    return false;
}

} // namespace brevanto
