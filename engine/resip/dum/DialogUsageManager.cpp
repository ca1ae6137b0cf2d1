/*
 * Carries SIP usages over one stack: registrations, INVITE sessions and out-of-dialog requests. A
 * request is built by a make method and parked under its Call-ID, and sending it turns the parked
 * entry into a live usage. Received messages travel from process() to the matching usage by
 * Call-ID and tags, or create a server-side usage when nothing matches. Usage lists and timers
 * belong to the thread that holds mMutex; other threads reach them through a command queue with
 * its own mutex. Shutdown ends the usages first and then reports that the manager may be deleted.
 */
#include "resip/dum/DialogUsageManager.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "resip/dum/BaseCreator.h"
#include "resip/dum/ClientRegistration.h"
#include "resip/dum/InviteSession.h"
#include "resip/dum/ServerOutOfDialogReq.h"
#include "resip/dum/ServerSubscription.h"
#include "resip/rutil/Log.h"
#include "resip/rutil/Timer.h"
#include "resip/stack/Helper.h"

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::DUM

namespace resip
{

namespace
{
// The IPv4 address of a host text (dotted or a name), empty when unknown.
Data resolveV4(const Data& host)
{
    if (DnsUtil::isIpV4Address(host))
        return host;
    addrinfo hints;
    // getaddrinfo requires the hint fields that are not set here to be zero.
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    // The lookup can block for as long as the system resolver takes, and process() reaches it
    // through nextHop() with mMutex held.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res)
        return Data::Empty;
    // The first result is enough; it is turned into text before freeaddrinfo releases the list it
    // points into.
    Data out = DnsUtil::inet_ntop(*res->ai_addr);
    ::freeaddrinfo(res);
    return out;
}

// The local address the system would send from towards dest.
Data localAddressToward(const Data& destAddress)
{
    // Loopback is the answer for each failure below: an empty destination, no socket, text that is
    // not IPv4, or no route.
    Data result = "127.0.0.1";
    if (destAddress.empty())
        return result;
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return result;
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons(5060);
    // Connecting a UDP socket sends no packet. It makes the system choose a route and bind the
    // local address, which getsockname then reads back.
    if (::inet_pton(AF_INET, destAddress.c_str(), &sa.sin_addr) == 1 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0)
    {
        sockaddr_in local;
        socklen_t len = sizeof(local);
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0)
            result = DnsUtil::inet_ntop(local.sin_addr);
    }
    ::close(fd);
    return result;
}
} // namespace

DialogUsageManager::DialogUsageManager(SipStack& stack, bool)
    : mStack(stack), mRegistry(std::make_shared<HandleRegistry>()),
      mMasterProfile(std::make_shared<MasterProfile>())
{
}

// Drops everything without sending a message or ending the usages; shutdown() does that. The
// usages hold a reference to this manager, so they are released here while its members still
// exist.
DialogUsageManager::~DialogUsageManager()
{
    std::lock_guard<std::recursive_mutex> l(mMutex);
    mTimers.clear();
    mSessions.clear();
    mRegistrations.clear();
    mServerOods.clear();
    mServerSubs.clear();
    mAppDialogSets.clear();
    mRegistry->clear();
}

Transport* DialogUsageManager::addTransport(TransportType type, int port, IpVersion version,
                                            const Data& ipInterface)
{
    return mStack.addTransport(type, port, version, NoStun, ipInterface);
}

