/*
 * Exercises the property store, the proxy lookup built on it, and the keys starting with
 * "fetch::", which are answered from the server's init reply. Property reads and writes return
 * true on error and put the reason in err, whereas getProxyHostAndPort returns true when it found
 * a proxy. The store is shared by the whole process, so values written by one step are visible to
 * later ones. The FetchKeys tests count the "proc=start" requests seen by the test backend to tell
 * a cached reply from a new fetch.
 */
#include "WebServiceFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

using brevanto::SslOpsHelper;

namespace
{
// The two read errors treat the caller's buffer differently: a missing key empties it, while a
// value that is too long leaves it alone. With six bytes, "12345" fits beside its terminator, but
// "123456" needs seven and is refused rather than cut.
TEST(PropertyStore, ReadWriteAndBufferBounds)
{
    char err[256] = "";
    char value[6];
    // Filled with non-zero bytes so that the empty string expected below can only come from the
    // call itself.
    std::memset(value, 'x', sizeof(value));
    EXPECT_TRUE(SslOpsHelper::getPropertyValue("test::absent::key", value, sizeof(value), err));
    EXPECT_STREQ(err, "property not found");
    EXPECT_STREQ(value, "");
    EXPECT_TRUE(SslOpsHelper::getPropertyValue(nullptr, value, sizeof(value), err));
    EXPECT_STREQ(err, "property not found");

    EXPECT_FALSE(SslOpsHelper::setPropertyValue("test::store::k", "first", err));
    EXPECT_FALSE(SslOpsHelper::setPropertyValue("test::store::k", "12345", err));
    err[0] = '\0';
    EXPECT_FALSE(SslOpsHelper::getPropertyValue("test::store::k", value, sizeof(value), err));
    EXPECT_STREQ(value, "12345") << "size - 1 characters fit; the second value is kept";
    EXPECT_STREQ(err, "");

    EXPECT_FALSE(SslOpsHelper::setPropertyValue("test::store::k", "123456", err));
    std::strcpy(value, "keep");
    EXPECT_TRUE(SslOpsHelper::getPropertyValue("test::store::k", value, sizeof(value), err));
    EXPECT_STREQ(err, "field value buffer is too small!");
    EXPECT_STREQ(value, "keep");

    EXPECT_TRUE(SslOpsHelper::setPropertyValue(nullptr, "v", err));
    // A null value is rejected and stores nothing, which the failing read of the same key then
    // confirms.
    EXPECT_TRUE(brevanto::BrevantoSslOpsAPI::setPropertyValue("test::store::n", nullptr, err));
    EXPECT_TRUE(
        brevanto::BrevantoSslOpsAPI::getPropertyValue("test::store::n", value, sizeof(value), err));
}

TEST(PropertyStore, DefaultTlsCertificateIsStoredWithABackslash)
{
    // The size gives away a wrongly escaped literal: "certs", one backslash and "tls.cert" make 5
    // + 1 + 8 = 14 characters, whereas an unescaped "\t" would become a tab and leave 13.
    const std::string value = brevanto::props::kSipTlsCertificateDefault;
    EXPECT_EQ(value.size(), 14u);
    EXPECT_EQ(value, std::string("certs") + '\\' + "tls.cert");
    EXPECT_EQ(value.find('\t'), std::string::npos);
}

TEST(PropertyStore, ConcurrentReadersAndWriters)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back(
            [t]
            {
                char err[256];
                char value[64];
                // Threads 0 and 1 write k0 and k1, and the other six read them. Each key has a
                // single writer counting up to 499, so the final value is certain. Read results
                // are not checked inside the loop, since a reader may run before the first write.
                std::string key = "test::threads::k" + std::to_string(t % 2);
                for (int i = 0; i < 500; ++i)
                {
                    if (t < 2)
                        SslOpsHelper::setPropertyValue(key.c_str(), std::to_string(i).c_str(), err);
                    else
                        SslOpsHelper::getPropertyValue(key.c_str(), value, sizeof(value), err);
                }
            });
    for (auto& th : threads)
        th.join();
    char err[256];
    char value[64];
    EXPECT_FALSE(SslOpsHelper::getPropertyValue("test::threads::k0", value, sizeof(value), err));
    EXPECT_STREQ(value, "499");
}

// The host is everything before the last colon, so "a:b:8080" gives host "a:b" and port 8080. The
// port is read from its leading digits: "80x" gives 80 and nothing after the colon gives 0.
// Without a colon no proxy is found.
TEST(PropertyStore, ProxyServerTextSplitsAtTheLastColon)
{
    struct
    {
        const char* server;
        const char* auth; // null: left as the previous case left it ("")
        bool found;
        const char* host;
        unsigned port;
        const char* credentials;
    } cases[] = {
        {"192.168.1.10:3128", "u:p", true, "192.168.1.10", 3128, "u:p"},
        {"192.168.1.10", "u:p", false, "", 0, "u:p"},
        {"a:b:8080", nullptr, true, "a:b", 8080, ""},
        {"host:", "", true, "host", 0, ""},
        {"host:80x", "", true, "host", 80, ""},
        {"", "u:p", false, "", 0, "u:p"},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        // Fresh keys per case: the store removes nothing.
        std::string scheme = "case" + std::to_string(n++);
        char err[256];
        SslOpsHelper::setPropertyValue(brevanto::props::kProxyHttpServer, c.server, err);
        if (c.auth)
            SslOpsHelper::setPropertyValue(brevanto::props::kProxyHttpAuth, c.auth, err);
        char host[64] = "";
        // Starts with other text to show that the credentials are written in every case, even when
        // no proxy is found.
        char credentials[64] = "stale";
        uint16_t port = 0;
        EXPECT_EQ(SslOpsHelper::getProxyHostAndPort(scheme.c_str(), host, sizeof(host), port,
                                                    credentials, sizeof(credentials)),
                  c.found)
            << c.server;
        if (c.found)
        {
            EXPECT_STREQ(host, c.host) << c.server;
            EXPECT_EQ(port, c.port) << c.server;
        }
        EXPECT_STREQ(credentials, c.credentials) << c.server;
        // Clears the credentials, because the case with a null auth does not set them and expects
        // an empty string.
        SslOpsHelper::setPropertyValue(brevanto::props::kProxyHttpAuth, "", err);
    }
}

