// The error-text buffers of the call and SDP units: 256 bytes, cleared on
// entry, a fixed text on failure.
#pragma once

#include <cstdio>
#include <cstring>

namespace brevanto
{
namespace callstate
{

const unsigned int kErrSize = 256;

inline void clearErr(char* err)
{
    if (err)
        memset(err, 0, kErrSize);
}

inline void setErr(char* err, const char* text)
{
    if (err)
        snprintf(err, kErrSize, "%s", text);
}

} // namespace callstate
} // namespace brevanto
