// Kamailio as a real registrar and server on loopback ports of its own (its
// configuration is written at run time): REGISTER over UDP and TCP, and a
// refused INVITE that our stack acknowledges.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "SipPeers.h"
#include "TestSupport.h"
#include "resip/rutil/Timer.h"
#include "resip/stack/Helper.h"
#include "resip/stack/SipStack.h"
#include "resip/stack/StackThread.h"

using namespace resip;

namespace
{

// Runs a server process for the life of the object, with its configuration and run-time files in a
// temporary directory. The constructor returns once the TCP port answers or the wait gives up,
// which is recorded as a test failure.
class Kamailio
{
public:
    Kamailio() : port(testsupport::freeUdpTcpPort())
    {
        // The script keeps registrations in memory only, takes an ACK without replying, and
        // answers whatever is left with 404 "Not here", which the test below looks for.
        std::string cfg = "#!KAMAILIO\n"
                          "debug=2\nlog_stderror=yes\nchildren=1\n"
                          "listen=udp:127.0.0.1:" +
                          std::to_string(port) +
                          "\n"
                          "listen=tcp:127.0.0.1:" +
                          std::to_string(port) +
                          "\n"
                          "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
                          "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"pv.so\"\n"
                          "loadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\n"
                          "modparam(\"usrloc\", \"db_mode\", 0)\n"
                          "request_route {\n"
                          "  if (method==\"REGISTER\") { save(\"location\"); exit; }\n"
                          "  if (method==\"ACK\") { exit; }\n"
                          "  sl_send_reply(\"404\", \"Not here\");\n"
                          "}\n";
        dir.write("kamailio.cfg", cfg);
        proc.reset(new testsupport::ChildProcess({"kamailio", "-f", dir.file("kamailio.cfg"), "-DD",
                                                  "-E", "-Y", dir.path(), "-w", dir.path()}));
        EXPECT_TRUE(testsupport::waitForTcpPort("127.0.0.1", port)) << proc->output();
    }
    // Members are destroyed in reverse order, so the process object goes before the directory its
    // server works in.
    testsupport::TempDir dir;
    int port;
    std::unique_ptr<testsupport::ChildProcess> proc;
};

// A SIP endpoint with short timers. The options come from a static function because they are
// needed before the base class is built.
struct Agent : testsupport::StackAgent
{
    explicit Agent(TransportType type) : StackAgent(type, 0, options()) {}
    static SipStack::Options options()
    {
        SipStack::Options o;
        // T1 is the base of SIP's retransmission timers, 500 ms by default in RFC 3261; 100 ms
        // makes a lost datagram cost the test less time.
        o.T1 = 100;
        return o;
    }
    std::unique_ptr<SipMessage> next(int ms = 8000)
    {
        return testsupport::nextSipMessage(stack, ms);
    }
};

// The transport is named only for TCP; a plain sip URI with a numeric host means UDP.
Uri at(const char* user, int port, TransportType type)
{
    Uri u;
    u.user() = user;
    u.host() = "127.0.0.1";
    u.port() = port;
    if (type == TCP)
        u.param(p_transport) = "tcp";
    return u;
}

// Registers a contact, then calls a user the server refuses, both over the given transport. The
// agent is declared after the server and so is destroyed first, while the server still exists.
void registerWith(TransportType type)
{
    Kamailio kamailio;
    Agent alice(type);
    Uri aor = at("alice", kamailio.port, type);
    NameAddr contact(at("alice", alice.transport->port(), type));
    std::unique_ptr<SipMessage> reg(Helper::makeRegister(NameAddr(aor), NameAddr(aor), contact));
    reg->header(h_Expires).value() = 600;
    alice.stack.send(*reg);
    std::unique_ptr<SipMessage> r = alice.next();
    ASSERT_NE(r, nullptr) << kamailio.proc->output();
    ASSERT_EQ(r->header(h_StatusLine).statusCode(), 200) << kamailio.proc->output();
    ASSERT_EQ(r->header(h_Contacts).size(), 1u);
    EXPECT_EQ(r->header(h_Contacts).front().uri().port(), alice.transport->port());
    // The server grants the 600 seconds asked for above and reports them on the contact.
    EXPECT_EQ(r->header(h_Contacts).front().param(p_expires), "600");
    EXPECT_TRUE(r->exists(h_Server));
    // over UDP our Via asks for rport; the registrar fills it in
    if (type == UDP)
    {
        // On loopback nothing rewrites the source port, so the value filled in equals the port the
        // agent sends from.
        EXPECT_EQ(r->header(h_Vias).front().param(p_rport), Data(alice.transport->port()));
    }

    std::unique_ptr<SipMessage> inv(
        Helper::makeInvite(NameAddr(at("nobody", kamailio.port, type)), NameAddr(aor), contact));
    alice.stack.send(*inv);
    // Provisional responses such as 100 may come first, so this reads on until a final one. The
    // null check inside the loop is needed because the condition reads the status line.
    do
    {
        r = alice.next();
        ASSERT_NE(r, nullptr) << kamailio.proc->output();
    } while (r->header(h_StatusLine).statusCode() < 200);
    EXPECT_EQ(r->header(h_StatusLine).statusCode(), 404);
    // The phrase is the one written in the server script, which shows that the refusal came from
    // there.
    EXPECT_EQ(r->header(h_StatusLine).reason(), "Not here");
}

TEST(KamailioTest, RegisterAndRefusedInviteOverUdp)
{
    registerWith(UDP);
}

TEST(KamailioTest, RegisterAndRefusedInviteOverTcp)
{
    registerWith(TCP);
}

} // namespace