class FetchKeys : public WebServiceTest
{
};

TEST_F(FetchKeys, AnsweredFromTheInitReplyNotTheStore)
{
    char err[256];
    char value[64];
    // Nothing has been requested yet: the init request is sent by the first read of a fetch key,
    // not during the fixture's setup.
    EXPECT_EQ(tb().requestsMatching("proc=start").size(), 0u);
    EXPECT_FALSE(SslOpsHelper::getPropertyValue("fetch::jabber::security::useSSL", value,
                                                sizeof(value), err));
    EXPECT_STREQ(value, "0");
    EXPECT_FALSE(SslOpsHelper::getPropertyValue("fetch::ui::feature::enableAccountCreation", value,
                                                sizeof(value), err));
    EXPECT_STREQ(value, "1");
    auto starts = tb().requestsMatching("proc=start");
    ASSERT_EQ(starts.size(), 1u) << "the init reply is fetched once and cached";
    EXPECT_EQ(starts[0].path, wstest::initPath());
    EXPECT_EQ(starts[0].method, "GET");

    // Writing under a fetch key does not make it readable, because the lookup goes to the init
    // reply, which has no such entry.
    SslOpsHelper::setPropertyValue("fetch::ui::custom::switch", "1", err);
    EXPECT_TRUE(
        SslOpsHelper::getPropertyValue("fetch::ui::custom::switch", value, sizeof(value), err));
    EXPECT_STREQ(err, "property not found");
    EXPECT_STREQ(value, "");
    // One byte has room for the terminator alone, so even the value "0" is too long. The failure
    // comes from the cached reply and causes no new request.
    char tiny[1];
    EXPECT_TRUE(
        SslOpsHelper::getPropertyValue("fetch::jabber::security::useSSL", tiny, sizeof(tiny), err));
    EXPECT_STREQ(err, "field value buffer is too small!");
    EXPECT_EQ(tb().requestsMatching("proc=start").size(), 1u);
}

// A failed reply is not cached, so the counts follow from the calls: three failing reads send
// three requests and the direct call sends a fourth. Once the fault is cleared, the next read
// sends the fifth and its reply is kept, so the call after it adds none.
TEST_F(FetchKeys, FailedInitRepliesAreRefetchedAndInitStartsAgain)
{
    tb().setFaults("start empty\n");
    char err[256];
    char value[64];
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(SslOpsHelper::getPropertyValue("fetch::jabber::security::useSSL", value,
                                                   sizeof(value), err));
        EXPECT_STREQ(err, "property not found");
    }
    EXPECT_EQ(tb().requestsMatching("proc=start").size(), 3u);
    auto reply = SslOpsHelper::getCachedInitResponse();
    EXPECT_EQ(reply["Success"], "0");
    EXPECT_EQ(reply["Failure"], "Connection lost. Please try again.");

    tb().setFaults("");
    EXPECT_FALSE(SslOpsHelper::getPropertyValue("fetch::jabber::security::useSSL", value,
                                                sizeof(value), err));
    SslOpsHelper::getCachedInitResponse();
    EXPECT_EQ(tb().requestsMatching("proc=start").size(), 5u);

    // A second init re-identifies the engine and forces a new init request.
    brevanto::BrevantoSslOpsAPI::init("1.7.07", "talvo-test", 7, -2, "ref x");
    SslOpsHelper::getCachedInitResponse();
    auto starts = tb().requestsMatching("proc=start");
    ASSERT_EQ(starts.size(), 6u);
    EXPECT_EQ(starts.back().path,
              "/dll/app?class=DLL;proc=start;ZoneID=7;PartnerID=%2D2;ReferralID=ref%20x;"
              "ApsVersion=2%2E00;UniqueID=" +
                  wstest::uniqueId());
}

// Six threads ask for the same uncached value at once. All must get "1" from one request, so a
// thread arriving during the fetch has to wait for that reply instead of starting its own.
TEST_F(FetchKeys, ConcurrentFirstReadersCauseOneInitRequest)
{
    std::vector<std::thread> threads;
    std::vector<std::string> values(6);
    for (size_t i = 0; i < values.size(); ++i)
        threads.emplace_back(
            [&values, i]
            {
                char err[256];
                char value[64] = "";
                SslOpsHelper::getPropertyValue("fetch::ui::element::enableProfileEdit", value,
                                               sizeof(value), err);
                values[i] = value;
            });
    for (auto& t : threads)
        t.join();
    for (const auto& v : values)
        EXPECT_EQ(v, "1");
    EXPECT_EQ(tb().requestsMatching("proc=start").size(), 1u);
}
} // namespace
