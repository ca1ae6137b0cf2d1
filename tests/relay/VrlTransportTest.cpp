// The relay client against the testbed's media relay: allocation, the
// destination and its link, redirect and teardown, the line framing of the
// control link and the refusals.
#include "VrlTransport.h"
#include "MediaRelayFixture.h"

#include "LogCapture.h"
#include "resip/rutil/Log.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <vector>

using namespace relaytest;
using brevanto::VrlTransport;

namespace
{

// Has a spelling unlikely to turn up in other output, because one test searches the whole log for
// it.
const char* const kCredential = "s3cr3t-credential";

// Reaches the transport's state.
class Transport : public VrlTransport
{
public:
    using VrlTransport::VrlTransport;
    // An empty id means that no relay is held. The tests also need the id to match the lines the
    // relay prints.
    std::string relayId() const { return mRelayId; }
    bool controlAddressSet() const { return mControlAddressSet; }
};

using LogCapture = testsupport::LogText;

// Starts a relay process of its own for each test, so allocations and printed lines do not carry
// over from one test to the next.
class VrlTransportTest : public ::testing::Test
{
protected:
    // The arguments go to the relay's command line, which lets a derived fixture start it with
    // other settings.
    explicit VrlTransportTest(const std::vector<std::string>& args = {}) : mRelay(args) {}
    // Port 0 means the relay did not come up. A fatal failure here makes gtest skip the test body,
    // and the relay's own output says why.
    void SetUp() override { ASSERT_NE(0, mRelay.port()) << mRelay.process().output(); }
    // One test changes the process-wide key. Resetting it here works even if that test stops at a
    // fatal assertion.
    void TearDown() override { brevanto::VrlRelayKey::reset(); }

    std::string host() const { return "127.0.0.1:" + std::to_string(mRelay.port()); }
    std::unique_ptr<Transport> make(const std::string& credential = kCredential)
    {
        return std::unique_ptr<Transport>(
            new Transport("alice", "example.test", credential, host(), nullptr));
    }
    // Returns true on failure, like the transport's calls. The relay type is an int so that a
    // value outside the enum can be passed, and the two -1 say that there are no local sockets to
    // hand over.
    bool allocate(VrlTransport& t, unsigned short& rtp, unsigned short& rtcp,
                  VrlTransport::VrlTransportProtocol protocol = VrlTransport::VrlTransport_TCP,
                  int relayType = VrlTransport::VrlRelay_RTP)
    {
        return t.requestRelay(protocol, mAddress,
                              static_cast<VrlTransport::VrlRelayType>(relayType), &rtp, &rtcp, -1,
                              -1, mErr);
    }

    MediaRelay mRelay;
    char mAddress[32] = {0};
    char mErr[256];
};

// The relay is told which credential to expect, so a client with a different one is turned down.
class CredentialRelayTest : public VrlTransportTest
{
protected:
    CredentialRelayTest() : VrlTransportTest({"--credential", kCredential}) {}
};

} // namespace

