// Mute, local hold, termination of a call record, and the hang-up of the
// engine facade.
#include "CallManager.h"

#include "AVEvents.h"
#include "CallStateInternal.h"
#include "MediaStream.h"
#include "resip/dum/DialogUsageManager.h"
#include "resip/dum/InviteSession.h"
#include "resip/rutil/Log.h"
#include "resip/stack/Helper.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

// Changes the media and signalling state of one call and tells the event listeners about it. Mute
// and hold act on the call's media engine channel first and report an event only after that
// worked, using the call's INVITE to identify it. Terminating a call record undoes mute and hold
// through those same two methods before its media stream stops. The hang-up fetches a call state,
// picks the SIP way to end the call from its session and direction, releases the state, and
// deletes it by id afterwards. A state that has been released must not be touched again, which
// fixes the order of most steps there.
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

// Hold music: a wave file, looped, in place of the microphone.
const float kHoldMusicScale = 0.8f;
// What a received call that the user hangs up before answering is told.
const int kDeclineStatus = 603;
} // namespace

// Returns true on failure, with the reason in err, and false on success. The listeners hear of the
// change only when both the channel and the INVITE were found.
bool CS::muteCall(bool mute, char* err)
{
    DebugLog(<< "muteCall(): [called] with " << mute);
    clearErr(err);
    int channel = getMediaEngineChannelId(false, err);
    if (channel < 0)
    {
        setErr(err, "invalid channle id!");
        ErrLog(<< "muteCall(): " << err);
        DebugLog(<< "muteCall(): [exiting] err: " << true);
        return true;
    }
    // The id held by the call is not the engine's own number, so getChannel translates it first;
    // setCallOnHold does the same.
    if (MediaEngine::muteChannel(MediaEngine::getChannel(channel), mute, err))
    {
        ErrLog(<< "muteCall(): " << err);
        DebugLog(<< "muteCall(): [exiting] err: " << true);
        return true;
    }
    // The event needs the INVITE. The channel has already been switched by now, so a true result
    // from this branch does not mean that the mute state stayed as it was.
    const resip::SipMessage* invite = getInviteSipMessage();
    if (!invite)
    {
        setErr(err, "invalid call state");
        ErrLog(<< "muteCall(): " << err);
        DebugLog(<< "muteCall(): [exiting] err: " << true);
        return true;
    }
    fireCallEvent(mEventListeners, mUaId, mute ? BREVSS_MUTE_ON : BREVSS_MUTE_OFF, invite);
    DebugLog(<< "muteCall(): [exiting] err: " << false);
    return false;
}

// Returns true on failure, like muteCall. stopPlayout matters only when hold is switched on;
// switching it off restarts playout in either case. A null or empty holdMusicFile gives a silent
// hold, which counts as success.
bool CS::setCallOnHold(bool hold, char* err, const char* holdMusicFile, bool stopPlayout)
{
    DebugLog(<< "setCallOnHold(): [called] " << (hold ? "ON" : "OFF")
             << " for file: " << (holdMusicFile ? holdMusicFile : "null"));
    clearErr(err);
    // The write lock is held until the method returns, so the flag, the media steps and the event
    // of one hold change cannot interleave with another change. The listeners are therefore called
    // with this lock held.
    resip::Lock lock(mOnHoldMutex, resip::VOCAL_WRITELOCK);
    // Set before the media work and not rolled back, so the flag records the requested state even
    // when a later step fails.
    mOnHold = hold;

    bool result = false;
    int channel = getMediaEngineChannelId(false, err);
    if (channel < 0)
    {
        setErr(err, "invalid channel id");
        ErrLog(<< "setCallOnHold(): " << err);
        result = true;
    }
    else
    {
        // The music plays and stops on the call's own channel.
        int kitChannel = MediaEngine::getChannel(channel);
        // Takes the messages of steps whose failure does not fail the hold, so that err carries
        // only errors that are also returned.
        char ignored[kErrSize] = {0};
        if (hold)
        {
            MediaEngine::muteChannel(kitChannel, true, ignored);
            // The two steps are chained: if stopping playout fails, no music is started. If it
            // succeeds or was not asked for, the condition is false and control moves on to the
            // music test.
            if (stopPlayout && MediaEngine::stopPlayout(kitChannel, err))
            {
                ErrLog(<< "setCallOnHold(): " << err);
                result = true;
            }
            else if (holdMusicFile && holdMusicFile[0] &&
                     MediaEngine::playFileAsMicrophoneOverChannel(
                         kitChannel, holdMusicFile, MediaEngine::ME_FILE_WAVE, kHoldMusicScale,
                         true, false, err))
            {
                setErr(err, "error while playing hold music");
                ErrLog(<< "setCallOnHold(): " << err);
                result = true;
            }
        }
        else
        {
            MediaEngine::muteChannel(kitChannel, false, ignored);
            MediaEngine::startPlayout(kitChannel, ignored);
            // Called whether or not music was started, since the method does not remember which
            // file, if any, was used for the hold. Of the three undo steps, only this one can make
            // the method fail.
            if (MediaEngine::stopFileAsMicrophoneOverChannel(kitChannel, err))
            {
                setErr(err, "error while stopping hold music");
                ErrLog(<< "setCallOnHold(): " << err);
                result = true;
            }
        }
    }

    if (!result)
    {
        const resip::SipMessage* invite = getInviteSipMessage();
        if (invite)
            fireCallEvent(mEventListeners, mUaId, hold ? BREVSS_HOLD_ON : BREVSS_HOLD_OFF, invite);
        else
        {
            setErr(err, "invalid call state");
            ErrLog(<< "setCallOnHold(): " << err);
            result = true;
        }
    }
    DebugLog(<< "setCallOnHold(): [exiting] err: " << result);
    return result;
}

