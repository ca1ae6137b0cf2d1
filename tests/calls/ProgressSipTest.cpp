// Call progress and the hang-up over real dialog managers on loopback: our
// side runs call control the way the SIP user agent drives it (records made
// and fed from the dialog callbacks, checked out for every step), the peer
// is a second dialog manager that records what it receives. Media run on the
// real media engine (null sound device) over pairs from the pool.
#include "../dum/DumFixture.h"
#include "CallTestSupport.h"
#include "EngineCallFixture.h"
#include "EventListeners.h"
#include "SdpTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace brevanto;
typedef CallManager::CallState CS;

namespace
{

const unsigned long long kOwnQuality = 30; // sent as CQBM "242"
const unsigned int kUa = 1;

// Our side: each dialog callback checks the call out and hands it back, as
// the SIP user agent does.
class CallControlSide : public dumtest::Recorder
{
public:
    MediaEngine* engine = nullptr;
    EventListeners* listeners = nullptr;
    resip::DialogUsageManager* dum = nullptr;

    std::string callId()
    {
        std::lock_guard<std::mutex> g(mMutex);
        return mCallId;
    }
    void setCallId(const std::string& id)
    {
        std::lock_guard<std::mutex> g(mMutex);
        mCallId = id;
    }
    bool inProgressResult() { return mInProgressResult; }

    void onNewSession(resip::ServerInviteSessionHandle h, resip::InviteSession::OfferAnswerType o,
                      const resip::SipMessage& msg) override
    {
        CS* cs = new CS("alice", "pw", "relay", engine, false, msg, nullptr, listeners, false, dum,
                        kOwnQuality, kUa);
        char err[256];
        if (CallManager::newCall(cs, err))
        {
            delete cs;
            return;
        }
        setCallId(CallManager::extractCallId(msg).c_str());
        if (CallManager::numCallsInFocus(CS::SIP) == 0)
            CallManager::focus(cs, err);
        // registered and not checked out: the progress counts the calls
        mInProgressResult = cs->setInProgress(h, msg, false, err);
        Recorder::onNewSession(h, o, msg);
    }
    void onOffer(resip::InviteSessionHandle h, const resip::SipMessage& msg,
                 const resip::SdpContents& sdp) override
    {
        withCall(msg,
                 [&](CS* cs, char* err)
                 {
                     cs->setAnswerSipMessage(msg, err);
                     cs->setRemoteSdp(sdp, err);
                 });
        Recorder::onOffer(h, msg, sdp);
    }
    void onProvisional(resip::ClientInviteSessionHandle h, const resip::SipMessage& msg) override
    {
        withCall(msg, [&](CS* cs, char* err) { cs->setInProgress(h, msg, false, err); });
        Recorder::onProvisional(h, msg);
    }
    void onConnected(resip::InviteSessionHandle h, const resip::SipMessage& msg) override
    {
        withCall(msg, [&](CS* cs, char* err) { cs->setConnected(h, msg, err); });
        Recorder::onConnected(h, msg);
    }
    void onTerminated(resip::InviteSessionHandle h, TerminatedReason reason,
                      const resip::SipMessage* msg) override
    {
        std::string id = callId();
        CS* cs = CallManager::fetchCallState(id, false, std::string());
        char err[256];
        if (cs)
        {
            cs->terminate(err);
            CallManager::releaseCallState(cs, err);
            CallManager::deleteCallState(id, err);
        }
        Recorder::onTerminated(h, reason, msg);
    }

private:
    template <class F> void withCall(const resip::SipMessage& msg, F fn)
    {
        CS* cs = CallManager::fetchCallState(msg, false, std::string());
        if (!cs)
            return;
        char err[256];
        fn(cs, err);
        CallManager::releaseCallState(cs, err);
    }

