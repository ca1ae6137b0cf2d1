// Our dialog manager against SIPp on 127.0.0.1, SIPp as UAC and as UAS: the
// callback order of both sides, offer/answer in INVITE and in 200/ACK,
// CANCEL, rejections, re-INVITE to hold and back, INFO, REFER with its
// NOTIFYs, OPTIONS, a 407 on INVITE and a peer that never sends ACK.
#include <gtest/gtest.h>

#include <fstream>

#include "DumFixture.h"
#include "SippScenario.h"
#include "TestSupport.h"

using namespace resip;
using dumtest::DumUa;
using dumtest::makeSdp;
using namespace sipptest;

namespace
{

// The UAS side of our manager answers every offer with its own SDP.
void answerOffers(DumUa& ua, int code = 200)
{
    // The hook stays in the recorder after this function returns, so the code is copied. The
    // manager is captured by reference and has to outlive the hook's use.
    ua.rec.offer = [&ua, code](InviteSessionHandle h, const SipMessage& m, const SdpContents&)
    {
        // A connected session means the offer came in a re-INVITE. Repeating the local SDP keeps
        // address and port as they were, even when the peer offers hold.
        if (h->isConnected())
        {
            h->provideAnswer(h->getLocalSdp()); // re-INVITE: unchanged local SDP
            return;
        }
        ServerInviteSessionHandle s = ua.rec.lastServer;
        // 486 or 603 refuse the call without SDP. A lower code leads to the accept below, which
        // sends 200 whatever the code was.
        if (code >= 300)
        {
            s->reject(code);
            return;
        }
        // The SDP has to be in place before accept, because the 200 goes out with it.
        s->provideAnswer(makeSdp("127.0.0.1", 7000));
        // An additional header for the 200; the first test below looks for it in what SIPp
        // receives.
        ExtensionHeader jid("JabberID");
        StringCategory value(Data("alice@example.org"));
        s->accept(200, &jid, &value);
    };
}

// Puts a space after each name, the last one included, so {"a", "b"} gives "a b ". The expected
// strings therefore end in a space, and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& v)
{
    std::string s;
    for (auto& x : v)
        s += x + " ";
    return s;
}

} // namespace

class DumSipp : public ::testing::Test
{
protected:
    testsupport::TempDir dir;
    // googletest builds the fixture anew for each test, so events recorded in one test cannot
    // satisfy a wait in another.
    DumUa ua;
};

TEST_F(DumSipp, IncomingCallWithOfferInInviteAnsweredWithExtraHeader)
{
    answerOffers(ua);
    // The 100 and 180 are optional, so their absence is no error, while the 200 has to carry the
    // extra header. rrs stores the route and contact of the 200 for the requests that follow. The
    // pause gives the manager time to take in the ACK before the BYE arrives.
    Sipp sipp(dir, "uac_basic",
              std::string(kInviteSdp) + expect("response=\"100\" optional=\"true\"") +
                  expect("response=\"180\" optional=\"true\"") +
                  expect("response=\"200\" rrs=\"true\"", "JabberID: alice@example.org") + kAck +
                  "  <pause milliseconds=\"200\"/>\n" + inDialog("BYE", 2, "") +
                  expect("response=\"200\""),
              ua.port, true);
    EXPECT_EQ(0, sipp.result()) << sipp.proc->output();
    ASSERT_TRUE(ua.rec.waitFor("onTerminated"));
    // onOfferRequired is in the filter though it is not expected: if it were called, its name
    // would appear in the string and break the comparison.
    EXPECT_EQ("onNewSession(server) onOffer onConnected(server) onTerminated ",
              joined(ua.rec.only({"onNewSession(server)", "onOffer", "onOfferRequired",
                                  "onConnected(server)", "onTerminated"})));
    EXPECT_EQ(InviteSessionHandler::PeerEnded, ua.rec.terminatedReason.load());
    EXPECT_EQ("sipp", ua.rec.peerAtEnd);
}

