/*
 * Implements a byte string on top of std::string, with number conversion, comparison, encodings
 * and digests. replace, lowercase and uppercase change the object and return it for chaining,
 * while the encoders and decoders return a new one. The number parsers report no error: they read
 * the leading number, ignore what follows it and give 0 when there is none. Characters go through
 * unsigned char before the ctype calls, which are undefined for negative values.
 */
#include "resip/rutil/Data.h"

#include "resip/rutil/Digest.h"

#include <openssl/evp.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <vector>

namespace resip
{

const Data Data::Empty;

Data::Data(int value) : mStr(std::to_string(value)) {}
Data::Data(unsigned int value) : mStr(std::to_string(value)) {}
Data::Data(long value) : mStr(std::to_string(value)) {}
Data::Data(unsigned long value) : mStr(std::to_string(value)) {}
Data::Data(long long value) : mStr(std::to_string(value)) {}
Data::Data(unsigned long long value) : mStr(std::to_string(value)) {}
Data::Data(bool value) : mStr(value ? "true" : "false") {}

Data::Data(double value, int precision)
{
    char buf[64];
    // printf treats a negative precision as absent and would print six decimals, so it is raised
    // to 0 here.
    if (precision < 0)
        precision = 0;
    if (precision > 17)
        precision = 17;
    std::snprintf(buf, sizeof(buf), "%.*f", precision, value);
    mStr = buf;
}

Data Data::substr(size_type first, size_type count) const
{
    // A start at or past the end gives an empty result, where std::string::substr would throw for
    // a start beyond the end. A count that is too large is cut at the end.
    if (first >= mStr.size())
        return Data();
    return Data(mStr.substr(first, count));
}

bool Data::prefix(const Data& pre) const
{
    return mStr.size() >= pre.mStr.size() && mStr.compare(0, pre.mStr.size(), pre.mStr) == 0;
}

bool Data::postfix(const Data& post) const
{
    // The size test must come first, as the subtraction would wrap around for a longer post. An
    // empty post matches.
    return mStr.size() >= post.mStr.size() &&
           mStr.compare(mStr.size() - post.mStr.size(), post.mStr.size(), post.mStr) == 0;
}

Data& Data::replace(const Data& match, const Data& target)
{
    // An empty match is found at every position, so the loop below would not end.
    if (match.empty())
        return *this;
    size_type pos = 0;
    while ((pos = mStr.find(match.mStr, pos)) != npos)
    {
        mStr.replace(pos, match.size(), target.mStr);
        // Goes on after the inserted text, so a target that contains the match is not replaced
        // again: "a" to "aa" turns "aba" into "aabaa".
        pos += target.size();
    }
    return *this;
}

Data& Data::lowercase()
{
    for (auto& c : mStr)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return *this;
}

Data& Data::uppercase()
{
    for (auto& c : mStr)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return *this;
}

Data Data::lowercased() const
{
    Data d(*this);
    d.lowercase();
    return d;
}

bool Data::caseInsensitiveEquals(const Data& other) const
{
    if (size() != other.size())
        return false;
    for (size_type i = 0; i < size(); ++i)
    {
        if (std::tolower(static_cast<unsigned char>(mStr[i])) !=
            std::tolower(static_cast<unsigned char>(other.mStr[i])))
            return false;
    }
    return true;
}

// Orders by the lower-cased characters, then by length, so "ab" comes before "ABC". Two values of
// which neither is less are those caseInsensitiveEquals accepts.
bool Data::caseInsensitiveLessThan(const Data& other) const
{
    size_type n = std::min(size(), other.size());
    for (size_type i = 0; i < n; ++i)
    {
        int a = std::tolower(static_cast<unsigned char>(mStr[i]));
        int b = std::tolower(static_cast<unsigned char>(other.mStr[i]));
        if (a != b)
            return a < b;
    }
    return size() < other.size();
}

namespace
{
size_t skipBlanks(const std::string& s)
{
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    return i;
}
} // namespace

// Takes blanks, one optional sign and digits: " -12abc" gives -12. Values out of range are held at
// the nearest int.
int Data::convertInt() const
{
    size_t i = skipBlanks(mStr);
    bool neg = false;
    if (i < mStr.size() && (mStr[i] == '-' || mStr[i] == '+'))
    {
        neg = mStr[i] == '-';
        ++i;
    }
    long long v = 0;
    for (; i < mStr.size() && std::isdigit(static_cast<unsigned char>(mStr[i])); ++i)
    {
        v = v * 10 + (mStr[i] - '0');
        // Capping at 2^31 in each round keeps v from overflowing however many digits follow, yet
        // leaves -2147483648 reachable. A positive result is lowered by one more below.
        if (v > 2147483648LL)
            v = 2147483648LL;
    }
    if (neg)
        v = -v;
    if (v > 2147483647LL)
        v = 2147483647LL;
    return static_cast<int>(v);
}

unsigned long Data::convertUnsignedLong() const
{
    return static_cast<unsigned long>(convertUInt64());
}

// Takes no sign, unlike convertInt: "-5" stops at the first character and gives 0.
uint64_t Data::convertUInt64() const
{
    size_t i = skipBlanks(mStr);
    uint64_t v = 0;
    for (; i < mStr.size() && std::isdigit(static_cast<unsigned char>(mStr[i])); ++i)
    {
        uint64_t next = v * 10 + static_cast<uint64_t>(mStr[i] - '0');
        if (next < v)
            return UINT64_MAX;
        v = next;
    }
    return v;
}

double Data::convertDouble() const
{
    const char* p = mStr.c_str();
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(p, &end);
    // strtod leaves end at the start when it finds no number. Text after a number is ignored, so
    // "1.5x" gives 1.5.
    if (end == p)
        return 0.0;
    return v;
}

Data Data::hex() const
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.resize(mStr.size() * 2);
    for (size_type i = 0; i < mStr.size(); ++i)
    {
        // Without the unsigned cast, a byte of 0x80 or above could become a negative index.
        unsigned char c = static_cast<unsigned char>(mStr[i]);
        out[2 * i] = digits[c >> 4];
        out[2 * i + 1] = digits[c & 0x0f];
    }
    return Data(std::move(out));
}

