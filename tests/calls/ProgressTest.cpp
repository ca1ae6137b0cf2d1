// Answering, the SRTP decision, re-INVITE answers, hold, mute and
// termination of call records on the real media engine (null sound device)
// with connection pairs from the pool (a STUN server and the testbed relay
// on loopback), and the real registry and listener registry. The records
// here have no invite session: the operations that talk SIP are tested over
// a real dialog manager in ProgressSipTest.cpp.
#include "AudioAnalysis.h"
#include "BrevantoSslOps/BrevantoSslOpsAPI.h"
#include "CallStateSdp.h"
#include "CallTestSupport.h"
#include "Connection.h"
#include "EngineCallFixture.h"
#include "EventListeners.h"
#include "MediaTransport.h"
#include "SdpTestSupport.h"
#include "TestSupport.h"
#include "UdpTransport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace brevanto;
using calltest::ChannelProbe;
typedef CallManager::CallState CS;

namespace
{

const char* const kSrtpProperty = "audio::security::encryption";

class ProgressTest : public calltest::EngineCallFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startEngineAndPool());
        setSrtpPolicy("1");
        ASSERT_NO_FATAL_FAILURE(startListeners());
    }
    void TearDown() override
    {
        stopListeners();
        setSrtpPolicy("1");
        stopPoolAndEngine();
    }

    static void setSrtpPolicy(const char* value)
    {
        char err[256];
        ASSERT_FALSE(BrevantoSslOpsAPI::setPropertyValue(kSrtpProperty, value, err)) << err;
    }

    // A received call, registered, with the peer's INVITE as the message
    // that carried its SDP (when sdp is not empty).
    CS* received(const std::string& callId, const std::string& sdp,
                 const std::vector<std::string>& headers = {})
    {
        std::unique_ptr<resip::SipMessage> inv = calltest::invite(callId, headers, sdp);
        if (!inv)
            return nullptr;
        CS* cs = new CS("alice", "pw", "relay", mEngine.engine(), false, *inv, nullptr,
                        mListeners.get(), false, nullptr, 30, 1);
        char err[256];
        EXPECT_FALSE(CallManager::newCall(cs, err)) << err;
        cs->setAnswerSipMessage(*inv, err);
        if (!sdp.empty())
            cs->setRemoteSdp(calltest::sdpContents(sdp), err);
        return cs;
    }

    int channelOf(const std::string& callId)
    {
        int channel = -1;
        withCall(callId, [&](CS* cs) { channel = cs->getMediaEngineChannelId(false, mMsg); });
        return channel;
    }

    // Waits until RTP arrives on a socket of the test (the peer's media port).
    static bool rtpArrives(int fd, int ms = 5000)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return false;
        char buf[2048];
        return ::recv(fd, buf, sizeof(buf), 0) > 12;
    }
    // Drops what has arrived so far.
    static void drain(int fd)
    {
        char buf[2048];
        while (::recv(fd, buf, sizeof(buf), MSG_DONTWAIT) > 0)
        {
        }
    }
};

} // namespace

// Answering a received call: codec choice, the SRTP decision, the local
// answer over a pair of the pool, the media stream on a claimed channel and
// the focus; termination then stops playout and sending.
TEST_F(ProgressTest, AnswerInboundStartsMediaAndFocusesTheCall)
{
    int peerPort = 0;
    int peer = testsupport::bindLoopback(SOCK_DGRAM, &peerPort);
    ASSERT_GE(peer, 0);
    EXPECT_EQ(0u, bandwidthTestCallCount());
    received("in-1", calltest::peerSdp(peerPort));
    // the bandwidth test counts the registered calls
    EXPECT_EQ(1u, bandwidthTestCallCount());
    bool failed = true;
    withCall("in-1", [&](CS* cs) { failed = cs->answer(mMsg); });
    ASSERT_FALSE(failed) << mMsg;

    int channel = channelOf("in-1");
    ASSERT_GE(channel, 0);
    EXPECT_TRUE(ChannelProbe::playing(channel));
    EXPECT_TRUE(ChannelProbe::sending(channel));
    EXPECT_TRUE(CallManager::isFocused(std::string("in-1")));
    withCall("in-1",
             [&](CS* cs)
             {
                 CallStateSdp* local = cs->getLocalSdp(mMsg);
                 ASSERT_TRUE(local != nullptr);
                 EXPECT_EQ(1u, local->numberOfConnections());
             });
    EXPECT_TRUE(rtpArrives(peer));

    // setRemoteSdp fired the first OK; the answer the second, then SRTP.
    ASSERT_TRUE(mEvents.waitFor(SIPSSS_NON_SECURE_RTP, "in-1"));
    EXPECT_EQ((std::vector<int>{BREVSS_CODEC_SELECTION_OK, BREVSS_CODEC_SELECTION_OK,
                                SIPSSS_NON_SECURE_RTP}),
              mEvents.states("in-1"));

    withCall("in-1", [&](CS* cs) { EXPECT_FALSE(cs->terminate(mMsg)) << mMsg; });
    EXPECT_FALSE(ChannelProbe::playing(channel));
    EXPECT_FALSE(ChannelProbe::sending(channel));
    ::close(peer);
    withCall("in-1",
             [&](CS* cs)
             {
                 EXPECT_TRUE(cs->isTerminating());
                 EXPECT_TRUE(cs->isShuttingDown());
                 // a second termination is refused and changes nothing
                 EXPECT_FALSE(cs->terminate(mMsg));
                 EXPECT_STREQ("state change CallState_TERMINATED not in this state", mMsg);
             });
}

