// The transaction layer over real sockets on loopback: two stacks talking to
// each other, and a raw UDP socket playing a peer that misbehaves.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "SipPeers.h"
#include "TestSupport.h"
#include "resip/rutil/Timer.h"
#include "resip/stack/DnsCache.h"
#include "resip/stack/Helper.h"
#include "resip/stack/SipStack.h"
#include "resip/stack/StackThread.h"

using namespace resip;

namespace
{

// Shortens the SIP timers so that a full timeout takes 64*T1 = 64*20 = 1280 ms. T2 caps the
// doubling of the intervals, which for a non-INVITE request run 20, 40, 80, 80 ms and so on.
// Several tests count copies or wait for silence on the strength of these values, so a change here
// moves their limits too.
SipStack::Options fastTimers()
{
    SipStack::Options o;
    o.T1 = 20;
    o.T2 = 80;
    o.T4 = 100;
    return o;
}

// One stack with one transport, by default UDP with the short timers. port() and uri() read the
// transport, so a test can address an agent without knowing its port beforehand.
struct Agent : testsupport::StackAgent
{
    explicit Agent(TransportType type = UDP, SipStack::Options opts = fastTimers())
        : StackAgent(type, 0, opts)
    {
    }
    int port() const { return transport->port(); }
    Uri uri(const char* user = "bob") const
    {
        Uri u;
        u.user() = user;
        u.host() = "127.0.0.1";
        u.port() = port();
        // Without this parameter the numeric host would be reached over UDP.
        if (transport->transport() == TCP)
            u.param(p_transport) = "tcp";
        return u;
    }
    // The next SipMessage for the TU within ms that is not a 100 Trying
    // (a late INVITE copy may bring another one), or null.
    std::unique_ptr<SipMessage> nextBeyondTrying(int ms = 3000)
    {
        // Each pass waits up to ms anew, so a 100 that is skipped prolongs the whole wait.
        std::unique_ptr<SipMessage> m;
        do
            m = next(ms);
        while (m && m->isResponse() && m->header(h_StatusLine).statusCode() == 100);
        return m;
    }
    // The next SipMessage for the TU within ms, or null.
    std::unique_ptr<SipMessage> next(int ms = 3000)
    {
        return testsupport::nextSipMessage(stack, ms);
    }
};

// A bare UDP socket on loopback.
struct RawPeer
{
    RawPeer()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        // The port stays 0, so bind() picks a free one, and getsockname() then fills it in for the
        // port member.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t l = sizeof(a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
        port = ntohs(a.sin_port);
    }
    ~RawPeer() { ::close(fd); }
    // Gives null after ms without a datagram, and also on an error or an empty datagram. The tests
    // use this null to end their receive loops.
    std::unique_ptr<SipMessage> recv(int ms = 2000)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return nullptr;
        // Larger than any UDP payload, so a datagram is never cut off.
        char buf[65536];
        ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0)
            return nullptr;
        return std::unique_ptr<SipMessage>(SipMessage::make(buf, static_cast<std::size_t>(n)));
    }
    // Sends from the same socket that recv() reads, so an answer to the source port of the
    // datagram is received here too.
    void sendTo(int toPort, const Data& bytes)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(toPort));
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    Uri uri() const
    {
        Uri u;
        u.user() = "raw";
        u.host() = "127.0.0.1";
        u.port() = port;
        return u;
    }
    int fd;
    int port;
};

// from is passed twice, the second time as the Contact.
std::unique_ptr<SipMessage> request(MethodTypes method, const Uri& to, const Uri& from)
{
    return std::unique_ptr<SipMessage>(
        Helper::makeRequest(NameAddr(to), NameAddr(from), NameAddr(from), method));
}

// A request gives 0, so a comparison with a status code simply fails instead of reading a status
// line that a request does not have.
int code(const SipMessage& m)
{
    return m.isResponse() ? m.header(h_StatusLine).statusCode() : 0;
}

