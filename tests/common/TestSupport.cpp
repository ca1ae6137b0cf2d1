/*
 * Gives tests loopback ports, polling waits, scratch directories and child processes. Port
 * searches bind a socket, note the result and close it again, so the port is merely known to have
 * been free at that moment; bindLoopback instead keeps its socket open. The waits measure against
 * the steady clock, which changes of the system time do not affect. A child writes to a log file
 * that is reread on demand, and its exit is collected in running(), on which wait() and stop() are
 * built.
 */
#include "TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <random>
#include <stdexcept>
#include <thread>

namespace testsupport
{

namespace
{
// Returns an open descriptor that the caller must close, or -1 when the socket cannot be created
// or bound.
int bindZero(int type)
{
    int fd = socket(AF_INET, type, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

int boundPort(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

bool portFree(int type, int port)
{
    int fd = socket(AF_INET, type, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    close(fd);
    return ok;
}
} // namespace

int freePort(bool tcp)
{
    int fd = bindZero(tcp ? SOCK_STREAM : SOCK_DGRAM);
    if (fd < 0)
        throw std::runtime_error("no free port");
    int port = boundPort(fd);
    close(fd);
    return port;
}

int freeUdpTcpPort()
{
    for (int i = 0; i < 100; ++i)
    {
        // The kernel picks the TCP port and the same number is then tried for UDP. If that is
        // taken, the next round starts from a new pick.
        int port = freePort(true);
        if (portFree(SOCK_DGRAM, port))
            return port;
    }
    throw std::runtime_error("no free port for UDP and TCP");
}

int freeUdpPortBlock(int count)
{
    std::random_device rd;
    // Picks 5000 to 7999, and times 4 that gives bases from 20000 to 31996. A block of four
    // therefore ends at 31999 at the latest, below 32768, where Linux's ephemeral range starts by
    // default.
    std::uniform_int_distribution<int> pick(20000 / 4, 32000 / 4 - 1);
    for (int i = 0; i < 1000; ++i)
    {
        int base = pick(rd) * 4;
        bool all = true;
        for (int k = 0; k < count && all; ++k)
            all = portFree(SOCK_DGRAM, base + k);
        if (all)
            return base;
    }
    throw std::runtime_error("no block of free UDP ports");
}

// The caller owns the returned descriptor and has to close it.
int bindLoopback(int type, int* port)
{
    int fd = socket(AF_INET, type, 0);
    sockaddr_in a;
    std::memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

bool waitUntil(const std::function<bool()>& pred, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end)
    {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Asks once more after the deadline, so a condition that came true during the last sleep still
    // counts, and ms = 0 checks once.
    return pred();
}

bool waitForTcpPort(const std::string& host, int port, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline)
    {
        // Each attempt takes a new socket, since one whose connect failed cannot be portably
        // reused. host must be a dotted IPv4 address because inet_pton resolves no names.
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        a.sin_port = htons(static_cast<uint16_t>(port));
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        close(fd);
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string sourceDir()
{
    const char* v = std::getenv("BRAPI_SOURCE_DIR");
    // A variable that is set but empty still takes precedence over the built-in default.
    return v ? v : BRAPI_DEFAULT_SOURCE_DIR;
}

std::string binaryDir()
{
    const char* v = std::getenv("BRAPI_BINARY_DIR");
    return v ? v : BRAPI_DEFAULT_BINARY_DIR;
}

TempDir::TempDir()
{
    // mkdtemp replaces the X characters in place, so this has to be a writable array, not a
    // pointer to a literal.
    char tmpl[] = "/tmp/brapi-test-XXXXXX";
    char* p = mkdtemp(tmpl);
    if (!p)
        throw std::runtime_error("mkdtemp failed");
    mPath = p;
}

TempDir::~TempDir()
{
    std::string cmd = "rm -rf '" + mPath + "'";
    if (std::system(cmd.c_str()) != 0)
    {
        // nothing more to do in a destructor
    }
}

void TempDir::write(const std::string& name, const std::string& content) const
{
    std::ofstream out(file(name), std::ios::binary);
    out << content;
}

std::string TempDir::read(const std::string& name) const
{
    std::ifstream in(file(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& extraEnv)
{
    if (argv.empty())
        throw std::invalid_argument("empty argv");
    char tmpl[] = "/tmp/brapi-child-XXXXXX";
    int logFd = mkstemp(tmpl);
    if (logFd < 0)
        throw std::runtime_error("mkstemp failed");
    mLogPath = tmpl;

    std::vector<char*> args;
    // The pointers borrow from argv, which stays alive through the fork. execvp takes char*
    // const[], hence the const_cast, and needs the closing null.
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    mPid = fork();
    if (mPid < 0)
        throw std::runtime_error("fork failed");
    if (mPid == 0)
    {
        // Parent and child both set the group, because either may run first after fork. Without
        // the parent's call, an early stop() could signal a group that does not exist yet.
        setpgid(0, 0);
        dup2(logFd, 1);
        dup2(logFd, 2);
        close(logFd);
        // putenv keeps the pointer itself, which is fine here as the strings last until execvp.
        // Entries have the form NAME=value.
        for (const auto& e : extraEnv)
            putenv(const_cast<char*>(e.c_str()));
        execvp(args[0], args.data());
        // Reached when execvp fails; 127 is the shell's code for a command not found. _exit skips
        // the exit handlers and stdio buffers inherited from the parent.
        _exit(127);
    }
    setpgid(mPid, mPid);
    close(logFd);
}

ChildProcess::~ChildProcess()
{
    stop();
    unlink(mLogPath.c_str());
}

// waitpid delivers an exit once, so the status is kept in mStatus and mExited stops further calls.
// Death by a signal is stored as 128 plus its number: SIGKILL (9) gives 137.
bool ChildProcess::running()
{
    if (mExited || mPid <= 0)
        return false;
    int status = 0;
    pid_t r = waitpid(mPid, &status, WNOHANG);
    if (r == mPid)
    {
        mExited = true;
        mStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

int ChildProcess::wait(int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (running())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return mStatus;
}

void ChildProcess::stop()
{
    if (!running())
        return;
    // The negative pid addresses the whole process group, so processes the child started in it are
    // signalled too.
    kill(-mPid, SIGTERM);
    if (wait(3000) < 0)
    {
        kill(-mPid, SIGKILL);
        wait(3000);
    }
}

std::string ChildProcess::output() const
{
    std::ifstream in(mLogPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool ChildProcess::waitForOutput(const std::string& text, int timeoutMs) const
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (output().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace testsupport
