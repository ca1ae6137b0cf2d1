// SIP over TLS (1.2 or later). Outgoing connections verify the peer's
// certificate against the configured CA and its name against the target
// domain; the server side presents its certificate and key.
#pragma once

#include "resip/stack/TcpTransport.h"

namespace resip
{

struct TlsSettings
{
    Data caFile;          // CA bundle for peer verification; empty: the system's
    Data certificateFile; // own certificate chain (PEM), for accepting
    Data privateKeyFile;  // own key (PEM)
    Data keyPassPhrase;
};

class TlsTransport : public TcpTransport
{
public:
    TlsTransport(Fifo<TransactionMessage>& rxFifo, int portNum, IpVersion version,
                 const Data& interfaceObj, const Data& domain, const TlsSettings& settings);
    TransportType transport() const override { return TLS; }

private:
    static SSL_CTX* makeContext(const TlsSettings& settings);
};

} // namespace resip
