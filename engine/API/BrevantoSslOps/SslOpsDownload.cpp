// File download with progress reports and abort.
#include "BrevantoSslOps/SslOpsHelper.h"

#include "BrevantoSslOps/SslOpsCurl.h"
#include "resip/rutil/Log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Needed by the log macros used below.
#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TEST

namespace brevanto
{

namespace
{
struct DestinationFile
{
    // -1 means not open. The struct has no destructor, so downloadFile() must close the descriptor
    // itself.
    int mFd = -1;
    bool mWriteFailed = false;
};

// Unbuffered, so that a full disk shows at the block that did not fit.
size_t curl_file_write(char* block, size_t size, size_t count, void* userData)
{
    DestinationFile* file = static_cast<DestinationFile*>(userData);
    size_t total = size * count;
    size_t done = 0;
    while (done < total)
    {
        // write() may take only part of a block. Of 16384 bytes with 10000 taken, the next round
        // offers the remaining 6384 from offset 10000.
        ssize_t n = write(file->mFd, block + done, total - done);
        // A signal interrupted the call before anything was written, so the same part is tried
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            file->mWriteFailed = true;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // A count below the block size makes libcurl end the transfer with a write error, which
    // downloadFile() then reports as a failure.
    return done;
}

// libcurl reads a non-zero return as an order to abort. Without a listener the download runs to
// its end.
int curl_progress(void* userData, curl_off_t downloadTotal, curl_off_t downloaded,
                  curl_off_t /*uploadTotal*/, curl_off_t /*uploaded*/)
{
    BrevantoDownloadFileListener* listener = static_cast<BrevantoDownloadFileListener*>(userData);
    if (!listener)
        return 0;
    return listener->fireDownloadFileProgress(static_cast<double>(downloadTotal),
                                              static_cast<double>(downloaded))
               ? 1
               : 0;
}

void setError(char* errBuf, const char* curlError, const char* fallback)
{
    // libcurl does not supply a text for every error, so an empty one is replaced by the fallback.
    std::snprintf(errBuf, 256, "%s", curlError[0] ? curlError : fallback);
}
} // namespace

// Opens the destination, runs the transfer into it and removes the file again if that did not
// succeed. Returns true on failure. A stop requested by the listener is not a failure: the result
// is false with an empty errBuf, and the file is removed, so the caller must remember having asked
// for the stop.
bool SslOpsHelper::downloadFile(const char* url, const char* fileName, char* errBuf,
                                BrevantoDownloadFileListener* listener)
{
    std::memset(errBuf, 0, 256);
    DebugLog(<< "downloadFile(): [called] url = " << (url ? url : "")
             << ", filename = " << (fileName ? fileName : ""));

    // Created or truncated, never through a symbolic link, readable by the
    // user only.
    if (!url)
    {
        std::snprintf(errBuf, 256, "%s", "failed to perform HTTP operation");
        return true;
    }
    DestinationFile file;
    if (fileName)
        file.mFd = open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file.mFd < 0)
    {
        std::snprintf(errBuf, 256, "%s", "failed to open dest file");
        ErrLog(<< "downloadFile(): failed to open dest file");
        return true;
    }
    struct stat opened;
    // Notes which file was opened, asked of the descriptor and not the name. A destination such as
    // /dev/null is not a regular file and is therefore never removed. The stat data is valid only
    // when this is true.
    bool removable = fstat(file.mFd, &opened) == 0 && S_ISREG(opened.st_mode);

    bool failed = false;
    bool aborted = false;
    sslops::globalInit();
    CURL* curl = curl_easy_init();
    if (!curl)
    {
        std::snprintf(errBuf, 256, "%s", "failed to create CURL handle");
        ErrLog(<< "downloadFile(): failed to create CURL handle");
        failed = true;
    }
    else
    {
        char curlError[CURL_ERROR_SIZE];
        char proxyHost[256] = "";
        char proxyCredentials[256] = "";
        // Emptied so that the tests of its first character work even if libcurl writes nothing.
        curlError[0] = '\0';

        curl_easy_setopt(curl, CURLOPT_URL, url);
        sslops::applyTlsTrust(curl);
        sslops::applyTransferSettings(curl);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, curl_file_write);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &file);
        // libcurl keeps progress reports off by default, and the callback below would not be
        // called without this.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, curl_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, listener);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curlError);

        // Stays null for an address with another prefix, upper case included, and the proxy lookup
        // is then skipped.
        const char* scheme = nullptr;
        if (std::strncmp(url, "http://", 7) == 0)
            scheme = "http";
        else if (std::strncmp(url, "https://", 8) == 0)
            scheme = "https";
        uint16_t proxyPort = 0;
        if (scheme && getProxyHostAndPort(scheme, proxyHost, sizeof(proxyHost), proxyPort,
                                          proxyCredentials, sizeof(proxyCredentials)))
        {
            curl_easy_setopt(curl, CURLOPT_PROXY, proxyHost);
            curl_easy_setopt(curl, CURLOPT_PROXYPORT, static_cast<long>(proxyPort));
            if (proxyCredentials[0])
                curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, proxyCredentials);
        }

        CURLcode rc = curl_easy_perform(curl);
        // Tested before the general error branch, because an abort is also a result other than
        // CURLE_OK.
        if (rc == CURLE_ABORTED_BY_CALLBACK)
        {
            ErrLog(<< "downloadFile(): download aborted by the user");
            aborted = true;
        }
        else if (rc != CURLE_OK)
        {
            ErrLog(<< "downloadFile(): failed to perform action, CURL error (" << rc << ") "
                   << curlError);
            setError(errBuf, curlError, "failed to perform HTTP operation");
            failed = true;
        }
        else
        {
            // To libcurl a 404 is a completed transfer, and its error page is already in the file
            // by now. The status has to be checked separately so that the page is not kept as the
            // download.
            long code = 0;
            CURLcode infoRc = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
            if (infoRc != CURLE_OK)
            {
                ErrLog(<< "downloadFile(): failed to get response code (" << infoRc << ") ");
                setError(errBuf, curlError, "failed to get response from HTTP server");
                failed = true;
            }
            else if (code > 299)
            {
                ErrLog(<< "downloadFile(): HTTP error (" << code << ") " << curlError);
                if (curlError[0])
                    std::snprintf(errBuf, 256, "%s", curlError);
                else
                    std::snprintf(errBuf, 256, "HTTP server responded with error code %ld", code);
                failed = true;
            }
            else
                DebugLog(<< "downloadFile(): download successful");
        }
        curl_easy_cleanup(curl);
        std::memset(proxyCredentials, 0, sizeof(proxyCredentials));
    }

    // close() comes first in the condition so that it runs on every path. Its error can be the
    // first sign of a delayed write failure, but it must not replace an earlier message or turn an
    // abort into a failure.
    if (close(file.mFd) != 0 && !failed && !aborted)
    {
        std::snprintf(errBuf, 256, "%s", "failed to perform HTTP operation");
        failed = true;
    }
    if (failed || aborted)
    {
        // Only the regular file opened above is removed, never a device or a
        // file that replaced it meanwhile.
        struct stat now;
        // lstat() looks at the name itself, so a symbolic link put there meanwhile does not match
        // the noted device and inode numbers and is left alone.
        if (removable && lstat(fileName, &now) == 0 && now.st_dev == opened.st_dev &&
            now.st_ino == opened.st_ino)
            unlink(fileName);
    }
    DebugLog(<< "downloadFile(): [exiting] with result=" << failed);
    return failed;
}

} // namespace brevanto
