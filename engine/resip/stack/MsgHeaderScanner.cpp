/*
 * Cuts a byte stream into whole SIP messages. StreamFramer::add runs a loop over three states: it
 * skips filler, passes bytes to the scanner until the blank line that ends the headers, then
 * collects as many body bytes as Content-Length asks for. The scanner keeps its partial line, the
 * unfolded header and its counters between calls, so a message may be split across reads at any
 * byte. prepareForMessage must run before each new message to clear that state.
 */
#include "resip/stack/MsgHeaderScanner.h"

#include <cstring>

#include "resip/stack/HeaderTypes.h"
#include "resip/stack/ParseBuffer.h"

namespace resip
{

MsgHeaderScanner::MsgHeaderScanner(std::size_t maxHeaderBytes, std::size_t maxBodyBytes)
    : mMaxHeaderBytes(maxHeaderBytes), mMaxBodyBytes(maxBodyBytes)
{
}

void MsgHeaderScanner::prepareForMessage()
{
    mTotal = 0;
    mLines = 0;
    mLine.clear();
    mLogical.clear();
    mContentLength = 0;
    mHasContentLength = false;
    mError.clear();
}

// Checks one unfolded header line. The name must be a token; the value is read just for
// Content-Length, because that decides where the message ends.
bool MsgHeaderScanner::checkHeader(const Data& logical)
{
    const char* b = logical.data();
    const char* e = b + logical.size();
    const char* colon = static_cast<const char*>(std::memchr(b, ':', logical.size()));
    if (!colon)
    {
        mError = "header line without colon";
        return false;
    }
    const char* ne = colon;
    while (ne > b && (ne[-1] == ' ' || ne[-1] == '\t'))
        --ne;
    if (ne == b)
    {
        mError = "empty header name";
        return false;
    }
    for (const char* c = b; c < ne; ++c)
        if (!isTokenChar(*c))
        {
            mError = "bad header name";
            return false;
        }
    if (Headers::getType(b, static_cast<std::size_t>(ne - b)) == Headers::ContentLength)
    {
        // A second Content-Length fails even with an equal value, as the message must have one
        // body size.
        if (mHasContentLength)
        {
            mError = "Content-Length given more than once";
            return false;
        }
        const char* v = colon + 1;
        while (v < e && (*v == ' ' || *v == '\t'))
            ++v;
        const char* ve = e;
        while (ve > v && (ve[-1] == ' ' || ve[-1] == '\t'))
            --ve;
        // At most ten digits keep the 64-bit sum below from overflowing: the largest is
        // 9999999999, which the limit check then judges.
        if (v == ve || ve - v > 10)
        {
            mError = "bad Content-Length";
            return false;
        }
        uint64_t n = 0;
        for (const char* c = v; c < ve; ++c)
        {
            if (*c < '0' || *c > '9')
            {
                mError = "bad Content-Length";
                return false;
            }
            n = n * 10 + static_cast<uint64_t>(*c - '0');
        }
        if (n > mMaxBodyBytes)
        {
            mError = "Content-Length above the limit";
            return false;
        }
        mContentLength = static_cast<std::size_t>(n);
        mHasContentLength = true;
    }
    return true;
}

// Called at each line end; false on a syntax error.
bool MsgHeaderScanner::finishLine()
{
    Data line = mLine;
    mLine.clear();
    if (!line.empty() && line[line.size() - 1] == '\r')
        line.truncate(line.size() - 1);
    // The CR of the line end is gone by now, so one found here stands inside the line.
    if (line.find('\r') != Data::npos)
    {
        mError = "bare CR in header block";
        return false;
    }
    ++mLines;
    if (mLines == 1)
    {
        // "SIP/2.0 ..." or "... SIP/2.0"
        bool response = line.prefix("SIP/2.0 ");
        // The suffix alone is 8 characters long, so a longer line has at least one character
        // before it.
        bool request = line.size() > 8 && line.postfix(" SIP/2.0");
        if (!response && !request)
        {
            mError = "not a SIP start line";
            return false;
        }
        return true;
    }
    if (line.empty())
    {
        // A header is checked once the next line shows that it is not continued; for the last
        // header that is this empty line.
        if (!mLogical.empty() && !checkHeader(mLogical))
            return false;
        mLogical.clear();
        return true;
    }
    if (line[0] == ' ' || line[0] == '\t')
    {
        if (mLines == 2)
        {
            mError = "continuation without header";
            return false;
        }
        mLogical += ' ';
        mLogical += line;
        return true;
    }
    if (!mLogical.empty() && !checkHeader(mLogical))
        return false;
    mLogical = line;
    return true;
}

MsgHeaderScanner::ScanChunkResult MsgHeaderScanner::scanChunk(const char* chunk, std::size_t len,
                                                              std::size_t* consumed)
{
    for (std::size_t i = 0; i < len; ++i)
    {
        char c = chunk[i];
        if (c == '\0')
        {
            mError = "NUL byte in header block";
            *consumed = i;
            return scrError;
        }
        // Line ends count too; a block of exactly mMaxHeaderBytes passes and one byte more fails.
        if (++mTotal > mMaxHeaderBytes)
        {
            mError = "header block too large";
            *consumed = i;
            return scrError;
        }
        if (c != '\n')
        {
            mLine += c;
            continue;
        }
        // Worked out before finishLine, which clears mLine. A blank line ends the block only after
        // a start line; as the first line it fails in finishLine.
        bool empty = mLine.empty() || (mLine.size() == 1 && mLine[0] == '\r');
        bool end = empty && mLines >= 1;
        if (!finishLine())
        {
            *consumed = i;
            return scrError;
        }
        if (end)
        {
            *consumed = i + 1;
            return scrEnd;
        }
    }
    *consumed = len;
    return scrNextChunk;
}

// ---------------------------------------------------------------- StreamFramer

StreamFramer::StreamFramer(std::size_t maxHeaderBytes, std::size_t maxBodyBytes)
    : mScanner(maxHeaderBytes, maxBodyBytes), mMaxBodyBytes(maxBodyBytes)
{
}

const char* StreamFramer::stateName(State s)
{
    static const char* const kNames[] = {"NewMessage", "ReadingHeaders", "PartialBody"};
    return kNames[s];
}

void StreamFramer::reset()
{
    mState = NewMessage;
    mMessage.clear();
    mBodyNeeded = 0;
    mScanner.prepareForMessage();
}

int StreamFramer::add(const char* data, std::size_t len, std::vector<Data>& out)
{
    int errors = 0;
    std::size_t pos = 0;
    // where the bytes of the current message begin in this read (0 when it
    // began in an earlier one)
    std::size_t chunkStart = 0;
    while (pos < len)
    {
        switch (mState)
        {
        case NewMessage:
            while (pos < len && (data[pos] == '\r' || data[pos] == '\n' || data[pos] == '\0'))
                ++pos;
            if (pos == len)
                return errors;
            mScanner.prepareForMessage();
            mMessage.clear();
            chunkStart = pos;
            mState = ReadingHeaders;
            break;
        case ReadingHeaders:
        {
            std::size_t used = 0;
            MsgHeaderScanner::ScanChunkResult r = mScanner.scanChunk(data + pos, len - pos, &used);
            if (r == MsgHeaderScanner::scrError)
            {
                ++errors;
                mLastError = mScanner.error();
                // drop the partial message and resynchronise at the next line end
                std::size_t skip = chunkStart;
                // The search starts at the message's first byte in this read, not at the offending
                // byte, so the line after the one skipped is tried as a new start line. The loop
                // still advances, because NewMessage steps over the line end found here.
                while (skip < len && data[skip] != '\r' && data[skip] != '\n' && data[skip] != '\0')
                    ++skip;
                mMessage.clear();
                mState = NewMessage;
                pos = skip;
                break;
            }
            mMessage.append(data + pos, used);
            pos += used;
            if (r == MsgHeaderScanner::scrNextChunk)
                return errors;
            // Also zero when the header is absent, since prepareForMessage cleared it; such a
            // message is complete here.
            mBodyNeeded = mScanner.contentLength();
            if (mBodyNeeded == 0)
            {
                out.push_back(mMessage);
                mMessage.clear();
                mState = NewMessage;
            }
            else
            {
                // The size is bounded, as checkHeader has refused a value above mMaxBodyBytes.
                mMessage.reserve(mMessage.size() + mBodyNeeded);
                mState = PartialBody;
            }
            break;
        }
        case PartialBody:
        {
            // With 100 bytes needed and 30 left in this read, 30 are taken and 70 stay in
            // mBodyNeeded for the next call.
            std::size_t take = len - pos < mBodyNeeded ? len - pos : mBodyNeeded;
            mMessage.append(data + pos, take);
            pos += take;
            mBodyNeeded -= take;
            if (mBodyNeeded == 0)
            {
                out.push_back(mMessage);
                mMessage.clear();
                mState = NewMessage;
            }
            break;
        }
        }
    }
    return errors;
}

} // namespace resip
