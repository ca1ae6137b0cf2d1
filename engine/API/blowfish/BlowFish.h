// Blowfish block cipher (64-bit blocks, keys of 1 to 56 bytes) with ECB, CBC
// and CFB chaining over whole 8-byte blocks, and upper-case hex helpers. The
// relay client keys one object with the relay key and enciphers every control
// line with it in ECB mode.
#pragma once

// One cipher block: bytes 0-3 form the left word (byte 0 most significant),
// bytes 4-7 the right word.
struct SBlock
{
    SBlock(unsigned int l = 0, unsigned int r = 0) : m_uil(l), m_uir(r) {}
    SBlock(const SBlock& other) = default;
    SBlock& operator=(const SBlock& other) = default;
    SBlock& operator^=(const SBlock& b)
    {
        m_uil ^= b.m_uil;
        m_uir ^= b.m_uir;
        return *this;
    }
    unsigned int m_uil;
    unsigned int m_uir;
};

namespace brevanto
{

class CBlowFish
{
public:
    // Chaining modes of the buffer operations; any other value acts as ECB.
    enum
    {
        ECB = 0,
        CBC = 1,
        CFB = 2
    };

    // Throws std::exception for a zero key length; a key longer than 56 bytes
    // is used up to its 56th byte. roChain starts every CBC and CFB call.
    CBlowFish(const unsigned char* ucKey, unsigned int keysize,
              const SBlock& roChain = SBlock(0, 0));

    void Encrypt(SBlock& block) const;
    void Decrypt(SBlock& block) const;

    // n must be a non-zero multiple of 8, otherwise std::exception is thrown
    // and nothing is written.
    void Encrypt(unsigned char* buf, unsigned int n, int iMode = ECB) const;
    void Decrypt(unsigned char* buf, unsigned int n, int iMode = ECB) const;
    void Encrypt(const unsigned char* in, unsigned char* out, unsigned int n,
                 int iMode = ECB) const;
    void Decrypt(const unsigned char* in, unsigned char* out, unsigned int n,
                 int iMode = ECB) const;

    // Two upper-case hex digits and a NUL into szHex (3 characters).
    static void Char2Hex(unsigned char ch, char* szHex);
    // Only '0'-'9' and 'A'-'F' are digits; any other character ends the pair
    // and rch keeps the value built so far.
    static void Hex2Char(const char* szHex, unsigned char& rch);
    // 2n upper-case digits and a NUL; out needs 2n + 1 characters.
    static void CharStr2HexStr(const unsigned char* pucCharStr, char* pszHexStr, int iSize);
    // n bytes from 2n characters; nothing for n <= 0.
    static void HexStr2CharStr(const char* pszHexStr, unsigned char* pucCharStr, int iSize);

    static const unsigned int scm_auiInitP[18];
    static const unsigned int scm_auiInitS[4][256];

private:
    unsigned int F(unsigned int ui) const;
    void process(const unsigned char* in, unsigned char* out, unsigned int n, int iMode,
                 bool encrypt) const;

    SBlock m_oChain0;
    SBlock m_oChain;
    unsigned int m_auiP[18];
    unsigned int m_auiS[4][256];
};

} // namespace brevanto
