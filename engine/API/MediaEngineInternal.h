// Helpers shared by the media engine's sources.
#pragma once

#include "MediaEngine.h"

#include <cstdio>
#include <cstring>

// Each operation with a mutex of its own holds it for its whole run.
#define ME_OWN_MUTEX()                                                                             \
    static resip::Mutex ownMutex_;                                                                 \
    resip::Lock ownLock_(ownMutex_)

// Clears the caller's error buffer; before init, says so and fails.
#define ME_REQUIRE_INIT(msg)                                                                       \
    clearMsg(msg);                                                                                 \
    if (!initialized())                                                                            \
    {                                                                                              \
        setMsg(msg, NOT_INITIALIZED);                                                              \
        return true;                                                                               \
    }

namespace brevanto
{
namespace media
{

const int MSG_SIZE = 256;
extern const char* const NOT_INITIALIZED;

inline void clearMsg(char* msg)
{
    if (msg)
        std::memset(msg, 0, MSG_SIZE);
}

inline void setMsg(char* msg, const char* text)
{
    if (msg)
        std::snprintf(msg, MSG_SIZE, "%s", text);
}

// Holds one channel's lock for reading or writing; takes nothing for an
// index outside 0 to 9 or a channel whose lock does not exist (before init
// and after shutdown).
class ChannelLock
{
public:
    ChannelLock(resip::RWMutex* const* locks, int index, bool write)
        : mLock(index >= 0 && index < MediaEngine::NUM_CHANNELS ? locks[index] : nullptr)
    {
        if (mLock)
        {
            if (write)
                mLock->writelock();
            else
                mLock->readlock();
        }
    }
    ~ChannelLock()
    {
        if (mLock)
            mLock->unlock();
    }
    bool held() const { return mLock != nullptr; }
    ChannelLock(const ChannelLock&) = delete;
    ChannelLock& operator=(const ChannelLock&) = delete;

private:
    resip::RWMutex* mLock;
};

// The kit's codec record from a table record and back.
void toKitCodec(const MediaEngine::BrevCodecInst& in, GIPS_CodecInst& out);

} // namespace media
} // namespace brevanto
