// An engine account (in a process of its own, see EndToEndSupport.h) with
// SIPp peers on 127.0.0.1, without a proxy: it calls a SIPp answerer that
// echoes RTP and hears its own tone back; it is called by SIPp, answers (by
// itself or through the user agent) and hears its tone echoed, and the call
// ends with a clean BYE; and it calls a SIPp answerer whose media go to this
// test's own sockets, where its RFC 2833 DTMF arrive and where a re-INVITE
// of the peer moves its media.
#include "AudioAnalysis.h"
#include "EndToEndSupport.h"
#include "SippScenario.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using calltest::pause;
using calltest::peakLevel;
using calltest::Peer;
using calltest::PeerOptions;
using calltest::ss;

namespace
{

const int kIncoming = 1, kConnected = 6, kDisconnected = 7, kReinviteSucceeded = 9;

// SIPp once on 127.0.0.1 with its media (and RTP echo) on a port of its own.
struct SippPeer
{
    SippPeer(const testsupport::TempDir& dir, const std::string& name, const std::string& body,
             const std::string& target, bool echo)
    {
        std::string refs;
        if (body.find("assign_to=\"all,") != std::string::npos)
            refs = "  <Reference variables=\"all,contact,from\"/>\n";
        dir.write(name + ".xml", std::string(sipptest::kHeader) + body + refs + "</scenario>\n");
        port = testsupport::freePort(false);
        mediaPort = testsupport::freeUdpPortBlock(4);
        std::vector<std::string> argv = {"sipp",
                                         "-sf",
                                         dir.file(name + ".xml"),
                                         "-m",
                                         "1",
                                         "-i",
                                         "127.0.0.1",
                                         "-p",
                                         std::to_string(port),
                                         "-mi",
                                         "127.0.0.1",
                                         "-mp",
                                         std::to_string(mediaPort),
                                         "-nostdin",
                                         "-timeout",
                                         "40s",
                                         "-timeout_error",
                                         "-nd",
                                         "-trace_msg",
                                         "-message_file",
                                         dir.file(name + ".msg"),
                                         "-trace_err",
                                         "-error_file",
                                         dir.file(name + ".err")};
        if (echo)
            argv.push_back("-rtp_echo");
        if (!target.empty())
            argv.push_back(target);
        proc.reset(new testsupport::ChildProcess(argv));
        messages = dir.file(name + ".msg");
    }
    int result(int ms = 40000) { return proc->wait(ms); }
    int port = 0;
    int mediaPort = 0;
    std::string messages;
    std::unique_ptr<testsupport::ChildProcess> proc;
};

// The answerer's SDP (PCMU and telephone events) in its given version, its
// media on the port that `port` stands for.
std::string peerSdp(int version, const char* port)
{
    return "      v=0\n"
           "      o=peer 1 " + std::to_string(version) + " IN IP4 127.0.0.1\n"
           "      s=-\n"
           "      c=IN IP4 127.0.0.1\n"
           "      t=0 0\n"
           "      m=audio " + std::string(port) + " RTP/AVP 0 [$te]\n"
           "      a=rtpmap:0 PCMU/8000\n"
           "      a=rtpmap:[$te] telephone-event/8000\n"
           "      a=fmtp:[$te] 0-15\n";
}

const std::string kUasAnswer = R"(
  <recv request="INVITE" crlf="true">
    <action>
      <ereg regexp="sip:[^>;]*" search_in="hdr" header="Contact:" check_it="true" assign_to="contact"/>
      <ereg regexp=".*" search_in="hdr" header="From:" check_it="true" assign_to="from"/>
      <ereg regexp="a=rtpmap:([0-9]+) telephone-event" search_in="body" check_it="true" assign_to="all,te"/>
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
      Contact: <sip:peer@[local_ip]:[local_port]>
      Content-Length: 0

    ]]>
  </send>
  <send retrans="500">
    <![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Contact: <sip:peer@[local_ip]:[local_port]>
      Content-Type: application/sdp
      Content-Length: [len]

)" + peerSdp(1, "@PORT@") + R"(
    ]]>
  </send>
  <recv request="ACK" crlf="true"/>
)";

const std::string kByeReceived = std::string("\n  <recv request=\"BYE\"/>") + sipptest::kAnswer200;

