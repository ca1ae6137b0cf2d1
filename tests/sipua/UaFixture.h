// One account of ours on a real stack and dialog manager on 127.0.0.1 (UDP,
// a free port), with the SIP user agent and its handlers installed as the
// start sequence installs them, a real listener registry, and test doubles
// of the facade and the call registry.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BrevantoAPI.h"
#include "BrevantoAPIDataEncap.h"
#include "CallManager.h"
#include "EventListeners.h"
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

// A call record that drives the session the way call control does, without
// media: 180 on set-up, the local SDP on answer.
class FakeCall : public brevanto::CallManager::CallState
{
public:
    FakeCall(brevanto::EventListeners* l, const resip::SipMessage* invite, bool outgoing,
             unsigned int ua)
        : mOutgoing(outgoing), mListeners(l), mUa(ua)
    {
        if (invite)
            mInvite.reset(new resip::SipMessage(*invite));
    }
    bool setInProgress(resip::InviteSessionHandle h, const resip::SipMessage&, bool tone,
                       char*) override
    {
        mHandle.reset(new resip::InviteSessionHandle(h));
        mTone = tone;
        if (!mOutgoing)
            raise(brevanto::BREVSS_INCOMING);
        raise(brevanto::BREVSS_INPROGRESS);
        // The dialog manager skips the offer callback when a 1xx leaves
        // during the new-session callback: the 180 is handed over from
        // another thread, which queues it for the next pass.
        if (!mOutgoing)
            if (auto s = resip::ServerInviteSessionHandle(h.registry().lock(), h.getId()).lock())
                std::thread([s]() { s->provisional(180); }).join();
        return false;
    }
    bool setConnected(resip::InviteSessionHandle h, const resip::SipMessage&, char*) override
    {
        mHandle.reset(new resip::InviteSessionHandle(h));
        mConnected = true;
        raise(brevanto::BREVSS_CONNECTED);
        return false;
    }
    bool setRemoteSdp(const resip::SdpContents&, char*) override { return false; }
    bool setAnswerSipMessage(const resip::SipMessage&, char*) override { return false; }
    bool isReinvite(const resip::SipMessage& m) override
    {
        return mConnected && m.isRequest() && m.method() == resip::INVITE && mInvite &&
               m.header(resip::h_CSeq).sequence() != mInvite->header(resip::h_CSeq).sequence();
    }
    bool setReinviteSdp(const resip::SdpContents&, char*) override
    {
        ++reinvites;
        return false;
    }
    bool setReinviteSipMessage(const resip::SipMessage&, char*) override { return false; }
    bool answerModified(char*) override { return false; }
    bool setMediaMode(brevanto::BREV_MEDIA_MODE, char* err) override
    {
        if (mModeSet)
        {
            snprintf(err, 256, "%s", "mode already set and can be set only once!");
            return true;
        }
        mModeSet = true;
        return false;
    }
    bool answer(char*) override
    {
        if (!mOutgoing && mHandle)
            if (auto s = mHandle->lock())
            {
                s->provideAnswer(makeSdp());
                if (!mLocalSdp && keepLocalSdp)
                    mLocalSdp.reset(new brevanto::CallStateSdp(makeSdp(), true));
            }
        return false;
    }
    bool terminate(char* err) override
    {
        if (mTerminated)
        {
            snprintf(err, 256, "%s", "state change CallState_TERMINATED not in this state");
            return true;
        }
        mTerminated = true;
        return false;
    }
    resip::Data getCallId() override
    {
        return mInvite ? mInvite->header(resip::h_CallId).value() : resip::Data();
    }
    const resip::SipMessage* getInviteSipMessage() override { return mInvite.get(); }
    const resip::InviteSessionHandle* getSessionHandle() override { return mHandle.get(); }
    unsigned int uaId() override { return mUa; }
    brevanto::CallStateSdp* getLocalSdp(char*) override { return mLocalSdp.get(); }
    bool setLocalSdp(brevanto::CallStateSdp* sdp, char* err) override
    {
        if (mLocalSdp)
        {
            snprintf(err, 256, "%s", "sdp is not null");
            return true;
        }
        mLocalSdp.reset(sdp);
        return false;
    }
    bool setInviteSipMessage(const resip::SipMessage& m, char*) override
    {
        mInvite.reset(new resip::SipMessage(m));
        return false;
    }
    bool updateInviteSipMessage(const resip::SipMessage& m, char*) override
    {
        mInvite.reset(new resip::SipMessage(m));
        return false;
    }

