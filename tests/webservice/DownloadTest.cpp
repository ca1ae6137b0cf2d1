/*
 * Runs downloadFile against a local testbed server and judges it by three things: the returned
 * flag, where true means failure, the text left in the caller's error buffer, and what is on disk
 * afterwards. A test downloads into its own temporary directory and compares the file with a body
 * computed here, so no sample files are needed. A listener records progress and can end a transfer
 * early. The last fixture adds a proxy, and its test changes the proxy properties step by step, so
 * the order of its calls matters.
 */
#include "WebServiceFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using brevanto::SslOpsHelper;

namespace
{
// Keeps the progress reports in arrival order and can ask for a stop, so that a test can check
// both after the call has returned.
class RecordingListener : public brevanto::BrevantoDownloadFileListener
{
public:
    explicit RecordingListener(double stopAfter = -1) : mStopAfter(stopAfter) {}
    bool fireDownloadFileProgress(double total, double received) override
    {
        mCalls.push_back({total, received});
        // True asks the downloader to stop. A negative limit never does, 0 does so at the first
        // report, and with 20000 a report of 16384 goes on while one of 24576 stops.
        return mStopAfter >= 0 && received >= mStopAfter;
    }
    struct Call
    {
        double total;
        double received;
    };
    std::vector<Call> mCalls;
    double mStopAfter;
};

// A file that cannot be opened reads as an empty string, so a comparison with a non-empty pattern
// fails rather than passing unnoticed.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Uses lstat so that a symbolic link counts by itself, even when its target is gone.
bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Builds the body expected from /bytes: values 0 to 255 repeating, started again at each chunk.
// For 300000 bytes in chunks of 16384 that is 18 full chunks (294912 bytes) and a last one of
// 5088. The chunk must be above zero or the outer loop makes no progress.
std::string pattern(size_t count, size_t chunk)
{
    std::string out;
    while (out.size() < count)
        for (size_t i = 0; i < chunk && out.size() < count; ++i)
            out += static_cast<char>(i % 256);
    return out;
}

class Download : public WebServiceTest
{
protected:
    testsupport::TempDir mDir;
};

TEST_F(Download, ProgressIsReportedUpToTheWholeFile)
{
    const std::string dest = mDir.file("big.bin");
    RecordingListener listener;
    char err[256];
    // Filled with a non-zero byte so that the empty text checked below must have been written by
    // the successful call.
    std::memset(err, 'x', sizeof(err));
    ASSERT_FALSE(SslOpsHelper::downloadFile((tb().baseUrl() + "/bytes/300000?chunk=16384").c_str(),
                                            dest.c_str(), err, &listener));
    EXPECT_STREQ(err, "");
    EXPECT_EQ(readAll(dest), pattern(300000, 16384));
    // An assertion that ends the test, because back() on an empty vector is undefined.
    ASSERT_FALSE(listener.mCalls.empty());
    EXPECT_EQ(listener.mCalls.back().total, 300000.0);
    EXPECT_EQ(listener.mCalls.back().received, 300000.0);
    // Equal neighbours are allowed: a report may repeat the same count, but it must not go back.
    for (size_t i = 1; i < listener.mCalls.size(); ++i)
        EXPECT_GE(listener.mCalls[i].received, listener.mCalls[i - 1].received);
    struct stat st;
    ASSERT_EQ(stat(dest.c_str(), &st), 0);
    // The mask removes the file type bits; what remains must give access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Without a listener, and through a redirect.
    const std::string small = mDir.file("small.bin");
    ASSERT_FALSE(SslOpsHelper::downloadFile((tb().baseUrl() + "/redirect?to=/bytes/10").c_str(),
                                            small.c_str(), err, nullptr));
    EXPECT_EQ(readAll(small), pattern(10, 65536));
}

// A stop asked for by the listener is not an error: the call returns false with an empty text, yet
// the partial file is gone. A caller therefore can't take false as proof that the file exists.
TEST_F(Download, ListenerStopsTheTransferAndNoFileStays)
{
    struct
    {
        const char* name;
        double stopAfter;
    } cases[] = {{"first report", 0}, {"after some data", 20000}};
    for (const auto& c : cases)
    {
        const std::string dest = mDir.file("stopped.bin");
        RecordingListener listener(c.stopAfter);
        char err[256];
        EXPECT_FALSE(SslOpsHelper::downloadFile(
            (tb().baseUrl() + "/bytes/2000000?chunk=8192&delay=5").c_str(), dest.c_str(), err,
            &listener))
            << c.name;
        EXPECT_STREQ(err, "") << c.name;
        EXPECT_FALSE(exists(dest)) << c.name;
        ASSERT_FALSE(listener.mCalls.empty());
        // The last report lies below the full size, which shows that the transfer was cut short
        // and not merely deleted after it had finished.
        EXPECT_LT(listener.mCalls.back().received, 2000000.0) << c.name;
    }
}

TEST_F(Download, FailuresRemoveThePartialFile)
{
    const std::string base = tb().baseUrl();
    const std::string untrusted = "https://localhost:" + std::to_string(tb().untrustedPort());
    // The same server as the base address, reached under a name that its certificate does not
    // cover.
    const std::string wrongHost = "https://127.0.0.1:" + std::to_string(tb().webServicePort());
    struct
    {
        const char* name;
        std::string url;
        const char* error; // null: the library's own text, not empty
    } cases[] = {
        {"404", base + "/files/missing.bin", "HTTP server responded with error code 404"},
        {"redirect to 404", base + "/redirect?to=/files/missing.bin",
         "HTTP server responded with error code 404"},
        {"unknown CA", untrusted + "/bytes/100", nullptr},
        {"wrong host name", wrongHost + "/bytes/100", nullptr},
        {"unreachable", "https://localhost:" + std::to_string(testsupport::freePort()) + "/",
         nullptr},
    };
    for (const auto& c : cases)
    {
        const std::string dest = mDir.file("failed.bin");
        // Starts empty, so a non-zero length afterwards proves that the failure wrote a text.
        char err[256] = "";
        EXPECT_TRUE(SslOpsHelper::downloadFile(c.url.c_str(), dest.c_str(), err, nullptr))
            << c.name;
        if (c.error)
        {
            EXPECT_STREQ(err, c.error) << c.name;
        }
        else
        {
            EXPECT_GT(std::strlen(err), 0u) << c.name;
        }
        EXPECT_FALSE(exists(dest)) << c.name;
    }
}

// /dev/full opens normally and then refuses writes for lack of space, so this failure comes after
// the open. The cleanup that removes a partial file must leave a device node alone.
TEST_F(Download, FullDiskFailsWithoutRemovingTheDevice)
{
    char err[256] = "";
    EXPECT_TRUE(SslOpsHelper::downloadFile((tb().baseUrl() + "/bytes/100000").c_str(), "/dev/full",
                                           err, nullptr));
    EXPECT_GT(std::strlen(err), 0u);
    struct stat st;
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(Download, DestinationChecks)
{
    char err[256] = "";
    const std::string url = tb().baseUrl() + "/bytes/10";
    EXPECT_TRUE(SslOpsHelper::downloadFile(url.c_str(), mDir.file("no/such/dir.bin").c_str(), err,
                                           nullptr));
    EXPECT_STREQ(err, "failed to open dest file");

    // A symbolic link planted at the destination is not followed.
    mDir.write("target.txt", "precious");
    const std::string link = mDir.file("link.bin");
    ASSERT_EQ(symlink(mDir.file("target.txt").c_str(), link.c_str()), 0);
    EXPECT_TRUE(SslOpsHelper::downloadFile(url.c_str(), link.c_str(), err, nullptr));
    EXPECT_STREQ(err, "failed to open dest file");
    EXPECT_EQ(mDir.read("target.txt"), "precious");
    // The refused open must not trigger the removal of something the download did not create.
    EXPECT_TRUE(exists(link));

    // An existing file is replaced.
    mDir.write("old.bin", std::string(50, 'o'));
    EXPECT_FALSE(
        SslOpsHelper::downloadFile(url.c_str(), mDir.file("old.bin").c_str(), err, nullptr));
    // The old file had 50 bytes and the new one has 10, so the exact comparison also shows that no
    // old tail remains.
    EXPECT_EQ(mDir.read("old.bin"), pattern(10, 65536));
}

class DownloadProxy : public Download
{
protected:
    std::vector<std::string> testbedArgs() const override
    {
        return {"--services", "webservice,proxy", "--proxy-user",
                "puser",      "--proxy-password", "ppass"};
    }
};

TEST_F(DownloadProxy, EachSchemeUsesItsOwnProxy)
{
    const std::string url = tb().baseUrl() + "/bytes/1000";
    const std::string dest = mDir.file("p.bin");
    char err[256] = "";
    // Only an http proxy (unreachable): an https download goes direct.
    setProperty(brevanto::props::kProxyHttpServer, "127.0.0.1:1");
    // Success proves that the http proxy was not tried, since nothing is expected to listen on
    // port 1.
    EXPECT_FALSE(SslOpsHelper::downloadFile(url.c_str(), dest.c_str(), err, nullptr)) << err;

    setProperty(brevanto::props::kProxyHttpsServer,
                "127.0.0.1:" + std::to_string(tb().proxyPort()));
    setProperty(brevanto::props::kProxyHttpsAuth, "puser:ppass");
    EXPECT_FALSE(SslOpsHelper::downloadFile(url.c_str(), dest.c_str(), err, nullptr)) << err;
    // CONNECT is the tunnel request for https, so its presence in the log shows that the second
    // download really used the proxy.
    EXPECT_NE(tb().readFile("proxy.log").find("CONNECT"), std::string::npos);

    setProperty(brevanto::props::kProxyHttpsAuth, "");
    EXPECT_TRUE(SslOpsHelper::downloadFile(url.c_str(), dest.c_str(), err, nullptr));
    EXPECT_FALSE(exists(dest));
    // The direct and the authenticated download reached the server. The third did not, so a
    // refusing proxy does not lead to a direct attempt.
    EXPECT_EQ(tb().requests().size(), 2u);
}
} // namespace