TEST_F(DumSipp, RingingSentFromOnNewSessionStillDeliversTheOffer)
{
    // The call record rings from onNewSession; the offer must still reach
    // onOffer afterwards.
    ua.rec.newServer = [](ServerInviteSessionHandle s) { s->provisional(180); };
    answerOffers(ua);
    // Unlike in the test above, the 180 is not optional here, so the script fails if the ringing
    // sent from onNewSession does not reach the wire ahead of the 200.
    Sipp sipp(dir, "uac_ring_in_new",
              std::string(kInviteSdp) + expect("response=\"100\" optional=\"true\"") +
                  expect("response=\"180\"") + expect("response=\"200\" rrs=\"true\"") + kAck +
                  "  <pause milliseconds=\"200\"/>\n" + inDialog("BYE", 2, "") +
                  expect("response=\"200\""),
              ua.port, true);
    EXPECT_EQ(0, sipp.result()) << sipp.proc->output();
    ASSERT_TRUE(ua.rec.waitFor("onTerminated"));
    EXPECT_EQ("onNewSession(server) onOffer onConnected(server) onTerminated ",
              joined(ua.rec.only({"onNewSession(server)", "onOffer", "onOfferRequired",
                                  "onConnected(server)", "onTerminated"})));
}

TEST_F(DumSipp, IncomingCallWithOfferIn200AndAnswerInAck)
{
    // The INVITE below has no body, so the manager asks for an offer through this hook and not
    // through onOffer.
    ua.rec.offerRequired = [this](InviteSessionHandle, const SipMessage&)
    {
        ServerInviteSessionHandle s = ua.rec.lastServer;
        s->provideAnswer(makeSdp("127.0.0.1", 7002)); // the offer, here
        s->accept(200);
    };
    // Starts from the template for requests inside a dialog; the replacements below turn it into a
    // request that opens one.
    std::string invite = inDialog("INVITE", 1, "");
    // an initial INVITE: no To tag, the request URI is ours
    auto replace = [](std::string s, const std::string& a, const std::string& b)
    {
        // Changes the first match and works on a copy. The text has to be present: find would
        // otherwise give npos and replace would throw, so a changed template makes the test fail
        // and does not pass unnoticed.
        s.replace(s.find(a), a.size(), b);
        return s;
    };
    // [next_url] is filled from a response received with rrs, and before the first INVITE there is
    // none.
    invite = replace(invite, "[next_url]", "sip:bob@[remote_ip]:[remote_port]");
    invite = replace(invite, "[peer_tag_param]", "");
    // With the offer in the 200, the answer has to travel in the ACK, hence a body here.
    std::string ackSdp = inDialog("ACK", 1, "      Content-Type: application/sdp\n",
                                  "      v=0\n      o=u 1 1 IN IP4 [local_ip]\n      s=-\n"
                                  "      c=IN IP4 [local_ip]\n      t=0 0\n"
                                  "      m=audio 6000 RTP/AVP 0\n");
    // An ACK gets no response, so nothing would stop its retransmissions if the attribute stayed.
    ackSdp = replace(ackSdp, "<send retrans=\"200\">", "<send>");
    // The port 7002 in the 200 proves that the SDP given in the hook went out as the offer.
    Sipp sipp(dir, "uac_late",
              invite + expect("response=\"100\" optional=\"true\"") +
                  expect("response=\"200\" rrs=\"true\"", "m=audio 7002") + ackSdp +
                  "  <pause milliseconds=\"200\"/>\n" + inDialog("BYE", 2, "") +
                  expect("response=\"200\""),
              ua.port, true);
    EXPECT_EQ(0, sipp.result()) << sipp.proc->output();
    ASSERT_TRUE(ua.rec.waitFor("onTerminated"));
    // onAnswer stands before onConnected(server) because the ACK brings both the answer and the
    // confirmation. onOffer is in the filter to show that it does not occur.
    EXPECT_EQ("onNewSession(server) onOfferRequired onAnswer onConnected(server) onTerminated ",
              joined(ua.rec.only({"onNewSession(server)", "onOffer", "onOfferRequired", "onAnswer",
                                  "onConnected(server)", "onTerminated"})));
}

