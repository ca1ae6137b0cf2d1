/*
 * Draws random bytes from OpenSSL's generator and shapes them into numbers, raw strings or hex,
 * throwing when the generator fails.
 */
#include "resip/rutil/Random.h"

#include <openssl/rand.h>

#include <climits>
#include <stdexcept>
#include <vector>

namespace resip
{

void Random::fill(void* buf, std::size_t len)
{
    unsigned char* p = static_cast<unsigned char*>(buf);
    while (len > 0)
    {
        // RAND_bytes() takes an int length, so a larger request is served in pieces of at most
        // INT_MAX bytes.
        int chunk = len > INT_MAX ? INT_MAX : static_cast<int>(len);
        if (RAND_bytes(p, chunk) != 1)
            throw std::runtime_error("no random bytes available");
        p += chunk;
        len -= static_cast<std::size_t>(chunk);
    }
}

int Random::getRandom()
{
    uint32_t v = 0;
    fill(&v, sizeof(v));
    // Clearing the top bit keeps the result from being negative: 0xffffffff becomes 2147483647.
    return static_cast<int>(v & 0x7fffffffu);
}

Data Random::getRandomBytes(unsigned int numBytes)
{
    std::vector<unsigned char> buf(numBytes);
    if (numBytes > 0)
        fill(buf.data(), numBytes);
    return Data(buf.data(), numBytes);
}

Data Random::getRandomHex(unsigned int numBytes)
{
    return getRandomBytes(numBytes).hex();
}

} // namespace resip