Data Data::fromHex() const
{
    auto val = [](char c) -> int
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    // Reads whole pairs only, so an odd last digit is dropped: "4f5" gives the single byte 0x4f.
    for (size_type i = 0; i + 1 < mStr.size(); i += 2)
    {
        int hi = val(mStr[i]);
        int lo = val(mStr[i + 1]);
        // A bad digit ends the decoding; the bytes before it are kept.
        if (hi < 0 || lo < 0)
            break;
        out += static_cast<char>((hi << 4) | lo);
    }
    return Data(std::move(out));
}

Data Data::base64encode(bool useUrlSafe) const
{
    if (mStr.empty())
        return Data();
    // Four characters for each started group of three bytes, plus the zero byte EVP_EncodeBlock
    // appends: 4 input bytes need 4 * 2 + 1 = 9. The returned n leaves that zero byte out.
    std::vector<unsigned char> out(4 * ((mStr.size() + 2) / 3) + 1);
    int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(mStr.data()),
                            static_cast<int>(mStr.size()));
    std::string s(reinterpret_cast<const char*>(out.data()), n > 0 ? static_cast<size_t>(n) : 0);
    // Only the two special characters change; the '=' padding stays.
    if (useUrlSafe)
    {
        for (auto& c : s)
        {
            if (c == '+')
                c = '-';
            else if (c == '/')
                c = '_';
        }
    }
    return Data(std::move(s));
}

Data Data::base64decode() const
{
    // Normalise: drop white space, map the URL-safe alphabet, restore padding.
    std::string in;
    in.reserve(mStr.size() + 3);
    for (char c : mStr)
    {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
        bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=';
        // Any other character ends the input, and what came before it is still decoded.
        if (!ok)
            break;
        in += c;
    }
    // Padding is cut off and rebuilt from the length, so input with missing or surplus '=' decodes
    // alike.
    size_t eq = in.find('=');
    if (eq != std::string::npos)
        in.resize(eq);
    // A single left-over character carries six bits, too few for a byte, so it is dropped.
    if (in.size() % 4 == 1)
        in.resize(in.size() - 1);
    size_t pad = (4 - in.size() % 4) % 4;
    in.append(pad, '=');
    if (in.empty())
        return Data();
    std::vector<unsigned char> out(in.size() / 4 * 3 + 1);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(in.data()),
                            static_cast<int>(in.size()));
    if (n < 0)
        return Data();
    // EVP_DecodeBlock counts padding as zero bytes, so those are taken off: "QQ" becomes "QQ==", n
    // is 3, pad is 2, and one byte, "A", remains.
    size_t len = static_cast<size_t>(n) >= pad ? static_cast<size_t>(n) - pad : 0;
    return Data(reinterpret_cast<const char*>(out.data()), len);
}

Data Data::md5() const
{
    return md5Raw().hex();
}

Data Data::md5Raw() const
{
    MD5Stream s;
    s.update(mStr.data(), mStr.size());
    return s.getBin();
}

Data Data::sha1() const
{
    SHA1Stream s;
    s.update(mStr.data(), mStr.size());
    return s.getHex();
}

// Makes bytes printable as ASCII. The backslash is doubled, so a literal one differs from the
// start of an escape.
Data Data::escaped() const
{
    std::string out;
    for (unsigned char c : mStr)
    {
        switch (c)
        {
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (c < 0x20 || c >= 0x7f)
            {
                char buf[8];
                std::snprintf(buf, sizeof(buf), "\\x%02x", c);
                out += buf;
            }
            else
                out += static_cast<char>(c);
        }
    }
    return Data(std::move(out));
}

// Percent-encodes all but letters, digits and the marks listed: a space becomes %20. '%' itself
// becomes %25, which lets charUnencoded restore the original.
Data Data::charEncoded() const
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : mStr)
    {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '!' || c == '~' ||
            c == '*' || c == '\'' || c == '(' || c == ')')
            out += static_cast<char>(c);
        else
        {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0x0f];
        }
    }
    return Data(std::move(out));
}

Data Data::charUnencoded() const
{
    std::string out;
    for (size_type i = 0; i < mStr.size(); ++i)
    {
        // Only '%' with two hex digits after it is decoded; otherwise it is copied, so "100%"
        // stays as it is. A '+' is not turned into a space.
        if (mStr[i] == '%' && i + 2 < mStr.size() &&
            std::isxdigit(static_cast<unsigned char>(mStr[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(mStr[i + 2])))
        {
            out += static_cast<char>(std::strtol(mStr.substr(i + 1, 2).c_str(), nullptr, 16));
            // Skips the two digits; the loop's own step passes the '%'.
            i += 2;
        }
        else
            out += mStr[i];
    }
    return Data(std::move(out));
}

std::ostream& operator<<(std::ostream& os, const Data& d)
{
    // write takes the length, so embedded zero bytes are put out too and the stream's field width
    // has no effect.
    return os.write(d.data(), static_cast<std::streamsize>(d.size()));
}

} // namespace resip
