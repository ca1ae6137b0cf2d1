// The tunnel transport: framing of received bytes, reconnection delays, and
// SIP through the testbed tunnel server to a UDP registrar, with filler
// bytes, dropped connections and half messages.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <memory>
#include <string>

#include "SipPeers.h"
#include "TestSupport.h"
#include "resip/rutil/Timer.h"
#include "resip/stack/Helper.h"
#include "resip/stack/SipStack.h"
#include "resip/stack/StackThread.h"
#include "sip/UapTransport.h"

using namespace resip;

namespace
{

// Tests UapTransport in two ways: directly, by calling its delay, connection and framing methods
// with an empty address list, and end to end, where an agent on the UAP transport reaches a UDP
// registrar agent through a tunnel child process. The address list and callbacks are static
// members of UapTransport, so the fixture resets them around every test, and file-level counters
// record what the callbacks report. The end-to-end tests depend on an order: the registrar first,
// since the tunnel needs its port, then the tunnel, then the address list, then the sending agent.
std::string message(const std::string& body, const std::string& id)
{
    // The id becomes both the end of the branch and the Call-ID, so a test can tell messages apart
    // by Call-ID. Content-Length is computed from the body, 5 for "hello", because the framer
    // needs it to find where a message ends.
    return "MESSAGE sip:u@example.com SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK" + id +
           "\r\nTo: <sip:u@example.com>\r\nFrom: <sip:v@example.com>;tag=1\r\nCall-ID: " + id +
           "\r\nCSeq: 1 MESSAGE\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

// Atomic, so the counts can be read by the test even if a callback runs on another thread.
std::atomic<int> gFailures{0};
std::atomic<int> gReconnects{0};
void onFailed(intptr_t)
{
    ++gFailures;
}
void onReconnected(void*)
{
    ++gReconnects;
}

sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

class UapTransportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // These statics outlive a test, so whatever an earlier test set must be replaced before a
        // transport is constructed.
        UapTransport::uap_addresses.clear();
        UapTransport::uap_connection_failed_callback = onFailed;
        UapTransport::uap_reconnect_callback = onReconnected;
        UapTransport::reconnect_data = nullptr;
        gFailures = 0;
        gReconnects = 0;
    }
    void TearDown() override
    {
        UapTransport::uap_addresses.clear();
        UapTransport::uap_connection_failed_callback = nullptr;
        UapTransport::uap_reconnect_callback = nullptr;
    }
    // Empties the fifo without waiting, so the result holds just what has been queued so far. The
    // returned vector owns the messages.
    std::vector<std::unique_ptr<SipMessage>> drain(Fifo<TransactionMessage>& fifo)
    {
        std::vector<std::unique_ptr<SipMessage>> out;
        while (TransactionMessage* m = fifo.tryGetNext())
            out.emplace_back(dynamic_cast<SipMessage*>(m));
        return out;
    }
};

TEST_F(UapTransportTest, ReconnectDelaysGrowAndAreCapped)
{
    // Both rows roughly double until they reach 60. With 0 as second argument the delay after 44
    // would be 88 and is held at 60; with 9 the delays are shorter, and 48 is followed by 60
    // instead of 96.
    const int low[] = {5, 11, 22, 44, 60, 60};
    const int high[] = {3, 6, 12, 24, 48, 60};
    for (int n = 0; n < 6; ++n)
    {
        EXPECT_EQ(UapTransport::reconnectDelay(n, 0), low[n]) << n;
        EXPECT_EQ(UapTransport::reconnectDelay(n, 9), high[n]) << n;
    }
}

TEST_F(UapTransportTest, EmptyAddressListFailsAtOnceAndPlansARetry)
{
    Fifo<TransactionMessage> fifo;
    UapTransport t(fifo, 5060, V4, "127.0.0.1");
    EXPECT_FALSE(t.isConnected());
    // The constructor alone has already reported the failure, before buildFdSet is called.
    EXPECT_EQ(gFailures, 1);
    EXPECT_EQ(t.transport(), UDP);
    EXPECT_FALSE(t.isReliable());
    FdSet fds;
    t.buildFdSet(fds); // plans the first delay, tries nothing
    EXPECT_EQ(t.attemptCount(), 1);
    // The shortest first delay is 3 seconds; the bound of 2 allows for the clock moving on by a
    // second between planning and checking.
    EXPECT_GE(t.nextAttemptTime() - time(nullptr), 2);
    EXPECT_EQ(gFailures, 1);
    EXPECT_EQ(gReconnects, 0);
}

