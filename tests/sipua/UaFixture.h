// One account of ours on a real stack and dialog manager on 127.0.0.1 (UDP,
// a free port), with the SIP user agent and its handlers installed as the
// start sequence installs them, a real listener registry, the real call
// registry and a test double of the facade.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../net/NetTestUtil.h"
#include "../relay/MediaRelayFixture.h"
#include "AudioAnalysis.h"
#include "AVEvents.h"
#include "BrevantoAPI.h"
#include "BrevantoAPIDataEncap.h"
#include "BrevantoSslOps/BrevantoSslOpsAPI.h"
#include "CallManager.h"
#include "EventListeners.h"
#include "MediaEngine.h"
#include "MediaTransport.h"
#include "NatHelper.h"
#include "MyOutOfDialogHandler.h"
#include "MyRegistrationHandler.h"
#include "MyShutdownHandler.h"
#include "ShutdownThread.h"
#include "SipUserAgent.h"
#include "UACThreadRunner.h"

#include "resip/dum/ServerInviteSession.h"
#include "resip/rutil/Log.h"
#include "resip/stack/StackThread.h"

#include <cstdlib>

namespace uatest
{

inline resip::SdpContents makeSdp(int port = 7000)
{
    resip::SdpContents sdp;
    std::string text = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\n"
                       "t=0 0\r\nm=audio " +
                       std::to_string(port) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    sdp.parse(resip::Data(text));
    return sdp;
}

// Every event the account reports, as text, in arrival order.
class EventRecorder : public brevanto::BrevantoSessionStateEventListener,
                      public brevanto::BrevantoClientEventListener,
                      public brevanto::BrevantoHelpfulStringListener,
                      public brevanto::BrevantoConferenceListener
{
public:
    bool fireEventReceived(brevanto::BREV_SESSION_STATE state, const char* callId, const char*,
                           unsigned int ua) override
    {
        add("ss:" + std::to_string(state) + ":" + callId + ":ua" + std::to_string(ua));
        return false;
    }
    bool fireEventReceived(brevanto::BREV_CLIENT_EVENT_TYPE event, int ua) override
    {
        add("ce:" + std::to_string(event) + ":ua" + std::to_string(ua));
        return false;
    }
    bool fireHelpfulString(const char* text, brevanto::BREV_HELPSTRING_INTENSITY, int ua,
                           const char*) override
    {
        add(std::string("hs:") + text + ":ua" + std::to_string(ua));
        return false;
    }
    bool fireParticipantListener(const char* room, const char* participant,
                                 brevanto::BREV_AUDIO_MUC_EVENT event,
                                 brevanto::BREV_AUDIO_MUC_EVENT second, const char* domain) override
    {
        add(std::string("conf:") + room + "|" + participant + "|" + std::to_string(event) + "|" +
            std::to_string(second) + "|" + domain);
        return false;
    }

    void add(const std::string& e)
    {
        std::lock_guard<std::mutex> g(mMutex);
        mEvents.push_back(e);
        mCond.notify_all();
    }
    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> g(mMutex);
        return mEvents;
    }
    std::vector<std::string> withPrefix(const std::string& p)
    {
        std::vector<std::string> out;
        for (auto& e : events())
            if (e.compare(0, p.size(), p) == 0)
                out.push_back(e);
        return out;
    }
    int count(const std::string& e)
    {
        auto v = events();
        return static_cast<int>(std::count(v.begin(), v.end(), e));
    }
    // Waits until an event that starts with prefix has arrived n times.
    bool waitFor(const std::string& prefix, int ms = 10000, int n = 1)
    {
        std::unique_lock<std::mutex> g(mMutex);
        return mCond.wait_for(g, std::chrono::milliseconds(ms),
                              [&]()
                              {
                                  int c = 0;
                                  for (auto& x : mEvents)
                                      c += x.compare(0, prefix.size(), prefix) == 0;
                                  return c >= n;
                              });
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(mMutex);
        mEvents.clear();
    }

private:
    std::mutex mMutex;
    std::condition_variable mCond;
    std::vector<std::string> mEvents;
};

class FakeFacade : public brevanto::CBrevantoAPI
{
public:
    std::atomic<bool> dnd{false};
    std::atomic<bool> autoAnswer{false};
    std::atomic<int> resets{0};
    bool isDoNotDisturb(unsigned int) override { return dnd; }
    bool isAutoAnswer(unsigned int) override { return autoAnswer; }
    void resetWebServiceXmppLink() override { ++resets; }
};

