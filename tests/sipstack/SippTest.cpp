// The stack against SIPp on loopback: SIPp as caller and as callee over UDP
// and TCP, a CANCEL answered with 487, and a MESSAGE that SIPp answers late,
// after our retransmissions.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "SipPeers.h"
#include "TestSupport.h"
#include "resip/rutil/Timer.h"
#include "resip/stack/Helper.h"
#include "resip/stack/SipStack.h"
#include "resip/stack/StackThread.h"

using namespace resip;

namespace
{

// A stack with a single transport of the given type. The tests name no fixed port for it but ask
// transport->port() when they build an address.
struct Agent : testsupport::StackAgent
{
    explicit Agent(TransportType type) : StackAgent(type, 0, opts()) {}
    // Static because the constructor calls it for the argument of the base class, before the Agent
    // itself exists.
    static SipStack::Options opts()
    {
        SipStack::Options o;
        // With T1 at 100 ms, a fifth of SIP's usual 500 ms, unanswered UDP requests are repeated
        // after 100, 300 and 700 ms.
        o.T1 = 100;
        return o;
    }
    std::unique_ptr<SipMessage> next(int ms = 10000)
    {
        return testsupport::nextSipMessage(stack, ms);
    }
    Uri uri(const char* user, int port) const
    {
        Uri u;
        u.user() = user;
        u.host() = "127.0.0.1";
        u.port() = port;
        // A URI with a numeric host and no transport parameter means UDP, so TCP has to be named.
        if (transport->transport() == TCP)
            u.param(p_transport) = "tcp";
        return u;
    }
};

// Puts the choice of scenario first, then the remote address if there is one, then the common
// options. SIPp as callee gets an empty remote, as it waits for calls.
std::vector<std::string> sippArgs(const std::vector<std::string>& scenario, TransportType type,
                                  int sippPort, const std::string& remote)
{
    std::vector<std::string> argv = {"sipp"};
    argv.insert(argv.end(), scenario.begin(), scenario.end());
    if (!remote.empty())
        argv.push_back(remote);
    // With -m 1 SIPp ends after one call, so its exit status is the result of that call. The
    // timeout of 20s with -timeout_error turns a stuck call into a failure before the 30 s wait in
    // sippCallsUs() is over. An option and its value must stay neighbours in this list.
    std::vector<std::string> rest = {"-m",        "1",
                                     "-i",        "127.0.0.1",
                                     "-p",        std::to_string(sippPort),
                                     "-t",        type == TCP ? "t1" : "u1",
                                     "-nostdin",  "-timeout",
                                     "20s",       "-timeout_error",
                                     "-trace_err"};
    argv.insert(argv.end(), rest.begin(), rest.end());
    return argv;
}

// Answers INVITE with 180 and 200, takes the ACK, answers BYE with 200.
void answerCall(Agent& a, std::atomic<bool>& done)
{
    // One tag for both answers: a 200 with another To tag than the 180 would look like the answer
    // of a second callee and open another dialog.
    Data tag = Helper::computeTag();
    while (!done)
    {
        // The short wait brings the loop back to the done flag at least every 200 ms. A timeout
        // gives null, and an ACK passes both branches below, since it is never answered.
        std::unique_ptr<SipMessage> m = a.next(200);
        if (!m || !m->isRequest())
            continue;
        if (m->method() == INVITE)
        {
            SipMessage ringing;
            Helper::makeResponse(ringing, *m, 180);
            ringing.header(h_To).param(p_tag) = tag;
            a.stack.send(ringing);
            SipMessage ok;
            Helper::makeResponse(ok, *m, 200);
            ok.header(h_To).param(p_tag) = tag;
            // The 200 to an INVITE has to carry a Contact, the address for later requests of the
            // dialog.
            ok.header(h_Contacts).push_back(NameAddr(a.uri("bob", a.transport->port())));
            a.stack.send(ok);
        }
        else if (m->method() == BYE)
        {
            a.stack.send(std::unique_ptr<SipMessage>(Helper::makeResponse(*m, 200)));
        }
    }
}

void sippCallsUs(TransportType type)
{
    Agent bob(type);
    std::atomic<bool> done{false};
    // The thread works on bob and done by reference, so it has to be joined before either goes out
    // of scope.
    std::thread tu(answerCall, std::ref(bob), std::ref(done));
    int sippPort = testsupport::freeUdpTcpPort();
    testsupport::ChildProcess sipp(sippArgs({"-sn", "uac"}, type, sippPort,
                                            "127.0.0.1:" + std::to_string(bob.transport->port())));
    int status = sipp.wait(30000);
    // Set only after SIPp has ended, because the thread must still answer the BYE that closes the
    // call.
    done = true;
    tu.join();
    // Checked after the join: a fatal check before it could leave the function with the thread
    // still running, and destroying a joinable std::thread ends the program.
    EXPECT_EQ(status, 0) << sipp.output();
}

void weCallSipp(TransportType type)
{
    Agent alice(type);
    int sippPort = testsupport::freeUdpTcpPort();
    testsupport::ChildProcess sipp(sippArgs({"-sn", "uas"}, type, sippPort, ""));
    // over UDP the INVITE is retransmitted until SIPp listens
    if (type == TCP)
    {
        // TCP has no such second chance, as connecting to a port where nobody listens yet is
        // refused.
        ASSERT_TRUE(testsupport::waitForTcpPort("127.0.0.1", sippPort));
    }

    Uri target = alice.uri("service", sippPort);
    std::unique_ptr<SipMessage> inv(
        Helper::makeInvite(NameAddr(target), NameAddr(alice.uri("alice", alice.transport->port())),
                           NameAddr(alice.uri("alice", alice.transport->port()))));
    alice.stack.send(*inv);
    std::unique_ptr<SipMessage> r;
    // Provisional answers such as 180 come before the final one, so the loop reads on while the
    // code is below 200.
    do
    {
        r = alice.next();
        ASSERT_NE(r, nullptr) << sipp.output();
    } while (r->header(h_StatusLine).statusCode() < 200);
    ASSERT_EQ(r->header(h_StatusLine).statusCode(), 200);

    // The ACK for a 200 is a request of its own that the caller has to build. It goes to the
    // Contact of the 200 and takes To from there, because that header now holds the callee's tag.
    // From, Call-ID and the CSeq number repeat the INVITE.
    Uri remote = r->header(h_Contacts).front().uri();
    SipMessage ack;
    ack.makeRequest(ACK, remote);
    ack.header(h_To) = r->header(h_To);
    ack.header(h_From) = inv->header(h_From);
    ack.header(h_CallId) = inv->header(h_CallId);
    ack.header(h_CSeq).sequence() = inv->header(h_CSeq).sequence();
    ack.header(h_CSeq).method() = ACK;
    ack.header(h_MaxForwards).value() = 70;
    alice.stack.send(ack);

    // Copying the ACK takes over the dialog's headers and target. The BYE then needs its own
    // method in both places and a CSeq number one above the INVITE's.
    SipMessage bye = ack;
    bye.header(h_RequestLine).method() = BYE;
    bye.header(h_CSeq).sequence() = inv->header(h_CSeq).sequence() + 1;
    bye.header(h_CSeq).method() = BYE;
    // The BYE is a transaction of its own and must not go out with a Via taken over from the ACK.
    bye.remove(h_Vias);
    alice.stack.send(bye);
    r = alice.next();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->header(h_StatusLine).statusCode(), 200);
    EXPECT_EQ(r->method(), BYE);
    // SIPp ends with 0 only if its scenario ran through, so this confirms the callee's view of the
    // call.
    EXPECT_EQ(sipp.wait(20000), 0) << sipp.output();
}

