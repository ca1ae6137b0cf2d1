/*
 * Runs the life of one INVITE session, as caller (ClientInviteSession) or callee
 * (ServerInviteSession), from the first INVITE to BYE, CANCEL or failure. Public operations copy
 * their arguments and hand a closure to the manager's runOrPost(); the do... functions then act on
 * the current state. Incoming messages enter through dispatch(), which sends them to
 * dispatchInitial() until the session is connected and to the in-dialog functions afterwards.
 * mState decides what each step may do, and handlers may change it during a callback, so the code
 * sets it before calling them and checks it again after. Every ending goes through terminate().
 */
#include "resip/dum/InviteSession.h"

#include "resip/dum/BaseCreator.h"
#include "resip/dum/DialogUsageManager.h"
#include "resip/dum/InviteSessionHandler.h"
#include "resip/dum/ServerSubscription.h"
#include "resip/rutil/Log.h"
#include "resip/rutil/Timer.h"
#include "resip/stack/Helper.h"

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::DUM

namespace resip
{

namespace
{
// The state's numeric value is the index into this table, so the names must stand in the same
// order as the enumerators of State. A state added there without a name here shifts the later
// names or reads past the end.
const char* stateName(InviteSession::State s)
{
    static const char* names[] = {"UAC_Start",
                                  "UAC_Early",
                                  "UAC_Cancelled",
                                  "UAC_WaitingForAck",
                                  "UAS_Offer",
                                  "UAS_NoOffer",
                                  "UAS_OfferProvidedAnswer",
                                  "UAS_ProvidedOffer",
                                  "UAS_EarlyOffer",
                                  "UAS_EarlyNoOffer",
                                  "UAS_EarlyProvidedAnswer",
                                  "UAS_EarlyProvidedOffer",
                                  "UAS_Accepted",
                                  "UAS_AcceptedWaitingAnswer",
                                  "Connected",
                                  "ReceivedReinvite",
                                  "ReceivedReinviteNoOffer",
                                  "ReceivedReinviteSentOffer",
                                  "Terminated"};
    return names[s];
}

// Takes the status code from the first line of a NOTIFY body. For "SIP/2.0 200 OK" the first space
// is at index 7, so the three characters from index 8 give 200. A body that doesn't start with
// "SIP/" or has no space gives 0.
int sipfragStatus(const SipMessage& notify)
{
    Data body = notify.getRawBody();
    // "SIP/2.0 200 OK"
    std::size_t sp = body.find(' ');
    if (!body.prefix("SIP/") || sp == Data::npos)
        return 0;
    return body.substr(sp + 1, 3).convertInt();
}
} // namespace

// A server session starts as UAS_NoOffer whatever the INVITE holds;
// ServerInviteSession::dispatchInitial() sets UAS_Offer once it has found SDP in the message.
InviteSession::InviteSession(DialogUsageManager& dum, bool isClient)
    : mDum(dum), mIsClient(isClient), mState(isClient ? UAC_Start : UAS_NoOffer)
{
}

InviteSession::~InviteSession() = default;

InviteSessionHandle InviteSession::getSessionHandle() const
{
    // The id is 0 until the registry has added the session, and a handle with id 0 is never valid,
    // so handles are of use only after registration.
    return InviteSessionHandle(mDum.mRegistry, getId());
}

bool InviteSession::isConnected() const
{
    // The state is read once into a local, so all the comparisons see the same value even if
    // another thread changes it meanwhile. An open re-INVITE still counts as connected.
    State s = mState.load();
    return s == Connected || s == ReceivedReinvite || s == ReceivedReinviteNoOffer ||
           s == ReceivedReinviteSentOffer;
}

bool InviteSession::isTerminated() const
{
    return mState.load() == Terminated;
}

bool InviteSession::isEarly() const
{
    State s = mState.load();
    return s == UAC_Early || s == UAS_EarlyOffer || s == UAS_EarlyNoOffer ||
           s == UAS_EarlyProvidedAnswer || s == UAS_EarlyProvidedOffer;
}

const SdpContents InviteSession::getLocalSdp() const
{
    // The SDP is copied out under the lock that setLocalSdp() and setRemoteSdp() take, so a caller
    // on another thread gets the old or the new description whole. With none set the result is an
    // empty SdpContents; hasLocalSdp() tells the two cases apart.
    std::lock_guard<std::mutex> g(mSdpMutex);
    return mLocalSdp ? *mLocalSdp : SdpContents();
}

const SdpContents InviteSession::getRemoteSdp() const
{
    std::lock_guard<std::mutex> g(mSdpMutex);
    return mRemoteSdp ? *mRemoteSdp : SdpContents();
}

bool InviteSession::hasLocalSdp() const
{
    std::lock_guard<std::mutex> g(mSdpMutex);
    return static_cast<bool>(mLocalSdp);
}

const NameAddr InviteSession::peerAddr() const
{
    std::lock_guard<std::mutex> g(mSdpMutex);
    return mDialog.remoteNameAddr;
}

const NameAddr InviteSession::myAddr() const
{
    std::lock_guard<std::mutex> g(mSdpMutex);
    return mDialog.localNameAddr;
}

const Data InviteSession::getCallId() const
{
    std::lock_guard<std::mutex> g(mSdpMutex);
    return mDialog.callId;
}

void InviteSession::setLocalSdp(const SdpContents& sdp)
{
    std::lock_guard<std::mutex> g(mSdpMutex);
    mLocalSdp.reset(new SdpContents(sdp));
}

void InviteSession::setRemoteSdp(const SdpContents& sdp)
{
    std::lock_guard<std::mutex> g(mSdpMutex);
    mRemoteSdp.reset(new SdpContents(sdp));
}

// The result points into msg and lives only as long as it does, so whoever keeps the SDP must copy
// it, as setRemoteSdp() does. It is null both without a body and when the body is of another type.
const SdpContents* InviteSession::sdpOf(const SipMessage& msg)
{
    if (!msg.hasBody())
        return nullptr;
    return dynamic_cast<const SdpContents*>(msg.getContents());
}

// ------------------------------------------------------- public operations

void InviteSession::provideAnswer(const SdpContents& sdp)
{
    // The closure may run after the caller has returned. The shared pointer keeps the session
    // alive until then, and the SDP is copied because the caller's object may be gone.
    // shared_from_this() needs a session already owned by a shared_ptr, so this can't be called
    // from a constructor.
    auto self = std::static_pointer_cast<InviteSession>(shared_from_this());
    std::shared_ptr<SdpContents> copy(new SdpContents(sdp));
    mDum.runOrPost([self, copy]() { self->doProvideAnswer(*copy); });
}

void InviteSession::end()
{
    auto self = std::static_pointer_cast<InviteSession>(shared_from_this());
    mDum.runOrPost([self]() { self->doEnd(); });
}

void InviteSession::reject(int statusCode)
{
    auto self = std::static_pointer_cast<InviteSession>(shared_from_this());
    mDum.runOrPost([self, statusCode]() { self->doReject(statusCode); });
}

void InviteSession::info(const Contents& contents)
{
    auto self = std::static_pointer_cast<InviteSession>(shared_from_this());
    std::shared_ptr<Contents> copy(contents.clone());
    mDum.runOrPost(
        [self, copy]()
        {
            // The state is checked when the closure runs, not when info() is called, since the
            // session may have ended in between. The request is then dropped without a callback.
            // INFO is also let through in an early dialog, unlike message() and refer().
            if (!self->isConnected() && !self->isEarly())
                return;
            SipMessage* req = self->makeRequest(INFO);
            req->setContents(copy.get());
            self->sendRequest(req);
        });
}

void InviteSession::message(const Contents& contents)
{
    auto self = std::static_pointer_cast<InviteSession>(shared_from_this());
    std::shared_ptr<Contents> copy(contents.clone());
    mDum.runOrPost(
        [self, copy]()
        {
            if (!self->isConnected())
                return;
            SipMessage* req = self->makeRequest(MESSAGE);
            req->setContents(copy.get());
            self->sendRequest(req);
        });
}

void InviteSession::refer(const NameAddr& referTo)
{
    auto self = std::static_pointer_cast<InviteSession>(shared_from_this());
    mDum.runOrPost(
        [self, referTo]()
        {
            if (!self->isConnected())
                return;
            SipMessage* req = self->makeRequest(REFER);
            req->header(h_ReferTo) = referTo;
            req->header(h_ReferredBy) = self->mDialog.localNameAddr;
            self->sendRequest(req);
        });
}

void InviteSession::acceptNIT(int statusCode, const Contents* contents)
{
    auto self = std::static_pointer_cast<InviteSession>(shared_from_this());
    // A null contents stays null through the copy and gives a response without a body.
    std::shared_ptr<Contents> copy(contents ? contents->clone() : nullptr);
    mDum.runOrPost([self, statusCode, copy]() { self->doAcceptNIT(statusCode, copy.get()); });
}

void InviteSession::rejectNIT(int statusCode)
{
    // A rejection must not go out as a success or provisional code, so anything below 300 becomes
    // 488: rejectNIT(200) sends 488, while rejectNIT(415) sends 415.
    acceptNIT(statusCode < 300 ? 488 : statusCode, nullptr);
}

// ------------------------------------------------------ dialog-thread work

SipMessage* InviteSession::makeRequest(MethodTypes method)
{
    // Builds a request from the dialog state: target, tags, Call-ID, route set and a fresh branch.
    // The caller owns the returned pointer and normally passes it on to sendRequest(), which takes
    // it over.
    std::unique_ptr<SipMessage> req(new SipMessage());
    req->makeRequest(method, mDialog.remoteTarget);
    NameAddr to = mDialog.remoteNameAddr;
    if (!mDialog.remoteTag.empty())
        to.param(p_tag) = mDialog.remoteTag;
    NameAddr from = mDialog.localNameAddr;
    from.param(p_tag) = mDialog.localTag;
    req->header(h_To) = to;
    req->header(h_From) = from;
    req->header(h_CallId).value() = mDialog.callId;
    req->header(h_CSeq).method() = method;
    // Each new request takes the next number, while ACK and CANCEL reuse the current one. With
    // localCSeq at 5, a BYE goes out as 6 and raises the counter to 6; an ACK built next also gets
    // 6, which is why sendAck() then puts in the number of its INVITE.
    req->header(h_CSeq).sequence() =
        (method == ACK || method == CANCEL) ? mDialog.localCSeq : ++mDialog.localCSeq;
    req->header(h_MaxForwards).value() = 70;
    Via via;
    via.param(p_branch) = Helper::computeUniqueBranch();
    req->header(h_Vias).push_back(via);
    for (const NameAddr& r : mDialog.routeSet)
        req->header(h_Routes).push_back(r);
    // These methods carry a Contact, the address at which the peer can reach this side directly
    // within the dialog.
    if (method == INVITE || method == REFER || method == NOTIFY || method == UPDATE ||
        method == SUBSCRIBE)
        req->header(h_Contacts).push_back(mDialog.localContact);
    // ACK and CANCEL are left out because neither can be challenged and sent again; sendAck()
    // copies the credentials of the INVITE instead.
    if (mDum.mClientAuthManager && method != ACK && method != CANCEL)
        mDum.mClientAuthManager->addAuthentication(*req);
    return req.release();
}

void InviteSession::sendRequest(SipMessage* raw)
{
    // Takes ownership of raw and frees it after sending.
    std::unique_ptr<SipMessage> req(raw);
    // A copy is kept under its CSeq so that dispatchInDialogResponse() can match the final
    // response and, after a 401 or 407, send the request again with credentials. ACK gets no
    // response, and the INVITE is kept separately in mInvite.
    if (req->method() != ACK && req->method() != CANCEL && req->method() != INVITE)
        mOutstanding[req->header(h_CSeq).sequence()].reset(new SipMessage(*req));
    if (mDum.mInviteSessionHandler)
        mDum.mInviteSessionHandler->onReadyToSend(getSessionHandle(), *req);
    mDum.sendToStack(*req);
}

void InviteSession::sendResponseTo(const SipMessage& req, int code, const Contents* body)
{
    std::unique_ptr<SipMessage> rsp(mDum.makeResponse(req, code));
    // A 100 creates no dialog and so gets no To tag from here; any later response must carry the
    // local tag, by which the peer recognises the dialog.
    if (code > 100)
        rsp->header(h_To).param(p_tag) = mDialog.localTag;
    if (body)
        rsp->setContents(body);
    if (mDum.mInviteSessionHandler)
        mDum.mInviteSessionHandler->onReadyToSend(getSessionHandle(), *rsp);
    mDum.sendToStack(*rsp);
}

void InviteSession::terminate(int reason, const SipMessage* msg)
{
    // The end can be reached twice, for example when a handler ends the session during a callback
    // or the timer of a CANCEL fires after the 487. Only the first call reports and cleans up.
    if (mTerminatedReported)
        return;
    mTerminatedReported = true;
    // The state changes before onTerminated() runs, so an end() or reject() made from that
    // callback finds nothing left to do. Dropping mLast2xx also stops the retransmission timer at
    // its next run.
    mState = Terminated;
    mLast2xx.reset();
    DebugLog(<< "terminate(): " << mDialog.callId << " reason " << reason);
    if (mDum.mInviteSessionHandler)
        mDum.mInviteSessionHandler->onTerminated(
            getSessionHandle(), static_cast<InviteSessionHandler::TerminatedReason>(reason), msg);
    if (mClientSub)
        mDum.destroyUsage(*mClientSub); // its NOTIFYs came in this dialog
    // Removal from the manager comes last, after the handler and the subscription have had their
    // use of the session.
    mDum.removeInviteSession(*this);
}

void InviteSession::dispatch(const SipMessage& msg)
{
    StackLog(<< "dispatch(): " << stateName(mState.load()) << " " << msg.brief());
    // Requests that arrive after the end, such as a BYE that crossed ours, still get a final
    // answer: 481, no such dialog. An ACK never gets a response, and late responses are dropped.
    if (mState == Terminated)
    {
        if (msg.isRequest() && msg.method() != ACK)
            mDum.sendResponse(msg, 481);
        return;
    }
    // Remembers where the peer's latest request came from; responses leave the value alone.
    if (msg.isRequest())
        mDialog.peer = msg.getSource();
    State s = mState.load();
    bool established = s == Connected || s == ReceivedReinvite || s == ReceivedReinviteNoOffer ||
                       s == ReceivedReinviteSentOffer;
    // Before the session is connected the two roles differ, so the derived class takes the
    // message. Afterwards caller and callee share the same handling.
    if (!established)
    {
        dispatchInitial(msg);
        return;
    }
    if (msg.isRequest())
        dispatchInDialogRequest(msg);
    else
        dispatchInDialogResponse(msg);
}

void InviteSession::dispatchInDialogRequest(const SipMessage& req)
{
    MethodTypes method = req.method();
    // ACK and CANCEL repeat the number of their INVITE and so take no part in the ordering check.
    if (method != ACK && method != CANCEL)
    {
        uint32_t seq = req.header(h_CSeq).sequence();
        // A lower number than the last one seen is out of order. With remoteCSeq at 7, a request
        // numbered 5 gets 500, while 8 is taken and becomes the new mark. An equal number passes
        // this test, so that a repeated re-INVITE can be recognised below.
        if (mDialog.remoteCSeqSet && seq < mDialog.remoteCSeq)
        {
            mDum.sendResponse(req, 500, "Out of order");
            return;
        }
        if (method == INVITE && mInvite && seq == mDialog.remoteCSeq &&
            mInvite->header(h_CSeq).sequence() == seq && mLast2xx)
        {
            mDum.sendToStack(*mLast2xx); // retransmitted re-INVITE
            return;
        }
        mDialog.remoteCSeq = seq;
        mDialog.remoteCSeqSet = true;
    }
    InviteSessionHandler* h = mDum.mInviteSessionHandler;
    switch (method)
    {
    case BYE:
        handleBye(req);
        return;
    case INVITE:
        handleReinvite(req);
        return;
    case ACK:
        handleAck(req);
        return;
    case INFO:
    case MESSAGE:
        // The request is stored before the handler is called, because acceptNIT() or rejectNIT()
        // may be called from inside the callback and answers the stored copy.
        mPendingNit.reset(new SipMessage(req));
        if (h)
        {
            if (method == INFO)
                h->onInfo(getSessionHandle(), req);
            else
                h->onMessage(getSessionHandle(), req);
        }
        return;
    case REFER:
    {
        if (!req.exists(h_ReferTo))
        {
            sendResponseTo(req, 400, nullptr);
            return;
        }
        // The REFER opens a subscription through which its progress is reported. It is registered
        // before getHandle() is used, since a handle needs the id that registration gives. No
        // response is sent here; the handler gets the subscription and decides.
        std::shared_ptr<ServerSubscription> sub(new ServerSubscription(mDum, *this, req));
        mDum.registerUsage(sub);
        mDum.mServerSubs.push_back(sub);
        auto sh = mDum.mServerSubscriptionHandlers.find("refer");
        if (sh != mDum.mServerSubscriptionHandlers.end() && sh->second &&
            sh->second->hasDefaultExpires())
            sub->mExpires = sh->second->getDefaultExpires();
        if (h)
            h->onRefer(getSessionHandle(), sub->getHandle(), req);
        return;
    }
    case NOTIFY:
    {
        // the subscription of an own REFER; answered whether or not anyone
        // follows it
        sendResponseTo(req, 200, nullptr);
        if (mClientSub)
        {
            // Only the status and the terminated flag are noted here, both taken from the latest
            // NOTIFY; a body that can't be read as a status line sets the status to 0.
            mClientSub->mLastStatus = sipfragStatus(req);
            if (req.exists(h_SubscriptionState) &&
                req.header(h_SubscriptionState).value().prefix("terminated"))
                mClientSub->mTerminated = true;
        }
        return;
    }
    case OPTIONS:
    {
        std::unique_ptr<SipMessage> rsp(mDum.makeResponse(req, 200));
        rsp->header(h_To).param(p_tag) = mDialog.localTag;
        for (const Token& t : mDum.mMasterProfile->getAllowedMethods())
            rsp->header(h_Allows).push_back(t);
        mDum.sendToStack(*rsp);
        return;
    }
    default:
        sendResponseTo(req, 405, nullptr);
        return;
    }
}

void InviteSession::dispatchInDialogResponse(const SipMessage& rsp)
{
    int code = rsp.header(h_StatusLine).statusCode();
    MethodTypes method = rsp.method();
    if (method == INVITE)
    {
        // A repeated 2xx means that the peer hasn't seen the ACK, so the same ACK goes out again.
        // The CSeq must match, so that a 2xx to some other INVITE isn't confirmed with it. Other
        // responses to an INVITE are ignored at this stage.
        if (code >= 200 && code < 300 && mLastAck &&
            rsp.header(h_CSeq).sequence() == mLastAck->header(h_CSeq).sequence())
            mDum.sendToStack(*mLastAck); // the 2xx again: so is the ACK
        return;
    }
    // Only a final response settles a request; after a provisional one the entry must stay in
    // mOutstanding.
    if (code < 200)
        return;
    auto out = mOutstanding.find(rsp.header(h_CSeq).sequence());
    if (out == mOutstanding.end())
        return;
    // The entry is removed before anything else happens, so a repeated final response finds none
    // and reaches the handler only once.
    std::unique_ptr<SipMessage> req(std::move(out->second));
    mOutstanding.erase(out);
    if ((code == 401 || code == 407) && mDum.mClientAuthManager &&
        mDum.mClientAuthManager->handle(mDum.profile(), *req, rsp))
    {
        // The second try is a new transaction and needs a new CSeq and branch. If localCSeq is 5,
        // a challenged INFO goes out again as 6, and sendRequest() files it under 6 for the next
        // response.
        req->header(h_CSeq).sequence() = ++mDialog.localCSeq;
        req->header(h_Vias).front().param(p_branch) = Helper::computeUniqueBranch();
        sendRequest(req.release());
        return;
    }
    InviteSessionHandler* h = mDum.mInviteSessionHandler;
    if (!h)
        return;
    bool ok = code < 300;
    switch (method)
    {
    case INFO:
        ok ? h->onInfoSuccess(getSessionHandle(), rsp) : h->onInfoFailure(getSessionHandle(), rsp);
        break;
    case MESSAGE:
        ok ? h->onMessageSuccess(getSessionHandle(), rsp)
           : h->onMessageFailure(getSessionHandle(), rsp);
        break;
    case REFER:
        if (ok)
        {
            // The accepted REFER brings NOTIFYs in this dialog, and mClientSub is where the NOTIFY
            // case stores what they say. terminate() destroys it along with the session.
            std::shared_ptr<ClientSubscription> sub(new ClientSubscription(mDum));
            mDum.registerUsage(sub);
            mClientSub = sub;
            h->onReferAccepted(getSessionHandle(), sub->getHandle(), rsp);
        }
        else
            h->onReferRejected(getSessionHandle(), rsp);
        break;
    default:
        break;
    }
}

void InviteSession::handleBye(const SipMessage& bye)
{
    // The 200 goes out first, while the session is still registered and its handle valid for
    // onReadyToSend().
    sendResponseTo(bye, 200, nullptr);
    terminate(InviteSessionHandler::PeerEnded, &bye);
}

void InviteSession::handleReinvite(const SipMessage& inv)
{
    // One re-INVITE at a time: while an earlier one is unanswered, or its 2xx with an offer awaits
    // the ACK, a new one gets 500 with Retry-After of 1 second. mInvite isn't touched, as the
    // answer to the open one is built from it.
    if (mState != Connected)
    {
        std::unique_ptr<SipMessage> rsp(mDum.makeResponse(inv, 500));
        rsp->header(h_To).param(p_tag) = mDialog.localTag;
        rsp->header(h_RetryAfter).value() = 1;
        mDum.sendToStack(*rsp);
        return;
    }
    mInvite.reset(new SipMessage(inv));
    // A re-INVITE may move the peer to a new address; later requests of this side go to the new
    // Contact.
    if (inv.exists(h_Contacts) && !inv.header(h_Contacts).empty())
        mDialog.remoteTarget = inv.header(h_Contacts).front().uri();
    InviteSessionHandler* h = mDum.mInviteSessionHandler;
    const SdpContents* sdp = sdpOf(inv);
    if (sdp)
    {
        setRemoteSdp(*sdp);
        // The state is set before the handler runs, so a provideAnswer() or reject() from within
        // the callback finds the re-INVITE open.
        mState = ReceivedReinvite;
        if (h)
            h->onOffer(getSessionHandle(), inv, *sdp);
    }
    else
    {
        mState = ReceivedReinviteNoOffer;
        if (h)
            h->onOfferRequired(getSessionHandle(), inv);
    }
}

void InviteSession::handleAck(const SipMessage& ack)
{
    // Only the ACK for the 2xx now being repeated counts. A late ACK with another CSeq, or a
    // second copy after mLast2xx was cleared, is ignored.
    if (!mLast2xx || ack.header(h_CSeq).sequence() != mLast2xx->header(h_CSeq).sequence())
        return;
    mLast2xx.reset();
    // A re-INVITE without SDP was answered with an offer in the 2xx, so the peer's answer comes in
    // the ACK. Without SDP in it the session still returns to Connected, but onAnswer() isn't
    // called.
    if (mState == ReceivedReinviteSentOffer)
    {
        mState = Connected;
        const SdpContents* sdp = sdpOf(ack);
        if (sdp)
        {
            setRemoteSdp(*sdp);
            if (mDum.mInviteSessionHandler)
                mDum.mInviteSessionHandler->onAnswer(getSessionHandle(), ack, *sdp);
        }
    }
}

void InviteSession::doProvideAnswer(const SdpContents& sdp)
{
    DebugLog(<< "provideAnswer(): " << stateName(mState.load()));
    // Despite its name this also supplies an offer, when the INVITE brought none. Before the first
    // 2xx the SDP is only stored in mProposedSdp until doAccept() sends it, and a second call
    // replaces it. For a re-INVITE there is no separate accept step, so the 200 goes out at once.
    switch (mState.load())
    {
    case UAS_Offer:
    case UAS_OfferProvidedAnswer:
        mProposedSdp.reset(new SdpContents(sdp));
        mState = UAS_OfferProvidedAnswer;
        break;
    case UAS_EarlyOffer:
    case UAS_EarlyProvidedAnswer:
        mProposedSdp.reset(new SdpContents(sdp));
        mState = UAS_EarlyProvidedAnswer;
        break;
    case UAS_NoOffer:
    case UAS_ProvidedOffer:
        mProposedSdp.reset(new SdpContents(sdp));
        mState = UAS_ProvidedOffer;
        break;
    case UAS_EarlyNoOffer:
    case UAS_EarlyProvidedOffer:
        mProposedSdp.reset(new SdpContents(sdp));
        mState = UAS_EarlyProvidedOffer;
        break;
    case ReceivedReinvite:
        setLocalSdp(sdp);
        mState = Connected;
        send2xx(*mInvite, 200, &sdp, nullptr, nullptr);
        break;
    case ReceivedReinviteNoOffer:
        setLocalSdp(sdp);
        mState = ReceivedReinviteSentOffer;
        send2xx(*mInvite, 200, &sdp, nullptr, nullptr);
        break;
    // Our INVITE had no SDP and the 2xx brought the offer, so the answer travels in the ACK that
    // dispatchInitial() held back.
    case UAC_WaitingForAck:
        setLocalSdp(sdp);
        mState = Connected;
        sendAck(&sdp);
        break;
    default:
        DebugLog(<< "provideAnswer(): nothing to answer in " << stateName(mState.load()));
        break;
    }
}

void InviteSession::doEnd()
{
    // Sends BYE only for a connected session and doesn't wait for its response: the session ends
    // locally at once. In ReceivedReinviteSentOffer the re-INVITE has already had its 200 and
    // needs no 487.
    if (isConnected())
    {
        // a re-INVITE of the peer that is still open gets its final answer
        // first, or its transaction would stay without one
        if ((mState == ReceivedReinvite || mState == ReceivedReinviteNoOffer) && mInvite)
            sendResponseTo(*mInvite, 487, nullptr);
        std::unique_ptr<SipMessage> req(makeRequest(BYE));
        sendRequest(req.release());
        terminate(InviteSessionHandler::Ended, nullptr);
    }
}

void InviteSession::doReject(int statusCode)
{
    // Refusing a re-INVITE leaves the session up with the SDP agreed before, so the state goes
    // back to Connected.
    if (mState == ReceivedReinvite || mState == ReceivedReinviteNoOffer)
    {
        sendResponseTo(*mInvite, statusCode, nullptr);
        mState = Connected;
    }
}

void InviteSession::doAcceptNIT(int statusCode, const Contents* contents)
{
    // Moving the stored request out makes sure that it is answered once; a second acceptNIT() or
    // rejectNIT() finds nothing and returns.
    if (!mPendingNit)
        return;
    std::unique_ptr<SipMessage> req(std::move(mPendingNit));
    sendResponseTo(*req, statusCode, contents);
}

void InviteSession::send2xx(const SipMessage& request, int code, const SdpContents* sdp,
                            const ExtensionHeader* extraType, const StringCategory* extraValue)
{
    std::unique_ptr<SipMessage> rsp(mDum.makeResponse(request, code));
    rsp->header(h_To).param(p_tag) = mDialog.localTag;
    rsp->header(h_Contacts).clear();
    rsp->header(h_Contacts).push_back(mDialog.localContact);
    if (sdp)
        rsp->setContents(sdp);
    // The extra header is added only when both its type and its value are given.
    if (extraType && extraValue)
        rsp->header(*extraType).push_back(*extraValue);
    rsp->setDestination(request.getSource());
    if (mDum.mInviteSessionHandler)
        mDum.mInviteSessionHandler->onReadyToSend(getSessionHandle(), *rsp);
    // The copy is taken after onReadyToSend(), so retransmissions repeat exactly what was sent,
    // with any change the handler made.
    mLast2xx.reset(new SipMessage(*rsp));
    mDum.sendToStack(*rsp);
    start2xxRetransmit();
}

void InviteSession::start2xxRetransmit()
{
    m2xxStart = Timer::getTimeMs();
    // The timer remembers which 2xx it belongs to. If a later re-INVITE puts another 2xx in
    // mLast2xx, the old timer sees a different CSeq and stops, and only the new one goes on.
    uint32_t cseq = mLast2xx->header(h_CSeq).sequence();
    unsigned long t1 = mDum.getT1();
    auto self = shared_from_this();
    mDum.addTimer(t1, self, [this, t1, cseq]() { on2xxTimer(t1, cseq); });
}

void InviteSession::on2xxTimer(unsigned long interval, uint32_t cseq)
{
    // An ACK clears mLast2xx, and that is how the repetition ends: no timer is cancelled, the next
    // run just returns here without setting another.
    if (!mLast2xx || mLast2xx->header(h_CSeq).sequence() != cseq || mState == Terminated)
        return;
    unsigned long t1 = mDum.getT1();
    // With T1 at 500 ms the limit is 32000 ms. It is tested only when a timer fires, so the
    // session is given up at the first run at or after that time.
    if (Timer::getTimeMs() - m2xxStart >= 64 * t1)
    {
        InfoLog(<< "on2xxTimer(): no ACK for the 2xx of " << mDialog.callId);
        mLast2xx.reset();
        // Holds the session while the handler runs, since the handler may end it and the code
        // below still reads its members.
        auto self = shared_from_this();
        if (mDum.mInviteSessionHandler)
            mDum.mInviteSessionHandler->onAckNotReceived(getSessionHandle());
        if (mState == Terminated)
            return;
        // RFC 3261 13.3.1.4: the dialog is confirmed and then ended by BYE
        mEndAfterAck = false;
        std::unique_ptr<SipMessage> bye(makeRequest(BYE));
        // sendRequest() frees the request it is given, while terminate() still needs the BYE to
        // pass to the handler, hence the copy.
        SipMessage copy(*bye);
        sendRequest(bye.release());
        terminate(InviteSessionHandler::GeneralFailure, &copy);
        return;
    }
    mDum.sendToStack(*mLast2xx);
    // The wait doubles up to T2. With T1 at 500 and T2 at 4000 ms the gaps are 500, 1000, 2000,
    // 4000 and then 4000 each time.
    unsigned long next = std::min<unsigned long>(interval * 2, mDum.mStack.options().T2);
    mDum.addTimer(next, shared_from_this(), [this, next, cseq]() { on2xxTimer(next, cseq); });
}

void InviteSession::sendAck(const SdpContents* sdp)
{
    // An ACK must carry the CSeq of its INVITE, but the counter may have moved on: after an INVITE
    // numbered 1 and an INFO numbered 2, makeRequest() would give 2, and the peer couldn't match
    // the ACK.
    std::unique_ptr<SipMessage> ack(makeRequest(ACK));
    if (mInvite)
        ack->header(h_CSeq).sequence() = mInvite->header(h_CSeq).sequence();
    if (sdp)
        ack->setContents(sdp);
    if (mDum.mClientAuthManager)
    {
        // an ACK carries the credentials of its INVITE
        if (mInvite && mInvite->exists(h_ProxyAuthorizations))
            ack->header(h_ProxyAuthorizations) = mInvite->header(h_ProxyAuthorizations);
        if (mInvite && mInvite->exists(h_Authorizations))
            ack->header(h_Authorizations) = mInvite->header(h_Authorizations);
    }
    // Kept so that dispatchInDialogResponse() can send it again for each repeated 2xx.
    mLastAck.reset(new SipMessage(*ack));
    sendRequest(ack.release());
}

// ===================================================== ClientInviteSession

ClientInviteSession::ClientInviteSession(DialogUsageManager& dum, const SipMessage& invite)
    : InviteSession(dum, true)
{
    mInvite.reset(new SipMessage(invite));
    mDialog.callId = invite.header(h_CallId).value();
    mDialog.localTag = invite.header(h_From).param(p_tag);
    mDialog.localNameAddr = invite.header(h_From);
    // The tag is held apart in localTag, and makeRequest() adds it back, so myAddr() returns the
    // address without it.
    mDialog.localNameAddr.remove(p_tag);
    mDialog.remoteNameAddr = invite.header(h_To);
    mDialog.remoteTarget = invite.header(h_RequestLine).uri();
    mDialog.localCSeq = invite.header(h_CSeq).sequence();
    if (invite.exists(h_Contacts) && !invite.header(h_Contacts).empty())
        mDialog.localContact = invite.header(h_Contacts).front();
    if (const SdpContents* sdp = sdpOf(invite))
    {
        setLocalSdp(*sdp);
        // Remembers who made the offer: if our INVITE had SDP, SDP in a response is the answer; if
        // not, SDP in the 2xx is an offer that our ACK must answer.
        mOffered = true;
    }
}

ClientInviteSessionHandle ClientInviteSession::getHandle() const
{
    return ClientInviteSessionHandle(mDum.mRegistry, getId());
}

void ClientInviteSession::notifyReferrer(int code, const Data& reason)
{
    // The link back to the REFER that caused this call is weak, so it doesn't keep the
    // subscription alive. The lock gives null when there was none or it is gone, and then nobody
    // is told.
    std::shared_ptr<ServerSubscription> sub = mReferOrigin.lock();
    if (sub && !sub->isTerminated())
        sub->doNotify(code, reason);
}

void ClientInviteSession::dispatchInitial(const SipMessage& msg)
{
    if (msg.isRequest())
    {
        // an early dialog's request (UPDATE, INFO, BYE) is not taken
        if (msg.method() != ACK)
            sendResponseTo(msg, msg.method() == BYE ? 481 : 405, nullptr);
        return;
    }
    if (msg.method() != INVITE)
        return; // the answer to a CANCEL
    // After a challenge the INVITE goes out again with a higher CSeq. If number 1 was refused and
    // sent again as 2, a late response to 1 is dropped here and can't fail the new attempt.
    if (msg.header(h_CSeq).sequence() != mInvite->header(h_CSeq).sequence())
        return;
    int code = msg.header(h_StatusLine).statusCode();
    InviteSessionHandler* h = mDum.mInviteSessionHandler;
    const SdpContents* sdp = sdpOf(msg);
    bool hasTag = msg.header(h_To).exists(p_tag);
    if (code < 200)
    {
        if (code == 100)
        {
            if (mDum.mDialogSetHandler)
                mDum.mDialogSetHandler->onTrying(mAppDialogSet, msg);
            return;
        }
        // Without a To tag the response names no dialog, so it goes to the dialog set's handler
        // and the session's state stays as it is.
        if (!hasTag)
        {
            if (mDum.mDialogSetHandler)
                mDum.mDialogSetHandler->onNonDialogCreatingProvisional(mAppDialogSet, msg);
            return;
        }
        // Once cancelled, a late 180 must not bring the session back to UAC_Early; only a final
        // response counts.
        if (mState == UAC_Cancelled)
            return;
        mDialog.fromResponse(msg);
        mState = UAC_Early;
        if (!mNewSessionReported)
        {
            mNewSessionReported = true;
            if (h)
                h->onNewSession(getHandle(), sdp ? Answer : None, msg);
        }
        // The handler may have ended the session inside onNewSession(), so the state is read again
        // before it hears more.
        if (mState == Terminated || mState == UAC_Cancelled)
            return;
        if (h)
            h->onProvisional(getHandle(), msg);
        if (sdp && mState == UAC_Early)
        {
            // The first SDP answers our offer and is reported once, even if the 2xx repeats it.
            // Each provisional response with SDP is still passed on as early media.
            if (!mAnswerReported && mOffered)
            {
                mAnswerReported = true;
                setRemoteSdp(*sdp);
                if (h)
                    h->onAnswer(getSessionHandle(), msg, *sdp);
            }
            if (h && mState == UAC_Early)
                h->onEarlyMedia(getHandle(), msg, *sdp);
        }
        return;
    }
    if (code < 300)
    {
        mDialog.fromResponse(msg);
        if (mState == UAC_Cancelled)
        {
            // the 2xx crossed our CANCEL: confirm and end the dialog
            sendAck(nullptr);
            // The peer accepted before the CANCEL reached it, so a dialog exists and only BYE can
            // end it. The handler isn't told of a connection, just of the termination.
            std::unique_ptr<SipMessage> bye(makeRequest(BYE));
            sendRequest(bye.release());
            terminate(InviteSessionHandler::Cancelled, &msg);
            return;
        }
        notifyReferrer(code, msg.header(h_StatusLine).reason());
        // the dialog is confirmed before anyone hears of it: a handler that
        // refuses the session now ends it with BYE
        bool offerIn2xx = !mOffered && sdp;
        if (offerIn2xx)
        {
            setRemoteSdp(*sdp);
            // No ACK goes out yet: it waits for doProvideAnswer() to supply the SDP, or for
            // doEnd(), which sends it without any.
            mState = UAC_WaitingForAck; // the ACK carries the answer
        }
        else
        {
            sendAck(nullptr);
            mState = Connected;
        }
        if (!mNewSessionReported)
        {
            mNewSessionReported = true;
            if (h)
                h->onNewSession(getHandle(), sdp ? Answer : None, msg);
            if (mState == Terminated)
                return;
        }
        if (offerIn2xx)
        {
            if (h)
                h->onOffer(getSessionHandle(), msg, *sdp);
        }
        else if (sdp && mOffered && !mAnswerReported)
        {
            // Reached when no provisional response carried the answer. If a 183 already did,
            // mAnswerReported is set and the SDP in the 2xx isn't reported again.
            mAnswerReported = true;
            setRemoteSdp(*sdp);
            if (h)
                h->onAnswer(getSessionHandle(), msg, *sdp);
        }
        if (h && mState != Terminated)
            h->onConnected(getHandle(), msg);
        return;
    }
    handleFinalFailure(msg);
}

void ClientInviteSession::handleFinalFailure(const SipMessage& rsp)
{
    int code = rsp.header(h_StatusLine).statusCode();
    // A cancelled call isn't tried again with credentials, as that would ring the peer after the
    // user gave up.
    if ((code == 401 || code == 407) && mState != UAC_Cancelled && mDum.mClientAuthManager &&
        mDum.mClientAuthManager->handle(mDum.profile(), *mInvite, rsp))
    {
        // The stored INVITE itself is changed, because its CSeq is what later responses are
        // compared with and what the ACK copies.
        mInvite->header(h_CSeq).sequence() = ++mDialog.localCSeq;
        mInvite->header(h_Vias).front().param(p_branch) = Helper::computeUniqueBranch();
        sendRequest(new SipMessage(*mInvite));
        return;
    }
    InviteSessionHandler* h = mDum.mInviteSessionHandler;
    notifyReferrer(code, rsp.header(h_StatusLine).reason());
    // A redirect is also a failure of this attempt: a 302 calls onRedirected() and then
    // onFailure(), while a 404 calls only onFailure().
    if (h && code >= 300 && code < 400)
        h->onRedirected(getHandle(), rsp);
    if (h)
        h->onFailure(getHandle(), rsp);
    // A 487 that follows our own CANCEL is reported as Cancelled rather than as a failure. If a
    // handler above already ended the session, this call does nothing.
    terminate(mCancelled ? InviteSessionHandler::Cancelled : InviteSessionHandler::GeneralFailure,
              &rsp);
}

void ClientInviteSession::doEnd()
{
    switch (mState.load())
    {
    case UAC_Start:
    case UAC_Early:
    {
        mCancelled = true;
        // From here on a provisional response is ignored and a 2xx is confirmed and followed at
        // once by BYE.
        mState = UAC_Cancelled;
        std::unique_ptr<SipMessage> cancel(Helper::makeCancel(*mInvite));
        mDum.sendToStack(*cancel);
        // the 487 ends the session; should it never come, so does this timer
        mDum.addTimer(64 * mDum.getT1(), shared_from_this(),
                      [this]() { terminate(InviteSessionHandler::Ended, nullptr); });
        break;
    }
    case UAC_WaitingForAck:
        // The 2xx must be acknowledged before BYE, even without an answer to its offer. The state
        // becomes Connected because the base doEnd() acts only on connected sessions.
        sendAck(nullptr);
        mState = Connected;
        InviteSession::doEnd();
        break;
    default:
        InviteSession::doEnd();
        break;
    }
}

void ClientInviteSession::doReject(int statusCode)
{
    State s = mState.load();
    if (s == UAC_Start || s == UAC_Early)
        doEnd(); // an own early INVITE is refused by cancelling it
    else
        InviteSession::doReject(statusCode);
}

// ===================================================== ServerInviteSession

ServerInviteSession::ServerInviteSession(DialogUsageManager& dum, const SipMessage& invite)
    : InviteSession(dum, false)
{
    // The tag computed here marks this side of the dialog and goes into every response above 100.
    // The INVITE isn't stored yet; dispatchInitial() does that when it arrives there.
    mDialog.fromRequest(invite, Helper::computeTag());
    mDialog.localContact = BaseCreator::makeContact(dum.profile(), mDialog.localNameAddr, INVITE);
}

ServerInviteSessionHandle ServerInviteSession::getHandle() const
{
    return ServerInviteSessionHandle(mDum.mRegistry, getId());
}

void ServerInviteSession::provisional(int statusCode)
{
    auto self = std::static_pointer_cast<ServerInviteSession>(shared_from_this());
    mDum.runOrPost([self, statusCode]() { self->doProvisional(statusCode); });
}

void ServerInviteSession::accept(int statusCode)
{
    accept(statusCode, nullptr, nullptr);
}

void ServerInviteSession::accept(int statusCode, ExtensionHeader* type, StringCategory* value)
{
    auto self = std::static_pointer_cast<ServerInviteSession>(shared_from_this());
    // Both arguments are copied, as the closure may run after the caller's objects are gone; null
    // stays null and adds no header.
    std::shared_ptr<ExtensionHeader> t(type ? new ExtensionHeader(*type) : nullptr);
    std::shared_ptr<StringCategory> v(value ? new StringCategory(*value) : nullptr);
    mDum.runOrPost([self, statusCode, t, v]() { self->doAccept(statusCode, t.get(), v.get()); });
}

void ServerInviteSession::reject(int statusCode)
{
    InviteSession::reject(statusCode);
}

void ServerInviteSession::dispatchInitial(const SipMessage& msg)
{
    InviteSessionHandler* h = mDum.mInviteSessionHandler;
    if (msg.isResponse())
        return;
    switch (msg.method())
    {
    case INVITE:
    {
        // The first INVITE was stored, so another one here is a repeat. Before the 2xx there is
        // nothing to send again and it is dropped, without a second onNewSession().
        if (mInvite)
        {
            // a retransmission after the 2xx left the transaction
            if (mLast2xx)
                mDum.sendToStack(*mLast2xx);
            return;
        }
        mInvite.reset(new SipMessage(msg));
        const SdpContents* sdp = sdpOf(msg);
        if (sdp)
        {
            setRemoteSdp(*sdp);
            mState = UAS_Offer;
            if (h)
                h->onNewSession(getHandle(), Offer, msg);
            // A provisional response sent from onNewSession moves the
            // session to its early state; the offer is still to be handled.
            if (h && (mState == UAS_Offer || mState == UAS_EarlyOffer))
                h->onOffer(getSessionHandle(), msg, *sdp);
        }
        else
        {
            mState = UAS_NoOffer;
            if (h)
                h->onNewSession(getHandle(), None, msg);
            if (h && (mState == UAS_NoOffer || mState == UAS_EarlyNoOffer))
                h->onOfferRequired(getSessionHandle(), msg);
        }
        return;
    }
    case ACK:
    {
        // Only the ACK for the 2xx of the first INVITE connects the session; a stray or repeated
        // one is ignored.
        if ((mState != UAS_Accepted && mState != UAS_AcceptedWaitingAnswer) || !mLast2xx ||
            msg.header(h_CSeq).sequence() != mInvite->header(h_CSeq).sequence())
            return;
        mLast2xx.reset();
        const SdpContents* sdp = sdpOf(msg);
        // Read before the state is overwritten: in UAS_AcceptedWaitingAnswer the 2xx held our
        // offer, so SDP in this ACK is the peer's answer.
        bool waitingAnswer = mState == UAS_AcceptedWaitingAnswer;
        mState = Connected;
        if (waitingAnswer && sdp)
        {
            setRemoteSdp(*sdp);
            if (h)
                h->onAnswer(getSessionHandle(), msg, *sdp);
        }
        if (h && mState == Connected)
            h->onConnected(getSessionHandle(), msg);
        // An end() or reject() made after the 2xx but before this ACK was put off until now. If a
        // handler has ended the session in the meantime, the state is Terminated and no second BYE
        // goes out.
        if (mEndAfterAck && mState == Connected)
            InviteSession::doEnd();
        return;
    }
    case BYE:
        handleBye(msg);
        return;
    default:
        sendResponseTo(msg, msg.method() == INFO ? 481 : 405, nullptr);
        return;
    }
}

void ServerInviteSession::handleCancel(const SipMessage& cancel)
{
    // The CANCEL is a transaction of its own and gets its 200 in any case. The INVITE gets a
    // separate 487, but only while it has no final response.
    std::unique_ptr<SipMessage> ok(mDum.makeResponse(cancel, 200));
    mDum.sendToStack(*ok);
    State s = mState.load();
    if (s == UAS_Accepted || s == UAS_AcceptedWaitingAnswer || isConnected() || s == Terminated)
        return; // too late: the 2xx is out
    sendResponseTo(*mInvite, 487, nullptr);
    terminate(InviteSessionHandler::Cancelled, &cancel);
}

void ServerInviteSession::doProvisional(int statusCode)
{
    // Only 101 to 199 are accepted, so 180 and 183 pass while 100 and 200 are ignored.
    if (!mInvite || statusCode <= 100 || statusCode >= 200)
        return;
    State s = mState.load();
    // A provisional response is allowed until the final one. The early states are included, so a
    // 183 may follow a 180.
    if (s != UAS_Offer && s != UAS_NoOffer && s != UAS_OfferProvidedAnswer &&
        s != UAS_ProvidedOffer && !isEarly())
        return;
    std::unique_ptr<SipMessage> rsp(mDum.makeResponse(*mInvite, statusCode));
    adoptResponse(*rsp);
}

void ServerInviteSession::adoptResponse(SipMessage& rsp)
{
    int code = rsp.header(h_StatusLine).statusCode();
    if (code > 100)
        rsp.header(h_To).param(p_tag) = mDialog.localTag;
    // Contact goes into the responses that set up the dialog, 101 to 299, and one already present
    // is kept.
    if (code > 100 && code < 300 && (!rsp.exists(h_Contacts) || rsp.header(h_Contacts).empty()))
        rsp.header(h_Contacts).push_back(mDialog.localContact);
    // Each waiting state has an early twin that keeps what is known of offer and answer: a 180
    // turns UAS_OfferProvidedAnswer into UAS_EarlyProvidedAnswer, and doAccept() treats both
    // alike. A session already early stays as it is.
    switch (mState.load())
    {
    case UAS_Offer:
        if (code > 100 && code < 200)
            mState = UAS_EarlyOffer;
        break;
    case UAS_NoOffer:
        if (code > 100 && code < 200)
            mState = UAS_EarlyNoOffer;
        break;
    case UAS_OfferProvidedAnswer:
        if (code > 100 && code < 200)
            mState = UAS_EarlyProvidedAnswer;
        break;
    case UAS_ProvidedOffer:
        if (code > 100 && code < 200)
            mState = UAS_EarlyProvidedOffer;
        break;
    default:
        break;
    }
    if (mDum.mInviteSessionHandler)
        mDum.mInviteSessionHandler->onReadyToSend(getSessionHandle(), rsp);
    mDum.sendToStack(rsp);
    // A failure response ends a session that isn't yet connected. The state is checked because the
    // handler may have ended it in onReadyToSend().
    if (code >= 300 && mState != Terminated && !isConnected())
        terminate(InviteSessionHandler::Ended, nullptr);
}

void ServerInviteSession::doAccept(int statusCode, const ExtensionHeader* type,
                                   const StringCategory* value)
{
    InfoLog(<< stateName(mState.load()) << ": accept(" << statusCode << ")");
    switch (mState.load())
    {
    // The INVITE had an offer and the answer is ready, so the 2xx completes the exchange. In
    // UAS_Offer or UAS_EarlyOffer no answer was given yet, and accept() changes nothing:
    // provideAnswer() has to come first.
    case UAS_OfferProvidedAnswer:
    case UAS_EarlyProvidedAnswer:
        mState = UAS_Accepted;
        setLocalSdp(*mProposedSdp);
        sendAccept(statusCode, type, value, mProposedSdp.get());
        break;
    case UAS_NoOffer:
    case UAS_ProvidedOffer:
    case UAS_EarlyNoOffer:
    case UAS_EarlyProvidedOffer:
        // Our SDP in the 2xx is the offer here, so the session must look for the answer in the
        // ACK. The state is set before sending, as send2xx() calls the handler.
        mState = UAS_AcceptedWaitingAnswer;
        if (mProposedSdp)
            setLocalSdp(*mProposedSdp);
        sendAccept(statusCode, type, value, mProposedSdp.get());
        break;
    default:
        DebugLog(<< "accept(): not in " << stateName(mState.load()));
        break;
    }
}

void ServerInviteSession::sendAccept(int statusCode, const ExtensionHeader* type,
                                     const StringCategory* value, const Contents* sdp)
{
    // The cast of a null body gives null again, and send2xx() then sends no SDP.
    send2xx(*mInvite, statusCode, dynamic_cast<const SdpContents*>(sdp), type, value);
}

void ServerInviteSession::doReject(int statusCode)
{
    switch (mState.load())
    {
    case UAS_Offer:
    case UAS_NoOffer:
    case UAS_OfferProvidedAnswer:
    case UAS_ProvidedOffer:
    case UAS_EarlyOffer:
    case UAS_EarlyNoOffer:
    case UAS_EarlyProvidedAnswer:
    case UAS_EarlyProvidedOffer:
        // No final response is out yet, so the INVITE itself is refused with the given code and
        // the session ends without waiting for the ACK.
        sendResponseTo(*mInvite, statusCode, nullptr);
        terminate(InviteSessionHandler::Ended, nullptr);
        break;
    case UAS_Accepted:
    case UAS_AcceptedWaitingAnswer:
        // A 2xx can't be taken back, so the status code is dropped. If the ACK never comes,
        // on2xxTimer() sends the BYE instead.
        mEndAfterAck = true; // BYE once the 2xx is acknowledged
        break;
    default:
        InviteSession::doReject(statusCode);
        break;
    }
}

void ServerInviteSession::doEnd()
{
    switch (mState.load())
    {
    case UAS_Accepted:
    case UAS_AcceptedWaitingAnswer:
        mEndAfterAck = true;
        break;
    case Connected:
    case ReceivedReinvite:
    case ReceivedReinviteNoOffer:
    case ReceivedReinviteSentOffer:
        InviteSession::doEnd();
        break;
    case Terminated:
        break;
    default:
        // Ending a call that was never accepted means refusing it, here with 480, temporarily
        // unavailable. The default covers the waiting states before the 2xx, early or not.
        doReject(480);
        break;
    }
}

} // namespace resip
