// Call progress and answering: the first ring of a call, its connection, the
// answer of a received call, the peer's answer to a placed call and the
// answer to a re-INVITE.
#include "CallManager.h"

#include "AVEvents.h"
#include "CallStateInternal.h"
#include "CallStateSdp.h"
#include "CodecSelection.h"
#include "Connection.h"
#include "MediaStream.h"
#include "MediaTransport.h"
#include "Rendezvous.h"
#include "resip/dum/DialogUsageManager.h"
#include "resip/dum/InviteSession.h"
#include "resip/dum/Profile.h"
#include "resip/rutil/Log.h"
#include "resip/stack/Helper.h"

#include <memory>
#include <string>

// Takes a call from its first ring to running media and reacts to later re-INVITEs. The operations
// share one pattern: a step that fails sets a flag, the later steps are skipped, and true is
// returned with a text in err. Ringing, connecting and answering first ask stateFsm() for the
// transition; a refusal writes err but returns false. Answering picks codecs from the remote SDP,
// settles SRTP, starts or redirects the media stream and, except for a re-INVITE, fits the call in
// with the one in focus. Progress is reported through queued events carrying the SIP message
// concerned.
#define RESIPROCATE_SUBSYSTEM resip::Subsystem::APP

namespace brevanto
{

namespace
{
using callstate::clearErr;
using callstate::fireCallEvent;
using callstate::kErrSize;
using callstate::setErr;

typedef CallManager::CallState CS;

// The token in the peer's User-Agent that says it can do SRTP.
const char* const kSrtpToken = "(Talvo-s2n1)";

// The bandwidth test puts itself off while calls exist.
uint32_t countCalls()
{
    return CallManager::numCalls(CS::ALL_PROTOCOLS);
}
// The constructor of the one global object registers countCalls() during static initialization, so
// no start-up code has to do it. Initialization order between source files is not fixed, so the
// installer function must not depend on another file's constructed globals.
struct CallCounterInstaller
{
    CallCounterInstaller() { setBandwidthTestCallCounter(countCalls); }
} gCallCounterInstaller;

// The whole text of the first value of an extension header; false when the
// message has none.
bool extensionHeader(const resip::SipMessage& msg, const char* name, std::string& value)
{
    resip::ExtensionHeader header(name);
    // Ask exists() first: reading an absent header through a const message raises an exception in
    // reSIProcate instead of giving an empty list.
    if (!msg.exists(header))
        return false;
    const resip::StringCategories& values = msg.header(header);
    if (values.empty())
        return false;
    // The output is written on success only. A caller that reuses one string for several headers,
    // as setInProgress() does, must therefore look at the result before using the text.
    value = values.front().value().c_str();
    return true;
}

// The invite session of a stored handle; null when there is none or it is gone.
std::shared_ptr<resip::InviteSession> sessionOf(const resip::InviteSessionHandle* handle)
{
    // Locking yields a shared pointer that keeps the session alive while the caller works with it,
    // even if the stack drops its own reference meanwhile.
    return handle ? handle->lock() : std::shared_ptr<resip::InviteSession>();
}

// The SRTP decision on the peer's answer message: the negotiated outcome is
// stored, and the event reports what the channel carries: a running stream
// keeps the setting it was started with, a new one takes the call's answer.
void decideSrtp(CS* call, int32_t policy, CS::MediaStream* stream, EventListeners* listeners,
                unsigned int ua, const char* fn)
{
    // The answer message may be null. The token then counts as not seen, encryption is stored as
    // off, and the event goes out with empty Call-ID and dialog id texts.
    const resip::SipMessage* answerMsg = call->getAnswerSipMessage();
    bool tokenSeen = false;
    if (answerMsg && answerMsg->exists(resip::h_UserAgent))
    {
        std::string agent = answerMsg->header(resip::h_UserAgent).value().c_str();
        tokenSeen = agent.find(kSrtpToken) != std::string::npos;
    }
    if (tokenSeen)
        DebugLog(<< fn << "(): srtp possible");
    // Both conditions are needed. Token present with SRTP_NEVER stores false, token present with
    // another policy stores true, and no token stores false whatever the policy. The stored value
    // is what the callers hand to the media stream afterwards, so this has to run before a stream
    // is created or redirected.
    call->encryptRtp(tokenSeen && policy != CS::SRTP_NEVER);
    bool secure = stream ? stream->secure() : call->encryptRtp();
    fireCallEvent(listeners, ua, secure ? SIPSSS_SECURE_RTP : SIPSSS_NON_SECURE_RTP, answerMsg);
}

// Joins an answered call (held by the caller) with the call in focus by its
// media mode; focuses it when no call is in focus.
bool applyMediaMode(CS* call, BREV_MEDIA_MODE mode, char* err, bool traceMode, const char* fn)
{
    std::string callId = call->getCallId().c_str();
    // Lookups write into this private buffer, so that a text from searching for a focused call or
    // a channel id does not end up in the caller's err.
    char ownErr[kErrSize] = {0};
    CS* focused = CallManager::fetchCallInFocus(ownErr, true, callId);
    if (!focused)
    {
        DebugLog(<< fn << "(): "
                 << "no calls in focus. focus call_id: " << callId);
        return CallManager::focus(call, err);
    }
    // The call in focus is the answered call itself: there is nothing to hold or merge, and this
    // counts as success.
    if (!(*focused != *call))
    {
        DebugLog(<< fn << "(): "
                 << (traceMode ? "call state locked else where" : "call locked else where."));
        return false;
    }

    bool failed = false;
    // Cases leave with break, not return, because the focused record fetched above still has to be
    // released below. A new mode must do the same.
    switch (mode)
    {
    case BREV_MEDIA_MODE_FOREGROUND_DUPLEX:
        if (traceMode)
            DebugLog(<< fn << "(): "
                     << "answer call in BREV_MEDIA_MODE_FOREGROUND_DUPLEX mode: " << mode);
        // The running call is put on hold first, and focus moves only if that worked. A failed
        // hold fails the answer and leaves the focus where it was.
        failed = focused->setCallOnHold(true, err, nullptr, true);
        if (failed)
            ErrLog(<< fn << "(): "
                   << "failed to hold the call in focus: " << err);
        else
            failed = CallManager::focus(call, err);
        break;
    case BREV_MEDIA_MODE_MERGED_SIMPLEX:
        if (traceMode)
            DebugLog(<< fn << "(): "
                     << "answer call in BREV_MEDIA_MODE_MERGED_SIMPLEX mode: " << mode);
        // Muting comes before merging, and a failed mute skips the merge, so a call that should
        // only listen is not joined with its microphone open. Unlike the foreground mode, a
        // failure here is logged but leaves the result false, and the answer goes on.
        if (call->muteCall(true, err))
            ErrLog(<< fn << "(): "
                   << "failed to mute the answered call: " << err);
        else if (focused->mergeCall(call->getMediaEngineChannelId(false, ownErr), err))
            ErrLog(<< fn << "(): "
                   << "failed to merge calls: " << err);
        break;
    case BREV_MEDIA_MODE_MERGED_DUPLEX:
        if (traceMode)
            DebugLog(<< fn << "(): "
                     << "answer call in BREV_MEDIA_MODE_MERGED_DUPLEX mode: " << mode);
        // Same merge as in simplex mode without the mute, so the answered call can also speak. A
        // failed merge is logged and does not fail the answer.
        if (focused->mergeCall(call->getMediaEngineChannelId(false, ownErr), err))
            ErrLog(<< fn << "(): "
                   << "failed to merge calls: " << err);
        break;
    default:
        setErr(err, "invalid media mode!");
        ErrLog(<< fn << "(): " << err);
        failed = true;
        break;
    }

    // Release has its own error buffer: a problem here is logged without replacing the reason err
    // may already hold, and it does not change the result.
    char releaseErr[kErrSize] = {0};
    if (CallManager::releaseCallState(focused, releaseErr))
        ErrLog(<< fn << "(): "
               << "failed to release call state. " << releaseErr);
    return failed;
}

} // namespace

// ---- progress ----------------------------------------------------------------

bool CS::setInProgress(const resip::InviteSessionHandle& session, const resip::SipMessage& msg,
                       bool playTone, char* err)
{
    DebugLog(<< "setInProgress(): [called] sip_msg: " << msg.brief());
    clearErr(err);
    // On refusal none of the steps below run: no tone, no event, no 180. The return value is the
    // same false as for success, so a caller can tell the two apart only by the text in err.
    if (!stateFsm(CallState_INPROGRESS))
    {
        setErr(err, "state change CallState_INPROGRESS not in this state");
        ErrLog(<< "setInProgress(): " << err);
        return false;
    }
    // The handle kept here is the one answerInbound() later needs to send its answer or to reject
    // the call.
    setSessionHandle(session);

    // A placed call gets ring-back unless it is already playing. A received call rings when the
    // SIP call count is at most 1; with a count of 2 it gets the call-waiting tone instead, so a
    // running conversation is not drowned by ringing.
    if (playTone && mAvEvents)
    {
        bool failed = false;
        if (mOutbound)
        {
            if (!mAvEvents->isRingBack())
                failed = mAvEvents->playRingBack(err);
        }
        else if (CallManager::numCalls(SIP) <= 1)
            failed = mAvEvents->playRinging(err);
        else
            failed = mAvEvents->playCallWaiting(err);
        // A tone that fails to start ends the operation early: no progress events are queued, the
        // headers are not read, and a received call gets no 180 response from here.
        if (failed)
        {
            ErrLog(<< "setInProgress(): " << err);
            DebugLog(<< "setInProgress(): [exiting] err: " << true);
            return true;
        }
    }

    // A received call is announced with two events, incoming before in-progress; a placed call
    // produces just the second.
    if (!mOutbound)
        fireCallEvent(mEventListeners, mUaId, BREVSS_INCOMING, &msg);
    fireCallEvent(mEventListeners, mUaId, BREVSS_INPROGRESS, &msg);

    std::string value;
    if (extensionHeader(msg, "CQBM", value))
    {
        DebugLog(<< "setInProgress(): cqbm present: " << value);
        {
            // The lock covers just the assignment and is gone before the event is queued. A
            // listener that reacts to the event therefore finds the value stored and does not meet
            // a held mutex.
            resip::Lock lock(mPeerCqbmMutex, resip::VOCAL_WRITELOCK);
            mPeerCqbm = value;
        }
        fireCallEvent(mEventListeners, mUaId, BREVSS_PEER_NETQUALITY_REPORT, &msg);
    }
    if (extensionHeader(msg, "RemoteIP", value))
    {
        DebugLog(<< "setInProgress(): Remote IP present: " << value);
        {
            // Address and flag change under one write lock, since getLbsValue() reads the flag
            // under the same mutex and refuses a lookup until it is set. The location event
            // follows once both are in place.
            resip::Lock lock(mLbsMutex, resip::VOCAL_WRITELOCK);
            mRemoteIp = value;
            mRemoteIpSet = true;
        }
        fireCallEvent(mEventListeners, mUaId, BREVSS_LBS_LOCATION_MAP, &msg);
    }

    bool result = false;
    // Only a received call is answered with 180 Ringing. For a placed call the peer does the
    // ringing, and its Jabber id is read later, in setConnected().
    if (!mOutbound)
    {
        // The response is owned here until it is handed to the stack, so the branch without a
        // profile frees it on the way out.
        std::unique_ptr<resip::SipMessage> ringing(resip::Helper::makeResponse(msg, 180));
        resip::SharedPtr<resip::MasterProfile> profile;
        if (mDum)
            profile = mDum->getMasterProfile();
        // A missing mDum also ends up here, because the profile then stays null. That is why the
        // send below needs no null check of its own.
        if (!profile)
        {
            ErrLog(<< "setInProgress(): master profile is null");
            result = true;
        }
        else
        {
            // A provisional response that sets up an early dialog needs a Contact so that the peer
            // can address later requests to it. If makeResponse() supplied none, the profile's
            // default From address stands in.
            if (!ringing->exists(resip::h_Contacts) || ringing->header(resip::h_Contacts).empty())
            {
                resip::NameAddr contact = profile->getDefaultFrom();
                DebugLog(<< "setInProgress(): provisional dialog forming response contact: "
                         << contact);
                ringing->header(resip::h_Contacts).push_back(contact);
            }
            bool cqbmFailed = false;
            char cqbmErr[kErrSize] = {0};
            std::string cqbm =
                CallManager::getCallQualityBitmask(mOwnNetQuality, &cqbmFailed, cqbmErr);
            // Our own network quality travels in the same header that is read from the peer's
            // message above. On a message that is not const, header() creates the missing entry,
            // so no exists() test is needed.
            ringing->header(resip::ExtensionHeader("CQBM"))
                .push_back(resip::StringCategory(resip::Data(cqbm.c_str())));
            // release() passes ownership to the shared pointer; ringing is null from here on and
            // must not be used again.
            mDum->send(resip::SharedPtr<resip::SipMessage>(ringing.release()));
        }

        // Subject and Jabber id are taken over only once the 180 has been handed to the stack.
        // Without a profile neither is stored and neither event is sent.
        if (!result)
        {
            if (msg.exists(resip::h_Subject))
            {
                std::string subject = msg.header(resip::h_Subject).value().c_str();
                DebugLog(<< "setInProgress(): Subject line present: " << subject);
                {
                    resip::Lock lock(mSubjectMutex, resip::VOCAL_WRITELOCK);
                    mSubject = subject;
                }
                fireCallEvent(mEventListeners, mUaId, BREVSS_INCOMING_SUBJECTLINE, &msg);
            }
            if (extensionHeader(msg, "JabberID", value))
            {
                DebugLog(<< "setInProgress(): jabber id line present: " << value);
                {
                    resip::Lock lock(mJabberIdMutex, resip::VOCAL_WRITELOCK);
                    mCallerJabberId = value;
                }
                fireCallEvent(mEventListeners, mUaId, BREVSS_INCOMING_XMPP_ID, &msg);
            }
        }
    }
    DebugLog(<< "setInProgress(): [exiting] err: " << result);
    return result;
}

// Returns false on each path, a refused state and a session that has already ended included.
// Callers learn of a refusal from err; a dead session shows only in the log and in the missing
// connected event.
bool CS::setConnected(const resip::InviteSessionHandle& session, const resip::SipMessage& msg,
                      char* err)
{
    DebugLog(<< "setConnected(): [called] sip_msg: " << msg.brief());
    clearErr(err);
    if (!stateFsm(CallState_CONNECTED))
    {
        setErr(err, "state change CallState_CONNECTED not in this state");
        ErrLog(<< "setConnected(): " << err);
        return false;
    }

    // The tone started by setInProgress() is stopped if it is still playing. Errors go to a local
    // buffer and the log, since a tone that will not stop is no reason to fail a connected call.
    if (mAvEvents)
    {
        char toneErr[kErrSize] = {0};
        if (mOutbound)
        {
            if (mAvEvents->isRingBack() && mAvEvents->stopRingBack(toneErr))
                ErrLog(<< "setConnected(): " << toneErr);
        }
        else if (mAvEvents->isRinging() && mAvEvents->stopRinging(toneErr))
            ErrLog(<< "setConnected(): " << toneErr);
    }

    setSessionHandle(session);

    std::string value;
    // For a placed call the peer's id arrives with its response. For a received call it came with
    // the first message and was stored in setInProgress(), so it is not read again.
    if (mOutbound && extensionHeader(msg, "JabberID", value))
    {
        DebugLog(<< "setConnected(): jabber id line present: " << value);
        {
            resip::Lock lock(mJabberIdMutex, resip::VOCAL_WRITELOCK);
            mCallerJabberId = value;
        }
        fireCallEvent(mEventListeners, mUaId, BREVSS_INCOMING_XMPP_ID, &msg);
    }

    // The call may have ended while this message was on its way. The connected events are queued
    // only for a session that still exists and is not terminated.
    std::shared_ptr<resip::InviteSession> invite = session.lock();
    if (!invite || invite->isTerminated())
        WarningLog(<< "setConnected(): call was disconnected/terminated!");
    else
    {
        fireCallEvent(mEventListeners, mUaId, BREVSS_CONNECTED, &msg);
        if (mEventListeners)
            mEventListeners->fireEventReceived("Connected",
                                               static_cast<BREV_HELPSTRING_INTENSITY>(0), mUaId,
                                               CallManager::extractCallId(msg).c_str());
    }
    DebugLog(<< "setConnected(): [exiting] err: " << false);
    return false;
}

// ---- answering ---------------------------------------------------------------

bool CS::answer(char* err)
{
    // For a received call, answering sends our SDP to the peer. For a placed call it means acting
    // on the answer the peer has sent, so nothing goes out.
    return mOutbound ? answerOutbound(err) : answerInbound(err);
}

// Works through channel, remote SDP, codecs, SRTP, local SDP, rendezvous, media stream and media
// mode, and only then sends the answer. A failure in one of these steps skips the rest and ends or
// rejects the session at the bottom. A refused state change returns before that and leaves the
// session alone.
bool CS::answerInbound(char* err)
{
    DebugLog(<< "answerInbound(): [called]");
    clearErr(err);
    if (!stateFsm(CallState_ANSWER))
    {
        setErr(err, "state change CallState_ANSWER not in this state");
        ErrLog(<< "answerInbound(): " << err);
        return false;
    }

    bool failed = false;
    CallStateSdp* remote = nullptr;
    CallStateSdp* local = nullptr;
    // A negative id means failure. The chain that follows also assigns remote inside its
    // condition, so remote is not null wherever failed is still false.
    int channel = getMediaEngineChannelId(true, err);
    if (channel < 0)
    {
        ErrLog(<< "answerInbound(): invalid channel id: " << channel << " " << err);
        failed = true;
    }
    else if (!(remote = getRemoteSdp(err)))
    {
        ErrLog(<< "answerInbound(): no answer sdp available! " << err);
        fireCallEvent(mEventListeners, mUaId, BREVSS_CODEC_SELECTION_FAILED, getInviteSipMessage());
        failed = true;
    }

    if (!failed)
    {
        if (remote->codecSelection(err))
        {
            fireCallEvent(mEventListeners, mUaId, BREVSS_CODEC_SELECTION_OK, getInviteSipMessage());
            decideSrtp(this, mSrtpPolicy, mMediaStream, mEventListeners, mUaId, __func__);
        }
        else
        {
            ErrLog(<< "answerInbound(): codec selection failed: " << err);
            // The detailed reason is logged first, because this replaces it with a general text
            // for the caller.
            setErr(err, "codec selection failed");
            fireCallEvent(mEventListeners, mUaId, BREVSS_CODEC_SELECTION_FAILED,
                          getInviteSipMessage());
            failed = true;
        }
    }

    if (!failed)
    {
        local = makeLocalSdp(err, remote);
        // Both the record and the SDP inside it are checked here, which the rendezvous steps and
        // the final provideAnswer() rely on when they dereference them.
        if (!local || !local->sdp())
        {
            ErrLog(<< "answerInbound(): makeOfferSdp failed! " << err);
            failed = true;
        }
    }

    if (!failed && mRendezvous)
    {
        DebugLog(<< "answerInbound(): re-validate redezvous");
        // The earlier verdict is dropped and serviceResolve() sets the flag anew through the
        // pointer it is given. With no From header the lookup runs with empty user and host.
        mRendezvous = false;
        std::string user;
        std::string host;
        const resip::SipMessage* invite = getInviteSipMessage();
        if (invite && invite->exists(resip::h_From))
        {
            user = invite->header(resip::h_From).uri().user().c_str();
            host = invite->header(resip::h_From).uri().host().c_str();
        }
        DebugLog(<< "answerInbound(): re-validate redezvous for user: " << user);
        char address[32] = {0};
        unsigned short port = 0;
        if (Rendezvous::serviceResolve(user.c_str(), host.c_str(), &mRendezvous, address,
                                       sizeof(address), &port, err))
        {
            // A failed lookup does not fail the call. The flag is cleared again, the error text is
            // wiped, and answering continues without rendezvous.
            WarningLog(<< "answerInbound(): rendezvous service resolve error: " << err);
            mRendezvous = false;
            clearErr(err);
        }
        else if (mRendezvous)
            DebugLog(<< "answerInbound(): resolved addr: " << address << " resolved port: " << port
                     << " for " << user);
        else
            DebugLog(<< "answerInbound(): No rendezvous entries for " << user);

        if (mRendezvous)
        {
            unsigned n = local->numberOfConnections();
            Connection** offered = local->offeredConnections();
            if (n < 1 || !offered)
            {
                setErr(err, "failed to create an offer sdp");
                ErrLog(<< "answerInbound(): " << err);
                failed = true;
            }
            else
            {
                Connection* pair = nullptr;
                // The first UDP or TCP connection wins: with another protocol at index 0, UDP at 1
                // and TCP at 2, index 1 is taken. A null entry stops the search, so if nothing was
                // found before it, the answer fails.
                for (unsigned i = 0; i < n; ++i)
                {
                    if (!offered[i])
                    {
                        ErrLog(<< "answerInbound(): failed to create an offer sdp");
                        break;
                    }
                    if (offered[i]->protocol() == Connection::CONNECTION_UDP ||
                        offered[i]->protocol() == Connection::CONNECTION_TCP)
                    {
                        pair = offered[i];
                        break;
                    }
                }
                if (!pair)
                {
                    setErr(err, "failed to obtain a connection pair");
                    ErrLog(<< "answerInbound(): " << err);
                    failed = true;
                }
                else
                {
                    char header[kErrSize] = {0};
                    if (Rendezvous::getRendezvousSipHeader(header, sizeof(header), address, port,
                                                           pair->getLocalBindingPort1(), err))
                    {
                        ErrLog(<< "answerInbound(): " << err);
                        failed = true;
                    }
                    else
                    {
                        DebugLog(<< "answerInbound(): redezvous validated");
                        // The rendezvous data goes to the peer in the session information field of
                        // our SDP, so it must be in place before provideAnswer() sends that SDP.
                        local->sdp()->session().information() = resip::Data(header);
                        // The parameter block is allocated once and reused by later answers.
                        // snprintf cuts an address that is too long and still terminates it.
                        if (!mPeerRendezvousParams)
                            mPeerRendezvousParams = new PeerRendezvousParams();
                        snprintf(mPeerRendezvousParams->address,
                                 sizeof(mPeerRendezvousParams->address), "%s", address);
                    }
                }
            }
        }
    }

    if (!failed)
    {
        CodecSelection* selection = remote->codecSelection(err);
        // With the remote side on hold no stream is started, but the call still gets its media
        // mode and its answer.
        if (selection && remote->isOnRfc3264Hold())
            WarningLog(<< "answerInbound(): unicast media streams on hold (RFC 3264)");
        else
        {
            DebugLog(<< "answerInbound(): start media streams");
            // A stream that already exists is given the new SDPs instead of being replaced. It
            // receives no encryption argument here, which is why decideSrtp() reports such a
            // stream's own setting.
            if (mMediaStream)
            {
                ErrLog(<< "answerInbound(): existing media stream?");
                mMediaStream->setSdps(local, remote, mPeerRendezvousParams);
            }
            else
                mMediaStream = new MediaStream(mMediaEngine, local, remote, encryptRtp(), channel,
                                               mRendezvous, mPeerRendezvousParams);
            // start() works on a copy, so its verdict can be compared with the record's flag. If
            // the flag was true and the copy comes back false, the rendezvous data is taken out of
            // the SDP before the peer sees it.
            bool rendezvous = mRendezvous;
            if (mMediaStream->start(rendezvous, err))
            {
                ErrLog(<< "answerInbound(): " << err);
                failed = true;
            }
            else if (!rendezvous && mRendezvous)
            {
                DebugLog(<< "answerInbound(): media stream modified rendezvous status to FALSE");
                local->sdp()->session().information() = resip::Data::Empty;
            }
        }
    }

    if (!failed)
    {
        // A record whose mode was never set (a transferred call) takes the
        // foreground, like a call the user answers while another one runs.
        BREV_MEDIA_MODE mode = mMediaModeSet ? mMediaMode : BREV_MEDIA_MODE_FOREGROUND_DUPLEX;
        // Joining the focused call happens before the answer is sent, so a failed hold or an
        // invalid mode can still turn into a rejection.
        failed = applyMediaMode(this, mode, err, true, __func__);
    }

    // Kept apart from failed so that a session found terminated below reports an error without
    // entering the branch that ends or rejects it; there is nothing left to end.
    bool result = failed;
    if (!failed)
    {
        const resip::InviteSessionHandle* handle = getSessionHandle();
        // Without a stored handle the sending step is skipped and the result stays false.
        if (handle)
        {
            std::shared_ptr<resip::InviteSession> session = sessionOf(handle);
            if (!session || session->isTerminated())
            {
                setErr(err, "51000:Call terminated");
                ErrLog(<< "answerInbound(): " << err);
                result = true;
            }
            else
                session->provideAnswer(*local->sdp());
        }
    }
    else
    {
        ErrLog(<< "answerInbound(): error while answering call. end session");
        std::shared_ptr<resip::InviteSession> session = sessionOf(getSessionHandle());
        if (session)
        {
            // A connected session is closed with end(). One not yet connected is refused with 500,
            // SIP's server internal error, after the ringing has been stopped. The tone error has
            // its own buffer so that err keeps the reason for the failure.
            if (session->isConnected())
                session->end();
            else
            {
                if (mAvEvents && mAvEvents->isRinging())
                {
                    DebugLog(<< "answerInbound(): stopping stopRinging ...");
                    char toneErr[kErrSize] = {0};
                    mAvEvents->stopRinging(toneErr);
                }
                session->reject(500);
            }
        }
    }
    DebugLog(<< "answerInbound(): [exiting] err: " << result);
    return result;
}

// Applies the peer's answer to a placed call. Compared with answerInbound() it parses the remote
// SDP explicitly, reports DTMF support, makes no local SDP and sends nothing. On failure it
// returns true without ending or rejecting the session.
bool CS::answerOutbound(char* err)
{
    DebugLog(<< "answerOutbound(): [called]");
    clearErr(err);
    if (!stateFsm(CallState_ANSWER))
    {
        setErr(err, "state change CallState_ANSWER not in this state");
        ErrLog(<< "answerOutbound(): " << err);
        return false;
    }

    bool failed = false;
    CallStateSdp* remote = nullptr;
    int channel = getMediaEngineChannelId(true, err);
    if (channel < 0)
    {
        ErrLog(<< "answerOutbound(): invalid channel id: " << channel << " " << err);
        failed = true;
    }
    else if (!(remote = getRemoteSdp(err)))
    {
        ErrLog(<< "answerOutbound(): no answer sdp available! " << err);
        fireCallEvent(mEventListeners, mUaId, BREVSS_CODEC_SELECTION_FAILED, getInviteSipMessage());
        failed = true;
    }
    else if (remote->parseSdp(err))
    {
        ErrLog(<< "answerOutbound(): " << err);
        fireCallEvent(mEventListeners, mUaId, BREVSS_CODEC_SELECTION_FAILED, getInviteSipMessage());
        failed = true;
    }
    else
    {
        // Wipes any text left by the steps that succeeded, so that err stays empty unless a later
        // step writes to it. Two DTMF events follow, one for out-of-band and one for in-band, each
        // saying on or off; a peer supporting just the first yields OOB_ON and IB_OFF.
        clearErr(err);
        fireCallEvent(mEventListeners, mUaId,
                      remote->rfc2833DtmfSupported() ? BREVSS_DTMF_OOB_ON : BREVSS_DTMF_OOB_OFF,
                      getInviteSipMessage());
        fireCallEvent(mEventListeners, mUaId,
                      remote->inBandDtmfSupported() ? BREVSS_DTMF_IB_ON : BREVSS_DTMF_IB_OFF,
                      getInviteSipMessage());
    }

    if (!failed)
    {
        if (remote->codecSelection(err))
        {
            fireCallEvent(mEventListeners, mUaId, BREVSS_CODEC_SELECTION_OK, getInviteSipMessage());
            decideSrtp(this, mSrtpPolicy, mMediaStream, mEventListeners, mUaId, __func__);
        }
        else
        {
            ErrLog(<< "answerOutbound(): codec selection failed: " << err);
            setErr(err, "codec selection failed");
            fireCallEvent(mEventListeners, mUaId, BREVSS_CODEC_SELECTION_FAILED,
                          getInviteSipMessage());
            failed = true;
        }
    }

    if (!failed)
    {
        // The local SDP already held by the record is used, because our side has made its offer
        // and must not build a new one now.
        CallStateSdp* local = getLocalSdp(err);
        if (remote->isOnRfc3264Hold())
            WarningLog(<< "answerOutbound(): unicast media streams on hold (RFC 3264)");
        else
        {
            DebugLog(<< "answerOutbound(): start media streams");
            if (mMediaStream)
            {
                ErrLog(<< "answerOutbound(): existing media stream?");
                mMediaStream->setSdps(local, remote, mPeerRendezvousParams);
            }
            else
                mMediaStream = new MediaStream(mMediaEngine, local, remote, encryptRtp(), channel,
                                               mRendezvous, mPeerRendezvousParams);
            bool rendezvous = false;
            if (mMediaStream->start(rendezvous, err))
            {
                ErrLog(<< "answerOutbound(): " << err);
                failed = true;
            }
        }
    }

    if (!failed)
    {
        BREV_MEDIA_MODE mode = mMediaModeSet ? mMediaMode : BREV_MEDIA_MODE_FOREGROUND_DUPLEX;
        // Same joining rules as for a received call, foreground being the default when no mode was
        // set. The false argument only leaves out some trace output.
        failed = applyMediaMode(this, mode, err, false, __func__);
    }
    DebugLog(<< "answerOutbound(): [exiting] err: " << failed);
    return failed;
}

// Applies a re-INVITE to the running stream. It asks for no state change and leaves focus, hold
// and mute as they are. With a re-INVITE at hand, an incoming event is followed by exactly one
// succeeded or failed event; without one, none of the three is sent.
bool CS::answerModified(char* err)
{
    clearErr(err);
    const resip::SipMessage* reinvite = getReinviteSipMessage();
    bool failed = false;
    CallStateSdp* sdp = nullptr;
    if (reinvite)
        fireCallEvent(mEventListeners, mUaId, BREVSS_RIN_INCOMING, reinvite);
    else
    {
        ErrLog(<< "answerModified(): no reinvite message located");
        failed = true;
    }

    if (!failed)
    {
        int channel = getMediaEngineChannelId(true, err);
        if (channel < 0)
        {
            ErrLog(<< "answerModified(): invalid channel id: " << channel << " " << err);
            failed = true;
        }
        else if (!(sdp = getReinviteSdp(err)))
        {
            ErrLog(<< "answerModified(): no answer sdp available! " << err);
            fireCallEvent(mEventListeners, mUaId, BREVSS_CODEC_SELECTION_FAILED,
                          getInviteSipMessage());
            failed = true;
        }
        else if (sdp->parseSdp(err))
        {
            ErrLog(<< "answerModified(): " << err);
            fireCallEvent(mEventListeners, mUaId, BREVSS_CODEC_SELECTION_FAILED,
                          getInviteSipMessage());
            failed = true;
        }
    }

    if (!failed)
    {
        clearErr(err);
        if (sdp->codecSelection(err))
        {
            fireCallEvent(mEventListeners, mUaId, BREVSS_CODEC_SELECTION_OK, getInviteSipMessage());
            // A running stream is reported with the setting it has at this moment. The newly
            // stored decision reaches it afterwards, through redirect().
            decideSrtp(this, mSrtpPolicy, mMediaStream, mEventListeners, mUaId, __func__);
        }
        else
        {
            ErrLog(<< "answerModified(): codec selection failed: " << err);
            setErr(err, "codec selection failed");
            fireCallEvent(mEventListeners, mUaId, BREVSS_CODEC_SELECTION_FAILED,
                          getInviteSipMessage());
            failed = true;
        }
    }

    if (!failed)
    {
        DebugLog(<< "answerModified(): start media streams");
        // A re-INVITE changes an existing stream in place and does not create one. If the call has
        // none, the operation fails with a text of its own.
        if (mMediaStream)
        {
            if (mMediaStream->redirect(sdp, encryptRtp(), mRendezvous, err))
            {
                ErrLog(<< "answerModified(): " << err);
                failed = true;
            }
        }
        else
        {
            ErrLog(<< "answerModified(): no existing media stream?");
            setErr(err, "invalid call state!");
            failed = true;
        }
    }

    if (!failed)
    {
        fireCallEvent(mEventListeners, mUaId, BREVSS_RIN_SUCCEEDED, reinvite);
        DebugLog(<< "answerModified(): [exiting] err: " << false);
        return false;
    }
    // The failed event needs the message, so it is sent only when there was one. In the other case
    // no earlier step has set a text, and err is filled here.
    if (reinvite)
        fireCallEvent(mEventListeners, mUaId, BREVSS_RIN_FAILED, reinvite);
    else
    {
        setErr(err, "invalid call state");
        ErrLog(<< "answerModified(): " << err);
    }
    DebugLog(<< "answerModified(): [exiting] err: " << true);
    return true;
}

} // namespace brevanto