TEST_F(ProgressTest, AnswerFailures)
{
    struct Case
    {
        const char* callId;
        std::string sdp; // empty: the peer sent none
        bool outbound;
        const char* text;
    } cases[] = {
        // G.729 only: nothing in common with the engine
        {"fail-codec-in", calltest::peerSdp(40000, "18", {"18 G729/8000"}), false,
         "codec selection failed"},
        {"fail-nosdp-in", "", false, "sdp is null"},
        {"fail-codec-out", calltest::peerSdp(40000, "18", {"18 G729/8000"}), true,
         "codec selection failed"},
        {"fail-nosdp-out", "", true, "sdp is null"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.callId);
        std::unique_ptr<resip::SipMessage> inv = calltest::invite(c.callId);
        ASSERT_TRUE(inv != nullptr);
        CS* cs = c.outbound ? new CS("alice", "pw", "relay", mEngine.engine(), false, nullptr,
                                     mListeners.get(), true, nullptr, 30, 1)
                            : new CS("alice", "pw", "relay", mEngine.engine(), false, *inv, nullptr,
                                     mListeners.get(), false, nullptr, 30, 1);
        if (c.outbound)
            cs->setInviteSipMessage(*inv, mMsg);
        ASSERT_FALSE(CallManager::newCall(cs, mMsg)) << mMsg;
        if (!c.sdp.empty())
            cs->setRemoteSdp(calltest::sdpContents(c.sdp), mMsg);
        mEvents.clear();
        bool failed = false;
        withCall(c.callId, [&](CS* call) { failed = call->answer(mMsg); });
        EXPECT_TRUE(failed);
        EXPECT_STREQ(c.text, mMsg);
        ASSERT_TRUE(mEvents.waitFor(BREVSS_CODEC_SELECTION_FAILED, c.callId));
        // no SRTP event without a codec, and the call is not focused
        std::vector<int> states = mEvents.states(c.callId);
        EXPECT_EQ(std::vector<int>{BREVSS_CODEC_SELECTION_FAILED},
                  std::vector<int>(states.end() - 1, states.end()));
        for (int s : states)
        {
            EXPECT_NE(SIPSSS_SECURE_RTP, s);
            EXPECT_NE(SIPSSS_NON_SECURE_RTP, s);
        }
        EXPECT_FALSE(CallManager::isFocused(std::string(c.callId)));
        ASSERT_FALSE(CallManager::deleteCallState(std::string(c.callId), mMsg));
    }
}

