// The descriptor sets that the stack thread waits on.
#pragma once

#include <sys/select.h>

namespace resip
{

class FdSet
{
public:
    FdSet()
    {
        FD_ZERO(&read);
        FD_ZERO(&write);
        FD_ZERO(&except);
    }

    // Descriptors at or above FD_SETSIZE cannot be waited on and are ignored.
    void setRead(int fd)
    {
        if (valid(fd))
        {
            FD_SET(fd, &read);
            raise(fd);
        }
    }
    void setWrite(int fd)
    {
        if (valid(fd))
        {
            FD_SET(fd, &write);
            raise(fd);
        }
    }
    void setExcept(int fd)
    {
        if (valid(fd))
        {
            FD_SET(fd, &except);
            raise(fd);
        }
    }
    bool readyToRead(int fd) const { return valid(fd) && FD_ISSET(fd, &read); }
    bool readyToWrite(int fd) const { return valid(fd) && FD_ISSET(fd, &write); }
    bool hasException(int fd) const { return valid(fd) && FD_ISSET(fd, &except); }

    // Waits at most ms milliseconds; the sets then hold the ready descriptors.
    int selectMilliSeconds(unsigned long ms)
    {
        timeval tv;
        tv.tv_sec = static_cast<long>(ms / 1000);
        tv.tv_usec = static_cast<long>((ms % 1000) * 1000);
        return ::select(size, &read, &write, &except, &tv);
    }

    fd_set read;
    fd_set write;
    fd_set except;
    int size = 0;

private:
    static bool valid(int fd) { return fd >= 0 && fd < FD_SETSIZE; }
    void raise(int fd)
    {
        if (fd + 1 > size)
            size = fd + 1;
    }
};

} // namespace resip
