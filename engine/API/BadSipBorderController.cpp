/*
 * Tests whether SIP gets through the network path unharmed by sending a canned INVITE over UDP and
 * judging the first datagram that comes back. isBorderControllerOk runs the exchange: it takes the
 * message from buildInvite, repeats it while no answer arrives and hands the answer to
 * parseReponse. That passes only a 200 response whose topmost Via still carries a branch with the
 * standard prefix, using readResponse and branchOf to pick the text apart. The verdict is returned
 * and also kept in a static member that holds the result of the latest finished test. Local socket
 * trouble counts as a pass, silence as a fail.
 */
#include "BadSipBorderController.h"

#include "resip/rutil/Data.h"
#include "resip/rutil/Log.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

// Log lines from this source go under the SIP subsystem.
#define RESIPROCATE_SUBSYSTEM resip::Subsystem::SIP

namespace brevanto
{

// Starts true, so the controller counts as good until a test says otherwise.
bool BadSipBorderController::lastBorderControllerTestResult = true;

namespace
{
// Fixed values of the provider's test service.
const char* const kTesterHost = "bsbct.brevanto.net";
// Appears only in the From address; the request itself is addressed to kTesterHost.
const char* const kProxyHost = "sip.brevanto.net";
const char* const kCallIdToken = "YnNiY3Rlc3";

// This body is exactly 428 bytes long, the number buildInvite writes as a literal Content-Length.
// Any edit here must change that number too.
const char* const kBody = "v=0\r\n"
                          "o=TalvoProject 1 395326261 IN IP4 10.0.0.5\r\n"
                          "s=Brevanto Talvo\r\n"
                          "c=IN IP4 10.0.0.5\r\n"
                          "t=0 0\r\n"
                          "m=audio 5004 RTP/AVP 103 97 100 101 0 8 102 3 106 117 13\r\n"
                          "a=rtpmap:103 ISAC/16000\r\n"
                          "a=rtpmap:97 IPCMWB/16000\r\n"
                          "a=rtpmap:100 EG711U/8000\r\n"
                          "a=rtpmap:101 EG711A/8000\r\n"
                          "a=rtpmap:0 PCMU/8000\r\n"
                          "a=rtpmap:8 PCMA/8000\r\n"
                          "a=rtpmap:102 iLBC/8000\r\n"
                          "a=rtpmap:3 GSM/8000\r\n"
                          "a=rtpmap:106 audio/telephone-event/8000\r\n"
                          "a=rtpmap:117 red/8000\r\n"
                          "a=rtpmap:13 CN/8000\r\n";

// The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
// 127 would give where char is signed.
std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Strips spaces and tabs only; callers have removed the line ending already. A string of nothing
// but blanks gives an empty one.
std::string trim(const std::string& s)
{
    std::string::size_type b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return "";
    std::string::size_type e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// The parts of a SIP response that the test judges: the status line and
// the first value of the topmost Via. False when the bytes are no SIP
// message; *isResponse tells a request apart.
bool readResponse(const std::string& msg, bool* isResponse, int* status, bool* hasVia,
                  std::string* firstVia)
{
    *isResponse = false;
    *hasVia = false;
    // Lines are split at the line feed and a carriage return before it is optional, so bare LF
    // endings are accepted too.
    std::string::size_type eol = msg.find('\n');
    if (eol == std::string::npos)
        return false;
    std::string line = msg.substr(0, eol);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.compare(0, 8, "SIP/2.0 ") != 0)
    {
        // A request line: method, URI and version.
        std::string::size_type sp = line.rfind(' ');
        // For "OPTIONS sip:a SIP/2.0" the text after the last space matches, so this returns true
        // with *isResponse still false. The headers of a request are not looked at.
        return sp != std::string::npos && line.compare(sp + 1, std::string::npos, "SIP/2.0") == 0;
    }
    // "SIP/2.0 200" is the shortest valid line, 11 characters with the digits at 8 to 10. A reason
    // phrase is optional but must be set off by a space, so "SIP/2.0 2000" is rejected.
    if (line.size() < 11 || !std::isdigit(static_cast<unsigned char>(line[8])) ||
        !std::isdigit(static_cast<unsigned char>(line[9])) ||
        !std::isdigit(static_cast<unsigned char>(line[10])) ||
        (line.size() > 11 && line[11] != ' '))
        return false;
    *isResponse = true;
    *status = (line[8] - '0') * 100 + (line[9] - '0') * 10 + (line[10] - '0');

    // Header lines up to the blank line; folded lines continue the last one.
    std::string::size_type pos = eol + 1;
    // Holds the header being collected. It can be judged only when the next unfolded line or the
    // end shows that no continuation follows.
    std::string current;
    bool sawEnd = false;
    // Returns false for a line without a colon, which makes the whole message invalid. Once the
    // first Via is found the later headers pass unchecked, and so does the empty string that
    // current holds at the start.
    auto finish = [&](const std::string& header)
    {
        if (*hasVia || header.empty())
            return true;
        std::string::size_type colon = header.find(':');
        if (colon == std::string::npos)
            return false;
        std::string name = lower(trim(header.substr(0, colon)));
        // "v" is the compact form of Via in SIP.
        if (name == "via" || name == "v")
        {
            // One Via line may list several hops separated by commas; the part before the first
            // comma is the topmost. Without a comma find gives npos and substr keeps the whole
            // value.
            std::string value = header.substr(colon + 1);
            *firstVia = trim(value.substr(0, value.find(',')));
            *hasVia = true;
        }
        return true;
    };
    while (pos < msg.size())
    {
        std::string::size_type next = msg.find('\n', pos);
        std::string l = msg.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        // A last line without a line feed moves pos to the end, which stops the loop.
        pos = next == std::string::npos ? msg.size() : next + 1;
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        if (l.empty())
        {
            sawEnd = true;
            break;
        }
        if (l[0] == ' ' || l[0] == '\t')
        {
            // A folded line is joined with a single space, so a Via broken before ";branch=" is
            // still read whole.
            current += " " + trim(l);
            continue;
        }
        if (!finish(current))
            return false;
        current = l;
    }
    // The last header has no following line to trigger its check, so it is judged here.
    if (!finish(current))
        return false;
    // Without the blank line that closes the headers the message counts as cut off and is refused.
    return sawEnd;
}

// The branch parameter of a Via value, or empty.
std::string branchOf(const std::string& via)
{
    // Starting at the first semicolon skips the protocol and host. With ";rport;branch=z9hG4bK1",
    // "rport" has no equals sign and is passed over, then the next parameter yields "z9hG4bK1".
    std::string::size_type semi = via.find(';');
    while (semi != std::string::npos)
    {
        std::string::size_type end = via.find(';', semi + 1);
        std::string param = trim(
            via.substr(semi + 1, end == std::string::npos ? std::string::npos : end - semi - 1));
        std::string::size_type eq = param.find('=');
        if (eq != std::string::npos && lower(trim(param.substr(0, eq))) == "branch")
            return trim(param.substr(eq + 1));
        semi = end;
    }
    return "";
}
} // namespace

// Only user and localAddress vary; tag, branch and Call-ID are constants, so every test sends the
// same transaction identifiers.
std::string BadSipBorderController::buildInvite(const std::string& user,
                                                const std::string& localAddress)
{
    std::string m;
    m += std::string("INVITE sip:bsbct_test@") + kTesterHost + ":5060 SIP/2.0\r\n";
    m += std::string("To: <sip:bsbct_test@") + kTesterHost + ":5060>\r\n";
    m += "From: <sip:" + user + "@" + kProxyHost + ">;tag=c95f8627\r\n";
    // rport asks the responder to answer to the port the datagram really came from, so the reply
    // finds the socket even if it isn't bound to 5060.
    m += "Via: SIP/2.0/UDP " + localAddress +
         ":5060;branch=z9hG4bK-d87543-86451c4e0c56766a-1--d87543-;rport\r\n";
    m += std::string("Call-ID: 09368d761066f264@") + kCallIdToken + "\r\n";
    m += "CSeq: 1 INVITE\r\n";
    m += "Contact: <sip:" + user + "@" + localAddress + ":30025>\r\n";
    m += "Max-Forwards: 70\r\n";
    m += "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, SUBSCRIBE,PUBLISH, MESSAGE\r\n";
    m += "Content-Type: application/sdp\r\n";
    m += "User-Agent: LinTalvo (Talvo-s2n1)\r\n";
    m += "Content-Length: 428\r\n";
    m += "CQBM: 242\r\n";
    m += "\r\n";
    m += kBody;
    return m;
}

// True only for a response that passes all checks; an empty datagram, a non-SIP answer and a
// request give false.
bool BadSipBorderController::parseReponse(const char* datagram, int length)
{
    if (!datagram || length <= 0)
        return false;
    const std::string msg(datagram, static_cast<size_t>(length));
    bool isResponse = false;
    int status = 0;
    bool hasVia = false;
    std::string via;
    if (!readResponse(msg, &isResponse, &status, &hasVia, &via))
    {
        WarningLog(<< "parseReponse(): the answer is no SIP message");
        return false;
    }
    if (!isResponse)
        return false;
    // Exactly 200 is wanted, so a provisional 100 or 180 fails as well.
    if (status != 200)
    {
        StackLog(<< "parseReponse(): bad border controller! status " << status);
        return false;
    }
    // RFC 3261 branches begin with these seven characters. A missing branch comes back empty from
    // branchOf and fails the same comparison. What follows the prefix is not compared.
    if (!hasVia || branchOf(via).compare(0, 7, "z9hG4bK") != 0)
    {
        WarningLog(<< "parseReponse(): bad border controller!");
        return false;
    }
    return true;
}

bool BadSipBorderController::isBorderControllerOk(std::string user, const char* localAddress,
                                                  long localPort, const char* serverAddress,
                                                  long serverPort)
{
    // The verdict stays true unless an answer is judged bad or all tries time out, so a failed
    // bind or receive does not blame the controller.
    bool result = true;
    int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0)
    {
        ErrLog(<< "isBorderControllerOk(): failed to bind to port: " << localPort);
        lastBorderControllerTestResult = true;
        return true;
    }
    sockaddr_in local;
    std::memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<unsigned short>(localPort));
    inet_pton(AF_INET, localAddress ? localAddress : "", &local.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0)
    {
        ErrLog(<< "isBorderControllerOk(): error at connect! " << errno);
    }
    else
    {
        sockaddr_in server;
        std::memset(&server, 0, sizeof(server));
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<unsigned short>(serverPort));
        inet_pton(AF_INET, serverAddress ? serverAddress : "", &server.sin_addr);
        const std::string invite = buildInvite(user, localAddress ? localAddress : "");
        // Each try waits up to one second, so a silent server blocks the caller for about four
        // seconds.
        for (int tries = 1; tries <= 4; ++tries)
        {
            // The result is ignored: a failed send looks like a lost datagram and the next try
            // repeats it.
            sendto(fd, invite.data(), invite.size(), 0, reinterpret_cast<sockaddr*>(&server),
                   sizeof(server));
            // The set and the timeout are rebuilt on each try because select may modify both.
            fd_set set;
            FD_ZERO(&set);
            FD_SET(fd, &set);
            timeval tv = {1, 0};
            int rc = select(fd + 1, &set, nullptr, nullptr, &tv);
            if (rc > 0)
            {
                char buf[2048 + 1];
                std::memset(buf, 0, sizeof(buf));
                ssize_t n = recv(fd, buf, 2048, 0);
                if (n > 0)
                    result = parseReponse(buf, static_cast<int>(n));
                // The first datagram settles the test, good or bad; no further try follows it.
                break;
            }
            // Reached when select timed out or failed; only the fourth such try turns the verdict
            // to false.
            if (tries == 4)
            {
                WarningLog(<< "isBorderControllerOk(): assume this controller bad!");
                result = false;
            }
        }
    }
    close(fd);
    lastBorderControllerTestResult = result;
    return result;
}

} // namespace brevanto
