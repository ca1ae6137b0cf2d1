#include "NetTestUtil.h"

#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nettest
{

int runInNewNetns(int (*fn)(), std::string* why)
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
        if (unshare(CLONE_NEWNET) != 0)
        {
            int e = errno;
            (void)!write(pipefd[1], &e, sizeof(e));
            _exit(200);
        }
        int ok = 0;
        (void)!write(pipefd[1], &ok, sizeof(ok));
        close(pipefd[1]);
        _exit(fn());
    }
    close(pipefd[1]);
    int e = -1;
    ssize_t n = read(pipefd[0], &e, sizeof(e));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (n != sizeof(e) || e != 0)
    {
        if (why)
            *why =
                std::string("unshare(CLONE_NEWNET) failed: ") + strerror(n == sizeof(e) ? e : EIO);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

bool writeAll(int fd, const std::string& bytes)
{
    size_t off = 0;
    while (off < bytes.size())
    {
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
