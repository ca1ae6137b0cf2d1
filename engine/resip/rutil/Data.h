// resip::Data: the stack's byte string. A value type over std::string with
// the conversions, comparisons and codecs the engine uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

namespace resip
{

class Data
{
public:
    typedef std::size_t size_type;
    static constexpr size_type npos = std::string::npos;
    static const Data Empty;

    Data() = default;
    Data(const char* s) : mStr(s ? s : "") {}
    Data(const char* s, size_type len) : mStr(s ? std::string(s, len) : std::string()) {}
    Data(const unsigned char* s, size_type len)
        : mStr(s ? std::string(reinterpret_cast<const char*>(s), len) : std::string())
    {
    }
    Data(const std::string& s) : mStr(s) {}
    Data(std::string&& s) : mStr(std::move(s)) {}
    explicit Data(int value);
    explicit Data(unsigned int value);
    explicit Data(long value);
    explicit Data(unsigned long value);
    explicit Data(long long value);
    explicit Data(unsigned long long value);
    explicit Data(double value, int precision = 4);
    explicit Data(bool value);
    explicit Data(char c) : mStr(1, c) {}

    const char* c_str() const { return mStr.c_str(); }
    const char* data() const { return mStr.data(); }
    size_type size() const { return mStr.size(); }
    bool empty() const { return mStr.empty(); }
    void clear() { mStr.clear(); }
    void reserve(size_type n) { mStr.reserve(n); }
    void truncate(size_type n)
    {
        if (n < mStr.size())
            mStr.resize(n);
    }
    const std::string& str() const { return mStr; }
    std::string& str() { return mStr; }
    operator const std::string&() const { return mStr; }

    char operator[](size_type i) const { return mStr[i]; }
    char& operator[](size_type i) { return mStr[i]; }
    char at(size_type i) const { return mStr.at(i); }

    Data& operator=(const char* s)
    {
        mStr = s ? s : "";
        return *this;
    }
    Data& operator+=(const Data& d)
    {
        mStr += d.mStr;
        return *this;
    }
    Data& operator+=(const char* s)
    {
        if (s)
            mStr += s;
        return *this;
    }
    Data& operator+=(char c)
    {
        mStr += c;
        return *this;
    }
    Data& append(const char* s, size_type len)
    {
        mStr.append(s, len);
        return *this;
    }

    // Searching and slicing; positions past the end give npos or an empty text.
    size_type find(const Data& what, size_type start = 0) const
    {
        return mStr.find(what.mStr, start);
    }
    size_type find(char c, size_type start = 0) const { return mStr.find(c, start); }
    Data substr(size_type first, size_type count = npos) const;
    bool prefix(const Data& pre) const;
    bool postfix(const Data& post) const;
    Data& replace(const Data& match, const Data& target);

    // Case handling (ASCII only, as the protocols need).
    Data& lowercase();
    Data& uppercase();
    Data lowercased() const;
    bool caseInsensitiveEquals(const Data& other) const;
    bool caseInsensitiveLessThan(const Data& other) const;

    // Conversions. Leading blanks are skipped; reading stops at the first
    // character that does not belong to the number; no digits gives 0.
    int convertInt() const;
    unsigned long convertUnsignedLong() const;
    uint64_t convertUInt64() const;
    double convertDouble() const;

    // Codecs.
    Data hex() const;     // lower-case hex of the bytes
    Data fromHex() const; // inverse of hex(); stops at the first non-hex pair
    Data base64encode(bool useUrlSafe = false) const; // no line breaks, '=' padding
    Data base64decode() const;  // ignores blanks and line breaks; stops at bad input
    Data md5() const;           // lower-case hex MD5 digest
    Data md5Raw() const;        // the 16 raw digest bytes
    Data sha1() const;          // lower-case hex SHA-1 digest
    Data escaped() const;       // C-style escapes for logging binary text
    Data charEncoded() const;   // %-escapes of bytes outside [A-Za-z0-9-_.!~*'()]
    Data charUnencoded() const; // inverse of charEncoded()

    size_t hash() const { return std::hash<std::string>()(mStr); }

    friend bool operator==(const Data& a, const Data& b) { return a.mStr == b.mStr; }
    friend bool operator!=(const Data& a, const Data& b) { return a.mStr != b.mStr; }
    friend bool operator<(const Data& a, const Data& b) { return a.mStr < b.mStr; }
    friend bool operator>(const Data& a, const Data& b) { return a.mStr > b.mStr; }
    friend bool operator<=(const Data& a, const Data& b) { return a.mStr <= b.mStr; }
    friend bool operator>=(const Data& a, const Data& b) { return a.mStr >= b.mStr; }
    friend bool operator==(const Data& a, const char* b) { return a.mStr == (b ? b : ""); }
    friend bool operator!=(const Data& a, const char* b) { return !(a == b); }
    friend Data operator+(const Data& a, const Data& b) { return Data(a.mStr + b.mStr); }
    friend Data operator+(const Data& a, const char* b) { return Data(a.mStr + (b ? b : "")); }
    friend Data operator+(const char* a, const Data& b) { return Data((a ? a : "") + b.mStr); }

private:
    std::string mStr;
};

std::ostream& operator<<(std::ostream& os, const Data& d);

} // namespace resip

namespace std
{
template <> struct hash<resip::Data>
{
    size_t operator()(const resip::Data& d) const { return d.hash(); }
};
} // namespace std
