/*
 * Tests how TransportUtils opens TCP connections through an HTTPS proxy, and how it reads the
 * proxy settings. The fixture resets the static settings and installs a property reader backed by
 * a map, so a test can either set the proxy directly and open just the tunnel, or fill the map and
 * go through openTcpConn. A scripted proxy gives chosen replies and logs the requests, a real
 * tinyproxy checks Basic authentication, and an echo server plays the destination. Throughout, a
 * returned true means failure, with the reason in the error buffer.
 */
#include "NetTestUtil.h"
#include "TestSupport.h"
#include "TransportUtils.h"
#include "resip/rutil/Data.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using brevanto::TransportUtils;

namespace brevanto
{
// Gives the tests the bare tunnel step, so its error text and its handling of the socket can be
// checked without the direct connection that openTcpConn falls back to.
class TransportUtilsTestAccess
{
public:
    static bool tunnel(const std::string& host, unsigned short port, int* sock, char* err,
                       bool keepOpen)
    {
        return TransportUtils::httpsProxyConnOpen(host, port, sock, err, keepOpen);
    }
};
} // namespace brevanto

using brevanto::TransportUtilsTestAccess;

namespace
{

std::map<std::string, std::string> gProperties;
// Just the address of this variable is used: SetUp passes it as a facade pointer that is not null.
int gFacade;

// Stands in for the facade's property access.
bool readProperty(const char* key, char* value, unsigned int size, char* err)
{
    // A missing key is a failure, while a key with an empty value is a successful read of an empty
    // text. CheckProxySettings relies on this difference.
    auto it = gProperties.find(key);
    if (it == gProperties.end())
    {
        value[0] = 0;
        std::snprintf(err, 256, "property not found");
        return true;
    }
    // The terminator needs a byte too, so a 512-byte buffer takes at most 511 characters. The
    // check comes before the copy, and a value that is too long leaves the buffer untouched.
    if (it->second.size() + 1 > size)
    {
        std::snprintf(err, 256, "field value buffer is too small!");
        return true;
    }
    std::memcpy(value, it->second.c_str(), it->second.size() + 1);
    return false;
}

// A TCP service on 127.0.0.1 that greets every connection with "DIRECT-OK\n"
// and then echoes.
class EchoServer
{
public:
    // The socket listens before the thread starts, so a client may connect as soon as the
    // constructor returns; the connection waits in the backlog until the loop accepts it.
    EchoServer()
    {
        mFd = testsupport::bindLoopback(SOCK_STREAM, &mPort);
        listen(mFd, 8);
        mThread = std::thread([this] { loop(); });
    }
    // The thread is joined before the descriptors are closed, because the loop uses mFd and
    // mClients without a lock. The select timeout bounds how long an idle loop takes to see mStop.
    ~EchoServer()
    {
        mStop = true;
        mThread.join();
        close(mFd);
        for (int c : mClients)
            close(c);
    }
    unsigned short port() const { return static_cast<unsigned short>(mPort); }

private:
    void loop()
    {
        while (!mStop)
        {
            // select overwrites the set with the ready descriptors, so it is filled again from the
            // live clients in each round.
            fd_set set;
            FD_ZERO(&set);
            FD_SET(mFd, &set);
            int maxFd = mFd;
            for (int c : mClients)
            {
                FD_SET(c, &set);
                maxFd = std::max(maxFd, c);
            }
            // 20000 microseconds, so mStop is looked at about every 20 ms when nothing arrives.
            timeval tv = {0, 20000};
            if (select(maxFd + 1, &set, nullptr, nullptr, &tv) <= 0)
                continue;
            if (FD_ISSET(mFd, &set))
            {
                int c = accept(mFd, nullptr, nullptr);
                if (c >= 0)
                {
                    nettest::writeAll(c, "DIRECT-OK\n");
                    mClients.push_back(c);
                }
            }
            // A client accepted just above is already in mClients but was not in the set given to
            // select, so its first data is read in the next round.
            for (size_t i = 0; i < mClients.size(); ++i)
            {
                int c = mClients[i];
                if (c < 0 || !FD_ISSET(c, &set))
                    continue;
                char buf[1024];
                ssize_t n = recv(c, buf, sizeof(buf), 0);
                if (n <= 0)
                {
                    close(c);
                    // The slot is marked instead of erased so that the index loop stays valid; the
                    // marked entries are dropped in the pass below.
                    mClients[i] = -1;
                    continue;
                }
                nettest::writeAll(c, std::string(buf, static_cast<size_t>(n)));
            }
            std::vector<int> alive;
            for (int c : mClients)
                if (c >= 0)
                    alive.push_back(c);
            mClients.swap(alive);
        }
    }
    int mFd = -1;
    int mPort = 0;
    std::vector<int> mClients;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

// The scripted proxy of the testbed with its replies.
class ScriptedProxy
{
public:
    // Each reply name becomes one argument of the script, which plays them in order. The script
    // announces its port on stdout; if that does not come within 10 seconds, mPort stays 0, which
    // the tests catch with ASSERT_GT before connecting.
    explicit ScriptedProxy(const std::vector<std::string>& replies)
    {
        std::vector<std::string> argv = {
            "/usr/bin/python3", testsupport::sourceDir() + "/testbed/net/scripted_proxy.py",
            "--log", mDir.file("requests.log")};
        argv.insert(argv.end(), replies.begin(), replies.end());
        mProc.reset(new testsupport::ChildProcess(argv));
        if (mProc->waitForOutput("LISTENING ", 10000))
        {
            std::string out = mProc->output();
            // The 10 skips the length of "LISTENING " so that atoi starts at the digits.
            mPort = std::atoi(out.c_str() + out.find("LISTENING ") + 10);
        }
    }
    int port() const { return mPort; }
    // The request heads received so far.
    std::vector<std::string> requests() const
    {
        std::vector<std::string> heads;
        std::ifstream in(mDir.file("requests.log"));
        std::string line;
        while (std::getline(in, line))
        {
            // JSON string of latin-1 text: unescape \r, \n, \" and \\.
            std::string s;
            // The bounds leave out the surrounding quotes. For the seven characters "a\r\n" with
            // its quotes, index 1 gives a, indexes 2 and 3 give CR, 4 and 5 give LF, and the
            // closing quote at 6 is not reached.
            for (size_t i = 1; i + 1 < line.size(); ++i)
            {
                if (line[i] == '\\' && i + 2 < line.size())
                {
                    char e = line[++i];
                    s += e == 'r' ? '\r' : e == 'n' ? '\n' : e;
                }
                else
                {
                    s += line[i];
                }
            }
            heads.push_back(s);
        }
        return heads;
    }

private:
    testsupport::TempDir mDir;
    std::unique_ptr<testsupport::ChildProcess> mProc;
    int mPort = 0;
};

// tinyproxy on 127.0.0.1 with Basic authentication for alice:s3cret.
class Tinyproxy
{
public:
    Tinyproxy()
    {
        // Another process can take the port between freePort and tinyproxy's own bind, so a start
        // that does not answer within 5 seconds is tried again with a new port, five times at
        // most.
        for (int attempt = 0; attempt < 5 && !mOk; ++attempt)
        {
            mPort = testsupport::freePort(true);
            mDir.write("tinyproxy.conf", "Port " + std::to_string(mPort) +
                                             "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                                             "Allow 127.0.0.1\nBasicAuth alice s3cret\n"
                                             "DisableViaHeader Yes\nLogLevel Info\nPidFile \"" +
                                             mDir.file("pid") + "\"\n");
            // With -d tinyproxy stays in the foreground, so the ChildProcess object holds the real
            // server and not a parent that exits after forking.
            mProc.reset(new testsupport::ChildProcess(
                {"tinyproxy", "-d", "-c", mDir.file("tinyproxy.conf")}));
            mOk = testsupport::waitForTcpPort("127.0.0.1", mPort, 5000);
        }
    }
    bool ok() const { return mOk; }
    int port() const { return mPort; }
    std::string output() const { return mProc ? mProc->output() : ""; }

private:
    testsupport::TempDir mDir;
    std::unique_ptr<testsupport::ChildProcess> mProc;
    int mPort = 0;
    bool mOk = false;
};

// Tells a tunnel from a direct connection: through a proxy the socket's peer is the proxy's port,
// otherwise it is the destination's.
int peerPort(int fd)
{
    sockaddr_in a;
    socklen_t len = sizeof(a);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    return ntohs(a.sin_port);
}

// Reads with the same TransportUtils function as the product code, and the newline stays in the
// result. The buffer starts zeroed and the limit is one below its size, which leaves room for the
// terminator.
std::string readLine(int fd)
{
    char line[128] = {0};
    unsigned length = 0;
    char err[256];
    TransportUtils::readLine(fd, line, 127, &length, err);
    return line;
}

int newTcpSocket()
{
    return socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
}

// The settings in TransportUtils are static and outlive a test, so SetUp puts them back to a known
// state: no server, no credentials, not in use. TearDown takes away the facade pointer and the
// reader, so that neither stays installed after the test.
class ProxyTunnel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gProperties.clear();
        TransportUtils::setBreapiCallBack(reinterpret_cast<brevanto::CBrevantoAPI*>(&gFacade));
        TransportUtils::setPropertyReader(readProperty);
        TransportUtils::setHttpsProxyServer("");
        TransportUtils::setHttpsProxyServerAuth("");
        TransportUtils::setHttpsProxyServerInUse(false);
        TransportUtils::setHttpProxyServer("");
        TransportUtils::setHttpProxyServerAuth("");
        TransportUtils::setHttpProxyServerInUse(false);
    }
    void TearDown() override
    {
        TransportUtils::setBreapiCallBack(nullptr);
        TransportUtils::setPropertyReader(nullptr);
    }
    // Sets the proxy straight in TransportUtils and bypasses gProperties. That suits tests that
    // call the tunnel step directly; those that go through openTcpConn fill the map instead.
    void useProxy(int port, const std::string& credentials)
    {
        TransportUtils::setHttpsProxyServer("127.0.0.1:" + std::to_string(port));
        TransportUtils::setHttpsProxyServerAuth(credentials);
        TransportUtils::setHttpsProxyServerInUse(true);
    }
};

} // namespace

