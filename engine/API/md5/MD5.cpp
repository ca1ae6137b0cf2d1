/*
 * Gathers input of several kinds into one running MD5 and hands the result out in raw or hex form.
 * The stream and file overloads cut their input into chunks for the byte overload, which checks
 * mFinalized. finalize() puts the result in mDigest, where both readers find it, so the order is
 * init, update, finalize, read.
 */
#include "md5/MD5.h"

#include "resip/rutil/Log.h"

#include <cstring>
#include <ostream>

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::APP

namespace brevanto
{

namespace
{
const unsigned int kReadSize = 1024;
}

MD5::MD5()
{
    init();
}

MD5::MD5(std::istream& stream)
{
    init();
    update(stream);
    finalize();
}

MD5::MD5(std::ifstream& stream)
{
    init();
    update(stream);
    finalize();
}

MD5::MD5(FILE* file)
{
    init();
    update(file);
    finalize();
}

// Also makes a finalised object usable again, since it clears the flag that blocks update().
void MD5::init()
{
    mFinalized = 0;
    std::memset(mDigest, 0, sizeof(mDigest));
    MD5Init(&mContext);
}

void MD5::update(unsigned char* input, unsigned int inputLength)
{
    if (mFinalized)
    {
        ErrLog(<< "MD5::update:  Can't update a finalized digest!");
        return;
    }
    MD5Update(&mContext, input, inputLength);
}

void MD5::update(std::istream& stream)
{
    unsigned char buffer[kReadSize];
    // The last read may be short, so gcount() gives the true size: 2500 bytes arrive as 1024, 1024
    // and 452.
    while (stream.good())
    {
        stream.read(reinterpret_cast<char*>(buffer), kReadSize);
        update(buffer, (unsigned int)stream.gcount());
    }
}

void MD5::update(std::ifstream& stream)
{
    // Without the cast this overload would call itself without end.
    update(static_cast<std::istream&>(stream));
}

void MD5::update(FILE* file)
{
    unsigned char buffer[kReadSize];
    size_t len;
    while ((len = fread(buffer, 1, kReadSize, file)) != 0)
    {
        update(buffer, (unsigned int)len);
    }
    fclose(file);
}

void MD5::finalize()
{
    if (mFinalized)
    {
        ErrLog(<< "MD5::finalize:  Already finalized this digest!");
        return;
    }
    MD5Final(mDigest, &mContext);
    mFinalized = 1;
}

unsigned char* MD5::raw_digest()
{
    unsigned char* s = new unsigned char[16];
    if (!mFinalized)
    {
        ErrLog(<< "MD5::raw_digest:  Can't get digest if you haven't "
               << "finalized the digest!");
        // An unfinalised object yields 16 zero bytes, still owned by the caller.
        std::memset(s, 0, 16);
        return s;
    }
    std::memcpy(s, mDigest, 16);
    return s;
}

char* MD5::hex_digest()
{
    char* s = new char[33];
    if (!mFinalized)
    {
        ErrLog(<< "MD5::hex_digest:  Can't get digest if you haven't "
               << "finalized the digest!");
        s[0] = '\0';
        return s;
    }
    for (int i = 0; i < 16; ++i)
    {
        // Size 3 covers two digits and a NUL, which the next pair overwrites.
        std::snprintf(s + i * 2, 3, "%02x", mDigest[i]);
    }
    s[32] = '\0';
    return s;
}

// The by-value context leaves the caller's object untouched.
std::ostream& operator<<(std::ostream& stream, MD5 context)
{
    char* s = context.hex_digest();
    stream << s;
    delete[] s;
    return stream;
}

} // namespace brevanto
