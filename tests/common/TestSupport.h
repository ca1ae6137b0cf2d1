// Shared helpers of the test programs: free loopback ports, temporary
// directories, and child processes (testbed servers and real peers) that are
// stopped when the test ends.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace testsupport
{

// A port on 127.0.0.1 that was free a moment ago (bound to port 0 and read
// back). tcp selects the socket type.
int freePort(bool tcp = true);
// A port free for both UDP and TCP.
int freeUdpTcpPort();
// The first of `count` consecutive UDP ports on 127.0.0.1 that were free a
// moment ago, aligned to 4, taken below the kernel's ephemeral range so that
// no port-0 bind elsewhere lands on one of them (a peer such as SIPp binds
// media port + 1 to + 3 as well).
int freeUdpPortBlock(int count);
// A socket of type (SOCK_DGRAM or SOCK_STREAM) bound to a port of its own on
// 127.0.0.1; the port goes to *port.
int bindLoopback(int type, int* port);

// True once something accepts TCP connections on host:port, polling every
// 20 ms for at most timeoutMs.
bool waitForTcpPort(const std::string& host, int port, int timeoutMs = 10000);

// Polls pred every 10 ms for at most ms; its last answer.
bool waitUntil(const std::function<bool()>& pred, int ms);

// The source tree (BRAPI_SOURCE_DIR) and the build tree (BRAPI_BINARY_DIR).
std::string sourceDir();
std::string binaryDir();

// A fresh directory under /tmp, removed with everything in it on destruction.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return mPath; }
    std::string file(const std::string& name) const { return mPath + "/" + name; }
    void write(const std::string& name, const std::string& content) const;
    std::string read(const std::string& name) const;

private:
    std::string mPath;
};

// A child process in its own process group. Output goes to a log file that
// output() reads. The destructor sends SIGTERM, then SIGKILL after 3 s.
class ChildProcess
{
public:
    // argv[0] is looked up on PATH when it has no slash.
    explicit ChildProcess(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extraEnv = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return mPid; }
    bool running();
    // Waits for the exit; returns the exit status, or -1 on time-out.
    int wait(int timeoutMs);
    void stop();
    std::string output() const;
    // True once the output contains text, polling for at most timeoutMs.
    bool waitForOutput(const std::string& text, int timeoutMs = 10000) const;

private:
    pid_t mPid = -1;
    int mStatus = -1;
    bool mExited = false;
    std::string mLogPath;
};

} // namespace testsupport