// The answerer's re-INVITE with its media on another port.
const std::string kReinvite = R"(
  <send retrans="500">
    <![CDATA[
      INVITE [$contact] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:peer@[local_ip]:[local_port]>;tag=[pid]SIPpTag01[call_number]
      To:[$from]
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: <sip:peer@[local_ip]:[local_port]>
      Max-Forwards: 70
      Content-Type: application/sdp
      Content-Length: [len]

)" + peerSdp(2, "@PORT2@") + R"(
    ]]>
  </send>
  <recv response="100" optional="true"/>
  <recv response="200"/>
  <send>
    <![CDATA[
      ACK [$contact] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:peer@[local_ip]:[local_port]>;tag=[pid]SIPpTag01[call_number]
      To:[$from]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
)";

std::string replaced(std::string s, const std::string& what, const std::string& with)
{
    for (size_t at; (at = s.find(what)) != std::string::npos;)
        s.replace(at, what.size(), with);
    return s;
}

// What the engine sends to one port: RTP packets by payload type, and the
// events of RFC 2833 packets (4-byte payloads of a dynamic type).
class RtpSink
{
public:
    RtpSink()
    {
        mFd = testsupport::bindLoopback(SOCK_DGRAM, &mPort);
        mThread = std::thread([this] { loop(); });
    }
    ~RtpSink()
    {
        mRunning = false;
        mThread.join();
        close(mFd);
    }
    int port() const { return mPort; }
    int audio() const { return mAudio; }
    std::vector<int> events()
    {
        std::lock_guard<std::mutex> g(mMutex);
        return mEvents;
    }

private:
    void loop()
    {
        unsigned char b[2048];
        while (mRunning)
        {
            pollfd p{mFd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            ssize_t n = recv(mFd, b, sizeof(b), 0);
            if (n < 12 || (b[0] >> 6) != 2)
                continue;
            size_t header = 12 + 4 * (b[0] & 0x0f);
            if ((b[0] & 0x10) && static_cast<size_t>(n) >= header + 4)
                header += 4 + 4 * ((b[header + 2] << 8) | b[header + 3]);
            int pt = b[1] & 0x7f;
            if (pt == 0)
                ++mAudio;
            else if (pt >= 96 && static_cast<size_t>(n) == header + 4)
            {
                std::lock_guard<std::mutex> g(mMutex);
                if (mEvents.empty() || mEvents.back() != b[header])
                    mEvents.push_back(b[header]);
            }
        }
    }
    int mFd = -1;
    int mPort = 0;
    std::atomic<bool> mRunning{true};
    std::atomic<int> mAudio{0};
    std::mutex mMutex;
    std::vector<int> mEvents;
    std::thread mThread;
};

} // namespace

class EndToEndSipp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(stun.ok()) << stun.output();
        ASSERT_NE(0, relay.port()) << relay.output();
    }
    void TearDown() override
    {
        if (HasFailure() && party)
            ADD_FAILURE() << "engine: " << party->events() << "\n" << party->output();
    }
    void startParty(bool autoAnswer = false)
    {
        PeerOptions o;
        o.user = "bob";
        o.stunPort = stun.port();
        o.relayPort = relay.port();
        o.autoAnswer = autoAnswer;
        o.toneHz = 440;
        party.reset(new Peer(dir, o));
        ASSERT_TRUE(party->ok()) << party->startError();
    }
    std::string target(const SippPeer& s) const
    {
        return "sip:peer@127.0.0.1:" + std::to_string(s.port);
    }

    testsupport::TempDir dir;
    nettest::StunServer stun;
    calltest::Relay relay;
    std::unique_ptr<Peer> party;
};

// The engine calls SIPp, which answers and echoes the RTP: the engine plays
// out its own tone; its hang-up is SIPp's BYE.
TEST_F(EndToEndSipp, CallsAnEchoAndHearsItself)
{
    ASSERT_NO_FATAL_FAILURE(startParty());
    const std::string body =
        replaced(kUasAnswer, "@PORT@", "[media_port]") + std::string(kByeReceived);
    SippPeer sipp(dir, "echo", body, "", true);
    std::string callId, text;
    ASSERT_TRUE(party->cmd("call " + target(sipp), &callId)) << callId;
    ASSERT_TRUE(party->waitFor(ss(kConnected, callId))) << party->events() << sipp.proc->output();
    pause(2000);
    EXPECT_TRUE(party->cmd("hangup " + callId, &text)) << text;
    EXPECT_EQ(0, sipp.result()) << sipp.proc->output();
    EXPECT_TRUE(party->waitFor(ss(kDisconnected, callId)));
    party->quit();
    EXPECT_GT(peakLevel(party->playout(), 440), 500) << "the echo was not played out";
}

