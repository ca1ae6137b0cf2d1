// Location values of an address from the testbed's account web service: a
// good reply, a reply whose "Success" is not "1", one without "Success", and
// requests that fail.
#include "LBS.h"
#include "../webservice/WebServiceFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using brevanto::LBS;
using brevanto::StringMap;

namespace
{

class LbsTest : public WebServiceTest
{
protected:
    StringMap lookup(const std::string& ip)
    {
        mErr = !mErr; // whatever it was before
        std::memset(mErrText, 'x', sizeof(mErrText));
        return LBS::getIpAddressedBasedValues(mErr, ip, mErrText);
    }

    bool mErr = false;
    char mErrText[256];
};

} // namespace

TEST_F(LbsTest, GoodReply)
{
    LBS::init();
    mErr = true;
    StringMap values = lookup("192.0.2.7");
    EXPECT_FALSE(mErr) << mErrText;
    EXPECT_STREQ("", mErrText);
    EXPECT_EQ("1", values["Success"]);
    EXPECT_EQ("Testland", values["memory:string:country_name2"]);
    EXPECT_EQ("Testville", values["memory:string:city"]);
    EXPECT_EQ("192.0.2.7", values["memory:string:IpAddress"]);
    auto requests = tb().requestsMatching("proc=lbs");
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("/dll/app?class=DLL;proc=lbs" + wstest::credentials() + ";IpAddress1=192%2E0%2E2%2E7",
              requests[0].path);
}

TEST_F(LbsTest, RepliesThatAreNoSuccess)
{
    struct
    {
        const char* fault;
        bool err;
        const char* text;
        const char* success; // null: no "Success" in the map
        const char* failure;
    } cases[] = {
        // "Success" other than "1": the whole reply comes back, as a failure.
        {"lbs success0\n", true, "error while fetching lbs data", "0",
         "The service is not available."},
        // No "Success" at all: as good as the request was.
        {"lbs nosuccess\n", false, "", nullptr, nullptr},
        // The request fails: the web-service operation's own "Success" 0.
        {"lbs empty\n", true, "error while fetching lbs data", "0", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fault);
        tb().setFaults(c.fault);
        StringMap values = lookup("192.0.2.7");
        EXPECT_EQ(c.err, mErr);
        EXPECT_STREQ(c.text, mErrText);
        if (c.success)
        {
            EXPECT_EQ(c.success, values["Success"]);
        }
        else
        {
            EXPECT_EQ(0u, values.count("Success"));
            EXPECT_EQ("Testland", values["memory:string:country_name2"]);
        }
        if (c.failure)
        {
            EXPECT_EQ(c.failure, values["Failure"]);
        }
    }
}

TEST_F(LbsTest, ServiceGone)
{
    // The lookup address comes from the cached init reply; nothing answers there now.
    mTestbed.reset();
    StringMap values = lookup("192.0.2.7");
    EXPECT_TRUE(mErr);
    EXPECT_STREQ("error while fetching lbs data", mErrText);
    EXPECT_EQ("0", values["Success"]);
    EXPECT_EQ(0u, values.count("memory:string:country_name2"));
}
