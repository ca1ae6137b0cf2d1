/*
 * Reads the standard clocks as whole millisecond or microsecond counts.
 */
#include "resip/rutil/Timer.h"

#include <chrono>

namespace resip
{

uint64_t Timer::getTimeMs()
{
    using namespace std::chrono;
    // The cast drops the fraction, so 1999 microseconds count as 1 millisecond. The steady clock's
    // starting point is unspecified; only differences between readings have meaning.
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint64_t Timer::getTimeMicroSec()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

uint64_t Timer::getSystemTimeMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

} // namespace resip