// The registry's view for tests: the number of calls, and whether a call is
// free (no thread holds it), found by fetching it on another thread with a
// time limit, so a call that is never handed back fails instead of hanging.
inline unsigned int numCalls()
{
    return brevanto::CallManager::numCalls(brevanto::CallManager::CallState::ALL_PROTOCOLS);
}

inline bool isFree(const std::string& callId, int ms = 5000)
{
    typedef brevanto::CallManager CM;
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread t(
        [callId, done]()
        {
            char err[256];
            if (CM::CallState* call = CM::fetchCallState(callId, false, std::string()))
                CM::releaseCallState(call, err);
            *done = true;
        });
    for (int i = 0; i < ms / 10 && !*done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!*done)
    {
        t.detach();
        return false;
    }
    t.join();
    return true;
}

inline resip::SipStack::Options fastTimers()
{
    resip::SipStack::Options o;
    o.T1 = 50;
    o.T2 = 400;
    return o;
}

// The media side that call control drives when a call is answered: the
// media engine on the null sound device, the tone player (ringing plays no
// file, ring-back a short silent one), and the connection pool of the
// network traversal on a loopback STUN server and the testbed relay.
struct MediaSide
{
    explicit MediaSide(brevanto::CBrevantoAPI* facade)
    {
        char err[256] = {0};
        setenv("BRAPI_AUDIO_DEVICE", "null", 1);
        std::string ringBack = files.file("ringback.wav");
        if (!testsupport::writeWave(ringBack, 8000, std::vector<int16_t>(8000, 0)))
            ADD_FAILURE() << "cannot write " << ringBack;
        brevanto::BrevantoSslOpsAPI::setPropertyValue("audio::event::ringing", "", err);
        brevanto::BrevantoSslOpsAPI::setPropertyValue("audio::event::ringback", ringBack.c_str(),
                                                      err);
        brevanto::MediaEngine::setConnectionTesterFactory(nullptr);
        mediaListeners.reset(new brevanto::EventListeners(nullptr));
        engine.reset(new brevanto::MediaEngine(mediaListeners.get(), 1));
        if (engine->init("alice", "a.test", "secret", "", err))
        {
            ADD_FAILURE() << "media engine: " << err;
            return;
        }
        if (tones.init(facade, engine.get(), err))
            ADD_FAILURE() << "tones: " << err;
        if (!stun.ok() || relay.port() == 0)
        {
            ADD_FAILURE() << "STUN server or relay did not start";
            return;
        }
        brevanto::NatHelper::deInit();
        brevanto::NatHelper::forceUseVrlUap(false, nullptr);
        brevanto::installMediaTransport();
        const int base = testsupport::freePort(false);
        if (brevanto::NatHelper::init(nullptr, "127.0.0.1:" + std::to_string(stun.port()),
                                      "127.0.0.1", base, base + 2, base + 3, nullptr, "alice",
                                      "a.test", "secret",
                                      "127.0.0.1:" + std::to_string(relay.port()), engine.get(),
                                      err))
            ADD_FAILURE() << "network traversal: " << err;
    }
    ~MediaSide()
    {
        brevanto::NatHelper::deInit();
        engine.reset();
        mediaListeners.reset();
    }

    testsupport::TempDir files;
    nettest::StunServer stun;
    relaytest::MediaRelay relay;
    std::unique_ptr<brevanto::EventListeners> mediaListeners;
    std::unique_ptr<brevanto::MediaEngine> engine;
    brevanto::AVEvents tones;
};

// The engine side of a test: facade, listener registry with the recorder,
// the call registry (emptied when the test ends) and, for tests with calls,
// the media side.
struct Engine
{
    explicit Engine(bool withMedia = false) : listeners(&facade)
    {
        char err[64];
        if (getenv("SIPUA_TRACE"))
            resip::Log::initialize(resip::Log::Cerr, resip::Log::Stack, "SIPUA");
        listeners.addSessionStateEventListener(&rec, err);
        listeners.addClientEventListener(&rec, err);
        listeners.addHelpfulStringListener(&rec, err);
        listeners.addConferenceListener(&rec, err);
        listeners.run();
        brevanto::CallManager::init(&listeners);
        if (withMedia)
            media.reset(new MediaSide(&facade));
    }
    ~Engine()
    {
        // the records give their channels and pairs back before the media
        // side goes
        brevanto::CallManager::cleanup();
        brevanto::CallManager::init(nullptr);
        media.reset();
        listeners.shutdown();
        listeners.join();
    }
    brevanto::MediaEngine* mediaEngine() { return media ? media->engine.get() : nullptr; }
    brevanto::AVEvents* tones() { return media ? &media->tones : nullptr; }

    FakeFacade facade;
    EventRecorder rec;
    brevanto::EventListeners listeners;
    std::unique_ptr<MediaSide> media;

