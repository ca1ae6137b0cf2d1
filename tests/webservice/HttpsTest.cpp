/*
 * Checks how getHttpsResponse turns a web reply into a string map and how it reports trouble.
 * Ordinary replies are parsed into keys and values, raw ones are kept whole under one key, and a
 * failed connection yields a made-up map with Success=0 and a readable Failure beside the failed
 * flag. The testbed's request log is the second witness: it shows what reached the server, or that
 * nothing did. The proxy tests work through properties that stay set between calls.
 */
#include "WebServiceFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using brevanto::SslOpsHelper;
using brevanto::StringMap;

namespace
{
class Https : public WebServiceTest
{
protected:
    // Sends no body, which suits the plain fetches here; the test that posts calls the helper
    // directly. With raw set, the reply is not split into keys.
    StringMap get(const std::string& url, bool* failed, bool raw = false)
    {
        return SslOpsHelper::getHttpsResponse(failed, url, raw, nullptr, 0);
    }
};

TEST_F(Https, TrustedCertificateAndReplyParsed)
{
    // Starts at the opposite of the expected result, so the check proves that the call writes the
    // flag. The other tests here do the same for their first call.
    bool failed = true;
    StringMap reply = get(tb().baseUrl() + "/dll/app?class=DLL;proc=start", &failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(reply["Success"], "1");
    EXPECT_EQ(reply["registry:string:LoginURL"], tb().baseUrl() + "/dll/app?class=DLL;proc=login");
    // Must hold before the first element is read. The path then shows that the semicolons in the
    // query arrive unescaped.
    ASSERT_EQ(tb().requests().size(), 1u);
    EXPECT_EQ(tb().requests()[0].path, "/dll/app?class=DLL;proc=start");
}

// The first two cases trust the testbed's CA, so the wrong name or the unknown issuer is the sole
// reason for refusal. The third uses a good address and takes the trust away.
TEST_F(Https, UntrustedPeersAreRefused)
{
    const std::string path = "/dll/app?class=DLL;proc=start";
    struct
    {
        const char* name;
        std::string url;
        bool trustCa;
    } cases[] = {
        {"host name not in the certificate",
         "https://127.0.0.1:" + std::to_string(tb().webServicePort()) + path, true},
        {"certificate from an unknown CA",
         "https://localhost:" + std::to_string(tb().untrustedPort()) + path, true},
        {"testbed CA not trusted", tb().baseUrl() + path, false},
    };
    for (const auto& c : cases)
    {
        // The environment belongs to the whole process, so the trust is chosen anew in each round
        // and not inherited from the one before.
        if (c.trustCa)
            tb().trustCa();
        else
            unsetenv("SSL_CERT_FILE");
        bool failed = false;
        StringMap reply = get(c.url, &failed);
        EXPECT_TRUE(failed) << c.name;
        // Comparing the whole map shows that nothing besides the two made-up entries gets out of a
        // refused connection.
        EXPECT_EQ(reply,
                  (StringMap{{"Success", "0"}, {"Failure", "Connection lost. Please try again."}}))
            << c.name;
    }
    EXPECT_TRUE(tb().requests().empty()) << "no request may pass a failed handshake";
}

// An empty address is rejected with its own text, while a closed port gives the general connection
// text. Neither leaves a request at the server.
TEST_F(Https, EmptyUrlAndUnreachableHost)
{
    bool failed = false;
    StringMap reply = get("", &failed);
    EXPECT_TRUE(failed);
    EXPECT_EQ(reply["Failure"], "Invalid URI specified!");
    EXPECT_EQ(reply["Success"], "0");

    failed = false;
    int closed = testsupport::freePort();
    reply = get("https://localhost:" + std::to_string(closed) + "/", &failed);
    EXPECT_TRUE(failed);
    EXPECT_EQ(reply["Failure"], "Connection lost. Please try again.");
    EXPECT_TRUE(tb().requests().empty());
}

TEST_F(Https, RawRepliesKeepEveryByteAndPostsSendExactBodies)
{
    // The length is given because a plain C string would end at the zero byte, after 14 of the 26
    // bytes.
    const std::string body("Success=1\nzero\0byte=after\n", 26);
    tb().addFeed("zero.xml", body);
    bool failed = true;
    StringMap raw = get(tb().baseUrl() + "/feeds/zero.xml", &failed, true);
    EXPECT_FALSE(failed);
    EXPECT_EQ(raw, (StringMap{{"Success", "1"},
                              {"[raw https response]", "1"},
                              {"memory:string:RawResponse", body}}));
    // Before the zero byte stands "zero" with no equals sign, so that fragment adds no entry.
    StringMap parsed = get(tb().baseUrl() + "/feeds/zero.xml", &failed);
    EXPECT_EQ(parsed, (StringMap{{"Success", "1"}})) << "parsing ends at the zero byte";

    const std::string post("a=1&b=%3D;c=\"x\"", 15);
    // The length argument decides what is sent, not the string's end: 9 of the 15 bytes,
    // "a=1&b=%3D".
    StringMap echo = SslOpsHelper::getHttpsResponse(&failed, tb().baseUrl() + "/raw/echo", true,
                                                    post.c_str(), 9);
    EXPECT_EQ(echo["memory:string:RawResponse"], post.substr(0, 9));
    auto posts = tb().requestsMatching("/raw/echo");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].method, "POST");
    // The server's own record confirms the echo and shows that %3D was neither decoded nor escaped
    // again.
    EXPECT_EQ(posts[0].body, post.substr(0, 9));
}