// Written without mMutex, like the handler setters below, so call these before another thread
// starts to run process().
void DialogUsageManager::setMasterProfile(const SharedPtr<MasterProfile>& profile)
{
    mMasterProfile = profile;
}
SharedPtr<MasterProfile>& DialogUsageManager::getMasterProfile()
{
    return mMasterProfile;
}
void DialogUsageManager::setInviteSessionHandler(InviteSessionHandler* h)
{
    mInviteSessionHandler = h;
}
void DialogUsageManager::setClientRegistrationHandler(ClientRegistrationHandler* h)
{
    mClientRegistrationHandler = h;
}
void DialogUsageManager::setDialogSetHandler(DialogSetHandler* h)
{
    mDialogSetHandler = h;
}
void DialogUsageManager::addOutOfDialogHandler(MethodTypes method, OutOfDialogHandler* h)
{
    // A second handler for the same method replaces the first. A null handler counts as none when
    // a request arrives.
    mOutOfDialogHandlers[method] = h;
}
void DialogUsageManager::addServerSubscriptionHandler(const Data& eventType,
                                                      ServerSubscriptionHandler* h)
{
    mServerSubscriptionHandlers[eventType] = h;
}
void DialogUsageManager::setClientAuthManager(std::unique_ptr<ClientAuthManager> manager)
{
    std::lock_guard<std::recursive_mutex> l(mMutex);
    mClientAuthManager = std::move(manager);
}
void DialogUsageManager::setKeepAliveManager(std::unique_ptr<KeepAliveManager> manager)
{
    std::lock_guard<std::recursive_mutex> l(mMutex);
    mKeepAliveManager = std::move(manager);
    // The back pointer has to be set before process() first calls the keep-alive manager. Passing
    // null removes the current one.
    if (mKeepAliveManager)
        mKeepAliveManager->setDialogUsageManager(this);
}

UserProfile& DialogUsageManager::profile()
{
    // Dereferenced without a check, so the master profile must not be set to null.
    return *mMasterProfile;
}

// ------------------------------------------------------------ making requests

SharedPtr<SipMessage> DialogUsageManager::makeRegistration(const NameAddr& target,
                                                           AppDialogSet* ads)
{
    return makeRegistration(target, profile().getDefaultRegistrationTime(), ads);
}

SharedPtr<SipMessage> DialogUsageManager::makeRegistration(const NameAddr& target,
                                                           uint32_t registrationTime,
                                                           AppDialogSet* ads)
{
    SharedPtr<SipMessage> reg(BaseCreator::makeInitialRequest(profile(), target, target, REGISTER));
    // A REGISTER is addressed to the domain, not to the user. A target with user bob, a password,
    // host h, port 5070 and transport=tcp becomes a request URI with just host h and port 5070.
    Uri registrar = target.uri();
    registrar.user() = Data::Empty;
    registrar.password() = Data::Empty;
    registrar.params().clear();
    reg->header(h_RequestLine).uri() = registrar;
    reg->header(h_Expires).value() = registrationTime;
    // The make methods may run on an application thread while the dialog thread looks up entries
    // in doSend(), hence a separate mutex that is held briefly.
    std::lock_guard<std::mutex> g(mPendingMutex);
    // The raw pointer is wrapped here, so ownership of the dialog set passes to the manager and
    // the caller must not delete it. The entry stays until the request is sent or the manager
    // shuts down.
    mPending[reg->header(h_CallId).value()] =
        Pending{Pending::Registration, SharedPtr<AppDialogSet>(ads), {}};
    return reg;
}

SipMessage* DialogUsageManager::makeInviteRequest(const NameAddr& target, const SdpContents* offer)
{
    NameAddr from = profile().getDefaultFrom();
    SipMessage* inv = BaseCreator::makeInitialRequest(profile(), target, from, INVITE);
    // Without an offer the INVITE goes out with no body. The caller owns the returned message.
    if (offer)
        inv->setContents(offer);
    return inv;
}

SharedPtr<SipMessage> DialogUsageManager::makeInviteSession(const NameAddr& target,
                                                            const SdpContents* initialOffer,
                                                            AppDialogSet* ads)
{
    SharedPtr<SipMessage> inv(makeInviteRequest(target, initialOffer));
    std::lock_guard<std::mutex> g(mPendingMutex);
    mPending[inv->header(h_CallId).value()] =
        Pending{Pending::Invite, SharedPtr<AppDialogSet>(ads), {}};
    return inv;
}

