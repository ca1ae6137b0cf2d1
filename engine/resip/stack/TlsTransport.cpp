/*
 * Builds the TLS context and hands it to the TCP transport, which owns it from then on and does
 * all connection work. A context that cannot be set up throws before any socket is opened.
 */
#include "resip/stack/TlsTransport.h"

#include <openssl/err.h>

#include <cstring>

#include "resip/rutil/Log.h"

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TRANSPORT

namespace resip
{

namespace
{
int passPhrase(char* buf, int size, int, void* userdata)
{
    const Data* pass = static_cast<const Data*>(userdata);
    // The phrase must be shorter than the buffer: with size 8, 7 bytes are copied and 8 give 0. No
    // terminator is written; the returned length marks the end.
    if (!pass || static_cast<int>(pass->size()) >= size)
        return 0;
    std::memcpy(buf, pass->data(), pass->size());
    return static_cast<int>(pass->size());
}
} // namespace

SSL_CTX* TlsTransport::makeContext(const TlsSettings& s)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    if (!ctx)
        throw Transport::Exception("cannot create a TLS context");
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // Partial writes let SSL_write return after some of the data, which writeSome tracks by
    // offset; the second mode allows a retry from a different buffer address.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    bool caOk = s.caFile.empty()
                    ? SSL_CTX_set_default_verify_paths(ctx) == 1
                    : SSL_CTX_load_verify_locations(ctx, s.caFile.c_str(), nullptr) == 1;
    if (!caOk)
    {
        SSL_CTX_free(ctx);
        throw Transport::Exception("cannot load the TLS CA file");
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (!s.certificateFile.empty())
    {
        SSL_CTX_set_default_passwd_cb(ctx, passPhrase);
        SSL_CTX_set_default_passwd_cb_userdata(ctx, const_cast<Data*>(&s.keyPassPhrase));
        // The chain stops at the first failure. The certificate is loaded before the key, and the
        // last call confirms that the two belong together.
        bool ok =
            SSL_CTX_use_certificate_chain_file(ctx, s.certificateFile.c_str()) == 1 &&
            SSL_CTX_use_PrivateKey_file(ctx, s.privateKeyFile.c_str(), SSL_FILETYPE_PEM) == 1 &&
            SSL_CTX_check_private_key(ctx) == 1;
        // The pointer refers to the caller's settings, which may be gone once this function
        // returns, so the context must not keep it.
        SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);
        if (!ok)
        {
            ERR_clear_error();
            SSL_CTX_free(ctx);
            throw Transport::Exception("cannot load the TLS certificate or key");
        }
        // a server does not ask clients for certificates
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    }
    return ctx;
}

TlsTransport::TlsTransport(Fifo<TransactionMessage>& rxFifo, int portNum, IpVersion version,
                           const Data& interfaceObj, const Data& domain,
                           const TlsSettings& settings)
    : TcpTransport(rxFifo, portNum, version, interfaceObj, domain, makeContext(settings))
{
}

} // namespace resip