TEST_F(UapTransportTest, FramingOfReceivedBytes)
{
    Fifo<TransactionMessage> fifo;
    UapTransport t(fifo, 5060, V4, "127.0.0.1");

    // Line ends between messages belong to no message: nothing is queued and the state stays at
    // the start of a new one.
    t.preparseNewBytes("\r\n\r\n", 4);
    EXPECT_TRUE(drain(fifo).empty());
    EXPECT_EQ(t.receiveState(), UapTransport::NewMessage);

    std::string one = message("", "m1");
    std::string two = message("hello", "m2");
    // The start line has 33 characters, so the 30 bytes of the second message stop right after
    // "SIP/". The framer must deliver m1 and keep this fragment until the rest comes.
    std::string first = one + two.substr(0, 30);
    t.preparseNewBytes(first.data(), static_cast<int>(first.size()));
    std::vector<std::unique_ptr<SipMessage>> got = drain(fifo);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->header(h_CallId).value(), "m1");
    EXPECT_EQ(got[0]->getSource().transport, &t);
    EXPECT_EQ(t.receiveState(), UapTransport::ReadingHeaders);
    std::string rest = two.substr(30);
    t.preparseNewBytes(rest.data(), static_cast<int>(rest.size()));
    got = drain(fifo);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->getRawBody(), "hello");

    // a body in three reads, the next message arriving with its last part
    std::string body(100, 'b');
    std::string three = message(body, "m3");
    std::string four = message("", "m4");
    // Length of everything before the body, blank line included, so that the cuts below fall
    // inside the body.
    std::size_t head = three.size() - body.size();
    // The 100 body bytes are split 10, 40 and 50, and m4 follows directly after the last 50.
    std::string a = three.substr(0, head + 10), b = three.substr(head + 10, 40),
                c = three.substr(head + 50) + four;
    t.preparseNewBytes(a.data(), static_cast<int>(a.size()));
    EXPECT_EQ(t.receiveState(), UapTransport::PartialBody);
    t.preparseNewBytes(b.data(), static_cast<int>(b.size()));
    // Only 50 of the 100 body bytes are in at this point, so nothing may be delivered yet.
    EXPECT_TRUE(drain(fifo).empty());
    t.preparseNewBytes(c.data(), static_cast<int>(c.size()));
    got = drain(fifo);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]->getRawBody(), body);
    EXPECT_EQ(got[1]->header(h_CallId).value(), "m4");

    // garbage up to a line end is skipped, the valid message after it delivered
    std::string bad = "@@@ not sip @@@\r\n" + message("", "m5");
    t.preparseNewBytes(bad.data(), static_cast<int>(bad.size()));
    got = drain(fifo);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->header(h_CallId).value(), "m5");

    // a message that fails the basic checks is dropped
    std::string noCallId = "MESSAGE sip:u@x SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK9\r\n"
                           "To: <sip:u@x>\r\nFrom: <sip:v@x>;tag=1\r\nCSeq: 1 MESSAGE\r\n"
                           "Content-Length: 0\r\n\r\n";
    // Framing alone would accept this text, which ends in a blank line and declares an empty body;
    // it is the missing Call-ID that keeps it off the fifo.
    t.preparseNewBytes(noCallId.data(), static_cast<int>(noCallId.size()));
    EXPECT_TRUE(drain(fifo).empty());
}

struct Tunnel
{
    Tunnel(int port, int registrarPort, const std::vector<std::string>& faults)
    {
        std::vector<std::string> argv = {
            "/usr/bin/python3", testsupport::sourceDir() + "/testbed/uap_tunnel.py",
            "--port",           std::to_string(port),
            "--registrar",      "127.0.0.1:" + std::to_string(registrarPort)};
        argv.insert(argv.end(), faults.begin(), faults.end());
        proc.reset(new testsupport::ChildProcess(argv));
        // Waiting for this output means the server accepts connections before an agent is
        // constructed. EXPECT is used because the ASSERT macros cannot return from a constructor;
        // after a failure the test carries on.
        EXPECT_TRUE(proc->waitForOutput("LISTENING", 10000)) << proc->output();
    }
    std::unique_ptr<testsupport::ChildProcess> proc;
};

struct Agent : testsupport::StackAgent
{
    Agent(TransportType type, int port) : StackAgent(type, port, options()) {}
    static SipStack::Options options()
    {
        SipStack::Options o;
        // An unanswered request times out after 64 times T1, here 6.4 seconds instead of 32 with
        // the usual 500 ms. That fits the 12 seconds the half message test waits, and still leaves
        // room for a first reconnect delay of 3 to 5 seconds.
        o.T1 = 100;
        return o;
    }
    std::unique_ptr<SipMessage> next(int ms = 5000)
    {
        return testsupport::nextSipMessage(stack, ms);
    }
    Uri uri(const char* user) const
    {
        Uri u;
        u.user() = user;
        u.host() = "127.0.0.1";
        // Taken from the transport and not from the constructor argument, which is 0 for the
        // registrar.
        u.port() = transport->port();
        return u;
    }
};