bool CS::terminate(char* err)
{
    DebugLog(<< "terminate(): [called]");
    clearErr(err);
    // The state machine acts as the gate: if it refuses the change, the method leaves before any
    // flag is set or any tone or media is stopped.
    if (!stateFsm(CallState_TERMINATED))
    {
        setErr(err, "state change CallState_TERMINATED not in this state");
        ErrLog(<< "terminate(): " << err);
        return false;
    }
    // hangupFocused reads this flag and then only releases the call, so a second hang-up does not
    // send another CANCEL or rejection.
    isTerminating(true);

    if (mAvEvents)
    {
        // Tone errors go to their own buffer and are only logged; a tone that will not stop does
        // not hold up the rest of the termination.
        char toneErr[kErrSize] = {0};
        if (mAvEvents->isRingBack())
        {
            if (mAvEvents->stopRingBack(toneErr))
                ErrLog(<< "terminate(): " << toneErr);
        }
        else if (mAvEvents->isRinging() && mAvEvents->stopRinging(toneErr))
            ErrLog(<< "terminate(): " << toneErr);
    }

    isShuttingDown(true);
    int channel = getMediaEngineChannelId(false, err);
    // Without a channel there is no mute, hold or stream to undo, so the method ends here. The
    // state change, both flags and the stopped tones remain in effect.
    if (channel < 0)
    {
        setErr(err, "no channel id set!");
        WarningLog(<< "terminate(): " << err);
        DebugLog(<< "terminate(): [exiting] err: " << true);
        return true;
    }

    // Mute and hold are undone while the channel is still running, before the stream stops. Both
    // calls also fire their OFF events, so listeners see mute and hold end before the call does.
    // Their results do not affect the return value.
    if (isCallMuted(err))
        muteCall(false, err);
    if (isCallOnHold())
        setCallOnHold(false, err, nullptr, true);

    bool result = false;
    // Only the stream's own stop decides the result from here. With no stream, err is cleared so
    // that text left by the unmute or unhold does not accompany a successful return.
    if (mMediaStream)
    {
        DebugLog(<< "terminate(): stop media streams");
        result = mMediaStream->stop(err);
        if (result)
            ErrLog(<< "terminate(): " << err);
    }
    else
        clearErr(err);
    DebugLog(<< "terminate(): [exiting] err: " << result);
    return result;
}

