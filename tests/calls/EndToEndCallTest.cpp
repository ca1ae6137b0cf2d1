// Two engine accounts, each in a process of its own with its own file sound
// devices, registered at Kamailio, call each other through it: ringing,
// answer, audio both ways (alice plays 440 Hz, bob 1000 Hz, each checks
// what it recorded and what it played out), DTMF, hold and resume, mute,
// hang-up from either side and CANCEL before the answer.
#include "AudioAnalysis.h"
#include "EndToEndSupport.h"
#include "KamailioRegistrar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

using calltest::pause;
using calltest::peakLevel;
using calltest::Peer;
using calltest::PeerOptions;
using calltest::ss;
using calltest::toneLevel;

namespace
{

const double kAliceHz = 440;
const double kBobHz = 1000;

// BREV_SESSION_STATE values the tests wait for.
const int kIncoming = 1, kInProgress = 3, kConnected = 6, kDisconnected = 7, kHoldOn = 23,
          kHoldOff = 24, kMuteOn = 25, kMuteOff = 26;

} // namespace

class EndToEndCall : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(stun.ok()) << stun.output();
        ASSERT_NE(0, relay.port()) << relay.output();
        alice = start("alice", kAliceHz);
        bob = start("bob", kBobHz);
        ASSERT_TRUE(alice && alice->ok()) << (alice ? alice->startError() : "");
        ASSERT_TRUE(bob && bob->ok()) << (bob ? bob->startError() : "");
    }
    void TearDown() override
    {
        if (HasFailure())
        {
            if (alice)
                ADD_FAILURE() << "alice: " << alice->events() << "\n" << alice->output();
            if (bob)
                ADD_FAILURE() << "bob: " << bob->events() << "\n" << bob->output();
        }
    }
    std::unique_ptr<Peer> start(const std::string& user, double hz)
    {
        PeerOptions o;
        o.user = user;
        o.password = testsupport::kKamailioPassword;
        o.domain = testsupport::kKamailioDomain;
        o.proxyPort = kamailio.port();
        o.stunPort = stun.port();
        o.relayPort = relay.port();
        o.toneHz = hz;
        return std::unique_ptr<Peer>(new Peer(dir, o));
    }
    // from calls to; both sides ring. The Call-ID.
    std::string ring(Peer& from, Peer& to)
    {
        std::string callId;
        EXPECT_TRUE(from.cmd("call " + to.uri(), &callId)) << callId;
        EXPECT_TRUE(to.waitFor(ss(kIncoming, callId))) << to.events();
        EXPECT_TRUE(from.waitFor(ss(kInProgress, callId))) << from.events();
        return callId;
    }
    std::string connect(Peer& from, Peer& to)
    {
        std::string callId = ring(from, to);
        std::string text;
        EXPECT_TRUE(to.cmd("answer " + callId, &text)) << text;
        EXPECT_TRUE(to.waitFor(ss(kConnected, callId))) << to.events();
        EXPECT_TRUE(from.waitFor(ss(kConnected, callId))) << from.events();
        return callId;
    }
    // Both sides record the call for ms; the two files.
    std::pair<std::string, std::string> recordBoth(const std::string& callId,
                                                   const std::string& name, int ms = 1500)
    {
        std::string a = dir.file("alice-" + name + ".wav"), b = dir.file("bob-" + name + ".wav");
        std::string text;
        EXPECT_TRUE(alice->cmd("record " + callId + " " + a, &text)) << text;
        EXPECT_TRUE(bob->cmd("record " + callId + " " + b, &text)) << text;
        pause(ms);
        EXPECT_TRUE(alice->cmd("stoprecord " + callId, &text)) << text;
        EXPECT_TRUE(bob->cmd("stoprecord " + callId, &text)) << text;
        return {a, b};
    }
    unsigned calls(Peer& p)
    {
        std::string text;
        p.cmd("calls", &text);
        return static_cast<unsigned>(atoi(text.c_str()));
    }

    testsupport::TempDir dir;
    testsupport::Kamailio kamailio{dir};
    nettest::StunServer stun;
    calltest::Relay relay;
    std::unique_ptr<Peer> alice, bob;
};

// A call answered, audio both ways, ended by one side: the other side sees
// the end, both registries are empty, and each played out the other's tone.
// A recording holds what was sent and what was heard.
class EndToEndHangup : public EndToEndCall, public ::testing::WithParamInterface<bool>
{
};

