// An account whose only transport is the UAP tunnel: Kamailio on 127.0.0.1
// behind the testbed tunnel server, wired as the start sequence wires tunnel
// mode (the tunnel's address list, force_re_register as its reconnect
// callback with the account record as its data). When the tunnel server
// restarts, the transport reconnects and the account registers again
// through the new connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <memory>
#include <string>
#include <vector>

#include "KamailioRegistrar.h"
#include "TestSupport.h"
#include "UaFixture.h"
#include "sip/UapTransport.h"

using namespace brevanto;
using resip::UapTransport;

namespace
{

const char* const kDomain = testsupport::kKamailioDomain;
const char* const kPassword = testsupport::kKamailioPassword;
using testsupport::Kamailio;

// The testbed tunnel server on a port of its own, relaying to the registrar.
struct Tunnel
{
    Tunnel(int port, int registrarPort)
    {
        proc.reset(new testsupport::ChildProcess(
            {"/usr/bin/python3", testsupport::sourceDir() + "/testbed/uap_tunnel.py", "--port",
             std::to_string(port), "--registrar", "127.0.0.1:" + std::to_string(registrarPort)}));
        EXPECT_TRUE(proc->waitForOutput("LISTENING", 20000)) << proc->output();
    }
    std::unique_ptr<testsupport::ChildProcess> proc;
};

sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// The Call-ID lines of a user's bindings in the registrar's location table.
std::vector<std::string> bindingCallIds(Kamailio& k, const std::string& user)
{
    std::vector<std::string> out;
    std::string text = k.rpc("ul.lookup location " + user);
    std::size_t at = 0;
    while ((at = text.find("Call-ID:", at)) != std::string::npos)
    {
        at += 8;
        std::size_t end = text.find('\n', at);
        std::string id = text.substr(at, end == std::string::npos ? end : end - at);
        id.erase(0, id.find_first_not_of(" \t"));
        id.erase(id.find_last_not_of(" \t\r") + 1);
        out.push_back(id);
    }
    return out;
}

} // namespace

class SipUaTunnel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine.listeners.fireEventReceived(BREVCET_XMPP_CLIENT_REGISTERED, 0);
        // tunnel mode as the start sequence sets it up, before the transport
        // exists: the transport connects in its constructor
        UapTransport::uap_addresses.assign(1, loopback(tunnelPort));
        UapTransport::uap_reconnect_callback = force_re_register;
        UapTransport::reconnect_data = engine.facade.getDataEncap(0);
        UapTransport::uap_connection_failed_callback = nullptr;
        UapTransport::connection_failed_data = 0;
    }
    void TearDown() override
    {
        UapTransport::uap_addresses.clear();
        UapTransport::uap_reconnect_callback = nullptr;
        UapTransport::reconnect_data = nullptr;
        UapTransport::uap_connection_failed_callback = nullptr;
        UapTransport::connection_failed_data = 0;
    }
    testsupport::TempDir dir;
    Kamailio kamailio{dir};
    uatest::Engine engine;
    int tunnelPort = testsupport::freePort(true);
};

// Registered through the tunnel; the tunnel server restarts; the transport
// reconnects, the reconnect callback registers the account again through the
// new connection, and the registrar holds that new binding. The logout goes
// through the new connection as well.
TEST_F(SipUaTunnel, RegistersAgainAfterTheTunnelServerRestarts)
{
    std::unique_ptr<Tunnel> tunnel(new Tunnel(tunnelPort, kamailio.port()));
    // the tunnel transport binds nothing: its port only names the Contact
    uatest::Account account(engine, 0, "alice", kDomain,
                            "sip:127.0.0.1:" + std::to_string(kamailio.port()), resip::UAP,
                            testsupport::freePort(false));
    account.record->mMasterProfile->setDigestCredential(kDomain, "alice", kPassword);
    // long enough that no refresh of this registration falls into the test
    account.record->mDum->send(account.record->mDum->makeRegistration(*account.record->mAor, 600));

    ASSERT_TRUE(engine.rec.waitFor("hs:Online:ua0", 30000)) << tunnel->proc->output();
    EXPECT_TRUE(tunnel->proc->output().find("TO_REGISTRAR") != std::string::npos);
    std::vector<std::string> before = bindingCallIds(kamailio, "alice");
    ASSERT_EQ(1u, before.size()) << kamailio.rpc("ul.lookup location alice");

    // the server goes away (its connections with it) and comes back on the
    // same port; the transport waits a few seconds before it reconnects
    tunnel.reset();
    tunnel.reset(new Tunnel(tunnelPort, kamailio.port()));
    ASSERT_TRUE(engine.rec.waitFor("hs:Online:ua0", 90000, 2)) << tunnel->proc->output();
    EXPECT_TRUE(tunnel->proc->output().find("ACCEPTED") != std::string::npos);
    EXPECT_TRUE(tunnel->proc->output().find("TO_REGISTRAR") != std::string::npos);
    EXPECT_TRUE(account.record->mRegistrationHandler->isRegistered());
    EXPECT_EQ(0, engine.rec.count("hs:Failed to register:ua0"));

    // the registrar's binding is the one of the new REGISTER (a Call-ID of
    // its own), in place of the old one, not next to it
    std::vector<std::string> after = bindingCallIds(kamailio, "alice");
    ASSERT_EQ(1u, after.size()) << kamailio.rpc("ul.lookup location alice");
    EXPECT_NE(before[0], after[0]);

    // the new registration is the live one: logging out removes its binding
    account.shutdown(true);
    ASSERT_TRUE(engine.rec.waitFor("hs:Went Offline:ua0", 30000)) << tunnel->proc->output();
    EXPECT_FALSE(kamailio.hasBinding("alice"));
}