    static std::atomic<bool> keepLocalSdp;
    bool mOutgoing;
    bool mTone = false;
    std::atomic<int> reinvites{0};
    std::atomic<bool> mTerminated{false};

private:
    void raise(brevanto::BREV_SESSION_STATE s)
    {
        if (mListeners && mInvite)
            mListeners->fireEventReceived(s, mInvite->header(resip::h_CallId).value().c_str(), "",
                                          mUa, true);
    }
    brevanto::EventListeners* mListeners;
    unsigned int mUa;
    std::unique_ptr<resip::SipMessage> mInvite;
    std::unique_ptr<resip::InviteSessionHandle> mHandle;
    std::unique_ptr<brevanto::CallStateSdp> mLocalSdp;
    bool mConnected = false;
    bool mModeSet = false;
};

inline std::atomic<bool> FakeCall::keepLocalSdp{true};

// The call registry double: a map with a focus set and a check-out count.
class FakeRegistry : public brevanto::CallManager::Registry
{
public:
    typedef brevanto::CallManager::CallState CS;
    explicit FakeRegistry(brevanto::EventListeners* l) : mListeners(l) {}
    ~FakeRegistry() override
    {
        for (auto& c : mCalls)
            delete c.second;
    }

    CS* newIncomingCallState(const std::string&, const std::string&, const std::string&,
                             brevanto::MediaEngine*, bool, const resip::SipMessage& invite,
                             brevanto::AVEvents*, brevanto::EventListeners*, bool,
                             resip::DialogUsageManager*, int64_t, unsigned int ua) override
    {
        return new FakeCall(mListeners, &invite, false, ua);
    }
    CS* newOutgoingCallState(const std::string&, const std::string&, const std::string&,
                             brevanto::MediaEngine*, bool, brevanto::AVEvents*,
                             brevanto::EventListeners*, bool, resip::DialogUsageManager*, int64_t,
                             unsigned int ua) override
    {
        return new FakeCall(mListeners, nullptr, true, ua);
    }
    void discardCallState(CS* call) override { delete call; }
    CS* fetchCallState(const resip::SipMessage& msg, bool, const resip::Data&) override
    {
        return fetchCallState(brevanto::CallManager::extractCallId(msg), false, resip::Data());
    }
    CS* fetchCallState(const resip::Data& callId, bool, const resip::Data&) override
    {
        std::lock_guard<std::recursive_mutex> g(mMutex);
        auto it = mCalls.find(callId.str());
        if (it == mCalls.end())
            return nullptr;
        ++checkedOut;
        return it->second;
    }
    CS* fetchCallStateByPeerAddr(CS::CallType type, const resip::NameAddr& peer, bool,
                                 const resip::Data&) override
    {
        std::lock_guard<std::recursive_mutex> g(mMutex);
        for (auto& c : mCalls)
        {
            const resip::SipMessage* inv = c.second->getInviteSipMessage();
            if (!inv || static_cast<FakeCall*>(c.second)->mOutgoing != (type == CS::CALL_PLACED))
                continue;
            const resip::Uri& u = type == CS::CALL_PLACED ? inv->header(resip::h_To).uri()
                                                          : inv->header(resip::h_From).uri();
            if (u.user() == peer.uri().user() && u.host() == peer.uri().host())
            {
                ++checkedOut;
                return c.second;
            }
        }
        return nullptr;
    }
    CS* fetchCallInFocus(char*, bool, const resip::Data&) override
    {
        std::lock_guard<std::recursive_mutex> g(mMutex);
        if (mFocus.empty())
            return nullptr;
        ++checkedOut;
        return mCalls[*mFocus.begin()];
    }
    bool releaseCallState(CS*, char*) override
    {
        --checkedOut;
        return false;
    }
    bool newCall(CS* call, char* err) override
    {
        std::lock_guard<std::recursive_mutex> g(mMutex);
        std::string id = call->getCallId().str();
        if (mCalls.count(id))
        {
            snprintf(err, 256, "%s", "duplicate call id!");
            return true;
        }
        mCalls[id] = call;
        mOrder.push_back(id);
        return false;
    }
    bool focus(CS* call, char*) override
    {
        std::lock_guard<std::recursive_mutex> g(mMutex);
        mFocus.insert(call->getCallId().str());
        return false;
    }
    bool focusMostRecent(CS::SessionProtocol, char* err) override
    {
        std::lock_guard<std::recursive_mutex> g(mMutex);
        if (mOrder.empty())
        {
            snprintf(err, 256, "%s",
                     "failed to focus a call. could not find a call state to focus");
            return true;
        }
        mFocus.insert(mOrder.back());
        return false;
    }
    int numCalls(CS::SessionProtocol) override
    {
        std::lock_guard<std::recursive_mutex> g(mMutex);
        return static_cast<int>(mCalls.size());
    }
    int numCallsInFocus(CS::SessionProtocol) override
    {
        std::lock_guard<std::recursive_mutex> g(mMutex);
        return static_cast<int>(mFocus.size());
    }
    bool exists(const resip::SipMessage& msg) override
    {
        std::lock_guard<std::recursive_mutex> g(mMutex);
        return mCalls.count(brevanto::CallManager::extractCallId(msg).str()) != 0;
    }
    bool isFocused(const resip::SipMessage& msg) override
    {
        std::lock_guard<std::recursive_mutex> g(mMutex);
        return mFocus.count(brevanto::CallManager::extractCallId(msg).str()) != 0;
    }
    bool deleteCallState(const resip::SipMessage& msg, char*) override
    {
        std::lock_guard<std::recursive_mutex> g(mMutex);
        std::string id = brevanto::CallManager::extractCallId(msg).str();
        auto it = mCalls.find(id);
        if (it == mCalls.end())
            return true;
        delete it->second;
        mCalls.erase(it);
        mFocus.erase(id);
        mOrder.erase(std::remove(mOrder.begin(), mOrder.end(), id), mOrder.end());
        return false;
    }

