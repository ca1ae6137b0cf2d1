// The engine's identity towards the web service and the cached init reply.
#include "BrevantoSslOps/SslOpsHelper.h"

#include "linux/src/linux_utils.h"
#include "resip/rutil/Lockable.h"
#include "resip/rutil/Log.h"

#include <cstdio>
#include <cstring>

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TEST

namespace brevanto
{

int SslOpsHelper::mZoneId = 0;
int SslOpsHelper::mPartnerId = 0;
std::string SslOpsHelper::mReferralId;
std::string SslOpsHelper::mApsVersion;
std::string SslOpsHelper::mUniqueId;
// The identity as ready-made request parameters. init() builds it once and both request methods
// append it to their address.
std::string SslOpsHelper::mCredentials;
// The last init reply, empty until the first fetch and again after each init(). It is read and
// replaced under initResponseMutex().
StringMap SslOpsHelper::mInitResponseMapBuffer;

namespace
{
resip::Mutex& initResponseMutex()
{
    static resip::Mutex mutex;
    return mutex;
}

// The result is a std::string, so the text outlives the local buffer. 32 bytes are ample for an
// int, whose longest decimal form has 11 characters.
std::string decimal(int value)
{
    char buffer[32];
    return itoa(value, buffer, 10);
}
} // namespace

// Only records the identity; the request follows when getCachedInitResponse() is next called.
// Values are escaped because ";" and "=" separate the parameters.
int SslOpsHelper::init(int zoneId, int partnerId, const std::string& referralId,
                       const std::string& apsVersion)
{
    resip::Lock lock(initResponseMutex());
    mZoneId = zoneId;
    mPartnerId = partnerId;
    mReferralId = referralId;
    mApsVersion = apsVersion;
    mUniqueId = getUniqueDeviceIdentifier();

    mCredentials = ";ZoneID=" + escape(decimal(zoneId));
    mCredentials += ";PartnerID=" + escape(decimal(partnerId));
    mCredentials += ";ReferralID=" + escape(referralId);
    mCredentials += ";ApsVersion=" + escape(apsVersion);
    mCredentials += ";UniqueID=" + mUniqueId;

    // A cached reply was made for the previous identity, so it is dropped and the next lookup
    // fetches a new one.
    if (!mInitResponseMapBuffer.empty())
    {
        DebugLog(<< "init(): mInitResponseMapBuffer size is: " << mInitResponseMapBuffer.size()
                 << " clear it!");
        mInitResponseMapBuffer.clear();
        DebugLog(<< "init(): mInitResponseMapBuffer size is: " << mInitResponseMapBuffer.size()
                 << " cleared!");
    }
    return 0;
}

// Reads the store directly instead of going through getPropertyValue(). getCachedInitResponse()
// calls this with the init reply mutex held, and that path must not lead back to the cached reply.
// An unset, empty or overlong host falls back to the built-in one.
std::string SslOpsHelper::getWebServiceHost()
{
    char host[512];
    char err[256];
    if (getStoredPropertyValue(props::kWebServiceHost, host, sizeof(host), err) || !host[0])
        return BRAPI_WEBSERVICE_HOST;
    return host;
}

// Makes a fresh request each time and leaves the cache alone. The mutex is held only while the
// credentials are copied, so this request does not block users of the cache.
StringMap SslOpsHelper::getInitResponse()
{
    std::string credentials;
    {
        resip::Lock lock(initResponseMutex());
        credentials = mCredentials;
    }
    std::string url =
        "https://" + getWebServiceHost() + "/dll/app?class=DLL;proc=start" + credentials;
    bool failed = false;
    return getHttpsResponse(&failed, url, false, nullptr, 0);
}

// The mutex stays held during the request, so threads that arrive meanwhile wait and then find the
// new reply instead of sending their own. The map is returned by value and can be used without the
// lock.
StringMap SslOpsHelper::getCachedInitResponse()
{
    resip::Lock lock(initResponseMutex());
    DebugLog(<< "getCachedInitResponse(): init response buffer size: "
             << mInitResponseMapBuffer.size());
    std::string success;
    char err[256] = "";
    bool refetch = false;
    // An empty cache and a reply without Success both end up here. A failed fetch is stored with
    // Success "0", so the next call tries again.
    if (getValueFromStringMap(mInitResponseMapBuffer, "Success", success, err))
    {
        ErrLog(<< "getCachedInitResponse(): error: " << err);
        refetch = true;
    }
    else if (success == "0")
        refetch = true;
    if (refetch)
    {
        DebugLog(<< "getCachedInitResponse(): getInitResponse ... ");
        // The address is built here because getInitResponse() would lock the mutex that this
        // method already holds.
        std::string url =
            "https://" + getWebServiceHost() + "/dll/app?class=DLL;proc=start" + mCredentials;
        bool failed = false;
        mInitResponseMapBuffer = getHttpsResponse(&failed, url, false, nullptr, 0);
    }
    return mInitResponseMapBuffer;
}

std::string SslOpsHelper::getUniqueDeviceIdentifier()
{
    return linux_get_unique_id();
}

// The key is looked up with its "fetch::" prefix still on. It must not be null, which isFetchKey()
// has ensured for getPropertyValue(). errBuf needs room for 256 bytes.
bool SslOpsHelper::getFetchPropertyValue(const char* key, char* value, unsigned size, char* errBuf)
{
    StringMap reply = getCachedInitResponse();
    StringMap::const_iterator it = reply.find(key);
    if (it == reply.end())
    {
        if (value && size > 0)
            value[0] = '\0';
        std::snprintf(errBuf, 256, "%s", "property not found");
        return true;
    }
    // The terminator counts: a value of 3 characters needs a size of at least 4. A value that does
    // not fit is not cut, and the buffer is left untouched.
    if (!value || it->second.size() + 1 > size)
    {
        std::snprintf(errBuf, 256, "%s", "field value buffer is too small!");
        return true;
    }
    std::memcpy(value, it->second.c_str(), it->second.size() + 1);
    return false;
}

} // namespace brevanto