// Plays a whole call setup between two agents, with the test acting as TU on both sides: INVITE,
// 100, 180, 200 and ACK. Each step waits for the message before it, which keeps the order fixed
// over UDP as well as TCP.
void inviteAcceptedFlow(TransportType type)
{
    Agent alice(type), bob(type);
    std::unique_ptr<SipMessage> inv = request(INVITE, bob.uri(), alice.uri("alice"));
    alice.stack.send(*inv);

    std::unique_ptr<SipMessage> got = bob.next();
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->method(), INVITE);
    EXPECT_EQ(got->header(h_CallId).value(), inv->header(h_CallId).value());

    // the stack answered 100 Trying on its own; the TU rings and accepts
    std::unique_ptr<SipMessage> r = alice.next();
    // Read with next() and not nextBeyondTrying(), because here the 100 is the very answer that is
    // expected.
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(code(*r), 100);
    std::unique_ptr<SipMessage> ringing(Helper::makeResponse(*got, 180));
    bob.stack.send(*ringing);
    r = alice.nextBeyondTrying();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(code(*r), 180);
    std::unique_ptr<SipMessage> ok(Helper::makeResponse(*got, 200));
    // The 200 takes over the To tag of the 180, as both answers must belong to the same dialog.
    ok->header(h_To).param(p_tag) = ringing->header(h_To).param(p_tag);
    ok->header(h_Contacts).push_back(NameAddr(bob.uri()));
    bob.stack.send(*ok);
    r = alice.nextBeyondTrying();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(code(*r), 200);

    // the TU acknowledges the 2xx; the ACK reaches the other TU
    std::unique_ptr<SipMessage> ack(
        Helper::makeRequest(NameAddr(bob.uri()), inv->header(h_From), ACK));
    // To comes from the 200 because it holds bob's tag. Call-ID and the CSeq number repeat the
    // INVITE, and only the CSeq method changes.
    ack->header(h_To) = r->header(h_To);
    ack->header(h_CallId) = inv->header(h_CallId);
    ack->header(h_CSeq).sequence() = inv->header(h_CSeq).sequence();
    ack->header(h_CSeq).method() = ACK;
    alice.stack.send(*ack);
    // An ACK for a 2xx is no part of the INVITE transaction, so bob's stack passes it up where an
    // ACK for a failure would stay below.
    got = bob.next();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->method(), ACK);
}

TEST(TransactionTest, InviteAcceptedOverUdp)
{
    inviteAcceptedFlow(UDP);
}

TEST(TransactionTest, InviteAcceptedOverTcp)
{
    inviteAcceptedFlow(TCP);
}

TEST(TransactionTest, CancelEndsTheInviteWith487)
{
    Agent alice, bob;
    std::unique_ptr<SipMessage> inv = request(INVITE, bob.uri(), alice.uri("alice"));
    alice.stack.send(*inv);
    std::unique_ptr<SipMessage> got = bob.next();
    ASSERT_NE(got, nullptr);
    // The CANCEL has to wait for this 100, since it may be sent only after a provisional answer.
    std::unique_ptr<SipMessage> r = alice.next();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(code(*r), 100);

    // Built from inv and not as a fresh request, because the peer finds the INVITE to cancel
    // through the Via branch that the two share.
    std::unique_ptr<SipMessage> cancel(Helper::makeCancel(*inv));
    alice.stack.send(*cancel);
    std::unique_ptr<SipMessage> c = bob.next();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->method(), CANCEL);
    // Two answers are due: the 200 is built from the CANCEL, and the 487 from the INVITE received
    // earlier, which is why got was kept.
    bob.stack.send(std::unique_ptr<SipMessage>(Helper::makeResponse(*c, 200)));
    bob.stack.send(std::unique_ptr<SipMessage>(Helper::makeResponse(*got, 487)));

    bool saw200 = false, saw487 = false;
    // The two answers may arrive in either order. Each is counted only together with its method,
    // so a 200 to the INVITE would not pass.
    for (int i = 0; i < 2; ++i)
    {
        r = alice.nextBeyondTrying();
        ASSERT_NE(r, nullptr);
        if (code(*r) == 200 && r->method() == CANCEL)
            saw200 = true;
        if (code(*r) == 487 && r->method() == INVITE)
            saw487 = true;
    }
    EXPECT_TRUE(saw200);
    EXPECT_TRUE(saw487);
    // the stack acknowledged the 487 itself: the server transaction ends quietly
    EXPECT_EQ(bob.next(300), nullptr);
}