TEST(SippTest, SippCallsUsOverUdp)
{
    sippCallsUs(UDP);
}

TEST(SippTest, SippCallsUsOverTcp)
{
    sippCallsUs(TCP);
}

TEST(SippTest, WeCallSippOverUdp)
{
    weCallSipp(UDP);
}

TEST(SippTest, WeCallSippOverTcp)
{
    weCallSipp(TCP);
}

// A response must repeat the CSeq of its request. After the CANCEL, last_CSeq would name CANCEL,
// so the number of the INVITE is saved in seq at the start and the 487 writes its CSeq line from
// it. The three answers share one To tag, and the scenario ends only when the ACK for the 487 has
// come.
const char* const kCancelScenario = R"XML(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="callee that is cancelled">
  <recv request="INVITE">
    <action>
      <ereg regexp="[0-9]+" search_in="hdr" header="CSeq:" assign_to="seq" />
    </action>
  </recv>
  <send>
    <![CDATA[
SIP/2.0 180 Ringing
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:[local_ip]:[local_port];transport=[transport]>
Content-Length: 0

]]>
  </send>
  <recv request="CANCEL" />
  <send>
    <![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]>
  </send>
  <send>
    <![CDATA[
SIP/2.0 487 Request Terminated
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
CSeq: [$seq] INVITE
Content-Length: 0

]]>
  </send>
  <recv request="ACK" />
