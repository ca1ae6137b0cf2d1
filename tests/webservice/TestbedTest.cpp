/*
 * Checks that the Python testbed shuts down by itself once the process that started it is gone.
 * The test runs it as a grandchild under a shell, reads its port and directory from the shell's
 * output, kills the shell, then polls until the port refuses connections and the directory has
 * vanished.
 */
#include "Testbed.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool accepts(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return ok;
}

std::string field(const std::string& output, const std::string& name)
{
    std::istringstream lines(output);
    std::string line;
    // The prefix is "testbed: " (9 characters), the name and a space, hence size + 10: for "dir"
    // the value starts at 13. With no match the result is empty, and std::stoi would throw on it.
    while (std::getline(lines, line))
        if (line.rfind("testbed: " + name + " ", 0) == 0)
            return line.substr(name.size() + 10);
    return "";
}

TEST(TestbedLauncher, StopsAndCleansUpWhenItsParentDies)
{
    // Backgrounding with "& wait" keeps the shell alive as a separate parent that can be killed
    // alone.
    testsupport::ChildProcess shell(
        {"/bin/sh", "-c",
         "/usr/bin/python3 -u " + testsupport::sourceDir() + "/testbed/testbed.py & wait"});
    ASSERT_TRUE(shell.waitForOutput("testbed: ready", 20000)) << shell.output();
    const int port = std::stoi(field(shell.output(), "webservice"));
    const std::string dir = field(shell.output(), "dir");
    ASSERT_TRUE(accepts(port));
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the testbed's directory is private";

    kill(shell.pid(), SIGKILL); // the shell only, not its process group
    // Both polling loops share this one deadline, so port and directory together get ten seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (accepts(port) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(accepts(port));
    while (stat(dir.c_str(), &st) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(stat(dir.c_str(), &st), 0) << "its temporary directory is removed";
}
} // namespace
