// HTTPS requests to the account web service, the key=value reply parser, the
// init reply cache, file downloads and the engine's property store. All
// members are static and may be called from any thread.
#pragma once

#include "BrevantoSslOps/BrevantoDownloadFileListener.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// Host (and optional ":port") of the account web service when the property
// "network::webservice::host" is not set.
#ifndef BRAPI_WEBSERVICE_HOST
#define BRAPI_WEBSERVICE_HOST "localhost"
#endif

namespace brevanto
{

typedef std::map<std::string, std::string> StringMap;

// Property keys and defaults shared by the engine's components.
namespace props
{
const char* const kWebServiceHost = "network::webservice::host";
const char* const kProxyHttpServer = "network::proxy_http::server";
const char* const kProxyHttpAuth = "network::proxy_http::authentication";
const char* const kProxyHttpsServer = "network::proxy_https::server";
const char* const kProxyHttpsAuth = "network::proxy_https::authentication";
const char* const kSipTlsCertificate = "sip::security::tls_certificate";
// A backslash between "certs" and "tls.cert", as the text is stored.
const char* const kSipTlsCertificateDefault = "certs\\tls.cert";
} // namespace props

class SslOpsHelper
{
public:
    // ---- requests and replies ----
    static StringMap getHttpsResponse(bool* failed, const std::string& url, bool raw,
                                      const char* postBody, long postBodyLength);
    static StringMap parseResponseToStringMap(const char* text, bool* failed);
    // true on failure.
    static bool getValueFromStringMap(const StringMap& map, const std::string& key,
                                      std::string& value, char* errBuf);
    static std::string escape(const std::string& text);
    static std::string unescape(const std::string& text);
    // true when a proxy is configured for the scheme ("https" or any other).
    static bool getProxyHostAndPort(const char* scheme, char* host, size_t hostSize, uint16_t& port,
                                    char* credentials, size_t credentialsSize);

    // ---- identity and init reply cache ----
    static int init(int zoneId, int partnerId, const std::string& referralId,
                    const std::string& apsVersion);
    static StringMap getInitResponse();
    static StringMap getCachedInitResponse();
    static std::string getUniqueDeviceIdentifier();
    // "host[:port]" of the web service.
    static std::string getWebServiceHost();
    static void initProxySettings() {}
    static void openssl_threading_init() {}
    static void openssl_threading_terminate() {}

    // ---- file download ----
    // true on failure; false on success or when the listener stopped it.
    static bool downloadFile(const char* url, const char* fileName, char* errBuf,
                             BrevantoDownloadFileListener* listener);

    // ---- property store ----
    // true on failure. Keys beginning with "fetch::" are answered from the
    // cached init reply.
    static bool getPropertyValue(const char* key, char* value, unsigned size, char* errBuf);
    static bool setPropertyValue(const char* key, const char* value, char* errBuf);

private:
    static bool getStoredPropertyValue(const char* key, char* value, unsigned size, char* errBuf);
    static bool getFetchPropertyValue(const char* key, char* value, unsigned size, char* errBuf);

    static int mZoneId;
    static int mPartnerId;
    static std::string mReferralId;
    static std::string mApsVersion;
    static std::string mUniqueId;
    static std::string mCredentials;
    static StringMap mInitResponseMapBuffer;
};

} // namespace brevanto
