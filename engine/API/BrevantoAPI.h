// The engine facade (what the media engine and the tone player use of it).
#pragma once

#include "BrevantoSslOps/BrevantoSslOpsAPI.h"
#include "resip/rutil/Lockable.h"

#include <cstdint>

namespace brevanto
{

class CBrevantoAPI
{
public:
    // Call statistics of one call's channel.
    struct CallStatistics
    {
        uint16_t fractionLost;
        uint32_t cumulativeLost;
        uint32_t extendedMax;
        uint32_t jitter;
        uint32_t rttMs;
        uint32_t bytesSent;
        uint32_t packetsSent;
        uint32_t bytesReceived;
        uint32_t packetsReceived;
        float quality;
    };

    // One engine property: false when found and copied; true with
    // "property not found" (value emptied) or "field value buffer is too
    // small!" in the 256-byte error buffer.
    static bool getPropertyValue(const char* key, char* value, unsigned int size, char* errorBuffer)
    {
        static resip::Mutex operationMutex;
        resip::Lock lock(operationMutex);
        return BrevantoSslOpsAPI::getPropertyValue(key, value, size, errorBuffer);
    }
};

} // namespace brevanto
