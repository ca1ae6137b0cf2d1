// Small helpers of the network tests.
#pragma once

#include <string>

namespace nettest
{

// Runs fn in a forked child inside a fresh network namespace and returns the
// child's exit status, or -1 when the namespace could not be made (then
// *why holds the reason).
int runInNewNetns(int (*fn)(), std::string* why);

// Sends all bytes on a stream socket; false on failure.
bool writeAll(int fd, const std::string& bytes);

// Bytes queued for reading on a socket (FIONREAD).
int pending(int fd);

} // namespace nettest
