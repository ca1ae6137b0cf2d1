#include "md5/MD5Context.h"

#include <cstring>

namespace brevanto
{

namespace
{

inline uint32_t rotl(uint32_t x, int c)
{
    return (x << c) | (x >> (32 - c));
}

inline uint32_t load32(const unsigned char* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

inline void store32(unsigned char* p, uint32_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

const uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

const int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

void transform(uint32_t state[4], const unsigned char block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
    {
        x[i] = load32(block + 4 * i);
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i)
    {
        uint32_t f;
        int g;
        if (i < 16)
        {
            f = (b & c) | (~b & d);
            g = i;
        }
        else if (i < 32)
        {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        }
        else if (i < 48)
        {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        }
        else
        {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const uint32_t tmp = d;
        d = c;
        c = b;
        b = b + rotl(a + f + kT[i] + x[g], kShift[i]);
        a = tmp;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

void MD5Init(MD5Context* ctx)
{
    ctx->buf[0] = 0x67452301;
    ctx->buf[1] = 0xefcdab89;
    ctx->buf[2] = 0x98badcfe;
    ctx->buf[3] = 0x10325476;
    ctx->bits[0] = 0;
    ctx->bits[1] = 0;
    std::memset(ctx->in, 0, sizeof(ctx->in));
}

void MD5Update(MD5Context* ctx, const unsigned char* data, unsigned int len)
{
    // bits[0] counts the low 32 bits of the length in bits, bits[1] the high.
    unsigned int have = (ctx->bits[0] >> 3) & 0x3f;
    const uint32_t before = ctx->bits[0];
    ctx->bits[0] += (uint32_t)len << 3;
    if (ctx->bits[0] < before)
    {
        ctx->bits[1]++;
    }
    ctx->bits[1] += (uint32_t)(len >> 29);

    if (have)
    {
        const unsigned int need = 64 - have;
        if (len < need)
        {
            std::memcpy(ctx->in + have, data, len);
            return;
        }
        std::memcpy(ctx->in + have, data, need);
        transform(ctx->buf, ctx->in);
        data += need;
        len -= need;
    }
    while (len >= 64)
    {
        transform(ctx->buf, data);
        data += 64;
        len -= 64;
    }
    if (len)
    {
        std::memcpy(ctx->in, data, len);
    }
}

void MD5Final(unsigned char digest[16], MD5Context* ctx)
{
    unsigned char lengthBytes[8];
    store32(lengthBytes, ctx->bits[0]);
    store32(lengthBytes + 4, ctx->bits[1]);
    const unsigned int have = (ctx->bits[0] >> 3) & 0x3f;
    const unsigned int padLen = have < 56 ? 56 - have : 120 - have;
    unsigned char padding[64] = {0x80};
    MD5Update(ctx, padding, padLen);
    MD5Update(ctx, lengthBytes, 8);
    for (int i = 0; i < 4; ++i)
    {
        store32(digest + 4 * i, ctx->buf[i]);
    }
    std::memset(ctx, 0, sizeof(*ctx));
}

} // namespace brevanto
