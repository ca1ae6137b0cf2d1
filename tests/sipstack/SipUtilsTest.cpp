// Splitting SIP URI texts into user and server, and the intra-domain test.
#include <gtest/gtest.h>

#include <memory>

#include "resip/rutil/Log.h"
#include "sip/SipUtils.h"

using brevanto::SipUtils;

namespace
{

// In the rows below, invalid goes with an empty user: sip:@example.com is flagged, while
// sip:alice, whose server is empty, is not.
struct Split
{
    const char* text;
    const char* user;
    const char* server;
    bool invalid;
};

// Keeps the text of Err messages, one per line, so that a test can search them afterwards.
class CaptureLog : public resip::Log::ExternalLogger
{
public:
    bool operator()(resip::Log::Level level, const resip::Subsystem&, const resip::Data&,
                    const char*, int, const resip::Data& message, const resip::Data&) override
    {
        if (level == resip::Log::Err)
            errors += message.str() + "\n";
        return false;
    }
    std::string errors;
};

TEST(SipUtilsTest, SplitsUserAndServer)
{
    CaptureLog log;
    resip::Log::initialize(resip::Log::OnlyExternal, 8, "BREVAPI", nullptr, &log);
    // Scheme and @ are found anywhere in the text. In x@y sip:z the user is what follows sip: and
    // the server is what follows the @, so the two parts overlap.
    const Split cases[] = {
        {"sip:alice@example.com", "alice", "example.com", false},
        {"SIP:alice@example.com:5060", "alice", "example.com:5060", false},
        {"alice@example.com", "alice", "example.com", false},
        {"sip:@example.com", "", "example.com", true},
        {"sip:alice", "alice", "", false},
        {"alice", "alice", "", false},
        {"sip:", "", "", true},
        {"x@y sip:z", "z", "y sip:z", false}, // separator before the scheme
        {"Sip:bob@example.com", "Sip:bob", "example.com",
         false}, // other letter cases are no scheme
        {"<sip:a@b>;tag=1", "a", "b>;tag=1", false},
    };
    for (const Split& c : cases)
    {
        // The caller owns the returned object, hence the unique_ptr.
        std::unique_ptr<SipUtils::SipUriParsed> p(SipUtils::parseSipUri(c.text));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->user, c.user) << c.text;
        EXPECT_EQ(p->server, c.server) << c.text;
        EXPECT_EQ(p->sip_uri, c.text);
        EXPECT_EQ(p->invalid, c.invalid) << c.text;
    }
    // The errors of all rows pile up in one string, so this shows that at least one invalid row
    // was logged.
    EXPECT_NE(log.errors.find("parseSipUri(): invalid SIP URI!"), std::string::npos);
    // Set up again without log while log still exists, since it is a local object that the logger
    // knows by address.
    resip::Log::initialize(resip::Log::OnlyExternal, 0, "BREVAPI");
}

TEST(SipUtilsTest, IntraDomainComparesTheServerExactly)
{
    // init() fills static members, which outlast this test.
    SipUtils::init("example.com", "chat.example.com");
    EXPECT_TRUE(SipUtils::mInitialized);
    EXPECT_TRUE(SipUtils::isIntraDomainSipUri("sip:bob@example.com"));
    // A URI without a server part counts as one of the own domain.
    EXPECT_TRUE(SipUtils::isIntraDomainSipUri("sip:bob"));
    EXPECT_FALSE(SipUtils::isIntraDomainSipUri("sip:bob@Example.com"));
    EXPECT_FALSE(SipUtils::isIntraDomainSipUri("sip:bob@example.com:5060"));
    // The cast selects the overload for a parsed URI, where null has to give false.
    EXPECT_FALSE(SipUtils::isIntraDomainSipUri(static_cast<SipUtils::SipUriParsed*>(nullptr)));
    EXPECT_EQ(SipUtils::mXmppRealm, "chat.example.com");
}

} // namespace
