// A dialog manager of ours on a real stack on 127.0.0.1 (UDP, a free port),
// driven by its own thread, with handlers that record every callback.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "resip/dum/ClientInviteSession.h"
#include "resip/dum/ClientRegistration.h"
#include "resip/dum/DialogUsageManager.h"
#include "resip/dum/ServerInviteSession.h"
#include "resip/dum/ServerOutOfDialogReq.h"
#include "resip/dum/ServerSubscription.h"
#include "resip/stack/StackThread.h"

namespace dumtest
{

// Describes one PCMU audio stream (payload type 0). addr must be IPv4, as it follows IP4 in both
// the o= and the c= line.
inline resip::SdpContents makeSdp(const std::string& addr, int port)
{
    resip::SdpContents sdp;
    std::string text = "v=0\r\no=- 1 1 IN IP4 " + addr + "\r\ns=-\r\nc=IN IP4 " + addr +
                       "\r\nt=0 0\r\nm=audio " + std::to_string(port) +
                       " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    sdp.parse(resip::Data(text));
    return sdp;
}

// A callback slot that a test sets while the dialog thread may read it.
template <class F> class Hook
{
public:
    Hook() = default;
    explicit Hook(std::function<F> f) : mF(std::move(f)) {}
    Hook& operator=(std::function<F> f)
    {
        std::lock_guard<std::mutex> g(mMutex);
        mF = std::move(f);
        return *this;
    }
    // Returns a copy, so the callback runs after the mutex is released. A hook can thus block or
    // replace itself without a deadlock, and a test can set a new one while the old one still
    // runs.
    std::function<F> get()
    {
        std::lock_guard<std::mutex> g(mMutex);
        return mF;
    }

private:
    std::mutex mMutex;
    std::function<F> mF;
};

// Records callbacks as event names and lets a test wait for them. The callbacks follow one order:
// store the handle or value, call add(), then run the hook. A test woken by an event therefore
// finds the matching data in place, and events caused by a hook come after the one that triggered
// it. The recorder has to outlive the dialog manager that holds pointers to it.
class Recorder : public resip::InviteSessionHandler,
                 public resip::DialogSetHandler,
                 public resip::ClientRegistrationHandler,
                 public resip::OutOfDialogHandler,
                 public resip::DumShutdownHandler
{
public:
    // hooks, called on the dialog thread
    Hook<void(resip::InviteSessionHandle, const resip::SipMessage&, const resip::SdpContents&)>
        offer;
    Hook<void(resip::InviteSessionHandle, const resip::SipMessage&)> offerRequired;
    Hook<void(resip::InviteSessionHandle, resip::ServerSubscriptionHandle,
              const resip::SipMessage&)>
        referHook;
    // Takes the proposed delay in seconds and returns the one to use. The default asks for a retry
    // after 1 second whatever was proposed.
    Hook<int(int)> retry{[](int) { return 1; }};
    Hook<void(resip::ClientInviteSessionHandle)> newClient;
    Hook<void(resip::ServerInviteSessionHandle)> newServer;

    // Also notes the calling thread, which threads() reports later. notify_all is needed because
    // several waiters may be waiting for different events.
    void add(const std::string& e)
    {
        std::lock_guard<std::mutex> g(mMutex);
        mEvents.push_back(e);
        mThreads.insert(std::this_thread::get_id());
        mCond.notify_all();
    }
    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> g(mMutex);
        return mEvents;
    }
    int count(const std::string& e)
    {
        std::lock_guard<std::mutex> g(mMutex);
        int n = 0;
        for (auto& x : mEvents)
            n += x == e;
        return n;
    }
    // Waits until e has been recorded n times.
    bool waitFor(const std::string& e, int ms = 10000, int n = 1)
    {
        // The predicate runs with mMutex held, so it counts by itself; calling count() would lock
        // the same mutex again and deadlock.
        std::unique_lock<std::mutex> g(mMutex);
        return mCond.wait_for(g, std::chrono::milliseconds(ms),
                              [&]()
                              {
                                  int c = 0;
                                  for (auto& x : mEvents)
                                      c += x == e;
                                  return c >= n;
                              });
    }
    // The recorded events that are in the filter, in order.
    std::vector<std::string> only(const std::vector<std::string>& filter)
    {
        // Keeps the order of recording, not that of the filter: onOffer then onInfo, filtered by
        // {onInfo, onOffer}, stays onOffer, onInfo. A name listed twice in the filter yields its
        // events twice.
        std::vector<std::string> out;
        for (auto& e : events())
            for (auto& f : filter)
                if (e == f)
                    out.push_back(e);
        return out;
    }