</scenario>
)XML";

// The pause must be long enough for at least two repeats of the request. With the Agent's T1,
// copies follow 100 and 300 ms after the first, both well inside the 700 ms.
const char* const kLateAnswerScenario = R"XML(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="answers the retransmission only">
  <recv request="MESSAGE" />
  <pause milliseconds="700" />
  <send>
    <![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag02[call_number]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]>
  </send>
</scenario>
)XML";

TEST(SippTest, CancelledInviteEndsWith487AndOurAck)
{
    // Declared before the child process and so destroyed after it, which keeps the scenario file
    // in place while SIPp runs.
    testsupport::TempDir dir;
    dir.write("cancel.xml", kCancelScenario);
    Agent alice(UDP);
    int sippPort = testsupport::freeUdpTcpPort();
    testsupport::ChildProcess sipp(sippArgs({"-sf", dir.file("cancel.xml")}, UDP, sippPort, ""));
    std::unique_ptr<SipMessage> inv(
        Helper::makeInvite(NameAddr(alice.uri("service", sippPort)),
                           NameAddr(alice.uri("alice", alice.transport->port()))));
    alice.stack.send(*inv);
    std::unique_ptr<SipMessage> r;
    // A CANCEL may follow only after a provisional answer. The 180 also shows that the scenario
    // has moved on to the step that expects the CANCEL.
    do
    {
        r = alice.next();
        ASSERT_NE(r, nullptr) << sipp.output();
    } while (r->header(h_StatusLine).statusCode() != 180);
    alice.stack.send(std::unique_ptr<SipMessage>(Helper::makeCancel(*inv)));
    bool saw200 = false, saw487 = false;
    // The 200 belongs to the CANCEL and the 487 to the INVITE. These are separate transactions, so
    // either may arrive first, and the method tells them apart.
    for (int i = 0; i < 2; ++i)
    {
        do
        {
            r = alice.next();
            ASSERT_NE(r, nullptr) << sipp.output();
        } while (r->header(h_StatusLine).statusCode() < 200);
        saw200 |= r->method() == CANCEL && r->header(h_StatusLine).statusCode() == 200;
        saw487 |= r->method() == INVITE && r->header(h_StatusLine).statusCode() == 487;
    }
    EXPECT_TRUE(saw200);
    EXPECT_TRUE(saw487);
    // The ACK for the 487 is the last step of the scenario and the test sends none, so status 0
    // also shows that our stack sent it.
    EXPECT_EQ(sipp.wait(20000), 0) << sipp.output();
}

TEST(SippTest, NonInviteIsRetransmittedUntilAnswered)
{
    testsupport::TempDir dir;
    dir.write("late.xml", kLateAnswerScenario);
    Agent alice(UDP);
    int sippPort = testsupport::freeUdpTcpPort();
    testsupport::ChildProcess sipp(sippArgs({"-sf", dir.file("late.xml")}, UDP, sippPort, ""));
    std::unique_ptr<SipMessage> msg(
        Helper::makeRequest(NameAddr(alice.uri("service", sippPort)),
                            NameAddr(alice.uri("alice", alice.transport->port())), MESSAGE));
    // Handed over once; the further copies come from the stack.
    alice.stack.send(*msg);
    std::unique_ptr<SipMessage> r = alice.next();
    ASSERT_NE(r, nullptr) << sipp.output();
    EXPECT_EQ(r->header(h_StatusLine).statusCode(), 200);
    EXPECT_EQ(sipp.wait(20000), 0) << sipp.output();
    // SIPp counted our retransmissions while it paused: "MESSAGE  1  <retrans>"
    std::string out = sipp.output();
    // The last such row holds the final counts.
    std::size_t row = out.rfind("----------> MESSAGE");
    ASSERT_NE(row, std::string::npos) << out;
    // 19 is the length of the searched text: ten dashes, the arrow head, a blank and the seven
    // letters of MESSAGE. The stream therefore starts at the two counts.
    std::istringstream fields(out.substr(row + 19));
    int messages = 0, retrans = 0;
    fields >> messages >> retrans;
    EXPECT_EQ(messages, 1);
    // A lower limit only, because the copy due at 700 ms falls together with the end of the pause
    // and may or may not be counted.
    EXPECT_GE(retrans, 2) << out;
}

} // namespace
