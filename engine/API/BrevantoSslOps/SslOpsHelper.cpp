// HTTPS requests and key=value replies of the account web service.
#include "BrevantoSslOps/SslOpsHelper.h"

#include "BrevantoSslOps/SslOpsCurl.h"
#include "resip/rutil/Log.h"

#include <cstdlib>
#include <cstring>

// The resip log macros used below refer to this name, so it has to be defined before the first
// ErrLog or DebugLog.
#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TEST

namespace brevanto
{

namespace
{
// The one key whose value parseResponseToStringMap() passes through unescape().
const char* const kPasswordKey = "memory:password:Password";

// libcurl may call this several times for one reply, so each block is appended. The block is not
// null-terminated, hence the explicit length. A return value other than size * count makes libcurl
// abort the transfer.
size_t curl_buffered_write(char* block, size_t size, size_t count, void* userData)
{
    std::string* body = static_cast<std::string*>(userData);
    body->append(block, size * count);
    return size * count;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Cuts the text to fit and terminates it: with size 4, "abcdef" becomes "abc". Size 0 has to be
// ruled out first, because size - 1 would wrap round to a huge value.
void copyText(char* buffer, size_t size, const std::string& text)
{
    if (!buffer || size == 0)
        return;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}
} // namespace

// Fetches one address and returns the reply as a map; a non-null postBody turns the request into a
// POST. The failed pointer must not be null. An empty address or an empty reply also yields a map,
// with Success "0" and a Failure text.
StringMap SslOpsHelper::getHttpsResponse(bool* failed, const std::string& url, bool raw,
                                         const char* postBody, long postBodyLength)
{
    StringMap result;
    *failed = false;
    if (url.empty())
    {
        *failed = true;
        ErrLog(<< "getHttpsResponse(): empty url recvd!");
        result["Success"] = "0";
        result["Failure"] = "Invalid URI specified!";
        return result;
    }

    std::string body;
    sslops::globalInit();
    CURL* curl = curl_easy_init();
    // Without a handle the request is skipped and body stays empty, which leads to the no-response
    // branch below.
    if (curl)
    {
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // The addresses come from the service's replies: web protocols only.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        sslops::applyTlsTrust(curl);
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, curl_buffered_write);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        // libcurl may otherwise use signals to time out name lookups, which does not suit a
        // process with several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // A transfer slower than 1 byte per second for 120 seconds is given up. There is no limit
        // on the total time, so a slow but steady reply can finish.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 120L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 60L);
        if (postBody)
        {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            // With an explicit length the body may contain null bytes. libcurl does not copy the
            // data given as CURLOPT_POSTFIELDS, so postBody has to stay valid until
            // curl_easy_perform() returns.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, postBodyLength);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody);
        }

        char proxyHost[256] = "";
        char proxyCredentials[256] = "";
        uint16_t proxyPort = 0;
        // getCachedInitResponse() holds the init reply mutex while this runs. The proxy keys do
        // not begin with "fetch::", so the lookup stays in the property store and does not ask for
        // that mutex again.
        if (getProxyHostAndPort("https", proxyHost, sizeof(proxyHost), proxyPort, proxyCredentials,
                                sizeof(proxyCredentials)))
        {
            DebugLog(<< "getHttpsResponse():  https proxy address: " << proxyHost
                     << " port: " << proxyPort);
            curl_easy_setopt(curl, CURLOPT_PROXY, proxyHost);
            // curl_easy_setopt() is variadic and reads this option as a long, so the 16-bit port
            // is widened explicitly.
            curl_easy_setopt(curl, CURLOPT_PROXYPORT, static_cast<long>(proxyPort));
            if (proxyCredentials[0])
                curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, proxyCredentials);
        }

        CURLcode rc = curl_easy_perform(curl);
        if (rc != CURLE_OK)
            ErrLog(<< "getHttpsResponse(): error while fetching data. code: " << rc);
        curl_easy_cleanup(curl);
        std::memset(proxyCredentials, 0, sizeof(proxyCredentials));
    }

    DebugLog(<< "getHttpsResponse():  buffer size recv: " << body.size());
    if (body.empty())
    {
        *failed = true;
        ErrLog(<< "getHttpsResponse(): no response recvd! (" << body.size() << ")");
        result["Success"] = "0";
        result["Failure"] = "Connection lost. Please try again.";
        return result;
    }
    DebugLog(<< "getHttpsResponse(): recvd response: " << body.size() << " bytes");
    // A raw reply is not parsed: the whole body goes into one entry, and Success "1" says only
    // that something was received.
    if (raw)
    {
        result["Success"] = "1";
        result["[raw https response]"] = "1";
        result["memory:string:RawResponse"] = body;
        return result;
    }
    return parseResponseToStringMap(body.c_str(), failed);
}