// SIPp calls the engine, which answers by itself (auto-answer) or through
// the user agent's answer; SIPp echoes the media and ends with a BYE.
class EndToEndSippCallsIn : public EndToEndSipp, public ::testing::WithParamInterface<bool>
{
};

TEST_P(EndToEndSippCallsIn, AnswersAndEndsOnBye)
{
    const bool autoAnswer = GetParam();
    ASSERT_NO_FATAL_FAILURE(startParty(autoAnswer));
    std::string invite = replaced(sipptest::kInviteSdp, "m=audio 6000", "m=audio [media_port]");
    const std::string body = invite + sipptest::expect("response=\"100\" optional=\"true\"") +
                             sipptest::expect("response=\"180\" optional=\"true\"") +
                             sipptest::expect("response=\"200\" rrs=\"true\"") + sipptest::kAck +
                             "  <pause milliseconds=\"3000\"/>\n" +
                             sipptest::inDialog("BYE", 2, "") +
                             sipptest::expect("response=\"200\"");
    SippPeer sipp(dir, "caller", body, "127.0.0.1:" + std::to_string(party->sipPort()), true);
    ASSERT_TRUE(party->waitFor("ss:" + std::to_string(kIncoming) + ":")) << party->events();
    if (!autoAnswer)
    {
        std::string text;
        EXPECT_TRUE(party->cmd("answer", &text)) << text;
    }
    EXPECT_TRUE(party->waitFor("ss:" + std::to_string(kConnected) + ":")) << party->events();
    EXPECT_EQ(0, sipp.result()) << sipp.proc->output();
    EXPECT_TRUE(party->waitFor("ss:" + std::to_string(kDisconnected) + ":"));
    std::string text;
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return party->cmd("calls", &text) && text == "0"; }, 5000))
        << text;
    party->quit();
    EXPECT_GT(peakLevel(party->playout(), 440), 500) << "the echo was not played out";
}

INSTANTIATE_TEST_SUITE_P(Answer, EndToEndSippCallsIn, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i)
                         { return i.param ? "ByItself" : "ThroughTheUserAgent"; });

// The engine calls a SIPp answerer whose media go to a socket of this test:
// the digits sent out of band arrive there as RFC 2833 events; the peer's
// re-INVITE moves the engine's media to a second socket.
TEST_F(EndToEndSipp, DtmfArrivesAndReinviteRedirectsMedia)
{
    ASSERT_NO_FATAL_FAILURE(startParty());
    RtpSink first, second;
    const std::string body = replaced(kUasAnswer, "@PORT@", std::to_string(first.port())) +
                             "  <pause milliseconds=\"4000\"/>\n" +
                             replaced(kReinvite, "@PORT2@", std::to_string(second.port())) +
                             kByeReceived;
    SippPeer sipp(dir, "media", body, "", false);
    std::string callId, text;
    ASSERT_TRUE(party->cmd("call " + target(sipp), &callId)) << callId;
    ASSERT_TRUE(party->waitFor(ss(kConnected, callId))) << party->events() << sipp.proc->output();
    EXPECT_TRUE(testsupport::waitUntil([&] { return first.audio() > 10; }, 3000));
    for (int digit : {1, 5, 9})
    {
        EXPECT_TRUE(party->cmd("dtmf " + callId + " " + std::to_string(digit) + " 1", &text))
            << text;
        pause(400);
    }
    EXPECT_TRUE(testsupport::waitUntil([&] { return first.events().size() >= 3; }, 2000));
    EXPECT_EQ((std::vector<int>{1, 5, 9}), first.events());

    ASSERT_TRUE(party->waitFor(ss(kReinviteSucceeded, callId), 15000)) << party->events();
    EXPECT_TRUE(testsupport::waitUntil([&] { return second.audio() > 10; }, 3000))
        << "no media at the new address";
    pause(300);
    int before = first.audio();
    pause(500);
    EXPECT_EQ(before, first.audio()) << "media still go to the old address";

    EXPECT_TRUE(party->cmd("hangup " + callId, &text)) << text;
    EXPECT_EQ(0, sipp.result()) << sipp.proc->output();
}