    // These handles have no lock of their own. They are written before add() takes mMutex, so read
    // them after waitFor() has seen the matching event.
    resip::InviteSessionHandle lastSession;
    resip::ServerInviteSessionHandle lastServer;
    resip::ClientInviteSessionHandle lastClient;
    resip::ClientRegistrationHandle lastRegistration;
    resip::ClientSubscriptionHandle lastClientSub;
    resip::SipMessage lastSuccess;
    // -1 means that no session has terminated yet, and 0 below that no failure has arrived. INVITE
    // and registration failures share lastFailureCode, so the later one wins.
    std::atomic<int> terminatedReason{-1};
    std::atomic<int> lastFailureCode{0};
    std::atomic<bool> canBeDeleted{false};

    // InviteSessionHandler
    void onNewSession(resip::ClientInviteSessionHandle h, resip::InviteSession::OfferAnswerType,
                      const resip::SipMessage&) override
    {
        lastClient = h;
        lastSession = h;
        add("onNewSession(client)");
        if (auto f = newClient.get())
            f(h);
    }
    void onNewSession(resip::ServerInviteSessionHandle h, resip::InviteSession::OfferAnswerType,
                      const resip::SipMessage&) override
    {
        lastServer = h;
        lastSession = h;
        add("onNewSession(server)");
        if (auto f = newServer.get())
            f(h);
    }
    void onFailure(resip::ClientInviteSessionHandle, const resip::SipMessage& m) override
    {
        lastFailureCode = m.header(resip::h_StatusLine).statusCode();
        add("onFailure");
    }
    void onEarlyMedia(resip::ClientInviteSessionHandle, const resip::SipMessage&,
                      const resip::SdpContents&) override
    {
        add("onEarlyMedia");
    }
    void onProvisional(resip::ClientInviteSessionHandle h, const resip::SipMessage&) override
    {
        lastClient = h;
        lastSession = h;
        add("onProvisional");
    }
    void onConnected(resip::ClientInviteSessionHandle, const resip::SipMessage&) override
    {
        add("onConnected(client)");
    }
    void onConnected(resip::InviteSessionHandle, const resip::SipMessage&) override
    {
        add("onConnected(server)");
    }
    void onTerminated(resip::InviteSessionHandle h, TerminatedReason reason,
                      const resip::SipMessage*) override
    {
        terminatedReason = reason;
        // Copied as text here, because the session behind the handle goes away after it has
        // terminated.
        peerAtEnd = h->peerAddr().uri().user().str();
        add("onTerminated");
    }
    void onAnswer(resip::InviteSessionHandle, const resip::SipMessage&,
                  const resip::SdpContents&) override
    {
        add("onAnswer");
    }
    void onOffer(resip::InviteSessionHandle h, const resip::SipMessage& m,
                 const resip::SdpContents& sdp) override
    {
        lastSession = h;
        add("onOffer");
        if (auto f = offer.get())
            f(h, m, sdp);
    }
    void onOfferRequired(resip::InviteSessionHandle h, const resip::SipMessage& m) override
    {
        // The peer sent an INVITE without SDP. Nothing is offered here, so the offerRequired hook
        // has to supply the offer through h.
        add("onOfferRequired");
        if (auto f = offerRequired.get())
            f(h, m);
    }
    void onInfo(resip::InviteSessionHandle h, const resip::SipMessage&) override
    {
        add("onInfo");
        // The dialog layer leaves the answer to an INFO to the application, so without this call
        // the sender would keep waiting for its response.
        h->acceptNIT(200);
    }
    void onInfoSuccess(resip::InviteSessionHandle, const resip::SipMessage&) override
    {
        add("onInfoSuccess");
    }
    void onRefer(resip::InviteSessionHandle h, resip::ServerSubscriptionHandle s,
                 const resip::SipMessage& m) override
    {
        add("onRefer");
        // The REFER is not answered here: accepting or rejecting it through s is up to the hook.
        if (auto f = referHook.get())
            f(h, s, m);
    }
    void onReferAccepted(resip::InviteSessionHandle, resip::ClientSubscriptionHandle s,
                         const resip::SipMessage&) override
    {
        lastClientSub = s;
        add("onReferAccepted");
    }
    void onMessage(resip::InviteSessionHandle h, const resip::SipMessage&) override
    {
        add("onMessage");
        h->acceptNIT(200);
    }
    void onMessageSuccess(resip::InviteSessionHandle, const resip::SipMessage&) override
    {
        add("onMessageSuccess");
    }
    void onAckNotReceived(resip::InviteSessionHandle) override { add("onAckNotReceived"); }

