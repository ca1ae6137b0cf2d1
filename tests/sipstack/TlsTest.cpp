// SIP over TLS with a certificate authority made for the test: the peer's
// certificate and name are checked, a wrong name is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "SipPeers.h"
#include "TestSupport.h"
#include "resip/rutil/Timer.h"
#include "resip/stack/Helper.h"
#include "resip/stack/SipStack.h"
#include "resip/stack/StackThread.h"

using namespace resip;

namespace
{

// The certificates are made once for the whole suite and shared by its tests through the static
// dir, which goes away with the last of them.
class TlsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = new testsupport::TempDir();
        std::string d = dir->path();
        // Makes a self-signed authority, then for each of the two names a key, a request and a
        // certificate signed by that authority, with the name as DNS subjectAltName. As both
        // certificates have the same issuer, wrong.test can fail only for its name. The exit 1
        // matters: without it the status of the loop would be that of its last pass, and a failure
        // for localhost would go unnoticed.
        std::string cmd =
            "cd " + d +
            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2"
            " -subj /CN=Test-CA -addext basicConstraints=critical,CA:TRUE 2>/dev/null"
            " && for n in localhost wrong.test; do"
            " openssl req -newkey rsa:2048 -nodes -keyout $n.key -out $n.csr -subj /CN=$n "
            "2>/dev/null &&"
            " printf 'subjectAltName=DNS:%s\\n' $n > $n.ext &&"
            " openssl x509 -req -in $n.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
            " -extfile $n.ext -out $n.pem 2>/dev/null || exit 1; done";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    static testsupport::TempDir* dir;
};
testsupport::TempDir* TlsTest::dir = nullptr;

struct TlsAgent : testsupport::StackAgent
{
    // certName picks the certificate and key that the agent presents, while the authority file is
    // the same for every agent.
    TlsAgent(const std::string& certName, const std::string& dirPath)
        : StackAgent(TLS, 0, options(certName, dirPath))
    {
    }
    static SipStack::Options options(const std::string& certName, const std::string& d)
    {
        SipStack::Options o;
        // A transaction gives up after 64*T1 = 3200 ms, within the 5000 ms that next() waits by
        // default.
        o.T1 = 50;
        o.tls.caFile = (d + "/ca.pem").c_str();
        o.tls.certificateFile = (d + "/" + certName + ".pem").c_str();
        o.tls.privateKeyFile = (d + "/" + certName + ".key").c_str();
        return o;
    }
    std::unique_ptr<SipMessage> next(int ms = 5000)
    {
        return testsupport::nextSipMessage(stack, ms);
    }
    Uri uri(const char* user) const
    {
        Uri u;
        // The sips scheme asks for TLS, so no transport parameter is needed.
        u.scheme() = "sips";
        u.user() = user;
        // This is the name that the client compares with the peer's certificate. It stays
        // localhost even for an agent that presents wrong.test, and that makes the mismatch.
        u.host() = "localhost";
        u.port() = transport->port();
        return u;
    }
};

// The tests look for the text of this body again, in the received message and in the output of
// s_server.
std::unique_ptr<SipMessage> message(const Uri& to, const Uri& from)
{
    std::unique_ptr<SipMessage> m(Helper::makeRequest(NameAddr(to), NameAddr(from), MESSAGE));
    m->setContents(std::unique_ptr<Contents>(new PlainContents("over tls")));
    return m;
}

TEST_F(TlsTest, VerifiedPeerExchangesMessages)
{
    // The certificate carries localhost, the host in uri(), and comes from the authority in
    // ca.pem, so both the issuer and the name fit.
    TlsAgent server("localhost", dir->path());
    TlsAgent client("localhost", dir->path());
    client.stack.send(*message(server.uri("bob"), client.uri("alice")));
    std::unique_ptr<SipMessage> got = server.next();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->getRawBody(), "over tls");
    EXPECT_EQ(got->header(h_Vias).front().transport(), "TLS");
    // the answer goes back over the same connection
    server.stack.send(std::unique_ptr<SipMessage>(Helper::makeResponse(*got, 200)));
    std::unique_ptr<SipMessage> r = client.next();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->header(h_StatusLine).statusCode(), 200);
}

TEST_F(TlsTest, WrongHostNameIsRefused)
{
    TlsAgent server("wrong.test", dir->path());
    TlsAgent client("localhost", dir->path());
    client.stack.send(*message(server.uri("bob"), client.uri("alice")));
    std::unique_ptr<SipMessage> r = client.next();
    ASSERT_NE(r, nullptr);
    // The 503 comes from the client's own stack, since the server has no request that it could
    // answer.
    EXPECT_EQ(r->header(h_StatusLine).statusCode(), 503);
    // A short wait is enough here: the attempt is already over when the 503 has arrived.
    EXPECT_EQ(server.next(200), nullptr);
}

// openssl s_server as an independent TLS peer: our client verifies its
// certificate and name and writes the message into the session.
void againstOpensslServer(const std::string& dir, const std::string& certName, bool expectDelivered)
{
    int port = testsupport::freePort(true);
    // s_server ends when its input ends: it gets a pipe that stays open
    std::string cmd = "sleep 60 | exec openssl s_server -accept 127.0.0.1:" + std::to_string(port) +
                      " -cert " + dir + "/" + certName + ".pem -key " + dir + "/" + certName +
                      ".key -tls1_2";
    testsupport::ChildProcess server({"/bin/sh", "-c", cmd});
    // no probe connection: s_server serves one client at a time
    ASSERT_TRUE(server.waitForOutput("ACCEPT", 10000)) << server.output();
    TlsAgent client("localhost", dir);
    Uri target;
    target.scheme() = "sips";
    target.user() = "bob";
    target.host() = "localhost";
    target.port() = port;
    client.stack.send(*message(target, client.uri("alice")));
    // s_server speaks no SIP and sends no answer, so delivery can be seen only in the decrypted
    // text that it prints.
    if (expectDelivered)
    {
        EXPECT_TRUE(server.waitForOutput("MESSAGE sips:bob@localhost", 10000)) << server.output();
        // Awaited on its own, because the output may arrive in pieces and the body comes after the
        // request line.
        EXPECT_TRUE(server.waitForOutput("over tls", 5000)) << server.output();
    }
    else
    {
        std::unique_ptr<SipMessage> r = client.next();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->header(h_StatusLine).statusCode(), 503);
        // Looked at only after the 503, when the client has given up. Before that, a missing
        // MESSAGE would prove nothing.
        EXPECT_EQ(server.output().find("MESSAGE"), std::string::npos);
    }
}

TEST_F(TlsTest, OpensslPeerWithTheRightName)
{
    againstOpensslServer(dir->path(), "localhost", true);
}

TEST_F(TlsTest, OpensslPeerWithAWrongNameIsRefused)
{
    // Issuer and key are as good as in the test above; only the name in the certificate differs
    // from localhost.
    againstOpensslServer(dir->path(), "wrong.test", false);
}

} // namespace