    FakeCall* call(const std::string& id)
    {
        std::lock_guard<std::recursive_mutex> g(mMutex);
        auto it = mCalls.find(id);
        return it == mCalls.end() ? nullptr : static_cast<FakeCall*>(it->second);
    }
    std::vector<std::string> ids()
    {
        std::lock_guard<std::recursive_mutex> g(mMutex);
        return mOrder;
    }
    std::set<std::string> focused()
    {
        std::lock_guard<std::recursive_mutex> g(mMutex);
        return mFocus;
    }
    // Inserts an outgoing record for an INVITE the test sends itself.
    void addOutgoing(const resip::SipMessage& invite, unsigned int ua = 0)
    {
        FakeCall* c = new FakeCall(mListeners, &invite, true, ua);
        char err[256];
        newCall(c, err);
    }

    std::atomic<int> checkedOut{0};

private:
    brevanto::EventListeners* mListeners;
    std::recursive_mutex mMutex;
    std::map<std::string, CS*> mCalls;
    std::vector<std::string> mOrder;
    std::set<std::string> mFocus;
};

inline resip::SipStack::Options fastTimers()
{
    resip::SipStack::Options o;
    o.T1 = 50;
    o.T2 = 400;
    return o;
}

// The engine side of a test: facade, listener registry with the recorder,
// and the call registry double installed.
struct Engine
{
    Engine() : listeners(&facade), registry(&listeners)
    {
        char err[64];
        if (getenv("SIPUA_TRACE"))
            resip::Log::initialize(resip::Log::Cerr, resip::Log::Stack, "SIPUA");
        listeners.addSessionStateEventListener(&rec, err);
        listeners.addClientEventListener(&rec, err);
        listeners.addHelpfulStringListener(&rec, err);
        listeners.addConferenceListener(&rec, err);
        listeners.run();
        brevanto::CallManager::setRegistry(&registry);
    }
    ~Engine()
    {
        brevanto::CallManager::setRegistry(nullptr);
        listeners.shutdown();
        listeners.join();
    }
    FakeFacade facade;
    EventRecorder rec;
    brevanto::EventListeners listeners;
    FakeRegistry registry;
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
                                       nullptr, nullptr, &e.listeners, record->mOutOfDialogHandler,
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
