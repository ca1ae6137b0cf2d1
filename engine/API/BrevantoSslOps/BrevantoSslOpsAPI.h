// The engine's operations on the provider's account web service: set-up,
// login, sign-up, security image, location lookup, update advice and raw
// requests. All members are static.
#pragma once

#include "BrevantoSslOps/SslOpsHelper.h"

#include <string>

namespace brevanto
{

// The numbers equal the advisory codes in the server's reply. BREV_UPDATE_NONE also stands for
// unknown codes and for errors.
enum BREV_UPDATE_ADVISORY
{
    BREV_UPDATE_NONE = 0,
    BREV_UPDATE_REQUIRED = 1,
    BREV_UPDATE_RECOMMENDED = 2
};

// A new array of length + 1 characters holding the text; the length is
// stored through the pointer when one is given.
char* string_to_char_array(const std::string& text, int* length = nullptr);

class BrevantoSslOpsAPI
{
public:
    // Call this before the other operations, since it builds the credentials they send. True means
    // failure.
    static bool init(const char* version, const char* applicationId, int zoneId, int partnerId,
                     const char* referralId);
    // Tells that init() has run, not that the helper started; only the return value of init() says
    // that.
    static bool initialized();
    static bool isLoggedIn();

    // Errors come through failed and errBuf, which must not be null; errBuf needs 256 bytes. The
    // same holds for the operations below that take both.
    static StringMap userLogin(const std::string& user, const std::string& password,
                               const StringMap& auxiliaryData, bool* failed, char* errBuf);
    // Together with the two getters below, meaningful only while isLoggedIn() is true. Each
    // returns a copy, so changing it does not affect the stored login.
    static StringMap getLoginMap();
    static std::string loggedInUsername();
    static std::string loggedInPassword();

    static StringMap accountCreate2(const std::string& sessionId, const std::string& securityId,
                                    const std::string& userIdString, const std::string& firstName,
                                    const std::string& lastName, const std::string& address,
                                    const std::string& countryId, const std::string& password,
                                    const std::string& im, const std::string& domain,
                                    const std::string& email, bool eula, bool* failed,
                                    char* errBuf);
    static StringMap accountCreate(const std::string& sessionId, const std::string& securityId,
                                   const std::string& firstName, const std::string& lastName,
                                   const std::string& address, const std::string& countryId,
                                   const std::string& password, const std::string& im,
                                   const std::string& domain, const std::string& email,
                                   bool* failed, char* errBuf);
    static StringMap getSecurityImageUrl(bool* failed, char* errBuf);

    // A null telephoneNumber leaves the number out of the request.
    static StringMap lbsGetByIpAddrOrAreaCode(const char* ipAddress, bool* failed, char* errBuf,
                                              const char* telephoneNumber);
    static StringMap lbsGetByIpAddr(const char* ipAddress, bool* failed, char* errBuf);

    // Sizes count the terminator. The two address buffers are required and must hold the whole
    // text; availableVersion may be null and is cut to fit.
    static int getBrevantoLibUpdateAdvisory(const std::string& callingVersion,
                                            char* availableVersion, unsigned availableVersionSize,
                                            char* downloadUrl, unsigned downloadUrlSize,
                                            char* featuresUrl, unsigned featuresUrlSize,
                                            bool* failed, char* errBuf);

    // Sends the given address as it is, with an optional body, and needs no login.
    static StringMap getRawResponse(const std::string& url, bool* failed, char* errBuf,
                                    const char* postBody, long postBodyLength);
    static std::string getRawURL(const char* url, int* size, const char* postBody,
                                 long postBodyLength);

    // The arrays returned by these three belong to the caller.
    static char* cstrUniqueDeviceIdentifier();
    static char* quoteCGIParameter(const std::string& text);
    static char* unquoteCGIParameter(const std::string& text);
    static void BrevantoSslOpsAPI_delete_array(char* array);

    static bool getPropertyValue(const char* key, char* value, unsigned size, char* errBuf);
    static bool setPropertyValue(const char* key, const char* value, char* errBuf);
    static void initProxySettings();

private:
    // The first phase of every operation; true when the operation must stop
    // and return result as it stands.
    static bool checkInitResponse(const StringMap& initResponse, StringMap& result, bool* failed,
                                  char* errBuf);

    static std::string mVersion;
    static std::string mApplicationId;
    static int mZoneId;
    static int mPartnerId;
    static std::string mReferralId;
    static std::string mUniqueId;
    // Ready-made list of ";name=value" pairs, rebuilt by init() and appended to each service
    // address. It holds no user name or password.
    static std::string mCredentials;
    static bool mBoolInitialized;
    // Guards the three members below, which keep their old content after a failed login.
    static bool mBoolLoginSuccess;
    static std::string mLoginSuccessUsername;
    static std::string mLoginSuccessPassword;
    static StringMap mLoginResponseMap;
    // Remembered from the last update advice request for use in login and sign-up.
    static std::string mCallingAppVersionCached;
};

} // namespace brevanto