// The policy from the settings store against the peer's User-Agent token:
// the event reports what the channel actually carries.
TEST_F(ProgressTest, SrtpDecisionTable)
{
    struct Case
    {
        const char* setting; // "0" never, "1" if possible, "2" always
        const char* userAgent;
        bool secure;
    } cases[] = {
        {"0", "Talvo 1.7 (Talvo-s2n1)", false},
        {"0", "other/1.0", false},
        {"1", "Talvo 1.7 (Talvo-s2n1)", true},
        {"1", "other/1.0", false},
        {"1", nullptr, false},
        {"1", "Talvo 1.7 (talvo-s2n1)", false}, // the token's case counts
        {"2", "Talvo 1.7 (Talvo-s2n1)", true},
        // always encrypted: the channel is secure though the peer showed no token
        {"2", "other/1.0", true},
        {"2", nullptr, true},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        std::string callId = "srtp-" + std::to_string(n++);
        SCOPED_TRACE(callId + " " + c.setting + " " + (c.userAgent ? c.userAgent : "no agent"));
        setSrtpPolicy(c.setting);
        std::vector<std::string> headers;
        if (c.userAgent)
            headers.push_back(std::string("User-Agent: ") + c.userAgent);
        received(callId, calltest::peerSdp(testsupport::freePort(false)), headers);
        bool failed = true;
        withCall(callId, [&](CS* cs) { failed = cs->answer(mMsg); });
        ASSERT_FALSE(failed) << mMsg;
        int channel = channelOf(callId);
        ASSERT_GE(channel, 0);
        EXPECT_EQ(c.secure, MediaEngine::isSRTPSession(channel));
        withCall(callId, [&](CS* cs) { EXPECT_EQ(c.secure, cs->encryptRtp()); });
        int expected = c.secure ? SIPSSS_SECURE_RTP : SIPSSS_NON_SECURE_RTP;
        ASSERT_TRUE(mEvents.waitFor(expected, callId));
        std::vector<int> states = mEvents.states(callId);
        EXPECT_EQ(0, std::count(states.begin(), states.end(),
                                c.secure ? SIPSSS_NON_SECURE_RTP : SIPSSS_SECURE_RTP));
        withCall(callId, [&](CS* cs) { cs->terminate(mMsg); });
        ASSERT_FALSE(CallManager::deleteCallState(callId, mMsg));
        EXPECT_FALSE(MediaEngine::isSRTPSession(channel));
    }
}

// A re-INVITE's SDP moves the running stream to the new destination.
TEST_F(ProgressTest, AnswerModifiedRedirectsTheStream)
{
    int firstPort = 0;
    int secondPort = 0;
    int first = testsupport::bindLoopback(SOCK_DGRAM, &firstPort);
    int second = testsupport::bindLoopback(SOCK_DGRAM, &secondPort);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    received("reinv-1", calltest::peerSdp(firstPort));
    bool failed = true;
    withCall("reinv-1", [&](CS* cs) { failed = cs->answer(mMsg); });
    ASSERT_FALSE(failed) << mMsg;
    ASSERT_TRUE(rtpArrives(first));
    ASSERT_TRUE(mEvents.waitFor(SIPSSS_NON_SECURE_RTP, "reinv-1"));
    mEvents.clear();

    std::unique_ptr<resip::SipMessage> reinvite = calltest::invite("reinv-1", {"CSeq: 2 INVITE"});
    withCall("reinv-1",
             [&](CS* cs)
             {
                 cs->setReinviteSipMessage(*reinvite, mMsg);
                 cs->setReinviteSdp(calltest::sdpContents(calltest::peerSdp(secondPort)), mMsg);
                 EXPECT_FALSE(cs->answerModified(mMsg)) << mMsg;
             });
    EXPECT_TRUE(rtpArrives(second));
    // nothing goes to the old destination any more
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    drain(first);
    EXPECT_FALSE(rtpArrives(first, 300));
    ::close(first);
    ::close(second);
    int channel = channelOf("reinv-1");
    EXPECT_TRUE(ChannelProbe::sending(channel));
    ASSERT_TRUE(mEvents.waitFor(BREVSS_RIN_SUCCEEDED, "reinv-1"));
    EXPECT_EQ((std::vector<int>{BREVSS_RIN_INCOMING, BREVSS_CODEC_SELECTION_OK,
                                SIPSSS_NON_SECURE_RTP, BREVSS_RIN_SUCCEEDED}),
              mEvents.states("reinv-1"));
}

TEST_F(ProgressTest, AnswerModifiedWithoutAStreamFails)
{
    received("reinv-2", calltest::peerSdp(testsupport::freePort(false)));
    std::unique_ptr<resip::SipMessage> reinvite = calltest::invite("reinv-2", {"CSeq: 2 INVITE"});
    ASSERT_TRUE(mEvents.waitFor(BREVSS_CODEC_SELECTION_OK, "reinv-2"));
    mEvents.clear();
    withCall("reinv-2",
             [&](CS* cs)
             {
                 // without a re-INVITE
                 EXPECT_TRUE(cs->answerModified(mMsg));
                 EXPECT_STREQ("invalid call state", mMsg);
                 cs->setReinviteSipMessage(*reinvite, mMsg);
                 cs->setReinviteSdp(calltest::sdpContents(calltest::peerSdp(40002)), mMsg);
                 EXPECT_TRUE(cs->answerModified(mMsg));
                 EXPECT_STREQ("invalid call state!", mMsg);
             });
    ASSERT_TRUE(mEvents.waitFor(BREVSS_RIN_FAILED, "reinv-2"));
    EXPECT_EQ((std::vector<int>{BREVSS_RIN_INCOMING, BREVSS_CODEC_SELECTION_OK,
                                SIPSSS_NON_SECURE_RTP, BREVSS_RIN_FAILED}),
              mEvents.states("reinv-2"));
}

