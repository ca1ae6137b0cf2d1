/*
 * Moves SIP messages between the application, the network transports and a set of per-transaction
 * state machines. Any thread may queue outgoing messages and take incoming ones; the queues and a
 * wake pipe hand them to the single thread that runs process(). One pass serves DNS and the
 * transports, then transport events, then application messages, then due timers, and finally
 * flushes output. Client and server transactions live in two maps and are looked up by transaction
 * id, and timers refer to them by key instead of by pointer. Code running inside a transaction
 * therefore does not erase its own entry but queues a zero-delay timer that does.
 */
#include "resip/stack/SipStack.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "resip/rutil/Log.h"
#include "resip/rutil/Timer.h"
#include "resip/stack/DnsCache.h"
#include "resip/stack/Helper.h"
#include "resip/stack/TcpTransport.h"
#include "resip/stack/UdpTransport.h"
#include "sip/UapTransport.h"

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TRANSACTION

namespace resip
{

namespace
{
// Built on first use. Both callers hold gFactoryMutex while they touch the map, and new callers
// must do the same.
std::map<TransportType, SipStack::TransportFactory>& factories()
{
    static std::map<TransportType, SipStack::TransportFactory> f;
    return f;
}
Mutex gFactoryMutex;

// A CANCEL carries the same transaction id as the INVITE it cancels, so it gets a suffix to have
// its own map entry: id "abc" gives "abc" for the INVITE and "abc|CANCEL" for the CANCEL.
// Searching for the bare id finds the INVITE.
Data keyOf(const Data& tid, MethodTypes method)
{
    if (method == CANCEL)
        return tid + "|CANCEL";
    return tid;
}

// The local address the system would use to reach dest.
Data localAddressFor(const Tuple& dest, const Transport* t)
{
    // A transport bound to a specific interface already knows its address; just the wildcard case
    // needs the routing question below.
    if (!t->getTuple().isAnyInterface())
        return t->getTuple().presentationFormat();
    int fd = ::socket(dest.ipVersion() == V6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    // Loopback is the fallback if the socket, connect or getsockname call fails.
    Data result = dest.ipVersion() == V6 ? "::1" : "127.0.0.1";
    if (fd < 0)
        return result;
    // Connecting a datagram socket sends no packet. It makes the kernel choose a route, and
    // getsockname then tells which local address that route uses.
    if (::connect(fd, &dest.getSockaddr(), dest.length()) == 0)
    {
        sockaddr_storage local;
        socklen_t len = sizeof(local);
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0)
            result = DnsUtil::inet_ntop(*reinterpret_cast<sockaddr*>(&local));
    }
    ::close(fd);
    return result;
}
} // namespace

void SipStack::setTransportFactory(TransportType type, TransportFactory factory)
{
    Lock lock(gFactoryMutex);
    factories()[type] = std::move(factory);
}

SipStack::SipStack() : SipStack(Options()) {}

SipStack::SipStack(const Options& options)
    : mOptions(options), mDns(new DnsInterface(options.dnsServers))
{
    if (::pipe(mWakePipe) == 0)
    {
        // Both ends are non-blocking: process() can then read until the pipe is empty without
        // hanging, and wake() cannot stall a sender on a full pipe. If pipe() failed, both
        // descriptors stay -1 and each user of the pipe tests for that.
        for (int fd : mWakePipe)
        {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
}

SipStack::~SipStack()
{
    // The order matters. Transactions go first, while the DNS object and the transports they point
    // to still exist. Transports go before the queues are drained because they hold a reference to
    // mStateMachineFifo. The queues carry raw pointers, so whatever is still in them has to be
    // deleted here.
    mClient.clear();
    mServer.clear();
    mTransports.clear();
    while (TransactionMessage* m = mStateMachineFifo.tryGetNext())
        delete m;
    while (SipMessage* m = mFromTu.tryGetNext())
        delete m;
    while (Message* m = mTuFifo.tryGetNext())
        delete m;
    for (int fd : mWakePipe)
        if (fd >= 0)
            ::close(fd);
}

// Nothing is registered until construction has succeeded; on an exception the vector and the DNS
// settings are unchanged and the caller gets the same exception. The returned pointer stays owned
// by the stack.
Transport* SipStack::addTransport(TransportType type, int port, IpVersion version, StunSetting,
                                  const Data& ipInterface, const Data& sipDomainname,
                                  const Data& privateKeyPassPhrase, SecurityTypes::SSLType)
{
    Data iface = ipInterface;
    if (iface.empty())
        iface = version == V6 ? "::" : "0.0.0.0";
    std::unique_ptr<Transport> t;
    try
    {
        switch (type)
        {
        case UDP:
            t.reset(new UdpTransport(mStateMachineFifo, port, version, iface));
            break;
        case TCP:
            t.reset(new TcpTransport(mStateMachineFifo, port, version, iface));
            break;
        case TLS:
        {
            // Works on a copy so that a passphrase given for one transport does not change the
            // options used for the next.
            TlsSettings s = mOptions.tls;
            if (!privateKeyPassPhrase.empty())
                s.keyPassPhrase = privateKeyPassPhrase;
            t.reset(new TlsTransport(mStateMachineFifo, port, version, iface, sipDomainname, s));
            break;
        }
        case UAP:
            t.reset(new UapTransport(mStateMachineFifo, port, version, iface));
            break;
        default:
        {
            TransportFactory f;
            {
                // The factory is copied under the lock and called after its release, so transport
                // construction does not run with the mutex held.
                Lock lock(gFactoryMutex);
                auto it = factories().find(type);
                if (it != factories().end())
                    f = it->second;
            }
            if (!f)
                throw Transport::Exception("unsupported transport type " + toData(type).str());
            t.reset(f(mStateMachineFifo, port, version, iface));
            break;
        }
        }
    }
    catch (const Transport::Exception& e)
    {
        ErrLog(<< "Failed to create transport: " << toData(type) << " " << iface << ":" << port
               << " " << e.what());
        throw;
    }
    // The raw pointer remains valid after the move and when the vector grows, since just the
    // owning pointers are relocated.
    Transport* raw = t.get();
    mDns->addTransportType(raw->transport());
    mTransports.push_back(std::move(t));
    return raw;
}

void SipStack::addTransport(std::unique_ptr<Transport> transport)
{
    mDns->addTransportType(transport->transport());
    mTransports.push_back(std::move(transport));
}

void SipStack::wake()
{
    if (mWakePipe[1] >= 0)
    {
        char c = 1;
        // The result is ignored on purpose: if the pipe is full, unread bytes are already there to
        // wake the stack thread.
        ssize_t r = ::write(mWakePipe[1], &c, 1);
        (void)r;
    }
}

void SipStack::send(const SipMessage& msg)
{
    send(std::unique_ptr<SipMessage>(new SipMessage(msg)));
}

void SipStack::send(std::unique_ptr<SipMessage> msg)
{
    // The message must be in the queue before the wake-up, otherwise the stack thread could wake,
    // find nothing and go back to waiting. Ownership passes to the queue.
    msg->setFromTU();
    mFromTu.add(msg.release());
    wake();
}

void SipStack::sendTo(const SipMessage& msg, const Tuple& destination)
{
    std::unique_ptr<SipMessage> m(new SipMessage(msg));
    m->setDestination(destination);
    send(std::move(m));
}

Message* SipStack::receive()
{
    return mTuFifo.tryGetNext();
}

Message* SipStack::receive(int waitMs)
{
    return mTuFifo.getNext(waitMs);
}

Transport* SipStack::findTransport(TransportType type, IpVersion version) const
{
    for (const auto& t : mTransports)
        if (t->transport() == type && t->ipVersion() == version)
            return t.get();
    return nullptr;
}

void SipStack::buildFdSet(FdSet& fdset)
{
    if (mWakePipe[0] >= 0)
        fdset.setRead(mWakePipe[0]);
    mDns->buildFdSet(fdset);
    for (const auto& t : mTransports)
        t->buildFdSet(fdset);
}

unsigned long SipStack::getTimeTillNextProcessMS()
{
    // Also covers messages left over when process() reaches its limit of 256 per queue: the next
    // pass then follows without a wait.
    if (!mFromTu.empty() || !mStateMachineFifo.empty())
        return 0;
    unsigned long next = mDns->getTimeTillNextProcessMS();
    for (const auto& t : mTransports)
        if (t->hasDataToSend())
            next = 0;
    if (!mTimers.empty())
    {
        uint64_t now = Timer::getTimeMs();
        uint64_t when = mTimers.begin()->first;
        // Comparing first avoids an unsigned wrap-around when the earliest timer is already
        // overdue.
        unsigned long t = when <= now ? 0 : static_cast<unsigned long>(when - now);
        if (t < next)
            next = t;
    }
    return next;
}

void SipStack::process(FdSet& fdset)
{
    if (mWakePipe[0] >= 0 && fdset.readyToRead(mWakePipe[0]))
    {
        // Drains all pending wake-ups at once; many send() calls need just one pass.
        char buf[64];
        while (::read(mWakePipe[0], buf, sizeof(buf)) > 0)
        {
        }
    }
    mDns->process(fdset);
    for (const auto& t : mTransports)
        t->process(fdset);

    // The limit keeps a flood of incoming messages from holding up application messages and
    // timers.
    for (int i = 0; i < 256; ++i)
    {
        TransactionMessage* m = mStateMachineFifo.tryGetNext();
        if (!m)
            break;
        // processWireMessage takes ownership of a SIP message; every other kind is deleted here
        // after use.
        if (SipMessage* sip = dynamic_cast<SipMessage*>(m))
            processWireMessage(sip);
        else
        {
            if (TransportFailure* f = dynamic_cast<TransportFailure*>(m))
                processTransportFailure(*f);
            delete m;
        }
    }
    for (int i = 0; i < 256; ++i)
    {
        SipMessage* m = mFromTu.tryGetNext();
        if (!m)
            break;
        processTuMessage(m);
    }
    processTimers();
    // transports send what the steps above queued
    FdSet none;
    for (const auto& t : mTransports)
        if (t->hasDataToSend())
            t->process(none);
}

// Timers are sorted by absolute due time and are not cancelled. When one fires, processTimers
// looks the key up again and, for most types, checks the state, so an outdated timer has no
// effect. With ms 0 the entry is due at the next check, which lets callers schedule removal while
// they still use the transaction.
void SipStack::startTimer(const Data& key, bool client, TimerType type, unsigned long ms)
{
    mTimers.emplace(Timer::getTimeMs() + ms, TimerEntry{key, client, type, ms});
}

// ------------------------------------------------------- from the wire

void SipStack::processWireMessage(SipMessage* raw)
{
    // Takes ownership; each path below either releases the message to the application or lets it
    // be deleted on return.
    std::unique_ptr<SipMessage> msg(raw);
    Data tid = msg->getTransactionId();
    if (msg->isResponse())
    {
        Data key = keyOf(tid, msg->method());
        auto it = mClient.find(key);
        int code = msg->header(h_StatusLine).statusCode();
        if (it == mClient.end())
        {
            // a retransmitted 2xx to an INVITE still needs the TU's ACK
            if (msg->method() == INVITE && code >= 200 && code < 300)
                toTu(msg.release());
            else
                DebugLog(<< "stray response dropped: " << msg->brief());
            return;
        }
        TransactionState& t = *it->second;
        if (t.mMachine == TransactionState::ClientInvite)
        {
            // Once the state is Proceeding, Timer A stops retransmitting and Timer B no longer
            // ends the call, because both act in Calling alone.
            if (code < 200)
            {
                if (t.mState == TransactionState::Calling ||
                    t.mState == TransactionState::Proceeding)
                {
                    t.mState = TransactionState::Proceeding;
                    toTu(msg.release());
                }
            }
            else if (code < 300)
            {
                if (t.mState == TransactionState::Calling ||
                    t.mState == TransactionState::Proceeding)
                    toTu(msg.release());
                // The first 2xx ends the transaction here, and the application sends the ACK
                // itself. Further copies of that 2xx find no entry and take the branch above. The
                // reference t is invalid after this line.
                mClient.erase(it);
            }
            else
            {
                // An ACK is built for each copy of a failure response, also in Completed, since a
                // repeat means the peer has not seen the earlier ACK. The response itself goes up
                // just once. The top Via is taken from the request as it was sent, so that the
                // peer can match the ACK to its INVITE.
                std::unique_ptr<SipMessage> ack(Helper::makeFailureAck(*t.mRequest, *msg));
                if (t.mRequest->exists(h_Vias))
                    ack->header(h_Vias).front() = t.mRequest->header(h_Vias).front();
                Data wire = ack->toData();
                if (t.mHaveTarget && t.mTarget.transport)
                    t.mTarget.transport->send(t.mTarget, wire, Data::Empty);
                if (t.mState == TransactionState::Calling ||
                    t.mState == TransactionState::Proceeding)
                {
                    t.mState = TransactionState::Completed;
                    toTu(msg.release());
                    // Completed is kept for 32 seconds on unreliable transports to absorb repeated
                    // failure responses. A reliable transport does not repeat them, so the entry
                    // goes with the next timer check.
                    startTimer(key, true, TimerD, t.mIsReliable ? 0 : 32000);
                }
            }
        }
        else if (t.mMachine == TransactionState::ClientNonInvite)
        {
            // Late or repeated responses after the final one are dropped, so the application gets
            // a single final response.
            if (t.mState != TransactionState::Trying && t.mState != TransactionState::Proceeding)
                return;
            if (code < 200)
            {
                t.mState = TransactionState::Proceeding;
                toTu(msg.release());
            }
            else
            {
                t.mState = TransactionState::Completed;
                toTu(msg.release());
                startTimer(key, true, TimerK, t.mIsReliable ? 0 : mOptions.T4);
            }
        }
        return;
    }

    // requests
    MethodTypes method = msg->method();
    if (method == ACK)
    {
        // The ACK of a failure response has the INVITE's transaction id and is found here. The ACK
        // of a 2xx finds no transaction, as that one was erased when the 2xx was sent, and goes to
        // the application.
        auto it = mServer.find(tid);
        if (it != mServer.end() && it->second->mMachine == TransactionState::ServerInvite)
        {
            TransactionState& t = *it->second;
            if (t.mState == TransactionState::Completed)
            {
                t.mState = TransactionState::Confirmed;
                startTimer(tid, false, TimerI, t.mIsReliable ? 0 : mOptions.T4);
            }
            return; // the ACK of a non-2xx final response ends here
        }
        toTu(msg.release());
        return;
    }
    Data key = keyOf(tid, method);
    auto it = mServer.find(key);
    if (it != mServer.end())
    {
        // a retransmission: answer with the last response again
        TransactionState& t = *it->second;
        // mWire is empty until a first response has been sent, and until then the repeated request
        // is swallowed silently. Either way the application does not see it twice.
        if (!t.mWire.empty() && t.mHaveTarget && t.mTarget.transport)
            t.mTarget.transport->send(t.mTarget, t.mWire, Data::Empty);
        return;
    }
    Tuple source = msg->getSource();
    // There is no INVITE left to cancel, for instance because its 2xx has already been sent. No
    // state is kept, so a repeated CANCEL gets 481 again.
    if (method == CANCEL && mServer.find(tid) == mServer.end())
    {
        std::unique_ptr<SipMessage> resp(Helper::makeResponse(*msg, 481));
        sendResponseStateless(*resp, source);
        return;
    }
    // Refuses without storing anything, which bounds the memory held by server transactions.
    // Requests of existing transactions were handled above and are still served at the limit.
    if (mServer.size() >= MaxServerTransactions)
    {
        WarningLog(<< "too many server transactions; refusing " << msg->brief());
        std::unique_ptr<SipMessage> busy(Helper::makeResponse(*msg, 503));
        busy->header(h_RetryAfter).value() = 5;
        sendResponseStateless(*busy, source);
        return;
    }
    std::unique_ptr<TransactionState> t(new TransactionState(
        *this,
        method == INVITE ? TransactionState::ServerInvite : TransactionState::ServerNonInvite, key,
        tid));
    // The constructor starts each server machine in Trying, so the INVITE state is set here.
    t->mState = method == INVITE ? TransactionState::Proceeding : TransactionState::Trying;
    // Responses go back over the transport and to the address the request came from.
    t->mTarget = source;
    t->mHaveTarget = true;
    t->mIsReliable = source.transport ? source.transport->isReliable() : false;
    t->mRequest.reset(new SipMessage(*msg));
    TransactionState* raw2 = t.get();
    mServer[key] = std::move(t);
    if (method == INVITE && mOptions.sendTrying)
    {
        // Storing the 100 as the last response lets a retransmitted INVITE be answered before the
        // application has replied.
        std::unique_ptr<SipMessage> trying(Helper::makeResponse(*msg, 100));
        raw2->mResponse.reset(new SipMessage(*trying));
        raw2->mWire = trying->toData();
        sendResponseStateless(*trying, source);
    }
    toTu(msg.release());
}

void SipStack::sendResponseStateless(const SipMessage& response, const Tuple& requestSource)
{
    Transport* transport = requestSource.transport;
    if (!transport)
        return;
    Tuple dest = requestSource;
    // On an unreliable transport the reply goes to the source address, but the port depends on the
    // Via. For a request from port 40000 with a sent-by port of 5062, a filled-in rport keeps
    // 40000, while a missing or empty one gives 5062, or 5060 if the Via names no port. A reliable
    // transport keeps the source tuple as it is.
    if (!transport->isReliable() && response.exists(h_Vias) && !response.header(h_Vias).empty())
    {
        // RFC 3261 18.2.2 and RFC 3581
        const Via& via = response.header(h_Vias).front();
        if (!via.exists(p_rport) || via.param(p_rport).empty())
            dest.setPort(via.sentPort() ? via.sentPort() : 5060);
    }
    transport->send(dest, response.toData(), Data::Empty);
}

// The failure carries the bare transaction id, so both maps are scanned by mTid instead of being
// searched by key. The scan stops at the first match, which is also why erasing inside the loop is
// possible.
void SipStack::processTransportFailure(const TransportFailure& failure)
{
    Data tid = failure.getTransactionId();
    for (auto* map : {&mClient, &mServer})
    {
        for (auto it = map->begin(); it != map->end(); ++it)
        {
            TransactionState& t = *it->second;
            if (t.mTid != tid)
                continue;
            if (map == &mServer)
            {
                map->erase(it);
                return;
            }
            // A final response has already been delivered or made up, so a late send failure
            // changes nothing.
            if (t.mState == TransactionState::Completed || t.mState == TransactionState::Terminated)
                return;
            // another address of the same lookup, else 503
            if (t.mDnsResult && t.mDnsResult->available() == DnsResult::Available)
            {
                t.mTarget = t.mDnsResult->next();
                t.processReliability(t.mTarget.getType());
                t.sendToWire();
                return;
            }
            // The error response is built from the stored request and must be made before the
            // entry is erased.
            t.failToTu(503);
            map->erase(it);
            return;
        }
    }
}

// ---------------------------------------------------------------- from the TU

void SipStack::processTuMessage(SipMessage* raw)
{
    std::unique_ptr<SipMessage> msg(raw);
    if (msg->isRequest())
    {
        // The Via and its branch must be in place before the transaction id is read. A branch set
        // by the application is kept, which a CANCEL or the ACK of a failure response depends on.
        if (!msg->exists(h_Vias) || msg->header(h_Vias).empty())
            msg->header(h_Vias).push_back(Via());
        Via& via = msg->header(h_Vias).front();
        if (!via.exists(p_branch) || via.param(p_branch).empty())
            via.param(p_branch) = Helper::computeUniqueBranch();
        Data tid = msg->getTransactionId();
        MethodTypes method = msg->method();
        TransactionState::Machine machine = method == ACK      ? TransactionState::Stateless
                                            : method == INVITE ? TransactionState::ClientInvite
                                                               : TransactionState::ClientNonInvite;
        // The random tag gives each ACK an entry of its own, so the application can send the same
        // ACK again for every repeated 2xx without being taken for a duplicate.
        Data key = method == ACK ? tid + "|ACK" + Helper::computeTag() : keyOf(tid, method);
        if (mClient.find(key) != mClient.end())
        {
            WarningLog(<< "request of an existing transaction dropped: " << msg->brief());
            return;
        }
        std::unique_ptr<TransactionState> t(new TransactionState(*this, machine, key, tid));
        TransactionState* ts = t.get();
        // The entry must be in the map before startClient runs, because the timers started there
        // find the transaction through its key.
        mClient[key] = std::move(t);
        // a CANCEL goes where its INVITE went
        if (method == CANCEL)
        {
            // Applies if the INVITE already has a target and the application has not forced a
            // destination on the CANCEL; otherwise the CANCEL is resolved like any other request.
            auto inv = mClient.find(tid);
            if (inv != mClient.end() && inv->second->mHaveTarget &&
                msg->getDestination().getPort() == 0)
                msg->setDestination(inv->second->mTarget);
        }
        ts->startClient(msg.release());
        return;
    }

    // responses
    Data tid = msg->getTransactionId();
    Data key = keyOf(tid, msg->method());
    int code = msg->header(h_StatusLine).statusCode();
    auto it = mServer.find(key);
    if (it == mServer.end())
    {
        // The first 2xx erased its transaction, so when the application repeats it, it is sent
        // straight to the destination stored in the message.
        if (msg->method() == INVITE && code >= 200 && code < 300)
            sendResponseStateless(*msg, msg->getDestination());
        else
            DebugLog(<< "response without transaction dropped: " << msg->brief());
        return;
    }
    TransactionState& t = *it->second;
    // The first final response wins; anything the application sends afterwards for this
    // transaction is ignored.
    if (t.mState == TransactionState::Completed || t.mState == TransactionState::Confirmed)
        return;
    t.mResponse.reset(new SipMessage(*msg));
    t.mWire = msg->toData();
    sendResponseStateless(*msg, t.mTarget);
    if (code < 200)
        return;
    if (t.mMachine == TransactionState::ServerInvite)
    {
        if (code < 300)
        {
            mServer.erase(it);
            return;
        }
        t.mState = TransactionState::Completed;
        // Timer G repeats the failure response until the ACK arrives, which is needed on
        // unreliable transports alone. Timer H gives up after 64 * T1, 32 seconds by default, on
        // either kind.
        if (!t.mIsReliable)
        {
            t.mRetransmit = mOptions.T1;
            startTimer(key, false, TimerG, mOptions.T1);
        }
        startTimer(key, false, TimerH, 64 * mOptions.T1);
    }
    else
    {
        t.mState = TransactionState::Completed;
        // The entry lingers so that repeated requests are answered from mWire instead of reaching
        // the application as new ones.
        startTimer(key, false, TimerJ, t.mIsReliable ? 0 : 64 * mOptions.T1);
    }
}

// --------------------------------------------------------------------- timers

void SipStack::processTimers()
{
    uint64_t now = Timer::getTimeMs();
    while (!mTimers.empty() && mTimers.begin()->first <= now)
    {
        // The entry is copied and erased before it is handled, because the handlers below may
        // insert new timers.
        TimerEntry e = mTimers.begin()->second;
        mTimers.erase(mTimers.begin());
        auto& map = e.client ? mClient : mServer;
        auto it = map.find(e.key);
        if (it == map.end())
            continue;
        TransactionState& t = *it->second;
        switch (e.type)
        {
        case TimerA:
            if (t.mState == TransactionState::Calling)
            {
                // With T1 at 500 ms the INVITE goes out at about 0, 0.5, 1.5, 3.5, 7.5, 15.5 and
                // 31.5 seconds; Timer B ends the attempt at 32 seconds.
                DebugLog(<< "Timer A: retransmitting " << t.mTid);
                t.sendToWire();
                t.mRetransmit *= 2;
                startTimer(e.key, true, TimerA, t.mRetransmit);
            }
            break;
        case TimerB:
            if (t.mState == TransactionState::Calling)
            {
                t.failToTu(408);
                map.erase(it);
            }
            break;
        case TimerE:
            if (t.mState == TransactionState::Trying || t.mState == TransactionState::Proceeding)
            {
                t.sendToWire();
                // In Trying the interval doubles up to T2: 500, 1000, 2000, 4000, 4000 ms by
                // default. After a provisional response it stays at T2.
                t.mRetransmit = t.mState == TransactionState::Trying
                                    ? std::min(2 * t.mRetransmit, mOptions.T2)
                                    : mOptions.T2;
                startTimer(e.key, true, TimerE, t.mRetransmit);
            }
            break;
        case TimerF:
            if (t.mState == TransactionState::Trying || t.mState == TransactionState::Proceeding)
            {
                t.failToTu(408);
                map.erase(it);
            }
            break;
        case TimerG:
            if (t.mState == TransactionState::Completed)
            {
                sendResponseStateless(*t.mResponse, t.mTarget);
                t.mRetransmit = std::min(2 * t.mRetransmit, mOptions.T2);
                startTimer(e.key, false, TimerG, t.mRetransmit);
            }
            break;
        case TimerH:
            if (t.mState == TransactionState::Completed)
            {
                InfoLog(<< "Timer H: no ACK for " << t.mTid);
                map.erase(it);
            }
            break;
        case TimerD:
        case TimerI:
        case TimerJ:
        case TimerK:
            // Removes the entry whatever its state. Timer K also serves as the general delayed
            // removal for sent ACKs and for requests that failed before they could be sent.
            map.erase(it);
            break;
        }
    }
}

// ------------------------------------------------------------ TransactionState

TransactionState::TransactionState(SipStack& stack, Machine machine, const Data& key,
                                   const Data& tid)
    : mStack(stack), mMachine(machine), mState(machine == ClientInvite ? Calling : Trying),
      mKey(key), mTid(tid)
{
}

// The DNS result holds this object as its handler, so it has to be given up before the transaction
// is gone.
TransactionState::~TransactionState()
{
    if (mDnsResult)
        mDnsResult->destroy();
}

// Takes ownership of the request. A destination with a port and a concrete address is used
// directly; otherwise the first Route, or failing that the request URI, is looked up in DNS.
void TransactionState::startClient(SipMessage* request)
{
    mRequest.reset(request);
    const Tuple& forced = mRequest->getDestination();
    if (forced.getPort() != 0 && !forced.isAnyInterface())
    {
        mTarget = forced;
        if (mTarget.getType() == UNKNOWN_TRANSPORT)
            mTarget.setType(UDP);
        processReliability(mTarget.getType());
        sendToWire();
        return;
    }
    Uri target = mRequest->header(h_RequestLine).uri();
    if (mRequest->exists(h_Routes) && !mRequest->header(h_Routes).empty())
        target = mRequest->header(h_Routes).front().uri();
    mDnsResult = mStack.mDns->createDnsResult(this);
    mDnsResult->lookup(target);
    // The lookup may have an answer at once, in which case it is handled here. If not, the timer
    // bounds the wait at 64 * T1; for an ACK it is Timer F that fires, which removes the entry
    // without reporting anything.
    if (mDnsResult->available() != DnsResult::Pending)
        handle(mDnsResult);
    else
        // the transaction still times out while DNS works
        mStack.startTimer(mKey, true,
                          mMachine == ClientInvite ? SipStack::TimerB : SipStack::TimerF,
                          64 * mStack.mOptions.T1);
}

void TransactionState::handle(DnsResult* result)
{
    StackLog(<< mTid << " got DNS result: " << result->target());
    // A target was already chosen, so a further DNS callback sends to it again and does not pick
    // another.
    if (mHaveTarget && mTarget.getType() != UNKNOWN_TRANSPORT)
    {
        sendToWire();
        return;
    }
    switch (result->available())
    {
    case DnsResult::Available:
        mTarget = result->next();
        processReliability(mTarget.getType());
        sendToWire();
        break;
    case DnsResult::Pending:
    case DnsResult::Destroyed:
        break;
    case DnsResult::Finished:
    {
        Data key = result->target();
        // The lookup ended without an address to take, so the shared cache is asked for the same
        // name before giving up.
        if (DnsCache::result(key))
        {
            mTarget = DnsCache::getResolvedTarget(key);
            processReliability(mTarget.getType());
            sendToWire();
        }
        else
        {
            processNoDnsResults();
        }
        break;
    }
    }
}

void TransactionState::processReliability(TransportType type)
{
    mIsReliable = isReliable(type);
}

void TransactionState::processNoDnsResults()
{
    InfoLog(<< "no DNS result for " << mTid);
    failToTu(503);
    mState = Terminated;
    // removed on the next timer; the map entry must not die inside a DNS callback
    mStack.startTimer(mKey, true, SipStack::TimerK, 0);
}

// Makes the application see a local failure as a response to its request. An ACK has no responses,
// so nothing is reported for it.
void TransactionState::failToTu(int code)
{
    if (mMachine == Stateless || !mRequest)
        return;
    SipMessage* resp = Helper::makeResponse(*mRequest, code);
    resp->setFromExternal();
    mStack.toTu(resp);
}

void TransactionState::sendToWire()
{
    // Must be read before mHaveTarget is set below. The first send completes the Via, serialises
    // the request and starts the timers; later sends reuse the stored bytes.
    bool first = !mHaveTarget;
    Transport* transport = mTarget.transport;
    if (!transport)
        transport = mStack.findTransport(mTarget.getType(), mTarget.ipVersion());
    if (!transport && mTarget.getType() == UDP)
    {
        // a tunnel presents itself as UDP
        for (const auto& t : mStack.mTransports)
            if (t->transport() == UDP)
                transport = t.get();
    }
    // Callers still use this object after the return, so the entry is marked Terminated and left
    // to a zero-delay timer.
    if (!transport)
    {
        InfoLog(<< "no transport for " << mTarget);
        failToTu(503);
        mState = Terminated;
        mStack.startTimer(mKey, true, SipStack::TimerK, 0);
        return;
    }
    mTarget.transport = transport;
    mHaveTarget = true;
    if (first)
    {
        Via& via = mRequest->header(h_Vias).front();
        // Transport types other than TLS and TCP are written as UDP in the Via.
        via.transport() = toData(transport->transport() == TLS   ? TLS
                                 : transport->transport() == TCP ? TCP
                                                                 : UDP);
        via.sentHost() = localAddressFor(mTarget, transport);
        via.sentPort() = transport->port();
        // An empty rport asks the peer to answer to the port the request came from, which is what
        // gets replies back through address translation.
        if (!transport->isReliable() && !via.exists(p_rport))
            via.param(p_rport);
        mRequest->setDestination(mTarget);
        // Serialised after the Via is complete, since every retransmission sends exactly these
        // bytes.
        mWire = mRequest->toData();
        if (mMachine != Stateless)
        {
            // Reliable transports deliver by themselves, so just the overall timeout below applies
            // to them.
            if (!mIsReliable)
            {
                mRetransmit = mStack.mOptions.T1;
                mStack.startTimer(mKey, true,
                                  mMachine == ClientInvite ? SipStack::TimerA : SipStack::TimerE,
                                  mStack.mOptions.T1);
            }
            if (!mDnsResult || mDnsResult->available() == DnsResult::Available ||
                mDnsResult->available() == DnsResult::Finished)
                mStack.startTimer(mKey, true,
                                  mMachine == ClientInvite ? SipStack::TimerB : SipStack::TimerF,
                                  64 * mStack.mOptions.T1);
        }
    }
    transport->send(mTarget, mWire, mMachine == Stateless ? Data::Empty : mTid);
    // An ACK expects no answer and its entry is done with once sent. It is removed by timer
    // because processTuMessage and startClient are still on the call stack.
    if (mMachine == Stateless && first)
        mStack.startTimer(mKey, true, SipStack::TimerK, 0);
}

void TransactionState::terminate()
{
    mState = Terminated;
}

} // namespace resip