    std::mutex mMutex;
    std::string mCallId;
    std::atomic<bool> mInProgressResult{true};
};

// The peer: keeps the provisional response it received.
class PeerSide : public dumtest::Recorder
{
public:
    void onProvisional(resip::ClientInviteSessionHandle h, const resip::SipMessage& msg) override
    {
        {
            std::lock_guard<std::mutex> g(mMutex);
            mProvisional.reset(new resip::SipMessage(msg));
        }
        Recorder::onProvisional(h, msg);
    }
    std::unique_ptr<resip::SipMessage> provisional()
    {
        std::lock_guard<std::mutex> g(mMutex);
        return mProvisional
                   ? std::unique_ptr<resip::SipMessage>(new resip::SipMessage(*mProvisional))
                   : nullptr;
    }

private:
    std::mutex mMutex;
    std::unique_ptr<resip::SipMessage> mProvisional;
};

class ProgressSipTest : public calltest::EngineCallFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startEngineAndPool());
        ASSERT_NO_FATAL_FAILURE(startListeners());

        mOurs.reset(new dumtest::DumUa("alice"));
        mPeer.reset(new dumtest::DumUa("bob"));
        mOurSide.engine = mEngine.engine();
        mOurSide.listeners = mListeners.get();
        mOurSide.dum = &mOurs->dum;
        mOurs->dum.setInviteSessionHandler(&mOurSide);
        mPeer->dum.setInviteSessionHandler(&mPeerSide);
    }
    void TearDown() override
    {
        mOurs.reset();
        mPeer.reset();
        stopListeners();
        stopPoolAndEngine();
    }

    // The peer calls us with its SDP (none when sdp is empty) and extra headers.
    void peerCalls(const std::string& sdp,
                   const std::vector<std::pair<std::string, std::string>>& headers = {})
    {
        resip::SdpContents offer;
        if (!sdp.empty())
            offer = calltest::sdpContents(sdp);
        resip::SharedPtr<resip::SipMessage> inv = mPeer->dum.makeInviteSession(
            resip::NameAddr(resip::Data(mOurs->uri("alice"))), sdp.empty() ? nullptr : &offer);
        for (const auto& h : headers)
        {
            if (h.first == "Subject")
                inv->header(resip::h_Subject) = resip::StringCategory(resip::Data(h.second));
            else
                inv->header(resip::ExtensionHeader(h.first.c_str()))
                    .push_back(resip::StringCategory(resip::Data(h.second)));
        }
        mPeer->dum.send(inv);
    }

    // Waits until our side has registered and rung the call; its Call-ID.
    std::string ringing()
    {
        EXPECT_TRUE(mOurSide.waitFor("onNewSession(server)"));
        std::string id = mOurSide.callId();
        EXPECT_TRUE(mEvents.waitFor(BREVSS_INPROGRESS, id));
        return id;
    }

    std::unique_ptr<dumtest::DumUa> mOurs;
    std::unique_ptr<dumtest::DumUa> mPeer;
    CallControlSide mOurSide;
    PeerSide mPeerSide;
};

std::vector<int> without(std::vector<int> states, int drop)
{
    std::vector<int> out;
    for (int s : states)
        if (s != drop)
            out.push_back(s);
    return out;
}

} // namespace

