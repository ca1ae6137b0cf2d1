/*
 * Gives OpenSSL's digest context value semantics and wraps its init, update and final steps, which
 * must run in that order.
 */
#include "md5/MD5Context.h"

#include <openssl/evp.h>

#include <new>

namespace brevanto
{

MD5Context::MD5Context() : mCtx(EVP_MD_CTX_new())
{
    if (!mCtx)
        throw std::bad_alloc();
    MD5Init(this);
}

MD5Context::MD5Context(const MD5Context& other) : mCtx(EVP_MD_CTX_new())
{
    if (!mCtx || EVP_MD_CTX_copy_ex(mCtx, other.mCtx) != 1)
    {
        // The destructor does not run when a constructor throws, so the context is freed here;
        // freeing null is allowed.
        EVP_MD_CTX_free(mCtx);
        throw std::bad_alloc();
    }
}

MD5Context& MD5Context::operator=(const MD5Context& other)
{
    if (this != &other)
        EVP_MD_CTX_copy_ex(mCtx, other.mCtx);
    return *this;
}

MD5Context::~MD5Context()
{
    EVP_MD_CTX_free(mCtx);
}

void MD5Init(MD5Context* ctx)
{
    EVP_DigestInit_ex(ctx->get(), EVP_md5(), nullptr);
}

void MD5Update(MD5Context* ctx, const unsigned char* data, unsigned int len)
{
    // Empty input is skipped, so data is not touched then.
    if (len > 0)
        EVP_DigestUpdate(ctx->get(), data, len);
}

void MD5Final(unsigned char digest[16], MD5Context* ctx)
{
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx->get(), digest, &n);
}

} // namespace brevanto