TEST(TransactionTest, CancelWithoutInviteGets481)
{
    Agent bob;
    RawPeer peer;
    // This INVITE is never sent and serves only as the pattern for the CANCEL, so bob has no
    // transaction that matches it.
    std::unique_ptr<SipMessage> inv = request(INVITE, bob.uri(), peer.uri());
    std::unique_ptr<SipMessage> cancel(Helper::makeCancel(*inv));
    // No stack fills in the Via for a raw socket, so host and port are written by hand to lead the
    // answer back to this peer.
    cancel->header(h_Vias).front().sentHost() = "127.0.0.1";
    cancel->header(h_Vias).front().sentPort() = peer.port;
    peer.sendTo(bob.port(), cancel->toData());
    std::unique_ptr<SipMessage> r = peer.recv();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(code(*r), 481);
}

TEST(TransactionTest, NonInviteRetransmitsThenTimesOutWith408)
{
    Agent alice;
    RawPeer silent;
    std::unique_ptr<SipMessage> opt = request(OPTIONS, silent.uri(), alice.uri("alice"));
    // Taken before send(), so that the measured time cannot come out shorter than the life of the
    // transaction.
    uint64_t start = Timer::getTimeMs();
    alice.stack.send(*opt);
    int copies = 0;
    Data branch;
    // Ends after 500 ms of silence. The copies are at most 80 ms apart when the timers run on
    // time, so the loop does not stop between two of them.
    while (std::unique_ptr<SipMessage> m = silent.recv(500))
    {
        ++copies;
        if (branch.empty())
            branch = m->header(h_Vias).front().param(p_branch);
        // A repeated request keeps its branch; with a new one the peer would take it for another
        // transaction.
        EXPECT_EQ(m->header(h_Vias).front().param(p_branch), branch);
        EXPECT_TRUE(m->header(h_Vias).front().exists(p_rport));
    }
    // T1 20 ms doubling to T2 80 ms over 64*T1 = 1280 ms: about 18 copies
    // (fewer when the machine is busy)
    EXPECT_GE(copies, 4);
    // When the timers run on time, copies go out at 0, 20, 60 and 140 ms and then every 80 ms up
    // to 1260 ms, which makes 4 + 14 = 18.
    EXPECT_LE(copies, 25);
    std::unique_ptr<SipMessage> r = alice.next(3000);
    ASSERT_NE(r, nullptr);
    // The peer never sends anything, so this 408 is made by alice's own stack. The Call-ID check
    // below ties it to the request.
    EXPECT_EQ(code(*r), 408);
    EXPECT_GE(Timer::getTimeMs() - start, 1280u);
    EXPECT_EQ(r->header(h_CallId).value(), opt->header(h_CallId).value());
}

TEST(TransactionTest, InviteRejectedIsAcknowledgedByTheStack)
{
    Agent alice;
    RawPeer peer;
    std::unique_ptr<SipMessage> inv = request(INVITE, peer.uri(), alice.uri("alice"));
    alice.stack.send(*inv);
    std::unique_ptr<SipMessage> got = peer.recv();
    ASSERT_NE(got, nullptr);
    std::unique_ptr<SipMessage> busy(Helper::makeResponse(*got, 486));
    peer.sendTo(alice.port(), busy->toData());
    std::unique_ptr<SipMessage> m;
    // INVITE retransmissions may still arrive before the ACK
    for (int i = 0; i < 10; ++i)
    {
        m = peer.recv();
        ASSERT_NE(m, nullptr);
        if (m->method() == ACK)
            break;
    }
    ASSERT_EQ(m->method(), ACK);
    // The ACK for a rejection is part of the INVITE transaction and repeats its branch. The To tag
    // must be that of the 486, as the tag was chosen by the answering side.
    EXPECT_EQ(m->header(h_Vias).front().param(p_branch),
              got->header(h_Vias).front().param(p_branch));
    EXPECT_EQ(m->header(h_To).param(p_tag), busy->header(h_To).param(p_tag));
    EXPECT_EQ(m->header(h_CSeq).method(), ACK);
    std::unique_ptr<SipMessage> r = alice.next();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(code(*r), 486);
    // a retransmitted 486 is acknowledged again and not passed up
    peer.sendTo(alice.port(), busy->toData());
    // The final answer has stopped the INVITE copies, so the next datagram has to be the second
    // ACK.
    m = peer.recv();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->method(), ACK);
    EXPECT_EQ(alice.next(200), nullptr);
}