// Ends the call named by callId or, if that is null or empty, the first one in the focused map's
// order. Only a call belonging to ua is ended. The return value comes from deleting the call state
// alone: it is false when nothing is deleted, and an error from terminate is logged but not
// returned.
bool CallManager::hangupFocused(resip::DialogUsageManager* dum, CBrevantoAPI*, unsigned int ua,
                                char* err, const char* callId)
{
    DebugLog(<< "CallManager::hangupFocused(): [called]");
    {
        resip::Lock lock(mFocusedCallsMapRwMutex, resip::VOCAL_READLOCK);
        DebugLog(<< "CallManager::hangupFocused(): focused calls: " << mFocusedCallsMap.size());
    }

    std::string id;
    bool fromFocus = false;
    if (callId && callId[0])
    {
        id = callId;
        DebugLog(<< "CallManager::hangupFocused(): [called] for call_id: " << id);
    }
    else
    {
        // The id is copied out under the lock, so the lock is free again before the call state is
        // fetched and listeners are called.
        resip::Lock lock(mFocusedCallsMapRwMutex, resip::VOCAL_READLOCK);
        if (!mFocusedCallsMap.empty())
        {
            id = mFocusedCallsMap.begin()->first;
            // Remembered because the wildcard events at the end are skipped for a call picked from
            // the map.
            fromFocus = true;
            DebugLog(<< "CallManager::hangupFocused():  ending call: " << id);
        }
    }

    std::vector<std::string> cleanup;
    if (!id.empty())
    {
        // A state that is found must be given back with releaseCallState on every path below,
        // including the one through the exception handler.
        CallState* cs = fetchCallState(id, false, std::string());
        char releaseErr[kErrSize] = {0};
        if (!cs)
        {
            ErrLog(<< "CallManager::hangupFocused():  error! could not get call state for: " << id);
            // The id is still queued, so deleteCallState gets the chance to remove whatever is
            // left under it.
            cleanup.push_back(id);
        }
        else if (cs->uaId() != ua)
        {
            // The call belongs to another user agent, so it is left running and only the fetched
            // state is given back.
            DebugLog(<< "CallManager::hangupFocused(): uid: " << ua << " uid2: " << cs->uaId());
            if (releaseCallState(cs, releaseErr))
                ErrLog(<< "CallManager::hangupFocused(): " << releaseErr);
        }
        else
        {
            DebugLog(<< "CallManager::hangupFocused(): uid: " << ua << " uid2: " << cs->uaId());
            // Names the action in progress, so that the handler below can log where an exception
            // came from.
            const char* step = "checking the call";
            try
            {
                bool terminating = cs->isTerminating();
                DebugLog(<< "CallManager::hangupFocused(): cs terminating: " << terminating);
                const resip::InviteSessionHandle* handle = cs->getSessionHandle();
                // Holding the shared pointer keeps the session alive through the tests and
                // branches below. A missing handle and an expired one both end up as an empty
                // pointer.
                std::shared_ptr<resip::InviteSession> session =
                    handle ? handle->lock() : std::shared_ptr<resip::InviteSession>();

                // An established call is ended through its session and is not queued for deletion
                // here. A call already terminating is merely released. Anything else, such as a
                // call still ringing, is cancelled or declined, terminated and then deleted.
                if (!terminating && session && session->isConnected())
                {
                    DebugLog(<< "CallManager::hangupFocused():  ending call via invite session "
                                "handle");
                    // The handle was reached through cs, which is released before the session
                    // ends, so a copy is needed to outlive it.
                    resip::InviteSessionHandle copy = *handle;
                    step = "releaseCallState";
                    if (releaseCallState(cs, releaseErr))
                        ErrLog(<< "CallManager::hangupFocused(): " << releaseErr);
                    cs = nullptr;
                    // Has its own handler so that an exception from end() does not reach the outer
                    // one, which would queue the call for deletion.
                    try
                    {
                        std::shared_ptr<resip::InviteSession> s = copy.lock();
                        if (s)
                            s->end();
                    }
                    catch (const std::exception& e)
                    {
                        ErrLog(<< "CallManager::hangupFocused(): exception while terminating call"
                               << " " << e.what());
                    }
                }
                else if (terminating)
                {
                    DebugLog(<< "CallManager::hangupFocused(): nothing to do");
                    step = "releaseCallState";
                    if (releaseCallState(cs, releaseErr))
                        ErrLog(<< "CallManager::hangupFocused(): " << releaseErr);
                    cs = nullptr;
                }
                else
                {
                    DebugLog(<< "CallManager::hangupFocused(): "
                             << (session ? "session handle not connected"
                                         : "session handle is null"));
                    const resip::SipMessage* invite = cs->getInviteSipMessage();
                    step = "ending the call";
                    if (invite && cs->mOutbound)
                    {
                        // A placed call that rings: cancel our INVITE.
                        DebugLog(<< "CallManager::hangupFocused():  ending call via CANCEL");
                        DebugLog(<< "CallManager::hangupFocused():  ending call via CANCEL "
                                 << invite->brief());
                        step = "makeCancel";
                        std::unique_ptr<resip::SipMessage> cancel(
                            resip::Helper::makeCancel(*invite));
                        DebugLog(<< "CallManager::hangupFocused():  ending call via CANCEL "
                                 << cancel->brief());
                        // A CANCEL is matched to its INVITE by the branch of the topmost Via, so
                        // the INVITE's transaction id is copied there. With a different branch the
                        // peer could not tell which request is being cancelled.
                        if (cancel->exists(resip::h_Vias) && !cancel->header(resip::h_Vias).empty())
                            cancel->header(resip::h_Vias).front().param(resip::p_branch) =
                                invite->getTransactionId();
                        else
                            ErrLog(<< "CallManager::hangupFocused(): missing h_Vias in SIP "
                                      "message!");
                        step = "send";
                        // release() hands ownership to the shared pointer for sending. Without a
                        // dum nothing is sent and the unique_ptr frees the message.
                        if (dum)
                            dum->send(resip::SharedPtr<resip::SipMessage>(cancel.release()));
                    }
                    else if (invite)
                    {
                        // A received call that rings: a UAS cannot cancel, it
                        // declines the peer's INVITE.
                        DebugLog(<< "CallManager::hangupFocused():  ending call via reject "
                                 << kDeclineStatus);
                        step = "reject";
                        // A live session sends the refusal itself. If it is gone or already
                        // terminated, the same 603 response is built from the stored INVITE and
                        // sent directly.
                        if (session && !session->isTerminated())
                            session->reject(kDeclineStatus);
                        else if (dum)
                        {
                            resip::SharedPtr<resip::SipMessage> decline(
                                resip::Helper::makeResponse(*invite, kDeclineStatus));
                            dum->send(decline);
                        }
                    }

                    std::string inviteCallId;
                    if (invite)
                    {
                        inviteCallId = extractCallId(*invite).c_str();
                        // These events carry the call's own ids and go out before terminate. A
                        // call without an INVITE has no such ids, so it skips both the signalling
                        // and these events but is still terminated and deleted.
                        if (mEventListeners)
                        {
                            bool failed = false;
                            char idErr[kErrSize] = {0};
                            std::string dialogId = makeDialogId(*invite, &failed, idErr).c_str();
                            mEventListeners->fireEventReceived(BREVSS_DISCONNECTED,
                                                               inviteCallId.c_str(),
                                                               dialogId.c_str(), ua, true);
                            mEventListeners->fireEventReceived(
                                "Hung up", static_cast<BREV_HELPSTRING_INTENSITY>(0),
                                static_cast<int>(ua), inviteCallId.c_str());
                        }
                    }
                    step = "terminate";
                    // Needs cs, so it comes before the release. A true result is logged only; the
                    // call is queued for deletion either way.
                    if (cs->terminate(err))
                        ErrLog(<< "CallManager::hangupFocused(): " << err);
                    cleanup.push_back(id);
                    step = "releaseCallState";
                    if (releaseCallState(cs, releaseErr))
                        ErrLog(<< "CallManager::hangupFocused(): " << releaseErr);
                    cs = nullptr;
                }
            }
            catch (const std::exception& e)
            {
                ErrLog(<< "CallManager::hangupFocused(): exception thrown while " << step << " "
                       << e.what());
                // If the exception came after the id was queued, for example from
                // releaseCallState, adding it again would delete the same call twice.
                if (cleanup.empty())
                    cleanup.push_back(id);
                // cs is set to null after each release, so a non-null value here means that the
                // state has not been given back yet.
                if (cs && releaseCallState(cs, releaseErr))
                    ErrLog(<< "CallManager::hangupFocused(): " << releaseErr);
            }
        }
    }

    bool result = false;
    // Deletion waits until the state has been released. The list holds one id at most, so result
    // is the outcome of that single deletion.
    for (const std::string& c : cleanup)
    {
        DebugLog(<< "CallManager::hangupFocused(): cleaning up call: " << c);
        result = deleteCallState(c, err);
        if (result)
            ErrLog(<< "CallManager::hangupFocused(): " << err);
    }

    // Runs for a callId given by the caller, and also when there was neither a callId nor a
    // focused call. "*" stands in place of the ids. For example, hanging up a ringing call by its
    // callId fires BREVSS_DISCONNECTED twice, first with its own ids and then with "*", while the
    // same call taken from the focused map fires it once.
    if (!fromFocus && mEventListeners)
    {
        mEventListeners->fireEventReceived("Hung up", static_cast<BREV_HELPSTRING_INTENSITY>(0),
                                           static_cast<int>(ua), nullptr);
        mEventListeners->fireEventReceived(BREVSS_DISCONNECTED, "*", "*", ua, true);
    }
    DebugLog(<< "CallManager::hangupFocused(): [exiting] err: " << result);
    return result;
}

} // namespace brevanto
