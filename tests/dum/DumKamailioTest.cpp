// Our dialog manager against a real registrar: Kamailio on 127.0.0.1 with a
// generated configuration (digest authentication of REGISTER and INVITE
// against a static credential, a location table in memory, record-routing).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "DumFixture.h"
#include "KamailioRegistrar.h"
#include "TestSupport.h"

using namespace resip;
using dumtest::DumUa;
using dumtest::makeSdp;

namespace
{

const char* const kDomain = testsupport::kKamailioDomain;
const char* const kPassword = testsupport::kKamailioPassword;
using testsupport::Kamailio;

// A user agent set up for one user of the test domain, with its address of record kept for the
// REGISTER.
struct Account : DumUa
{
    Account(const std::string& user, Kamailio& k, const std::string& password = kPassword)
        : DumUa(user, kDomain), aor(Data("sip:" + user + "@" + kDomain))
    {
        // Requests go to the local proxy's port whatever domain their URI names, so the test
        // domain needs no DNS entry.
        profile->setOutboundProxy(Uri(Data("sip:127.0.0.1:" + std::to_string(k.port()))));
        // The first argument is the realm. The credential is used for challenges that name the
        // same realm, so the domain has to match what the registrar sends.
        profile->setDigestCredential(kDomain, Data(user), Data(password));
        // A failed registration is tried again after a second; a test that wants a single report
        // sets this to 0 before it registers.
        profile->setDefaultRegistrationRetryTime(1);
    }
    void registerFor(uint32_t seconds) { dum.send(dum.makeRegistration(aor, seconds)); }
    NameAddr aor;
};

bool waitUntil(const std::function<bool()>& cond, int ms)
{
    // Checks every 20 ms and once more after the last sleep: 1000 ms give 50 checks in the loop
    // and a final one. Below 20 ms the condition is tested just once. Time spent in the condition
    // itself is not counted.
    for (int i = 0; i < ms / 20; ++i)
    {
        if (cond())
            return true;
        usleep(20 * 1000);
    }
    return cond();
}

} // namespace

class DumKamailio : public ::testing::Test
{
protected:
    // Declared before the registrar, which takes it in its constructor. Members are destroyed in
    // reverse, so the directory outlasts the registrar.
    testsupport::TempDir dir;
    Kamailio kamailio{dir};
};

TEST_F(DumKamailio, RegisterWithDigestRefreshAndUnregister)
{
    Account alice("alice", kamailio);
    // Two seconds make the refresh fall due while the test is watching.
    alice.registerFor(2);
    ASSERT_TRUE(alice.rec.waitFor("reg.onSuccess")) << alice.rec.lastFailureCode.load();
    EXPECT_TRUE(kamailio.hasBinding("alice"));
    // the refresh comes before the 2 s run out, authenticated again
    ASSERT_TRUE(alice.rec.waitFor("reg.onSuccess", 5000, 2));
    // The challenges were answered inside the manager; a 401 that can be met with a credential
    // does not count as a failure.
    EXPECT_EQ(0, alice.rec.count("reg.onFailure"));
    EXPECT_TRUE(kamailio.hasBinding("alice"));
    // the registrar's view of our Contact is in the 2xx
    ClientRegistrationHandle reg = alice.rec.lastRegistration;
    ASSERT_TRUE(reg.isValid());
    EXPECT_EQ(1u, reg->myContacts().size());

    // The argument asks for the usage to end once the bindings are gone, which the last check
    // waits for.
    reg->removeMyBindings(true);
    ASSERT_TRUE(alice.rec.waitFor("reg.onRemoved"));
    EXPECT_FALSE(kamailio.hasBinding("alice"));
    EXPECT_TRUE(waitUntil([&]() { return !reg.isValid(); }, 1000)); // the usage ended
}