// Hold mutes the channel, stops its playout when asked and plays the music
// into the call's own channel; coming off hold undoes all of it. Mute is its
// own switch. Terminating a held call takes it off hold first.
TEST_F(ProgressTest, HoldMuteAndTerminate)
{
    testsupport::TempDir dir;
    std::vector<int16_t> tone(8000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 8000.0));
    std::string music = dir.file("hold.wav");
    ASSERT_TRUE(testsupport::writeWave(music, 8000, tone));

    received("hold-1", calltest::peerSdp(testsupport::freePort(false)));
    bool failed = true;
    withCall("hold-1", [&](CS* cs) { failed = cs->answer(mMsg); });
    ASSERT_FALSE(failed) << mMsg;
    int channel = channelOf("hold-1");
    int kit = MediaEngine::getChannel(channel);
    auto musicPlaying = [&]()
    {
        bool playing = false;
        char err[256];
        EXPECT_FALSE(MediaEngine::isPlayingFileAsMicrophoneOverChannel(kit, &playing, err));
        return playing;
    };
    ASSERT_TRUE(mEvents.waitFor(SIPSSS_NON_SECURE_RTP, "hold-1"));
    mEvents.clear();

    withCall("hold-1",
             [&](CS* cs)
             {
                 // with music, playout stopped
                 EXPECT_FALSE(cs->setCallOnHold(true, mMsg, music.c_str(), true)) << mMsg;
                 EXPECT_TRUE(cs->isCallOnHold());
                 EXPECT_TRUE(ChannelProbe::muted(channel));
                 EXPECT_FALSE(ChannelProbe::playing(channel));
                 EXPECT_TRUE(musicPlaying());
                 EXPECT_FALSE(cs->setCallOnHold(false, mMsg, nullptr, true)) << mMsg;
                 EXPECT_FALSE(cs->isCallOnHold());
                 EXPECT_FALSE(ChannelProbe::muted(channel));
                 EXPECT_TRUE(ChannelProbe::playing(channel));
                 EXPECT_FALSE(musicPlaying());

                 // without music, playout kept
                 EXPECT_FALSE(cs->setCallOnHold(true, mMsg, "", false)) << mMsg;
                 EXPECT_TRUE(ChannelProbe::muted(channel));
                 EXPECT_TRUE(ChannelProbe::playing(channel));
                 EXPECT_FALSE(musicPlaying());
                 EXPECT_FALSE(cs->setCallOnHold(false, mMsg, nullptr, false)) << mMsg;

                 EXPECT_FALSE(cs->muteCall(true, mMsg)) << mMsg;
                 EXPECT_TRUE(cs->isCallMuted(mMsg));
                 EXPECT_FALSE(cs->muteCall(false, mMsg)) << mMsg;
                 EXPECT_FALSE(cs->isCallMuted(mMsg));

                 EXPECT_FALSE(cs->setCallOnHold(true, mMsg, music.c_str(), true)) << mMsg;
             });
    ASSERT_TRUE(mEvents.waitFor(BREVSS_HOLD_ON, "hold-1", 3));
    mEvents.waitFor(BREVSS_MUTE_OFF, "hold-1");
    EXPECT_EQ((std::vector<int>{BREVSS_HOLD_ON, BREVSS_HOLD_OFF, BREVSS_HOLD_ON, BREVSS_HOLD_OFF,
                                BREVSS_MUTE_ON, BREVSS_MUTE_OFF, BREVSS_HOLD_ON}),
              mEvents.states("hold-1"));
    mEvents.clear();

    withCall("hold-1", [&](CS* cs) { EXPECT_FALSE(cs->terminate(mMsg)) << mMsg; });
    ASSERT_TRUE(mEvents.waitFor(BREVSS_HOLD_OFF, "hold-1"));
    // the hold muted the channel: it is unmuted, then taken off hold
    EXPECT_EQ((std::vector<int>{BREVSS_MUTE_OFF, BREVSS_HOLD_OFF}), mEvents.states("hold-1"));
    EXPECT_FALSE(musicPlaying());
    EXPECT_FALSE(ChannelProbe::playing(channel));
    EXPECT_FALSE(ChannelProbe::sending(channel));
}

