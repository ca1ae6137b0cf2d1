// Handles, profiles, the Contact choice of new requests and digest answers,
// without network.
#include <gtest/gtest.h>

#include "resip/dum/AppDialogSet.h"
#include "resip/dum/BaseCreator.h"
#include "resip/dum/ClientAuthManager.h"
#include "resip/dum/Handle.h"
#include "resip/dum/Profile.h"
#include "resip/stack/Helper.h"

using namespace resip;

namespace
{
// Smallest possible handled object: a 7 read back through a handle shows that the call reached a
// live object with its default value.
struct Thing : Handled
{
    int value = 7;
    int read() const { return value; }
};
} // namespace

// Handles are built from a registry and an id, not from the object, so they can still be asked
// about it after it is gone.
TEST(DumHandle, StaleHandleIsDetectedNotDangling)
{
    auto registry = std::make_shared<HandleRegistry>();
    auto thing = std::make_shared<Thing>();
    registry->add(thing);
    Handle<Thing> h(registry, thing->getId());
    Handle<Handled> base(h); // converts to a base handle
    ASSERT_TRUE(h.isValid());
    EXPECT_EQ(7, h->read());
    EXPECT_TRUE(base.isValid());

    // Both steps are needed to end the object's life: the registry gives up its entry, then the
    // test drops its own shared pointer.
    registry->remove(thing->getId());
    thing.reset();
    EXPECT_FALSE(h.isValid());
    // A stale handle must throw from the arrow as well as from get(), so that no caller receives a
    // null or dead pointer.
    EXPECT_THROW(h->read(), HandleException);
    EXPECT_THROW(h.get(), HandleException);
    // A default-constructed handle refers to no registry and answers false instead of throwing.
    EXPECT_FALSE(Handle<Thing>().isValid());

    // a handle outliving its registry is stale too
    auto other = std::make_shared<Thing>();
    registry->add(other);
    Handle<Thing> h2(registry, other->getId());
    // The object itself is still alive through `other`, so only the loss of the registry can make
    // h2 invalid. This works only if a handle does not keep the registry alive.
    registry.reset();
    EXPECT_FALSE(h2.isValid());
}

TEST(DumHandle, ObjectStaysAliveWhileACallRunsThroughTheHandle)
{
    auto registry = std::make_shared<HandleRegistry>();
    struct Remover : Handled
    {
        // While registered, the object and the registry hold each other. The remove() in
        // selfRemove() breaks that cycle; without it neither would be freed.
        std::shared_ptr<HandleRegistry> r;
        int selfRemove()
        {
            r->remove(getId()); // the last owner lets go during the call
            return 42;
        }
    };
    auto obj = std::make_shared<Remover>();
    obj->r = registry;
    registry->add(obj);
    Handle<Remover> h(registry, obj->getId());
    // From here the registry is the only lasting owner. Since selfRemove() gives that share up
    // halfway, the arrow operator has to hold one of its own until the full expression ends.
    obj.reset();
    EXPECT_EQ(42, h->selfRemove()); // ASan reports a use after free otherwise
    EXPECT_FALSE(h.isValid());
}

TEST(DumHandle, WrongTypeIsNotValid)
{
    auto registry = std::make_shared<HandleRegistry>();
    auto ads = std::make_shared<AppDialogSet>();
    registry->add(ads);
    // The id is registered, so the lookup itself finds an object and the type check alone can
    // reject it. The same id with the right type is valid below, which rules out a missing entry.
    Handle<Thing> wrong(registry, ads->getId());
    EXPECT_FALSE(wrong.isValid());
    EXPECT_TRUE(Handle<AppDialogSet>(registry, ads->getId()).isValid());
}

