// A bounded read cursor over a text that every parser of the stack uses.
// No operation reads outside [begin, end); a failed expectation throws
// ParseException with the offending position.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "resip/rutil/Data.h"

namespace resip
{

class ParseException : public std::runtime_error
{
public:
    ParseException(const std::string& what, const std::string& context)
        : std::runtime_error(what + " [" + context + "]"), mContext(context)
    {
    }
    const std::string& context() const { return mContext; }

private:
    std::string mContext;
};

class ParseBuffer
{
public:
    ParseBuffer(const char* buf, std::size_t len, const char* context = "")
        : mBegin(buf), mPos(buf), mEnd(buf + len), mContext(context)
    {
    }
    explicit ParseBuffer(const Data& d, const char* context = "")
        : ParseBuffer(d.data(), d.size(), context)
    {
    }

    bool eof() const { return mPos >= mEnd; }
    const char* position() const { return mPos; }
    const char* start() const { return mBegin; }
    const char* end() const { return mEnd; }
    std::size_t remaining() const { return static_cast<std::size_t>(mEnd - mPos); }
    char peek() const { return eof() ? '\0' : *mPos; }
    bool at(char c) const { return !eof() && *mPos == c; }
    void reset(const char* pos);

    // Advances one character; fails at the end.
    ParseBuffer& skipChar();
    // Advances over c; fails when the next character is not c.
    ParseBuffer& skipChar(char c);
    // Advances over c when it is next; answers whether it was.
    bool skipIf(char c);
    ParseBuffer& skipWhitespace();   // SP and HT
    ParseBuffer& skipLWS();          // SP, HT, CR, LF
    ParseBuffer& skipToChar(char c); // to c or the end
    ParseBuffer& skipToOneOf(const char* set);
    ParseBuffer&
    skipToEndQuote(char quote = '"'); // honours backslash escapes; fails when unterminated
    ParseBuffer& skipNonWhitespace();
    ParseBuffer& skipToEnd()
    {
        mPos = mEnd;
        return *this;
    }
    ParseBuffer& skipBackWhitespace(const char* floor);

    Data data(const char* from) const;
    // An unsigned decimal of at most maxDigits digits that fits 32 bits; fails otherwise.
    uint32_t uInt32(int maxDigits = 10);

    [[noreturn]] void fail(const char* why) const;

private:
    const char* mBegin;
    const char* mPos;
    const char* mEnd;
    const char* mContext;
};

// Character classes of RFC 3261 25.1.
bool isTokenChar(char c);
bool isWhitespace(char c);

} // namespace resip