TEST_F(DumKamailio, WrongPasswordIsReportedAsFailure)
{
    Account alice("alice", kamailio, "not-the-password");
    // Overrides the second set by the constructor, and has to come before the REGISTER is sent.
    alice.profile->setDefaultRegistrationRetryTime(0); // no retry: one report
    alice.registerFor(60);
    ASSERT_TRUE(alice.rec.waitFor("reg.onFailure"));
    // The first 401 is answered with the credential; the code reported belongs to the refusal of
    // that second attempt.
    EXPECT_EQ(401, alice.rec.lastFailureCode.load());
    EXPECT_EQ(0, alice.rec.count("reg.onSuccess"));
    EXPECT_FALSE(kamailio.hasBinding("alice"));
}

TEST_F(DumKamailio, RegistrationRecoversAfterRegistrarRestart)
{
    Account alice("alice", kamailio);
    // Asks for another attempt after a second, so the registration outlives the time without a
    // registrar.
    alice.rec.retry = [](int) { return 1; };
    // The short expiry brings a refresh while the registrar is stopped; with 60 s the wait below
    // would run out first.
    alice.registerFor(2);
    ASSERT_TRUE(alice.rec.waitFor("reg.onSuccess"));
    kamailio.stop();
    // the refresh times out (or fails) while the registrar is away
    ASSERT_TRUE(waitUntil(
        [&]()
        { return alice.rec.count("reg.onRequestRetry") + alice.rec.count("reg.onFailure") > 0; },
        15000));
    kamailio.start(); // a fresh registrar without the binding
    // The count of 2 includes the success from before the stop, so one new success is needed.
    // Without it the old event would satisfy the wait at once.
    ASSERT_TRUE(alice.rec.waitFor("reg.onSuccess", 15000, 2));
    EXPECT_TRUE(kamailio.hasBinding("alice"));
}

TEST_F(DumKamailio, TwoManagersCallEachOtherThroughTheProxy)
{
    Account alice("alice", kamailio);
    Account bob("bob", kamailio);
    // Installed before bob registers, so no call can reach him while the hook is missing.
    bob.rec.offer = [&bob](InviteSessionHandle h, const SipMessage&, const SdpContents&)
    {
        ServerInviteSessionHandle s = bob.rec.lastServer;
        s->provisional(180);
        // The answer is handed over before accept, so that the 200 can carry it.
        s->provideAnswer(makeSdp("127.0.0.1", 7200));
        s->accept(200);
    };
    // The proxy finds bob through his binding, so the call has to wait until both registrations
    // have succeeded.
    alice.registerFor(60);
    bob.registerFor(60);
    ASSERT_TRUE(alice.rec.waitFor("reg.onSuccess"));
    ASSERT_TRUE(bob.rec.waitFor("reg.onSuccess"));

    SdpContents offer = makeSdp("127.0.0.1", 7300);
    alice.dum.send(alice.dum.makeInviteSession(NameAddr(Data("sip:bob@test.brevanto")), &offer));
    ASSERT_TRUE(alice.rec.waitFor("onConnected(client)")); // after the proxy's 407
    ASSERT_TRUE(bob.rec.waitFor("onConnected(server)"));
    // The single onNewSession(client) shows that the INVITE refused with 407 did not open a
    // session of its own.
    EXPECT_EQ("onNewSession(client) onProvisional onAnswer onConnected(client) ",
              [&]()
              {
                  std::string s;
                  for (auto& e : alice.rec.only({"onNewSession(client)", "onProvisional",
                                                 "onAnswer", "onConnected(client)"}))
                      s += e + " ";
                  return s;
              }());
    // 7200 is the port from bob's answer; alice's own offer had 7300, so a mix-up of local and
    // remote SDP would show.
    EXPECT_EQ(7200u, alice.rec.lastClient->getRemoteSdp().session().media().front().port());

    // an in-dialog INFO goes through the proxy's route
    alice.rec.lastClient->info(PlainContents(Data("ping")));
    ASSERT_TRUE(alice.rec.waitFor("onInfoSuccess"));
    // Alice's success follows from bob's response, so his count is read without a further wait.
    EXPECT_EQ(1, bob.rec.count("onInfo"));

    alice.rec.lastClient->message(PlainContents(Data("hello")));
    ASSERT_TRUE(alice.rec.waitFor("onMessageSuccess"));
    EXPECT_EQ(1, bob.rec.count("onMessage"));

    alice.rec.lastClient->end();
    ASSERT_TRUE(bob.rec.waitFor("onTerminated"));
    // The BYE came from alice, so bob sees the end as the peer's doing.
    EXPECT_EQ(InviteSessionHandler::PeerEnded, bob.rec.terminatedReason.load());
    EXPECT_EQ("alice", bob.rec.peerAtEnd);
}