TEST(DumProfile, SettingsFallThroughToTheBaseProfile)
{
    auto master = std::make_shared<MasterProfile>();
    UserProfile user(master);
    EXPECT_FALSE(user.hasOverrideRegisterHostAndPort());
    // These values are set after `user` was built, yet the checks below see them through it. The
    // fallback therefore happens on each read and is not a copy taken at construction.
    master->setOverrideRegisterHostAndPort(Uri("sip:10.0.0.1:5070"));
    master->setOverrideRegisterUser("primary");
    master->setDefaultRegistrationTime(1800);
    master->setOutboundProxy(Uri("sip:proxy.example:5060"));
    EXPECT_TRUE(user.hasOverrideRegisterHostAndPort());
    EXPECT_EQ("10.0.0.1", user.getOverrideRegisterHostAndPort().host());
    EXPECT_EQ(Data("primary"), user.getOverrideRegisterUser());
    EXPECT_EQ(1800u, user.getDefaultRegistrationTime());
    EXPECT_TRUE(user.hasOutboundProxy());

    // A value of its own hides the base value for this user alone: user reads 60 while master
    // keeps 1800.
    user.setDefaultRegistrationTime(60);
    EXPECT_EQ(60u, user.getDefaultRegistrationTime());
    EXPECT_EQ(1800u, master->getDefaultRegistrationTime());
    // Unsetting removes the user's own value instead of storing a zero, so the read falls through
    // to 1800 again.
    user.unsetDefaultRegistrationTime();
    EXPECT_EQ(1800u, user.getDefaultRegistrationTime());

    master->setDigestCredential("realm.example", "alice", "pw");
    UserProfile::DigestCredential c;
    // The lookup goes by realm and also falls through to the master. It must succeed before c is
    // read, hence the ASSERT; an unknown realm gives false.
    ASSERT_TRUE(user.getDigestCredential("realm.example", c));
    EXPECT_EQ(Data("alice"), c.user);
    EXPECT_FALSE(user.getDigestCredential("other.example", c));
}

TEST(DumProfile, MasterProfileCapabilitiesInOrderOfAddition)
{
    MasterProfile p;
    p.addSupportedMethod(REFER);
    p.addSupportedMethod(INFO);
    p.addSupportedMethod(NOTIFY);
    p.addSupportedMethod(MESSAGE);
    p.addSupportedMethod(INFO); // once only
    // Order matters here, so the names are compared as one list. The first five are present before
    // anything is added, the rest follow in order of addition, and the second INFO neither repeats
    // nor moves the first.
    std::vector<std::string> names;
    for (const Token& t : p.getAllowedMethods())
        names.push_back(t.value().str());
    EXPECT_EQ((std::vector<std::string>{"INVITE", "ACK", "CANCEL", "OPTIONS", "BYE", "REFER",
                                        "INFO", "NOTIFY", "MESSAGE"}),
              names);
    // Nothing was added for MIME types or languages, so sdp and en are what a new profile starts
    // with.
    ASSERT_EQ(1u, p.getSupportedMimeTypes(INVITE).size());
    EXPECT_EQ(Data("sdp"), p.getSupportedMimeTypes(INVITE).front().subType());
    ASSERT_EQ(1u, p.getSupportedLanguages().size());
    EXPECT_EQ(Data("en"), p.getSupportedLanguages().front().value());
}