// A received call rings: its events in order, the extension headers in the
// record, and our 180 with "CQBM" and a Contact; a second progress report on
// the same record is refused.
TEST_F(ProgressSipTest, ReceivedCallRings)
{
    peerCalls(calltest::peerSdp(testsupport::freePort(false)),
              {{"CQBM", "244"},
               {"RemoteIP", "192.0.2.7"},
               {"Subject", "lunch?"},
               {"JabberID", "bob@chat.test/desk"}});
    std::string id = ringing();
    EXPECT_FALSE(mOurSide.inProgressResult());
    ASSERT_TRUE(mEvents.waitFor(BREVSS_INCOMING_XMPP_ID, id));
    EXPECT_EQ((std::vector<int>{BREVSS_INCOMING, BREVSS_INPROGRESS, BREVSS_PEER_NETQUALITY_REPORT,
                                BREVSS_LBS_LOCATION_MAP, BREVSS_INCOMING_SUBJECTLINE,
                                BREVSS_INCOMING_XMPP_ID}),
              without(mEvents.states(id), BREVSS_CODEC_SELECTION_OK));

    withCall(id,
             [&](CS* cs)
             {
                 EXPECT_EQ("244", cs->getPeerNetQualityBitMask(mMsg));
                 EXPECT_EQ("lunch?", cs->callSubject());
                 EXPECT_EQ("bob@chat.test/desk", cs->callerJabberId());
                 EXPECT_FALSE(cs->setInProgress(*cs->getSessionHandle(), *cs->getInviteSipMessage(),
                                                false, mMsg));
                 EXPECT_STREQ("state change CallState_INPROGRESS not in this state", mMsg);
             });

    ASSERT_TRUE(mPeerSide.waitFor("onProvisional"));
    std::unique_ptr<resip::SipMessage> ring = mPeerSide.provisional();
    ASSERT_TRUE(ring != nullptr);
    EXPECT_EQ(180, ring->header(resip::h_StatusLine).statusCode());
    resip::ExtensionHeader cqbm("CQBM");
    ASSERT_TRUE(ring->exists(cqbm));
    EXPECT_STREQ("242", ring->header(cqbm).front().value().c_str());
    ASSERT_TRUE(ring->exists(resip::h_Contacts));
    EXPECT_STREQ("alice", ring->header(resip::h_Contacts).front().uri().user().c_str());
    // the 180 formed the early dialog on the peer's side
    EXPECT_GE(mPeerSide.count("onNewSession(client)"), 1);

    // the refused report fired nothing more
    ASSERT_TRUE(mEvents.waitFor(BREVSS_CODEC_SELECTION_OK, id));
    std::vector<int> before = mEvents.states(id);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(before, mEvents.states(id));
}

// Answered and connected, then hung up from the focus: the session ends
// with a BYE; the terminated callback removes the record.
TEST_F(ProgressSipTest, ConnectedCallEndsWithBye)
{
    peerCalls(calltest::peerSdp(testsupport::freePort(false)));
    std::string id = ringing();
    ASSERT_TRUE(mOurSide.waitFor("onOffer"));
    bool failed = true;
    withCall(id, [&](CS* cs) { failed = cs->answer(mMsg); });
    ASSERT_FALSE(failed) << mMsg;
    mOurSide.lastServer->accept(200);
    ASSERT_TRUE(mOurSide.waitFor("onConnected(server)"));
    ASSERT_TRUE(mEvents.waitFor(BREVSS_CONNECTED, id));
    EXPECT_TRUE(mEvents.waitForText("Connected"));
    EXPECT_EQ(std::vector<std::string>{"Connected|" + id}, mEvents.texts());
    ASSERT_TRUE(mPeerSide.waitFor("onAnswer"));

    EXPECT_FALSE(CallManager::hangupFocused(&mOurs->dum, nullptr, kUa, mMsg, nullptr)) << mMsg;
    ASSERT_TRUE(mPeerSide.waitFor("onTerminated"));
    EXPECT_EQ(resip::InviteSessionHandler::PeerEnded, mPeerSide.terminatedReason.load());
    ASSERT_TRUE(testsupport::waitUntil([&]() { return !CallManager::exists(id); }, 5000));
    // taken from the focus: no disconnection event from the hang-up itself
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<int> states = mEvents.states(id);
    EXPECT_EQ(0, std::count(states.begin(), states.end(), BREVSS_DISCONNECTED));
    EXPECT_EQ(std::vector<std::string>{"Connected|" + id}, mEvents.texts());
}