TEST_F(DumSipp, IncomingCallRingingThenCancelled)
{
    // Rings and leaves it at that, so the INVITE is still open when the CANCEL arrives.
    ua.rec.offer = [this](InviteSessionHandle, const SipMessage&, const SdpContents&)
    { ua.rec.lastServer->provisional(180); };
    // The CANCEL has to carry the branch of the INVITE to be matched with it. [last_Via:] copies
    // it from the 180 just received, which repeats the INVITE's Via. The To header has no tag, as
    // in the INVITE.
    const char* cancel = R"(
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
    // The ACK for a failure response belongs to the INVITE's transaction: same branch, CSeq number
    // 1, and the To tag taken from the response.
    const char* ack487 = R"(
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
    // Two responses follow the CANCEL: the 200 answers the CANCEL itself, the 487 the INVITE it
    // stopped. The script insists on this order.
    Sipp sipp(dir, "uac_cancel",
              std::string(kInviteSdp) + expect("response=\"100\" optional=\"true\"") +
                  expect("response=\"180\"") + cancel + expect("response=\"200\"") +
                  expect("response=\"487\"") + ack487,
              ua.port, true);
    EXPECT_EQ(0, sipp.result()) << sipp.proc->output();
    ASSERT_TRUE(ua.rec.waitFor("onTerminated"));
    // Tells a caller who gave up before the answer from one who hung up later, which is reported
    // as PeerEnded.
    EXPECT_EQ(InviteSessionHandler::Cancelled, ua.rec.terminatedReason.load());
}

TEST_F(DumSipp, IncomingCallRejected)
{
    for (int code : {486, 603})
    {
        SCOPED_TRACE(code);
        // A manager for each round: with a shared one, the onTerminated of the 486 round would
        // satisfy the wait in the 603 round.
        DumUa local;
        answerOffers(local, code);
        // Without this ACK the manager would go on repeating its final response.
        const std::string ack = R"(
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
        // The code is part of the scenario name because both rounds write into the same directory.
        Sipp sipp(dir, "uac_reject" + std::to_string(code),
                  std::string(kInviteSdp) + expect("response=\"100\" optional=\"true\"") +
                      expect("response=\"" + std::to_string(code) + "\"") + ack,
                  local.port, true);
        EXPECT_EQ(0, sipp.result()) << sipp.proc->output();
        ASSERT_TRUE(local.rec.waitFor("onTerminated"));
        // The refusal came from our side, so the reason is Ended and not PeerEnded.
        EXPECT_EQ(InviteSessionHandler::Ended, local.rec.terminatedReason.load());
    }
}

TEST_F(DumSipp, HoldAndBackInfoAndReferWithNotifies)
{
    // Serves the first INVITE and both re-INVITEs; the outgoing call to the target brings an
    // answer, not an offer, and does not pass through this hook.
    answerOffers(ua);
    // the REFER's target: a SIPp UAS that answers
    Sipp target(dir, "refer_target",
                expect("request=\"INVITE\"") +
                    R"(
  <send>
    <![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Contact: <sip:[local_ip]:[local_port]>
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=t 1 1 IN IP4 [local_ip]
      s=-
      c=IN IP4 [local_ip]
      t=0 0
      m=audio 6010 RTP/AVP 0

    ]]>
  </send>
)" + expect("request=\"ACK\"") +
                    expect("request=\"BYE\"") + kAnswer200,
                0, false);
    // Accepts the REFER before the new INVITE is made, since the subscription passed along is the
    // one that reports how that call goes.
    ua.rec.referHook =
        [this](InviteSessionHandle h, ServerSubscriptionHandle sub, const SipMessage& refer)
    {
        sub->accept(200);
        SdpContents offer = h->getLocalSdp();
        SharedPtr<SipMessage> inv = ua.dum.makeInviteSessionFromRefer(refer, sub, &offer);
        ua.dum.send(inv);
    };
    // The port is known because the target was built first; the REFER cannot be written before
    // that.
    std::string referTo =
        "      Refer-To: <sip:carol@127.0.0.1:" + std::to_string(target.port) + ">\n";
    std::string body =
        std::string(kInviteSdp) + expect("response=\"100\" optional=\"true\"") +
        expect("response=\"200\" rrs=\"true\"") + kAck + reinvite(2, "0.0.0.0", "sendonly") +
        expect("response=\"100\" optional=\"true\"") +
        expect("response=\"200\"", "c=IN IP4 127.0.0.1") + ackN(2) +
        reinvite(3, "[local_ip]", "sendrecv") + expect("response=\"100\" optional=\"true\"") +
        expect("response=\"200\"", "m=audio 7000") + ackN(3) +
        inDialog("INFO", 4, "      Content-Type: text/plain\n", "      hello\n") +
        expect("response=\"200\"") + inDialog("REFER", 5, referTo) + expect("response=\"200\"") +
        expect("request=\"NOTIFY\"", "SIP/2.0 100 Trying") + kAnswer200 +
        expect("request=\"NOTIFY\"", "SIP/2.0 200 OK") + kAnswer200 + inDialog("BYE", 6, "") +
        expect("response=\"200\"");
    Sipp sipp(dir, "uac_middialog", body, ua.port, true);
    EXPECT_EQ(0, sipp.result()) << sipp.proc->output();
    // The scenario's BYE ended the call with the referrer. The call to the target is a separate
    // session and is still up.
    ASSERT_TRUE(ua.rec.waitFor("onConnected(client)"));
    // The target's script waits for a BYE, so this has to come before its result is read.
    ua.rec.lastClient->end();
    EXPECT_EQ(0, target.result()) << target.proc->output();
    EXPECT_EQ(1, ua.rec.count("onInfo"));
    EXPECT_EQ(1, ua.rec.count("onRefer"));
    EXPECT_EQ(3, ua.rec.count("onOffer")); // the INVITE and two re-INVITEs
}

