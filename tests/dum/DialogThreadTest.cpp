// The account's dialog thread with an interval far longer than the test may
// run: it still handles a request as soon as the stack hands it over, and a
// stop request ends its wait. A thread that only woke at the interval shows
// as a test time-out.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "UACThreadRunner.h"
#include "resip/dum/DialogUsageManager.h"
#include "resip/dum/Profile.h"
#include "resip/stack/StackThread.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace
{

const int kLongInterval = 600000;

// Reads datagrams until one starts with prefix (or the safety time-out of
// the socket ends the reads).
bool receiveStartingWith(int fd, const std::string& prefix)
{
    char buf[4096];
    for (;;)
    {
        ssize_t n = recv(fd, buf, sizeof(buf) - 1, 0);
        if (n <= 0)
            return false;
        buf[n] = 0;
        if (std::string(buf, static_cast<size_t>(n)).compare(0, prefix.size(), prefix) == 0)
            return true;
    }
}

} // namespace

TEST(DialogThread, HandsARequestOnAtOnceAndStopsWithoutWaitingTheInterval)
{
    resip::SipStack stack;
    resip::DialogUsageManager dum(stack);
    resip::Transport* transport = dum.addTransport(resip::UDP, 0, resip::V4, "127.0.0.1");
    resip::SharedPtr<resip::MasterProfile> profile(new resip::MasterProfile());
    profile->setDefaultFrom(resip::NameAddr(resip::Data("sip:bob@127.0.0.1")));
    dum.setMasterProfile(profile);
    resip::StackThread stackThread(stack);
    stackThread.run();
    brevanto::UACThreadRunner runner(&dum, kLongInterval);
    runner.run();

    int peerPort = 0;
    int fd = testsupport::bindLoopback(SOCK_DGRAM, &peerPort);
    ASSERT_GE(fd, 0);
    timeval safety = {120, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &safety, sizeof(safety));
    const std::string port = std::to_string(transport->port());
    const std::string peer = "127.0.0.1:" + std::to_string(peerPort);
    // No session handler: the dialog layer itself refuses the INVITE.
    const std::string invite = "INVITE sip:bob@127.0.0.1:" + port +
                               " SIP/2.0\r\n"
                               "Via: SIP/2.0/UDP " +
                               peer +
                               ";branch=z9hG4bK-wake-1\r\n"
                               "From: <sip:alice@" +
                               peer +
                               ">;tag=a1\r\n"
                               "To: <sip:bob@127.0.0.1:" +
                               port +
                               ">\r\n"
                               "Call-ID: wake-1@127.0.0.1\r\n"
                               "CSeq: 1 INVITE\r\n"
                               "Contact: <sip:alice@" +
                               peer +
                               ">\r\n"
                               "Max-Forwards: 70\r\n"
                               "Content-Length: 0\r\n\r\n";
    sockaddr_in to;
    std::memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(transport->port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(sendto(fd, invite.data(), invite.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof(to)),
              static_cast<ssize_t>(invite.size()));
    EXPECT_TRUE(receiveStartingWith(fd, "SIP/2.0 405"));

    runner.shutdown();
    runner.join();
    EXPECT_FALSE(runner.isRunning());
    close(fd);
    stackThread.shutdown();
    stackThread.join();
}