SharedPtr<SipMessage>
DialogUsageManager::makeInviteSessionFromRefer(const SipMessage& refer,
                                               ServerSubscriptionHandle sub,
                                               const SdpContents* initialOffer, AppDialogSet* ads)
{
    NameAddr target;
    if (refer.exists(h_ReferTo))
    {
        // Rebuilding the address from the URI leaves the display name and header parameters of the
        // Refer-To behind.
        target = NameAddr(refer.header(h_ReferTo).uri());
        target.uri().embedded() = Data::Empty; // headers of the Refer-To are not applied
    }
    SharedPtr<SipMessage> inv(makeInviteRequest(target, initialOffer));
    // Without a Referred-By the sender of the REFER is named instead; taking just its URI keeps
    // the From tag of the REFER's dialog out of the new header.
    if (refer.exists(h_ReferredBy))
        inv->header(h_ReferredBy) = refer.header(h_ReferredBy);
    else
        inv->header(h_ReferredBy) = NameAddr(refer.header(h_From).uri());
    std::lock_guard<std::mutex> g(mPendingMutex);
    // The subscription is kept as a weak pointer, so a parked INVITE does not prolong its life. If
    // it has ended by the time of sending, the session simply has no subscription to lock.
    mPending[inv->header(h_CallId).value()] =
        Pending{Pending::Invite, SharedPtr<AppDialogSet>(ads), sub.lock()};
    return inv;
}

// ------------------------------------------------------------- thread seam

void DialogUsageManager::runOrPost(std::function<void()> fn)
{
    // While no thread is inside an OwnerGuard, mOwner holds the default thread id, which equals no
    // running thread, so the call is queued.
    if (mOwner.load() == std::this_thread::get_id())
    {
        // from a callback (or the thread in process): at once, without
        // running what other threads queued meanwhile
        try
        {
            fn();
        }
        catch (const std::exception& e)
        {
            // The failure is logged and goes no further, so the caller of send() does not learn of
            // it.
            ErrLog(<< "runOrPost(): " << e.what());
        }
        return;
    }
    // Any other thread: the dialog thread runs it at its next process(), so
    // every callback stays on the thread that drives the manager and the
    // caller never waits for a callback to finish.
    {
        // The block ends before wakeUp(), so the woken thread does not run straight into a mutex
        // still held here.
        std::lock_guard<std::mutex> g(mCommandMutex);
        mCommands.push_back(std::move(fn));
    }
    wakeUp();
}

void DialogUsageManager::drainCommands()
{
    for (;;)
    {
        // Takes one command at a time, in queue order, and runs it with the mutex released so
        // other threads can keep queueing. Commands added meanwhile are run by the same loop.
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> g(mCommandMutex);
            if (mCommands.empty())
                return;
            fn = std::move(mCommands.front());
            mCommands.pop_front();
        }
        // Caught per command, so one that throws does not keep the later ones from running.
        try
        {
            fn();
        }
        catch (const std::exception& e)
        {
            ErrLog(<< "drainCommands(): " << e.what());
        }
    }
}

void DialogUsageManager::send(SharedPtr<SipMessage> msg)
{
    if (!msg)
        return;
    // The message is shared, not copied. After sending from another thread the caller must leave
    // it alone, because the dialog thread may be reading it.
    runOrPost([this, msg]() { doSend(msg); });
}

AppDialogSetHandle DialogUsageManager::adopt(const SharedPtr<AppDialogSet>& given)
{
    // A usage gets a dialog set even when the application gave none. The list keeps the set alive
    // until destroyAppDialogSet(); the usage itself holds just the handle.
    SharedPtr<AppDialogSet> ads = given ? given : std::make_shared<AppDialogSet>();
    registerUsage(ads);
    mAppDialogSets.push_back(ads);
    return AppDialogSetHandle(mRegistry, ads->getId());
}