// The call is ended while a re-INVITE of the peer waits for its answer: the
// re-INVITE is answered 487 before the BYE goes out.
TEST_F(DumSipp, EndWhileAReinviteIsOpenAnswersIt)
{
    ua.rec.offer = [this](InviteSessionHandle h, const SipMessage&, const SdpContents&)
    {
        // The first offer finds the session unconnected and is accepted below; the second, from
        // the re-INVITE, lands here and ends the call without an answer.
        if (h->isConnected())
        {
            h->end();
            return;
        }
        ServerInviteSessionHandle s = ua.rec.lastServer;
        s->provideAnswer(makeSdp("127.0.0.1", 7000));
        s->accept(200);
    };
    // CSeq 2 and the last Via tie this ACK to the re-INVITE that got the 487, not to the INVITE
    // that set up the call. The request URI is the contact stored from the first 200.
    const std::string ack487 = R"(
  <send>
    <![CDATA[
      ACK [next_url] SIP/2.0
      [last_Via:]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: bob <sip:bob@[remote_ip]:[remote_port]>[peer_tag_param]
      Call-ID: [call_id]
      CSeq: 2 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
)";
    // SIPp takes these messages in the order written, so a BYE that came before the 487 would fail
    // the script.
    std::string body = std::string(kInviteSdp) + expect("response=\"100\" optional=\"true\"") +
                       expect("response=\"200\" rrs=\"true\"") + kAck +
                       reinvite(2, "127.0.0.1", "sendrecv") +
                       expect("response=\"100\" optional=\"true\"") + expect("response=\"487\"") +
                       ack487 + expect("request=\"BYE\"") + kAnswer200;
    Sipp sipp(dir, "uac_end_in_reinvite", body, ua.port, true);
    EXPECT_EQ(0, sipp.result()) << sipp.proc->output();
    ASSERT_TRUE(ua.rec.waitFor("onTerminated"));
    // We ended the call ourselves; the peer's open re-INVITE does not change the reason.
    EXPECT_EQ(InviteSessionHandler::Ended, ua.rec.terminatedReason.load());
}

TEST_F(DumSipp, OptionsOutOfDialogAnsweredFromTheProfile)
{
    // The To header has no tag, so the request belongs to no dialog and is handled outside any
    // session.
    const char* options = R"(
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
    // The text is matched as a regular expression, in which a dot stands for any character. Two
    // dots cover the CR and LF between headers, so the headers have to follow one another in
    // exactly this order.
    Sipp sipp(
        dir, "options",
        std::string(options) +
            expect("response=\"200\"",
                   "Allow: BYE..Allow: REFER..Allow: INFO..Allow: NOTIFY..Allow: MESSAGE..Accept: "
                   "application/sdp..Accept-Language: en..Supported: ICE"),
        ua.port, true);
    EXPECT_EQ(0, sipp.result()) << sipp.proc->output();
    EXPECT_TRUE(ua.rec.waitFor("ood.OPTIONS"));
}

TEST_F(DumSipp, PeerThatNeverAcksIsEndedWithBye)
{
    answerOffers(ua);
    // The script takes the 200 and sends no ACK. Its next step is to wait for the BYE, so it lasts
    // as long as the manager is willing to wait for the ACK.
    Sipp sipp(dir, "uac_noack",
              std::string(kInviteSdp) + expect("response=\"100\" optional=\"true\"") +
                  expect("response=\"200\"") + expect("request=\"BYE\"") + kAnswer200,
              ua.port, true);
    EXPECT_EQ(0, sipp.result()) << sipp.proc->output();
    ASSERT_TRUE(ua.rec.waitFor("onTerminated"));
    EXPECT_EQ(1, ua.rec.count("onAckNotReceived"));
    // The server side counts as connected once the ACK is in; sending the 200 is not enough for
    // the callback.
    EXPECT_EQ(0, ua.rec.count("onConnected(server)"));
    // Although the manager sent the BYE, the reason is a failure and not Ended, as the application
    // did not ask for the end.
    EXPECT_EQ(InviteSessionHandler::GeneralFailure, ua.rec.terminatedReason.load());
}

// ------------------------------------------------------------ SIPp as UAS

namespace
{
// The To tag is made from the process id and the call number, which stay the same within a call.
// The 200 in kOk builds the same tag, so both responses belong to one dialog.
const char* const kRing = R"(
  <send>
    <![CDATA[
      SIP/2.0 180 Ringing
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Contact: <sip:[local_ip]:[local_port]>
      Content-Length: 0

    ]]>
  </send>
)";
// Has no To tag and so opens no dialog: the manager reports onTrying without a session.
const char* const kTrying = R"(
  <send>
    <![CDATA[
      SIP/2.0 100 Trying
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

    ]]>
  </send>
)";
// Repeated from 200 ms on until the ACK arrives. Port 6020 is what the caller has to find as the
// remote SDP.
const char* const kOk = R"(
  <send retrans="200">
    <![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Contact: <sip:[local_ip]:[local_port]>
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=t 1 1 IN IP4 [local_ip]
      s=-
      c=IN IP4 [local_ip]
      t=0 0
      m=audio 6020 RTP/AVP 0

    ]]>
  </send>
)";
std::string finalResponse(int code)
{
    // The number is set between two raw strings, so 486 gives the status line "SIP/2.0 486 Final".
    // The To header gets the same tag as the other responses.
    return R"(
  <send>
    <![CDATA[
      SIP/2.0 )" +
           std::to_string(code) +
           R"( Final
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

    ]]>
  </send>
)";
}