// Reads the text one character at a time. Bracketed parts are skipped, and quotes and carriage
// returns are left out of values, so a [Status] line followed by Success="1" gives Success with
// the value 1. Only the first "=" of a line separates: a=b=c gives a the value b=c. The failed
// flag reports null or empty text, not a failure that the service states in its reply.
StringMap SslOpsHelper::parseResponseToStringMap(const char* text, bool* failed)
{
    StringMap result;
    if (!text || !*text)
    {
        *failed = true;
        ErrLog(<< "parseResponseToStringMap(): buffer recvd is null or empty!");
        result["Success"] = "0";
        result["Failure"] = "buffer recvd is null or empty!";
        return result;
    }
    *failed = false;

    enum State
    {
        Key,
        Section,
        Value
    } state = Key;
    std::string key;
    std::string value;
    key.reserve(4096);
    value.reserve(4096);

    const char* p = text;
    while (*p == ' ')
        ++p;
    for (; *p; ++p)
    {
        char c = *p;
        switch (state)
        {
        case Key:
            // A bracket may also open inside a key, whose text resumes after it: ab[x]c=1 is
            // stored under abc.
            if (c == '[')
                state = Section;
            else if (c == '=')
                state = Value;
            else if (c != '\n' && c != '\r')
                key += c;
            break;
        case Section:
            if (c == ']')
                state = Key;
            break;
        case Value:
            if (c == '\n')
            {
                // Decoding waits until the line is complete. A quote or line break sent as %22 or
                // %0A thus gets past the filtering of plain characters and ends up in the
                // password.
                if (key == kPasswordKey)
                    value = unescape(value);
                // insert() does not overwrite, so the first of several lines with the same key
                // wins.
                result.insert(StringMap::value_type(key, value));
                key.clear();
                value.clear();
                state = Key;
            }
            else if (c != '\r' && c != '"')
                value += c;
            break;
        }
    }
    // An unterminated last pair and a key without "=" are dropped.
    std::fill(value.begin(), value.end(), '\0');
    return result;
}

// On failure value is left as it was. errBuf may be null, otherwise it must have room for 256
// bytes.
bool SslOpsHelper::getValueFromStringMap(const StringMap& map, const std::string& key,
                                         std::string& value, char* errBuf)
{
    if (map.empty())
    {
        copyText(errBuf, 256, "Parameter 1 to getValueFromCStrMap() is empty!");
        return true;
    }
    StringMap::const_iterator it = map.find(key);
    if (it == map.end())
    {
        copyText(errBuf, 256, "Oops! error. could not find a value for key (2)");
        return true;
    }
    value = it->second;
    return false;
}

// Encodes everything but ASCII letters and digits, so a value cannot bring its own ";" or "=" into
// the request address: "1.2;b" becomes "1%2E2%3Bb".
std::string SslOpsHelper::escape(const std::string& text)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    // The bytes have to be unsigned: a negative char shifted right by 4 would give a negative
    // index into kHex. Byte 0xE9 gives the digits 14 and 9, so "%E9".
    for (unsigned char c : text)
    {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            out += static_cast<char>(c);
        else
        {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        }
    }
    return out;
}

// Turns "%41" into 4 * 16 + 1 = 65, the letter A. A percent sign without two hex digits after it
// is kept as it stands, so "100%" comes back unchanged.
std::string SslOpsHelper::unescape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0)
        {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        }
        else
            out += text[i];
    }
    return out;
}

// Splits a "host:port" property into its parts. A server text without a colon gives false and
// leaves host and port untouched. The credentials are looked up separately and become an empty
// string when they are not set or do not fit.
bool SslOpsHelper::getProxyHostAndPort(const char* scheme, char* host, size_t hostSize,
                                       uint16_t& port, char* credentials, size_t credentialsSize)
{
    bool https = scheme && std::strcmp(scheme, "https") == 0;
    const char* serverKey = https ? props::kProxyHttpsServer : props::kProxyHttpServer;
    const char* authKey = https ? props::kProxyHttpsAuth : props::kProxyHttpAuth;

    char server[512];
    char err[256];
    if (getPropertyValue(serverKey, server, sizeof(server), err))
        return false;

    bool found = false;
    std::string text(server);
    // The last colon is taken, so earlier colons remain part of the host.
    std::string::size_type colon = text.rfind(':');
    if (colon != std::string::npos)
    {
        copyText(host, hostSize, text.substr(0, colon));
        unsigned long number = 0;
        // Reading stops at the first character that is not a digit. The mask keeps number within
        // 24 bits, so the next step reaches at most 16777215 * 10 + 9 and cannot overflow even 32
        // bits.
        for (const char* d = text.c_str() + colon + 1; *d >= '0' && *d <= '9'; ++d)
            number = (number * 10 + static_cast<unsigned long>(*d - '0')) & 0xffffffUL;
        port = static_cast<uint16_t>(number);
        found = true;
    }
    if (credentials && credentialsSize > 0)
    {
        credentials[0] = '\0';
        if (getPropertyValue(authKey, credentials, static_cast<unsigned>(credentialsSize), err))
            credentials[0] = '\0';
    }
    return found;
}

} // namespace brevanto
