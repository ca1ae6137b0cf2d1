// The user agent's own tables and choices, without network: the realm
// registry and account attribution, the interceptor table, the interceptor
// base, and the failure texts of answer and reject.
#include <gtest/gtest.h>

#include "ConferenceCallISI.h"
#include "UaFixture.h"

using namespace brevanto;
using uatest::Engine;

namespace
{

resip::SipMessage parse(const std::string& text)
{
    std::unique_ptr<resip::SipMessage> m(resip::SipMessage::make(resip::Data(text)));
    EXPECT_TRUE(m != nullptr);
    return *m;
}

resip::SipMessage invite(const std::string& callId, const std::string& from)
{
    return parse("INVITE sip:alice@a.test SIP/2.0\r\n"
                 "Via: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bK1\r\n"
                 "From: <" +
                 from +
                 ">;tag=1\r\n"
                 "To: <sip:alice@a.test>\r\n"
                 "Call-ID: " +
                 callId +
                 "\r\n"
                 "CSeq: 1 INVITE\r\n"
                 "Max-Forwards: 70\r\n"
                 "Content-Length: 0\r\n\r\n");
}

struct Agents
{
    explicit Agents(Engine& e)
        : primary("alice", "alice", "a.test", "pw", "", 0, &e.facade, nullptr, nullptr, nullptr,
                  &e.listeners, nullptr, nullptr, "alice@x.test")
    {
    }
    SipUserAgent primary;
};

} // namespace

TEST(SipUaRealms, RegistryFollowsTheObjectsAndIgnoresTheUserName)
{
    Engine e;
    EXPECT_FALSE(SipUserAgent::isAlreadyRunning("alice", "a.test"));
    {
        Agents a(e);
        EXPECT_TRUE(SipUserAgent::isAlreadyRunning("alice", "a.test"));
        EXPECT_TRUE(SipUserAgent::isAlreadyRunning("anybody", "a.test"));
        EXPECT_FALSE(SipUserAgent::isAlreadyRunning("alice", "A.test"));
    }
    EXPECT_FALSE(SipUserAgent::isAlreadyRunning("alice", "a.test"));
}

// A message belongs to the account whose stack received it: naming the other
// account's realm in From does not move it there.
TEST(SipUaRealms, AttributionStaysWithTheReceivingAccount)
{
    Engine e;
    Agents a(e);
    SipUserAgent secondary("bob", "bob", "b.test", "pw", "", 1, &e.facade, nullptr, nullptr,
                           nullptr, &e.listeners, nullptr, nullptr, "alice@x.test");
    struct Case
    {
        const char* from;
    } cases[] = {{"sip:x@a.test"},
                 {"sip:x@b.test:5070;transport=udp"},
                 {"sip:x@B.TEST"},
                 {"sip:x@elsewhere.test"}};
    for (const Case& c : cases)
    {
        resip::SipMessage m = invite("c1", c.from);
        EXPECT_EQ(0, a.primary.getFromUriUserAgentId(m)) << c.from;
        EXPECT_EQ(1, secondary.getFromUriUserAgentId(m)) << c.from;
    }
    resip::SipMessage noFrom = invite("c2", "sip:x@b.test");
    noFrom.remove(resip::h_From);
    EXPECT_EQ(0, a.primary.getFromUriUserAgentId(noFrom));
}

TEST(SipUaInterceptors, TableAddsOnceRemovesWithoutDeleting)
{
    Engine e;
    Agents a(e);
    SipUserAgent& ua = a.primary;
    InviteSessionInterceptor first(&ua, resip::Data("call-1"));
    InviteSessionInterceptor second(&ua, resip::Data("call-1"));
    char err[256] = {0};
    EXPECT_FALSE(ua.addISInterceptor("call-1", &first, err));
    EXPECT_STREQ("", err);
    EXPECT_TRUE(ua.addISInterceptor("call-1", &second, err));
    EXPECT_STREQ("already an interceptor present for this call-id", err);
    EXPECT_EQ(&first, ua.getISInterceptor("call-1", false));

    resip::SipMessage m = invite("call-1", "sip:x@a.test");
    EXPECT_TRUE(ua.isInterceptorPresent(m, false));
    EXPECT_EQ(nullptr, ua.getISInterceptor("call-2", false));
    EXPECT_FALSE(ua.removeISInterceptor("call-2", false)); // no entry: no error
    EXPECT_FALSE(ua.removeISInterceptor(&m, false));
    EXPECT_FALSE(ua.isInterceptorPresent("call-1", false));
    EXPECT_EQ("call-1", first.getCallId()); // still alive, not deleted by the table

    InviteSessionInterceptor fromRequest(&ua, m);
    EXPECT_EQ("call-1", fromRequest.getCallId());
    EXPECT_EQ("InviteSessionInterceptor", first.derrivative());
    EXPECT_TRUE(first.hasDefaultExpires());
    EXPECT_EQ(60, first.getDefaultExpires());
    EXPECT_TRUE(ua.hasDefaultExpires());
    EXPECT_EQ(60, ua.getDefaultExpires());

    ConferenceCallISI leg(&ua, nullptr, resip::Data("leg"), resip::NameAddr(), "room",
                          &e.listeners);
    EXPECT_EQ("InviteSessionInterceptor", leg.derrivative());
}

// answer and reject pick their call through the registry; every refusal
// reports a text, and a record without a session is no success.
TEST(SipUaAnswer, FailureTexts)
{
    Engine e;
    Agents a(e);
    SipUserAgent& ua = a.primary;
    char err[256];
    EXPECT_TRUE(ua.reject(err, nullptr));
    EXPECT_STREQ("could not find an active call to reject", err);
    EXPECT_TRUE(ua.answer(BREV_MEDIA_MODE_FOREGROUND_DUPLEX, err, "none"));
    EXPECT_STREQ("could not locate a call to answer!", err);

    // a record that was never moved to in-progress has no session
    resip::SipMessage m = invite("c-nosession", "sip:x@a.test");
    e.addOutgoing(m);
    EXPECT_TRUE(ua.reject(err, "c-nosession"));
    EXPECT_STREQ("failed to reject call. invalid call state", err);
    EXPECT_TRUE(ua.answer(BREV_MEDIA_MODE_FOREGROUND_DUPLEX, err, "c-nosession"));
    EXPECT_STRNE("", err);
    // the media mode is set once
    EXPECT_TRUE(ua.answer(BREV_MEDIA_MODE_FOREGROUND_DUPLEX, err, "c-nosession"));
    EXPECT_STREQ("mode already set and can be set only once!", err);

    // a second waiting call with one in focus needs a Call-ID
    e.addOutgoing(invite("c-other", "sip:y@a.test"));
    char e2[256];
    ASSERT_FALSE(CallManager::focus(std::string("c-other"), e2)) << e2;
    EXPECT_TRUE(ua.answer(BREV_MEDIA_MODE_FOREGROUND_DUPLEX, err, nullptr));
    EXPECT_STREQ("more than one call waiting. need a call id string to answer the call!", err);

    // sending INFO needs a session
    resip::PlainContents body;
    CallManager::CallState* other = CallManager::fetchCallState("c-other", false, "");
    ASSERT_TRUE(other != nullptr);
    EXPECT_TRUE(ua.sendInfoPacket(other, body, err));
    EXPECT_FALSE(CallManager::releaseCallState(other, err)) << err;
    // every call was handed back
    EXPECT_TRUE(uatest::isFree("c-nosession"));
    EXPECT_TRUE(uatest::isFree("c-other"));
}
