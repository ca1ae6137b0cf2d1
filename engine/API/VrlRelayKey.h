// The Blowfish key that the media relay and its clients share. It is a
// setting: the built-in value is only the default, and whoever reads the
// engine settings hands the configured key in with set() before a relay
// client is keyed.
#pragma once

#include <string>

namespace brevanto
{

class VrlRelayKey
{
public:
    // Length of a relay key in bytes.
    static const unsigned int KeyLength = 20;
    // The default value of the setting.
    static const char* const DefaultKey;

    // The key in use: the last one set, else the default.
    static std::string get();
    // False on success; true with a text in errBuf (256 bytes, cleared
    // first) for a key that is not 20 bytes long, which changes nothing.
    static bool set(const std::string& key, char* errBuf);
    // Back to the default.
    static void reset();
};

} // namespace brevanto