void call(DumUa& ua, int sippPort)
{
    SdpContents offer = makeSdp("127.0.0.1", 7100);
    // Building the INVITE sends nothing; the call starts with the send below.
    SharedPtr<SipMessage> inv = ua.dum.makeInviteSession(
        NameAddr(Data("sip:bob@127.0.0.1:" + std::to_string(sippPort))), &offer);
    ua.dum.send(inv);
}
} // namespace

TEST_F(DumSipp, OutgoingCallCallbackOrder)
{
    // As a server SIPp is given no port to call and is asked for its own through the port member,
    // so it has to exist before the call is placed.
    Sipp sipp(dir, "uas_basic",
              expect("request=\"INVITE\"", "m=audio 7100") + kTrying + kRing + kOk +
                  expect("request=\"ACK\"") + expect("request=\"BYE\"") + kAnswer200,
              0, false);
    call(ua, sipp.port);
    // Ending the session before this point would give a CANCEL, while the script waits for a BYE.
    ASSERT_TRUE(ua.rec.waitFor("onConnected(client)")) << sipp.proc->output();
    EXPECT_TRUE(ua.rec.lastClient->isConnected());
    EXPECT_EQ("6020", ua.rec.lastClient->getRemoteSdp().session().media().front().port() == 6020
                          ? std::string("6020")
                          : std::string("?"));
    ua.rec.lastClient->end();
    EXPECT_EQ(0, sipp.result()) << sipp.proc->output();
    ASSERT_TRUE(ua.rec.waitFor("onTerminated"));
    // onTrying comes first because the 100 opens no dialog; the session appears with the 180, the
    // first response with a To tag. onFailure is in the filter to show that it does not occur.
    EXPECT_EQ("onTrying onNewSession(client) onProvisional onAnswer onConnected(client) "
              "onTerminated ",
              joined(ua.rec.only({"onTrying", "onNewSession(client)", "onProvisional", "onAnswer",
                                  "onConnected(client)", "onFailure", "onTerminated"})));
    EXPECT_EQ(InviteSessionHandler::Ended, ua.rec.terminatedReason.load());
    EXPECT_FALSE(ua.rec.lastClient.isValid()); // the handle went stale, safely
    // make, send and end came from this thread; every callback ran on the dialog thread
    EXPECT_EQ(std::set<std::thread::id>{ua.dialogThread.get_id()}, ua.rec.threads());
}