    // DialogSetHandler
    void onTrying(resip::AppDialogSetHandle, const resip::SipMessage&) override { add("onTrying"); }

    // ClientRegistrationHandler
    void onSuccess(resip::ClientRegistrationHandle h, const resip::SipMessage& m) override
    {
        lastRegistration = h;
        {
            // The inner block releases mMutex before add() locks it again; std::mutex is not
            // recursive.
            std::lock_guard<std::mutex> g(mMutex);
            lastSuccess = m;
        }
        add("reg.onSuccess");
    }
    void onRemoved(resip::ClientRegistrationHandle) override { add("reg.onRemoved"); }
    int onRequestRetry(resip::ClientRegistrationHandle, int secs, const resip::SipMessage&) override
    {
        add("reg.onRequestRetry");
        auto f = retry.get();
        // An empty hook gives -1, which tells the dialog manager not to retry.
        return f ? f(secs) : -1;
    }
    void onFailure(resip::ClientRegistrationHandle, const resip::SipMessage& m) override
    {
        lastFailureCode = m.header(resip::h_StatusLine).statusCode();
        add("reg.onFailure");
    }

    // OutOfDialogHandler
    void onSuccess(resip::ClientOutOfDialogReqHandle, const resip::SipMessage&) override {}
    void onFailure(resip::ClientOutOfDialogReqHandle, const resip::SipMessage&) override {}
    void onReceivedRequest(resip::ServerOutOfDialogReqHandle h, const resip::SipMessage& m) override
    {
        // The method name becomes part of the event, so an OPTIONS request is recorded as
        // "ood.OPTIONS". OPTIONS gets the capabilities answer built from the profile, other
        // methods a plain 200.
        add("ood." + resip::getMethodName(m.method()).str());
        if (m.method() == resip::OPTIONS)
            h->send(h->answerOptions());
        else
            h->send(h->accept(200));
    }

    void onDumCanBeDeleted() override
    {
        canBeDeleted = true;
        add("onDumCanBeDeleted");
    }

    std::string peerAtEnd;

private:
    std::mutex mMutex;
    std::condition_variable mCond;
    std::vector<std::string> mEvents;
    std::set<std::thread::id> mThreads;

public:
    // The threads the callbacks ran on.
    std::set<std::thread::id> threads()
    {
        std::lock_guard<std::mutex> g(mMutex);
        return mThreads;
    }
};

// SIP doubles the gap between retransmissions from T1 on and, for requests other than INVITE, caps
// it at T2. That gives 50, 100, 200, 400, 400 ms here, where the standard's default T1 starts at
// 500 ms.
inline resip::SipStack::Options fastTimers()
{
    resip::SipStack::Options o;
    o.T1 = 50;
    o.T2 = 400;
    return o;
}

