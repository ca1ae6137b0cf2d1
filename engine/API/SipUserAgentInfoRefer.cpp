// In-call INFO (conference reports and commands) and REFER (blind transfer
// of this side).
#include "SipUserAgent.h"

#include "BrevantoAPI.h"
#include "EventListeners.h"

#include "resip/dum/ServerSubscription.h"
#include "resip/rutil/Log.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

// Handles two requests that arrive inside a running call. An INFO is answered first and then read
// line by line, each line becoming one conference event for the listeners; the sending side passes
// a body to the session of a record. A REFER goes to the call's interceptor if there is one.
// Otherwise the agent builds a new INVITE with the old call's offer, enters and focuses a record
// for it, sends it, and removes the old record only once that has worked. The old record stays
// checked out during these steps and is released on every path that fetched it.
#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TEST

namespace brevanto
{

namespace
{
// Shortens the record type, which is also constructed directly in onRefer().
typedef CallManager::CallState CS;

// Case-sensitive, so the words passed in are lower case to match the text that onInfo() has
// lowered.
bool contains(const std::string& s, const char* word)
{
    return s.find(word) != std::string::npos;
}

// "<sip:user@domain>": false when the field lacks "<sip:" or an at sign.
bool splitParticipant(const std::string& field, std::string& user, std::string& domain)
{
    std::string::size_type start = field.find("<sip:");
    std::string::size_type at = field.find('@');
    // "<sip:" has 5 characters, so an at sign before start + 5 lies outside the user part, and the
    // length computed below would wrap round.
    if (start == std::string::npos || at == std::string::npos || at < start + 5)
        return false;
    user = field.substr(start + 5, at - (start + 5));
    std::string::size_type end = field.find('>', at);
    // In the same example end is 20, giving 20 - 8 - 1 = 11 characters, "example.com". Without a
    // closing bracket the rest of the field is taken.
    domain = end == std::string::npos ? field.substr(at + 1) : field.substr(at + 1, end - at - 1);
    return true;
}
} // namespace

void SipUserAgent::onInfo(resip::InviteSessionHandle h, const resip::SipMessage& msg)
{
    DebugLog(<< "onInfo(): [called] sip_msg: " << msg.brief());
    std::shared_ptr<resip::InviteSession> s = h.lock();
    if (!s)
        return;
    // Null when the INFO has no body; both flags then stay false and the request is refused.
    const resip::Contents* body = msg.getContents();
    bool participantReport = false, vadReport = false;
    if (body)
    {
        const resip::Mime& mime = body->getType();
        DebugLog(<< "onInfo(): Mime: " << mime.type());
        DebugLog(<< "onInfo(): Mime subtype: " << mime.subType());
        participantReport = mime.type() == "application" && mime.subType() == "conference_data";
        vadReport = mime.type() == "application" && mime.subType() == "conference_vad";
    }
    if (!participantReport && !vadReport)
    {
        ErrLog(<< "onInfo(): rejecting info with 422 ...");
        // An INFO gets exactly one final response: 422 for an unsupported body here, or the 200
        // below.
        s->rejectNIT(422);
        return;
    }
    // Accepted before the body is parsed, so a malformed line further down no longer changes what
    // the peer is told.
    s->acceptNIT(200);

    std::string remainder = msg.getRawBody().str();
    DebugLog(<< "onInfo(): Contents: " << remainder);
    // Lowers the whole body so that markers and keywords match in any case. User, domain and room
    // reach the listeners in lower case as a result. The cast to unsigned char is needed because
    // tolower is undefined for negative values.
    for (char& c : remainder)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    DebugLog(<< "onInfo(): info contentes recvd: " << remainder);

    // The marker is both the start of a report line and, without its slash, the content of field
    // 0.
    const char* marker = participantReport ? "cp/" : "cvad/";
    std::string fields[5];
    BREV_AUDIO_MUC_EVENT event = BREV_AUDIO_MUC_UNKNOWN_EVENT;
    while (!remainder.empty())
    {
        // Text before the marker is skipped, and the loop ends when no marker is left.
        std::string::size_type start = remainder.find(marker);
        if (start == std::string::npos)
            break;
        std::string::size_type lf = remainder.find('\n', start);
        // The end lies one past the line feed, so each pass shortens the remainder and the loop
        // must finish. A last line without a line feed runs to the end of the body.
        std::string::size_type end = lf == std::string::npos ? remainder.size() : lf + 1;
        std::string line = remainder.substr(start, end - start);
        remainder = remainder.substr(end);
        DebugLog(<< "onInfo(): processing '" << line << "'");
        DebugLog(<< "onInfo(): info contentes remaining: " << remainder);

        int index = 0;
        while (!line.empty())
        {
            std::string::size_type slash = line.find('/');
            std::string field = slash == std::string::npos ? line : line.substr(0, slash);
            line = slash == std::string::npos ? std::string() : line.substr(slash + 1);
            DebugLog(<< "onInfo():     ----> remaining: " << line);
            // The array has five places; further fields are counted but dropped, so a long line
            // cannot write past its end.
            if (index <= 4)
                fields[index] = field;
            ++index;
        }

        BREV_AUDIO_MUC_EVENT second;
        const std::string* participant;
        const std::string* room;
        if (participantReport)
        {
            DebugLog(<< "onInfo():     ----> app_id: " << fields[0]);
            DebugLog(<< "onInfo():     ----> stream_mode: " << fields[1]);
            DebugLog(<< "onInfo():     ----> uri: " << fields[2]);
            DebugLog(<< "onInfo():     ----> conf_rm: " << fields[3]);
            DebugLog(<< "onInfo():     ----> conf_event: " << fields[4]);
            // Anything other than "receive" counts as duplex.
            second = contains(fields[1], "receive") ? BREV_AUDIO_MUC_STREAM_RECEIVE
                                                    : BREV_AUDIO_MUC_STREAM_DUPLEX;
            // Searches for the word instead of comparing, because the last field still carries the
            // line feed.
            if (contains(fields[4], "joined"))
                event = BREV_AUDIO_MUC_PARTICIPANT_JOINED;
            else if (contains(fields[4], "left"))
                event = BREV_AUDIO_MUC_PARTICIPANT_LEFT;
            else
                ErrLog(<< "onInfo(): unknown conference event: " << fields[4]);
            participant = &fields[2];
            room = &fields[3];
        }
        else
        {
            DebugLog(<< "onInfo():     ----> app_id: " << fields[0]);
            DebugLog(<< "onInfo():     ----> uri: " << fields[1]);
            DebugLog(<< "onInfo():     ----> conf_rm: " << fields[2]);
            DebugLog(<< "onInfo():     ----> vad_id: " << fields[3]);
            DebugLog(<< "onInfo():     ----> decay: " << fields[4]);
            event = BREV_AUDIO_MUC_VOICE_ACTIVITY;
            // strtol stops at the line feed, so "3\n" gives 3, and text without digits gives 0.
            long level = strtol(fields[4].c_str(), nullptr, 10);
            // Levels 0 to 5 are added to the first level constant, which relies on the six enum
            // values being consecutive: 3 becomes BREV_AUDIO_MUC_VOICE_LEVEL_0 + 3. A value
            // outside the range, such as 9, is reported as level 1.
            second = level >= 0 && level <= 5
                         ? static_cast<BREV_AUDIO_MUC_EVENT>(BREV_AUDIO_MUC_VOICE_LEVEL_0 + level)
                         : BREV_AUDIO_MUC_VOICE_LEVEL_1;
            participant = &fields[1];
            room = &fields[2];
        }
        std::string user, domain;
        // A bad address ends the whole parse: later lines are dropped, while events already raised
        // for earlier lines stand.
        if (!splitParticipant(*participant, user, domain))
        {
            ErrLog(<< "onInfo(): invalid participant uri of " << *participant);
            break;
        }
        DebugLog(<< "onInfo():     ----> username: " << user);
        DebugLog(<< "onInfo():     ----> domain: " << domain);
        // Called once for each valid line, on this thread; the string pointers refer to locals and
        // are good only during the call.
        if (mEventListeners)
            mEventListeners->fireConferenceEventReceived(room->c_str(), user.c_str(), event, second,
                                                         domain.c_str());
    }
}

bool SipUserAgent::sendInfoPacket(CS* call, const resip::Contents& body, char* err)
{
    (void)err;
    // A null record, a record without a handle and an expired session all end in the same error
    // below.
    const resip::InviteSessionHandle* h = call ? call->getSessionHandle() : nullptr;
    std::shared_ptr<resip::InviteSession> s = h ? h->lock() : nullptr;
    if (!s)
    {
        ErrLog(<< "sendInfoPacket(): missing invite session handle!");
        return true;
    }
    // The record is neither fetched nor released here; that stays with the caller.
    s->info(body);
    return false;
}

void SipUserAgent::onRefer(resip::InviteSessionHandle h, resip::ServerSubscriptionHandle refer,
                           const resip::SipMessage& msg)
{
    DebugLog(<< "onRefer(): [called] sip_msg: " << msg.brief());
    {
        // The read lock is held while the interceptor runs, so its entry cannot be removed
        // meanwhile. The block ends the lock before the longer default handling starts.
        resip::ReadLock lock(mCallIdToInterceptorMapMutex);
        if (InviteSessionInterceptor* isi = lockedInterceptor(msg))
        {
            DebugLog(<< "firing isi onRefer()");
            isi->onRefer(h, refer, msg);
            // The interceptor now owns the request, including the response to the REFER.
            return;
        }
    }
    std::shared_ptr<resip::ServerSubscription> sub = refer.lock();
    if (!sub)
        return;
    // The transfer target comes from the peer: only a sip or sips URI with a
    // host is followed.
    if (!msg.exists(resip::h_ReferTo) || !msg.header(resip::h_ReferTo).uri().isSipScheme() ||
        msg.header(resip::h_ReferTo).uri().host().empty())
    {
        ErrLog(<< "onRefer(): invalid refer-to target");
        // Refused before any record is checked out, so there is nothing to release on this path.
        sub->reject(400);
        DebugLog(<< "onRefer(): [exiting] err: 1");
        return;
    }

    char err[256] = {0};
    // Checks out the record of the call in which the REFER came; from here each exit has to
    // release it.
    CS* old = CallManager::fetchCallState(msg, false, resip::Data());
    if (!old)
    {
        ErrLog(<< "onRefer(): critical error. call state is null! unable to proceed further.");
        sub->reject(404);
        DebugLog(<< "onRefer(): [exiting] err: 1");
        return;
    }
    // The new INVITE reuses this call's local description as its offer, so the transfer cannot go
    // on without one.
    CallStateSdp* local = old->getLocalSdp(err);
    if (!local || !local->sdp())
    {
        ErrLog(<< "onRefer(): invalid initial offer sdp");
        // Released before the rejection, since this path returns without reaching the common
        // release at the end.
        release(old, err);
        sub->reject(488);
        DebugLog(<< "onRefer(): [exiting] err: 1");
        return;
    }
    // The subscription is accepted before the INVITE is built, because
    // makeInviteSessionFromRefer() works with that subscription to report progress to the
    // referrer.
    sub->accept(200);
    resip::SharedPtr<resip::SipMessage> invite =
        mDum->makeInviteSessionFromRefer(msg, refer, local->sdp(), nullptr);
    long quality = -1;
    if (mApi)
        mApi->getNetworkQuality(&quality, err, false, mUid);
    // Clears whatever the quality query may have left, so that the error logged at the end comes
    // from the steps below.
    err[0] = 0;
    unsigned int a = static_cast<unsigned int>(getFromUriUserAgentId(*invite));
    // Owned by this method until newCall() succeeds; after that it belongs to the call table.
    CS* call = new CS(mUser, mPassword, mVrlVariant, mMediaEngine, false, mAVEvents,
                      mEventListeners, true, mDum, static_cast<unsigned long long>(quality), a);
    bool failed = false;
    // Records whether the call table has taken the new record, which decides how a failure is
    // cleaned up.
    bool entered = false;
    // The new call takes over the referring call's offer; the shell stays here.
    CallStateSdp offer(*local->sdp(), true);
    // Offer and INVITE are set before newCall(), so the record is complete when others can find
    // it. The || stops at the first failure and keeps its text in err.
    if (call->setLocalSdp(&offer, err) || call->setInviteSipMessage(*invite, err))
    {
        failed = true;
    }
    else if (CallManager::newCall(call, err))
    {
        ErrLog(<< "onRefer(): "
               << " newCall failed: " << err);
        failed = true;
    }
    else
    {
        // Set before focus() is tried: if only the focus fails, the record is already in the table
        // and must be removed through it.
        entered = true;
        if (CallManager::focus(call, err))
        {
            ErrLog(<< "onRefer(): "
                   << " focus failed: " << err);
            failed = true;
        }
    }
    if (!failed)
    {
        // Sent only after the record is entered and focused, so the first response finds it by
        // Call-ID.
        mDum->send(invite);
        // Stores the message again, as sending may have completed its headers.
        if (call->updateInviteSipMessage(*invite, err))
            failed = true;
    }
    if (failed)
    {
        ErrLog(<< "onRefer(): " << err);
        // A record that never entered the table is deleted directly. One that did is removed by
        // the INVITE's Call-ID, as a plain delete would leave the table with a dangling pointer.
        if (!entered)
            delete call;
        if (entered)
        {
            // A separate buffer keeps the clean-up from overwriting the original error.
            char e2[256] = {0};
            CallManager::deleteCallState(*invite, e2);
        }
        // The referrer learns that the transfer did not happen.
        sub->sendNotify(503, "Service Unavailable");
    }
    // Comes after the last use of local, which was obtained from this record, and before the
    // deletion below, which concerns the same record.
    release(old, err);
    if (!failed)
    {
        char e2[256] = {0};
        // Only a successful transfer drops the old call's record. After a failure it stays, so the
        // existing call can go on. An error here is logged but does not undo the transfer.
        if (CallManager::deleteCallState(msg, e2))
            ErrLog(<< "onRefer(): "
                   << " deleteIf failed: " << e2);
    }
    DebugLog(<< "onRefer(): [exiting] err: " << (failed ? 1 : 0));
}

} // namespace brevanto