// The first dialog-forming response is the 2xx: the session is connected when
// onNewSession runs, so refusing it there ends it with BYE (end or reject).
TEST_F(DumSipp, RefusedInNewSessionOnA2xxIsEndedWithBye)
{
    // An unconnected session would have to be refused with reject; the expectation above the
    // branch states that a 2xx has already connected it.
    ua.rec.newClient = [](ClientInviteSessionHandle h)
    {
        EXPECT_TRUE(h->isConnected());
        if (h->isConnected())
            h->end();
        else
            h->reject(608);
    };
    // There is no 100 and no 180 in this script, so the 200 is the first response the manager sees
    // and onNewSession runs on it.
    Sipp sipp(dir, "uas_direct200",
              expect("request=\"INVITE\"") + kOk + expect("request=\"ACK\"") +
                  expect("request=\"BYE\"") + kAnswer200,
              0, false);
    call(ua, sipp.port);
    EXPECT_EQ(0, sipp.result()) << sipp.proc->output();
    ASSERT_TRUE(ua.rec.waitFor("onTerminated"));
    // The hook ended the session inside onNewSession, so the connected callback is not reached.
    EXPECT_EQ(0, ua.rec.count("onConnected(client)"));
    EXPECT_EQ(InviteSessionHandler::Ended, ua.rec.terminatedReason.load());
}

TEST_F(DumSipp, OutgoingCallRejected)
{
    for (int code : {486, 603})
    {
        SCOPED_TRACE(code);
        // A manager of its own keeps the events and the failure code of one round out of the next.
        DumUa local;
        // The ACK is part of the script: a failure response to an INVITE has to be acknowledged
        // even though no session came of it.
        Sipp sipp(dir, "uas_reject" + std::to_string(code),
                  expect("request=\"INVITE\"") + kTrying + finalResponse(code) +
                      expect("request=\"ACK\""),
                  0, false);
        call(local, sipp.port);
        EXPECT_EQ(0, sipp.result()) << sipp.proc->output();
        ASSERT_TRUE(local.rec.waitFor("onTerminated"));
        EXPECT_EQ(code, local.rec.lastFailureCode.load());
        // The final response has a To tag, but a failure opens no dialog, so onNewSession(client)
        // is missing from the expected string while it stays in the filter.
        EXPECT_EQ("onTrying onFailure onTerminated ",
                  joined(local.rec.only(
                      {"onTrying", "onNewSession(client)", "onFailure", "onTerminated"})));
        // A refusal by the peer is a failure for the caller, unlike the Ended that the refusing
        // side reports for its own reject.
        EXPECT_EQ(InviteSessionHandler::GeneralFailure, local.rec.terminatedReason.load());
    }
}

