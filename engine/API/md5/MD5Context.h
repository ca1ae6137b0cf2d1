// A running MD5 digest as a value: copying a context copies the running
// digest. The digest itself is OpenSSL's.
#pragma once

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace brevanto
{

class MD5Context
{
public:
    MD5Context();
    MD5Context(const MD5Context& other);
    MD5Context& operator=(const MD5Context& other);
    ~MD5Context();

    EVP_MD_CTX* get() const { return mCtx; }

private:
    EVP_MD_CTX* mCtx;
};

void MD5Init(MD5Context* ctx);
void MD5Update(MD5Context* ctx, const unsigned char* data, unsigned int len);
void MD5Final(unsigned char digest[16], MD5Context* ctx);

} // namespace brevanto