void DialogUsageManager::doSend(SharedPtr<SipMessage> msg)
{
    // Only the final state drops messages. During ShuttingDown they still pass, so the sends that
    // shutdown() drains from the queue go out.
    if (mShutdownState == Shutdown)
    {
        InfoLog(<< "send(): shut down; dropped " << msg->brief());
        return;
    }
    if (msg->isRequest() && msg->exists(h_CallId))
    {
        Data callId = msg->header(h_CallId).value();
        Pending pending;
        bool found = false;
        {
            std::lock_guard<std::mutex> g(mPendingMutex);
            auto it = mPending.find(callId);
            // A To tag marks a request inside an existing dialog, which must not start a second
            // usage although it shares the Call-ID. The entry is copied out and erased under the
            // lock, so sending the same message again finds nothing and goes straight to the
            // stack.
            if (it != mPending.end() && !msg->header(h_To).exists(p_tag))
            {
                pending = it->second;
                mPending.erase(it);
                found = true;
            }
        }
        if (found && pending.kind == Pending::Registration && msg->method() == REGISTER)
        {
            std::shared_ptr<ClientRegistration> reg(new ClientRegistration(*this, *msg));
            registerUsage(reg);
            reg->mAppDialogSet = adopt(pending.appDialogSet);
            // Stored before sending, so processResponse() can find the registration by Call-ID
            // when the answer arrives.
            mRegistrations[callId] = reg;
            // Filled in on the stored request itself: sendToStack() works on a copy, and a host
            // filled in there would be missing from mLastRequest.
            fillContact(*reg->mLastRequest);
            sendToStack(*reg->mLastRequest);
            return;
        }
        if (found && pending.kind == Pending::Invite && msg->method() == INVITE)
        {
            std::shared_ptr<ClientInviteSession> s(new ClientInviteSession(*this, *msg));
            registerUsage(s);
            s->mAppDialogSet = adopt(pending.appDialogSet);
            s->mReferOrigin = pending.referSub;
            mSessions.push_back(s);
            // The session sends a copy and keeps mInvite, which the CANCEL branch below needs in
            // order to build a matching request.
            s->sendRequest(new SipMessage(*s->mInvite));
            return;
        }
        if (msg->method() == CANCEL)
        {
            for (auto& s : mSessions)
            {
                // Our CANCEL carries our own tag in From, just as a response to our INVITE does,
                // so the response match fits here. The mIsClient test comes first because the cast
                // below relies on it.
                if (!s->mIsClient || !s->mDialog.matchesResponse(*msg))
                    continue;
                auto c = std::static_pointer_cast<ClientInviteSession>(s);
                c->mCancelled = true;
                // A session that has moved past these two states keeps its state; mCancelled alone
                // records the wish to cancel.
                if (c->getState() == InviteSession::UAC_Start ||
                    c->getState() == InviteSession::UAC_Early)
                    c->mState = InviteSession::UAC_Cancelled;
                // cancel the INVITE as it was last sent (after a challenge it
                // has a new CSeq and branch)
                std::unique_ptr<SipMessage> cancel(Helper::makeCancel(*c->mInvite));
                // The CANCEL built here replaces the one the application passed in, which goes out
                // itself only when no session matches.
                sendToStack(*cancel);
                return;
            }
        }
    }
    else if (msg->isResponse() && msg->method() == INVITE)
    {
        for (auto& s : mSessions)
        {
            if (s->mIsClient || !s->mInvite)
                continue;
            const SipMessage& inv = *s->mInvite;
            // A response repeats the From, Call-ID and CSeq of its request, so together they
            // identify the incoming INVITE it answers. The From tag is the caller's, which is the
            // remote tag on our side.
            if (inv.header(h_CallId).value() == msg->header(h_CallId).value() &&
                inv.header(h_CSeq).sequence() == msg->header(h_CSeq).sequence() &&
                msg->header(h_From).exists(p_tag) &&
                msg->header(h_From).param(p_tag) == s->mDialog.remoteTag)
            {
                auto srv = std::static_pointer_cast<ServerInviteSession>(s);
                srv->adoptResponse(*msg);
                return;
            }
        }
    }
    sendToStack(*msg);
}

// Finds the address a message will go to. A request follows its first Route, then the outbound
// proxy, then its request URI; a response follows its top Via. When the host does not resolve,
// known is false and the returned tuple is empty, so callers must check the flag first.
Tuple DialogUsageManager::nextHop(const SipMessage& msg, bool* known)
{
    *known = false;
    Uri target;
    if (msg.isRequest())
    {
        if (msg.exists(h_Routes) && !msg.header(h_Routes).empty())
            target = msg.header(h_Routes).front().uri();
        else if (profile().hasOutboundProxy())
            target = profile().getOutboundProxy();
        else
            target = msg.header(h_RequestLine).uri();
    }
    else
    {
        if (msg.exists(h_Vias) && !msg.header(h_Vias).empty())
        {
            const Via& v = msg.header(h_Vias).front();
            // The received parameter holds the address the request really came from and is
            // preferred over the host the sender wrote.
            target.host() = v.exists(p_received) ? v.param(p_received) : v.sentHost();
            target.port() = v.sentPort();
        }
    }
    Data addr = resolveV4(target.host());
    if (addr.empty())
        return Tuple();
    *known = true;
    TransportType type = UDP;
    if (target.exists(p_transport))
    {
        Data t = target.param(p_transport).lowercased();
        type = t == "tcp" ? TCP : t == "tls" ? TLS : UDP;
    }
    return Tuple(addr, target.port() ? target.port() : 5060, V4, type);
}

