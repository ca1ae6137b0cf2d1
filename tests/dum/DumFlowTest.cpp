// Keep-alives on the registrar's datagram flow, shutdown with its handler,
// and operations from an application thread while a callback runs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>

#include "DumFixture.h"
#include "TestSupport.h"
#include "resip/stack/Helper.h"

using namespace resip;
using dumtest::DumUa;
using dumtest::makeSdp;

namespace
{
// A registrar stand-in on a UDP socket of its own.
struct FakeRegistrar
{
    // Opens the socket when the object is built, so a test can put the port into a URI before
    // anything is sent to it.
    FakeRegistrar()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        // sin_port stays zero from this initialisation, so bind lets the system pick a free port
        // and getsockname below reads back which one it was.
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        socklen_t len = sizeof(sa);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
    }
    ~FakeRegistrar() { ::close(fd); }
    // The next datagram (empty on time-out), with its source.
    std::string receive(int ms, sockaddr_in* from)
    {
        // A time-out gives 0 and an error a negative value; both end as an empty string, so a
        // caller cannot tell silence from a failed poll. The source address is then left as it
        // was.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return std::string();
        char buf[65536];
        socklen_t len = sizeof(*from);
        ssize_t n = ::recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(from), &len);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }
    void answer(const std::string& request, const sockaddr_in& to, int code)
    {
        // A failed ASSERT in here returns from this helper, not from the test that called it, so
        // the test runs on without a response having been sent.
        std::unique_ptr<SipMessage> req(SipMessage::make(Data(request)));
        ASSERT_TRUE(req);
        std::unique_ptr<SipMessage> rsp(Helper::makeResponse(*req, code));
        // A 2xx to REGISTER lists the bindings the registrar holds. Echoing the request's contacts
        // makes it look as if exactly these had been stored.
        if (req->exists(h_Contacts))
            rsp->header(h_Contacts) = req->header(h_Contacts);
        // An hour is far beyond the few seconds of the test, so no refresh REGISTER falls due and
        // gets read where a keep-alive is expected.
        rsp->header(h_Expires).value() = 3600;
        Data wire = rsp->toData();
        ::sendto(fd, wire.data(), wire.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof(to));
    }
    int fd = -1;
    int port = 0;
};
} // namespace

TEST(DumFlow, KeepAlivesGoToTheRegistrarFlowUntilTheRegistrationEnds)
{
    FakeRegistrar registrar;
    DumUa ua("alice", "example.org");
    ua.profile->setKeepAliveTimeForDatagram(1);
    ua.profile->setOutboundProxy(Uri(Data("sip:127.0.0.1:" + std::to_string(registrar.port))));
    ua.dum.send(ua.dum.makeRegistration(NameAddr(Data("sip:alice@example.org"))));
    sockaddr_in from{};
    std::string reg = registrar.receive(5000, &from);
    // find returns 0 when the datagram starts with this text. After a time-out the string is empty
    // and find returns npos, which fails here as well.
    ASSERT_EQ(0u, reg.find("REGISTER sip:example.org SIP/2.0"));
    EXPECT_NE(std::string::npos,
              reg.find("Contact: <sip:alice@127.0.0.1:" + std::to_string(ua.port) + ">"));
    registrar.answer(reg, from, 200);
    ASSERT_TRUE(ua.rec.waitFor("reg.onSuccess"));

    // within about a second comes an empty line pair from the same port
    sockaddr_in ka{};
    // Three seconds against an interval of one leave room for a slow machine.
    std::string data = registrar.receive(3000, &ka);
    EXPECT_EQ("\r\n\r\n", data);
    EXPECT_EQ(ua.port, ntohs(ka.sin_port));

    // no keep-alives once the usage has ended
    ua.rec.lastRegistration->stopRegistering();
    EXPECT_TRUE(
        dumtest::DumUa::waitUntil([&]() { return !ua.rec.lastRegistration.isValid(); }, 2000));
    // Throws away keep-alives that were queued before the usage ended. The loop stops at the first
    // 100 ms of silence, which is shorter than the 1 s interval, so it says nothing yet about
    // whether they have stopped.
    while (!registrar.receive(100, &ka).empty())
    {
    }
    // 2500 ms span two whole intervals, so a timer still running would show up here.
    EXPECT_EQ("", registrar.receive(2500, &ka));
}

