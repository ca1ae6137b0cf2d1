/*
 * Checks the border controller probe over loopback UDP: the text of the INVITE it builds and the
 * verdict it draws from what comes back. A scripted responder on its own thread passes each
 * datagram it receives to a plain function and sends back whatever that returns, so one way of
 * answering is one small function. The probe blocks its caller until it has a verdict, which is
 * why the responder has to be listening before the probe starts. The last test puts a SIPp process
 * in the responder's place.
 */
#include "BadSipBorderController.h"
#include "NetTestUtil.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using brevanto::BadSipBorderController;

namespace
{

// A scripted border-controller tester on 127.0.0.1: answers each INVITE
// with the datagrams its script gives, built from the request.
class ScriptedTester
{
public:
    // A plain function pointer, so a script keeps no state between requests. The returned
    // datagrams are sent in order, and an empty vector means no answer.
    typedef std::vector<std::string> (*Script)(const std::string& request);

    explicit ScriptedTester(Script script) : mScript(script)
    {
        // The socket is bound before the thread starts, so port() is valid and datagrams can queue
        // as soon as the constructor returns.
        mFd = testsupport::bindLoopback(SOCK_DGRAM, &mPort);
        mThread = std::thread([this] { loop(); });
    }
    ~ScriptedTester()
    {
        // The order matters: the loop sees the flag within one select timeout, the join waits for
        // that, and only then is the descriptor closed. Closing first would leave the thread
        // selecting on a dead or reused number.
        mStop = true;
        mThread.join();
        close(mFd);
    }
    int port() const { return mPort; }
    int requests() const { return mRequests; }
    std::string lastRequest() const { return mLast; }

private:
    void loop()
    {
        while (!mStop)
        {
            // Set and timeout are rebuilt on each turn because select() may overwrite both. The
            // 20000 microseconds, 20 ms, bound how long the destructor waits for the thread.
            fd_set set;
            FD_ZERO(&set);
            FD_SET(mFd, &set);
            timeval tv = {0, 20000};
            if (select(mFd + 1, &set, nullptr, nullptr, &tv) <= 0)
                continue;
            char buf[4096];
            sockaddr_in from;
            socklen_t len = sizeof(from);
            ssize_t n =
                recvfrom(mFd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0)
                continue;
            std::string request(buf, static_cast<size_t>(n));
            // Only the first request is kept; later ones raise the count but do not replace it.
            if (mRequests == 0)
                mLast = request;
            // Counted before the answer goes out, so a client that has received the answer finds
            // its request already in requests().
            ++mRequests;
            for (const std::string& d : mScript(request))
                sendto(mFd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    Script mScript;
    int mFd = -1;
    int mPort = 0;
    std::atomic<bool> mStop{false};
    std::atomic<int> mRequests{0};
    std::string mLast;
    std::thread mThread;
};

// Returns the whole line, name included, without its line end, or an empty string if the header is
// absent. For "\r\nVia: x\r\n" p is 0, the search from 2 finds e at 8, and substr(2, 6) gives
// "Via: x". Searching from p itself would find the leading line break again.
std::string header(const std::string& request, const std::string& name)
{
    std::string::size_type p = request.find("\r\n" + name + ": ");
    if (p == std::string::npos)
        return "";
    std::string::size_type e = request.find("\r\n", p + 2);
    return request.substr(p + 2, e - p - 2);
}

// The via argument is a complete header line, and an empty one leaves the header out. The other
// headers are echoed from the request, with a tag added to To as a SIP answerer does.
std::string response(const std::string& statusLine, const std::string& via,
                     const std::string& request)
{
    std::string r = statusLine + "\r\n";
    if (!via.empty())
        r += via + "\r\n";
    r += header(request, "From") + "\r\n" + header(request, "To") + ";tag=77\r\n" +
         header(request, "Call-ID") + "\r\n" + header(request, "CSeq") +
         "\r\nContent-Length: 0\r\n\r\n";
    return r;
}

std::vector<std::string> correct(const std::string& req)
{
    return {response("SIP/2.0 200 OK", header(req, "Via"), req)};
}
std::vector<std::string> compactVia(const std::string& req)
{
    std::string via = header(req, "Via");
    // substr(5) cuts off "Via: " so the value can follow the short name "v: ". The second,
    // comma-separated entry must not disturb the verdict, which rests on the first.
    return {response("SIP/2.0 200 OK", "v: " + via.substr(5) + ",SIP/2.0/UDP 10.9.9.9:5060", req)};
}
std::vector<std::string> rewriting(const std::string& req)
{
    // Address and branch both differ from what was sent, as if something on the path had rewritten
    // the Via.
    return {response("SIP/2.0 200 OK", "Via: SIP/2.0/UDP 10.0.0.5:5060;branch=abc123;rport", req)};
}
std::vector<std::string> noVia(const std::string& req)
{
    return {response("SIP/2.0 200 OK", "", req)};
}
std::vector<std::string> trying(const std::string& req)
{
    // The good 200 follows the 100 at once, yet the case expects a bad verdict: only the first
    // datagram counts.
    return {response("SIP/2.0 100 Trying", header(req, "Via"), req), correct(req)[0]};
}
std::vector<std::string> notSip(const std::string&)
{
    return {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"};
}
std::vector<std::string> request(const std::string& req)
{
    // The echoed INVITE carries an untouched Via, so this case fails only because it is a request
    // and not a response.
    return {req};
}
std::vector<std::string> silent(const std::string&)
{
    return {};
}

} // namespace

TEST(BorderController, CannedInvite)
{
    const std::string invite = BadSipBorderController::buildInvite("alice", "10.1.2.3");
    std::string::size_type end = invite.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    // Subtracting 4 skips the blank line itself, leaving the 428 bytes of the body.
    EXPECT_EQ(invite.size() - end - 4, 428u);
    EXPECT_EQ(invite.compare(0, 22, "INVITE sip:bsbct_test@"), 0);
    EXPECT_NE(invite.find("\r\nFrom: <sip:alice@"), std::string::npos);
    EXPECT_NE(invite.find("\r\nVia: SIP/2.0/UDP 10.1.2.3:5060;branch=z9hG4bK-d87543-"
                          "86451c4e0c56766a-1--d87543-;rport\r\n"),
              std::string::npos);
    // buildInvite() takes no port, so 5060 in the Via and 30025 here are fixed text, whatever port
    // the probe is sent from.
    EXPECT_NE(invite.find("\r\nContact: <sip:alice@10.1.2.3:30025>\r\n"), std::string::npos);
    EXPECT_NE(invite.find("\r\nUser-Agent: LinTalvo (Talvo-s2n1)\r\n"), std::string::npos);
    EXPECT_NE(invite.find("\r\nCQBM: 242\r\n\r\nv=0\r\n"), std::string::npos);
    std::string callId = header(invite, "Call-ID");
    // Only the length is checked: 9 characters of "Call-ID: ", 16 hex digits and the "@" make 26,
    // plus ten for the rest.
    EXPECT_EQ(callId.size(), std::string("Call-ID: 09368d761066f264@").size() + 10);
}

TEST(BorderController, JudgesTheFirstAnswer)
{
    struct Case
    {
        const char* name;
        ScriptedTester::Script script;
        bool good;
    };
    const Case cases[] = {{"correct", correct, true},      {"compact via", compactVia, true},
                          {"rewriting", rewriting, false}, {"no via", noVia, false},
                          {"100 first", trying, false},    {"not sip", notSip, false},
                          {"request back", request, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptedTester tester(c.script);
        int port = testsupport::freePort(false);
        // Preset to the opposite of the expected verdict, so a probe that forgets to store its
        // result fails below.
        BadSipBorderController::lastBorderControllerTestResult = !c.good;
        EXPECT_EQ(BadSipBorderController::isBorderControllerOk("alice", "127.0.0.1", port,
                                                               "127.0.0.1", tester.port()),
                  c.good);
        EXPECT_EQ(BadSipBorderController::lastBorderControllerTestResult, c.good);
        // One request means that any answer, good or bad, ends the probe without a resend.
        EXPECT_EQ(tester.requests(), 1);
    }
}

TEST(BorderController, SilentServerAndUnbindableAddress)
{
    ScriptedTester tester(silent);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(BadSipBorderController::isBorderControllerOk(
        "alice", "127.0.0.1", testsupport::freePort(false), "127.0.0.1", tester.port()));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    // Four requests in about four seconds fit a wait of roughly one second after each; the bound
    // leaves 100 ms for timer slack.
    EXPECT_GE(ms, 3900);
    EXPECT_EQ(tester.requests(), 4);

    // Not an address of this host: nothing is sent and the path counts as
    // good.
    ScriptedTester other(correct);
    // The responder would give a correct answer, so the true result alone proves little. The zero
    // request count below shows that the probe never sent.
    EXPECT_TRUE(BadSipBorderController::isBorderControllerOk("alice", "192.0.2.1", 5060,
                                                             "127.0.0.1", other.port()));
    EXPECT_EQ(other.requests(), 0);
}

TEST(BorderController, AgainstSipp)
{
    int port = testsupport::freePort(false);
    testsupport::ChildProcess sipp(
        {"sipp", "-sf", testsupport::sourceDir() + "/testbed/net/bsbct_uas.xml", "-i", "127.0.0.1",
         "-p", std::to_string(port), "-m", "1", "-nostdin", "-timeout", "20s"});
    // SIPp is ready once it has bound its port.
    bool bound = false;
    // Up to 250 polls of 20 ms give SIPp about five seconds. The port no longer being free is the
    // sign that it has bound it.
    for (int i = 0; i < 250 && !bound; ++i)
    {
        bound = !nettest::udpPortFree("127.0.0.1", port);
        if (!bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(bound) << sipp.output();
    EXPECT_TRUE(BadSipBorderController::isBorderControllerOk(
        "alice", "127.0.0.1", testsupport::freePort(false), "127.0.0.1", port));
}