void DialogUsageManager::fillContact(SipMessage& msg)
{
    if (!msg.exists(h_Contacts) || msg.header(h_Contacts).empty())
        return;
    NameAddr& contact = msg.header(h_Contacts).front();
    // A Contact of "*" has no address to fill in, and a host already present is kept. That makes a
    // second call on the same message harmless.
    if (contact.isAllContacts() || !contact.uri().host().empty())
        return;
    bool known = false;
    Tuple hop = nextHop(msg, &known);
    const Transport* transport = nullptr;
    // The first transport is the fallback, and each later one of the hop's type replaces the
    // choice. With UDP, TCP, TCP and a TCP hop the third is taken; with an unknown hop the first
    // stays.
    for (const auto& t : mStack.getTransports())
        if (!transport || (known && t->transport() == hop.getType()))
            transport = t.get();
    if (!transport)
        return;
    // A transport bound to all interfaces has no address a peer could use, so the one the system
    // would send from is asked for. An unknown hop passes empty text and yields loopback.
    contact.uri().host() = transport->getTuple().isAnyInterface()
                               ? localAddressToward(known ? hop.presentationFormat() : Data::Empty)
                               : transport->getTuple().presentationFormat();
    contact.uri().port() = transport->port();
    // A SIP URI without a transport parameter is normally reached over UDP, so TCP has to be
    // named.
    if (transport->transport() == TCP)
        contact.uri().param(p_transport) = "tcp";
}

void DialogUsageManager::sendToStack(const SipMessage& original)
{
    // Works on a copy, so the headers and destination set below do not alter the message a usage
    // has stored.
    std::unique_ptr<SipMessage> msg(new SipMessage(original));
    if (profile().hasUserAgent())
    {
        if (msg->isRequest() && !msg->exists(h_UserAgent))
            msg->header(h_UserAgent).value() = profile().getUserAgent();
    }
    fillContact(*msg);
    // The proxy is applied only when nothing more specific exists: a route set wins, and so does a
    // destination whose port is already set. If the proxy does not resolve, the message goes to
    // the stack without a destination.
    if (msg->isRequest() && (!msg->exists(h_Routes) || msg->header(h_Routes).empty()) &&
        profile().hasOutboundProxy() && msg->getDestination().getPort() == 0)
    {
        bool known = false;
        Tuple proxy = nextHop(*msg, &known);
        if (known)
            msg->setDestination(proxy);
    }
    StackLog(<< "sendToStack(): " << msg->brief());
    mStack.send(std::move(msg));
}

SipMessage* DialogUsageManager::makeResponse(const SipMessage& req, int code, const Data& reason)
{
    return Helper::makeResponse(req, code, reason);
}

void DialogUsageManager::sendResponse(const SipMessage& req, int code, const Data& reason)
{
    std::unique_ptr<SipMessage> rsp(makeResponse(req, code, reason));
    // SIP requires a 405 to list the allowed methods in an Allow header.
    if (code == 405)
        for (const Token& t : mMasterProfile->getAllowedMethods())
            rsp->header(h_Allows).push_back(t);
    sendToStack(*rsp);
}

// ------------------------------------------------------------------ process