// The Contact of a new request, by the overrides set.
TEST(DumCreator, ContactChoiceByOverrides)
{
    struct Case
    {
        const char* name;
        // The three flags choose which overrides are set on the master profile; each combination
        // is one row of the table.
        bool registerHostPort;
        bool registerUser;
        bool general;
        // expected "user@host:port" of REGISTER and INVITE Contacts; "" host = left empty
        const char* reg;
        // In these rows the INVITE Contact follows the general override alone; the register
        // overrides leave it untouched.
        const char* inv;
    };
    const Case cases[] = {
        {"register overrides only", true, true, false, "primary@10.0.0.1:5070", "alice@:0"},
        {"general only", false, false, true, "alice@192.0.2.9:6000", "alice@192.0.2.9:6000"},
        {"register user only: not used", false, true, false, "alice@:0", "alice@:0"},
        {"both", true, false, true, "alice@10.0.0.1:5070", "alice@192.0.2.9:6000"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh master for each row keeps the overrides of one case from leaking into the next.
        auto master = std::make_shared<MasterProfile>();
        if (c.registerHostPort)
            master->setOverrideRegisterHostAndPort(Uri("sip:10.0.0.1:5070"));
        if (c.registerUser)
            master->setOverrideRegisterUser("primary");
        if (c.general)
            master->setOverrideHostAndPort(Uri("sip:192.0.2.9:6000"));
        UserProfile profile(master); // settings reached through the base
        // The user part of the Contact comes from this address unless the register user replaces
        // it; bob, the target, must not show up in a Contact.
        NameAddr from(Data("sip:alice@realm.example"));
        NameAddr target(Data("sip:bob@realm.example"));
        std::unique_ptr<SipMessage> reg(
            BaseCreator::makeInitialRequest(profile, target, from, REGISTER));
        std::unique_ptr<SipMessage> inv(
            BaseCreator::makeInitialRequest(profile, target, from, INVITE));
        // Flattens the first Contact to the notation of the table, so host, port and user are
        // checked in one comparison.
        auto text = [](const SipMessage& m)
        {
            const Uri& u = m.header(h_Contacts).front().uri();
            return u.user().str() + "@" + u.host().str() + ":" + std::to_string(u.port());
        };
        EXPECT_EQ(c.reg, text(*reg));
        EXPECT_EQ(c.inv, text(*inv));
        EXPECT_EQ(1u, inv->header(h_Contacts).size());
    }
}

TEST(DumAuth, DigestResponseOfRfc2617)
{
    // With qop the digest is MD5(HA1:nonce:nc:cnonce:qop:HA2). The arguments come in another
    // order, qop, cnonce, nc, so swapping the last two would give a wrong digest without a compile
    // error.
    EXPECT_EQ(Data("6629fae49393a05397450978507c4ef1"),
              ClientAuthManager::makeResponseDigest(
                  "Mufasa", "testrealm@host.com", "Circle Of Life", "GET", "/dir/index.html",
                  "dcd98b7102dd2f0e8b11d0f600bfb0c093", "auth", "0a4f113b", "00000001"));
    // without qop: MD5(HA1:nonce:HA2)
    Data ha1 = Data("u:r:p").md5();
    Data ha2 = Data("REGISTER:sip:r").md5();
    // Leaving out the last three arguments selects the short form. HA1 covers user, realm and
    // password, HA2 method and URI, both joined as hex text.
    EXPECT_EQ((ha1 + ":n:" + ha2).md5(),
              ClientAuthManager::makeResponseDigest("u", "r", "p", "REGISTER", "sip:r", "n"));
}

namespace
{
// Builds a response to req that carries one digest challenge. The caller owns the result. Any code
// other than 401 gets the proxy header, so pass 401 or 407.
SipMessage* challenge(const SipMessage& req, int code, const std::string& params)
{
    SipMessage* rsp = Helper::makeResponse(req, code);
    // The parameters go through the real message parser instead of being set one by one, so
    // quoting is handled as in received traffic. Only the challenge header is taken from this
    // message; its reason phrase is a filler.
    std::string text = "SIP/2.0 " + std::to_string(code) + " X\r\n" +
                       (code == 401 ? "WWW-Authenticate: " : "Proxy-Authenticate: ") + "Digest " +
                       params + "\r\nContent-Length: 0\r\n\r\n";
    std::unique_ptr<SipMessage> parsed(SipMessage::make(Data(text)));
    if (code == 401)
        rsp->header(h_WWWAuthenticates) = parsed->header(h_WWWAuthenticates);
    else
        rsp->header(h_ProxyAuthenticates) = parsed->header(h_ProxyAuthenticates);
    return rsp;
}
// Returns the first parameter of that name, or null when there is none, which lets a test tell
// absent from empty. The pointer leads into `a` and is good only while that header stays
// unchanged.
const Data* authParam(const Auth& a, const char* name)
{
    for (const Parameters::Param& p : a.params().list())
        if (p.name == name)
            return &p.value;
    return nullptr;
}
} // namespace

TEST(DumAuth, AnswersEachChallengeOnceWith401And407)
{
    UserProfile profile;
    profile.setDigestCredential("example.org", "alice", "secret");
    NameAddr aor(Data("sip:alice@example.org"));
    std::unique_ptr<SipMessage> reg(Helper::makeRegister(aor, aor));
    // One manager serves the whole test because it remembers what it has answered; the challenges
    // below depend on their order.
    ClientAuthManager auth;

    std::unique_ptr<SipMessage> c1(
        challenge(*reg, 401, "realm=\"example.org\", nonce=\"n1\", qop=\"auth\", opaque=\"op\""));
    ASSERT_TRUE(auth.handle(profile, *reg, *c1));
    ASSERT_TRUE(reg->exists(h_Authorizations));
    // A reference into the request that handle() has just changed in place. It is used only before
    // the next answered challenge, which replaces this header.
    const Auth& a = reg->header(h_Authorizations).front();
    ASSERT_TRUE(authParam(a, "cnonce") && authParam(a, "nc") && authParam(a, "response"));
    // The count is eight hex digits and starts at 1 for the first use of a nonce.
    EXPECT_EQ(Data("00000001"), *authParam(a, "nc"));
    EXPECT_EQ(Data("op"), *authParam(a, "opaque"));
    Data uri = reg->header(h_RequestLine).uri().toData();
    // The manager picks the cnonce itself, so the expected digest cannot be a constant; it is
    // recomputed from the cnonce found in the header.
    EXPECT_EQ(ClientAuthManager::makeResponseDigest("alice", "example.org", "secret", "REGISTER",
                                                    uri, "n1", "auth", *authParam(a, "cnonce"),
                                                    "00000001"),
              *authParam(a, "response"));

    // the same nonce again: refused credentials, no second try
    EXPECT_FALSE(auth.handle(profile, *reg, *c1));
    // a fresh nonce without stale: refused too
    std::unique_ptr<SipMessage> c2(challenge(*reg, 401, "realm=\"example.org\", nonce=\"n2\""));
    EXPECT_FALSE(auth.handle(profile, *reg, *c2));
    // stale=true: answered with the new nonce
    std::unique_ptr<SipMessage> c3(
        challenge(*reg, 401, "realm=\"example.org\", nonce=\"n3\", stale=true"));
    ASSERT_TRUE(auth.handle(profile, *reg, *c3));
    // The answer to n3 replaces the one to n1; a second header would leave the refused answer in
    // the request.
    EXPECT_EQ(1u, reg->header(h_Authorizations).size());
    EXPECT_EQ(Data("n3"), *authParam(reg->header(h_Authorizations).front(), "nonce"));

    // a 407 on an INVITE of another dialog set, no qop
    NameAddr bob(Data("sip:bob@example.org"));
    std::unique_ptr<SipMessage> inv(Helper::makeInvite(bob, aor));
    std::unique_ptr<SipMessage> p(challenge(*inv, 407, "realm=\"example.org\", nonce=\"pn\""));
    ASSERT_TRUE(auth.handle(profile, *inv, *p));
    ASSERT_TRUE(inv->exists(h_ProxyAuthorizations));
    // A 407 is answered in the proxy header alone.
    EXPECT_FALSE(inv->exists(h_Authorizations));
    const Auth& pa = inv->header(h_ProxyAuthorizations).front();
    // Without an offered qop the answer must not name one, and its digest uses the short form.
    EXPECT_EQ(nullptr, authParam(pa, "qop"));
    EXPECT_EQ(ClientAuthManager::makeResponseDigest("alice", "example.org", "secret", "INVITE",
                                                    inv->header(h_RequestLine).uri().toData(),
                                                    "pn"),
              *authParam(pa, "response"));
}

TEST(DumAuth, NoCredentialOrUnsupportedChallengeIsNotAnswered)
{
    UserProfile profile;
    // The second and third challenges match this realm, so only their algorithm or qop can be the
    // ground for refusal.
    profile.setDigestCredential("example.org", "alice", "secret");
    NameAddr aor(Data("sip:alice@example.org"));
    std::unique_ptr<SipMessage> reg(Helper::makeRegister(aor, aor));
    ClientAuthManager auth;
    const char* challenges[] = {
        "realm=\"elsewhere.org\", nonce=\"a\"",                  // no credential
        "realm=\"example.org\", nonce=\"b\", algorithm=SHA-256", // not MD5
        "realm=\"example.org\", nonce=\"c\", qop=\"auth-int\"",  // only auth-int
    };
    for (const char* c : challenges)
    {
        SCOPED_TRACE(c);
        std::unique_ptr<SipMessage> rsp(challenge(*reg, 401, c));
        EXPECT_FALSE(auth.handle(profile, *reg, *rsp));
        // A refusal must also leave the request as it was, since the same one is used for the next
        // challenge.
        EXPECT_FALSE(reg->exists(h_Authorizations));
    }
}