TEST(TransactionTest, ServerInviteTryingRetransmissionsAndAck)
{
    Agent bob;
    RawPeer caller;
    std::unique_ptr<SipMessage> inv = request(INVITE, bob.uri(), caller.uri());
    inv->header(h_Vias).front().sentHost() = "127.0.0.1";
    inv->header(h_Vias).front().sentPort() = caller.port;
    // The bytes are kept so that the second sending is an exact copy with the same branch, by
    // which the stack knows it as a repeat.
    Data wire = inv->toData();
    caller.sendTo(bob.port(), wire);
    std::unique_ptr<SipMessage> r = caller.recv();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(code(*r), 100);
    std::unique_ptr<SipMessage> got = bob.next();
    ASSERT_NE(got, nullptr);
    // a retransmitted INVITE gets the last response again and stays below the TU
    caller.sendTo(bob.port(), wire);
    r = caller.recv();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(code(*r), 100);
    // Silence here means that the copy did not reach the TU as a second call.
    EXPECT_EQ(bob.next(200), nullptr);

    bob.stack.send(std::unique_ptr<SipMessage>(Helper::makeResponse(*got, 603)));
    int copies = 0;
    std::unique_ptr<SipMessage> last;
    // No ACK is sent during this loop, so over UDP the stack repeats the 603, first after T1 = 20
    // ms and then at doubled intervals. Three copies show that the timer is running.
    for (int i = 0; i < 3; ++i)
    {
        last = caller.recv();
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(code(*last), 603);
        ++copies;
    }
    // Needs both messages: the INVITE for branch and CSeq number, the 603 for the To tag.
    std::unique_ptr<SipMessage> ack(Helper::makeFailureAck(*inv, *last));
    caller.sendTo(bob.port(), ack->toData());
    // Timer G stops with the ACK; at most one copy was already on its way
    int after = 0;
    // 300 ms of silence is far above T2 = 80 ms, the widest gap between copies, so a timer still
    // running would be noticed.
    while (caller.recv(300))
        ++after;
    EXPECT_LE(after, 1);
    // The ACK for a failure ends in the transaction layer and is not passed up to the TU.
    EXPECT_EQ(bob.next(100), nullptr);
    EXPECT_EQ(copies, 3);
}

TEST(TransactionTest, UnresolvableTargetGives503AndTheFallbackTableRescuesIt)
{
    // a DNS server address where nothing listens: every lookup fails at once
    int deadPort = testsupport::freePort(false);
    SipStack::Options o = fastTimers();
    // A server is given as address:port, here loopback with the dead port.
    o.dnsServers.push_back(Data("127.0.0.1:") + Data(deadPort));
    Agent alice(UDP, o);
    Agent bob;

    Uri nowhere;
    nowhere.user() = "bob";
    nowhere.host() = "nowhere.invalid";
    alice.stack.send(*request(OPTIONS, nowhere, alice.uri("alice")));
    // The 8000 ms leave room for the name lookup in front of the transaction.
    std::unique_ptr<SipMessage> r = alice.next(8000);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(code(*r), 503);

    Uri cached = nowhere;
    cached.host() = "cached-proxy.invalid";
    // The entry leads the name to bob, although DNS cannot resolve it. The table is reached
    // through static calls and belongs to no single stack, so the entry is not tied to alice.
    DnsCache::cacheEntry("cached-proxy.invalid", "127.0.0.1", bob.port(), UDP);
    EXPECT_TRUE(DnsCache::result(Data("cached-proxy.invalid")));
    // The table compares names with their letter case, unlike DNS itself.
    EXPECT_FALSE(DnsCache::result(Data("CACHED-proxy.invalid")));
    alice.stack.send(*request(OPTIONS, cached, alice.uri("alice")));
    std::unique_ptr<SipMessage> got = bob.next(8000);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->method(), OPTIONS);
    // Only the destination is taken from the table; the request line keeps the name that the
    // caller wrote.
    EXPECT_EQ(got->header(h_RequestLine).uri().host(), "cached-proxy.invalid");
}

