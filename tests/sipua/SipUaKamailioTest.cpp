// Registration and the asynchronous shutdown of an account against a real
// registrar: Kamailio on 127.0.0.1 with a generated configuration (digest
// authentication of REGISTER, a location table in memory).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "KamailioRegistrar.h"
#include "TestSupport.h"
#include "UaFixture.h"
#include "resip/rutil/Timer.h"

using namespace brevanto;

namespace
{

const char* const kDomain = testsupport::kKamailioDomain;
const char* const kPassword = testsupport::kKamailioPassword;
using testsupport::Kamailio;

std::string ce(int e)
{
    return "ce:" + std::to_string(e) + ":ua0";
}

struct KamAccount : uatest::Account
{
    KamAccount(uatest::Engine& e, Kamailio& k, const std::string& user = "alice",
               unsigned int uid = 0)
        : uatest::Account(e, uid, user, kDomain, "sip:127.0.0.1:" + std::to_string(k.port()))
    {
        record->mMasterProfile->setDigestCredential(kDomain, resip::Data(user),
                                                    resip::Data(kPassword));
    }
    void registerNow() { record->mDum->send(record->mDum->makeRegistration(*record->mAor, 60)); }
};

} // namespace

class SipUaKamailio : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // the XMPP side is up: the registration gate reports the SIP side
        engine.listeners.fireEventReceived(BREVCET_XMPP_CLIENT_REGISTERED, 0);
    }
    testsupport::TempDir dir;
    Kamailio kamailio{dir};
    uatest::Engine engine;
};

// Two logouts in a row: each removes the registration and reports
// unregistering, unregistered (on the registrar's answer) and the clean-up,
// in that order.
TEST_F(SipUaKamailio, RegisterAndShutDownTwice)
{
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        engine.rec.clear();
        KamAccount account(engine, kamailio);
        account.registerNow();
        ASSERT_TRUE(engine.rec.waitFor(ce(BREVCET_CLIENT_REGISTERED)));
        EXPECT_TRUE(account.record->mRegistrationHandler->isRegistered());
        EXPECT_TRUE(kamailio.hasBinding("alice"));
        // the registrar's view of the Contact became the override
        EXPECT_TRUE(account.record->mMasterProfile->hasOverrideHostAndPort());

        uint64_t start = resip::Timer::getTimeMs();
        account.shutdown(false);
        ASSERT_TRUE(engine.rec.waitFor(ce(BREVCET_ASYNC_CLEANUP_DONE)));
        account.thread->join();
        // the dialog manager is driven while its shutdown is awaited: no
        // forced end after 2000 ms
        EXPECT_LT(resip::Timer::getTimeMs() - start, 2000u);
        // client events are queued, status texts delivered at once: each
        // kind in its own order
        EXPECT_EQ((std::vector<std::string>{
                      ce(BREVCET_XMPP_CLIENT_REGISTERED), ce(BREVCET_CLIENT_REGISTERED),
                      ce(BREVCET_CLIENT_UNREGISTERING), ce(BREVCET_XMPP_CLIENT_UNREGISTERED),
                      ce(BREVCET_CLIENT_UNREGISTERED), ce(BREVCET_ASYNC_CLEANUP_DONE)}),
                  engine.rec.withPrefix("ce:"));
        EXPECT_EQ((std::vector<std::string>{"hs:Online:ua0", "hs:Went Offline:ua0"}),
                  engine.rec.withPrefix("hs:"));
        EXPECT_FALSE(kamailio.hasBinding("alice"));
        EXPECT_EQ(nullptr, account.record->mSipUserAgent);
        EXPECT_EQ(nullptr, account.record->mDum);
        EXPECT_FALSE(SipUserAgent::isAlreadyRunning("alice", kDomain));
        EXPECT_EQ(1 + round, engine.facade.resets.load());
        // the XMPP side again, for the next round
        engine.listeners.fireEventReceived(BREVCET_XMPP_CLIENT_REGISTERED, 0);
    }
}

TEST_F(SipUaKamailio, ShutdownWithoutRegistrationSendsNothing)
{
    KamAccount account(engine, kamailio);
    account.shutdown(true);
    ASSERT_TRUE(engine.rec.waitFor(ce(BREVCET_ASYNC_CLEANUP_DONE)));
    EXPECT_EQ(0, engine.rec.count(ce(BREVCET_CLIENT_UNREGISTERING)));
}

// The registrar is gone at logout: the removal is given up after 3000 ms and
// the clean-up still comes.
TEST_F(SipUaKamailio, RegistrarGoneAtLogout)
{
    KamAccount account(engine, kamailio);
    account.registerNow();
    ASSERT_TRUE(engine.rec.waitFor(ce(BREVCET_CLIENT_REGISTERED)));
    kamailio.stop();
    uint64_t start = resip::Timer::getTimeMs();
    account.shutdown(true);
    uint64_t took = resip::Timer::getTimeMs() - start;
    ASSERT_TRUE(engine.rec.waitFor(ce(BREVCET_ASYNC_CLEANUP_DONE)));
    EXPECT_GE(took, 3000u);
    EXPECT_LT(took, 8000u);
    EXPECT_EQ(1, engine.rec.count(ce(BREVCET_CLIENT_UNREGISTERING)));
    EXPECT_EQ(0, engine.rec.count("hs:Went Offline:ua0"));
}

// The tunnel's reconnect callback registers a registered account again and
// leaves an unregistered one alone.
TEST_F(SipUaKamailio, ForceReRegister)
{
    KamAccount account(engine, kamailio);
    force_re_register(account.record); // not registered yet: nothing
    account.registerNow();
    ASSERT_TRUE(engine.rec.waitFor("hs:Online:ua0"));
    force_re_register(account.record);
    ASSERT_TRUE(engine.rec.waitFor("hs:Online:ua0", 10000, 2));
    EXPECT_TRUE(kamailio.hasBinding("alice"));
    EXPECT_TRUE(account.record->mRegistrationHandler->isRegistered());
}

// Two devices share the address of record: the account adopts its own
// binding from the registrar's list, not the other device's.
TEST_F(SipUaKamailio, OwnBindingBecomesTheContact)
{
    KamAccount account(engine, kamailio);
    account.registerNow();
    ASSERT_TRUE(engine.rec.waitFor("hs:Online:ua0"));
    {
        KamAccount other(engine, kamailio, "alice", 1);
        other.registerNow();
        ASSERT_TRUE(engine.rec.waitFor("hs:Online:ua1"));
        // our refresh now lists both bindings
        force_re_register(account.record);
        ASSERT_TRUE(engine.rec.waitFor("hs:Online:ua0", 10000, 2));
        ASSERT_TRUE(account.record->mMasterProfile->hasOverrideHostAndPort());
        EXPECT_EQ(account.port, account.record->mMasterProfile->getOverrideHostAndPort().port());
        EXPECT_EQ(other.port, other.record->mMasterProfile->getOverrideHostAndPort().port());
        other.shutdown(true);
    }
}
