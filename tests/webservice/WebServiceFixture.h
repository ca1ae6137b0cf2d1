// A testbed web service with the engine pointed at it.
#pragma once

#include "BrevantoSslOps/BrevantoSslOpsAPI.h"
#include "BrevantoSslOps/SslOpsHelper.h"
#include "Testbed.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace wstest
{
// The device id the engine sends as UniqueID.
inline std::string uniqueId()
{
    return brevanto::SslOpsHelper::getUniqueDeviceIdentifier();
}

// The identity pairs of every operation, as sent after init("1.7.07", "talvo-test", 1, 0, "").
inline std::string credentials()
{
    // The leading semicolon lets this follow other parameters. Dots are percent-encoded, so
    // "1.7.07" becomes 1%2E7%2E07. These values must change together with the init() call in
    // SetUp().
    return ";ZoneID=1;PartnerID=0;ReferralID=;InstalledCoreVersion=1%2E7%2E07;UniqueID=" +
           uniqueId() + ";ApplicationID=talvo-test;OsType=LINUX";
}

inline std::string initPath()
{
    // Not built from credentials(): this request carries ApsVersion and has no
    // InstalledCoreVersion, ApplicationID or OsType.
    return "/dll/app?class=DLL;proc=start;ZoneID=1;PartnerID=0;ReferralID=;ApsVersion=2%2E00;"
           "UniqueID=" +
           uniqueId();
}
} // namespace wstest

class WebServiceTest : public ::testing::Test
{
protected:
    // Extra testbed arguments of a test; the default account is alice.
    virtual std::vector<std::string> testbedArgs() const { return {}; }

    // The host and proxy properties are set before init(), so the engine starts out pointed at
    // this test's own testbed. Calling testbedArgs() here and not in a constructor lets a
    // subclass's override take effect.
    void SetUp() override
    {
        // The password contains a semicolon, a plus and a literal %20, which would be misread in a
        // semicolon-separated URL unless escaped; the percent sign itself has to become %25.
        std::vector<std::string> args = {"--account", "alice:s3cr;t+%20"};
        std::vector<std::string> extra = testbedArgs();
        // Extra arguments are appended, so alice's account is still passed when a test adds its
        // own.
        args.insert(args.end(), extra.begin(), extra.end());
        mTestbed.reset(new testsupport::Testbed(args));
        mTestbed->trustCa();
        char err[256];
        brevanto::SslOpsHelper::setPropertyValue(brevanto::props::kWebServiceHost,
                                                 mTestbed->webServiceHost().c_str(), err);
        clearProxies();
        brevanto::BrevantoSslOpsAPI::init("1.7.07", "talvo-test", 1, 0, "");
    }

    void TearDown() override
    {
        clearProxies();
        mTestbed.reset();
    }

    // Setting the four properties to empty strings, before and after each test, keeps one test's
    // proxy settings from reaching the next.
    static void clearProxies()
    {
        char err[256];
        for (const char* key :
             {brevanto::props::kProxyHttpServer, brevanto::props::kProxyHttpAuth,
              brevanto::props::kProxyHttpsServer, brevanto::props::kProxyHttpsAuth})
            brevanto::SslOpsHelper::setPropertyValue(key, "", err);
    }

    static void setProperty(const char* key, const std::string& value)
    {
        char err[256];
        brevanto::SslOpsHelper::setPropertyValue(key, value.c_str(), err);
    }

    // Valid only between SetUp() and TearDown(), as the pointer is null outside them.
    testsupport::Testbed& tb() { return *mTestbed; }

    std::unique_ptr<testsupport::Testbed> mTestbed;
};
