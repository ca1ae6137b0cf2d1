/*
 * Runs one SIP account inside the test process and drives its calls. start() builds the listeners,
 * media engine, connection pool and tone player first, because the account record and the SIP user
 * agent are handed raw pointers to them, and then starts the stack and dialog threads. What the
 * account reports comes back as text in PartyEvents, where tests wait for it by prefix. Operations
 * on an existing call mostly go through withCall(), which checks the record out of the call
 * registry and releases it afterwards, while placeCall() first creates that record. Operations
 * that can fail return true on failure and put the reason in err.
 */
#include "EngineParty.h"

#include "AVEvents.h"
#include "BrevantoAPIDataEncap.h"
#include "BrevantoSslOps/BrevantoSslOpsAPI.h"
#include "CallStateSdp.h"
#include "EventListeners.h"
#include "MediaTransport.h"
#include "MyOutOfDialogHandler.h"
#include "MyRegistrationHandler.h"
#include "MyShutdownHandler.h"
#include "NatHelper.h"
#include "SipUserAgent.h"
#include "TestSupport.h"
#include "UACThreadRunner.h"

#include "resip/dum/ClientAuthManager.h"
#include "resip/dum/InviteSession.h"
#include "resip/rutil/Log.h"
#include "resip/stack/StackThread.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

using namespace brevanto;

