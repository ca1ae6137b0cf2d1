// SIP over TCP and TLS: a listening socket and one connection per peer.
// Connects never block the stack thread (they have a time limit), partial
// writes are finished before the next message, received bytes are framed
// with the stream framer's bounds.
#pragma once

#include <openssl/ssl.h>

#include <deque>
#include <map>
#include <memory>

#include "resip/stack/MsgHeaderScanner.h"
#include "resip/stack/Transport.h"

namespace resip
{

class TcpTransport : public InternalTransport
{
public:
    TcpTransport(Fifo<TransactionMessage>& rxFifo, int portNum, IpVersion version,
                 const Data& interfaceObj);
    ~TcpTransport() override;

    TransportType transport() const override { return TCP; }
    bool isReliable() const override { return true; }
    void buildFdSet(FdSet& fdset) override;
    void process(FdSet& fdset) override;

    std::size_t numConnections() const { return mConnections.size(); }

    static const unsigned long ConnectTimeoutMs = 5000;
    // Peers beyond this many connections are refused.
    static const std::size_t MaxConnections = 256;
    // Messages to a peer that does not read are refused beyond this.
    static const std::size_t MaxPendingBytes = 4 * 1024 * 1024;

protected:
    struct Pending
    {
        Data data;
        std::size_t offset = 0;
        Data tid;
    };
    struct Connection
    {
        int fd = -1;
        int id = 0;
        Tuple peer;
        Data peerName; // the name the certificate must carry (TLS, outgoing)
        bool connecting = false;
        bool outgoing = false;
        uint64_t deadline = 0;
        SSL* ssl = nullptr;
        bool handshakeDone = false;
        bool wantWriteForRead = false;
        StreamFramer framer;
        std::deque<Pending> out;
    };

    TcpTransport(Fifo<TransactionMessage>& rxFifo, int portNum, IpVersion version,
                 const Data& interfaceObj, const Data& tlsDomain, SSL_CTX* ctx);

    Connection* findConnection(const Tuple& dest);
    Connection* connect(const Tuple& dest);
    void accept();
    void closeConnection(int id, TransportFailure::FailureReason reason);
    // false when the connection must be closed
    bool writeSome(Connection& c);
    bool readSome(Connection& c);
    bool handshake(Connection& c);
    void deliver(Connection& c, const Data& bytes);

    SSL_CTX* mCtx = nullptr; // TLS when set; owned
    std::map<int, std::unique_ptr<Connection>> mConnections;
    int mNextId = 1;
};

} // namespace resip