// Sends a MESSAGE from a to the registrar b, answers it there, and answers
// whether the 200 came back.
bool exchange(Agent& a, Agent& b, const char* text)
{
    std::unique_ptr<SipMessage> msg(
        Helper::makeRequest(NameAddr(b.uri("registrar")), NameAddr(a.uri("alice")), MESSAGE));
    msg->setContents(std::unique_ptr<Contents>(new PlainContents(text)));
    // Sent by reference, so msg stays available for comparing the Call-ID below.
    a.stack.send(*msg);
    // The long wait covers a request that sits queued while the transport reconnects.
    std::unique_ptr<SipMessage> got = b.next(15000);
    if (!got || got->getRawBody() != text)
        return false;
    b.stack.send(std::unique_ptr<SipMessage>(Helper::makeResponse(*got, 200)));
    // Skips messages that do not belong to this request. The first response with its Call-ID
    // decides the result, whatever its status, and a wait that yields nothing ends the loop.
    while (std::unique_ptr<SipMessage> r = a.next(8000))
        if (r->isResponse() && r->header(h_CallId).value() == msg->header(h_CallId).value())
            return r->header(h_StatusLine).statusCode() == 200;
    return false;
}

TEST_F(UapTransportTest, MessagesThroughTheTunnelWithFiller)
{
    Agent registrar(UDP, 0);
    int tunnelPort = testsupport::freePort(true);
    Tunnel tunnel(tunnelPort, registrar.transport->port(), {"--filler"});
    // an address that refuses first: the next one in the list is taken
    UapTransport::uap_addresses.push_back(loopback(testsupport::freePort(true)));
    UapTransport::uap_addresses.push_back(loopback(tunnelPort));
    Agent alice(UAP, 5099);
    EXPECT_TRUE(exchange(alice, registrar, "first"));
    EXPECT_TRUE(exchange(alice, registrar, "second"));
    // Moving on to the second address during the first connection does not count as a reconnect.
    EXPECT_EQ(gReconnects, 0);
}

TEST_F(UapTransportTest, ReconnectsAfterADropAndSendsWhatWasQueued)
{
    Agent registrar(UDP, 0);
    int tunnelPort = testsupport::freePort(true);
    // the tunnel drops the connection after its first message to us
    Tunnel tunnel(tunnelPort, registrar.transport->port(), {"--drop-after", "1"});
    UapTransport::uap_addresses.push_back(loopback(tunnelPort));
    Agent alice(UAP, 5099);
    EXPECT_TRUE(exchange(alice, registrar, "before the drop"));
    // Without this wait the second message could leave on the old connection before it is dropped.
    ASSERT_TRUE(tunnel.proc->waitForOutput("CLOSED", 5000));
    // sent while the transport waits 3 to 5 s before reconnecting
    uint64_t start = Timer::getTimeMs();
    EXPECT_TRUE(exchange(alice, registrar, "after the drop"));
    // The bound lies below the shortest delay of 3 seconds, because part of that delay may have
    // passed before start was taken.
    EXPECT_GE(Timer::getTimeMs() - start, 2000u);
    EXPECT_EQ(gReconnects, 1);
}

TEST_F(UapTransportTest, TunnelServerRestartIsSurvived)
{
    Agent registrar(UDP, 0);
    int tunnelPort = testsupport::freePort(true);
    std::unique_ptr<Tunnel> tunnel(new Tunnel(tunnelPort, registrar.transport->port(), {}));
    UapTransport::uap_addresses.push_back(loopback(tunnelPort));
    Agent alice(UAP, 5099);
    EXPECT_TRUE(exchange(alice, registrar, "before the restart"));
    // The old server has to be gone before the new one starts, since both use the same port.
    // Assigning the new Tunnel in one step would construct it while the old one still existed.
    tunnel.reset();
    tunnel.reset(new Tunnel(tunnelPort, registrar.transport->port(), {}));
    EXPECT_TRUE(exchange(alice, registrar, "after the restart"));
    EXPECT_EQ(gReconnects, 1);
}

TEST_F(UapTransportTest, HalfMessageBeforeADropIsDiscarded)
{
    Agent registrar(UDP, 0);
    int tunnelPort = testsupport::freePort(true);
    // the first response comes back only half before the drop
    Tunnel tunnel(tunnelPort, registrar.transport->port(), {"--half-after", "0"});
    UapTransport::uap_addresses.push_back(loopback(tunnelPort));
    Agent alice(UAP, 5099);
    std::unique_ptr<SipMessage> msg(Helper::makeRequest(NameAddr(registrar.uri("registrar")),
                                                        NameAddr(alice.uri("alice")), MESSAGE));
    alice.stack.send(*msg);
    // The request itself gets through whole; only the way back is cut.
    std::unique_ptr<SipMessage> got = registrar.next(8000);
    ASSERT_NE(got, nullptr);
    registrar.stack.send(std::unique_ptr<SipMessage>(Helper::makeResponse(*got, 200)));
    ASSERT_TRUE(tunnel.proc->waitForOutput("HALF", 5000)) << tunnel.proc->output();
    // no 200 arrives from the half; the request times out instead
    std::unique_ptr<SipMessage> r = alice.next(12000);
    ASSERT_NE(r, nullptr);
    // The registrar sent nothing but a 200, so a 408 can only come from the sender's own stack
    // giving up on the request.
    EXPECT_EQ(r->header(h_StatusLine).statusCode(), 408);
}

} // namespace