TEST_F(ProgressTest, WithoutAChannel)
{
    received("nochan-1", calltest::peerSdp(40004));
    withCall("nochan-1",
             [&](CS* cs)
             {
                 EXPECT_TRUE(cs->muteCall(true, mMsg));
                 EXPECT_STREQ("invalid channle id!", mMsg);
                 EXPECT_TRUE(cs->setCallOnHold(true, mMsg, nullptr, true));
                 EXPECT_STREQ("invalid channel id", mMsg);
                 EXPECT_TRUE(cs->isCallOnHold()); // set before anything is tried
                 EXPECT_TRUE(cs->terminate(mMsg));
                 EXPECT_STREQ("no channel id set!", mMsg);
                 EXPECT_TRUE(cs->isTerminating());
                 EXPECT_TRUE(cs->isShuttingDown());
             });
}

// With one call in focus, the answered call joins it by its media mode.
TEST_F(ProgressTest, MediaModesTowardsTheCallInFocus)
{
    struct Case
    {
        BREV_MEDIA_MODE mode;
        bool firstHeld;
        bool secondMuted;
        bool secondFocused;
    } cases[] = {
        {BREV_MEDIA_MODE_FOREGROUND_DUPLEX, true, false, true},
        {BREV_MEDIA_MODE_MERGED_SIMPLEX, false, true, false},
        {BREV_MEDIA_MODE_MERGED_DUPLEX, false, false, false},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        std::string first = "mode-a" + std::to_string(n);
        std::string second = "mode-b" + std::to_string(n++);
        SCOPED_TRACE(second);
        received(first, calltest::peerSdp(testsupport::freePort(false)));
        bool failed = true;
        withCall(first, [&](CS* cs) { failed = cs->answer(mMsg); });
        ASSERT_FALSE(failed) << mMsg;
        ASSERT_TRUE(CallManager::isFocused(first));

        received(second, calltest::peerSdp(testsupport::freePort(false)));
        withCall(second,
                 [&](CS* cs)
                 {
                     ASSERT_FALSE(cs->setMediaMode(c.mode, mMsg));
                     failed = cs->answer(mMsg);
                 });
        ASSERT_FALSE(failed) << mMsg;
        withCall(first, [&](CS* cs) { EXPECT_EQ(c.firstHeld, cs->isCallOnHold()); });
        withCall(second, [&](CS* cs) { EXPECT_EQ(c.secondMuted, cs->isCallMuted(mMsg)); });
        EXPECT_EQ(c.secondFocused, CallManager::isFocused(second));
        EXPECT_TRUE(CallManager::isFocused(first));
        if (c.secondMuted)
        {
            EXPECT_TRUE(mEvents.waitFor(BREVSS_MUTE_ON, second));
        }

        for (const std::string& id : {first, second})
        {
            withCall(id, [&](CS* cs) { cs->terminate(mMsg); });
            ASSERT_FALSE(CallManager::deleteCallState(id, mMsg));
        }
    }
}

// The peer's rendezvous line ("i=") is checked against the local network;
// ports that do not fit a UDP port are refused before anything is asked.
TEST_F(ProgressTest, RendezvousCheckOfThePeersSdp)
{
    struct Case
    {
        const char* callId;
        const char* info; // null: no "i=" line
        bool checked;     // the local network was asked (a rendezvous event)
    } cases[] = {
        {"rdv-1", "a1 127.0.0.1 n1 5060 r0 40000", true},
        {"rdv-2", nullptr, false},
        {"rdv-3", "a1 127.0.0.1 n1 5060", false},           // no r0
        {"rdv-4", "a1 127.0.0.1 n1 5060 r0 0", false},      // no port
        {"rdv-5", "a1 127.0.0.1 n1 70000 r0 40000", false}, // SIP port too high
        {"rdv-6", "a1 127.0.0.1 n1 5060 r0 65535", false},  // RTCP would be 65536
        {"rdv-7", "a1 127.0.0.1 n1 5060 r0 4294967297", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.callId);
        std::string sdp = calltest::peerSdp(40020);
        if (c.info)
            sdp.insert(sdp.find("c=IN"), std::string("i=") + c.info + "\r\n");
        received(c.callId, sdp);
        ASSERT_TRUE(mEvents.waitFor(BREVSS_CODEC_SELECTION_OK, c.callId));
        std::vector<int> states = mEvents.states(c.callId);
        EXPECT_EQ(c.checked
                      ? (std::vector<int>{SIPSSS_NON_RENDEZVOUS_SESSION, BREVSS_CODEC_SELECTION_OK})
                      : std::vector<int>{BREVSS_CODEC_SELECTION_OK},
                  states);
        // the re-INVITE's SDP is checked the same way
        withCall(c.callId, [&](CS* cs)
                 { EXPECT_FALSE(cs->setReinviteSdp(calltest::sdpContents(sdp), mMsg)); });
        if (c.checked)
        {
            EXPECT_TRUE(mEvents.waitFor(SIPSSS_NON_RENDEZVOUS_SESSION, c.callId, 2));
        }
    }
}