TEST(TransactionTest, HostNamesResolveThroughTheHostsFile)
{
    Agent alice, bob;
    Uri target = bob.uri();
    target.host() = "localhost";
    alice.stack.send(*request(MESSAGE, target, alice.uri("alice")));
    std::unique_ptr<SipMessage> got = bob.next(8000);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->method(), MESSAGE);
    bob.stack.send(std::unique_ptr<SipMessage>(Helper::makeResponse(*got, 200)));
    std::unique_ptr<SipMessage> r = alice.next();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(code(*r), 200);
}

TEST(TransactionTest, FallbackTableKeepsTheLastEntry)
{
    DnsCache::cacheEntry("proxy.example.test", "10.0.0.1", 5060, UDP);
    DnsCache::cacheEntry("proxy.example.test", "10.0.0.2", 5070, TCP);
    // The second entry replaces the first as a whole: address, port and transport all come from
    // it.
    Tuple t = DnsCache::getResolvedTarget(Data("proxy.example.test"));
    EXPECT_EQ(t.presentationFormat(), "10.0.0.2");
    EXPECT_EQ(t.getPort(), 5070);
    EXPECT_EQ(t.getType(), TCP);
    // A name without an entry gives a Tuple with port 0; result() tells the two cases apart
    // beforehand.
    Tuple none = DnsCache::getResolvedTarget(Data("absent.example.test"));
    EXPECT_EQ(none.getPort(), 0);
    EXPECT_FALSE(DnsCache::result(Data("absent.example.test")));
}

} // namespace

