// A call's location values from the testbed's account web service: the
// RemoteIP of the peer's provisional response, one fetch per call, and the
// caller's buffer.
#include "../webservice/WebServiceFixture.h"
#include "CallManager.h"
#include "CallTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace brevanto;
typedef CallManager::CallState CS;

namespace
{

class ProgressLbsTest : public WebServiceTest
{
protected:
    // A placed call whose provisional response carried the headers.
    std::unique_ptr<CS> ringingCall(const std::vector<std::string>& headers)
    {
        std::unique_ptr<CS> cs(
            new CS("alice", "pw", "relay", nullptr, false, nullptr, nullptr, true, nullptr, 0, 1));
        std::vector<std::string> all = {
            "Via: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bK-lbs",
            "From: <sip:alice@127.0.0.1>;tag=a1",
            "To: <sip:bob@127.0.0.1>;tag=b1",
            "Call-ID: lbs-1",
            "CSeq: 1 INVITE",
        };
        all.insert(all.end(), headers.begin(), headers.end());
        std::unique_ptr<resip::SipMessage> ring = calltest::message("SIP/2.0 180 Ringing", all);
        char err[256];
        EXPECT_FALSE(cs->setInProgress(resip::InviteSessionHandle(), *ring, false, err)) << err;
        return cs;
    }
};

} // namespace

TEST_F(ProgressLbsTest, FetchedOnceAndCopiedWhenItFits)
{
    std::unique_ptr<CS> cs = ringingCall({"RemoteIP: 192.0.2.7"});
    const char* key = "memory:string:country_name2"; // "Testland", 8 characters
    char err[256];
    char value[9];
    std::memset(value, 'x', sizeof(value));
    // 8 characters and the NUL fill the 9 bytes exactly
    ASSERT_FALSE(cs->getLbsValue(key, value, sizeof(value), err)) << err;
    EXPECT_STREQ("Testland", value);
    EXPECT_STREQ("", err);

    char small[8];
    std::memset(small, 'x', sizeof(small));
    EXPECT_TRUE(cs->getLbsValue(key, small, sizeof(small), err));
    EXPECT_STREQ("value buffer too small to fit data", err);
    EXPECT_EQ('x', small[0]);

    // a key that the reply lacks leaves the buffer alone
    std::memset(value, 'y', sizeof(value));
    EXPECT_FALSE(cs->getLbsValue("memory:string:nothing", value, sizeof(value), err));
    EXPECT_EQ('y', value[0]);

    EXPECT_FALSE(cs->getLbsValue("Success", value, sizeof(value), err)) << err;
    EXPECT_STREQ("1", value);
    EXPECT_EQ(1u, tb().requestsMatching("proc=lbs").size());
}

TEST_F(ProgressLbsTest, WithoutRemoteIpNothingIsAsked)
{
    std::unique_ptr<CS> cs = ringingCall({});
    char err[256];
    char value[64];
    EXPECT_TRUE(cs->getLbsValue("memory:string:city", value, sizeof(value), err));
    EXPECT_STREQ("lbs remote ip not set to make this call!", err);
    EXPECT_TRUE(tb().requestsMatching("proc=lbs").empty());
}
