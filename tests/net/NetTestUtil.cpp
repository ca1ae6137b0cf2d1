/*
 * Runs test functions inside fresh Linux namespaces, moves bytes on sockets and starts a local
 * STUN server on unused loopback ports. Isolation works by forking: the child enters the
 * namespaces, reports over a pipe whether that worked, then runs the function and hands back its
 * result as exit status. The server class picks a port, checks it and its successor on two
 * loopback addresses, launches the process and polls it with real requests until one is answered.
 */
#include "NetTestUtil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nettest
{

namespace
{
// The pipe carries the setup result and the exit status carries fn's result, so a failure to make
// the namespaces cannot be mistaken for a failing fn.
int runIn(int flags, int (*fn)(), std::string* why)
{
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return -1;
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
    {
        close(pipefd[0]);
        // Unsharing the mount namespace copies the mounts with their propagation, so the tree is
        // made private recursively; otherwise later mounts could spread back to the host.
        if (unshare(flags) != 0 ||
            ((flags & CLONE_NEWNS) &&
             mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0))
        {
            int e = errno;
            (void)!write(pipefd[1], &e, sizeof(e));
            _exit(200);
        }
        // The zero is sent before fn starts, so the parent knows the setup worked even if fn
        // crashes later.
        int ok = 0;
        (void)!write(pipefd[1], &ok, sizeof(ok));
        close(pipefd[1]);
        _exit(fn());
    }
    // The parent drops its write end first, so that a child dying before it writes gives end of
    // file here instead of a read that blocks forever.
    close(pipefd[1]);
    int e = -1;
    ssize_t n = read(pipefd[0], &e, sizeof(e));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (n != sizeof(e) || e != 0)
    {
        if (why)
            *why = std::string("cannot make namespaces: ") + strerror(n == sizeof(e) ? e : EIO);
        return -1;
    }
    // A child killed by a signal has no exit status and is reported as 255, which callers see as a
    // nonzero result, not as a skip.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}
} // namespace

int runInNewNetns(int (*fn)(), std::string* why)
{
    return runIn(CLONE_NEWNET, fn, why);
}

int runInNewNamespaces(int (*fn)(), std::string* why)
{
    return runIn(CLONE_NEWNET | CLONE_NEWNS, fn, why);
}

bool writeAll(int fd, const std::string& bytes)
{
    size_t off = 0;
    while (off < bytes.size())
    {
        // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE that would end
        // the test process.
        ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

int pending(int fd)
{
    int n = 0;
    ioctl(fd, FIONREAD, &n);
    return n;
}

} // namespace nettest

#include "stun/Stun.h"
#include "stun/Udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <thread>

namespace nettest
{

bool udpPortFree(const char* ip, int port)
{
    // The port number has to be bindable for UDP and for TCP; each probe socket is closed at once.
    for (int type : {SOCK_DGRAM, SOCK_STREAM})
    {
        int fd = socket(AF_INET, type, 0);
        sockaddr_in a;
        std::memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<unsigned short>(port));
        inet_pton(AF_INET, ip, &a.sin_addr);
        bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        close(fd);
        if (!ok)
            return false;
    }
    return true;
}

std::vector<std::string> stunOnlyServerArgs(const std::string& ip, const std::string& otherIp,
                                            int port, const testsupport::TempDir& dir)
{
    return {"turnserver",
            "-n",
            "--stun-only",
            "--listening-ip",
            ip,
            "--listening-ip",
            otherIp,
            "--listening-port",
            std::to_string(port),
            "--alt-listening-port",
            std::to_string(port + 1),
            "--no-tls",
            "--no-dtls",
            "--no-cli",
            "--no-software-attribute",
            "--relay-threads",
            "1",
            "--log-file",
            "stdout",
            "--simple-log",
            "--pidfile",
            dir.file("turn.pid"),
            "--db",
            dir.file("turndb")};
}

StunServer::StunServer()
{
    for (int attempt = 0; attempt < 5 && !mOk; ++attempt)
    {
        int port = testsupport::freePort(false);
        // The limit keeps port + 1 a valid number, since the server uses it as alternate port on
        // both addresses.
        if (port > 65000 || !udpPortFree("127.0.0.1", port) ||
            !udpPortFree("127.0.0.1", port + 1) || !udpPortFree("127.0.0.2", port) ||
            !udpPortFree("127.0.0.2", port + 1))
            continue;
        mOk = start(port);
    }
}

bool StunServer::start(int port)
{
    mPort = port;
    mProc.reset(
        new testsupport::ChildProcess(stunOnlyServerArgs("127.0.0.1", "127.0.0.2", port, mDir)));
    // Ready once a Binding Request is answered.
    brevanto::StunAddress4 server = {static_cast<uint16_t>(port), 0x7F000001};
    // Up to 40 probes with 50 ms pauses; a process that has already exited ends the wait early.
    for (int i = 0; i < 40; ++i)
    {
        if (!mProc->running())
            return false;
        brevanto::StunAddress4 mapped = {0, 0};
        int fd = brevanto::Stun::stunOpenSocket(server, &mapped, 0, nullptr, false);
        if (fd >= 0)
        {
            close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace nettest
