// Framing of SIP messages on a byte stream (TCP, TLS, the tunnel): a message
// is a start line and headers up to an empty line, then exactly
// Content-Length body bytes (none when absent). CR, LF and NUL bytes between
// messages are keep-alive filler. Header block and body sizes are bounded.
#pragma once

#include <cstddef>
#include <vector>

#include "resip/rutil/Data.h"

namespace resip
{

// Scans a header block incrementally and reports where it ends.
class MsgHeaderScanner
{
public:
    enum ScanChunkResult
    {
        scrNextChunk, // headers incomplete, feed more
        scrEnd,       // the empty line was reached
        scrError      // not a SIP header block
    };

    explicit MsgHeaderScanner(std::size_t maxHeaderBytes = 64 * 1024,
                              std::size_t maxBodyBytes = 1024 * 1024);
    void prepareForMessage();
    // Scans up to len bytes; *consumed tells how many were taken (all of them
    // for scrNextChunk, up to and including the empty line for scrEnd, up to
    // the offending byte for scrError).
    ScanChunkResult scanChunk(const char* chunk, std::size_t len, std::size_t* consumed);

    std::size_t contentLength() const { return mContentLength; }
    bool hasContentLength() const { return mHasContentLength; }
    const Data& error() const { return mError; }

private:
    bool finishLine();
    bool checkHeader(const Data& logical);

    std::size_t mMaxHeaderBytes;
    std::size_t mMaxBodyBytes;
    std::size_t mTotal = 0;
    std::size_t mLines = 0;
    Data mLine;
    Data mLogical;
    std::size_t mContentLength = 0;
    bool mHasContentLength = false;
    Data mError;
};

// Turns stream bytes into complete message texts.
class StreamFramer
{
public:
    enum State
    {
        NewMessage = 0,
        ReadingHeaders = 1,
        PartialBody = 2
    };

    explicit StreamFramer(std::size_t maxHeaderBytes = 64 * 1024,
                          std::size_t maxBodyBytes = 1024 * 1024);

    // Feeds bytes; every complete message is appended to out. A framing error
    // drops the partial message and skips the new bytes up to the next CR,
    // LF or NUL, then goes on; the number of errors is returned.
    int add(const char* data, std::size_t len, std::vector<Data>& out);
    void reset();
    State state() const { return mState; }
    static const char* stateName(State s);
    const Data& lastError() const { return mLastError; }

private:
    MsgHeaderScanner mScanner;
    std::size_t mMaxBodyBytes;
    State mState = NewMessage;
    Data mMessage;
    std::size_t mBodyNeeded = 0;
    Data mLastError;
};

} // namespace resip