    // Registers a placed-call record for an INVITE the test sends itself.
    void addOutgoing(const resip::SipMessage& invite, unsigned int ua = 0,
                     resip::DialogUsageManager* dum = nullptr)
    {
        auto* call = new brevanto::CallManager::CallState("", "", "", mediaEngine(), false,
                                                          tones(), &listeners, true, dum, 0, ua);
        char err[256];
        call->setInviteSipMessage(invite, err);
        if (brevanto::CallManager::newCall(call, err))
            delete call;
    }
};

// One account's objects, built into the facade's record as the start
// sequence builds them; its one transport is UDP on a free port unless the
// caller names another (the tunnel transport with the port its Via and
// Contact advertise).
struct Account
{
    Account(Engine& e, unsigned int uid, const std::string& user, const std::string& realm,
            const std::string& proxy = "", resip::TransportType transport = resip::UDP,
            int transportPort = 0)
        : engine(e), uid(uid)
    {
        record = e.facade.getDataEncap(uid);
        record->mEventListeners = &e.listeners;
        record->mUser = user;
        record->mRealm = realm;
        record->mSipStack = new resip::SipStack(fastTimers());
        record->mDum = new resip::DialogUsageManager(*record->mSipStack);
        port = record->mDum->addTransport(transport, transportPort, resip::V4, "127.0.0.1")->port();
        record->mMasterProfile = std::make_shared<resip::MasterProfile>();
        resip::MasterProfile& p = *record->mMasterProfile;
        p.setKeepAliveTimeForDatagram(25);
        p.addSupportedOptionTag(resip::Token("ICE"));
        p.addSupportedMethod(resip::REFER);
        p.addSupportedMethod(resip::INFO);
        p.addSupportedMethod(resip::NOTIFY);
        p.addSupportedMethod(resip::MESSAGE);
        p.setDefaultRegistrationTime(1800);
        p.setDefaultRegistrationRetryTime(1800);
        p.setDefaultFrom(resip::NameAddr(resip::Data("sip:" + user + "@" + realm)));
        if (!proxy.empty())
            p.setOutboundProxy(resip::Uri(resip::Data(proxy)));
        record->mAor = new resip::NameAddr(resip::Data("sip:" + user + "@" + realm));
        record->mOutOfDialogHandler = new brevanto::MyOutOfDialogHandler();
        record->mRegistrationHandler =
            new brevanto::MyRegistrationHandler(&e.listeners, &e.facade, record->mDum, uid);
        record->mShutdownHandler = new brevanto::MyShutdownHandler();
        record->mSipUserAgent =
            new brevanto::SipUserAgent(user, user, realm, "pw", "", uid, &e.facade, record->mDum,
                                       e.tones(), e.mediaEngine(), &e.listeners,
                                       record->mOutOfDialogHandler,
                                       &record->mMasterProfile, "alice-id@xmpp.test");
        resip::DialogUsageManager& dum = *record->mDum;
        dum.setMasterProfile(record->mMasterProfile);
        dum.addOutOfDialogHandler(resip::INFO, record->mOutOfDialogHandler);
        dum.setInviteSessionHandler(record->mSipUserAgent);
        dum.setClientRegistrationHandler(record->mRegistrationHandler);
        dum.addOutOfDialogHandler(resip::OPTIONS, record->mOutOfDialogHandler);
        dum.setDialogSetHandler(record->mSipUserAgent);
        dum.setClientAuthManager(new resip::ClientAuthManager());
        record->mStackThread = new resip::StackThread(*record->mSipStack);
        record->mStackThread->run();
        record->mUACThreadRunner = new brevanto::UACThreadRunner(record->mDum, 10);
        record->mUACThreadRunner->run();
        e.facade.setUaStarted(true, uid);
    }
    ~Account()
    {
        if (record->mSipUserAgent)
            shutdown(true);
    }
    // Runs the account's shutdown thread to its end.
    void shutdown(bool wait)
    {
        thread.reset(new brevanto::ShutdownThread(&engine.listeners, &engine.facade, record, uid));
        engine.facade.setUaStarted(false, uid);
        thread->run();
        if (wait)
            thread->join();
    }
    brevanto::SipUserAgent* ua() { return record->mSipUserAgent; }
    std::string uri(const std::string& user) const
    {
        return "sip:" + user + "@127.0.0.1:" + std::to_string(port);
    }

    Engine& engine;
    unsigned int uid;
    brevanto::BrevantoAPIDataEncap* record;
    int port = 0;
    std::unique_ptr<brevanto::ShutdownThread> thread;
};

} // namespace uatest