TEST_F(VrlTransportTest, TcpRelayCarriesTheLinkUntilTeardown)
{
    std::unique_ptr<Transport> t = make();
    unsigned short rtp = 0, rtcp = 0;
    ASSERT_FALSE(allocate(*t, rtp, rtcp)) << mErr;
    EXPECT_STREQ("127.0.0.1", mAddress);
    EXPECT_EQ("127.0.0.1", t->relayIpAddress());
    EXPECT_NE(0, rtp);
    EXPECT_EQ(rtp, t->relayRtpPort());
    EXPECT_EQ(rtcp, t->relayRtcpPort());
    const std::string id = t->relayId();
    ASSERT_FALSE(id.empty());
    // The relay is another process, so its line may arrive after the reply. The test waits for the
    // text instead of looking once.
    EXPECT_TRUE(mRelay.process().waitForOutput("allocated " + id + " TCP RTP"));
    EXPECT_EQ(-1, t->rtpConnSocket()); // no link before the destination

    int peerPort = 0;
    Fd peer = udpSocket(peerPort);
    ASSERT_FALSE(t->setDestination("127.0.0.1", (unsigned short)peerPort,
                                   (unsigned short)(peerPort + 1), "0.0.0.0", mErr))
        << mErr;
    EXPECT_TRUE(mRelay.process().waitForOutput("destination " + id + " 127.0.0.1 " +
                                               std::to_string(peerPort)));
    EXPECT_EQ("127.0.0.1", t->destIpAddress());
    EXPECT_EQ(peerPort, t->destRtpPort());
    // With TCP one socket serves both RTP and RTCP. The transport owns it and closes it on
    // teardown, so it is not wrapped in an Fd here.
    const int link = t->rtpConnSocket();
    ASSERT_GE(link, 0);
    EXPECT_EQ(link, t->rtcpConnSocket());

    // Framed RTP on the link leaves the relay as a datagram to the peer ...
    ASSERT_TRUE(sendAll(link, frame("rtp-from-client")));
    std::string data;
    int from = 0;
    ASSERT_TRUE(recvFrom(peer.get(), data, from));
    EXPECT_EQ("rtp-from-client", data);
    // The datagram leaves from the allocated RTP port, so the peer can answer to the port it came
    // from.
    EXPECT_EQ(rtp, from);
    // ... and the peer's datagrams come back framed, read one frame a time.
    sendTo(peer.get(), "rtp-from-peer", rtp);
    // The answer passes through the relay process first, so the test waits for it, with a limit,
    // before it asks the transport to read.
    ASSERT_TRUE(waitReadable(link, 3000));
    char packet[VrlTransport::MAX_PACKET + 1];
    void* buffer = packet;
    // Goes in as the room available and comes out as the payload size, 13 for rtp-from-peer. The
    // string is built from that size and does not count on a terminator.
    long length = VrlTransport::MAX_PACKET;
    ASSERT_FALSE(t->rtpConnIteration(&buffer, &length, nullptr, false, false));
    EXPECT_EQ(std::string("rtp-from-peer"), std::string(packet, (size_t)length));

    // A redirect moves the forwarding, not the link or the stored destination.
    int otherPort = 0;
    Fd other = udpSocket(otherPort);
    ASSERT_FALSE(t->redirectDestination("127.0.0.1", (unsigned short)otherPort,
                                        (unsigned short)(otherPort + 1), "0.0.0.0", mErr))
        << mErr;
    EXPECT_TRUE(mRelay.process().waitForOutput("redirected " + id));
    EXPECT_EQ(peerPort, t->destRtpPort());
    EXPECT_EQ(link, t->rtpConnSocket());
    ASSERT_TRUE(sendAll(link, frame("after-redirect")));
    ASSERT_TRUE(recvFrom(other.get(), data, from));
    EXPECT_EQ("after-redirect", data);

    // Asking a relayed TCP transport to turn into a direct one returns true and leaves the
    // protocol as it was.
    EXPECT_TRUE(t->mutateIf(VrlTransport::VrlTransport_UDP_NotRelayed));
    EXPECT_EQ(VrlTransport::VrlTransport_TCP, t->transportProtocol());

    ASSERT_FALSE(t->teardownRelay(mErr)) << mErr;
    EXPECT_TRUE(mRelay.process().waitForOutput("torn down " + id));
    EXPECT_EQ(-1, t->rtpConnSocket());
    // The relay id stays: a second teardown sends the same TD2, refused now.
    EXPECT_TRUE(t->teardownRelay(mErr));
    EXPECT_STREQ("VRL returned a status code of 404", mErr);

    // After a reset there is no relay to tear down.
    t->resetShutdownFlag();
    EXPECT_TRUE(t->relayId().empty());
    EXPECT_TRUE(t->teardownRelay(mErr));
    EXPECT_STREQ("no relay obtained to teardown", mErr);
}

