// Calls per second: one engine account on 127.0.0.1 with auto-answer (the
// SIP user agent, call control, the media engine on the null sound device,
// the connection pool behind a loopback STUN server), called by SIPp at a
// given rate; every call is answered, acknowledged and ended with a BYE,
// and SIPp echoes the engine's RTP back while the call lasts.
// Prints the rate achieved and the failures.
//
//   calls_bench [-r <calls per second>] [-m <calls>] [-l <calls at once>]
//
// One call at a time by default: auto-answer takes only the call in focus,
// and a call that comes in while another one runs waits (call waiting)
// until the user answers it, so SIPp would time it out.
//
// Needs sipp and coturn's turnserver on the PATH.
#include "AudioAnalysis.h"
#include "EngineParty.h"
#include "NetTestUtil.h"
#include "TestSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{

// The peer's media address is another loopback address than the
// engine's, so that the answer offers the direct path.
const char* const kScenario = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="calls per second">
  <send retrans="500">
    <![CDATA[
      INVITE sip:bench@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: bench <sip:bench@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: sip:sipp@[local_ip]:[local_port]
      Max-Forwards: 70
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=sipp 1 1 IN IP4 127.0.0.2
      s=-
      c=IN IP4 127.0.0.2
      t=0 0
      m=audio [media_port] RTP/AVP 0
      a=rtpmap:0 PCMU/8000

    ]]>
  </send>
  <recv response="100" optional="true"/>
  <recv response="180" optional="true"/>
  <recv response="200" rrs="true"/>
  <send>
    <![CDATA[
      ACK [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: bench <sip:bench@[remote_ip]:[remote_port]>[peer_tag_param]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <send retrans="500">
    <![CDATA[
      BYE [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: bench <sip:bench@[remote_ip]:[remote_port]>[peer_tag_param]
      Call-ID: [call_id]
      CSeq: 2 BYE
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="200"/>
</scenario>
)";

// The cumulative value of a counter line of SIPp's final statistics screen.
long counter(const std::string& out, const std::string& name)
{
    size_t at = out.rfind(name);
    if (at == std::string::npos)
        return -1;
    size_t line = out.find('\n', at);
    std::string text = out.substr(at, line == std::string::npos ? std::string::npos : line - at);
    size_t bar = text.rfind('|');
    return bar == std::string::npos ? -1 : atol(text.c_str() + bar + 1);
}

} // namespace

int main(int argc, char** argv)
{
    int rate = 500, calls = 2000, limit = 1;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (!strcmp(argv[i], "-r"))
            rate = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "-m"))
            calls = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "-l"))
            limit = atoi(argv[i + 1]);
    }
    setenv("BRAPI_AUDIO_DEVICE", "null", 1);
    testsupport::TempDir dir;
    nettest::StunServer stun;
    if (!stun.ok())
    {
        fprintf(stderr, "no STUN server: %s\n", stun.output().c_str());
        return 1;
    }
    std::string silence = dir.file("silence.wav");
    testsupport::writeWave(silence, 8000, std::vector<int16_t>(800, 0));

    calltest::EngineParty party;
    calltest::PartyConfig config;
    config.user = "bench";
    config.stunPort = stun.port();
    config.autoAnswer = true;
    config.toneFile = silence;
    std::string err;
    if (party.start(config, err))
    {
        fprintf(stderr, "engine account: %s\n", err.c_str());
        return 1;
    }

    dir.write("cps.xml", kScenario);
    const int sippPort = testsupport::freePort(false);
    const int mediaPort = testsupport::freePort(false);
    auto begin = std::chrono::steady_clock::now();
    testsupport::ChildProcess sipp({"sipp",
                                    "-sf",
                                    dir.file("cps.xml"),
                                    "-r",
                                    std::to_string(rate),
                                    "-m",
                                    std::to_string(calls),
                                    "-l",
                                    std::to_string(limit),
                                    "-i",
                                    "127.0.0.1",
                                    "-p",
                                    std::to_string(sippPort),
                                    "-mi",
                                    "127.0.0.2",
                                    "-mp",
                                    std::to_string(mediaPort),
                                    "-rtp_echo",
                                    "-recv_timeout",
                                    "5000",
                                    "-nostdin",
                                    "-nd",
                                    "-timeout",
                                    "600s",
                                    "-timeout_error",
                                    "-trace_err",
                                    "-error_file",
                                    dir.file("errors.log"),
                                    "127.0.0.1:" + std::to_string(party.sipPort())});
    int status = sipp.wait(610000);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    for (int i = 0; i < 500 && party.numCalls() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    const std::string out = sipp.output();
    long ok = counter(out, "Successful call");
    long failed = counter(out, "Failed call");
    printf("asked: %d calls at %d/s, at most %d at once\n", calls, rate, limit);
    printf("successful: %ld, failed: %ld, sipp exit: %d, engine calls left: %u\n", ok, failed,
           status, party.numCalls());
    printf("elapsed: %.2f s, rate achieved: %.1f calls/s\n", seconds,
           seconds > 0 ? (ok > 0 ? ok : 0) / seconds : 0.0);
    if (failed != 0)
    {
        // What SIPp saw of the first failures.
        std::string errors = dir.read("errors.log");
        printf("sipp errors (first lines):\n%s\n", errors.substr(0, 3000).c_str());
    }
    fflush(stdout);
    party.stopMedia();
    _exit(status == 0 && failed == 0 ? 0 : 1);
}