TEST_F(DumSipp, OutgoingCallCancelledAfterRinging)
{
    // the 487 answers the INVITE, not the CANCEL last received
    std::string invite487 = finalResponse(487);
    // 12 is the length of "[last_CSeq:]". After the CANCEL that keyword would give the CANCEL's
    // CSeq, and the response would not match the INVITE. The Via can stay, as both requests share
    // the branch.
    invite487.replace(invite487.find("[last_CSeq:]"), 12, "CSeq: 1 INVITE");
    // The CANCEL gets its own 200 before the INVITE gets the 487, which the caller then
    // acknowledges.
    Sipp sipp(dir, "uas_cancel",
              expect("request=\"INVITE\"") + kTrying + kRing + expect("request=\"CANCEL\"") +
                  kAnswer200 + invite487 + expect("request=\"ACK\""),
              0, false);
    call(ua, sipp.port);
    // A CANCEL may go out once a provisional response has arrived. The 180 is also what creates
    // the session that lastClient refers to.
    ASSERT_TRUE(ua.rec.waitFor("onProvisional")) << sipp.proc->output();
    ua.rec.lastClient->end();
    EXPECT_EQ(0, sipp.result()) << sipp.proc->output();
    ASSERT_TRUE(ua.rec.waitFor("onTerminated"));
    EXPECT_EQ(InviteSessionHandler::Cancelled, ua.rec.terminatedReason.load());
}

// A 407 is checked for the Proxy-Authorization it brings back; a 401 is
// verified by SIPp itself (it checks Authorization headers only).
TEST_F(DumSipp, OutgoingCallChallengedWith407And401)
{
    for (int code : {407, 401})
    {
        SCOPED_TRACE(code);
        DumUa local;
        // The realm has to be the one named in the challenge below, or no credential is found and
        // the call fails.
        local.profile->setDigestCredential("sipp.test", "alice", "secret");
        // Both rounds use the same digest parameters; the status code and the name of the
        // challenge header are what differ.
        std::string challenge = R"(
  <send>
    <![CDATA[
      SIP/2.0 )" + std::to_string(code) +
                                R"( Authenticate
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      )" + (code == 407 ? "Proxy-Authenticate" : "WWW-Authenticate") +
                                R"(: Digest realm="sipp.test", nonce="4a6f7e1c", qop="auth"
      Content-Length: 0

    ]]>
  </send>
)";
        std::string check;
        // For 407 the pattern checks the form of the header: 32 hexadecimal digits in the response
        // and a count of 00000001 for the first use of the nonce. For 401 SIPp works out the
        // digest itself: a match jumps to the label good and sends the 200, a mismatch runs on
        // into a 403 and then jumps to the end.
        if (code == 407)
            check = expect("request=\"INVITE\"",
                           "Proxy-Authorization: Digest username=\\\"alice\\\", "
                           "realm=\\\"sipp.test\\\", nonce=\\\"4a6f7e1c\\\", "
                           "uri=\\\"sip:bob@[^\\\"]*\\\", "
                           "response=\\\"[0-9a-f]{32}\\\", cnonce=\\\"[0-9a-f]+\\\", nc=00000001, "
                           "qop=auth") +
                    kOk;
        else
            check = R"(
  <recv request="INVITE" auth="true">
    <action><verifyauth assign_to="authvalid" username="alice" password="secret"/></action>
  </recv>
  <nop hide="true" test="authvalid" next="good"/>
)" + finalResponse(403) +
                    expect("request=\"ACK\"") + "  <nop next=\"end\"/>\n  <label id=\"good\"/>\n" +
                    kOk;
        // The label end is the target of the jump after the 403. That jump exists in the 401
        // script alone, so the label is added there alone.
        std::string tail = expect("request=\"ACK\"") + expect("request=\"BYE\"") + kAnswer200 +
                           (code == 401 ? "  <label id=\"end\"/>\n" : "");
        // Two INVITEs are expected: the first is challenged and acknowledged, the second brings
        // the credentials and is dealt with by the middle part.
        Sipp sipp(dir, "uas_auth" + std::to_string(code),
                  expect("request=\"INVITE\"") + challenge + expect("request=\"ACK\"") + check +
                      tail,
                  0, false);
        call(local, sipp.port);
        ASSERT_TRUE(local.rec.waitFor("onConnected(client)")) << sipp.proc->output();
        local.rec.lastClient->end();
        EXPECT_EQ(0, sipp.result()) << sipp.proc->output();
        // The challenge was met inside the manager, so the application hears nothing of the first
        // refusal.
        EXPECT_EQ(0, local.rec.count("onFailure"));
    }
}