bool DialogUsageManager::process()
{
    // The mutex is recursive because handler callbacks run with it held and may call methods that
    // lock it again.
    std::lock_guard<std::recursive_mutex> l(mMutex);
    // From here on, calls to send() made in a callback run at once instead of being queued.
    OwnerGuard owner(*this);
    bool did = false;
    drainCommands();
    while (Message* m = mStack.receive())
    {
        // Set only by a message from the stack; commands and timers leave the result unchanged.
        did = true;
        // Takes ownership at once, so the message is freed on the early continue and after an
        // exception too.
        std::unique_ptr<Message> own(m);
        SipMessage* sip = dynamic_cast<SipMessage*>(m);
        if (!sip)
            continue;
        try
        {
            processIncoming(sip);
        }
        catch (const std::exception& e)
        {
            ErrLog(<< "process(): " << e.what() << " while handling " << sip->brief());
        }
    }
    processTimers();
    if (mKeepAliveManager && mShutdownState == Running)
        mKeepAliveManager->process();
    // Drained again so that commands queued by other threads during the work above need not wait
    // for the next round.
    drainCommands();
    return did;
}

void DialogUsageManager::waitForWork(int maxMs)
{
    int waitMs = maxMs < 0 ? 0 : maxMs;
    {
        std::lock_guard<std::recursive_mutex> l(mMutex);
        if (!mTimers.empty())
        {
            const uint64_t now = Timer::getTimeMs();
            // The map is ordered by due time, so its first entry is the earliest. With maxMs 100
            // and a timer due in 30 ms the wait is 30; an overdue timer makes it 0.
            const uint64_t due = mTimers.begin()->first;
            const uint64_t left = due > now ? due - now : 0;
            if (left < static_cast<uint64_t>(waitMs))
                waitMs = static_cast<int>(left);
        }
    }
    {
        std::lock_guard<std::mutex> g(mCommandMutex);
        if (!mCommands.empty())
            return;
    }
    // Both mutexes are released by now, so other threads can queue work or shut down during the
    // wait. A command queued after the check above still ends the wait, because runOrPost() calls
    // wakeUp().
    mStack.waitForTuMessage(waitMs);
}

void DialogUsageManager::processIncoming(SipMessage* msg)
{
    StackLog(<< "processIncoming(): " << msg->brief());
    if (mShutdownState != Running)
    {
        // An ACK takes no response in SIP, so it is dropped silently, as are responses.
        if (msg->isRequest() && msg->method() != ACK)
            sendResponse(*msg, 503);
        return;
    }
    if (msg->isRequest())
        processRequest(*msg);
    else
        processResponse(*msg);
}

std::shared_ptr<InviteSession> DialogUsageManager::findSession(const SipMessage& msg, bool response)
{
    for (auto& s : mSessions)
    {
        // Returns a shared pointer so that a session which removes itself while handling the
        // message stays alive until the caller is done.
        if (response ? s->mDialog.matchesResponse(msg) : s->mDialog.matchesRequest(msg))
            return s;
    }
    return std::shared_ptr<InviteSession>();
}

std::shared_ptr<ServerInviteSession>
DialogUsageManager::findServerSessionForCancel(const SipMessage& cancel)
{
    Data fromTag = cancel.header(h_From).exists(p_tag) ? cancel.header(h_From).param(p_tag) : "";
    for (auto& s : mSessions)
    {
        if (s->mIsClient || !s->mInvite)
            continue;
        if (s->mDialog.callId == cancel.header(h_CallId).value() &&
            s->mDialog.remoteTag == fromTag &&
            s->mInvite->getTransactionId() == cancel.getTransactionId())
            return std::static_pointer_cast<ServerInviteSession>(s);
    }
    return std::shared_ptr<ServerInviteSession>();
}

