// Checks the CBlowFish cipher against fixed vectors and against OpenSSL's Blowfish, then its key
// length limits, its refusal of bad lengths and its hex helpers. A cipher object is built from a
// key and a chain block, and data then passes through Encrypt and Decrypt, either in place or from
// one buffer to another. Most results are compared as upper-case hex made by the class's own
// helpers, which the last test checks against literal bytes. The define has to precede the OpenSSL
// header, because it silences the deprecation warnings for the BF_ calls used as reference.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "blowfish/BlowFish.h"

#include <gtest/gtest.h>

#include <openssl/blowfish.h>

#include <cstring>
#include <exception>
#include <random>
#include <string>
#include <vector>

using brevanto::CBlowFish;

namespace
{

// Two digits make one byte, so 16 digits give 8. Digits must be upper case, since the helper ends
// a pair at a lower-case letter.
std::vector<unsigned char> fromHex(const std::string& hex)
{
    std::vector<unsigned char> out(hex.size() / 2);
    CBlowFish::HexStr2CharStr(hex.c_str(), out.data(), (int)out.size());
    return out;
}

// The helper also writes a terminating NUL, hence 2 * n + 1 characters: 3 bytes need 7. The resize
// drops the NUL again, because std::string would count it when compared with a literal.
std::string toHex(const unsigned char* data, size_t n)
{
    std::string out(2 * n + 1, '\0');
    CBlowFish::CharStr2HexStr(data, &out[0], (int)n);
    out.resize(2 * n);
    return out;
}

std::string toHex(const std::vector<unsigned char>& v)
{
    return toHex(v.data(), v.size());
}

} // namespace

