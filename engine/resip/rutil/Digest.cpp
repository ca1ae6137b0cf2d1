/*
 * Hashes bytes through OpenSSL while they are written to an output stream. Streamed text reaches
 * the digest context through overflow() or xsputn(), raw blocks through DigestStream::update().
 * Reading the result finalises the context and starts it afresh, so one object can hash several
 * inputs in turn.
 */
#include "resip/rutil/Digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace resip
{

class DigestStreamBuf : public std::streambuf
{
public:
    explicit DigestStreamBuf(const char* algorithm)
        : mMd(EVP_get_digestbyname(algorithm)), mCtx(EVP_MD_CTX_new())
    {
        if (!mMd || !mCtx)
            throw std::runtime_error("digest not available");
        reset();
    }
    ~DigestStreamBuf() override { EVP_MD_CTX_free(mCtx); }

    void reset()
    {
        if (EVP_DigestInit_ex(mCtx, mMd, nullptr) != 1)
            throw std::runtime_error("digest init failed");
    }

    void update(const void* data, std::size_t len)
    {
        if (len > 0)
            EVP_DigestUpdate(mCtx, data, len);
    }

    Data finish()
    {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestFinal_ex(mCtx, out, &n);
        // A finalised context takes no more data until it is initialised again.
        reset();
        return Data(out, n);
    }

protected:
    int_type overflow(int_type c) override
    {
        if (c != traits_type::eof())
        {
            char ch = traits_type::to_char_type(c);
            update(&ch, 1);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        update(s, static_cast<std::size_t>(n));
        return n;
    }

private:
    const EVP_MD* mMd;
    EVP_MD_CTX* mCtx;
};

DigestStream::DigestStream(const char* algorithm)
    : std::ostream(nullptr), mBuf(new DigestStreamBuf(algorithm))
{
    // The ostream base is built before mBuf exists, so it starts with a null buffer and badbit
    // set; rdbuf() attaches the real buffer and clears that state.
    rdbuf(mBuf.get());
}

DigestStream::~DigestStream() = default;

void DigestStream::update(const void* data, std::size_t len)
{
    flush();
    mBuf->update(data, len);
}

Data DigestStream::getBin()
{
    flush();
    return mBuf->finish();
}

Data DigestStream::getHex()
{
    return getBin().hex();
}

} // namespace resip