void DialogUsageManager::processRequest(const SipMessage& req)
{
    MethodTypes method = req.method();
    // A To tag means the sender believes a dialog exists. If no session knows it, the answer is
    // 481, and no new usage is created.
    bool hasToTag = req.header(h_To).exists(p_tag);
    if (hasToTag)
    {
        std::shared_ptr<InviteSession> s = findSession(req, false);
        if (s)
        {
            s->dispatch(req);
            return;
        }
        if (method != ACK)
            sendResponse(req, 481);
        return;
    }
    switch (method)
    {
    case ACK:
        return;
    case CANCEL:
    {
        std::shared_ptr<ServerInviteSession> s = findServerSessionForCancel(req);
        if (s)
            s->handleCancel(req);
        else
            sendResponse(req, 481);
        return;
    }
    case INVITE:
    {
        // a retransmission that the stack no longer absorbs (its 2xx was sent)
        Data fromTag = req.header(h_From).exists(p_tag) ? req.header(h_From).param(p_tag) : "";
        for (auto& s : mSessions)
        {
            // The same Call-ID, From tag and CSeq number mean the same INVITE, so it goes to the
            // session that already has it instead of ringing a second time.
            if (!s->mIsClient && s->mDialog.callId == req.header(h_CallId).value() &&
                s->mDialog.remoteTag == fromTag && s->mInvite &&
                s->mInvite->header(h_CSeq).sequence() == req.header(h_CSeq).sequence())
            {
                s->dispatch(req);
                return;
            }
        }
        if (!mInviteSessionHandler)
        {
            sendResponse(req, 405);
            return;
        }
        std::shared_ptr<ServerInviteSession> s(new ServerInviteSession(*this, req));
        registerUsage(s);
        s->mAppDialogSet = adopt(SharedPtr<AppDialogSet>());
        // Listed before dispatch, because a callback may answer at once and doSend() looks for the
        // session in this list.
        mSessions.push_back(s);
        s->dispatch(req);
        return;
    }
    default:
        break;
    }
    auto it = mOutOfDialogHandlers.find(method);
    if (it != mOutOfDialogHandlers.end() && it->second)
    {
        std::shared_ptr<ServerOutOfDialogReq> ood(new ServerOutOfDialogReq(*this, req));
        registerUsage(ood);
        // The list keeps the request object alive so the application can answer through its handle
        // after the callback has returned.
        mServerOods.push_back(ood);
        it->second->onReceivedRequest(ood->getHandle(), req);
        return;
    }
    // These methods presume a dialog or subscription, so 481 fits when none is found. Others, such
    // as OPTIONS without a handler, get 405.
    if (method == BYE || method == NOTIFY || method == INFO || method == REFER)
        sendResponse(req, 481);
    else
        sendResponse(req, 405);
}

void DialogUsageManager::processResponse(const SipMessage& rsp)
{
    if (!rsp.exists(h_CallId))
        return;
    auto r = mRegistrations.find(rsp.header(h_CallId).value());
    if (r != mRegistrations.end())
    {
        // The local copy keeps the registration alive should the dispatch remove it from the map.
        std::shared_ptr<ClientRegistration> reg = r->second;
        reg->dispatch(rsp);
        return;
    }
    std::shared_ptr<InviteSession> s = findSession(rsp, true);
    if (s)
    {
        s->dispatch(rsp);
        return;
    }
    DebugLog(<< "processResponse(): no usage for " << rsp.brief());
}

// ------------------------------------------------------------------- timers

void DialogUsageManager::addTimer(unsigned long ms, const std::shared_ptr<Handled>& owner,
                                  std::function<void()> fn)
{
    // Takes no lock, so call it with mMutex held. Timers due in the same millisecond coexist in
    // the multimap.
    mTimers.emplace(Timer::getTimeMs() + ms, TimerEntry{owner, std::move(fn)});
}

void DialogUsageManager::processTimers()
{
    // The time is read once, so a timer that re-arms itself for later waits for another process()
    // and cannot hold this loop.
    uint64_t now = Timer::getTimeMs();
    while (!mTimers.empty() && mTimers.begin()->first <= now)
    {
        // Moved out and erased before firing, because the callback may add timers or clear the
        // whole map.
        TimerEntry e = std::move(mTimers.begin()->second);
        mTimers.erase(mTimers.begin());
        std::shared_ptr<Handled> owner = e.owner.lock();
        // An owner can still be alive after its usage was destroyed, for example held by a caller
        // further up the stack; its missing registry entry then stops the timer.
        if (!owner || !mRegistry->find(owner->getId()))
            continue;
        try
        {
            e.fire();
        }
        catch (const std::exception& ex)
        {
            ErrLog(<< "processTimers(): " << ex.what());
        }
    }
}

// -------------------------------------------------------------- usage ends

void DialogUsageManager::destroyUsage(Handled& obj)
{
    // Ends just the lookup by id. The object itself lives on until its last shared pointer goes.
    mRegistry->remove(obj.getId());
}

