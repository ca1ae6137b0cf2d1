// Operations on the provider's account web service.
#include "BrevantoSslOps/BrevantoSslOpsAPI.h"

#include "linux/src/linux_utils.h"
#include "resip/rutil/Log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The resip log macros expand this name, so it must be defined before the first DebugLog or ErrLog
// below.
#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TEST

namespace brevanto
{

// State shared by the whole process. init() fills the identity and the credentials text,
// userLogin() the login results. No lock is taken here, so callers must keep init(), userLogin()
// and the update advice call apart from calls that read the same members.
std::string BrevantoSslOpsAPI::mVersion;
std::string BrevantoSslOpsAPI::mApplicationId;
int BrevantoSslOpsAPI::mZoneId = 1;
int BrevantoSslOpsAPI::mPartnerId = 0;
std::string BrevantoSslOpsAPI::mReferralId;
std::string BrevantoSslOpsAPI::mUniqueId;
std::string BrevantoSslOpsAPI::mCredentials;
bool BrevantoSslOpsAPI::mBoolInitialized = false;
bool BrevantoSslOpsAPI::mBoolLoginSuccess = false;
std::string BrevantoSslOpsAPI::mLoginSuccessUsername;
std::string BrevantoSslOpsAPI::mLoginSuccessPassword;
StringMap BrevantoSslOpsAPI::mLoginResponseMap;
// Set by getBrevantoLibUpdateAdvisory() alone and sent by userLogin() and accountCreate2(), which
// send an empty CallingAppVersion when no advice call has got far enough to store it.
std::string BrevantoSslOpsAPI::mCallingAppVersionCached;

namespace
{
const char* const kInsecurePasswordRequest =
    "refusing to send a password to an address that is not https";

std::string decimal(int value)
{
    // The longest int, -2147483648, needs 11 characters and the terminator, so 32 is ample. The
    // text is copied into the returned string before the buffer goes out of scope.
    char buffer[32];
    return itoa(value, buffer, 10);
}

void writeError(char* errBuf, const char* text)
{
    // The limit of 256 is a rule for callers: every errBuf passed to these operations must have at
    // least that many bytes. Longer text is cut and still terminated.
    std::snprintf(errBuf, 256, "%s", text);
}

// Inserts only when the key is absent.
void add(StringMap& map, const std::string& key, const std::string& value)
{
    // The insert leaves an existing entry alone, so a Success or Failure text that came with a
    // server reply wins over the generic one offered here.
    map.insert(StringMap::value_type(key, value));
}

std::string pair(const char* name, const std::string& escapedValue)
{
    // The separator comes first so that pairs can be appended to an address one after another:
    // pair("ZoneID", "1") gives ";ZoneID=1". The value goes in as it stands, so escaping is up to
    // the caller.
    return std::string(";") + name + "=" + escapedValue;
}

bool isHttps(const std::string& url)
{
    return url.compare(0, 8, "https://") == 0;
}

// Requests that carry a password go to https addresses only.
bool refuseInsecure(const std::string& url, StringMap& result, bool* failed, char* errBuf)
{
    if (isHttps(url))
        return false;
    // The log gets the fixed text and not the address.
    ErrLog(<< "refuseInsecure(): " << kInsecurePasswordRequest);
    *failed = true;
    writeError(errBuf, kInsecurePasswordRequest);
    // Assigned and not passed through add(): in userLogin() the map is still the init response
    // with Success "1", which add() would leave in place. The caller would then see a success next
    // to the failed flag.
    result["Success"] = "0";
    result["Failure"] = kInsecurePasswordRequest;
    return true;
}
} // namespace

char* string_to_char_array(const std::string& text, int* length)
{
    // One character more than the text for the terminator. The copy goes by size and not by
    // terminator, so zero bytes inside the text survive, and the length output is the way to learn
    // the true size then. The caller owns the array and must release it with delete[].
    char* array = new char[text.size() + 1];
    std::memcpy(array, text.data(), text.size());
    array[text.size()] = '\0';
    if (length)
        *length = static_cast<int>(text.size());
    return array;
}

// Stores the identity, builds the credentials text that the other operations append to their
// addresses, then starts the helper. Returns true on failure, like the helper calls used here.
// Calling it again rebuilds everything and drops the logged-in state.
bool BrevantoSslOpsAPI::init(const char* version, const char* applicationId, int zoneId,
                             int partnerId, const char* referralId)
{
    // A null pointer must not reach the std::string constructor, so it becomes an empty text here.
    std::string ver = version ? version : "";
    std::string app = applicationId ? applicationId : "";
    std::string referral = referralId ? referralId : "";
    DebugLog(<< "init(): called with ver: " << ver << " app_id: " << app);
    DebugLog(<< "init(): called with zoneId: " << zoneId << " partnerId: " << partnerId
             << " referralId: " << referral);

    mVersion = ver;
    mApplicationId = app;
    mReferralId = referral;
    mBoolLoginSuccess = false;
    mPartnerId = partnerId;
    mZoneId = zoneId;
    mBoolInitialized = true;
    mUniqueId = SslOpsHelper::getUniqueDeviceIdentifier();

    // Emptied first because the pairs are appended; a second init() would otherwise send each of
    // them twice. The members must have been assigned by now, since later changes to them do not
    // reach this text. Zone 1 and partner 0 start it as ";ZoneID=1;PartnerID=0".
    mCredentials.clear();
    mCredentials += pair("ZoneID", SslOpsHelper::escape(decimal(mZoneId)));
    mCredentials += pair("PartnerID", SslOpsHelper::escape(decimal(mPartnerId)));
    mCredentials += pair("ReferralID", SslOpsHelper::escape(mReferralId));
    mCredentials += pair("InstalledCoreVersion", SslOpsHelper::escape(mVersion));
    mCredentials += pair("UniqueID", mUniqueId);
    mCredentials += pair("ApplicationID", mApplicationId);
    mCredentials += pair("OsType", SslOpsHelper::escape("LINUX"));

    // The helper answers zero for success, which is turned here into the true-means-failure form.
    bool failed = SslOpsHelper::init(mZoneId, mPartnerId, mReferralId, "2.00") != 0;
    if (failed)
        ErrLog(<< "init(): ssl-ops helper init error!");
    return failed;
}

bool BrevantoSslOpsAPI::initialized()
{
    return mBoolInitialized;
}

bool BrevantoSslOpsAPI::isLoggedIn()
{
    return mBoolLoginSuccess;
}

// Decides whether an operation may go on, and returns true when it must stop. Success "1" lets it
// continue with result untouched. A missing Success stops it with only the flag and errBuf set.
// Another value, such as "0", stops it and also puts Success and Failure into result where they
// are absent. Both map parameters may be the same object, as in userLogin(), because values are
// copied out before result is changed.
bool BrevantoSslOpsAPI::checkInitResponse(const StringMap& initResponse, StringMap& result,
                                          bool* failed, char* errBuf)
{
    DebugLog(<< "checkInitResponse(): see if the init response was ok");
    std::string success;
    // A true return from this lookup means that the value could not be read; errBuf then supplies
    // the text for the log.
    if (SslOpsHelper::getValueFromStringMap(initResponse, "Success", success, errBuf))
    {
        *failed = true;
        ErrLog(<< "checkInitResponse(): " << errBuf);
        return true;
    }
    DebugLog(<< "checkInitResponse(): see if the init response success value is (" << success
             << ")");
    if (success == "1")
        return false;

    std::string failure;
    *failed = true;
    if (SslOpsHelper::getValueFromStringMap(initResponse, "Failure", failure, errBuf))
    {
        add(result, "Success", "0");
        add(result, "Failure", errBuf);
    }
    else
    {
        add(result, "Success", "0");
        add(result, "Failure", failure);
        // The lookup succeeded, so errBuf has no message for this case yet. It gets a general one,
        // while the server's own wording travels in the map under Failure.
        writeError(errBuf, "response contains success=0");
    }
    ErrLog(<< "checkInitResponse(): " << errBuf);
    return true;
}

// Takes the login address from the init response, appends credentials, user data and optional
// extras, and stores the outcome for isLoggedIn() and the getters. The returned map is the
// server's reply once the request was sent; before that it is the init response, so callers should
// look at the failed flag first.
StringMap BrevantoSslOpsAPI::userLogin(const std::string& user, const std::string& password,
                                       const StringMap& auxiliaryData, bool* failed, char* errBuf)
{
    DebugLog(<< "userLogin(): [called]");
    *failed = false;
    StringMap result = SslOpsHelper::getCachedInitResponse();
    // Cleared before the first early return, so that a failed attempt never leaves an older login
    // standing as current.
    mBoolLoginSuccess = false;
    if (checkInitResponse(result, result, failed, errBuf))
        return result;

    std::string loginUrl;
    if (SslOpsHelper::getValueFromStringMap(result, "registry:string:LoginURL", loginUrl, errBuf))
    {
        *failed = true;
        ErrLog(<< "userLogin(): " << errBuf);
        return result;
    }
    // Must stay ahead of building the request, because the password becomes part of the address
    // below.
    if (refuseInsecure(loginUrl, result, failed, errBuf))
        return result;

    std::string url = loginUrl + mCredentials;
    url += pair("Username", SslOpsHelper::escape(user));
    url += pair("Password", SslOpsHelper::escape(password));
    url += pair("CallingAppVersion", SslOpsHelper::escape(mCallingAppVersionCached));
    // More than 16 extras drops the whole set, while a bad entry drops only itself. With 17
    // entries nothing is sent; with 16, one of which has a 33-character key, 15 are sent. Neither
    // case is reported to the caller.
    if (auxiliaryData.size() <= 16)
    {
        for (StringMap::const_iterator it = auxiliaryData.begin(); it != auxiliaryData.end(); ++it)
        {
            // Keys must have 1 to 32 characters and values 1 to 64, measured before escaping, so
            // the text sent can be longer.
            if (it->first.empty() || it->first.size() > 32 || it->second.empty() ||
                it->second.size() > 64)
                continue;
            url += ";" + SslOpsHelper::escape(it->first) + "=" + SslOpsHelper::escape(it->second);
        }
    }

    result = SslOpsHelper::getHttpsResponse(failed, url, false, nullptr, 0);
    // Overwrites the password held in this string as soon as the request is over, before the
    // result is looked at, so the failure return is covered too.
    std::fill(url.begin(), url.end(), '\0');
    if (*failed)
    {
        ErrLog(<< "userLogin(): Error while getHttpsResponse(LoginURL)");
        // The reply may be empty after a failed transfer; these entries give callers that read
        // only the map something to go by.
        add(result, "Success", "0");
        add(result, "Failure", "Error while retrieving response!");
        return result;
    }

    std::string success;
    *failed = SslOpsHelper::getValueFromStringMap(result, "Success", success, errBuf);
    // A reply that was read but says something other than "1" leaves the failed flag false, so a
    // rejected login shows in the map and in isLoggedIn().
    if (!*failed && success == "1")
    {
        DebugLog(<< "userLogin(): Login was a success ...");
        mBoolLoginSuccess = true;
        mLoginSuccessPassword = password;
        std::string name;
        // Without a user name in the reply the name given to the login is kept.
        if (SslOpsHelper::getValueFromStringMap(result, "memory:string:Username", name, errBuf))
        {
            *failed = true;
            name = user;
        }
        mLoginSuccessUsername = name;
        DebugLog(<< "userLogin(): Logged in as " << mLoginSuccessUsername);
        mLoginResponseMap = result;
    }
    return result;
}

StringMap BrevantoSslOpsAPI::getLoginMap()
{
    // A copy of the reply to the last successful login. A later failed attempt does not clear it,
    // so check isLoggedIn() first; the same holds for the stored name and password.
    return mLoginResponseMap;
}

std::string BrevantoSslOpsAPI::loggedInUsername()
{
    return mLoginSuccessUsername;
}

std::string BrevantoSslOpsAPI::loggedInPassword()
{
    return mLoginSuccessPassword;
}

// Sends a sign-up request built from the init response's CreateAccountURL. The init response is
// kept apart from result, so a missing address returns an empty map with the failed flag set,
// unlike userLogin(), which hands back the init response.
StringMap BrevantoSslOpsAPI::accountCreate2(
    const std::string& sessionId, const std::string& securityId, const std::string& userIdString,
    const std::string& firstName, const std::string& lastName, const std::string& address,
    const std::string& countryId, const std::string& password, const std::string& im,
    const std::string& domain, const std::string& email, bool eula, bool* failed, char* errBuf)
{
    DebugLog(<< "accountCreate2(): [called]");
    *failed = false;
    StringMap initResponse = SslOpsHelper::getInitResponse();
    StringMap result;
    if (checkInitResponse(initResponse, result, failed, errBuf))
        return result;

    std::string createUrl;
    if (SslOpsHelper::getValueFromStringMap(initResponse, "registry:string:CreateAccountURL",
                                            createUrl, errBuf))
    {
        *failed = true;
        ErrLog(<< "accountCreate2(): " << errBuf);
        return result;
    }
    // As in userLogin(), this check has to come before the password is put into the address.
    if (refuseInsecure(createUrl, result, failed, errBuf))
        return result;

    std::string url = createUrl + mCredentials;
    url += pair("SessionID", SslOpsHelper::escape(sessionId));
    url += pair("SecurityID", SslOpsHelper::escape(securityId));
    url += pair("FirstName", SslOpsHelper::escape(firstName));
    url += pair("LastName", SslOpsHelper::escape(lastName));
    url += pair("Address", SslOpsHelper::escape(address));
    url += pair("CountryID", SslOpsHelper::escape(countryId));
    url += pair("Password", SslOpsHelper::escape(password));
    url += pair("IM", SslOpsHelper::escape(im));
    url += pair("Domain", SslOpsHelper::escape(domain));
    url += pair("Email", SslOpsHelper::escape(email));
    // The application id goes out a second time under this name; here it is escaped.
    url += pair("DeviceType", SslOpsHelper::escape(mApplicationId));
    url += pair("UsernameString", SslOpsHelper::escape(userIdString));
    url += pair("CallingAppVersion", SslOpsHelper::escape(mCallingAppVersionCached));
    url += pair("EULA", eula ? "1" : "0");

    result = SslOpsHelper::getHttpsResponse(failed, url, false, nullptr, 0);
    // Clears the password from the local request text on both the success and the failure path.
    std::fill(url.begin(), url.end(), '\0');
    if (*failed)
    {
        ErrLog(<< "accountCreate2(): Error while getHttpsResponse(CreateAccURL)");
        add(result, "Success", "0");
        add(result, "Failure", "Failed to retrieve data from server.");
        writeError(errBuf, "Failed to retrieve data from server.");
    }
    // The Success value of the reply is not examined here. Callers must read it from the map to
    // learn whether the account was made.
    return result;
}

StringMap BrevantoSslOpsAPI::accountCreate(
    const std::string& sessionId, const std::string& securityId, const std::string& firstName,
    const std::string& lastName, const std::string& address, const std::string& countryId,
    const std::string& password, const std::string& im, const std::string& domain,
    const std::string& email, bool* failed, char* errBuf)
{
    // Shares the long form with an empty UsernameString and eula false, which is sent as EULA=0.
    return accountCreate2(sessionId, securityId, "", firstName, lastName, address, countryId,
                          password, im, domain, email, false, failed, errBuf);
}

// Makes no request of its own beyond obtaining the init response: it checks that both the image
// address and the session id are there and returns the entire map, from which the caller picks
// them.
StringMap BrevantoSslOpsAPI::getSecurityImageUrl(bool* failed, char* errBuf)
{
    DebugLog(<< "getSecurityImageUrl(): [called]");
    *failed = false;
    StringMap result = SslOpsHelper::getInitResponse();
    if (checkInitResponse(result, result, failed, errBuf))
        return result;
    std::string value;
    // The value itself is not needed, so both lookups share one variable. The second runs only if
    // the first succeeded, which leaves errBuf describing the first key that was missing.
    if (SslOpsHelper::getValueFromStringMap(result, "registry:string:SecurityJPGURL", value,
                                            errBuf) ||
        SslOpsHelper::getValueFromStringMap(result, "memory:string:SessionId", value, errBuf))
    {
        *failed = true;
        ErrLog(<< "getSecurityImageUrl(): " << errBuf);
        add(result, "Success", "0");
        add(result, "Failure", errBuf);
    }
    return result;
}

// Looks up a location by address, by telephone number, or by both. No password is sent, so there
// is no https check here, unlike in the login and sign-up calls.
StringMap BrevantoSslOpsAPI::lbsGetByIpAddrOrAreaCode(const char* ipAddress, bool* failed,
                                                      char* errBuf, const char* telephoneNumber)
{
    DebugLog(<< "lbsGetByIpAddrOrAreaCode(): [called]");
    *failed = false;
    StringMap result = SslOpsHelper::getCachedInitResponse();
    if (checkInitResponse(result, result, failed, errBuf))
        return result;
    std::string lbsUrl;
    if (SslOpsHelper::getValueFromStringMap(result, "registry:string:lbsURL", lbsUrl, errBuf))
    {
        *failed = true;
        ErrLog(<< "lbsGetByIpAddrOrAreaCode(): " << errBuf);
        return result;
    }
    std::string url = lbsUrl + mCredentials;
    // IpAddress1 is always sent, empty for a null pointer, whereas TelNo is left out entirely when
    // no number is given.
    url += pair("IpAddress1", SslOpsHelper::escape(ipAddress ? ipAddress : ""));
    if (telephoneNumber)
        url += pair("TelNo", SslOpsHelper::escape(telephoneNumber));

    result = SslOpsHelper::getHttpsResponse(failed, url, false, nullptr, 0);
    if (*failed)
    {
        ErrLog(<< "lbsGetByIpAddrOrAreaCode(): Error while getHttpsResponse(lbsURL)");
        add(result, "Success", "0");
        add(result, "Failure", "Error while retrieving response!");
    }
    return result;
}

StringMap BrevantoSslOpsAPI::lbsGetByIpAddr(const char* ipAddress, bool* failed, char* errBuf)
{
    DebugLog(<< "lbsGetByIpAddr(): [called]");
    return lbsGetByIpAddrOrAreaCode(ipAddress, failed, errBuf, nullptr);
}

// Asks the server whether the calling version should be updated and copies the answer into the
// caller's buffers. BREV_UPDATE_NONE is returned both for no advice and for an error, so the
// failed flag must be read to tell them apart. Buffers are filled in steps, and after a late
// failure the earlier ones already hold new text.
int BrevantoSslOpsAPI::getBrevantoLibUpdateAdvisory(const std::string& callingVersion,
                                                    char* availableVersion,
                                                    unsigned availableVersionSize,
                                                    char* downloadUrl, unsigned downloadUrlSize,
                                                    char* featuresUrl, unsigned featuresUrlSize,
                                                    bool* failed, char* errBuf)
{
    DebugLog(<< "getBrevantoLibUpdateAdvisory(): [called]");
    *failed = false;
    // Common exit for errors. A null text keeps the message the lookup left in errBuf; otherwise
    // the given text replaces it before logging.
    auto end = [&](const char* text, bool log)
    {
        *failed = true;
        if (text)
            writeError(errBuf, text);
        if (log)
            ErrLog(<< "getBrevantoLibUpdateAdvisory(): " << errBuf);
        return BREV_UPDATE_NONE;
    };

    StringMap initResponse = SslOpsHelper::getCachedInitResponse();
    std::string value;
    if (SslOpsHelper::getValueFromStringMap(initResponse, "Success", value, errBuf))
        return end(nullptr, true);
    DebugLog(<< "getBrevantoLibUpdateAdvisory(): see if the init response success value is ("
             << value << ")");
    if (value != "1")
        return end("init response containes success=0", true);

    std::string adviceUrl;
    if (SslOpsHelper::getValueFromStringMap(initResponse, "memory:string:BrevantoLibUpdateAdvisory",
                                            adviceUrl, errBuf))
        return end(nullptr, false);

    // Stored before the request is sent, so later logins and sign-ups report this version even if
    // the advice request fails.
    mCallingAppVersionCached = callingVersion;
    std::string url = adviceUrl + pair("CallingAppVersion", SslOpsHelper::escape(callingVersion)) +
                      mCredentials + pair("OsType", "LINUX");
    StringMap reply = SslOpsHelper::getHttpsResponse(failed, url, false, nullptr, 0);
    if (*failed)
        return BREV_UPDATE_NONE;

    if (SslOpsHelper::getValueFromStringMap(reply, "Success", value, errBuf))
        return end(nullptr, true);
    DebugLog(<< "getBrevantoLibUpdateAdvisory(): see if download url response contains "
                "success=1 ...");
    if (value != "1")
        return end("error. success=0", true);

    if (SslOpsHelper::getValueFromStringMap(reply, "memory:string:DownloadURL", value, errBuf))
        return end(nullptr, true);
    // The size must exceed the text length to leave room for the terminator: 255 characters fit a
    // buffer of 256, 256 do not. A cut address would be useless, so it is refused; a null buffer
    // is refused too.
    if (!downloadUrl || value.size() >= downloadUrlSize)
        return end("buffer size too small for downloadUrl", true);
    // The copy must happen before the next lookup, which reuses value. The extra byte is the
    // terminator.
    std::memcpy(downloadUrl, value.c_str(), value.size() + 1);

    if (SslOpsHelper::getValueFromStringMap(reply, "memory:string:VersionFeaturesURL", value,
                                            errBuf))
        return end(nullptr, true);
    if (!featuresUrl || value.size() >= featuresUrlSize)
        return end("buffer size too small for newFeaturesUrl", true);
    std::memcpy(featuresUrl, value.c_str(), value.size() + 1);

    if (SslOpsHelper::getValueFromStringMap(reply, "memory:string:AvailableVersion", value, errBuf))
        return end(nullptr, true);
    // Cut to the buffer when the version does not fit.
    if (availableVersion && availableVersionSize > 0)
        std::snprintf(availableVersion, availableVersionSize, "%s", value.c_str());

    if (SslOpsHelper::getValueFromStringMap(reply, "memory:dword:UpdateAdvisoryCode", value,
                                            errBuf))
        return end(nullptr, true);
    // Text without leading digits gives 0 and ends up as no advice.
    long code = std::strtol(value.c_str(), nullptr, 10);
    DebugLog(<< "getBrevantoLibUpdateAdvisory(): Advisory code is: " << code << "(" << value
             << ")");
    // Codes are mapped one by one and not cast, so an unknown one such as 7 yields
    // BREV_UPDATE_NONE without setting the failed flag.
    int result = BREV_UPDATE_NONE;
    if (code == 1)
    {
        result = BREV_UPDATE_REQUIRED;
        DebugLog(<< "getBrevantoLibUpdateAdvisory(): BREV_UPDATE_REQUIRED");
    }
    else if (code == 2)
    {
        result = BREV_UPDATE_RECOMMENDED;
        DebugLog(<< "getBrevantoLibUpdateAdvisory(): BREV_UPDATE_RECOMMENDED");
    }
    else
        DebugLog(<< "getBrevantoLibUpdateAdvisory(): BREV_UPDATE_NONE");
    return result;
}

StringMap BrevantoSslOpsAPI::getRawResponse(const std::string& url, bool* failed, char* errBuf,
                                            const char* postBody, long postBodyLength)
{
    // The third argument is true only here. It goes with the RawResponse entry that getRawURL()
    // looks for, where the other operations expect named values. The init response is not
    // consulted and no credentials are added.
    return SslOpsHelper::getHttpsResponse(failed, url, true, postBody, postBodyLength);
}

std::string BrevantoSslOpsAPI::getRawURL(const char* url, int* size, const char* postBody,
                                         long postBodyLength)
{
    bool failed = false;
    char errBuf[256] = "";
    StringMap reply = getRawResponse(url ? url : "", &failed, errBuf, postBody, postBodyLength);
    // The failed flag and the error text stay local, so an empty string is returned both for an
    // empty body and when the entry is absent.
    StringMap::const_iterator it = reply.find("memory:string:RawResponse");
    return it == reply.end() ? std::string() : it->second;
}

char* BrevantoSslOpsAPI::cstrUniqueDeviceIdentifier()
{
    // This and the two functions below return arrays from new[], owned by the caller and meant to
    // go back through BrevantoSslOpsAPI_delete_array().
    return string_to_char_array(SslOpsHelper::getUniqueDeviceIdentifier());
}

char* BrevantoSslOpsAPI::quoteCGIParameter(const std::string& text)
{
    return string_to_char_array(SslOpsHelper::escape(text));
}

char* BrevantoSslOpsAPI::unquoteCGIParameter(const std::string& text)
{
    return string_to_char_array(SslOpsHelper::unescape(text));
}

void BrevantoSslOpsAPI::BrevantoSslOpsAPI_delete_array(char* array)
{
    // Lets callers release the arrays on the side that allocated them; free() would not match
    // new[]. A null pointer does nothing.
    delete[] array;
}

bool BrevantoSslOpsAPI::getPropertyValue(const char* key, char* value, unsigned size, char* errBuf)
{
    DebugLog(<< "getPropertyValue(): [called]");
    return SslOpsHelper::getPropertyValue(key, value, size, errBuf);
}

bool BrevantoSslOpsAPI::setPropertyValue(const char* key, const char* value, char* errBuf)
{
    DebugLog(<< "setPropertyValue(): [called]");
    return SslOpsHelper::setPropertyValue(key, value, errBuf);
}

void BrevantoSslOpsAPI::initProxySettings()
{
    SslOpsHelper::initProxySettings();
}

} // namespace brevanto
