// SIPp scenarios written at run time: the pieces of the messages SIPp sends
// towards our account and a runner that starts SIPp once on 127.0.0.1.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <cstdio>
#include <unistd.h>

#include "TestSupport.h"

namespace sipptest
{

// The XML declaration has to be the very first bytes of the scenario file, so this literal starts
// right after its parenthesis, without the newline the other pieces have. Sipp's constructor adds
// the closing scenario tag.
inline const char* const kHeader = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="t">
)";

// Opens the dialog with CSeq 1. SIPp fills in the bracketed keywords when it sends, [len] being
// the body length it works out itself. The From tag is spelled the same in the later requests,
// which keeps them in this dialog.
inline const char* const kInviteSdp = R"(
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
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=user1 53655765 2353687637 IN IP4 [local_ip]
      s=-
      c=IN IP4 [local_ip]
      t=0 0
      m=audio 6000 RTP/AVP 0
      a=rtpmap:0 PCMU/8000

    ]]>
  </send>
)";

// Acknowledges the answer to kInviteSdp, hence CSeq 1. [peer_tag_param] adds the To tag the peer
// chose in its response. There is no retrans attribute because an ACK gets no response that could
// stop the repeats.
inline const char* const kAck = R"(
  <send>
    <![CDATA[
      ACK [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: bob <sip:bob@[remote_ip]:[remote_port]>[peer_tag_param]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
)";

// Builds a request inside the dialog that kInviteSdp opened. The extra text lands between two
// header lines, so it must be empty or consist of whole lines, each ending in a newline. The
// number in cseq has to rise with each new request: the first one after the INVITE takes 2.
inline std::string inDialog(const std::string& method, int cseq, const std::string& extra,
                            const std::string& body = "")
{
    return R"(
  <send retrans="200">
    <![CDATA[
      )" + method +
           R"( [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: bob <sip:bob@[remote_ip]:[remote_port]>[peer_tag_param]
      Call-ID: [call_id]
      CSeq: )" +
           std::to_string(cseq) + " " + method + R"(
      Contact: sip:sipp@[local_ip]:[local_port]
      Max-Forwards: 70
)" + extra +
           R"(      Content-Length: [len]

)" + body + R"(
    ]]>
  </send>
)";
}

// The session version in the o= line is 2353687638, one above that of kInviteSdp, which marks the
// description as changed. dir is the bare attribute name: "sendonly" becomes "a=sendonly".
inline std::string reinvite(int cseq, const std::string& addr, const std::string& dir)
{
    return inDialog("INVITE", cseq, "      Content-Type: application/sdp\n",
                    "      v=0\n      o=user1 53655765 2353687638 IN IP4 [local_ip]\n      s=-\n"
                    "      c=IN IP4 " +
                        addr + "\n      t=0 0\n      m=audio 6000 RTP/AVP 0\n      a=" + dir +
                        "\n");
}

// An ACK repeats the CSeq number of the INVITE it confirms, so reinvite(2, ...) is followed by
// ackN(2).
inline std::string ackN(int cseq)
{
    return R"(
  <send>
    <![CDATA[
      ACK [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: bob <sip:bob@[remote_ip]:[remote_port]>[peer_tag_param]
      Call-ID: [call_id]
      CSeq: )" +
           std::to_string(cseq) +
           R"( ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
)";
}

// Echoes the headers that tie a response to the request received last. It adds no To tag and no
// body, so it fits requests within a dialog, such as BYE, whose To already has a tag.
inline const char* const kAnswer200 = R"(
  <send>
    <![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

    ]]>
  </send>
)";

// what is pasted in as attributes of the recv element: response="200" gives <recv
// response="200"></recv>. The regex goes into an XML attribute unescaped, so the caller has to
// write quotes, ampersands and less-than signs as entities. With check_it, a message that does not
// match fails the call.
inline std::string expect(const std::string& what, const std::string& regex = "")
{
    std::string action;
    if (!regex.empty())
        action = "<action><ereg regexp=\"" + regex +
                 "\" search_in=\"msg\" check_it=\"true\" assign_to=\"dummy\"/></action>";
    return "  <recv " + what + ">" + action + "</recv>\n";
}

struct Sipp
{
    // SIPp runs the scenario once towards (UAC) or for (UAS) our manager.
    Sipp(const testsupport::TempDir& dir, const std::string& name, const std::string& body,
         int dumPort, bool uac)
    {
        std::string file = dir.file(name + ".xml");
        // SIPp rejects a scenario that assigns a variable but never uses it. The Reference element
        // counts as the use, and it is added just when expect() has put a regex into the body.
        std::string refs = body.find("assign_to=\"dummy\"") != std::string::npos
                               ? "  <Reference variables=\"dummy\"/>\n"
                               : "";
        dir.write(name + ".xml", std::string(kHeader) + body + refs + "</scenario>\n");
        port = testsupport::freePort(false);
        // One call is made (-m 1), and -timeout_error turns the 30 s limit into a failure rather
        // than a normal end. -nd switches off SIPp's default reactions, such as answering an
        // unexpected BYE.
        std::vector<std::string> argv = {"sipp",
                                         "-sf",
                                         file,
                                         "-m",
                                         "1",
                                         "-i",
                                         "127.0.0.1",
                                         "-p",
                                         std::to_string(port),
                                         "-nostdin",
                                         "-timeout",
                                         "30s",
                                         "-timeout_error",
                                         "-nd",
                                         "-trace_msg",
                                         "-message_file",
                                         dir.file(name + ".msg")};
        messageFile = dir.file(name + ".msg");
        // A UAC needs a target address. A UAS waits on its own port, so dumPort plays no part
        // there.
        if (uac)
            argv.push_back("127.0.0.1:" + std::to_string(dumPort));
        proc.reset(new testsupport::ChildProcess(argv));
    }
    // SIPp's exit status (0: the scenario passed).
    int result(int ms = 30000) { return proc->wait(ms); }
    // True once SIPp's message trace holds text, polling for at most ms.
    bool traced(const std::string& text, int ms = 10000) const;
    int port = 0;
    std::string messageFile;
    std::unique_ptr<testsupport::ChildProcess> proc;
};

inline bool Sipp::traced(const std::string& text, int ms) const
{
    // Makes ms / 20 + 1 attempts, so 0 still looks once and 10000 looks up to 501 times. A trace
    // file that does not exist yet counts as text not found.
    for (int i = 0; i <= ms / 20; ++i)
    {
        FILE* f = fopen(messageFile.c_str(), "r");
        if (f)
        {
            std::string all;
            char buf[4096];
            size_t n;
            // The whole file is gathered before the search, so text that straddles two 4096-byte
            // reads is still found.
            while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
                all.append(buf, n);
            fclose(f);
            if (all.find(text) != std::string::npos)
                return true;
        }
        usleep(20 * 1000);
    }
    return false;
}

} // namespace sipptest