// Eric Young's ECB vectors: key, plain text, cipher text.
TEST(BlowFish, EcbPublishedVectors)
{
    struct Vector
    {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Vector vectors[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
        {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    };
    for (const Vector& v : vectors)
    {
        SCOPED_TRACE(v.key);
        std::vector<unsigned char> key = fromHex(v.key);
        CBlowFish bf(key.data(), (unsigned)key.size(), SBlock(0, 0));
        std::vector<unsigned char> buf = fromHex(v.plain);
        bf.Encrypt(buf.data(), (unsigned)buf.size(), CBlowFish::ECB);
        EXPECT_EQ(v.cipher, toHex(buf));
        // Works on the cipher text left in buf, so this is a true round trip through one object.
        bf.Decrypt(buf.data(), (unsigned)buf.size(), CBlowFish::ECB);
        EXPECT_EQ(v.plain, toHex(buf));

        // The block form reads the words big-endian.
        std::vector<unsigned char> p = fromHex(v.plain);
        // Bytes 01 23 45 67 89 AB CD EF become the words 0x01234567 and 0x89ABCDEF. The casts come
        // before the shifts because a byte of 0x80 or more, shifted by 24 as a signed int, would
        // reach the sign bit.
        SBlock block((unsigned)p[0] << 24 | (unsigned)p[1] << 16 | (unsigned)p[2] << 8 | p[3],
                     (unsigned)p[4] << 24 | (unsigned)p[5] << 16 | (unsigned)p[6] << 8 | p[7]);
        bf.Encrypt(block);
        char words[17];
        // %08X keeps leading zeros. The left word of 0ACEAB0FC6A0A28D would otherwise print one
        // digit short and the comparison would fail.
        std::snprintf(words, sizeof(words), "%08X%08X", block.m_uil, block.m_uir);
        EXPECT_EQ(v.cipher, std::string(words));
    }
}

// The variable key length vectors: the first 1..24 bytes of one key over one
// plain text.
TEST(BlowFish, EcbKeyLengthVectors)
{
    const std::vector<unsigned char> fullKey =
        fromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
    // Entry i belongs to a key of i + 1 bytes, hence the len - 1 below. The eighth entry,
    // E87A244E2CC85E82, is for the key F0E1D2C3B4A59687.
    const char* expected[] = {
        "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05",
        "B39E44481BDB1E6E", "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82",
        "15750E7A4F4EC577", "122BA70B3AB64AE0", "3A833C9AFFC537F6", "9409DA87A90F6BF2",
        "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F", "93142887EE3BE15C",
        "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
        "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
    };
    for (unsigned len = 1; len <= 24; ++len)
    {
        SCOPED_TRACE(len);
        CBlowFish bf(fullKey.data(), len, SBlock());
        std::vector<unsigned char> buf = fromHex("FEDCBA9876543210");
        std::vector<unsigned char> out(8);
        bf.Encrypt(buf.data(), out.data(), 8, CBlowFish::ECB);
        EXPECT_EQ(expected[len - 1], toHex(out));
        EXPECT_EQ("FEDCBA9876543210", toHex(buf)); // the copying form leaves its input
    }
}

// CBC and 64-bit CFB vectors: 16-byte key, chain block FEDCBA9876543210, the
// 29-byte text "7654321 Now is the time for " with its NUL, zero padded.
TEST(BlowFish, CbcAndCfbPublishedVectors)
{
    const std::vector<unsigned char> key = fromHex("0123456789ABCDEFF0E1D2C3B4A59687");
    const SBlock chain(0xFEDCBA98, 0x76543210);
    CBlowFish bf(key.data(), (unsigned)key.size(), chain);
    unsigned char plain[32] = {0};
    std::memcpy(plain, "7654321 Now is the time for ", 29);

    unsigned char cbc[32];
    bf.Encrypt(plain, cbc, 32, CBlowFish::CBC);
    EXPECT_EQ("6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC", toHex(cbc, 32));
    // Every call starts again from the constructor's chain block.
    unsigned char again[32];
    bf.Encrypt(plain, again, 32, CBlowFish::CBC);
    EXPECT_EQ(0, std::memcmp(cbc, again, 32));
    // Decrypts in place and so overwrites the cipher text; the comparison with the second
    // encryption has to come before it.
    bf.Decrypt(cbc, 32, CBlowFish::CBC);
    EXPECT_EQ(0, std::memcmp(plain, cbc, 32));

    unsigned char cfb[32];
    bf.Encrypt(plain, cfb, 32, CBlowFish::CFB);
    // The published CFB text covers the 29 bytes; the rest is key stream.
    EXPECT_EQ("E73214A2822139CAF26ECF6D2EB9E76E3DA3DE04D1517200519D57A6C3",
              toHex(cfb, 32).substr(0, 58));
    bf.Decrypt(cfb, 32, CBlowFish::CFB);
    EXPECT_EQ(0, std::memcmp(plain, cfb, 32));

    // A mode number other than CBC and CFB is ECB.
    unsigned char ecb[16];
    unsigned char other[16];
    bf.Encrypt(plain, ecb, 16, CBlowFish::ECB);
    bf.Encrypt(plain, other, 16, 7);
    EXPECT_EQ(0, std::memcmp(ecb, other, 16));
    // ECB enciphers each block on its own.
    unsigned char second[8];
    // The second block alone must give the same bytes as it did behind the first one, which would
    // not hold if blocks were chained.
    bf.Encrypt(plain + 8, second, 8, CBlowFish::ECB);
    EXPECT_EQ(0, std::memcmp(ecb + 8, second, 8));
}

// Random keys of every allowed length against OpenSSL's Blowfish.
TEST(BlowFish, AgreesWithOpenSslForEveryKeyLength)
{
    // The fixed seed makes each run use the same keys and texts, so a failing length can be
    // reproduced.
    std::mt19937 rng(12345);
    for (unsigned len = 1; len <= 56; ++len)
    {
        SCOPED_TRACE(len);
        std::vector<unsigned char> key(len);
        for (auto& b : key)
        {
            b = (unsigned char)rng();
        }
        unsigned char plain[64];
        for (auto& b : plain)
        {
            b = (unsigned char)rng();
        }
        CBlowFish bf(key.data(), len, SBlock());
        unsigned char ours[64];
        bf.Encrypt(plain, ours, 64, CBlowFish::ECB);

        BF_KEY ref;
        BF_set_key(&ref, (int)len, key.data());
        unsigned char theirs[64];
        for (int off = 0; off < 64; off += 8)
        {
            // OpenSSL's call handles one 8-byte block at a time, while Encrypt takes all 64 bytes
            // at once, so the loop also checks how our side walks through the blocks.
            BF_ecb_encrypt(plain + off, theirs + off, &ref, BF_ENCRYPT);
        }
        EXPECT_EQ(toHex(theirs, 64), toHex(ours, 64));
    }
}

// An overlong key is accepted and its tail ignored, unlike an empty key, which throws. Byte 57 is
// 56 * 7 + 1 = 393, cut to 137, so the two keys differ by a nonzero byte and equal output shows
// that it had no effect.
TEST(BlowFish, KeyBeyond56BytesIsCut)
{
    unsigned char key[57];
    for (int i = 0; i < 57; ++i)
    {
        key[i] = (unsigned char)(i * 7 + 1);
    }
    CBlowFish longKey(key, 57, SBlock());
    CBlowFish cutKey(key, 56, SBlock());
    unsigned char a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    longKey.Encrypt(a, 8);
    cutKey.Encrypt(b, 8);
    EXPECT_EQ(0, std::memcmp(a, b, 8));
}

TEST(BlowFish, MisuseThrowsAndLeavesBuffers)
{
    const unsigned char key[] = "k";
    // The array holds "k" and a NUL; the length argument alone decides how much of it is key.
    EXPECT_THROW(CBlowFish(key, 0, SBlock()), std::exception);

    CBlowFish bf(key, 1, SBlock());
    // Lengths must be a nonzero multiple of 8, in CFB mode too: 0 is empty, 7 is short of a block
    // and 12 ends inside one.
    for (unsigned n : {0u, 12u, 7u})
    {
        SCOPED_TRACE(n);
        unsigned char buf[16];
        std::memset(buf, 0x5a, sizeof(buf));
        unsigned char out[16];
        // A different fill from buf, so a stray copy from input to output would show as well.
        std::memset(out, 0xa5, sizeof(out));
        for (int mode : {CBlowFish::ECB, CBlowFish::CBC, CBlowFish::CFB})
        {
            EXPECT_THROW(bf.Encrypt(buf, n, mode), std::exception);
            EXPECT_THROW(bf.Decrypt(buf, n, mode), std::exception);
            EXPECT_THROW(bf.Encrypt(buf, out, n, mode), std::exception);
            EXPECT_THROW(bf.Decrypt(buf, out, n, mode), std::exception);
        }
        // Checked after all twelve calls, so the length has to be rejected before the first byte
        // is written.
        for (int i = 0; i < 16; ++i)
        {
            EXPECT_EQ(0x5a, buf[i]);
            EXPECT_EQ(0xa5, out[i]);
        }
    }
}

TEST(BlowFish, HexHelpers)
{
    const unsigned char bytes[] = {0x0A, 0xFF, 0x00};
    char hex[7];
    // With Z in every place, the string comparison passes only if the helper writes the terminator
    // itself.
    std::memset(hex, 'Z', sizeof(hex));
    CBlowFish::CharStr2HexStr(bytes, hex, 3);
    EXPECT_STREQ("0AFF00", hex);

    // Preset to 1, which none of the expected bytes equals, so even the 0x00 must have been
    // written.
    unsigned char back[3] = {1, 1, 1};
    CBlowFish::HexStr2CharStr("0AFF00", back, 3);
    EXPECT_EQ(0, std::memcmp(bytes, back, 3));

    char two[3];
    CBlowFish::Char2Hex(0xC3, two);
    EXPECT_STREQ("C3", two);

    // Only upper-case digits count; any other character ends the pair.
    struct Case
    {
        const char* text;
        unsigned char value;
    };
    // A single valid digit is the value itself and is not shifted up: "7G" gives 0x07, not 0x70.
    // In "\0A" the NUL ends the pair before the A is looked at, so the result is 0x00 and not
    // 0x0A.
    const Case cases[] = {{"0a", 0x00}, {"a0", 0x00}, {"7G", 0x07}, {"F ", 0x0F},
                          {"ff", 0x00}, {"9F", 0x9F}, {"\0A", 0x00}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // No case expects 0x55, so a zero result was really stored and is not a leftover.
        unsigned char v = 0x55;
        CBlowFish::Hex2Char(c.text, v);
        EXPECT_EQ(c.value, v);
    }

    // n <= 0 writes nothing.
    unsigned char untouched[2] = {9, 9};
    CBlowFish::HexStr2CharStr("0102", untouched, 0);
    CBlowFish::HexStr2CharStr("0102", untouched, -1);
    EXPECT_EQ(9, untouched[0]);
    EXPECT_EQ(9, untouched[1]);
}
