/*
 * Writes text into buffers the caller gives, into static arrays of the process or, for
 * linux_build_path, into malloc memory. The sounds directory and the device id live in those
 * arrays, so their getters return pointers that must not be freed. The id is computed on first use
 * under a once flag, while the debug getters read the environment again on each call.
 */
#include "linux/src/linux_utils.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
const char* const kDefaultSoundsDir = "/usr/share/libbrevantoapi/sounds";
// Empty or starting with a space means not set; linux_get_sounds_dir then stores the default here.
char gSoundsDir[4096] = "";

std::once_flag gUniqueIdOnce;
char gUniqueId[32] = "";

// Octal and hexadecimal show a negative value as its 32-bit two's complement.
unsigned long asUnsignedWord(long value)
{
    // With a 64-bit long, -1 in radix 16 gives ffffffff rather than sixteen f digits. Values below
    // INT32_MIN keep their full width.
    if (value < 0 && value >= INT32_MIN)
        return static_cast<uint32_t>(value);
    return static_cast<unsigned long>(value);
}

// The socket only serves as a handle for the ioctl and is not connected. A failure at any step
// falls through to the random number.
void computeUniqueId()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0)
    {
        struct ifreq req;
        std::memset(&req, 0, sizeof(req));
        std::strncpy(req.ifr_name, "eth0", IFNAMSIZ - 1);
        int rc = ioctl(fd, SIOCGIFHWADDR, &req);
        close(fd);
        if (rc == 0)
        {
            const unsigned char* a = reinterpret_cast<const unsigned char*>(req.ifr_hwaddr.sa_data);
            // An address of six zero bytes counts as no address.
            if (a[0] | a[1] | a[2] | a[3] | a[4] | a[5])
            {
                std::snprintf(gUniqueId, sizeof(gUniqueId), "%2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x",
                              a[0], a[1], a[2], a[3], a[4], a[5]);
                return;
            }
        }
    }
    // This reseeds the random() sequence of the whole process.
    srandom(static_cast<unsigned>(time(nullptr)));
    std::snprintf(gUniqueId, sizeof(gUniqueId), "%ld", random());
}

// Returns 1 when the variable exists, even if size leaves no room and nothing is written. A longer
// value is cut to size - 1 characters; on 0 the buffer is untouched.
int copyEnv(const char* name, char* buffer, int size)
{
    if (!buffer)
        return 0;
    const char* value = getenv(name);
    if (!value)
        return 0;
    if (size <= 0)
        return 1;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", value);
    return 1;
}
} // namespace

extern "C"
{

    // The buffer must hold 32 bytes, whatever the value. A radix other than 8, 10 or 16 gives a
    // single space.
    char* ltoa(long value, char* buffer, int radix)
    {
        switch (radix)
        {
        case 8:
            std::snprintf(buffer, 32, "%lo", asUnsignedWord(value));
            break;
        case 10:
            std::snprintf(buffer, 32, "%ld", value);
            break;
        case 16:
            std::snprintf(buffer, 32, "%lx", asUnsignedWord(value));
            break;
        default:
            std::snprintf(buffer, 32, " ");
            break;
        }
        return buffer;
    }

    char* itoa(int value, char* buffer, int radix)
    {
        switch (radix)
        {
        case 8:
            std::snprintf(buffer, 32, "%o", static_cast<unsigned>(value));
            break;
        case 10:
            std::snprintf(buffer, 32, "%d", value);
            break;
        case 16:
            std::snprintf(buffer, 32, "%x", static_cast<unsigned>(value));
            break;
        default:
            std::snprintf(buffer, 32, " ");
            break;
        }
        return buffer;
    }

    // Parts "a" and "b" give "a/b/" and then "a/b". One slash is removed, so "a/" becomes "a//"
    // and ends as "a/". A null first argument gives an empty string, which must still be freed.
    char* linux_build_path(const char* first, ...)
    {
        std::string path;
        va_list ap;
        va_start(ap, first);
        for (const char* part = first; part; part = va_arg(ap, const char*))
        {
            path += part;
            path += '/';
        }
        va_end(ap);
        if (!path.empty() && path.back() == '/')
            path.pop_back();
        char* result = static_cast<char*>(std::malloc(path.size() + 1));
        if (!result)
            return nullptr;
        std::memcpy(result, path.c_str(), path.size() + 1);
        return result;
    }

    void linux_set_sounds_dir(const char* dir)
    {
        // A rejected value leaves the earlier directory in place.
        if (!dir || dir[0] == '\0' || dir[0] == ' ')
            return;
        std::snprintf(gSoundsDir, sizeof(gSoundsDir), "%s", dir);
    }

    const char* linux_get_sounds_dir(void)
    {
        if (gSoundsDir[0] == '\0' || gSoundsDir[0] == ' ')
            std::snprintf(gSoundsDir, sizeof(gSoundsDir), "%s", kDefaultSoundsDir);
        return gSoundsDir;
    }

    const char* linux_get_unique_id(void)
    {
        // Threads that arrive during the first computation wait here, so none sees a half-written
        // id.
        std::call_once(gUniqueIdOnce, computeUniqueId);
        return gUniqueId;
    }

    int linux_get_brapi_debug_filename(char* buffer, int size)
    {
        return copyEnv("BRAPI_DEBUG", buffer, size);
    }

    int linux_get_brapi_debug_level(void)
    {
        const char* value = getenv("BRAPI_DEBUG_LEVEL");
        if (!value)
            return 8;
        // Text without a leading number gives 0 from atoi and so ends at the default 8, as do zero
        // and negative levels.
        int level = std::atoi(value);
        return level > 0 ? level : 8;
    }

    int linux_get_gips_debug_filename(char* buffer, int size)
    {
        return copyEnv("BRAPI_GIPS_DEBUG", buffer, size);
    }

} // extern "C"
