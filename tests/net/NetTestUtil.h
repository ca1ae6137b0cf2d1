// Small helpers of the network tests.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "NetEventSink.h"

namespace nettest
{

// Runs fn in a forked child inside a fresh network namespace and returns the
// child's exit status, or -1 when the namespace could not be made (then
// *why holds the reason).
int runInNewNetns(int (*fn)(), std::string* why);
// The same with a private mount namespace too (mount changes stay inside).
int runInNewNamespaces(int (*fn)(), std::string* why);

// In a test body: runs fn through runner (runInNewNetns or
// runInNewNamespaces), skips the test where the namespaces cannot be made and
// otherwise expects fn's status 0.
#define NETTEST_EXPECT_ISOLATED(runner, fn)                                                        \
    do                                                                                             \
    {                                                                                              \
        std::string why_;                                                                          \
        int rc_ = nettest::runner(fn, &why_);                                                      \
        if (rc_ == -1)                                                                             \
            GTEST_SKIP() << why_;                                                                  \
        EXPECT_EQ(rc_, 0);                                                                         \
    } while (0)

// Sends all bytes on a stream socket; false on failure.
bool writeAll(int fd, const std::string& bytes);

// Bytes queued for reading on a socket (FIONREAD).
int pending(int fd);

// Records the network events it is given (rendezvous events are ignored).
class RecordingSink : public brevanto::NetEventSink
{
public:
    int fireNetworkEvent(int event, const char* text) override
    {
        std::lock_guard<std::mutex> g(mMutex);
        mEvents.emplace_back(event, text ? text : "");
        return 0;
    }
    void fireRendezvousEvent(const char*, int, const char*, const char*, const char*, int,
                             const char*, const char*) override
    {
    }
    std::vector<std::pair<int, std::string>> events()
    {
        std::lock_guard<std::mutex> g(mMutex);
        return mEvents;
    }

private:
    std::mutex mMutex;
    std::vector<std::pair<int, std::string>> mEvents;
};

} // namespace nettest

#include "TestSupport.h"

#include <memory>

namespace nettest
{

// coturn as a classic STUN server on 127.0.0.1:port and 127.0.0.2:port, with
// the alternate port port + 1 (CHANGE-REQUEST answered from the other
// address and port).
class StunServer
{
public:
    // Starts the server; ok() tells whether it answers.
    StunServer();
    bool ok() const { return mOk; }
    int port() const { return mPort; }
    std::string output() const { return mProc ? mProc->output() : std::string(); }

private:
    bool start(int port);
    testsupport::TempDir mDir;
    std::unique_ptr<testsupport::ChildProcess> mProc;
    int mPort = 0;
    bool mOk = false;
};

// True when a UDP socket can be bound to ip:port.
bool udpPortFree(const char* ip, int port);

// The command line of coturn as a classic STUN server on ip:port and
// otherIp:port, with the alternate port port + 1, logging to stdout and
// keeping its files in dir.
std::vector<std::string> stunOnlyServerArgs(const std::string& ip, const std::string& otherIp,
                                            int port, const testsupport::TempDir& dir);

} // namespace nettest
