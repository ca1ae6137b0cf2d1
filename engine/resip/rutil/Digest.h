// SHA-1 and MD5 digests over OpenSSL, usable as output streams.
#pragma once

#include "resip/rutil/Data.h"

#include <memory>
#include <ostream>
#include <streambuf>

namespace resip
{

class DigestStreamBuf;

// Common base: feed bytes with update() or operator<<, then read the digest.
// Reading the digest finishes it; later updates start a new digest.
class DigestStream : public std::ostream
{
public:
    ~DigestStream() override;
    void update(const void* data, std::size_t len);
    Data getBin(); // raw digest bytes
    Data getHex(); // lower-case hex

protected:
    explicit DigestStream(const char* algorithm);

private:
    std::unique_ptr<DigestStreamBuf> mBuf;
};

class SHA1Stream : public DigestStream
{
public:
    SHA1Stream() : DigestStream("SHA1") {}
};

class MD5Stream : public DigestStream
{
public:
    MD5Stream() : DigestStream("MD5") {}
};

class SHA256Stream : public DigestStream
{
public:
    SHA256Stream() : DigestStream("SHA256") {}
};

} // namespace resip
