// The line framing of the relay's control link, for tests: the text padded
// with zero bytes to whole 8-byte blocks, enciphered in ECB mode, written as
// upper-case hex digits and a line feed.
#pragma once

#include "blowfish/BlowFish.h"

#include <string>
#include <vector>

namespace relaytest
{

inline std::string encodeLine(const brevanto::CBlowFish& cipher, const std::string& text)
{
    const size_t n = (text.size() + 7) / 8 * 8;
    std::vector<unsigned char> bytes(n, 0);
    std::copy(text.begin(), text.end(), bytes.begin());
    cipher.Encrypt(bytes.data(), (unsigned)n, brevanto::CBlowFish::ECB);
    std::string hex(2 * n + 1, '\0');
    brevanto::CBlowFish::CharStr2HexStr(bytes.data(), &hex[0], (int)n);
    hex[2 * n] = '\n';
    return hex;
}

// False with the text up to its first zero byte; true for a line that is not
// a non-zero multiple of 16 digits and a line feed.
inline bool decodeLine(const brevanto::CBlowFish& cipher, const std::string& line,
                       std::string& text)
{
    if (line.empty() || line.back() != '\n')
    {
        return true;
    }
    const std::string hex = line.substr(0, line.size() - 1);
    if (hex.empty() || hex.size() % 16 != 0)
    {
        return true;
    }
    std::vector<unsigned char> bytes(hex.size() / 2);
    brevanto::CBlowFish::HexStr2CharStr(hex.c_str(), bytes.data(), (int)bytes.size());
    cipher.Decrypt(bytes.data(), (unsigned)bytes.size(), brevanto::CBlowFish::ECB);
    text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    text = text.substr(0, text.find('\0'));
    return false;
}

inline brevanto::CBlowFish keyedCipher(const std::string& key)
{
    return brevanto::CBlowFish(reinterpret_cast<const unsigned char*>(key.data()),
                               (unsigned)key.size(), SBlock(0, 0));
}

} // namespace relaytest