// An HTTP error status is not a transport failure: the flag stays false and the page goes through
// the parser, where it gives no Success. An empty reply, by contrast, does count as a lost
// connection. Callers thus need both the flag and the Success key.
TEST_F(Https, ErrorPagesAreParsedLikeAnyReply)
{
    tb().setFaults("raw status 500\n");
    bool failed = true;
    StringMap reply = get(tb().baseUrl() + "/raw/echo", &failed);
    EXPECT_FALSE(failed);
    // Uses find because operator[] would insert the missing key.
    EXPECT_TRUE(reply.find("Success") == reply.end());
    StringMap raw = get(tb().baseUrl() + "/raw/echo", &failed, true);
    EXPECT_EQ(raw["memory:string:RawResponse"], "<html><body>error 500</body></html>\n");

    tb().setFaults("raw empty\n");
    reply = get(tb().baseUrl() + "/raw/echo", &failed);
    EXPECT_TRUE(failed);
    EXPECT_EQ(reply["Failure"], "Connection lost. Please try again.");
}

class HttpsProxy : public Https
{
protected:
    std::vector<std::string> testbedArgs() const override
    {
        return {"--services", "webservice,proxy,openproxy", "--proxy-user",
                "puser",      "--proxy-password",           "ppass"};
    }
};

TEST_F(HttpsProxy, RequestsGoThroughTheHttpsProxyWithAndWithoutCredentials)
{
    const std::string url = tb().baseUrl() + "/dll/app?class=DLL;proc=start";
    struct
    {
        const char* name;
        int port;
        const char* credentials;
        bool ok;
    } cases[] = {
        {"authenticating proxy with credentials", tb().proxyPort(), "puser:ppass", true},
        {"authenticating proxy without credentials", tb().proxyPort(), "", false},
        {"authenticating proxy with a wrong password", tb().proxyPort(), "puser:x", false},
        {"open proxy", tb().openProxyPort(), "", true},
    };
    for (const auto& c : cases)
    {
        setProperty(brevanto::props::kProxyHttpsServer, "127.0.0.1:" + std::to_string(c.port));
        // Set in each round, also when there are none, so that the credentials of the previous
        // case do not carry over.
        setProperty(brevanto::props::kProxyHttpsAuth, c.credentials);
        bool failed = false;
        StringMap reply = get(url, &failed);
        EXPECT_EQ(!failed, c.ok) << c.name;
        EXPECT_EQ(reply["Success"], c.ok ? "1" : "0") << c.name;
    }
    // The two good cases arrive at the service; the two refused by the authenticating proxy do
    // not.
    EXPECT_EQ(tb().requests().size(), 2u);
    EXPECT_NE(tb().readFile("proxy.log").find("CONNECT"), std::string::npos);
    EXPECT_NE(tb().readFile("openproxy.log").find("CONNECT"), std::string::npos);

    // The https proxy serves plain http addresses too; the http proxy is not asked.
    setProperty(brevanto::props::kProxyHttpServer, "127.0.0.1:1");
    // The credentials property still holds the value of the last case above, which was the open
    // proxy's.
    setProperty(brevanto::props::kProxyHttpsServer,
                "127.0.0.1:" + std::to_string(tb().openProxyPort()));
    // The flag is not checked, because the address points plain http at the https port. What
    // counts is that the proxy's log names the probe.
    bool failed = false;
    get("http://localhost:" + std::to_string(tb().webServicePort()) + "/plain-http-probe", &failed);
    EXPECT_NE(tb().readFile("openproxy.log").find("plain-http-probe"), std::string::npos);
}
} // namespace
