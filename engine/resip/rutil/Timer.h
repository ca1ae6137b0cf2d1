#pragma once

#include <cstdint>

namespace resip
{

class Timer
{
public:
    // Milliseconds of a monotonic clock: for intervals, deadlines and ids.
    static uint64_t getTimeMs();
    // Microseconds of the same clock.
    static uint64_t getTimeMicroSec();
    // Milliseconds since the epoch (wall clock): for time stamps.
    static uint64_t getSystemTimeMs();
};

} // namespace resip
