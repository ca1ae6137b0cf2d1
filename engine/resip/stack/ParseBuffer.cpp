/*
 * Implements the cursor with which parsers walk a text. A caller saves position(), moves the
 * cursor with the skip methods and then has data() cut out what lies between the two. An
 * expectation that is not met ends in fail, which throws with the offset and the start of the
 * text.
 */
#include "resip/stack/ParseBuffer.h"

#include <cstring>

namespace resip
{

bool isTokenChar(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))
        return true;
    // strchr also finds the terminating NUL of the set, so a NUL byte has to be excluded
    // separately.
    return std::strchr("-.!%*_+`'~", c) != nullptr && c != '\0';
}

bool isWhitespace(char c)
{
    return c == ' ' || c == '\t';
}

void ParseBuffer::reset(const char* pos)
{
    if (pos < mBegin || pos > mEnd)
        fail("reset outside the buffer");
    mPos = pos;
}

ParseBuffer& ParseBuffer::skipChar()
{
    if (eof())
        fail("unexpected end");
    ++mPos;
    return *this;
}

ParseBuffer& ParseBuffer::skipChar(char c)
{
    if (eof() || *mPos != c)
    {
        std::string why = std::string("expected '") + c + "'";
        fail(why.c_str());
    }
    ++mPos;
    return *this;
}

bool ParseBuffer::skipIf(char c)
{
    if (!eof() && *mPos == c)
    {
        ++mPos;
        return true;
    }
    return false;
}

ParseBuffer& ParseBuffer::skipWhitespace()
{
    while (mPos < mEnd && isWhitespace(*mPos))
        ++mPos;
    return *this;
}

ParseBuffer& ParseBuffer::skipLWS()
{
    while (mPos < mEnd && (isWhitespace(*mPos) || *mPos == '\r' || *mPos == '\n'))
        ++mPos;
    return *this;
}

ParseBuffer& ParseBuffer::skipToChar(char c)
{
    const void* p = std::memchr(mPos, c, remaining());
    mPos = p ? static_cast<const char*>(p) : mEnd;
    return *this;
}

ParseBuffer& ParseBuffer::skipToOneOf(const char* set)
{
    while (mPos < mEnd && std::strchr(set, *mPos) == nullptr)
        ++mPos;
    // strchr finds the terminating NUL too: a NUL byte in the text stops here
    return *this;
}

ParseBuffer& ParseBuffer::skipToEndQuote(char quote)
{
    while (mPos < mEnd)
    {
        if (*mPos == '\\')
        {
            mPos += 2;
            continue;
        }
        if (*mPos == quote)
            return *this;
        ++mPos;
    }
    // A backslash as the last byte moves the cursor one past mEnd; setting it back makes fail
    // report an offset within the text.
    mPos = mEnd;
    fail("unterminated quoted string");
}

ParseBuffer& ParseBuffer::skipNonWhitespace()
{
    while (mPos < mEnd && !isWhitespace(*mPos) && *mPos != '\r' && *mPos != '\n')
        ++mPos;
    return *this;
}

ParseBuffer& ParseBuffer::skipBackWhitespace(const char* floor)
{
    // Stopping at floor keeps a later data(floor) valid: for a text of blanks alone it yields an
    // empty slice.
    while (mPos > floor && isWhitespace(mPos[-1]))
        --mPos;
    return *this;
}

Data ParseBuffer::data(const char* from) const
{
    if (from < mBegin || from > mPos)
        fail("bad slice");
    return Data(from, static_cast<std::size_t>(mPos - from));
}

uint32_t ParseBuffer::uInt32(int maxDigits)
{
    const char* first = mPos;
    uint64_t v = 0;
    while (mPos < mEnd && *mPos >= '0' && *mPos <= '9')
    {
        // Tested before the digit is added: with maxDigits 5 the sixth digit fails, leading zeros
        // included.
        if (mPos - first >= maxDigits)
            fail("number too long");
        v = v * 10 + static_cast<uint64_t>(*mPos - '0');
        // The 64-bit sum lets 4294967296 be noticed here instead of wrapping to 0 in the final
        // cast.
        if (v > 0xffffffffull)
            fail("number too large");
        ++mPos;
    }
    if (mPos == first)
        fail("expected a number");
    return static_cast<uint32_t>(v);
}

void ParseBuffer::fail(const char* why) const
{
    std::size_t off = static_cast<std::size_t>(mPos - mBegin);
    std::size_t len = static_cast<std::size_t>(mEnd - mBegin);
    // The context holds at most the first 80 bytes of the text, so the offset may point beyond
    // what is shown.
    std::size_t shown = len < 80 ? len : 80;
    std::string ctx(mContext);
    ctx += " at ";
    ctx += std::to_string(off);
    ctx += ": ";
    ctx += Data(mBegin, shown).escaped().str();
    throw ParseException(why, ctx);
}

} // namespace resip
