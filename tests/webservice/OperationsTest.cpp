/*
 * Drives the service operations (login, sign-up, location lookup, update advice and raw requests)
 * and checks the exact request lines they produce, the maps they return and the error texts they
 * write. The operations are static and share state: an init reply that supplies the addresses, the
 * last accepted login, and the version given to the last advice call. Calls within a test
 * therefore build on each other, and a new init is used where a fresh init reply is needed. Faults
 * set in the testbed break one chosen step, and its request log shows how far an operation got.
 */
#include "WebServiceFixture.h"

#include "LogCapture.h"
#include "resip/rutil/Log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using brevanto::BrevantoSslOpsAPI;
using brevanto::SslOpsHelper;
using brevanto::StringMap;

namespace
{
const char* const kPassword = "s3cr;t+%20"; // alice's, see WebServiceFixture.h
// Escaping covers the percent sign too: ";" becomes %3B, "+" becomes %2B and the literal "%20"
// becomes %2520. Without that last step the service would read a space in its place.
const char* const kPasswordEscaped = "s3cr%3Bt%2B%2520";

using CapturingLogger = testsupport::LogText;

// Builds the request line a login must send. The user name and password have to be passed in
// escaped form, since they are inserted as they are. The default ending is the empty version sent
// when no advice call has come before.
std::string loginPath(const std::string& escapedUser, const std::string& escapedPassword,
                      const std::string& rest = ";CallingAppVersion=")
{
    return "/dll/app?class=DLL;proc=login" + wstest::credentials() + ";Username=" + escapedUser +
           ";Password=" + escapedPassword + rest;
}

class Operations : public WebServiceTest
{
protected:
    // Puts the outputs last and makes the auxiliary data optional; the result is the operation's
    // own reply.
    StringMap login(const std::string& user, const std::string& password, bool* failed, char* err,
                    const StringMap& aux = StringMap())
    {
        return BrevantoSslOpsAPI::userLogin(user, password, aux, failed, err);
    }
};

TEST_F(Operations, LoginSendsTheExactRequestAndKeepsTheReply)
{
    CapturingLogger logger;
    // All log output goes to the local logger at a detailed level, so the checks below can search
    // it for secrets. This comes before init and login so that both are captured.
    resip::Log::initialize(resip::Log::OnlyExternal, resip::Log::Stack, "BREVAPI", nullptr,
                           &logger);
    // A second init rebuilds the identity from scratch.
    BrevantoSslOpsAPI::init("1.7.07", "talvo-test", 1, 0, "");
    bool failed = true;
    char err[256] = "";
    StringMap reply = login("alice", kPassword, &failed, err);
    // Logging returns to a file before the local logger goes out of scope, because the log was
    // given its address.
    resip::Log::initialize(resip::Log::File, 0, "BREVAPI");

    EXPECT_FALSE(failed) << err;
    EXPECT_EQ(reply["Success"], "1");
    EXPECT_TRUE(BrevantoSslOpsAPI::isLoggedIn());
    EXPECT_EQ(BrevantoSslOpsAPI::loggedInUsername(), "alice");
    EXPECT_EQ(BrevantoSslOpsAPI::loggedInPassword(), kPassword);
    StringMap kept = BrevantoSslOpsAPI::getLoginMap();
    // The login map is the whole reply and not a selection from it.
    EXPECT_EQ(kept, reply);
    EXPECT_EQ(kept["memory:password:Password"], kPassword) << "the service password is unescaped";
    // Later operations and callers look these keys up by name. count is used since operator[]
    // would create a missing key and hide its absence.
    for (const char* key :
         {"memory:string:ProxyVariant", "memory:string:ProxyVariantResolved",
          "memory:string:XMPPVariant", "memory:string:XMPPRealm", "memory:string:Realm",
          "memory:string:BadSipBorderControllerTester", "memory:string:VrlVariant",
          "memory:string:VrlBwTesterVariant", "memory:string:VrlFileTransferVariant",
          "memory:string:UapVariant", "memory:string:StunVariant", "memory:string:UsernameString",
          "memory:string:UapMode", "registry:string:listApisURL", "memory:string:XMLLoginToken"})
        EXPECT_TRUE(kept.count(key)) << key;

    auto requests = tb().requests();
    // One init request and one login, although init has run more than once: init itself sends
    // nothing, and the reply is fetched when an operation needs it.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, wstest::initPath());
    EXPECT_EQ(requests[1].path, loginPath("alice", kPasswordEscaped));
    EXPECT_EQ(requests[1].method, "GET");

    const std::string logged = logger.text();
    EXPECT_NE(logged.find("Login was a success"), std::string::npos);
    // Both spellings are searched for, as the password could reach the log as typed or as part of
    // an address.
    EXPECT_EQ(logged.find(kPassword), std::string::npos);
    EXPECT_EQ(logged.find(kPasswordEscaped), std::string::npos);
    EXPECT_EQ(logged.find("proc=login"), std::string::npos) << "no secret-bearing URL in the log";
}

// A refusal ends the logged-in state but leaves the user name and the map of the last accepted
// login in place. Code that reads them must ask isLoggedIn first.
TEST_F(Operations, RefusedLoginKeepsThePreviousOne)
{
    bool failed = true;
    char err[256] = "";
    login("alice", kPassword, &failed, err);
    ASSERT_TRUE(BrevantoSslOpsAPI::isLoggedIn());

    StringMap reply = login("alice", "wrong", &failed, err);
    EXPECT_FALSE(failed) << "a reply with Success=0 is not a transport failure";
    EXPECT_EQ(reply["Success"], "0");
    EXPECT_EQ(reply["Failure"], "Invalid username or password.");
    // The state follows the latest attempt, while the two checks after this one still see the
    // earlier login.
    EXPECT_FALSE(BrevantoSslOpsAPI::isLoggedIn());
    EXPECT_EQ(BrevantoSslOpsAPI::loggedInUsername(), "alice");
    EXPECT_EQ(BrevantoSslOpsAPI::getLoginMap()["Success"], "1");

    reply = login("bob", "x", &failed, err);
    EXPECT_EQ(reply["Success"], "0");
    EXPECT_EQ(tb().requestsMatching("proc=start").size(), 1u) << "the init reply stays cached";
}

// Breaks either the init reply or the login reply. A bad init reply must stop the operation before
// a password is sent, which loginSent records. The error text depends on the step and on what was
// missing, so the cases compare it exactly.
TEST_F(Operations, LoginFailures)
{
    struct
    {
        const char* name;
        const char* faults;
        // Null where the reply has no Failure text to compare; the flag and the error are still
        // checked.
        const char* failure;
        const char* error; // null: not written
        bool loginSent;
    } cases[] = {
        {"init reply Success=0", "start success0\n", "The service is not available.",
         "response contains success=0", false},
        {"init reply without Success", "start nosuccess\n", nullptr,
         "Oops! error. could not find a value for key (2)", false},
        {"init reply empty", "start empty\n", "Connection lost. Please try again.",
         "response contains success=0", false},
        {"login reply empty", "login empty\n", "Connection lost. Please try again.", nullptr, true},
        {"login reply without Success", "login nosuccess\n", nullptr,
         "Oops! error. could not find a value for key (2)", true},
        {"login error page", "login status 503\n", nullptr,
         "Parameter 1 to getValueFromCStrMap() is empty!", true},
    };
    for (const auto& c : cases)
    {
        // Discards the cached init reply. Without this, the first good reply would be reused and
        // faults in the init step would have no effect.
        BrevantoSslOpsAPI::init("1.7.07", "talvo-test", 1, 0, "");
        // Setting the fault after init works because the init request is sent only by the login
        // below. A new fault text replaces the previous one, so the login cases get a good init
        // reply again.
        tb().setFaults(c.faults);
        // The request log grows over the rounds, so the case is judged by the difference.
        size_t before = tb().requestsMatching("proc=login").size();
        bool failed = false;
        char err[256] = "";
        StringMap reply = login("alice", kPassword, &failed, err);
        EXPECT_TRUE(failed) << c.name;
        EXPECT_FALSE(BrevantoSslOpsAPI::isLoggedIn()) << c.name;
        if (c.failure)
        {
            EXPECT_EQ(reply["Failure"], c.failure) << c.name;
        }
        // The buffer is new and empty in this round, so an empty text means that the failure left
        // it untouched.
        EXPECT_STREQ(err, c.error ? c.error : "") << c.name;
        EXPECT_EQ(tb().requestsMatching("proc=login").size() - before, c.loginSent ? 1u : 0u)
            << c.name;
    }
}

// A reply that breaks off is used as far as its finished lines go. The third line is dropped
// although its key has arrived, since it has no line end.
TEST_F(Operations, BrokenOffLoginReplyKeepsItsCompleteLines)
{
    // "Success=1\r\nFailure=\r\nmemory:string:Username=" is 43 bytes.
    tb().setFaults("login cut 45\n");
    bool failed = true;
    char err[256] = "";
    StringMap reply = login("alice", kPassword, &failed, err);
    EXPECT_EQ(reply, (StringMap{{"Success", "1"}, {"Failure", ""}}));
    // The flag and the login state differ here: the missing user name sets failed, while Success=1
    // is enough to count as logged in.
    EXPECT_TRUE(failed) << "no user name in the reply";
    EXPECT_TRUE(BrevantoSslOpsAPI::isLoggedIn());
    EXPECT_EQ(BrevantoSslOpsAPI::loggedInUsername(), "alice") << "the name given to the login";
}

// Entries that break a limit are left out one by one, and the rest are sent. Keys may have up to
// 32 characters and values from 1 to 64, so the key of 33, the value of 65 and the empty value
// disappear while the entries exactly at the limits remain.
TEST_F(Operations, AuxiliaryDataWithinBoundsTravelsInKeyOrder)
{
    StringMap aux = {{"RamMB", "2048"},
                     {"CpuType", "x86 64"},
                     {std::string(33, 'k'), "too long key"},
                     {std::string(32, 'K'), "ok"},
                     {"Empty", ""},
                     {"Max", std::string(64, 'v')},
                     {"Over", std::string(65, 'v')},
                     {"Inject", "1;Password=x"}};
    bool failed = true;
    char err[256] = "";
    login("alice", kPassword, &failed, err, aux);
    auto logins = tb().requestsMatching("proc=login");
    ASSERT_EQ(logins.size(), 1u);
    // The entries follow in key order whatever order they were written in. The value
    // "1;Password=x" arrives as 1%3BPassword%3Dx, so it stays a value and can't add a second
    // Password parameter.
    EXPECT_EQ(logins[0].path, loginPath("alice", kPasswordEscaped,
                                        ";CallingAppVersion=;CpuType=x86%2064;Inject=1%3BPassword%"
                                        "3Dx;" +
                                            std::string(32, 'K') +
                                            "=ok;Max=" + std::string(64, 'v') + ";RamMB=2048"));

    // Too many entries are treated differently from bad ones: with 17 the whole set is dropped and
    // the login goes out without it.
    StringMap many;
    for (int i = 0; i < 17; ++i)
        many["Key" + std::to_string(i)] = "v";
    login("alice", kPassword, &failed, err, many);
    // Leaves 16 entries, the largest set that is sent.
    many.erase("Key0");
    login("alice", kPassword, &failed, err, many);
    logins = tb().requestsMatching("proc=login");
    ASSERT_EQ(logins.size(), 3u);
    EXPECT_EQ(logins[1].path, loginPath("alice", kPasswordEscaped)) << "17 entries: none sent";
    // Key9 sorts last, after Key1, Key10 to Key16 and Key2 to Key8, so finding it shows that the
    // list was not cut off early.
    EXPECT_NE(logins[2].path.find(";Key9=v"), std::string::npos) << "16 entries are sent";
}

// Makes the init reply hand out plain http addresses for login and sign-up.
class InsecureLogin : public Operations
{
protected:
    std::vector<std::string> testbedArgs() const override
    {
        return {"--init-value",
                "registry:string:LoginURL=http://localhost:" +
                    std::to_string(testsupport::freePort()) + "/dll/app?class=DLL;proc=login",
                "--init-value", "registry:string:CreateAccountURL=http://localhost:1/create"};
    }
};

// The service supplies these addresses, so the https check has to be made on the reply and not on
// the configured host. The exact text tells a refusal from a failed connection, which would also
// set the flag.
TEST_F(InsecureLogin, PasswordsAreNotSentToPlainHttpAddresses)
{
    bool failed = false;
    char err[256] = "";
    StringMap reply = login("alice", kPassword, &failed, err);
    EXPECT_TRUE(failed);
    EXPECT_STREQ(err, "refusing to send a password to an address that is not https");
    EXPECT_EQ(reply["Success"], "0");
    EXPECT_FALSE(BrevantoSslOpsAPI::isLoggedIn());

    failed = false;
    reply = BrevantoSslOpsAPI::accountCreate2("s", "c", "u", "", "", "", "", "pw", "", "", "", true,
                                              &failed, err);
    EXPECT_TRUE(failed);
    EXPECT_EQ(reply["Success"], "0");
    EXPECT_STREQ(err, "refusing to send a password to an address that is not https");
}

// Leaves the login address and the session id out of the init reply, so two operations each miss a
// key they need.
class MissingLoginUrl : public Operations
{
protected:
    std::vector<std::string> testbedArgs() const override
    {
        return {"--init-value", "registry:string:LoginURL=-", "--init-value",
                "memory:string:SessionId=-"};
    }
};

// When a needed key is missing, the caller gets the init reply itself, with its Success=1. The
// failed flag is therefore what tells the outcome, not the map.
TEST_F(MissingLoginUrl, LookupTextsAndTheInitReplyReturned)
{
    bool failed = false;
    char err[256] = "";
    StringMap reply = login("alice", kPassword, &failed, err);
    EXPECT_TRUE(failed);
    EXPECT_STREQ(err, "Oops! error. could not find a value for key (2)");
    EXPECT_EQ(reply["Success"], "1") << "the init reply as it was";

    failed = false;
    reply = BrevantoSslOpsAPI::getSecurityImageUrl(&failed, err);
    EXPECT_TRUE(failed);
    EXPECT_EQ(reply["Success"], "1");
    EXPECT_EQ(reply["Failure"], "") << "the init reply's own Failure stays";
    EXPECT_STREQ(err, "Oops! error. could not find a value for key (2)");
}

// Fixes the code belonging to the security picture, so that the test can enter it without reading
// the image.
class SignUp : public Operations
{
protected:
    std::vector<std::string> testbedArgs() const override { return {"--security-code", "48151"}; }
};

// Follows the order a real sign-up needs: the picture call yields a session id, the sign-up sends
// that id with the code, and the new account then logs in.
TEST_F(SignUp, SecurityImageThenSignUpThenLogin)
{
    bool failed = true;
    char err[256] = "";
    StringMap image = BrevantoSslOpsAPI::getSecurityImageUrl(&failed, err);
    // Ends the test on failure, as the session id and the picture address below come from this
    // reply.
    ASSERT_FALSE(failed) << err;
    const std::string sessionId = image["memory:string:SessionId"];
    ASSERT_FALSE(sessionId.empty());
    StringMap second = BrevantoSslOpsAPI::getSecurityImageUrl(&failed, err);
    EXPECT_NE(second["memory:string:SessionId"], sessionId) << "every picture has its own session";
    // Unlike a login, a picture request does not use the cached init reply; two pictures cost two
    // init requests.
    EXPECT_EQ(tb().requestsMatching("proc=start").size(), 2u);

    testsupport::TempDir dir;
    ASSERT_FALSE(SslOpsHelper::downloadFile(image["registry:string:SecurityJPGURL"].c_str(),
                                            dir.file("picture").c_str(), err, nullptr))
        << err;
    // A PNG file starts with the byte 0x89 followed by these three letters, so the check skips the
    // first byte.
    EXPECT_EQ(dir.read("picture").substr(1, 3), "PNG");

    StringMap reply = BrevantoSslOpsAPI::accountCreate2(
        sessionId, "48151", "carol", "Carol", "O'Neil", "1 Main St", "US", "p@ss+w;rd", "", "",
        "carol+x@example.org", true, &failed, err);
    EXPECT_FALSE(failed);
    EXPECT_EQ(reply["Success"], "1") << reply["Failure"];
    EXPECT_EQ(reply["memory:string:AuthorizationUsername"], "carol");
    auto creates = tb().requestsMatching("proc=create");
    ASSERT_EQ(creates.size(), 1u);
    // Everything but letters and digits is escaped here, including "." as %2E and "-" as %2D. The
    // order of the parameters is not that of the arguments: the user name comes near the end as
    // UsernameString, and the final true becomes EULA=1.
    EXPECT_EQ(creates[0].path,
              "/dll/app?class=DLL;proc=create" + wstest::credentials() + ";SessionID=" + sessionId +
                  ";SecurityID=48151;FirstName=Carol;LastName=O%27Neil;Address=1%20Main%20St;"
                  "CountryID=US;Password=p%40ss%2Bw%3Brd;IM=;Domain=;Email=carol%2Bx%40example%"
                  "2Eorg;DeviceType=talvo%2Dtest;UsernameString=carol;CallingAppVersion=;EULA=1");
    EXPECT_EQ(tb().requestsMatching("proc=start").size(), 3u) << "sign-up takes a fresh init reply";

    // Logging in with the unescaped password shows that the service decoded the escaped one from
    // the sign-up to the same text.
    StringMap loggedIn = login("carol", "p@ss+w;rd", &failed, err);
    EXPECT_EQ(loggedIn["Success"], "1");

    // The old entry point: no user id, licence not accepted.
    reply = BrevantoSslOpsAPI::accountCreate(second["memory:string:SessionId"], "48151", "a", "b",
                                             "c", "d", "pw", "", "", "e", &failed, err);
    // The service answered and said no, which shows as Success=0 in the reply and not as a failure
    // of the call.
    EXPECT_FALSE(failed);
    EXPECT_EQ(reply["Success"], "0");
    creates = tb().requestsMatching("proc=create");
    ASSERT_EQ(creates.size(), 2u);
    const std::string& path = creates[1].path;
    // The older call has no argument for the user id or the licence, so they go out as an empty
    // name and EULA=0.
    EXPECT_NE(path.find(";UsernameString=;CallingAppVersion=;EULA=0"), std::string::npos) << path;
}

// Sign-up makes two requests, and the error text tells which one broke: the init request gives
// "response contains success=0", the sign-up itself "Failed to retrieve data from server." The
// reply's Failure is the same in both cases.
TEST_F(SignUp, UnreachableServiceAndFailedRequest)
{
    bool failed = false;
    char err[256] = "";
    // Changing the host after init still takes effect, because sign-up fetches the init reply
    // again.
    setProperty(brevanto::props::kWebServiceHost,
                "localhost:" + std::to_string(testsupport::freePort()));
    StringMap reply = BrevantoSslOpsAPI::accountCreate2("s", "c", "u", "", "", "", "", "pw", "", "",
                                                        "", true, &failed, err);
    EXPECT_TRUE(failed);
    EXPECT_STREQ(err, "response contains success=0");
    EXPECT_EQ(reply,
              (StringMap{{"Success", "0"}, {"Failure", "Connection lost. Please try again."}}));

    // The host is put back so that the init request succeeds and the fault hits the sign-up
    // request.
    setProperty(brevanto::props::kWebServiceHost, tb().webServiceHost());
    tb().setFaults("create empty\n");
    reply = BrevantoSslOpsAPI::accountCreate2("s", "c", "u", "", "", "", "", "pw", "", "", "", true,
                                              &failed, err);
    EXPECT_TRUE(failed);
    EXPECT_STREQ(err, "Failed to retrieve data from server.");
    EXPECT_EQ(reply["Success"], "0");
    EXPECT_EQ(reply["Failure"], "Connection lost. Please try again.");
}

// A null telephone number leaves TelNo out, while an empty one is sent as an empty parameter, so
// callers must not treat the two alike.
TEST_F(Operations, LocationLookup)
{
    struct
    {
        const char* telephone;
        std::string suffix;
    } cases[] = {
        {nullptr, ";IpAddress1=192%2E0%2E2%2E7"},
        {"", ";IpAddress1=192%2E0%2E2%2E7;TelNo="},
        {"+1 555", ";IpAddress1=192%2E0%2E2%2E7;TelNo=%2B1%20555"},
    };
    for (const auto& c : cases)
    {
        bool failed = true;
        char err[256] = "";
        StringMap reply =
            BrevantoSslOpsAPI::lbsGetByIpAddrOrAreaCode("192.0.2.7", &failed, err, c.telephone);
        EXPECT_FALSE(failed);
        EXPECT_EQ(reply["Success"], "1");
        EXPECT_EQ(reply["memory:string:country_name2"], "Testland");
        auto lookups = tb().requestsMatching("proc=lbs");
        ASSERT_FALSE(lookups.empty());
        // The log keeps the lookups of earlier rounds, so the last entry is the one to compare.
        // The dots of the address are escaped as %2E.
        EXPECT_EQ(lookups.back().path,
                  "/dll/app?class=DLL;proc=lbs" + wstest::credentials() + c.suffix);
    }
    bool failed = false;
    char err[256] = "";
    tb().setFaults("lbs empty\n");
    StringMap reply = BrevantoSslOpsAPI::lbsGetByIpAddr("192.0.2.7", &failed, err);
    EXPECT_TRUE(failed);
    EXPECT_EQ(reply["Success"], "0");
    EXPECT_EQ(reply["Failure"], "Connection lost. Please try again.");
}

class Advice : public Operations
{
protected:
    std::vector<std::string> testbedArgs() const override
    {
        return {"--available-version", "3.2.0.1", "--required-version", "3.0"};
    }
};

TEST_F(Advice, AdvisoryCodesBuffersAndTheVersionTheLoginSends)
{
    struct
    {
        const char* version;
        int code;
    } cases[] = {{"3.1.0.79", brevanto::BREV_UPDATE_RECOMMENDED},
                 {"2.9", brevanto::BREV_UPDATE_REQUIRED},
                 {"3.2.0.1", brevanto::BREV_UPDATE_NONE}};
    for (const auto& c : cases)
    {
        char available[16] = "", download[128] = "", features[128] = "", err[256] = "";
        bool failed = true;
        int code = BrevantoSslOpsAPI::getBrevantoLibUpdateAdvisory(
            c.version, available, sizeof(available), download, sizeof(download), features,
            sizeof(features), &failed, err);
        EXPECT_FALSE(failed) << err;
        EXPECT_EQ(code, c.code) << c.version;
        EXPECT_STREQ(available, "3.2.0.1");
        EXPECT_EQ(std::string(download), tb().baseUrl() + "/files/update-3.2.0.1.tar.gz");
        EXPECT_EQ(std::string(features), tb().baseUrl() + "/files/features-3.2.0.1.html");
    }
    auto advice = tb().requestsMatching("proc=advice");
    ASSERT_EQ(advice.size(), 3u);
    // The version stands before the credentials here, whereas the login sends it at the end.
    EXPECT_EQ(advice[0].path, "/dll/app?class=DLL;proc=advice;CallingAppVersion=3%2E1%2E0%2E79" +
                                  wstest::credentials() + ";OsType=LINUX");

    // The code is read as a number, so "01" and " 1" mean the same as "1". Text that is no number,
    // an empty code and 3 give no update, and none of them counts as a failure.
    struct
    {
        const char* text;
        int code;
    } codes[] = {{"1", brevanto::BREV_UPDATE_REQUIRED},  {"01", brevanto::BREV_UPDATE_REQUIRED},
                 {" 1", brevanto::BREV_UPDATE_REQUIRED}, {"2", brevanto::BREV_UPDATE_RECOMMENDED},
                 {"3", brevanto::BREV_UPDATE_NONE},      {"x", brevanto::BREV_UPDATE_NONE},
                 {"", brevanto::BREV_UPDATE_NONE}};
    for (const auto& c : codes)
    {
        tb().setAdviceCode(c.text);
        // One buffer serves for the three outputs, which overwrite each other; this loop looks at
        // the code and the flag alone.
        char buffer[128], err[256] = "";
        bool failed = true;
        EXPECT_EQ(BrevantoSslOpsAPI::getBrevantoLibUpdateAdvisory("3.2.0.1", buffer, sizeof(buffer),
                                                                  buffer, sizeof(buffer), buffer,
                                                                  sizeof(buffer), &failed, err),
                  c.code)
            << "'" << c.text << "'";
        EXPECT_FALSE(failed) << err;
    }

    // Buffer bounds: exactly size - 1 fits; the features address is then not read.
    const std::string url = tb().baseUrl() + "/files/update-3.2.0.1.tar.gz";
    // One buffer has room for the address and its terminator, the other is a single byte short.
    std::vector<char> exact(url.size() + 1), small(url.size());
    char features[8] = "", available[4] = "", err[256] = "";
    bool failed = false;
    BrevantoSslOpsAPI::getBrevantoLibUpdateAdvisory("1.0", available, sizeof(available),
                                                    small.data(), small.size(), features,
                                                    sizeof(features), &failed, err);
    EXPECT_TRUE(failed);
    EXPECT_STREQ(err, "buffer size too small for downloadUrl");
    // With the download address fitting, the next buffer that is too small is reported. The
    // address has been written by then, so a failed call can leave some outputs filled.
    BrevantoSslOpsAPI::getBrevantoLibUpdateAdvisory("1.0", available, sizeof(available),
                                                    exact.data(), exact.size(), features,
                                                    sizeof(features), &failed, err);
    EXPECT_TRUE(failed);
    EXPECT_STREQ(err, "buffer size too small for newFeaturesUrl");
    EXPECT_EQ(std::string(exact.data()), url);
    // A null buffer of size 0 gets the same error as a short one.
    BrevantoSslOpsAPI::getBrevantoLibUpdateAdvisory("1.0", available, sizeof(available), nullptr, 0,
                                                    features, sizeof(features), &failed, err);
    EXPECT_STREQ(err, "buffer size too small for downloadUrl");

    // A failed advice still leaves its version for the login.
    tb().setFaults("advice empty\n");
    char big[256];
    // A failed call returns the same code as "no update", so a caller has to look at the flag
    // before trusting the code.
    int code = BrevantoSslOpsAPI::getBrevantoLibUpdateAdvisory(
        "3.1.0.79", big, sizeof(big), big, sizeof(big), big, sizeof(big), &failed, err);
    EXPECT_TRUE(failed);
    EXPECT_EQ(code, brevanto::BREV_UPDATE_NONE);
    BrevantoSslOpsAPI::userLogin("alice", kPassword, StringMap(), &failed, err);
    auto logins = tb().requestsMatching("proc=login");
    ASSERT_EQ(logins.size(), 1u);
    // The login carries the version of the latest advice call even though that call failed, here
    // with its dots escaped.
    EXPECT_EQ(logins[0].path,
              loginPath("alice", kPasswordEscaped, ";CallingAppVersion=3%2E1%2E0%2E79"));

    // The last two steps separate a refusal of the advice from a refusal of the init request; the
    // texts differ so that a caller can tell them apart.
    tb().setFaults("advice success0\n");
    BrevantoSslOpsAPI::getBrevantoLibUpdateAdvisory("3.1", big, sizeof(big), big, sizeof(big), big,
                                                    sizeof(big), &failed, err);
    EXPECT_STREQ(err, "error. success=0");
    tb().setFaults("start success0\n");
    // Needed to drop the good init reply in the cache; otherwise the fault in the init step would
    // not be met.
    BrevantoSslOpsAPI::init("1.7.07", "talvo-test", 1, 0, "");
    BrevantoSslOpsAPI::getBrevantoLibUpdateAdvisory("3.1", big, sizeof(big), big, sizeof(big), big,
                                                    sizeof(big), &failed, err);
    EXPECT_STREQ(err, "init response containes success=0");
}

// getRawURL returns the body alone, with no flag and no error buffer. An error page comes back
// like any other body, and an empty address or a failed connection gives an empty string, so the
// caller can't learn the status from it.
TEST_F(Operations, RawRequestsReturnTheBodyByteForByte)
{
    // The explicit length keeps the zero byte and what follows it in the string, which a plain C
    // string would lose.
    const std::string feed("<?xml version=\"1.0\"?>\n<a>\0<b/></a>", 33);
    tb().addFeed("directory.xml", feed);
    EXPECT_EQ(BrevantoSslOpsAPI::getRawURL((tb().baseUrl() + "/feeds/directory.xml").c_str(),
                                           nullptr, nullptr, 0),
              feed);
    const char body[] = "a=1&b==;c&d";
    // The body's signs "=" and "&" must pass through unescaped. The echo shows what came back, and
    // the log below what the server received.
    EXPECT_EQ(BrevantoSslOpsAPI::getRawURL((tb().baseUrl() + "/raw/echo").c_str(), nullptr, body,
                                           static_cast<long>(std::strlen(body))),
              body);
    EXPECT_EQ(tb().requestsMatching("/raw/echo").at(0).body, body);
    tb().setFaults("raw status 404\n");
    EXPECT_EQ(
        BrevantoSslOpsAPI::getRawURL((tb().baseUrl() + "/feeds/x").c_str(), nullptr, nullptr, 0),
        "<html><body>error 404</body></html>\n");
    EXPECT_EQ(BrevantoSslOpsAPI::getRawURL("", nullptr, nullptr, 0), "");
    EXPECT_EQ(BrevantoSslOpsAPI::getRawURL(
                  ("https://localhost:" + std::to_string(testsupport::freePort()) + "/").c_str(),
                  nullptr, nullptr, 0),
              "");
}
} // namespace
