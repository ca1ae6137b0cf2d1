// Settings shared by every libcurl transfer of the web-service operations.
#pragma once

#include <curl/curl.h>

namespace brevanto
{
namespace sslops
{

// Global libcurl set-up, done once per process before the first handle.
void globalInit();

// Peer certificate and host name checks against the system store, plus the
// CA file named by SSL_CERT_FILE when it is set.
void applyTlsTrust(CURL* curl);

// The common transfer settings: redirects, cookies in memory only, no
// signals, low-speed and connect time-outs.
void applyTransferSettings(CURL* curl);

} // namespace sslops
} // namespace brevanto