// The peer's answer to a placed call: parsed here, DTMF capabilities
// reported, codec and SRTP decided, media started towards the answer.
TEST_F(ProgressTest, AnswerOutboundStartsMediaTowardsTheAnswer)
{
    int peerPort = 0;
    int peer = testsupport::bindLoopback(SOCK_DGRAM, &peerPort);
    ASSERT_GE(peer, 0);
    char err[256];
    ASSERT_FALSE(BrevantoSslOpsAPI::setPropertyValue("audio::event::dtmf_ib", "1", err)) << err;
    std::unique_ptr<resip::SipMessage> inv = calltest::invite("out-1");
    CS* cs = new CS("alice", "pw", "relay", mEngine.engine(), false, nullptr, mListeners.get(),
                    true, nullptr, 30, 1);
    cs->setInviteSipMessage(*inv, mMsg);
    ASSERT_TRUE(cs->makeLocalSdp(mMsg, nullptr) != nullptr) << mMsg;
    ASSERT_FALSE(CallManager::newCall(cs, mMsg)) << mMsg;

    std::unique_ptr<resip::SipMessage> ok = calltest::message(
        "SIP/2.0 200 OK", {"Via: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bK-out-1",
                           "From: <sip:bob@127.0.0.1>;tag=b1", "To: <sip:alice@127.0.0.1>;tag=a1",
                           "Call-ID: out-1", "CSeq: 1 INVITE", "User-Agent: Talvo (Talvo-s2n1)"});
    withCall("out-1",
             [&](CS* call)
             {
                 call->setAnswerSipMessage(*ok, mMsg);
                 EXPECT_FALSE(
                     call->setRemoteSdp(calltest::sdpContents(calltest::peerSdp(peerPort)), mMsg));
                 EXPECT_FALSE(call->answer(mMsg)) << mMsg;
                 EXPECT_TRUE(call->encryptRtp());
             });
    int channel = channelOf("out-1");
    ASSERT_GE(channel, 0);
    EXPECT_TRUE(MediaEngine::isSRTPSession(channel));
    EXPECT_TRUE(ChannelProbe::sending(channel));
    EXPECT_TRUE(rtpArrives(peer));
    EXPECT_TRUE(CallManager::isFocused(std::string("out-1")));
    ASSERT_TRUE(mEvents.waitFor(SIPSSS_SECURE_RTP, "out-1"));
    // a placed call's answer is not parsed when it is stored: no event before
    EXPECT_EQ((std::vector<int>{BREVSS_DTMF_OOB_ON, BREVSS_DTMF_IB_ON, BREVSS_CODEC_SELECTION_OK,
                                SIPSSS_SECURE_RTP}),
              mEvents.states("out-1"));
    ::close(peer);
}

// A second answer of the same record builds a new local SDP (the old one is
// freed) and starts the existing stream again on what the call holds now.
TEST_F(ProgressTest, SecondAnswerReusesTheStreamWithTheNewSdp)
{
    int peerPort = 0;
    int peer = testsupport::bindLoopback(SOCK_DGRAM, &peerPort);
    ASSERT_GE(peer, 0);
    received("again-1", calltest::peerSdp(peerPort));
    bool failed = true;
    withCall("again-1", [&](CS* cs) { failed = cs->answer(mMsg); });
    ASSERT_FALSE(failed) << mMsg;
    ASSERT_TRUE(rtpArrives(peer));
    withCall("again-1", [&](CS* cs) { failed = cs->answer(mMsg); });
    EXPECT_FALSE(failed) << mMsg;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    drain(peer);
    EXPECT_TRUE(rtpArrives(peer));
    withCall("again-1", [&](CS* cs) { EXPECT_FALSE(cs->terminate(mMsg)) << mMsg; });
    ::close(peer);
}