TEST_F(VrlTransportTest, ReceiveThreadEndsWhenTheRelayClosesTheLink)
{
    std::unique_ptr<Transport> t = make();
    unsigned short rtp = 0, rtcp = 0;
    ASSERT_FALSE(allocate(*t, rtp, rtcp)) << mErr;
    ASSERT_FALSE(t->setMediaEngineChannel(0, mErr));
    // No media is sent in this test, so nothing needs to listen on these ports. The call is needed
    // to open the link that the thread reads.
    ASSERT_FALSE(t->setDestination("127.0.0.1", 9, 10, "0.0.0.0", mErr)) << mErr;
    t->run();
    EXPECT_TRUE(t->isRunning());
    // Tearing the allocation down from another client closes the link.
    VrlCmdTearDownResponse reply;
    std::string error;
    char err[256];
    std::unique_ptr<VrlCmdTearDown> req(VrlCmdTearDown().constructRequest(
        "alice:" + std::string(kCredential) + ":example.test", t->relayId(), err));
    // Talks to the relay over a second control connection, with the same user, credential and
    // relay id. The transport under test is not told, so the closed link is its one sign of the
    // teardown.
    Fd conn = exchange(mRelay.port(), req->mBuffer, reply, error);
    EXPECT_EQ("200", reply.mStatusCode) << error;
    // Polls in waits of 10 ms, at most 300 of them, so a thread that never ends fails the test
    // after about three seconds instead of hanging it.
    for (int i = 0; i < 300 && t->isRunning(); ++i)
        t->waitForShutdown(10);
    // Has to come before shutdown(), or the thread might have ended because it was asked to and
    // not because the link closed.
    EXPECT_FALSE(t->isRunning());
    t->shutdown();
    t->join();
}

TEST_F(VrlTransportTest, UdpAllocationAndFileTransferType)
{
    std::unique_ptr<Transport> t = make();
    unsigned short rtp = 0, rtcp = 0;
    ASSERT_FALSE(
        allocate(*t, rtp, rtcp, VrlTransport::VrlTransport_UDP_Relayed, VrlTransport::VrlRelay_FT))
        << mErr;
    EXPECT_TRUE(mRelay.process().waitForOutput("allocated " + t->relayId() + " UDP FT"));
    // Any relay type other than file transfer is sent as RTP.
    std::unique_ptr<Transport> t2 = make();
    ASSERT_FALSE(allocate(*t2, rtp, rtcp, VrlTransport::VrlTransport_TCP, 7)) << mErr;
    EXPECT_TRUE(mRelay.process().waitForOutput("allocated " + t2->relayId() + " TCP RTP"));
}

TEST_F(VrlTransportTest, DirectMediaSendsNothingAndClosesTheLocalSockets)
{
    std::unique_ptr<Transport> t = make();
    // Kept as plain ints because the transport takes these sockets over and closes them. An Fd
    // would close the same numbers a second time.
    const int fd1 = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int fd2 = ::socket(AF_INET, SOCK_DGRAM, 0);
    unsigned short rtp = 1234, rtcp = 1235;
    // Direct media needs no relay, so the call succeeds without contacting one. The preset port
    // stays at 1234 and no relay address is recorded.
    EXPECT_FALSE(t->requestRelay(VrlTransport::VrlTransport_UDP_NotRelayed, mAddress,
                                 VrlTransport::VrlRelay_RTP, &rtp, &rtcp, fd1, fd2, mErr));
    EXPECT_EQ(1234, rtp);
    EXPECT_FALSE(t->controlAddressSet());
    // fcntl gives -1 for a closed descriptor. Nothing may open a file or socket between the call
    // and these checks, because the freed number could be reused.
    EXPECT_EQ(-1, ::fcntl(fd1, F_GETFD)); // closed by the transport
    EXPECT_EQ(-1, ::fcntl(fd2, F_GETFD));
    // No allocation: the destination is refused with an empty text.
    std::memset(mErr, 'x', sizeof(mErr));
    EXPECT_TRUE(t->setDestination("127.0.0.1", 5000, 5001, "0.0.0.0", mErr));
    EXPECT_STREQ("", mErr);
    EXPECT_TRUE(t->redirectDestination("127.0.0.1", 5000, 5001, "0.0.0.0", mErr));
    EXPECT_STREQ("", mErr);
}