// A complete user agent with two threads: stackThread works the transport, and dialogThread calls
// dum.process(), which runs the Recorder's callbacks. The constructor finishes the setup of dum
// before it starts either thread, so new handlers or profile settings belong above that point.
struct DumUa
{
    explicit DumUa(const std::string& user = "alice", const std::string& domain = "127.0.0.1")
        : stack(fastTimers()), dum(stack)
    {
        transport = dum.addTransport(resip::UDP, 0, resip::V4, "127.0.0.1");
        // The transport was asked for port 0, so the number the system assigned has to be read
        // back.
        port = transport->port();
        profile = std::make_shared<resip::MasterProfile>();
        // The dialog manager refuses methods the profile does not list with a 405, so those the
        // tests exchange beyond the default set are added.
        profile->addSupportedMethod(resip::REFER);
        profile->addSupportedMethod(resip::INFO);
        profile->addSupportedMethod(resip::NOTIFY);
        profile->addSupportedMethod(resip::MESSAGE);
        profile->addSupportedOptionTag(resip::Token("ICE"));
        profile->setUserAgent("dumtest/1.0");
        profile->setDefaultFrom(resip::NameAddr(resip::Data("sip:" + user + "@" + domain)));
        dum.setMasterProfile(profile);
        dum.setInviteSessionHandler(&rec);
        dum.setDialogSetHandler(&rec);
        dum.setClientRegistrationHandler(&rec);
        dum.addOutOfDialogHandler(resip::INFO, &rec);
        dum.addOutOfDialogHandler(resip::OPTIONS, &rec);
        // Lets requests be repeated with credentials from the profile after a 401 or 407
        // challenge.
        dum.setClientAuthManager(
            std::unique_ptr<resip::ClientAuthManager>(new resip::ClientAuthManager()));
        dum.setKeepAliveManager(
            std::unique_ptr<resip::KeepAliveManager>(new resip::KeepAliveManager()));
        stackThread.reset(new resip::StackThread(stack));
        stackThread->run();
        dialogThread = std::thread(
            [this]()
            {
                while (!stop)
                {
                    // Sleeps just when process() reports nothing more to do, so a burst is worked
                    // off without pauses and an idle loop does not spin. A stop request is noticed
                    // within about 5 ms.
                    if (!dum.process())
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
    }
    ~DumUa()
    {
        // The dialog thread is joined first, so that shutdown() does not run alongside process().
        // The stack thread ends last and still serves the stack while dum shuts down.
        stop = true;
        dialogThread.join();
        dum.shutdown(&rec);
        stackThread->shutdown();
        stackThread->join();
    }
    static bool waitUntil(const std::function<bool()>& cond, int ms)
    {
        // For ms = 100 this sleeps at most five times. cond is evaluated again for the result, so
        // it must be repeatable and should not consume what it checks.
        for (int i = 0; i < ms / 20 && !cond(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return cond();
    }
    // Uses the loopback address and the real port, whatever domain the constructor got. The
    // default user is fixed too: an agent built as "bob" needs uri("bob").
    std::string uri(const std::string& user = "alice") const
    {
        return "sip:" + user + "@127.0.0.1:" + std::to_string(port);
    }

    // Members are destroyed in reverse order, so declaring rec first keeps it alive until dum,
    // which holds pointers to it, is gone. stack must likewise stay ahead of dum, which is built
    // on it.
    Recorder rec;
    resip::SipStack stack;
    resip::DialogUsageManager dum;
    resip::Transport* transport = nullptr;
    int port = 0;
    resip::SharedPtr<resip::MasterProfile> profile;
    std::unique_ptr<resip::StackThread> stackThread;
    std::thread dialogThread;
    // Atomic because the destructor sets it while dialogThread reads it. Its initial value is in
    // place before the constructor body starts that thread.
    std::atomic<bool> stop{false};
};

} // namespace dumtest
