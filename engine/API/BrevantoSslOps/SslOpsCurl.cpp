/*
 * Sets libcurl up once per process and puts the shared certificate checks and time limits on a
 * handle. globalInit() has to come before the first handle, and the two apply functions before the
 * transfer starts.
 */
#include "BrevantoSslOps/SslOpsCurl.h"

#include <cstdlib>
#include <mutex>

namespace brevanto
{
namespace sslops
{

namespace
{
const char* const kSystemCaPath = "/etc/ssl/certs";
std::once_flag gCurlInitOnce;
} // namespace

void globalInit()
{
    // Concurrent first callers wait here until the set-up is complete.
    std::call_once(gCurlInitOnce, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

void applyTlsTrust(CURL* curl)
{
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    const char* caFile = getenv("SSL_CERT_FILE");
    if (caFile && *caFile)
    {
        // The named file replaces libcurl's default bundle; the system's
        // hashed directory stays trusted beside it.
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile);
        curl_easy_setopt(curl, CURLOPT_CAPATH, kSystemCaPath);
    }
}

void applyTransferSettings(CURL* curl)
{
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Less than 1 byte per second for 120 seconds ends a transfer, so a stalled server cannot
    // block forever, while a slow one may go on.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 120L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 60L);
}

} // namespace sslops
} // namespace brevanto