// Runs one scripted proxy per case and checks the result, the error text and, where given, the
// exact bytes of the requests. The cases cover credentials sent at once, a repeated request after
// a 407, and replies that must end the attempt.
TEST_F(ProxyTunnel, ScriptedProxyAnswers)
{
    // The space before the first CR LF and the upper-case HOST are part of the expected bytes. The
    // empty line that ends the head is added in each case, after any authentication header.
    const std::string target = "CONNECT 127.0.0.1:4242 HTTP/1.1 \r\nHOST 127.0.0.1:4242\r\n";
    const std::string aliceAuth = "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n";
    struct Case
    {
        const char* name;
        std::vector<std::string> replies;
        std::string credentials;
        bool failed;
        std::string error;
        std::vector<std::string> expectedRequests;
    };
    // An empty list of requests means that the log is not compared. After a 407 the second request
    // repeats the realm it was given, so a realm holding CR LF could add header lines of its own;
    // that case therefore expects an error and no second request.
    const std::vector<Case> cases = {
        {"open", {"200"}, "", false, "", {target + "\r\n"}},
        {"preemptive basic", {"200"}, "alice:s3cret", false, "", {target + aliceAuth + "\r\n"}},
        {"challenged basic",
         {"407-basic", "200-http10"},
         "alice:s3cret",
         false,
         "",
         {target + aliceAuth + "\r\n",
          target + "Proxy-Authenticate: Basic Realm=\"Brevanto Proxy\"\r\n" + aliceAuth + "\r\n"}},
        {"challenge without realm",
         {"407-norealm", "200"},
         "",
         false,
         "",
         {target + "\r\n",
          target + "Proxy-Authenticate: Basic Realm=\"\"\r\nProxy-Authorization: Basic \r\n\r\n"}},
        {"407 twice", {"407-basic", "407-basic"}, "bob:x", true, "too many tries!", {}},
        {"403", {"403"}, "", true, "FAILED! connection to https proxy failed", {}},
        {"403 after 407",
         {"407-basic", "403"},
         "",
         true,
         "FAILED! connection to https proxy failed",
         {}},
        {"digest",
         {"407-digest"},
         "",
         true,
         "FAILED! digest proxy authentication is not supported",
         {}},
        {"digest without nonce",
         {"407-digest-nononce"},
         "",
         true,
         "FAILED! no nonce value in resposne",
         {}},
        {"realm with CR LF",
         {"407-crlf-realm"},
         "",
         true,
         "FAILED! invalid realm value in resposne",
         {target + "\r\n"}},
        {"oversized reply head", {"407-huge"}, "", true, "FAILED! proxy reply head too large", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptedProxy proxy(c.replies);
        ASSERT_GT(proxy.port(), 0);
        useProxy(proxy.port(), c.credentials);
        int sock = newTcpSocket();
        char err[256] = {0};
        // Port 4242 has no listener in this test. It just has to appear in the CONNECT line, as
        // the scripted proxy itself provides what follows its reply.
        bool failed = TransportUtilsTestAccess::tunnel("127.0.0.1", 4242, &sock, err, false);
        EXPECT_EQ(failed, c.failed);
        EXPECT_EQ(std::string(err), c.error);
        if (!failed)
        {
            // Positioned right after the reply head.
            EXPECT_EQ(readLine(sock), "TUNNEL-OK\n");
            close(sock);
        }
        else
        {
            // With keepOpen false a failed tunnel sets the caller's descriptor to -1, so there is
            // nothing left to close here.
            EXPECT_EQ(sock, -1);
        }
        if (!c.expectedRequests.empty())
        {
            EXPECT_EQ(proxy.requests(), c.expectedRequests);
        }
        // Two requests and no third: the attempt is given up after the second 407.
        if (c.name == std::string("407 twice"))
        {
            EXPECT_EQ(proxy.requests().size(), 2u);
        }
    }
}

// With keepOpen true the descriptor keeps its value after a failure and still belongs to the
// caller, who has to close it. The proxy accepts the request but never answers, so the wait must
// end by itself.
TEST_F(ProxyTunnel, KeepOpenLeavesTheSocketAndSilenceTimesOut)
{
    ScriptedProxy proxy({"silent"});
    ASSERT_GT(proxy.port(), 0);
    useProxy(proxy.port(), "");
    int sock = newTcpSocket();
    int keep = sock;
    char err[256] = {0};
    EXPECT_TRUE(TransportUtilsTestAccess::tunnel("127.0.0.1", 4242, &sock, err, true));
    EXPECT_STREQ(err, "no reponse from proxy!");
    EXPECT_EQ(sock, keep);
    close(sock);
}

TEST_F(ProxyTunnel, SettingsErrors)
{
    char err[256] = {0};
    int sock = newTcpSocket();
    // SetUp left the HTTPS proxy not in use, so the tunnel step refuses before any proxy is
    // involved.
    EXPECT_TRUE(TransportUtilsTestAccess::tunnel("127.0.0.1", 4242, &sock, err, false));
    EXPECT_STREQ(err, "connections over non secure proxies not supported!");

    // A server text without its port connects to port 0.
    TransportUtils::setHttpsProxyServer("127.0.0.1");
    TransportUtils::setHttpsProxyServerInUse(true);
    sock = newTcpSocket();
    EXPECT_TRUE(TransportUtilsTestAccess::tunnel("127.0.0.1", 4242, &sock, err, false));
    // Position 0 means the text starts with this prefix; what follows it is not compared.
    EXPECT_EQ(std::string(err).find("error at connect!! "), 0u) << err;
}

TEST_F(ProxyTunnel, RefusedTunnelFallsBackToADirectConnection)
{
    EchoServer echo;
    ScriptedProxy proxy({"403"});
    ASSERT_GT(proxy.port(), 0);
    // The proxy is given as a property, so this also covers openTcpConn picking up the settings
    // through the installed reader.
    gProperties["network::proxy_https::server"] = "127.0.0.1:" + std::to_string(proxy.port());
    sockaddr_in dest;
    std::memset(&dest, 0, sizeof(dest));
    dest.sin_family = AF_INET;
    dest.sin_port = htons(echo.port());
    dest.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = -1;
    char err[256];
    EXPECT_FALSE(TransportUtils::openTcpConn(dest, true, -1, -1, false, &sock, err));
    // The peer is the echo server itself, which shows a direct connection; the single logged
    // request below shows that the proxy was asked first.
    EXPECT_EQ(peerPort(sock), echo.port());
    EXPECT_EQ(readLine(sock), "DIRECT-OK\n");
    EXPECT_EQ(proxy.requests().size(), 1u);
    close(sock);
}

TEST_F(ProxyTunnel, TinyproxyWithBasicAuthentication)
{
    EchoServer echo;
    Tinyproxy tiny;
    ASSERT_TRUE(tiny.ok()) << tiny.output();
    gProperties["network::proxy_https::server"] = "127.0.0.1:" + std::to_string(tiny.port());
    gProperties["network::proxy_https::authentication"] = "alice:s3cret";
    int sock = -1;
    char err[256];
    ASSERT_FALSE(TransportUtils::openTcpConn(std::string("127.0.0.1"), echo.port(), false, -1, -1,
                                             false, &sock, err))
        << err;
    // Through the proxy: connected to tinyproxy, talking to the echo server.
    EXPECT_EQ(peerPort(sock), tiny.port());
    EXPECT_EQ(readLine(sock), "DIRECT-OK\n");
    long sent = 0;
    EXPECT_FALSE(TransportUtils::sendBuffer(sock, "ping\n", 5, &sent, err));
    EXPECT_EQ(readLine(sock), "ping\n");
    close(sock);

    // Wrong credentials: tinyproxy answers 407 and closes, so the tunnel
    // fails and the connection is made directly.
    gProperties["network::proxy_https::authentication"] = "alice:wrong";
    sock = -1;
    ASSERT_FALSE(TransportUtils::openTcpConn(std::string("127.0.0.1"), echo.port(), false, -1, -1,
                                             false, &sock, err));
    EXPECT_EQ(peerPort(sock), echo.port());
    // The call succeeded, yet the buffer still holds the reason why the tunnel failed. Callers
    // must go by the return value and not by whether the text is empty.
    EXPECT_STREQ(err, "FAILED! connection to https proxy failed");
    close(sock);
}

TEST_F(ProxyTunnel, CheckProxySettings)
{
    gProperties["network::proxy_http::server"] = "web.proxy:3128";
    gProperties["network::proxy_http::authentication"] = "";
    gProperties["network::proxy_https::server"] = "tls.proxy:8443";
    gProperties["network::proxy_https::authentication"] = "u:p";
    // All four properties are present here; the empty authentication value is a successful read
    // and yields empty credentials.
    TransportUtils::checkProxySettings();
    EXPECT_TRUE(TransportUtils::isHttpProxyServerInUse());
    EXPECT_EQ(TransportUtils::getHttpProxyServer(), "web.proxy:3128");
    EXPECT_EQ(TransportUtils::getHttpProxyAuthentication(), "");
    EXPECT_TRUE(TransportUtils::isHttpsProxyServerInUse());
    EXPECT_EQ(TransportUtils::getHttpsProxyServer(), "tls.proxy:8443");
    EXPECT_EQ(TransportUtils::getHttpsProxyAuthentication(), "u:p");

    // Server emptied: not in use, old texts kept. Authentication key gone:
    // previous credentials kept.
    gProperties["network::proxy_https::server"] = "";
    // Erasing the key makes the reader report a failure, unlike the empty value of the first pass,
    // which would have replaced the credentials.
    gProperties.erase("network::proxy_http::authentication");
    gProperties["network::proxy_http::server"] = "other.proxy:3128";
    TransportUtils::setHttpProxyServerAuth("kept:1");
    TransportUtils::checkProxySettings();
    EXPECT_FALSE(TransportUtils::isHttpsProxyServerInUse());
    EXPECT_EQ(TransportUtils::getHttpsProxyServer(), "tls.proxy:8443");
    EXPECT_EQ(TransportUtils::getHttpProxyServer(), "other.proxy:3128");
    EXPECT_EQ(TransportUtils::getHttpProxyAuthentication(), "kept:1");

    // A value too long for the 512-byte buffer counts as not set.
    gProperties["network::proxy_http::server"] = std::string(600, 'x');
    TransportUtils::checkProxySettings();
    EXPECT_FALSE(TransportUtils::isHttpProxyServerInUse());

    // Without the facade nothing changes.
    TransportUtils::setBreapiCallBack(nullptr);
    gProperties["network::proxy_https::server"] = "new.proxy:1";
    TransportUtils::checkProxySettings();
    // Still off from the second pass, when the server property was empty. Had the new value been
    // read, both the flag and the server text would have changed.
    EXPECT_FALSE(TransportUtils::isHttpsProxyServerInUse());
    EXPECT_EQ(TransportUtils::getHttpsProxyServer(), "tls.proxy:8443");
}
