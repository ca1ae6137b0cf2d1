// The user agent on the real dialog manager and stack over loopback UDP,
// against SIPp: incoming calls (ring and reject, do-not-disturb, auto-answer
// with re-INVITE and BYE, duplicate Call-ID, INVITE without SDP, calls that
// cannot be set up, a re-INVITE that cannot be taken), conference
// INFO bodies, REFER, OPTIONS, outgoing calls (100 with P-SessionType, 180,
// 183 with SDP, 200; 486) and conference legs.
#include <gtest/gtest.h>

#include <fstream>

#include "ConferenceCallISI.h"
#include "SippScenario.h"
#include "UaFixture.h"

using namespace brevanto;
using sipptest::ackN;
using sipptest::expect;
using sipptest::inDialog;
using sipptest::kAck;
using sipptest::kAnswer200;
using sipptest::kInviteSdp;
using sipptest::Sipp;

namespace
{

const std::string kTrying = expect("response=\"100\" optional=\"true\"");

std::string ackFinal()
{
    return R"(
  <send>
    <![CDATA[
      ACK sip:bob@[remote_ip]:[remote_port] SIP/2.0
      [last_Via:]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: bob <sip:bob@[remote_ip]:[remote_port]>[peer_tag_param]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
)";
}

std::string ss(int state)
{
    return "ss:" + std::to_string(state) + ":";
}

// SIPp as UAS: a response to the INVITE it received, with our To tag.
std::string uasResponse(int code, const std::string& reason, bool sdp,
                        const std::string& extra = "")
{
    std::string body = sdp ? "      v=0\n      o=t 1 1 IN IP4 [local_ip]\n      s=-\n      c=IN "
                             "IP4 [local_ip]\n      t=0 0\n      m=audio 6010 RTP/AVP 0\n"
                           : "";
    return "\n  <send>\n    <![CDATA[\n      SIP/2.0 " + std::to_string(code) + " " + reason +
           "\n      [last_Via:]\n      [last_From:]\n      [last_To:]" +
           (code > 100 ? ";tag=[pid]SIPpTag01[call_number]" : "") +
           "\n      [last_Call-ID:]\n      [last_CSeq:]\n      Contact: "
           "<sip:[local_ip]:[local_port]>\n" +
           extra + (sdp ? "      Content-Type: application/sdp\n" : "") +
           "      Content-Length: [len]\n\n" + body + "\n    ]]>\n  </send>\n";
}

// The INVITE of kInviteSdp offering only a codec the media engine does not
// have.
std::string inviteWithoutCommonCodec()
{
    std::string invite = kInviteSdp;
    const std::string pcmu = "RTP/AVP 0\n      a=rtpmap:0 PCMU/8000";
    invite.replace(invite.find(pcmu), pcmu.size(), "RTP/AVP 96\n      a=rtpmap:96 X-NONE/8000");
    return invite;
}

// The "m=audio" lines of the messages in a SIPp trace whose first line
// starts with start, in trace order.
std::vector<std::string> audioLines(const Sipp& sipp, const std::string& start)
{
    std::ifstream trace(sipp.messageFile);
    std::vector<std::string> out;
    std::string line;
    bool inside = false;
    while (std::getline(trace, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.compare(0, start.size(), start) == 0)
            inside = true;
        else if (line.compare(0, 5, "-----") == 0)
            inside = false;
        else if (inside && line.compare(0, 8, "m=audio ") == 0)
        {
            out.push_back(line);
            inside = false;
        }
    }
    return out;
}

class SipUaSipp : public ::testing::Test
{
protected:
    testsupport::TempDir dir;
    uatest::Engine engine{true};
    uatest::Account account{engine, 0, "alice", "a.test"};

    static bool waitUntil(const std::function<bool()>& cond, int ms = 10000)
    {
        for (int i = 0; i < ms / 20 && !cond(); ++i)
            usleep(20 * 1000);
        return cond();
    }
    // An INVITE of ours to the SIPp UAS; with record, the record is made as
    // the facade's call placing makes it: registered, focused, its offer
    // built by call control.
    resip::SharedPtr<resip::SipMessage> placeCall(const Sipp& peer, bool record = true)
    {
        resip::NameAddr target(resip::Data("sip:carol@127.0.0.1:" + std::to_string(peer.port)));
        resip::SdpContents offer = uatest::makeSdp();
        if (!record)
            return account.record->mDum->makeInviteSession(target, &offer);
        char err[256];
        CallManager::CallState* call = new CallManager::CallState(
            "alice", "alice", "", engine.mediaEngine(), false, engine.tones(), &engine.listeners,
            true, account.record->mDum, 0, 0);
        CallStateSdp* local = call->makeLocalSdp(err, nullptr);
        EXPECT_TRUE(local != nullptr) << err;
        resip::SharedPtr<resip::SipMessage> inv =
            account.record->mDum->makeInviteSession(target, local ? local->sdp() : &offer);
        call->setInviteSipMessage(*inv, err);
        EXPECT_FALSE(CallManager::newCall(call, err)) << err;
        EXPECT_FALSE(CallManager::focus(call, err)) << err;
        return inv;
    }
    // The Call-ID of the first event that starts with prefix.
    std::string callIdOf(const std::string& prefix)
    {
        std::vector<std::string> e = engine.rec.withPrefix(prefix);
        if (e.empty())
            return std::string();
        std::string id = e.front().substr(prefix.size());
        return id.substr(0, id.rfind(":ua"));
    }
};

} // namespace

// Ringing, then the application rejects: 180, then 603; the end is reported
// once and the record leaves the registry.
TEST_F(SipUaSipp, IncomingCallRingsAndIsRejected)
{
    Sipp sipp(dir, "reject",
              std::string(kInviteSdp) + kTrying + expect("response=\"180\" optional=\"true\"") +
                  expect("response=\"603\"") + ackFinal(),
              account.port, true);
    ASSERT_TRUE(engine.rec.waitFor(ss(BREVSS_INPROGRESS)));
    char err[256];
    ASSERT_FALSE(account.ua()->reject(err, nullptr)) << err;
    EXPECT_EQ(0, sipp.result()) << sipp.proc->output();
    ASSERT_TRUE(engine.rec.waitFor(ss(BREVSS_DISCONNECTED)));
    EXPECT_TRUE(engine.rec.waitFor("hs:Hung up:ua0"));
    EXPECT_TRUE(waitUntil([&]() { return uatest::numCalls() == 0; }));
    EXPECT_EQ(1, static_cast<int>(engine.rec.withPrefix(ss(BREVSS_DISCONNECTED)).size()));
}

// The caller cancels while it rings: 200 for the CANCEL, 487 for the INVITE;
// the end is reported once and the record leaves the registry.
TEST_F(SipUaSipp, IncomingCallCancelledWhileRinging)
{
    const std::string cancel = R"(
  <send>
    <![CDATA[
      CANCEL sip:bob@[remote_ip]:[remote_port] SIP/2.0
      [last_Via:]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: bob <sip:bob@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 1 CANCEL
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
)";
    Sipp sipp(dir, "cancel",
              std::string(kInviteSdp) + kTrying + expect("response=\"180\"") + cancel +
                  expect("response=\"200\"") + expect("response=\"487\"") + ackFinal(),
              account.port, true);
    EXPECT_EQ(0, sipp.result()) << sipp.proc->output();
    ASSERT_TRUE(engine.rec.waitFor(ss(BREVSS_DISCONNECTED)));
    EXPECT_TRUE(waitUntil([&]() { return uatest::numCalls() == 0; }));
    EXPECT_EQ(1, static_cast<int>(engine.rec.withPrefix(ss(BREVSS_DISCONNECTED)).size()));
    EXPECT_EQ(0, engine.rec.count("ss:6:"));
}

TEST_F(SipUaSipp, DoNotDisturbRingsThenDeclines)
{
    engine.facade.dnd = true;
    engine.facade.autoAnswer = true; // do-not-disturb wins
    Sipp sipp(dir, "dnd",
              std::string(kInviteSdp) + kTrying + expect("response=\"180\" optional=\"true\"") +
                  expect("response=\"603\"") + ackFinal(),
              account.port, true);
    EXPECT_EQ(0, sipp.result()) << sipp.proc->output();
    EXPECT_TRUE(engine.rec.waitFor(ss(BREVSS_DISCONNECTED)));
    EXPECT_EQ(0, engine.rec.count("ss:6:"));
}

// Auto-answer: 200 with the JabberID header, connected on the ACK, a re-INVITE
// answered with the unchanged local SDP, BYE ends it.
TEST_F(SipUaSipp, AutoAnswerReinviteAndBye)
{
    engine.facade.autoAnswer = true;
    std::string body = std::string(kInviteSdp) + kTrying +
                       expect("response=\"180\" optional=\"true\"") +
                       expect("response=\"200\" rrs=\"true\"", "JabberID: alice-id@xmpp.test") +
                       kAck + sipptest::reinvite(2, "0.0.0.0", "sendonly") + kTrying +
                       expect("response=\"200\"") + ackN(2) + inDialog("BYE", 3, "") +
                       expect("response=\"200\"");
    Sipp sipp(dir, "auto", body, account.port, true);
    EXPECT_EQ(0, sipp.result()) << sipp.proc->output();
    ASSERT_TRUE(engine.rec.waitFor(ss(BREVSS_DISCONNECTED)));
    std::vector<std::string> states;
    for (auto& e : engine.rec.withPrefix("ss:"))
    {
        std::string s = e.substr(0, e.find(':', 3) + 1);
        if (s == ss(1) || s == ss(3) || s == ss(6) || s == ss(7) || s == ss(8) || s == ss(9))
            states.push_back(s);
    }
    // incoming, ringing, connected, the re-INVITE and its success, the end
    EXPECT_EQ((std::vector<std::string>{ss(1), ss(3), ss(6), ss(8), ss(9), ss(7)}), states);
    // the re-INVITE is answered with the unchanged local SDP
    std::vector<std::string> answers = audioLines(sipp, "SIP/2.0 200 OK");
    ASSERT_EQ(2u, answers.size());
    EXPECT_EQ(answers[0], answers[1]);
    EXPECT_TRUE(waitUntil([&]() { return uatest::numCalls() == 0; }));
}

// A second INVITE under the Call-ID of a running call is refused with 482
// and leaves the running call alone.
TEST_F(SipUaSipp, DuplicateCallIdIsRefusedAndTheFirstCallStays)
{
    engine.facade.autoAnswer = true;
    std::string second = R"(
  <send retrans="200">
    <![CDATA[
      INVITE sip:bob@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]dup
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=other[call_number]
      To: bob <sip:bob@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: sip:sipp@[local_ip]:[local_port]
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
)";
    std::string ackDup = R"(
  <send>
    <![CDATA[
      ACK sip:bob@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]dup
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=other[call_number]
      To: bob <sip:bob@[remote_ip]:[remote_port]>[peer_tag_param]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
)";
    std::string body = std::string(kInviteSdp) + kTrying +
                       expect("response=\"180\" optional=\"true\"") +
                       expect("response=\"200\" rrs=\"true\"") + kAck + second + kTrying +
                       expect("response=\"482\"") + ackDup + expect("request=\"BYE\"") + kAnswer200;
    Sipp sipp(dir, "dup", body, account.port, true);
    ASSERT_TRUE(engine.rec.waitFor(ss(BREVSS_CONNECTED)));
    ASSERT_TRUE(sipp.traced("SIP/2.0 482"));
    ASSERT_EQ(1u, uatest::numCalls());
    std::string callId = callIdOf(ss(BREVSS_CONNECTED));
    CallManager::CallState* call = CallManager::fetchCallState(callId, false, "");
    ASSERT_TRUE(call != nullptr);
    EXPECT_FALSE(call->isTerminating());
    ASSERT_TRUE(call->getSessionHandle() != nullptr);
    resip::InviteSessionHandle session = *call->getSessionHandle();
    char err[256];
    EXPECT_FALSE(CallManager::releaseCallState(call, err)) << err;
    EXPECT_EQ(0, engine.rec.count("hs:Hung up:ua0"));
    // the first call is still up: we end it
    session.lock()->end();
    EXPECT_EQ(0, sipp.result()) << sipp.proc->output();
    EXPECT_TRUE(engine.rec.waitFor(ss(BREVSS_DISCONNECTED)));
}

// An INVITE without SDP when there is no local SDP to offer: 488 instead of
// no answer.
TEST_F(SipUaSipp, InviteWithoutSdpIsRefused)
{
    std::string invite = R"(
  <send retrans="200">
    <![CDATA[
      INVITE sip:bob@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: bob <sip:bob@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: sip:sipp@[local_ip]:[local_port]
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
)";
    Sipp sipp(dir, "nosdp",
              invite + kTrying + expect("response=\"180\" optional=\"true\"") +
                  expect("response=\"488\"") + ackFinal(),
              account.port, true);
    EXPECT_EQ(0, sipp.result()) << sipp.proc->output();
    EXPECT_TRUE(engine.rec.waitFor(ss(BREVSS_DISCONNECTED)));
}

// An incoming call that cannot be set up is refused with 500 instead of being
// left unanswered, and leaves no record behind: the ringing tone cannot be
// played (its file is missing), or the automatic answer finds no codec in
// common with the offer.
TEST_F(SipUaSipp, FailedSetUpIsRefusedWith500)
{
    struct Case
    {
        const char* name;
        bool missingRingTone;
        bool autoAnswer;
        std::string invite;
        bool rings; // the 180 went out before the refusal
    };
    const Case cases[] = {
        {"ringtone", true, false, kInviteSdp, false},
        {"nocodec", false, true, inviteWithoutCommonCodec(), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        engine.rec.clear();
        char err[256];
        std::string ringing = c.missingRingTone ? dir.file("missing-ringing.wav") : "";
        ASSERT_FALSE(
            BrevantoSslOpsAPI::setPropertyValue("audio::event::ringing", ringing.c_str(), err))
            << err;
        engine.facade.autoAnswer = c.autoAnswer;
        Sipp sipp(dir, c.name,
                  c.invite + kTrying + expect("response=\"180\" optional=\"true\"") +
                      expect("response=\"500\"") + ackFinal(),
                  account.port, true);
        EXPECT_EQ(0, sipp.result()) << sipp.proc->output();
        EXPECT_EQ(c.rings, sipp.traced("SIP/2.0 180", 0));
        // events arrive in the order raised: the end comes last
        EXPECT_TRUE(engine.rec.waitFor(ss(BREVSS_DISCONNECTED)));
        EXPECT_EQ(c.rings ? 1 : 0,
                  static_cast<int>(engine.rec.withPrefix(ss(BREVSS_INPROGRESS)).size()));
        EXPECT_TRUE(waitUntil([&]() { return uatest::numCalls() == 0; }));
        EXPECT_EQ(0, engine.rec.count(ss(BREVSS_CONNECTED)));
    }
}

// Without a running media engine the offer cannot be read against the
// engine's codecs: the INVITE is refused with 500 after it rang, and no
// record stays.
TEST(SipUaSippNoMedia, OfferThatCannotBeReadIsRefusedWith500)
{
    testsupport::TempDir dir;
    uatest::Engine engine;
    uatest::Account account{engine, 0, "alice", "a.test"};
    Sipp sipp(dir, "nomedia",
              std::string(kInviteSdp) + kTrying + expect("response=\"180\" optional=\"true\"") +
                  expect("response=\"500\"") + ackFinal(),
              account.port, true);
    EXPECT_EQ(0, sipp.result()) << sipp.proc->output();
    EXPECT_TRUE(engine.rec.waitFor(ss(BREVSS_CODEC_SELECTION_FAILED)));
    EXPECT_TRUE(engine.rec.waitFor(ss(BREVSS_DISCONNECTED)));
    for (int i = 0; i < 500 && uatest::numCalls() != 0; ++i)
        usleep(20 * 1000);
    EXPECT_EQ(0u, uatest::numCalls());
}

// A re-INVITE whose offer the call cannot take (no codec in common): the
// call is ended with BYE, and the re-INVITE gets its final answer (487)
// first; the record leaves the registry.
TEST_F(SipUaSipp, FailedReinviteEndsTheCallAndIsAnswered)
{
    engine.facade.autoAnswer = true;
    std::string reinvite = inDialog("INVITE", 2, "      Content-Type: application/sdp\n",
                                    "      v=0\n      o=user1 53655765 2353687638 IN IP4 "
                                    "[local_ip]\n      s=-\n      c=IN IP4 [local_ip]\n      t=0 "
                                    "0\n      m=audio 6000 RTP/AVP 96\n      a=rtpmap:96 "
                                    "X-NONE/8000\n");
    std::string body =
        std::string(kInviteSdp) + kTrying + expect("response=\"180\" optional=\"true\"") +
        expect("response=\"200\" rrs=\"true\"") + kAck + reinvite + kTrying +
        expect("response=\"487\"") + ackN(2) + expect("request=\"BYE\"") + kAnswer200;
    Sipp sipp(dir, "reinvite-fails", body, account.port, true);
    EXPECT_EQ(0, sipp.result()) << sipp.proc->output();
    ASSERT_TRUE(engine.rec.waitFor(ss(BREVSS_DISCONNECTED)));
    EXPECT_EQ(1, engine.rec.count(ss(BREVSS_RIN_FAILED) + callIdOf(ss(BREVSS_CONNECTED)) + ":ua0"));
    EXPECT_EQ(0, static_cast<int>(engine.rec.withPrefix(ss(BREVSS_RIN_SUCCEEDED)).size()));
    EXPECT_TRUE(waitUntil([&]() { return uatest::numCalls() == 0; }));
    EXPECT_EQ(1, static_cast<int>(engine.rec.withPrefix(ss(BREVSS_DISCONNECTED)).size()));
}

// Conference reports in INFO: each line one event; other types 422.
TEST_F(SipUaSipp, ConferenceInfoBodies)
{
    engine.facade.autoAnswer = true;
    struct Case
    {
        const char* type;
        const char* body;
        int code;
    } cases[] = {
        {"text/plain", "cp/duplex/<sip:a@b.c>/room/joined", 422},
        {"application/CONFERENCE_DATA", "cp/duplex/<sip:a@b.c>/room/joined", 422},
        {"application/conference_data", "nothing here", 200},
        // capitals are read; the second line keeps the first line's event
        {"application/conference_data",
         "CP/Duplex/<sip:Ann@Conf.Test>/Room1/Joined\n      "
         "cp/receive-only/<sip:bob@x.test>/room1/",
         200},
        // unknown word on the first line: 1; a bad participant stops the body
        {"application/conference_data",
         "cp/duplex/<sip:c@x.test>/r2/waved\n      cp/duplex/nobody/r2/left\n      "
         "cp/duplex/<sip:d@x.test>/r2/left",
         200},
        {"application/conference_vad",
         "cvad/<sip:e@x.test>/r3/1/0\n      cvad/<sip:e@x.test>/r3/1/5\n      "
         "cvad/<sip:e@x.test>/r3/1/7\n      cvad/<sip:e@x.test>/r3/1/-1\n      "
         "cvad/<sip:e@x.test>/r3/1/x\n      cvad/<sip:f@x.test/r3/1/2",
         200},
    };
    std::string body = std::string(kInviteSdp) + kTrying +
                       expect("response=\"180\" optional=\"true\"") +
                       expect("response=\"200\" rrs=\"true\"") + kAck;
    int cseq = 2;
    for (const Case& c : cases)
    {
        body += inDialog("INFO", cseq++, std::string("      Content-Type: ") + c.type + "\n",
                         std::string("      ") + c.body + "\n");
        body += expect("response=\"" + std::to_string(c.code) + "\"");
    }
    body += inDialog("BYE", cseq, "") + expect("response=\"200\"");
    Sipp sipp(dir, "info", body, account.port, true);
    EXPECT_EQ(0, sipp.result()) << sipp.proc->output();
    std::vector<std::string> expected = {
        "conf:room1|ann|6|9|conf.test", "conf:room1|bob|6|10|x.test", "conf:r2|c|1|9|x.test",
        "conf:r3|e|11|12|x.test",       "conf:r3|e|11|17|x.test",     "conf:r3|e|11|13|x.test",
        "conf:r3|e|11|13|x.test",       "conf:r3|e|11|12|x.test",     "conf:r3|f|11|14|x.test"};
    EXPECT_EQ(expected, engine.rec.withPrefix("conf:"));
}

// REFER: a target that is no sip URI with a host is refused; a good one is
// accepted with 200 before the new INVITE leaves; the new call is in focus,
// the old record is gone; the new call's failure ends the subscription.
TEST_F(SipUaSipp, ReferTransfersTheCall)
{
    engine.facade.autoAnswer = true;
    Sipp target(dir, "target",
                expect("request=\"INVITE\"") + uasResponse(486, "Busy Here", false) +
                    expect("request=\"ACK\""),
                0, false);
    std::string good =
        "      Refer-To: <sip:carol@127.0.0.1:" + std::to_string(target.port) + ">\n";
    std::string body =
        std::string(kInviteSdp) + kTrying + expect("response=\"180\" optional=\"true\"") +
        expect("response=\"200\" rrs=\"true\"") + kAck +
        inDialog("REFER", 2, "      Refer-To: <tel:+15551234>\n") + expect("response=\"400\"") +
        inDialog("REFER", 3, "      Refer-To: <http://x.test/a>\n") + expect("response=\"400\"") +
        inDialog("REFER", 4, good) + expect("response=\"200\"") +
        expect("request=\"NOTIFY\"", "SIP/2.0 100 Trying") + kAnswer200 +
        expect("request=\"NOTIFY\"", "SIP/2.0 486") + kAnswer200 + inDialog("BYE", 5, "") +
        expect("response=\"200\"");
    Sipp sipp(dir, "refer", body, account.port, true);
    EXPECT_EQ(0, target.result()) << target.proc->output();
    EXPECT_EQ(0, sipp.result()) << sipp.proc->output();
    // the new call offers what the old call had answered
    std::vector<std::string> answered = audioLines(sipp, "SIP/2.0 200 OK");
    std::vector<std::string> offered = audioLines(target, "INVITE ");
    ASSERT_EQ(1u, answered.size());
    ASSERT_EQ(1u, offered.size());
    EXPECT_EQ(answered[0], offered[0]);
    // the old call left without an event; the new one ended with its failure
    EXPECT_TRUE(engine.rec.waitFor(ss(BREVSS_DISCONNECTED)));
    EXPECT_TRUE(waitUntil([&]() { return uatest::numCalls() == 0; }));
    EXPECT_EQ(1, static_cast<int>(engine.rec.withPrefix(ss(BREVSS_DISCONNECTED)).size()));
}

// A REFER in a call without a local offer is answered (488), not left open.
// The local SDP of the answered call is gone after a failed attempt to build
// a new one.
TEST_F(SipUaSipp, ReferWithoutLocalOfferIsRefused)
{
    engine.facade.autoAnswer = true;
    std::string body =
        std::string(kInviteSdp) + kTrying + expect("response=\"180\" optional=\"true\"") +
        expect("response=\"200\" rrs=\"true\"") + kAck + "  <pause milliseconds=\"1500\"/>\n" +
        inDialog("REFER", 2, "      Refer-To: <sip:carol@127.0.0.1:9>\n") +
        expect("response=\"488\"") + inDialog("BYE", 3, "") + expect("response=\"200\"");
    Sipp sipp(dir, "refer488", body, account.port, true);
    ASSERT_TRUE(engine.rec.waitFor(ss(BREVSS_CONNECTED)));
    std::string callId = callIdOf(ss(BREVSS_CONNECTED));
    CallManager::CallState* call = CallManager::fetchCallState(callId, false, "");
    ASSERT_TRUE(call != nullptr);
    char err[256];
    CallStateSdp unanswerable(true); // no media line to answer
    EXPECT_EQ(nullptr, call->makeLocalSdp(err, &unanswerable));
    EXPECT_EQ(nullptr, call->getLocalSdp(err));
    EXPECT_FALSE(CallManager::releaseCallState(call, err)) << err;
    EXPECT_EQ(0, sipp.result()) << sipp.proc->output();
    EXPECT_TRUE(engine.rec.waitFor(ss(BREVSS_DISCONNECTED)));
}

TEST_F(SipUaSipp, OptionsAnsweredWithTheProfile)
{
    std::string options = R"(
  <send retrans="200">
    <![CDATA[
      OPTIONS sip:alice@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:alice@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 1 OPTIONS
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
)";
    std::string info = R"(
  <send retrans="200">
    <![CDATA[
      INFO sip:alice@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:alice@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 2 INFO
      Max-Forwards: 70
      Content-Type: text/plain
      Content-Length: [len]

      anything
    ]]>
  </send>
)";
    Sipp sipp(dir, "options",
              options + expect("response=\"200\"", "Supported: ICE") + info +
                  expect("response=\"200\"", "Content-Length: 0"),
              account.port, true);
    EXPECT_EQ(0, sipp.result()) << sipp.proc->output();
    std::ifstream trace(sipp.messageFile);
    std::string all((std::istreambuf_iterator<char>(trace)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, all.find("Accept: application/sdp"));
    // the methods in the order the profile got them
    size_t at = 0;
    for (const char* m :
         {"INVITE", "ACK", "CANCEL", "OPTIONS", "BYE", "REFER", "INFO", "NOTIFY", "MESSAGE"})
    {
        size_t next = all.find(std::string("Allow: ") + m, at);
        ASSERT_NE(std::string::npos, next) << m;
        at = next;
    }
    EXPECT_NE(std::string::npos, all.find("Supported: ICE"));
}

// An own INVITE: 100 with P-SessionType Toll, 180, 183 with SDP, 200.
TEST_F(SipUaSipp, OutgoingCallProgressesToConnected)
{
    struct Case
    {
        const char* header;
        int state;
    } cases[] = {{"      P-SessionType: Toll\n", BREVSS_TOLL_SESSION},
                 {"      P-SessionType: toll\n", BREVSS_TOLLFREE_SESSION},
                 {"", BREVSS_TOLLFREE_SESSION}};
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(n);
        engine.rec.clear();
        Sipp peer(dir, "out" + std::to_string(n++),
                  expect("request=\"INVITE\"") + uasResponse(100, "Trying", false, c.header) +
                      uasResponse(180, "Ringing", false) +
                      uasResponse(183, "Session Progress", true) +
                      "  <pause milliseconds=\"1000\"/>\n" + uasResponse(200, "OK", true) +
                      expect("request=\"ACK\"") + expect("request=\"BYE\"") + kAnswer200,
                  0, false);
        resip::SharedPtr<resip::SipMessage> inv = placeCall(peer);
        std::string callId = inv->header(resip::h_CallId).value().str();
        account.record->mDum->send(inv);
        // the ring-back tone sounds while the callee rings, and stops with the answer
        ASSERT_TRUE(engine.rec.waitFor(ss(BREVSS_INPROGRESS)));
        EXPECT_TRUE(engine.tones()->isRingBack());
        ASSERT_TRUE(engine.rec.waitFor(ss(BREVSS_CONNECTED)));
        EXPECT_FALSE(engine.tones()->isRingBack());
        std::vector<std::string> states = engine.rec.withPrefix("ss:");
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(ss(c.state) + callId + ":ua0", states.front());
        EXPECT_GE(engine.rec.count(ss(BREVSS_INPROGRESS) + callId + ":ua0"), 1);
        CallManager::CallState* call = CallManager::fetchCallState(callId, false, "");
        ASSERT_TRUE(call != nullptr);
        ASSERT_TRUE(call->getSessionHandle() != nullptr);
        resip::InviteSessionHandle session = *call->getSessionHandle();
        char err[256];
        EXPECT_FALSE(CallManager::releaseCallState(call, err)) << err;
        session.lock()->end();
        EXPECT_EQ(0, peer.result()) << peer.proc->output();
        ASSERT_TRUE(engine.rec.waitFor(ss(BREVSS_DISCONNECTED)));
        EXPECT_TRUE(waitUntil([&]() { return uatest::numCalls() == 0; }));
    }
}

TEST_F(SipUaSipp, OutgoingCallBusy)
{
    Sipp peer(dir, "busy",
              expect("request=\"INVITE\"") + uasResponse(486, "Busy Here", false) +
                  expect("request=\"ACK\""),
              0, false);
    resip::SharedPtr<resip::SipMessage> inv = placeCall(peer);
    account.record->mDum->send(inv);
    EXPECT_EQ(0, peer.result()) << peer.proc->output();
    ASSERT_TRUE(engine.rec.waitFor(ss(BREVSS_DISCONNECTED)));
    EXPECT_TRUE(engine.rec.waitFor("hs:Hung up:ua0"));
    EXPECT_TRUE(waitUntil([&]() { return uatest::numCalls() == 0; }));
}

// Conference legs: an answer sends one REFER to the room and hands the
// dialog over (events 0, 2, 3); a refusal fires 5. Either way the leg leaves
// the table.
TEST_F(SipUaSipp, ConferenceLegs)
{
    {
        Sipp peer(dir, "leg",
                  expect("request=\"INVITE\"") + uasResponse(180, "Ringing", false) +
                      uasResponse(200, "OK", true) + expect("request=\"ACK\"") +
                      expect("request=\"REFER\"", "Refer-To: .sip:room1@conf.test") + kAnswer200 +
                      expect("request=\"BYE\"") + kAnswer200,
                  0, false);
        resip::SharedPtr<resip::SipMessage> inv = placeCall(peer, false);
        char err[256] = {0};
        ConferenceCallISI* leg = new ConferenceCallISI(
            account.ua(), account.record->mDum, *inv,
            resip::NameAddr(resip::Data("sip:room1@conf.test")), "room1", &engine.listeners);
        ASSERT_FALSE(account.ua()->addISInterceptor(*inv, leg, err)) << err;
        account.record->mDum->send(inv);
        ASSERT_TRUE(engine.rec.waitFor("conf:room1|carol|3|"));
        std::string host = "127.0.0.1";
        EXPECT_EQ((std::vector<std::string>{"conf:room1|carol|0|8|" + host,
                                            "conf:room1|carol|2|8|" + host,
                                            "conf:room1|carol|3|8|" + host}),
                  engine.rec.withPrefix("conf:"));
        EXPECT_FALSE(account.ua()->isInterceptorPresent(*inv, false));
        EXPECT_TRUE(peer.traced("REFER"));
        EXPECT_EQ(0, engine.rec.count("conf:room1|carol|4|8|" + host));
        peer.proc->stop();
    }
    engine.rec.clear();
    {
        Sipp peer(dir, "legno",
                  expect("request=\"INVITE\"") + uasResponse(603, "Decline", false) +
                      expect("request=\"ACK\""),
                  0, false);
        resip::SharedPtr<resip::SipMessage> inv = placeCall(peer, false);
        char err[256] = {0};
        ConferenceCallISI* leg = new ConferenceCallISI(
            account.ua(), account.record->mDum, inv->header(resip::h_CallId).value(),
            resip::NameAddr(resip::Data("sip:room1@conf.test")), "room1", &engine.listeners);
        ASSERT_FALSE(account.ua()->addISInterceptor(*inv, leg, err)) << err;
        account.record->mDum->send(inv);
        EXPECT_EQ(0, peer.result()) << peer.proc->output();
        ASSERT_TRUE(engine.rec.waitFor("conf:room1|carol|5|8|127.0.0.1"));
        EXPECT_FALSE(account.ua()->isInterceptorPresent(*inv, false));
    }
}