namespace
{

// DNS after RFC 3263 against the testbed's responder: SRV first (lowest
// priority wins), then A; a target with a port skips SRV.
TEST(DnsTest, SrvThenAddressRecords)
{
    // Both agents have to exist before the responder is started, because their ports go into its
    // SRV records.
    Agent first, second;
    // The SRV values read priority, weight, port and target. The record with priority 20 stands
    // before the one with 10, so a stack that just took the first in the list would reach the
    // wrong agent.
    std::vector<std::string> argv = {
        "/usr/bin/python3",
        testsupport::sourceDir() + "/testbed/dns_responder.py",
        "--srv",
        "_sip._udp.proxy.test=20,0," + std::to_string(second.port()) + ",b.proxy.test",
        "--srv",
        "_sip._udp.proxy.test=10,0," + std::to_string(first.port()) + ",a.proxy.test",
        "--a",
        "a.proxy.test=127.0.0.1",
        "--a",
        "b.proxy.test=127.0.0.1",
        "--a",
        "plain.test=127.0.0.1"};
    testsupport::ChildProcess dns(argv);
    ASSERT_TRUE(dns.waitForOutput("LISTENING", 10000));
    std::string out = dns.output();
    // LISTENING has 9 letters, so 10 places past its start also skips the blank and atoi() begins
    // at the port number.
    int dnsPort = std::atoi(out.substr(out.find("LISTENING") + 10).c_str());

    SipStack::Options o = fastTimers();
    o.dnsServers.push_back(Data("127.0.0.1:") + Data(dnsPort));
    Agent alice(UDP, o);

    Uri viaSrv;
    viaSrv.user() = "bob";
    viaSrv.host() = "proxy.test";
    alice.stack.send(*request(OPTIONS, viaSrv, alice.uri("alice")));
    std::unique_ptr<SipMessage> got = first.next(8000);
    ASSERT_NE(got, nullptr) << dns.output();
    EXPECT_EQ(got->header(h_RequestLine).uri().host(), "proxy.test");
    // The request went to priority 10 alone and was not sent to the other target as well.
    EXPECT_EQ(second.next(100), nullptr);

    Uri withPort = viaSrv;
    withPort.host() = "plain.test";
    // The explicit port leaves only the address to be looked up. It is the port of second, so the
    // request must arrive there.
    withPort.port() = second.port();
    alice.stack.send(*request(OPTIONS, withPort, alice.uri("alice")));
    got = second.next(8000);
    ASSERT_NE(got, nullptr) << dns.output();
    // In the responder's output 1 is the DNS type number of an A record. The next check makes sure
    // that no SRV question was asked for this name.
    EXPECT_NE(dns.output().find("Q plain.test 1 -> 1"), std::string::npos);
    EXPECT_EQ(dns.output().find("_sip._udp.plain.test"), std::string::npos);

    // a name the server does not know: 503 at once
    Uri unknown = viaSrv;
    unknown.host() = "unknown.test";
    alice.stack.send(*request(OPTIONS, unknown, alice.uri("alice")));
    std::unique_ptr<SipMessage> r = alice.next(8000);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(code(*r), 503);
}

// NAPTR chooses the transport: TCP here, though UDP would be the default.
TEST(DnsTest, NaptrChoosesTheTransport)
{
    Agent tcpPeer(TCP);
    // The lowest order, 5, offers a service that fits neither of the stack's transports and has to
    // be passed over. Of the other two, order 10 (SIP+D2T) comes before 20 (SIP+D2U). SRV and
    // address records exist only for the TCP branch.
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     testsupport::sourceDir() + "/testbed/dns_responder.py",
                                     "--naptr",
                                     "naptr.test=10,10,s,SIP+D2T,_sip._tcp.naptr.test",
                                     "--naptr",
                                     "naptr.test=20,10,s,SIP+D2U,_sip._udp.naptr.test",
                                     "--naptr",
                                     "naptr.test=5,10,s,SIP+D2X,_sip._sctp.naptr.test",
                                     "--srv",
                                     "_sip._tcp.naptr.test=10,0," + std::to_string(tcpPeer.port()) +
                                         ",host.naptr.test",
                                     "--a",
                                     "host.naptr.test=127.0.0.1"};
    testsupport::ChildProcess dns(argv);
    ASSERT_TRUE(dns.waitForOutput("LISTENING", 10000));
    std::string out = dns.output();
    int dnsPort = std::atoi(out.substr(out.find("LISTENING") + 10).c_str());

    SipStack::Options o = fastTimers();
    o.dnsServers.push_back(Data("127.0.0.1:") + Data(dnsPort));
    // Built by hand because Agent has a single transport, while NAPTR needs both UDP and TCP to
    // choose from.
    SipStack stack(o);
    stack.addTransport(UDP, 0, V4, NoStun, "127.0.0.1");
    stack.addTransport(TCP, 0, V4, NoStun, "127.0.0.1");
    StackThread thread(stack);
    thread.run();

    // Has neither a port nor a transport parameter, since either one would settle the matter
    // without a NAPTR question.
    Uri target;
    target.user() = "bob";
    target.host() = "naptr.test";
    Uri from;
    from.user() = "alice";
    from.host() = "127.0.0.1";
    stack.send(*request(OPTIONS, target, from));
    std::unique_ptr<SipMessage> got = tcpPeer.next(8000);
    ASSERT_NE(got, nullptr) << dns.output();
    // The topmost Via names the transport that the request was really sent over.
    EXPECT_EQ(got->header(h_Vias).front().transport(), "TCP");
    // 35 is the DNS type number of NAPTR, and the 3 fits the three records given above.
    EXPECT_NE(dns.output().find("Q naptr.test 35 -> 3"), std::string::npos) << dns.output();
    // The thread works on stack, so it is told to stop and waited for before stack is destroyed.
    thread.shutdown();
    thread.join();
}

} // namespace
