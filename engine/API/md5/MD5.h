// MD5 digest object: fed bytes, streams or whole files, finalised once, then
// read as 16 raw bytes or 32 lower-case hex characters.
#pragma once

#include <cstdio>
#include <fstream>
#include <iosfwd>
#include <istream>

#include "md5/MD5Context.h"

namespace brevanto
{

class MD5
{
public:
    MD5();
    // The stream's whole remaining content, finalised.
    explicit MD5(std::istream& stream);
    explicit MD5(std::ifstream& stream);
    // The whole file, finalised; the file is closed.
    explicit MD5(FILE* file);

    void init();
    void update(unsigned char* input, unsigned int inputLength);
    void update(std::istream& stream);
    void update(std::ifstream& stream);
    // Reads the file to its end, then closes it.
    void update(FILE* file);
    void finalize();

    // New arrays; the caller frees them with delete[].
    unsigned char* raw_digest();
    char* hex_digest();

    friend std::ostream& operator<<(std::ostream& stream, MD5 context);

private:
    MD5Context mContext;
    unsigned char mDigest[16];
    int mFinalized;
};

} // namespace brevanto
