// The RFC 1321 message digest as a plain value: copying a context copies the
// running digest.
#pragma once

#include <cstdint>

namespace brevanto
{

struct MD5Context
{
    uint32_t buf[4];
    uint32_t bits[2];
    unsigned char in[64];
};

void MD5Init(MD5Context* ctx);
void MD5Update(MD5Context* ctx, const unsigned char* data, unsigned int len);
void MD5Final(unsigned char digest[16], MD5Context* ctx);

} // namespace brevanto