TEST_F(VrlTransportTest, Refusals)
{
    std::unique_ptr<Transport> t = make();
    unsigned short rtp = 0, rtcp = 0;
    EXPECT_TRUE(t->requestRelay(VrlTransport::VrlTransport_TCP, nullptr, VrlTransport::VrlRelay_RTP,
                                &rtp, &rtcp, -1, -1, mErr));
    EXPECT_STREQ("args to VrlTransport::requestRelay() are null!", mErr);

    // A destination that is no dotted address is never written into a command.
    ASSERT_FALSE(allocate(*t, rtp, rtcp)) << mErr;
    EXPECT_TRUE(t->setDestination("127.0.0.1</ipaddr><rtp>1", 5000, 5001, "0.0.0.0", mErr));
    EXPECT_STREQ("invalid destination address", mErr);
    EXPECT_EQ(-1, t->rtpConnSocket());

    // A relay host that resolves to nothing leaves an unusable transport.
    Transport none("alice", "example.test", kCredential, "", nullptr);
    EXPECT_TRUE(none.requestRelay(VrlTransport::VrlTransport_TCP, mAddress,
                                  VrlTransport::VrlRelay_RTP, &rtp, &rtcp, -1, -1, mErr));
    EXPECT_STREQ("cannot call this func before calling init()", mErr);
    EXPECT_TRUE(none.teardownRelay(mErr));
    EXPECT_STREQ("cannot call this func before calling init()", mErr);
    EXPECT_TRUE(none.setMediaEngineChannel(1, mErr));
    EXPECT_STREQ("cannot call this func before calling init()", mErr);
    EXPECT_TRUE(none.closeLinks(mErr));
    char initErr[256];
    EXPECT_TRUE(none.init(initErr));
    EXPECT_STREQ("BrevantoDNS failed!", initErr);

    // Nobody listening on the control port.
    const int closedPort = testsupport::freePort(true);
    Transport gone("alice", "example.test", kCredential, "127.0.0.1:" + std::to_string(closedPort),
                   nullptr);
    EXPECT_TRUE(gone.requestRelay(VrlTransport::VrlTransport_TCP, mAddress,
                                  VrlTransport::VrlRelay_RTP, &rtp, &rtcp, -1, -1, mErr));
    EXPECT_NE(std::string(), mErr);
}

TEST_F(VrlTransportTest, TheRelayKeyIsASetting)
{
    // A client keyed with another key gets no answer from the relay.
    char err[256];
    // The relay process is already running with its own key, so this changes the client's side
    // alone.
    ASSERT_FALSE(brevanto::VrlRelayKey::set("notTheRelayKey012345", err)) << err;
    std::unique_ptr<Transport> t = make();
    unsigned short rtp = 0, rtcp = 0;
    EXPECT_TRUE(allocate(*t, rtp, rtcp));
    EXPECT_STRNE("", mErr); // the reader's text: the relay closed without a reply
    // The relay deciphers the request into other bytes and finds no command in them. It closes
    // without a status, so the client sees a failed read and not a refusal code.
    EXPECT_TRUE(mRelay.process().waitForOutput("unknown command"));
    // The relay address is recorded once the control connection succeeded.
    EXPECT_TRUE(t->controlAddressSet());
    EXPECT_STREQ("127.0.0.1", mAddress);
    EXPECT_EQ(0, rtp);

    // A relay started with the same key answers it.
    MediaRelay keyed({"--key", "notTheRelayKey012345"});
    ASSERT_NE(0, keyed.port());
    Transport k("alice", "example.test", kCredential, "127.0.0.1:" + std::to_string(keyed.port()),
                nullptr);
    EXPECT_FALSE(allocate(k, rtp, rtcp)) << mErr;
}

