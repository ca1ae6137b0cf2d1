// The SIP user agent's session callbacks: incoming and outgoing set-up,
// re-INVITEs, failure and termination.
#include "SipUserAgent.h"

#include "AVEvents.h"
#include "BrevantoAPI.h"
#include "EventListeners.h"

#include "resip/dum/ClientInviteSession.h"
#include "resip/dum/ServerInviteSession.h"
#include "resip/rutil/Log.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

// The resip log macros read this name at each use, so it has to be defined before the first log
// line.
#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TEST

namespace brevanto
{

namespace
{
// Status codes of INVITEs that this side cannot take on: a second INVITE
// with the Call-ID of a call that exists, and an internal failure.
const int kDuplicateCallId = 482;
const int kInternalError = 500;
// The answer of onOfferRequired when the session has no local SDP to give.
const int kNotAcceptable = 488;

typedef CallManager::CallState CS;

// Tells whether a call record belongs to the given session, by comparing handle ids. A record that
// has no session handle yet matches any session, so its call can still be ended; onTerminated
// relies on a false result to leave another session's record alone.
bool sameSession(CS* call, const resip::InviteSessionHandle& session)
{
    const resip::InviteSessionHandle* h = call->getSessionHandle();
    return !h || h->getId() == session.getId();
}

// The automatic answer runs on the dialog thread with the call's record
// checked out. When the record's answer fails it ends the session itself,
// and the dialog layer reports that end at once on this same thread: the
// report is kept here and handled once the answer has handed the record
// back, instead of waiting for a record this thread holds.
struct HeldForAnswer
{
    // Compared in onTerminated with the ending session's Call-ID, so that only the end of the call
    // being answered is kept back.
    std::string callId;
    bool ended = false;
    resip::InviteSessionHandle session;
    resip::InviteSessionHandler::TerminatedReason reason = resip::InviteSessionHandler::Ended;
    // An owned clone, since the callback only lends its message. It stays null when the end came
    // without a message, and onOffer then looks for the stored INVITE instead.
    std::unique_ptr<resip::SipMessage> msg;
};
// Points to a local of onOffer while that method runs answer(), and is null at other times. Being
// per thread, it does not hold back ends reported on other threads.
thread_local HeldForAnswer* tHeldForAnswer = nullptr;
} // namespace

// ---- incoming ------------------------------------------------------------------

void SipUserAgent::onNewSession(resip::ServerInviteSessionHandle h,
                                resip::InviteSession::OfferAnswerType oat,
                                const resip::SipMessage& msg)
{
    // Builds the call record for an incoming INVITE, registers it, focuses it if no other SIP call
    // has the focus and ties it to the session. onOffer later finds the record through the message
    // and refuses the session with 500 if there is none, so registration has to happen here.
    DebugLog(<< "onNewSession(ServerInviteSessionHandle): [called] sip_msg: " << msg.brief());
    char err[256] = {0};
    int64_t quality = networkQuality();
    unsigned int a = static_cast<unsigned int>(getFromUriUserAgentId(msg));
    CS* call = new CS(mUser, mPassword, mVrlVariant, mMediaEngine, false, msg, mAVEvents,
                      mEventListeners, false, mDum, static_cast<unsigned long long>(quality), a);
    // newCall, focus and setInProgress return true on failure and leave the reason in err. Until
    // newCall succeeds the record belongs to this method, which therefore deletes it; the later
    // failure paths only reject the session.
    if (CallManager::newCall(call, err))
    {
        ErrLog(<< "onNewSession(ServerInviteSessionHandle): " << err);
        delete call;
        // The INVITE is answered all the same: a second INVITE under the
        // Call-ID of a running call is a merged request.
        h->reject(strstr(err, "duplicate") ? kDuplicateCallId : kInternalError);
        return;
    }
    // A call that arrives while another has the focus is registered but left unfocused. onOffer
    // answers automatically only when the call is focused, so a waiting call is not picked up by
    // itself.
    if (CallManager::numCallsInFocus(CS::SIP) != 0)
    {
        DebugLog(<< "onNewSession(ServerInviteSessionHandle): call waiting. do not focus");
    }
    else if (CallManager::focus(call, err))
    {
        ErrLog(<< "onNewSession(ServerInviteSessionHandle): " << err);
        h->reject(kInternalError);
        return;
    }
    if (call->setInProgress(h, msg, true, err))
    {
        ErrLog(<< "onNewSession(ServerInviteSessionHandle): " << err);
        h->reject(kInternalError);
        return;
    }
    // The read lock covers the callback as well as the lookup, because onTerminated removes
    // interceptors under the write lock: the entry cannot be removed there until isi has returned.
    resip::ReadLock lock(mCallIdToInterceptorMapMutex);
    if (InviteSessionInterceptor* isi = lockedInterceptor(msg))
    {
        DebugLog(<< "firing isi onNewSession(ServerInviteSessionHandle)");
        isi->onNewSession(h, oat, msg);
    }
}

// Handles the peer's SDP offer. An interceptor takes the event whole; otherwise a re-INVITE goes
// to onDialogModified, and for a new call the SDP and message are stored in the record before
// do-not-disturb and automatic answer are considered.
void SipUserAgent::onOffer(resip::InviteSessionHandle h, const resip::SipMessage& msg,
                           const resip::SdpContents& sdp)
{
    DebugLog(<< "onOffer(): [called] sip_msg: " << msg.brief());
    {
        resip::ReadLock lock(mCallIdToInterceptorMapMutex);
        if (InviteSessionInterceptor* isi = lockedInterceptor(msg))
        {
            DebugLog(<< "firing isi onOffer()");
            isi->onOffer(h, msg, sdp);
            return;
        }
    }
    char err[256] = {0};
    // A fetched record is checked out to this thread, and a second plain fetch of it would wait.
    // The paths below, apart from the re-INVITE one, therefore give it back before they end the
    // session or call code that fetches it again.
    CS* call = CallManager::fetchCallState(msg, false, resip::Data());
    if (!call)
    {
        ErrLog(<< "onOffer(): critical error. call state is null! unable to proceed further.");
        endOrReject(h, kInternalError);
        return;
    }
    // The record goes along still checked out: the true argument says that it is already locked,
    // and onDialogModified does the release. Releasing it here too would give it back twice.
    if (call->isReinvite(msg))
    {
        DebugLog(<< "onOffer(): this is a reinvite");
        onDialogModified(h, resip::InviteSession::Answer, msg, true, call->getCallId().str());
        return;
    }
    // The || stops at the first failure, so err describes the step that failed. It is logged
    // before release, which is handed the same buffer.
    if (call->setRemoteSdp(sdp, err) || call->setAnswerSipMessage(msg, err))
    {
        ErrLog(<< "onOffer(): " << err);
        release(call, err);
        endOrReject(h, kInternalError);
        return;
    }
    unsigned int a = static_cast<unsigned int>(getFromUriUserAgentId(msg));
    // Do-not-disturb is tested before automatic answer and so wins when both are on. Without mApi
    // neither applies.
    if (mApi && mApi->isDoNotDisturb(a))
    {
        DebugLog(<< "onOffer(): DND is on. rejecting call.");
        release(call, err);
        h->reject(603);
        return;
    }
    // With no automatic answer the session is left pending, with the offer already stored in its
    // record for a later answer.
    if (!mApi || !mApi->isAutoAnswer(a))
    {
        release(call, err);
        return;
    }
    // Copied while the record is still held, because call must not be used after release.
    std::string callId = call->getCallId().str();
    release(call, err);
    if (CallManager::isFocused(msg))
    {
        // Set up before answer() so that onTerminated can store an end reported from inside it.
        // For example, a failing answer that ends the session returns with failed and held.ended
        // both true: the 606 is skipped and the stored end is processed below.
        HeldForAnswer held;
        held.callId = callId;
        tHeldForAnswer = &held;
        bool failed = answer(BREV_MEDIA_MODE_FOREGROUND_DUPLEX, err, callId.c_str());
        // Has to be cleared before onTerminated is called below: while it is set, that method
        // would store the end of this call again and return without cleaning up.
        tHeldForAnswer = nullptr;
        if (failed)
        {
            ErrLog(<< "onOffer(): " << err);
            // a session that the record's answer has already ended gets no
            // second final response
            if (!held.ended)
                endOrReject(h, 606);
        }
        if (held.ended)
        {
            // the end reported during the answer, now that no record is held
            std::unique_ptr<resip::SipMessage> invite = std::move(held.msg);
            // With no message onTerminated would have to search by peer address, and it accepts
            // that only for the reason Ended. The record's INVITE, found by Call-ID, leads it
            // straight to the right call.
            if (!invite)
            {
                if (CS* record = CallManager::fetchCallState(callId, false, resip::Data()))
                {
                    // Cloned because the stored INVITE belongs to the record, which is released
                    // next and may be deleted during onTerminated.
                    if (const resip::SipMessage* stored = record->getInviteSipMessage())
                        invite.reset(static_cast<resip::SipMessage*>(stored->clone()));
                    release(record, err);
                }
            }
            // invite keeps ownership, so the message outlives the call. If no INVITE was found
            // get() gives null, and onTerminated takes its path without a message.
            onTerminated(held.session, held.reason, invite.get());
        }
    }
}

// Applies changed SDP to a running call: stores the SDP and the message in the record, has the
// record answer the change, and then replies on the session if oat is Answer. With alreadyLocked
// true the caller has the record checked out and passes its callId; in both cases this method
// releases it.
void SipUserAgent::onDialogModified(resip::InviteSessionHandle h,
                                    resip::InviteSession::OfferAnswerType oat,
                                    const resip::SipMessage& msg, bool alreadyLocked,
                                    std::string callId)
{
    DebugLog(<< "onDialogModified(): [called] sip_msg: " << msg.brief());
    char err[256] = {0};
    CS* call = CallManager::fetchCallState(msg, alreadyLocked, resip::Data(callId));
    if (!call)
    {
        DebugLog(<< "onDialogModified(): call state is null!");
        endOrReject(h, 605);
        return;
    }
    bool failed = false;
    // dynamic_cast of a null pointer gives null, so a message without a body and one with another
    // kind of body both end as invalid sdp.
    const resip::SdpContents* sdp = dynamic_cast<const resip::SdpContents*>(msg.getContents());
    if (!sdp)
    {
        snprintf(err, sizeof(err), "%s", "invalid sdp!");
        failed = true;
    }
    else if (call->setReinviteSdp(*sdp, err) || call->setReinviteSipMessage(msg, err) ||
             call->answerModified(err))
    {
        failed = true;
    }
    // One release serves success and failure alike. It comes before endOrReject because ending the
    // session can bring onTerminated on this thread, which fetches the record.
    release(call, err);
    if (failed)
    {
        ErrLog(<< "onDialogModified(): " << err);
        endOrReject(h, 605);
        return;
    }
    // SIP allows no response to an ACK, so SDP that arrives in one is applied to the record but
    // not answered.
    if (msg.exists(resip::h_CSeq) && msg.header(resip::h_CSeq).method() == resip::ACK)
        return;
    // The handle may have outlived its session; lock() then gives an empty pointer and no answer
    // is sent.
    std::shared_ptr<resip::InviteSession> s = h.lock();
    switch (oat)
    {
    case resip::InviteSession::Offer:
        DebugLog(<< "onDialogModified(): offer");
        break;
    // The reply repeats the session's present local SDP, so this side's own description does not
    // change with the peer's.
    case resip::InviteSession::Answer:
        DebugLog(<< "onDialogModified(): answer");
        if (s)
            s->provideAnswer(s->getLocalSdp());
        break;
    default:
        DebugLog(<< "onDialogModified(): none");
        break;
    }
}

// Handles an INVITE that carries no SDP, which leaves it to this side to describe the media first.
void SipUserAgent::onOfferRequired(resip::InviteSessionHandle h, const resip::SipMessage& msg)
{
    DebugLog(<< "onOfferRequired(): [called] sip_msg: " << msg.brief());
    char err[256] = {0};
    CS* call = CallManager::fetchCallState(msg, false, resip::Data());
    if (!call)
    {
        DebugLog(<< "onOfferRequired(): call state is null!");
        endOrReject(h, 605);
        return;
    }
    // The record was fetched only to learn that the call exists. It is given back before the
    // refusal below, which can end the session.
    release(call, err);
    std::shared_ptr<resip::InviteSession> s = h.lock();
    if (!s)
        return;
    // An initial INVITE without SDP finds no local SDP to offer: refuse it
    // instead of leaving it unanswered.
    if (!s->hasLocalSdp())
    {
        ErrLog(<< "onOfferRequired(): no local sdp to offer");
        endOrReject(h, kNotAcceptable);
        return;
    }
    DebugLog(<< "onOfferRequired(): answer");
    s->provideAnswer(s->getLocalSdp());
}

// Marks an incoming call connected in its record. Here the interceptor is told in addition to the
// record, and only after setConnected has succeeded, while the overload for outgoing calls hands
// it the event instead of the record.
void SipUserAgent::onConnected(resip::InviteSessionHandle h, const resip::SipMessage& msg)
{
    DebugLog(<< "onConnected(InviteSessionHandle): [called] sip_msg: " << msg.brief());
    char err[256] = {0};
    CS* call = CallManager::fetchCallState(msg, false, resip::Data());
    if (!call)
    {
        ErrLog(<< "onConnected(InviteSessionHandle): call state is null");
        return;
    }
    if (call->setConnected(h, msg, err))
    {
        ErrLog(<< "onConnected(InviteSessionHandle): " << err);
        release(call, err);
        return;
    }
    {
        // The record is still checked out during this callback, so an interceptor must not fetch
        // the same call here.
        resip::ReadLock lock(mCallIdToInterceptorMapMutex);
        if (InviteSessionInterceptor* isi = lockedInterceptor(msg))
        {
            DebugLog(<< "firing isi onConnected(InviteSessionHandle)");
            isi->onConnected(h, msg);
        }
    }
    release(call, err);
}

// Without the ACK the peer may not know that the call is up. The session is ended if it still
// exists and is connected; in another state, or when the handle has expired, nothing is done.
void SipUserAgent::onAckNotReceived(resip::InviteSessionHandle h)
{
    DebugLog(<< "onAckNotReceived(): [called] ");
    std::shared_ptr<resip::InviteSession> s = h.lock();
    if (s && s->isConnected())
        s->end();
}

// ---- outgoing ------------------------------------------------------------------

void SipUserAgent::onNewSession(resip::ClientInviteSessionHandle h,
                                resip::InviteSession::OfferAnswerType oat,
                                const resip::SipMessage& msg)
{
    // Takes the first response to an INVITE sent by this side. A conference leg goes to its
    // interceptor; otherwise the record moves to in-progress, and the session is kept only if an
    // interceptor or a record still claims it. Whatever does not return early falls through to the
    // 608 at the end.
    DebugLog(<< "onNewSession(ClientInviteSessionHandle): [called] sip_msg: " << msg.brief());
    char err[256] = {0};
    CS* call = CallManager::fetchCallState(msg, false, resip::Data());
    bool failed = false;
    if (!call)
    {
        // A conference leg has an interceptor and no call record: it takes
        // the event before the stray check.
        resip::ReadLock lock(mCallIdToInterceptorMapMutex);
        if (InviteSessionInterceptor* isi = lockedInterceptor(msg))
        {
            DebugLog(<< "firing isi onNewSession(ClientInviteSessionHandle)");
            isi->onNewSession(h, oat, msg);
            return;
        }
        WarningLog(<< "onNewSession(ClientInviteSessionHandle): stray sip message: "
                   << msg.brief());
        failed = true;
    }
    else if (!msg.exists(resip::h_CSeq))
    {
        // The next branch reads the CSeq method, so a message without that header is turned away
        // first.
        ErrLog(<< "onNewSession(ClientInviteSessionHandle): missing cseq header");
        release(call, err);
        failed = true;
    }
    else
    {
        // A call whose first response is already the 200 skips the in-progress state and its tone;
        // onConnected then gives the record its session handle.
        if (msg.header(resip::h_StatusLine).statusCode() == 200 &&
            msg.header(resip::h_CSeq).method() == resip::INVITE)
        {
            DebugLog(<< "onNewSession(ClientInviteSessionHandle): non provisional response");
        }
        else
        {
            unsigned int a = static_cast<unsigned int>(getFromUriUserAgentId(msg));
            // True without mApi, and otherwise true only if both settings are off. With automatic
            // answer on and do-not-disturb off, !(true && (false || true)) is false.
            bool tone = !(mApi && (mApi->isDoNotDisturb(a) || mApi->isAutoAnswer(a)));
            if (call->setInProgress(h, msg, tone, err))
            {
                ErrLog(<< "onNewSession(ClientInviteSessionHandle): " << err);
                failed = true;
            }
        }
        release(call, err);
    }
    if (!failed)
    {
        resip::ReadLock lock(mCallIdToInterceptorMapMutex);
        if (InviteSessionInterceptor* isi = lockedInterceptor(msg))
        {
            DebugLog(<< "firing isi onNewSession(ClientInviteSessionHandle)");
            isi->onNewSession(h, oat, msg);
            return;
        }
        // Asked again because the record was released above and may have been removed since; a
        // session with no record left is ended below.
        if (CallManager::exists(msg))
            return;
        WarningLog(<< "onNewSession(ClientInviteSessionHandle): stray sip_msg: " << msg.brief());
    }
    else
    {
        ErrLog(<< "onNewSession(ClientInviteSessionHandle): failed to process (stray?) sip_msg: "
               << msg.brief());
    }
    // Both read locks are scoped to blocks that have closed by now. Ending the session can bring
    // onTerminated at once on this thread, and that takes the write lock on the same mutex.
    endOrReject(h, 608);
}

// Chooses between the toll and toll-free states by the first P-SessionType value. Only the exact
// text Toll gives BREVSS_TOLL_SESSION; a missing or empty header, or another value, gives
// BREVSS_TOLLFREE_SESSION.
void SipUserAgent::onTrying(resip::AppDialogSetHandle, const resip::SipMessage& msg)
{
    DebugLog(<< "onTrying(): [called] sip_msg: " << msg.brief());
    if (!CallManager::exists(msg))
    {
        WarningLog(<< "onTrying(): stray " << msg.brief());
        return;
    }
    resip::ExtensionHeader sessionType("P-SessionType");
    // The order of the tests matters: front() is reached only once the header is known to be
    // present and not empty.
    bool toll = msg.exists(sessionType) && !msg.header(sessionType).empty() &&
                msg.header(sessionType).front().value() == "Toll";
    raiseState(toll ? BREVSS_TOLL_SESSION : BREVSS_TOLLFREE_SESSION, msg);
}

// Gives a provisional response to its first taker: an interceptor, or else a known call, whose
// in-progress state is raised. If neither exists the session is a stray and is ended. The record
// is only looked for, not checked out, so there is nothing to release.
void SipUserAgent::onProvisional(resip::ClientInviteSessionHandle h, const resip::SipMessage& msg)
{
    DebugLog(<< "onProvisional(): [called] sip_msg: " << msg.brief());
    {
        resip::ReadLock lock(mCallIdToInterceptorMapMutex);
        if (InviteSessionInterceptor* isi = lockedInterceptor(msg))
        {
            DebugLog(<< "firing isi onProvisional()");
            isi->onProvisional(h, msg);
            return;
        }
    }
    if (CallManager::exists(msg))
    {
        raiseState(BREVSS_INPROGRESS, msg);
        return;
    }
    std::shared_ptr<resip::ClientInviteSession> s = h.lock();
    if (s)
        s->end();
    WarningLog(<< "onProvisional(): stray " << msg.brief());
}

// Completes the set-up of an outgoing call from the peer's SDP answer. The SDP and the message are
// stored in the record first, and then the record's own answer is run. Each failure is refused
// with 606.
void SipUserAgent::onAnswer(resip::InviteSessionHandle h, const resip::SipMessage& msg,
                            const resip::SdpContents& sdp)
{
    DebugLog(<< "onAnswer(): [called] sip_msg: " << msg.brief());
    {
        resip::ReadLock lock(mCallIdToInterceptorMapMutex);
        if (InviteSessionInterceptor* isi = lockedInterceptor(msg))
        {
            DebugLog(<< "firing isi onAnswer()");
            isi->onAnswer(h, msg, sdp);
            return;
        }
    }
    char err[256] = {0};
    CS* call = CallManager::fetchCallState(msg, false, resip::Data());
    if (!call)
    {
        ErrLog(<< "onAnswer(): critical error. call state is null! unable to proceed further.");
        DebugLog(<< "onAnswer(): rejecting call due to error");
        endOrReject(h, 606);
        return;
    }
    // The answer to a re-INVITE stores nothing from here, so the SDP and message kept at set-up
    // stay in the record.
    if (call->isReinvite(msg))
    {
        DebugLog(<< "onAnswer(): this is a reinvite");
        release(call, err);
        return;
    }
    if (call->setRemoteSdp(sdp, err) || call->setAnswerSipMessage(msg, err))
    {
        ErrLog(<< "onAnswer(): " << err);
        DebugLog(<< "onAnswer(): rejecting call due to error");
        release(call, err);
        endOrReject(h, 606);
        return;
    }
    DebugLog(<< "onAnswer(): answering ...");
    if (call->answer(err))
    {
        ErrLog(<< "onAnswer(): " << err);
        // Released before endOrReject, since the onTerminated that can follow needs to fetch the
        // record.
        release(call, err);
        endOrReject(h, 606);
        return;
    }
    release(call, err);
}

// Marks an outgoing call connected unless an interceptor takes the event. A missing record is only
// logged, since the call may have ended in the meantime, and a failing setConnected does not end
// the session.
void SipUserAgent::onConnected(resip::ClientInviteSessionHandle h, const resip::SipMessage& msg)
{
    DebugLog(<< "onConnected(ClientInviteSessionHandle): [called] sip_msg: " << msg.brief());
    {
        resip::ReadLock lock(mCallIdToInterceptorMapMutex);
        if (InviteSessionInterceptor* isi = lockedInterceptor(msg))
        {
            DebugLog(<< "firing isi onConnected(ClientInviteSessionHandle)");
            isi->onConnected(h, msg);
            return;
        }
    }
    char err[256] = {0};
    CS* call = CallManager::fetchCallState(msg, false, resip::Data());
    if (!call)
    {
        DebugLog(<< "onConnected(ClientInviteSessionHandle): call has gone away!");
        return;
    }
    if (call->setConnected(h, msg, err))
        ErrLog(<< "onConnected(ClientInviteSessionHandle): " << err);
    release(call, err);
}

// ---- failure and termination -----------------------------------------------------

void SipUserAgent::onFailure(resip::ClientInviteSessionHandle h, const resip::SipMessage& msg)
{
    // Stops the tones of a call that failed; the record stays, and its removal is left to
    // onTerminated. An interceptor takes the event before that, here under the write lock, which
    // keeps other threads out of the map during its callback.
    DebugLog(<< "onFailure(): [called] sip_msg: " << msg.brief());
    {
        resip::WriteLock lock(mCallIdToInterceptorMapMutex);
        if (InviteSessionInterceptor* isi = lockedInterceptor(msg))
        {
            DebugLog(<< "firing isi onFailure(ClientInviteSessionHandle)");
            isi->onFailure(h, msg);
            return;
        }
    }
    char err[256] = {0};
    bool result = false;
    // Both tones are checked, and |= runs the second stop even if the first returned true, where
    // || would skip it.
    if (mAVEvents)
    {
        if (mAVEvents->isRingBack())
            result |= mAVEvents->stopRingBack(err);
        if (mAVEvents->isRinging())
            result |= mAVEvents->stopRinging(err);
    }
    DebugLog(<< "onFailure(): [exiting] err: " << (result ? 1 : 0) << " " << err);
}

// Finds the call record of an ended session, shuts it down, tells the listeners and deletes it.
// With a message the record is found by that message; without one it is searched by peer address,
// and the record's INVITE then serves as atHand. From there the order is fixed: check the session,
// offer the event to an interceptor, terminate, read what is still needed, release, report,
// delete.
void SipUserAgent::onTerminated(resip::InviteSessionHandle h,
                                resip::InviteSessionHandler::TerminatedReason reason,
                                const resip::SipMessage* msg)
{
// A macro and not a constant, so that the compiler can join it to the string literal after it.
#define TERM_PREFIX "MyInviteSessionHandler::onTerminated(InviteSessionHandle): "
    if (msg)
        DebugLog(<< TERM_PREFIX "[called] sip_msg: " << msg->brief());
    else
        DebugLog(<< TERM_PREFIX "[called]");
    switch (reason)
    {
    case PeerEnded:
        DebugLog(<< TERM_PREFIX "onTerminated reason: PeerEnded");
        break;
    case Ended:
        DebugLog(<< TERM_PREFIX "onTerminated reason: Ended");
        break;
    case GeneralFailure:
        DebugLog(<< TERM_PREFIX "onTerminated reason: GeneralFailure");
        break;
    case Cancelled:
        DebugLog(<< TERM_PREFIX "onTerminated reason: Cancelled");
        break;
    default:
        DebugLog(<< TERM_PREFIX "onTerminated reason: Unknown!");
        break;
    }
    // Only the call under the running answer is held back; an expired handle or a different
    // Call-ID goes on to the normal handling.
    if (HeldForAnswer* held = tHeldForAnswer)
    {
        std::shared_ptr<resip::InviteSession> s = h.lock();
        if (s && s->getCallId().str() == held->callId)
        {
            DebugLog(<< TERM_PREFIX "the call is being answered: handled after the answer");
            held->ended = true;
            held->session = h;
            held->reason = reason;
            if (msg)
                held->msg.reset(static_cast<resip::SipMessage*>(msg->clone()));
            return;
        }
    }

    char err[256] = {0};
    CS* call = nullptr;
    // Holds a copy, since the stored INVITE belongs to the record and the message is still needed
    // after the record's release.
    resip::SipMessage atHand;
    if (msg)
    {
        call = CallManager::fetchCallState(*msg, false, resip::Data());
        if (!call)
        {
            WarningLog(<< TERM_PREFIX "abnormal call termination or stay SIP signal");
            return;
        }
        atHand = *msg;
    }
    else
    {
        DebugLog(<< TERM_PREFIX "no associated sip message");
        // The search by peer address is open only to the reason Ended; other ends without a
        // message stop here and leave the records as they are.
        if (reason != Ended)
        {
            ErrLog(<< TERM_PREFIX "could not locate a sip message to terminate");
            return;
        }
        std::shared_ptr<resip::InviteSession> s = h.lock();
        if (s)
        {
            resip::NameAddr peer = s->peerAddr();
            call =
                CallManager::fetchCallStateByPeerAddr(CS::CALL_PLACED, peer, false, resip::Data());
            // One peer can have a placed and a received call at once. If the placed record belongs
            // to session 7 and session 9 has ended, the ids differ, so that record goes back and
            // the received one is fetched.
            if (call && !sameSession(call, h))
            {
                release(call, err);
                call = nullptr;
            }
            if (!call)
                call = CallManager::fetchCallStateByPeerAddr(CS::CALL_RECEIVED, peer, false,
                                                             resip::Data());
        }
        if (!call)
        {
            WarningLog(<< TERM_PREFIX "strange! we could not locate the call in call manager!");
            if (CallManager::numCalls(CS::SIP) != 0)
                DebugLog(<< TERM_PREFIX "refocus");
            else
                DebugLog(<< TERM_PREFIX "abnormal call termination");
            return;
        }
        const resip::SipMessage* invite = call->getInviteSipMessage();
        if (!invite)
        {
            ErrLog(<< TERM_PREFIX "getOrigInviteSipMessage returned null!");
            release(call, err);
            return;
        }
        atHand = *invite;
    }
    // A session that was refused before it got a record (a second INVITE
    // under a running call's Call-ID) must not end the record of that call.
    if (!sameSession(call, h))
    {
        WarningLog(<< TERM_PREFIX "abnormal call termination or stay SIP signal");
        release(call, err);
        return;
    }

    resip::Data callId = CallManager::extractCallId(atHand);
    bool intercepted = false;
    {
        // The write lock is needed because the entry is removed right after the callback; between
        // the two no other thread can look it up.
        resip::WriteLock lock(mCallIdToInterceptorMapMutex);
        if (InviteSessionInterceptor* isi = lockedInterceptor(atHand))
        {
            DebugLog(<< TERM_PREFIX "firing isi onTerminated()");
            isi->onTerminated(h, reason, &atHand);
            removeISInterceptor(callId.str(), true);
            intercepted = true;
        }
    }
    // An intercepted end stops here, with no terminate, listener event or deletion of the record
    // by this method. The flag lets the map lock go before the record is released.
    if (intercepted)
    {
        release(call, err);
        return;
    }
    // A failure is only logged, so that the listeners still hear of the end and the deletion is
    // still attempted.
    if (call->terminate(err))
        WarningLog(<< TERM_PREFIX << err);
    // Read while the record is held, since call must not be used after release.
    unsigned int uid = call->uaId();
    release(call, err);
    bool failed = false;
    resip::Data dialogId = CallManager::makeDialogId(atHand, &failed, err);
    // The listeners are called with the record given back but not yet deleted, so one that fetches
    // the call does not wait on this thread.
    if (mEventListeners)
    {
        mEventListeners->fireEventReceived(BREVSS_DISCONNECTED, callId.c_str(), dialogId.c_str(),
                                           uid, true);
        mEventListeners->fireEventReceived("Hung up", static_cast<BREV_HELPSTRING_INTENSITY>(0),
                                           static_cast<int>(uid), callId.c_str());
    }
    // Comes last and finds the record by the message, so the record has to be released by then.
    bool result = CallManager::deleteCallState(atHand, err);
    DebugLog(<< TERM_PREFIX "cleanup " << (result ? 1 : 0));
    DebugLog(<< TERM_PREFIX "[exiting] err: " << (result ? 1 : 0));
#undef TERM_PREFIX
}

} // namespace brevanto
