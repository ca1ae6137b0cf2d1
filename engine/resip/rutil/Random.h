// Random numbers from the operating system's cryptographic source.
#pragma once

#include "resip/rutil/Data.h"

namespace resip
{

class Random
{
public:
    // A number from 0 to 2^31 - 1.
    static int getRandom();
    // numBytes random bytes as 2 * numBytes lower-case hex digits.
    static Data getRandomHex(unsigned int numBytes);
    // numBytes raw random bytes.
    static Data getRandomBytes(unsigned int numBytes);
    static void fill(void* buf, std::size_t len);
};

} // namespace resip