// Blind transfer between our own managers: alice refers bob to carol; bob
// calls carol with the old call's offer and reports to alice by NOTIFY.
TEST_F(DumKamailio, TransferByReferThroughTheProxy)
{
    Account alice("alice", kamailio);
    Account bob("bob", kamailio);
    Account carol("carol", kamailio);
    auto answer = [](Account& a)
    {
        a.rec.offer = [&a](InviteSessionHandle h, const SipMessage&, const SdpContents&)
        {
            ServerInviteSessionHandle s = a.rec.lastServer;
            s->provideAnswer(makeSdp("127.0.0.1", 7600));
            s->accept(200);
        };
    };
    // Alice gets no such hook, as she places a call and receives none.
    answer(bob);
    answer(carol);
    bob.rec.referHook =
        [&bob](InviteSessionHandle h, ServerSubscriptionHandle sub, const SipMessage& refer)
    {
        // Accepting the REFER first sets up the subscription; passing it on when the INVITE is
        // made ties the new call's progress to the NOTIFYs alice receives.
        sub->accept(200);
        // Bob's local SDP is the answer he gave alice, with port 7600. It becomes the offer to
        // carol, which is what the port check near the end looks for.
        SdpContents offer = h->getLocalSdp();
        bob.dum.send(bob.dum.makeInviteSessionFromRefer(refer, sub, &offer));
    };
    // Pointers, because a list of the accounts themselves would need copies of them.
    for (Account* a : {&alice, &bob, &carol})
        a->registerFor(60);
    for (Account* a : {&alice, &bob, &carol})
        ASSERT_TRUE(a->rec.waitFor("reg.onSuccess"));

    SdpContents offer = makeSdp("127.0.0.1", 7700);
    alice.dum.send(alice.dum.makeInviteSession(NameAddr(Data("sip:bob@test.brevanto")), &offer));
    ASSERT_TRUE(alice.rec.waitFor("onConnected(client)"));
    ASSERT_TRUE(bob.rec.waitFor("onConnected(server)"));
    alice.rec.lastClient->refer(NameAddr(Data("sip:carol@test.brevanto")));
    ASSERT_TRUE(alice.rec.waitFor("onReferAccepted"));
    ASSERT_TRUE(carol.rec.waitFor("onConnected(server)"));
    ASSERT_TRUE(bob.rec.waitFor("onConnected(client)"));
    // the final NOTIFY tells alice the transfer succeeded
    ClientSubscriptionHandle sub = alice.rec.lastClientSub;
    // The handle is tested before it is used, since the usage can end while this polls.
    EXPECT_TRUE(DumUa::waitUntil([&]() { return sub.isValid() && sub->isTerminated(); }, 5000));
    EXPECT_EQ(200, sub->getLastNotifiedStatus());
    // carol got the offer of bob's old call
    EXPECT_EQ(7600u, carol.rec.lastServer->getRemoteSdp().session().media().front().port());
    // A REFER does not end the call it was sent in, so alice hangs up herself.
    alice.rec.lastClient->end();
    ASSERT_TRUE(bob.rec.waitFor("onTerminated"));
}