TEST_F(CredentialRelayTest, RefusedCredentialIsAStatusAndNeverLogged)
{
    LogCapture capture;
    resip::Log::initialize(resip::Log::Cout, 8, "BREVAPI", nullptr, &capture);
    std::unique_ptr<Transport> bad = make("wrong-credential");
    // Start values that no earlier call has set, so it shows if a refused allocation writes to its
    // outputs.
    unsigned short rtp = 7, rtcp = 8;
    EXPECT_TRUE(allocate(*bad, rtp, rtcp));
    EXPECT_STREQ("VRL returned a status code of 401", mErr);
    EXPECT_EQ(7, rtp); // outputs untouched
    EXPECT_TRUE(bad->relayId().empty());
    EXPECT_TRUE(bad->controlAddressSet());

    std::unique_ptr<Transport> good = make();
    ASSERT_FALSE(allocate(*good, rtp, rtcp)) << mErr;
    ASSERT_FALSE(good->setDestination("127.0.0.1", 5000, 5001, "0.0.0.0", mErr)) << mErr;
    EXPECT_FALSE(good->teardownRelay(mErr)) << mErr;
    // Sets the log up again without the capture before its text is read and before the local
    // object goes away.
    resip::Log::initialize(resip::Log::Cout, 0, "BREVAPI");
    const std::string logged = capture.text();
    // Finding the mask proves that commands were logged at all. Without that, the two absence
    // checks would also pass on an empty log.
    EXPECT_NE(std::string::npos, logged.find("XXXXXXXX"));
    EXPECT_EQ(std::string::npos, logged.find(kCredential)) << logged;
    EXPECT_EQ(std::string::npos, logged.find("wrong-credential")) << logged;
}

TEST_F(VrlTransportTest, ControlLineFraming)
{
    std::unique_ptr<Transport> t = make();
    // A local socket pair takes the place of the control connection. writeData and readData are
    // given the descriptor, so one end acts for the transport and the other for the relay.
    int pair[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    Fd a(pair[0]), b(pair[1]);
    const brevanto::CBlowFish cipher = keyedCipher(brevanto::VrlRelayKey::get());
    struct Case
    {
        std::string text;
        // Counts the newline. The cipher works on blocks of 8 bytes, each written as 16 hex
        // digits, so 8 characters give 16 + 1 = 17. Nine characters are filled up to two blocks
        // and give 32 + 1 = 33. A text that fits exactly gets no extra block.
        size_t lineLength;
    };
    for (const Case& c : {Case{"12345678", 17}, Case{"123456789", 33}})
    {
        ASSERT_FALSE(t->writeData(a.get(), c.text.data(), (unsigned)c.text.size(), mErr)) << mErr;
        std::string line, text;
        ASSERT_TRUE(readLine(b.get(), line));
        EXPECT_EQ(c.lineLength, line.size()) << c.text;
        ASSERT_FALSE(decodeLine(cipher, line, text));
        EXPECT_EQ(c.text, text);
    }
    EXPECT_TRUE(t->writeData(a.get(), "", 0, mErr));
    EXPECT_STREQ("error while encrypting data", mErr);
    // Nothing may reach the other end when the text is refused, not even a bare newline.
    EXPECT_FALSE(waitReadable(b.get(), 0));

    // One byte more than the 2048 passed to readData, which leaves room for the terminator that
    // the string comparisons need.
    char reply[2049];
    // One block: deciphered.
    ASSERT_TRUE(sendAll(b.get(), encodeLine(cipher, "abc")));
    ASSERT_FALSE(t->readData(a.get(), reply, 2048, mErr)) << mErr;
    EXPECT_STREQ("abc", reply);
    // 24 digits are no whole block.
    ASSERT_TRUE(sendAll(b.get(), std::string(24, 'A') + "\n"));
    EXPECT_TRUE(t->readData(a.get(), reply, 2048, mErr));
    EXPECT_STREQ("error while deccrypting data", mErr);
    // Lower-case digits decode to other bytes.
    std::string lower = encodeLine(cipher, "abc");
    for (char& ch : lower)
        ch = (char)std::tolower((unsigned char)ch);
    ASSERT_TRUE(sendAll(b.get(), lower));
    // The read itself succeeds: the line has a valid length, and nothing at this level can tell
    // that the bytes are wrong. Noticing that is left to the command parser.
    ASSERT_FALSE(t->readData(a.get(), reply, 2048, mErr));
    EXPECT_STRNE("abc", reply);
}
