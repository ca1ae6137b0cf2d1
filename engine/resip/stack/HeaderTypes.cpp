/*
 * Answers questions about SIP header kinds from one constant table whose row number is the
 * Headers::Type value. getType() turns received text into a kind, and the other functions go from
 * a kind to its name or list rules. Values outside the table, such as UNKNOWN, give an empty name
 * or false.
 */
#include "resip/stack/HeaderTypes.h"

#include <cstring>
#include <strings.h>
#include <vector>

namespace resip
{
namespace Headers
{

namespace
{
struct Info
{
    const char* name;
    char compact;
    bool multi;
    // Set only beside multi. The authentication kinds are multi without it, because commas
    // separate the parameters inside one value.
    bool commaList;
};

// Rows must stand in the order of the enum. A row too many does not compile, but a missing one
// leaves a null name at the end, which strlen() in getType() would read.
const Info kInfo[MAX_HEADERS] = {
    {"Via", 'v', true, true},
    {"From", 'f', false, false},
    {"To", 't', false, false},
    {"Call-ID", 'i', false, false},
    {"CSeq", 0, false, false},
    {"Contact", 'm', true, true},
    {"Route", 0, true, true},
    {"Record-Route", 0, true, true},
    {"Max-Forwards", 0, false, false},
    {"Expires", 0, false, false},
    {"Min-Expires", 0, false, false},
    {"Subject", 's', false, false},
    {"User-Agent", 0, false, false},
    {"Server", 0, false, false},
    {"Allow", 0, true, true},
    {"Accept", 0, true, true},
    {"Accept-Encoding", 0, true, true},
    {"Accept-Language", 0, true, true},
    {"Supported", 'k', true, true},
    {"Require", 0, true, true},
    {"Proxy-Require", 0, true, true},
    {"Unsupported", 0, true, true},
    {"Refer-To", 'r', false, false},
    {"Referred-By", 'b', false, false},
    {"Replaces", 0, false, false},
    {"Event", 'o', false, false},
    {"Allow-Events", 'u', true, true},
    {"Subscription-State", 0, false, false},
    {"Retry-After", 0, false, false},
    {"Content-Type", 'c', false, false},
    {"Content-Length", 'l', false, false},
    {"Content-Encoding", 'e', true, true},
    {"Content-Disposition", 0, false, false},
    {"Content-Language", 0, true, true},
    {"MIME-Version", 0, false, false},
    {"WWW-Authenticate", 0, true, false},
    {"Proxy-Authenticate", 0, true, false},
    {"Authorization", 0, true, false},
    {"Proxy-Authorization", 0, true, false},
    {"Authentication-Info", 0, false, false},
    {"Date", 0, false, false},
    {"Timestamp", 0, false, false},
    {"Organization", 0, false, false},
    {"Priority", 0, false, false},
    {"Reply-To", 0, false, false},
    {"In-Reply-To", 0, true, true},
    {"Warning", 0, true, true},
    {"Error-Info", 0, true, true},
    {"Alert-Info", 0, true, true},
    {"Call-Info", 0, true, true},
    {"Path", 0, true, true},
    {"Service-Route", 0, true, true},
};

std::vector<Data> makeNames()
{
    std::vector<Data> names;
    for (const Info& i : kInfo)
        names.emplace_back(i.name);
    return names;
}
} // namespace

const Data& getHeaderName(Type type)
{
    // Built on the first call and kept, so that a reference can be returned.
    static const std::vector<Data> names = makeNames();
    if (type < 0 || type >= MAX_HEADERS)
        return Data::Empty;
    return names[static_cast<std::size_t>(type)];
}

Type getType(const char* name, std::size_t len)
{
    if (len == 1)
    {
        // A single letter is never tried as a long name: "V" folds to 'v' and gives Via, "x" gives
        // UNKNOWN.
        char c = name[0];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        for (int i = 0; i < MAX_HEADERS; ++i)
            if (kInfo[i].compact == c)
                return static_cast<Type>(i);
        return UNKNOWN;
    }
    for (int i = 0; i < MAX_HEADERS; ++i)
    {
        const char* n = kInfo[i].name;
        // The length test keeps a prefix from matching: without it, "Re" would be taken for
        // Record-Route. name needs no terminator, as at most len bytes of it are read.
        if (strlen(n) == len && strncasecmp(n, name, len) == 0)
            return static_cast<Type>(i);
    }
    return UNKNOWN;
}

bool isMulti(Type type)
{
    return type >= 0 && type < MAX_HEADERS && kInfo[type].multi;
}

bool isCommaList(Type type)
{
    return type >= 0 && type < MAX_HEADERS && kInfo[type].commaList;
}

} // namespace Headers
} // namespace resip