TEST(DumFlow, ShutdownEndsEverySessionAndTellsTheHandler)
{
    FakeRegistrar peer; // swallows the INVITE, never answers
    DumUa ua;
    SdpContents offer = makeSdp("127.0.0.1", 7400);
    ua.dum.send(ua.dum.makeInviteSession(
        NameAddr(Data("sip:bob@127.0.0.1:" + std::to_string(peer.port))), &offer));
    sockaddr_in from{};
    // Waits until the INVITE is on the wire, so that shutdown meets a call that is under way and
    // unanswered.
    ASSERT_EQ(0u, peer.receive(5000, &from).find("INVITE "));
    EXPECT_GT(ua.dum.numUsages(), 0u);
    ua.dum.shutdown(&ua.rec);
    // There is no wait before these checks: they rely on shutdown having called the handler and
    // ended the usages by the time it returns.
    EXPECT_TRUE(ua.rec.canBeDeleted.load());
    EXPECT_EQ(1, ua.rec.count("onTerminated"));
    EXPECT_EQ(0u, ua.dum.numUsages());
    EXPECT_TRUE(ua.dum.isShutDown());
    // the early INVITE was cancelled on the way out
    bool cancelled = false;
    // An unanswered INVITE is repeated over UDP, so copies of it may be read before the CANCEL.
    // Ten reads of up to a second each bound the search to about 10 s.
    for (int i = 0; i < 10 && !cancelled; ++i)
        cancelled = peer.receive(1000, &from).find("CANCEL ") == 0;
    EXPECT_TRUE(cancelled);
    // forced after a shutdown: nothing more to end, the handler hears it again
    ua.rec.canBeDeleted = false;
    ua.dum.forceShutdown(&ua.rec);
    EXPECT_TRUE(ua.rec.canBeDeleted.load());
}

// An application thread answers the call while the dialog thread is still
// inside the offer callback, waiting for that very thread: the operations are
// queued instead of waiting for the dialog thread's lock.
TEST(DumFlow, OperationsFromAnotherThreadDuringACallbackDoNotWait)
{
    testsupport::TempDir dir;
    DumUa ua;
    std::mutex m;
    std::condition_variable cv;
    bool answered = false;
    ua.rec.offer = [&](InviteSessionHandle, const SipMessage&, const SdpContents&)
    {
        ServerInviteSessionHandle s = ua.rec.lastServer;
        // The handle is copied into the thread and the rest is captured by reference. That holds
        // because the callback joins the thread before it returns.
        std::thread app(
            [&, s]()
            {
                s->provideAnswer(makeSdp("127.0.0.1", 7500));
                s->accept(200);
                // The flag is set under the mutex, so the change cannot slip between the waiter's
                // test of it and its sleep.
                std::lock_guard<std::mutex> g(m);
                answered = true;
                cv.notify_all();
            });
        std::unique_lock<std::mutex> g(m);
        // The predicate also covers a notify that came before the wait began.
        EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(5), [&]() { return answered; }));
        // Released before the join: the thread needs this mutex to finish, so joining while
        // holding it could block both.
        g.unlock();
        app.join();
        EXPECT_FALSE(s->isConnected()); // queued, not yet sent
    };
    const std::string scenario = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="t">
  <send retrans="200">
    <![CDATA[
      INVITE sip:bob@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: bob <sip:bob@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: sip:sipp@[local_ip]:[local_port]
      Max-Forwards: 70
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=user1 1 1 IN IP4 [local_ip]
      s=-
      c=IN IP4 [local_ip]
      t=0 0
      m=audio 6000 RTP/AVP 0

    ]]>
  </send>
  <recv response="100" optional="true"/>
  <recv response="200" rrs="true"/>
  <send>
    <![CDATA[
      ACK [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: bob <sip:bob@[remote_ip]:[remote_port]>[peer_tag_param]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
</scenario>
)";
    dir.write("s.xml", scenario);
    // SIPp gives up after 20 s and counts that as an error, before the 25 s wait below runs out,
    // so a stuck call still ends with an exit code and output to print.
    testsupport::ChildProcess sipp({"sipp", "-sf", dir.file("s.xml"), "-m", "1", "-i", "127.0.0.1",
                                    "-p", std::to_string(testsupport::freePort(false)), "-nostdin",
                                    "-timeout", "20s", "-timeout_error", "-nd",
                                    "127.0.0.1:" + std::to_string(ua.port)});
    EXPECT_EQ(0, sipp.wait(25000)) << sipp.output();
    // SIPp is done once the ACK is sent, while the manager may still have to read it, hence a wait
    // and not a plain count.
    EXPECT_TRUE(ua.rec.waitFor("onConnected(server)"));
}