namespace calltest
{

typedef CallManager::CallState CS;

// ---- events ------------------------------------------------------------------------

bool PartyEvents::fireEventReceived(BREV_SESSION_STATE state, const char* callId, const char*,
                                    unsigned int)
{
    // The state is written as its number, and a null call id leaves the last part empty, as in
    // "ss:3:". When waiting for a state, include the colon after the number: the prefix "ss:1"
    // also matches "ss:10:abc".
    add("ss:" + std::to_string(state) + ":" + (callId ? callId : ""));
    return false;
}

bool PartyEvents::fireEventReceived(BREV_CLIENT_EVENT_TYPE event, int)
{
    add("ce:" + std::to_string(event));
    return false;
}

bool PartyEvents::fireHelpfulString(const char* text, BREV_HELPSTRING_INTENSITY, int, const char*)
{
    add(std::string("hs:") + (text ? text : ""));
    return false;
}

void PartyEvents::add(const std::string& e)
{
    // The lock pairs with the one in waitFor(): an event is either seen by the waiter's first
    // check or wakes it.
    std::lock_guard<std::mutex> g(mMutex);
    mEvents.push_back(e);
    mCond.notify_all();
}

std::vector<std::string> PartyEvents::events()
{
    std::lock_guard<std::mutex> g(mMutex);
    return mEvents;
}

// Counts over the whole log, which is never cleared, so events from earlier calls are included.
int PartyEvents::count(const std::string& prefix)
{
    std::lock_guard<std::mutex> g(mMutex);
    int c = 0;
    for (auto& x : mEvents)
        c += x.compare(0, prefix.size(), prefix) == 0;
    return c;
}

// The condition is checked before sleeping, so events that arrived before the call count too. With
// n = 2 and one match already logged, a single further match ends the wait. Returns false if fewer
// than n have arrived after ms milliseconds.
bool PartyEvents::waitFor(const std::string& prefix, int ms, int n)
{
    std::unique_lock<std::mutex> g(mMutex);
    return mCond.wait_for(g, std::chrono::milliseconds(ms),
                          [&]()
                          {
                              // The count is repeated here instead of calling count(): the mutex
                              // is already held and std::mutex cannot be locked twice by one
                              // thread.
                              int c = 0;
                              for (auto& x : mEvents)
                                  c += x.compare(0, prefix.size(), prefix) == 0;
                              return c >= n;
                          });
}

// ---- bring-up ----------------------------------------------------------------------

EngineParty::EngineParty() = default;

// The account's threads are not stopped: a party lives as long as its
// process.
EngineParty::~EngineParty() = default;

std::string EngineParty::aor() const
{
    return "sip:" + mConfig.user + "@" + mConfig.domain;
}

// The order of the steps matters, since later parts take pointers to earlier ones. A failing step
// returns at once and leaves what was already built in place.
bool EngineParty::start(const PartyConfig& config, std::string& err)
{
    mConfig = config;
    char e[256] = {0};
    if (getenv("CALLS_TRACE"))
        resip::Log::initialize(resip::Log::Cerr, resip::Log::Stack, "CALLS");

    // Settings the facade's initialisation makes, and the tone files.
    const char* settings[][2] = {{"audio::security::encryption", "1"},
                                 {"audio::event::dtmf_ib", "1"},
                                 {"audio::event::ringing", config.toneFile.c_str()},
                                 {"audio::event::ringback", config.toneFile.c_str()}};
    for (auto& s : settings)
        if (BrevantoSslOpsAPI::setPropertyValue(s[0], s[1], e))
        {
            err = std::string("setting ") + s[0] + ": " + e;
            return true;
        }

    // The listener is registered before run() and before the other parts exist, so that reports
    // made during bring-up reach the log as well.
    mListeners.reset(new EventListeners(&mFacade));
    mListeners->addSessionStateEventListener(&events, e);
    mListeners->addClientEventListener(&events, e);
    mListeners->addHelpfulStringListener(&events, e);
    mListeners->run();
    CallManager::init(mListeners.get());

    // The media side: no bandwidth test, no echo canceller or gain control
    // (the tones would be taken for echo and levelled).
    installMediaTransport();
    MediaEngine::setConnectionTesterFactory(nullptr);
    mMedia.reset(new MediaEngine(mListeners.get(), 1));
    if (mMedia->init(config.user, config.domain, "secret", "", e))
    {
        err = std::string("media engine: ") + e;
        return true;
    }
    MediaEngine::setAcousticEchoCancellation(0, e);
    MediaEngine::setAutomaticGainControl(false, e);
    MediaEngine::setNoiseSuppression(false, 0, e);
    // Without a relay the pairs' relay transports still need an address
    // that resolves; the open NAT that STUN reports on loopback sends the
    // media direct, except an answer to a peer at the same address.
    const int base = testsupport::freePort(false);
    const std::string relay =
        "127.0.0.1:" +
        std::to_string(config.relayPort ? config.relayPort : testsupport::freePort(true));
    // The three local ports derive from one free port: a base of 40000 gives 40000, 40002 and
    // 40003.
    if (NatHelper::init(nullptr, "127.0.0.1:" + std::to_string(config.stunPort), "127.0.0.1", base,
                        base + 2, base + 3, nullptr, config.user, config.domain, "secret", relay,
                        mMedia.get(), e))
    {
        err = std::string("nat helper: ") + e;
        return true;
    }
    mTones.reset(new AVEvents());
    if (mTones->init(&mFacade, mMedia.get(), e))
    {
        err = std::string("tones: ") + e;
        return true;
    }

    // The account, as the start sequence builds it.
    const unsigned int uid = 0;
    // The record comes from the facade and is filled in place. mRecord keeps the pointer for
    // placeCall(), answer() and hangup(), which work on the same account, uid 0.
    BrevantoAPIDataEncap* r = mRecord = mFacade.getDataEncap(uid);
    r->mEventListeners = mListeners.get();
    r->mMediaEngine = mMedia.get();
    r->mAVEvents = mTones.get();
    r->mUser = config.user;
    r->mUserIdString = config.user;
    r->mRealm = config.domain;
    r->mPassword = config.password;
    r->mAutoAnswer = config.autoAnswer;
    resip::SipStack::Options options;
    // SIP timers scale with T1. At 100 ms instead of the usual 500, an unanswered request is
    // repeated sooner and given up after 64 * T1 = 6.4 s rather than 32 s, which is within the 10
    // s wait for registration below.
    options.T1 = 100;
    r->mSipStack = new resip::SipStack(options);
    r->mDum = new resip::DialogUsageManager(*r->mSipStack);
    // Port 0 lets the system pick a free port. The one really bound is read back, because a test
    // that calls this party directly needs it.
    mSipPort = r->mDum->addTransport(resip::UDP, 0, resip::V4, "127.0.0.1")->port();
    r->mMasterProfile = std::make_shared<resip::MasterProfile>();
    resip::MasterProfile& p = *r->mMasterProfile;
    p.addSupportedMethod(resip::REFER);
    p.addSupportedMethod(resip::INFO);
    p.addSupportedMethod(resip::NOTIFY);
    p.addSupportedMethod(resip::MESSAGE);
    p.setDefaultFrom(resip::NameAddr(resip::Data(aor())));
    // Without a proxy neither a route nor a credential is set, and requests go straight to the
    // address in their target. The domain doubles as the digest realm, so it has to equal the
    // realm in the proxy's challenge.
    if (config.proxyPort)
    {
        p.setOutboundProxy(
            resip::Uri(resip::Data("sip:127.0.0.1:" + std::to_string(config.proxyPort))));
        p.setDigestCredential(resip::Data(config.domain), resip::Data(config.user),
                              resip::Data(config.password));
    }
    r->mAor = new resip::NameAddr(resip::Data(aor()));
    r->mOutOfDialogHandler = new MyOutOfDialogHandler();
    r->mRegistrationHandler = new MyRegistrationHandler(mListeners.get(), &mFacade, r->mDum, uid);
    r->mShutdownHandler = new MyShutdownHandler();
    r->mSipUserAgent =
        new SipUserAgent(config.user, config.user, config.domain, config.password, "", uid,
                         &mFacade, r->mDum, mTones.get(), mMedia.get(), mListeners.get(),
                         r->mOutOfDialogHandler, &r->mMasterProfile, config.user + "@xmpp.test");
    // All handlers are set before the two threads below start, because from then on incoming
    // messages can be dispatched at any moment. The user agent serves as both invite session and
    // dialog set handler.
    resip::DialogUsageManager& dum = *r->mDum;
    dum.setMasterProfile(r->mMasterProfile);
    dum.addOutOfDialogHandler(resip::INFO, r->mOutOfDialogHandler);
    dum.setInviteSessionHandler(r->mSipUserAgent);
    dum.setClientRegistrationHandler(r->mRegistrationHandler);
    dum.addOutOfDialogHandler(resip::OPTIONS, r->mOutOfDialogHandler);
    dum.setDialogSetHandler(r->mSipUserAgent);
    dum.setClientAuthManager(new resip::ClientAuthManager());
    r->mStackThread = new resip::StackThread(*r->mSipStack);
    r->mStackThread->run();
    r->mUACThreadRunner = new UACThreadRunner(r->mDum, 10);
    r->mUACThreadRunner->run();
    mFacade.setUaStarted(true, uid);
    // Set before registration, so stopMedia() still shuts the media engine down when the proxy
    // does not answer.
    mStarted = true;

    if (config.proxyPort)
    {
        dum.send(dum.makeRegistration(*r->mAor, 300));
        if (!events.waitFor("hs:Online", 10000))
        {
            err = "no registration at the proxy";
            return true;
        }
    }
    return false;
}

// ---- call operations ---------------------------------------------------------------

template <typename Op>
bool EngineParty::withCall(const std::string& callId, std::string& err, Op op)
{
    // The operation and the release get separate error buffers, so that releasing the record
    // cannot overwrite the operation's message. The release follows the operation whether it
    // failed or not; err is written only on failure.
    char e[256] = {0};
    CS* call = CallManager::fetchCallState(callId, false, std::string());
    if (!call)
    {
        err = "no call " + callId;
        return true;
    }
    bool failed = op(call, e);
    if (failed)
        err = e;
    char r[256] = {0};
    CallManager::releaseCallState(call, r);
    return failed;
}

// Builds the whole call before anything is sent. Until the INVITE is handed over, each failure
// after the ring-back has started stops it again. callId is filled before the call is registered,
// so it can be set even when the result is a failure.
bool EngineParty::placeCall(const std::string& target, std::string& callId, std::string& err)
{
    char e[256] = {0};
    const unsigned int uid = 0;
    // A ring-back that is already playing is left alone; playRingBack() is tried only when none
    // is.
    if (!mTones->isRingBack() && mTones->playRingBack(e))
    {
        err = std::string("ring-back: ") + e;
        return true;
    }
    // PartyFacade answers with a fixed 40, so the record and the "CQBM" header are built from the
    // same known quality.
    long quality = -1;
    mFacade.getNetworkQuality(&quality, e, false, uid);
    // The unique_ptr owns the record until the registry accepts it, so the early returns below
    // free it.
    std::unique_ptr<CS> call(new CS(mConfig.user, mConfig.password, "", mMedia.get(), false,
                                    mTones.get(), mListeners.get(), true, mRecord->mDum,
                                    static_cast<unsigned long long>(quality), uid));
    call->setMediaMode(BREV_MEDIA_MODE_FOREGROUND_DUPLEX, e);
    CallStateSdp* offer = call->makeLocalSdp(e, nullptr);
    if (!offer || !offer->sdp())
    {
        err = std::string("offer: ") + e;
        stopRingBack();
        return true;
    }
    // This only creates the INVITE. It is sent at the end, after the header has been added and the
    // call is registered.
    resip::SharedPtr<resip::SipMessage> invite =
        mRecord->mDum->makeInviteSession(resip::NameAddr(resip::Data(target)), offer->sdp());
    bool qualityErr = false;
    char text[256] = {0};
    resip::ExtensionHeader cqbm("CQBM");
    invite->header(cqbm).push_back(
        resip::StringCategory(resip::Data(CallManager::getCallQualityBitmask(
            static_cast<unsigned long long>(quality), &qualityErr, text))));
    call->setInviteSipMessage(*invite, e);
    // Read after the record has been given the INVITE, and used below to find the call in the
    // registry.
    callId = call->getCallId().str();
    if (CallManager::newCall(call.get(), e))
    {
        err = std::string("newCall: ") + e;
        stopRingBack();
        return true;
    }
    // Ownership passes on only after newCall() succeeded. If focus() then fails, the record stays
    // with the registry and must not be deleted here.
    CS* registered = call.release();
    if (CallManager::focus(registered, e))
    {
        err = std::string("focus: ") + e;
        stopRingBack();
        return true;
    }
    // The record belongs to the registry now: it is used checked out, so
    // the dialog thread's answer to the INVITE waits for the stored copy.
    // The copy is taken before the send: once handed over, the message
    // belongs to the dialog thread, which may still write into it.
    return withCall(callId, err,
                    [&](CS* c, char* ce)
                    {
                        // A failed update does not hold the INVITE back: it is sent anyway and the
                        // failure is reported. The ring-back therefore keeps playing, since the
                        // call did leave.
                        bool failed = c->updateInviteSipMessage(*invite, ce);
                        mRecord->mDum->send(invite);
                        return failed;
                    });
}

// Does nothing when no ring-back plays. An error from the tone player is dropped, so the caller's
// own error text survives.
void EngineParty::stopRingBack()
{
    char e[256] = {0};
    if (mTones->isRingBack())
        mTones->stopRingBack(e);
}

bool EngineParty::answer(const std::string& callId, std::string& err)
{
    char e[256] = {0};
    // The user agent looks the call up itself, so withCall() is not used. An empty id is turned
    // into a null pointer, which leaves the choice to the agent.
    if (mRecord->mSipUserAgent->answer(BREV_MEDIA_MODE_FOREGROUND_DUPLEX, e,
                                       callId.empty() ? nullptr : callId.c_str()))
    {
        err = e;
        return true;
    }
    return false;
}

bool EngineParty::hangup(const std::string& callId, std::string& err)
{
    char e[256] = {0};
    // As in answer(), an empty id becomes a null pointer. The 0 is the account's uid.
    if (CallManager::hangupFocused(mRecord->mDum, &mFacade, 0, e,
                                   callId.empty() ? nullptr : callId.c_str()))
    {
        err = e;
        return true;
    }
    return false;
}

bool EngineParty::sendDtmf(const std::string& callId, int digit, int method, std::string& err)
{
    // The digit is cast without a range check, so the caller must pass a valid BREV_DTMF value.
    return withCall(callId, err,
                    [&](CS* c, char* e)
                    { return c->sendDTMF(static_cast<BREV_DTMF>(digit), method, e); });
}

bool EngineParty::hold(const std::string& callId, bool on, std::string& err)
{
    return withCall(callId, err,
                    [&](CS* c, char* e) { return c->setCallOnHold(on, e, nullptr, true); });
}

bool EngineParty::mute(const std::string& callId, bool on, std::string& err)
{
    return withCall(callId, err, [&](CS* c, char* e) { return c->muteCall(on, e); });
}

bool EngineParty::startRecording(const std::string& callId, const std::string& file,
                                 std::string& err)
{
    return withCall(callId, err,
                    [&](CS* c, char* e) { return c->startRecordingCall(file, e, false); });
}

bool EngineParty::stopRecording(const std::string& callId, std::string& err)
{
    return withCall(callId, err, [&](CS* c, char* e) { return c->stopRecordingCall(e, false); });
}

unsigned int EngineParty::numCalls()
{
    // The registry is reached through static functions, so this counts the calls of the process,
    // over all protocols.
    return CallManager::numCalls(CS::ALL_PROTOCOLS);
}

void EngineParty::stopMedia()
{
    // Skipped when start() failed before the account was running.
    if (mStarted)
        MediaEngine::shutdown();
}

} // namespace calltest