void DialogUsageManager::destroyAppDialogSet(const AppDialogSetHandle& ads)
{
    // An id of 0 stands for no dialog set, so there is nothing to remove.
    Handled::Id id = ads.getId();
    if (id == 0)
        return;
    mRegistry->remove(id);
    mAppDialogSets.erase(std::remove_if(mAppDialogSets.begin(), mAppDialogSets.end(),
                                        [id](const std::shared_ptr<AppDialogSet>& a)
                                        { return a->getId() == id; }),
                         mAppDialogSets.end());
}

void DialogUsageManager::removeInviteSession(InviteSession& s)
{
    // Drops the authentication state kept under this Call-ID, even when the session is no longer
    // in the list.
    if (mClientAuthManager)
        mClientAuthManager->dialogSetDestroyed(s.mDialog.callId);
    for (auto it = mSessions.begin(); it != mSessions.end(); ++it)
    {
        if (it->get() == &s)
        {
            std::shared_ptr<InviteSession> keep = *it; // alive until we return
            mSessions.erase(it);
            destroyAppDialogSet(s.mAppDialogSet);
            destroyUsage(s);
            return;
        }
    }
}

// ----------------------------------------------------------------- shutdown

void DialogUsageManager::endAll(bool sendMessages)
{
    // Iterates over a copy, because ending a session may call removeInviteSession(), which erases
    // from mSessions.
    std::vector<std::shared_ptr<InviteSession>> sessions = mSessions;
    for (auto& s : sessions)
    {
        if (s->isTerminated())
            continue;
        if (sendMessages)
            s->doEnd();
        // Covers the sessions that doEnd() has not already terminated, and all live ones when
        // nothing is to be sent.
        if (!s->isTerminated())
            s->terminate(InviteSessionHandler::Ended, nullptr);
    }
    mSessions.clear();
    std::map<Data, std::shared_ptr<ClientRegistration>> regs = mRegistrations;
    for (auto& kv : regs)
        kv.second->end();
    mRegistrations.clear();
    for (auto& sub : std::vector<std::shared_ptr<ServerSubscription>>(mServerSubs))
        sub->finish();
    mServerSubs.clear();
    mServerOods.clear();
    mAppDialogSets.clear();
    mTimers.clear();
    // Handles still held by the application find nothing from now on.
    mRegistry->clear();
    {
        std::lock_guard<std::mutex> g(mPendingMutex);
        mPending.clear();
    }
}

void DialogUsageManager::shutdown(DumShutdownHandler* handler, unsigned long)
{
    // Runs on the caller's thread: the dialog thread is normally stopped by
    // now, and nothing has to be waited for once every usage is ended.
    std::lock_guard<std::recursive_mutex> l(mMutex);
    // Makes the calling thread the owner, so sends from callbacks run at once. The guard restores
    // the previous owner, which matters when shutdown() is called from inside process().
    OwnerGuard owner(*this);
    if (mShutdownState == Shutdown)
    {
        if (handler)
            handler->onDumCanBeDeleted();
        return;
    }
    InfoLog(<< "shutdown(): ending " << mSessions.size() << " sessions, " << mRegistrations.size()
            << " registrations");
    mShutdownState = ShuttingDown;
    // Operations queued before the shutdown still take effect, unlike in forceShutdown(), which
    // discards them.
    drainCommands();
    endAll(true);
    mShutdownState = Shutdown;
    // Called with mMutex still held and the guard still active, so the handler must not delete the
    // manager inside this callback but after shutdown() has returned.
    if (handler)
        handler->onDumCanBeDeleted();
}

void DialogUsageManager::forceShutdown(DumShutdownHandler* handler)
{
    std::lock_guard<std::recursive_mutex> l(mMutex);
    OwnerGuard owner(*this);
    // A repeated call skips the teardown but still notifies the handler.
    if (mShutdownState != Shutdown)
    {
        mShutdownState = ShuttingDown;
        {
            std::lock_guard<std::mutex> g(mCommandMutex);
            mCommands.clear();
        }
        endAll(false);
        mShutdownState = Shutdown;
    }
    if (handler)
        handler->onDumCanBeDeleted();
}

} // namespace resip