TEST_P(EndToEndHangup, TalkBothWaysThenHangUp)
{
    const bool callerHangsUp = GetParam();
    std::string callId = connect(*alice, *bob);
    ASSERT_FALSE(HasFailure());
    pause(500);
    auto files = recordBoth(callId, "talk");
    EXPECT_GT(toneLevel(files.first, kBobHz), 500) << "alice does not hear bob";
    EXPECT_GT(toneLevel(files.second, kAliceHz), 500) << "bob does not hear alice";
    // the recording also holds the own microphone
    EXPECT_GT(toneLevel(files.first, kAliceHz), 500);

    Peer& ender = callerHangsUp ? *alice : *bob;
    Peer& other = callerHangsUp ? *bob : *alice;
    std::string text;
    EXPECT_TRUE(ender.cmd("hangup " + callId, &text)) << text;
    EXPECT_TRUE(other.waitFor(ss(kDisconnected, callId))) << other.events();
    EXPECT_TRUE(other.waitFor("hs:Hung up"));
    EXPECT_TRUE(ender.waitFor(ss(kDisconnected, callId))) << ender.events();
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return calls(*alice) == 0 && calls(*bob) == 0; }, 5000));

    alice->quit();
    bob->quit();
    EXPECT_GT(peakLevel(alice->playout(), kBobHz), 500) << "nothing of bob played at alice";
    EXPECT_GT(peakLevel(bob->playout(), kAliceHz), 500) << "nothing of alice played at bob";
    // nobody plays out their own microphone
    EXPECT_LT(peakLevel(alice->playout(), kAliceHz), 300);
    EXPECT_LT(peakLevel(bob->playout(), kBobHz), 300);
}

INSTANTIATE_TEST_SUITE_P(EitherSide, EndToEndHangup, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i)
                         { return i.param ? "CallerHangsUp" : "CalleeHangsUp"; });

// Hold stops the audio both ways and resume brings it back; mute silences
// only the muted side's microphone; each is reported to the client.
TEST_F(EndToEndCall, HoldResumeAndMute)
{
    std::string callId = connect(*alice, *bob);
    ASSERT_FALSE(HasFailure());
    pause(500);
    std::string text;

    ASSERT_TRUE(alice->cmd("hold " + callId + " 1", &text)) << text;
    EXPECT_TRUE(alice->waitFor(ss(kHoldOn, callId)));
    pause(300);
    auto held = recordBoth(callId, "held");
    EXPECT_LT(toneLevel(held.second, kAliceHz), 150) << "bob still hears alice on hold";
    EXPECT_LT(toneLevel(held.first, kBobHz), 150) << "alice still hears bob on hold";

    ASSERT_TRUE(alice->cmd("hold " + callId + " 0", &text)) << text;
    EXPECT_TRUE(alice->waitFor(ss(kHoldOff, callId)));
    pause(300);
    auto resumed = recordBoth(callId, "resumed");
    EXPECT_GT(toneLevel(resumed.second, kAliceHz), 500) << "bob does not hear alice again";
    EXPECT_GT(toneLevel(resumed.first, kBobHz), 500) << "alice does not hear bob again";

    ASSERT_TRUE(bob->cmd("mute " + callId + " 1", &text)) << text;
    EXPECT_TRUE(bob->waitFor(ss(kMuteOn, callId)));
    pause(300);
    auto muted = recordBoth(callId, "muted");
    EXPECT_LT(toneLevel(muted.first, kBobHz), 150) << "alice hears muted bob";
    EXPECT_GT(toneLevel(muted.second, kAliceHz), 500) << "muted bob does not hear alice";

    ASSERT_TRUE(bob->cmd("mute " + callId + " 0", &text)) << text;
    EXPECT_TRUE(bob->waitFor(ss(kMuteOff, callId)));
    pause(300);
    auto unmuted = recordBoth(callId, "unmuted");
    EXPECT_GT(toneLevel(unmuted.first, kBobHz), 500) << "alice does not hear bob after mute";

    // DTMF out of band (RFC 2833, offered by both sides) and in band are
    // sent without failure; their arrival is checked against a SIPp peer.
    EXPECT_TRUE(alice->cmd("dtmf " + callId + " 5 1", &text)) << text;
    EXPECT_TRUE(alice->cmd("dtmf " + callId + " 7 2", &text)) << text;

    EXPECT_TRUE(bob->cmd("hangup " + callId, &text)) << text;
    EXPECT_TRUE(alice->waitFor(ss(kDisconnected, callId))) << alice->events();
}

// The caller gives up while the callee rings: a CANCEL ends the call on both
// sides.
TEST_F(EndToEndCall, CancelBeforeAnswer)
{
    std::string callId = ring(*alice, *bob);
    ASSERT_FALSE(HasFailure());
    std::string text;
    EXPECT_TRUE(alice->cmd("hangup " + callId, &text)) << text;
    EXPECT_TRUE(alice->waitFor(ss(kDisconnected, callId))) << alice->events();
    EXPECT_TRUE(bob->waitFor(ss(kDisconnected, callId))) << bob->events();
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return calls(*alice) == 0 && calls(*bob) == 0; }, 5000));
    // the call is gone: an answer now finds nothing to answer
    EXPECT_FALSE(bob->cmd("answer " + callId, &text));
    EXPECT_EQ(std::string::npos, bob->events().find(ss(kConnected, callId)));
}