// A received call that rings is declined through its invite session: a UAS
// cannot cancel. The record is terminated and removed at once.
TEST_F(ProgressSipTest, RingingReceivedCallIsDeclined)
{
    peerCalls(calltest::peerSdp(testsupport::freePort(false)));
    std::string id = ringing();
    ASSERT_TRUE(mPeerSide.waitFor("onProvisional"));

    EXPECT_FALSE(CallManager::hangupFocused(&mOurs->dum, nullptr, kUa, mMsg, id.c_str())) << mMsg;
    EXPECT_FALSE(CallManager::exists(id));
    ASSERT_TRUE(mPeerSide.waitFor("onFailure"));
    EXPECT_EQ(603, mPeerSide.lastFailureCode.load());
    ASSERT_TRUE(mPeerSide.waitFor("onTerminated"));
    EXPECT_NE(resip::InviteSessionHandler::Cancelled, mPeerSide.terminatedReason.load());

    ASSERT_TRUE(mEvents.waitFor(BREVSS_DISCONNECTED, "*"));
    std::vector<int> states = mEvents.states(id);
    EXPECT_EQ(1, std::count(states.begin(), states.end(), BREVSS_DISCONNECTED));
    // the call's own "Hung up", then the one for the given id
    EXPECT_EQ((std::vector<std::string>{"Hung up|" + id, "Hung up|"}), mEvents.texts());
}

// A placed call that rings is cancelled: the CANCEL matches our INVITE.
TEST_F(ProgressSipTest, RingingPlacedCallIsCancelled)
{
    mPeerSide.newServer = [](resip::ServerInviteSessionHandle h) { h->provisional(180); };
    CS* cs = new CS("alice", "pw", "relay", mEngine.engine(), false, nullptr, mListeners.get(),
                    true, &mOurs->dum, kOwnQuality, kUa);
    CallStateSdp* offer = cs->makeLocalSdp(mMsg, nullptr);
    ASSERT_TRUE(offer != nullptr) << mMsg;
    resip::SharedPtr<resip::SipMessage> inv =
        mOurs->dum.makeInviteSession(resip::NameAddr(resip::Data(mPeer->uri("bob"))), offer->sdp());
    cs->setInviteSipMessage(*inv, mMsg);
    ASSERT_FALSE(CallManager::newCall(cs, mMsg)) << mMsg;
    ASSERT_FALSE(CallManager::focus(cs, mMsg)) << mMsg;
    std::string id = CallManager::extractCallId(*inv).c_str();
    mOurSide.setCallId(id);
    mOurs->dum.send(inv);

    ASSERT_TRUE(mOurSide.waitFor("onProvisional"));
    ASSERT_TRUE(mEvents.waitFor(BREVSS_INPROGRESS, id));
    EXPECT_FALSE(CallManager::hangupFocused(&mOurs->dum, nullptr, kUa, mMsg, nullptr)) << mMsg;
    EXPECT_FALSE(CallManager::exists(id));
    ASSERT_TRUE(mPeerSide.waitFor("onTerminated"));
    EXPECT_EQ(resip::InviteSessionHandler::Cancelled, mPeerSide.terminatedReason.load());
    ASSERT_TRUE(mOurSide.waitFor("onFailure"));
    EXPECT_EQ(487, mOurSide.lastFailureCode.load());

    ASSERT_TRUE(mEvents.waitFor(BREVSS_DISCONNECTED, id));
    // from the focus: no "*" events
    EXPECT_EQ(std::vector<std::string>{"Hung up|" + id}, mEvents.texts());
}

// A failed answer of a received call rejects its session with 500.
TEST_F(ProgressSipTest, FailedAnswerRejectsTheSession)
{
    peerCalls(calltest::peerSdp(testsupport::freePort(false), "18", {"18 G729/8000"}));
    std::string id = ringing();
    ASSERT_TRUE(mOurSide.waitFor("onOffer"));
    bool failed = false;
    withCall(id, [&](CS* cs) { failed = cs->answer(mMsg); });
    EXPECT_TRUE(failed);
    EXPECT_STREQ("codec selection failed", mMsg);
    ASSERT_TRUE(mPeerSide.waitFor("onFailure"));
    EXPECT_EQ(500, mPeerSide.lastFailureCode.load());
    ASSERT_TRUE(testsupport::waitUntil([&]() { return !CallManager::exists(id); }, 5000));
}
