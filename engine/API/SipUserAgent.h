// The SIP user agent of one running account (0 primary, 1 secondary): the
// invite-session and dialog-set handler of the account's dialog manager, with
// the process-wide realm registry and the per-call interceptor table.
#pragma once

#include "BrevantoListeners.h"
#include "CallManager.h"
#include "InviteSessionInterceptor.h"

#include "resip/dum/DefaultServerReferHandler.h"
#include "resip/dum/DialogSetHandler.h"
#include "resip/dum/DialogUsageManager.h"
#include "resip/dum/InviteSessionHandler.h"
#include "resip/rutil/Lockable.h"
#include "resip/rutil/SharedPtr.h"

#include <cstdint>
#include <map>
#include <string>

namespace brevanto
{

// Declares the handler object through which one account receives its call events from the dialog
// manager. A callback finds its call by the message's Call-ID, either in the interceptor table,
// whose object may take the event over, or among the CallManager records. Records are checked out,
// used and released, while sessions are reached through handles that can expire at any time. The
// objects passed to the constructor are shared with other parts of the engine and are not owned
// here.
class AVEvents;
class CBrevantoAPI;
class EventListeners;
class MediaEngine;
class MyOutOfDialogHandler;

// Plays three roles for the dialog manager: invite sessions, the subscriptions created by REFER,
// and dialog sets. The two onTerminated overloads belong to different roles and are told apart by
// their handle type.
class SipUserAgent : public resip::InviteSessionHandler,
                     public resip::DefaultServerReferHandler,
                     public resip::DialogSetHandler
{
public:
    // Registers the realm as its last step, so from then on isAlreadyRunning() reports it.
    SipUserAgent(const std::string& user, const std::string& userIdString, const std::string& realm,
                 const std::string& password, const std::string& vrlVariant, unsigned int uid,
                 CBrevantoAPI* api, resip::DialogUsageManager* dum, AVEvents* avEvents,
                 MediaEngine* mediaEngine, EventListeners* eventListeners,
                 MyOutOfDialogHandler* outOfDialogHandler,
                 resip::SharedPtr<resip::MasterProfile>* masterProfile,
                 const std::string& jabberId);
    // Must run after the last callback, since it clears the interceptor table without locking it.
    ~SipUserAgent() override;

    // InviteSessionHandler
    void onNewSession(resip::ClientInviteSessionHandle, resip::InviteSession::OfferAnswerType,
                      const resip::SipMessage& msg) override;
    void onNewSession(resip::ServerInviteSessionHandle, resip::InviteSession::OfferAnswerType,
                      const resip::SipMessage& msg) override;
    void onFailure(resip::ClientInviteSessionHandle, const resip::SipMessage& msg) override;
    void onEarlyMedia(resip::ClientInviteSessionHandle, const resip::SipMessage&,
                      const resip::SdpContents&) override;
    void onProvisional(resip::ClientInviteSessionHandle, const resip::SipMessage&) override;
    void onConnected(resip::ClientInviteSessionHandle, const resip::SipMessage& msg) override;
    void onConnected(resip::InviteSessionHandle, const resip::SipMessage& msg) override;
    void onStaleCallTimeout(resip::ClientInviteSessionHandle) override;
    // msg is a pointer because a session can end without a message, for instance on a timeout;
    // check it before use.
    void onTerminated(resip::InviteSessionHandle, resip::InviteSessionHandler::TerminatedReason,
                      const resip::SipMessage* msg) override;
    void onForkDestroyed(resip::ClientInviteSessionHandle) override;
    void onRedirected(resip::ClientInviteSessionHandle, const resip::SipMessage& msg) override;
    void onReadyToSend(resip::InviteSessionHandle, resip::SipMessage& msg) override;
    void onAnswer(resip::InviteSessionHandle, const resip::SipMessage& msg,
                  const resip::SdpContents&) override;
    void onOffer(resip::InviteSessionHandle, const resip::SipMessage& msg,
                 const resip::SdpContents&) override;
    // Called when the peer's INVITE carries no offer, so this side has to supply one.
    void onOfferRequired(resip::InviteSessionHandle, const resip::SipMessage& msg) override;
    void onOfferRejected(resip::InviteSessionHandle, const resip::SipMessage* msg) override;
    // Has to answer the request itself with acceptNIT or rejectNIT.
    void onInfo(resip::InviteSessionHandle, const resip::SipMessage& msg) override;
    void onInfoSuccess(resip::InviteSessionHandle, const resip::SipMessage& msg) override;
    void onInfoFailure(resip::InviteSessionHandle, const resip::SipMessage& msg) override;
    void onMessage(resip::InviteSessionHandle, const resip::SipMessage& msg) override;
    void onMessageSuccess(resip::InviteSessionHandle, const resip::SipMessage& msg) override;
    void onMessageFailure(resip::InviteSessionHandle, const resip::SipMessage& msg) override;
    // Has to accept or reject the subscription on each path that does not pass the request to an
    // interceptor.
    void onRefer(resip::InviteSessionHandle, resip::ServerSubscriptionHandle,
                 const resip::SipMessage& msg) override;
    void onReferRejected(resip::InviteSessionHandle, const resip::SipMessage& msg) override;
    void onReferAccepted(resip::InviteSessionHandle, resip::ClientSubscriptionHandle,
                         const resip::SipMessage& msg) override;
    void onAckNotReceived(resip::InviteSessionHandle) override;
    void onIllegalNegotiation(resip::InviteSessionHandle, const resip::SipMessage& msg) override;
    void onSessionExpired(resip::InviteSessionHandle) override;

    // REFER server subscriptions
    void onNewSubscription(resip::ServerSubscriptionHandle, const resip::SipMessage& msg) override;
    void onRefresh(resip::ServerSubscriptionHandle, const resip::SipMessage& msg) override;
    void onTerminated(resip::ServerSubscriptionHandle) override;
    bool hasDefaultExpires() const override;
    int getDefaultExpires() const override;

    // DialogSetHandler
    void onTrying(resip::AppDialogSetHandle, const resip::SipMessage& msg) override;
    void onNonDialogCreatingProvisional(resip::AppDialogSetHandle,
                                        const resip::SipMessage& msg) override;

    // Re-INVITE with an offer (called by onOffer with the record checked out).
    void onDialogModified(resip::InviteSessionHandle, resip::InviteSession::OfferAnswerType,
                          const resip::SipMessage& msg, bool alreadyLocked, std::string callId);

    // Answering and rejecting a waiting call; true on failure with the text
    // in err (256 bytes, cleared first). callId null: the operation chooses.
    bool answer(BREV_MEDIA_MODE mode, char* err, const char* callId);
    bool reject(char* err, const char* callId);

    // Sends an INFO with the body in the record's session; true when the
    // record has no session. err is not written.
    bool sendInfoPacket(CallManager::CallState* call, const resip::Contents& body, char* err);

    // Realm registry.
    static bool isAlreadyRunning(const std::string& sipUser, const std::string& realm);
    // Returns this agent's own uid in every case; the From host only affects what is logged.
    int32_t getFromUriUserAgentId(const resip::SipMessage& msg);

    // Interceptor table.
    bool addISInterceptor(std::string callId, InviteSessionInterceptor* isi, char* err);
    // Returns true when the Call-ID already has an interceptor, and leaves that one in place.
    // Takes the write lock itself.
    bool addISInterceptor(const resip::SipMessage& invite, InviteSessionInterceptor* isi,
                          char* err);
    // In this and the following functions alreadyLocked states whether the caller holds the table
    // lock. False while holding it for writing blocks the thread on itself; true without it leaves
    // the map unguarded.
    bool isInterceptorPresent(std::string callId, bool alreadyLocked);
    bool isInterceptorPresent(const resip::SipMessage& msg, bool alreadyLocked);
    // Null means no entry. The table does not own the object, so its creator decides how long the
    // pointer is good.
    InviteSessionInterceptor* getISInterceptor(std::string callId, bool alreadyLocked);
    InviteSessionInterceptor* getISInterceptor(const resip::SipMessage& msg, bool alreadyLocked);
    // With alreadyLocked true the write lock is required; a read lock is not enough. The result is
    // false whether or not an entry existed.
    bool removeISInterceptor(std::string callId, bool alreadyLocked);
    bool removeISInterceptor(const resip::SipMessage& msg, bool alreadyLocked);
    bool removeISInterceptor(const resip::SipMessage* msg, bool alreadyLocked);

    // Also the value stored under the realm in the registry, so it must not change after
    // construction.
    unsigned int mUid;

private:
    // The interceptor of the message's Call-ID, with the table lock held by
    // the caller; null when none.
    InviteSessionInterceptor* lockedInterceptor(const resip::SipMessage& msg);
    // Reports a call state to the listeners with the Call-ID, the dialog id and this agent's uid;
    // without listeners it does nothing.
    void raiseState(BREV_SESSION_STATE state, const resip::SipMessage& msg);
    static void endOrReject(resip::InviteSessionHandle session, int code);
    // err is left untouched, so an error text already in it survives the release.
    void release(CallManager::CallState* call, char* err);
    int64_t networkQuality();

    std::string mUserIdString;
    std::string mRealm;
    resip::DialogUsageManager* mDum;
    MyOutOfDialogHandler* mOutOfDialogHandler;
    // Points at the shared pointer itself and so holds no reference: it does not keep the profile
    // alive.
    resip::SharedPtr<resip::MasterProfile>* mMasterProfile;
    AVEvents* mAVEvents;
    std::string mVrlVariant;
    MediaEngine* mMediaEngine;
    CBrevantoAPI* mApi;
    // May be null; it is checked before events are raised.
    EventListeners* mEventListeners;
    // User and password are kept because onRefer() hands them to the record of each call it
    // creates.
    std::string mUser;
    std::string mPassword;
    // Guards the map below. onRefer() holds it for reading while an interceptor runs, so an
    // interceptor must not add or remove entries from within that callback.
    resip::RWMutex mCallIdToInterceptorMapMutex;
    std::map<std::string, InviteSessionInterceptor*> mCallIdToInterceptorMap;
    std::string mJabberId;

    // Static, so that the accounts of one process can see each other's realms.
    static std::map<std::string, int32_t> mSipUriToUserAgentIdMap;
    static resip::RWMutex mSipUriToUserAgentIdMapMutex;
};

} // namespace brevanto
