/*
 * Runs a listening socket and its stream connections without blocking. Each cycle calls
 * buildFdSet, waits in a select made by the caller, then calls process, which moves queued sends
 * to their connections, accepts peers and takes each connection through connect, TLS handshake and
 * read or write. Messages framed from the input go through deliver to the state machine queue. A
 * connection that fails is closed at the end of the pass and its unsent messages are reported as
 * failures. TCP and TLS share this path, told apart by whether ssl is set.
 */
#include "resip/stack/TcpTransport.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "resip/rutil/Log.h"
#include "resip/rutil/Timer.h"

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TRANSPORT

namespace resip
{

TcpTransport::TcpTransport(Fifo<TransactionMessage>& rxFifo, int portNum, IpVersion version,
                           const Data& interfaceObj)
    : TcpTransport(rxFifo, portNum, version, interfaceObj, Data::Empty, nullptr)
{
}

TcpTransport::TcpTransport(Fifo<TransactionMessage>& rxFifo, int portNum, IpVersion version,
                           const Data& interfaceObj, const Data& tlsDomain, SSL_CTX* ctx)
    : InternalTransport(rxFifo, portNum, version, interfaceObj, tlsDomain), mCtx(ctx)
{
    // The type comes from ctx because a virtual transport() call during construction would not
    // reach an override in a derived class.
    mTuple.setType(ctx ? TLS : TCP);
    try
    {
        mFd = InternalTransport::socket(TCP, version);
        makeNonBlocking(mFd);
        bind();
        if (::listen(mFd, 64) != 0)
        {
            int e = errno;
            closeSocket();
            throw Transport::Exception(std::string("Failed to listen: ") + std::strerror(e));
        }
    }
    catch (...)
    {
        // The destructor does not run for a constructor that throws, so the owned context is
        // released here; the base class destructor still runs and closes mFd.
        if (mCtx)
            SSL_CTX_free(mCtx);
        throw;
    }
    InfoLog(<< "Creating " << (ctx ? "TLS" : "TCP") << " transport " << mTuple);
}

TcpTransport::~TcpTransport()
{
    shutdown();
    for (auto& kv : mConnections)
    {
        if (kv.second->ssl)
            SSL_free(kv.second->ssl);
        ::close(kv.second->fd);
    }
    mConnections.clear();
    if (mCtx)
        SSL_CTX_free(mCtx);
}

TcpTransport::Connection* TcpTransport::findConnection(const Tuple& dest)
{
    if (dest.connectionId)
    {
        auto it = mConnections.find(dest.connectionId);
        if (it != mConnections.end())
            return it->second.get();
    }
    // Reached with id 0, which names no connection since ids start at 1, or with an id no longer
    // open; address and port then decide.
    for (auto& kv : mConnections)
        if (kv.second->peer.sameAddressAndPort(dest))
            return kv.second.get();
    return nullptr;
}

TcpTransport::Connection* TcpTransport::connect(const Tuple& dest)
{
    if (mConnections.size() >= MaxConnections)
        return nullptr;
    int fd = InternalTransport::socket(TCP, dest.ipVersion());
    // An fd_set has room only for descriptors below FD_SETSIZE; adding a larger one would write
    // outside it.
    if (fd >= FD_SETSIZE)
    {
        ::close(fd);
        return nullptr;
    }
    makeNonBlocking(fd);
    std::unique_ptr<Connection> c(new Connection);
    c->fd = fd;
    c->id = mNextId++;
    c->peer = dest;
    c->peer.setType(transport());
    c->peer.transport = this;
    c->peer.connectionId = c->id;
    c->peerName = dest.getTargetDomain();
    c->outgoing = true;
    // One limit of 5000 ms covers the TCP connect and the TLS handshake together; it is not
    // restarted in between.
    c->deadline = Timer::getTimeMs() + ConnectTimeoutMs;
    int r = ::connect(fd, &dest.getSockaddr(), dest.length());
    if (r != 0 && errno != EINPROGRESS)
    {
        int e = errno;
        InfoLog(<< "connect to " << dest << " failed: " << std::strerror(e));
        ::close(fd);
        return nullptr;
    }
    c->connecting = r != 0;
    if (mCtx)
    {
        c->ssl = SSL_new(mCtx);
        SSL_set_fd(c->ssl, fd);
        SSL_set_connect_state(c->ssl);
        if (!c->peerName.empty())
        {
            SSL_set_tlsext_host_name(c->ssl, c->peerName.c_str());
            X509_VERIFY_PARAM* param = SSL_get0_param(c->ssl);
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            if (DnsUtil::isIpAddress(c->peerName))
                X509_VERIFY_PARAM_set1_ip_asc(param, c->peerName.c_str());
            else
                X509_VERIFY_PARAM_set1_host(param, c->peerName.c_str(), 0);
        }
        else
        {
            // without a name the peer's address must be in its certificate
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(c->ssl),
                                          dest.presentationFormat().c_str());
        }
    }
    Connection* raw = c.get();
    mConnections[c->id] = std::move(c);
    DebugLog(<< "connecting to " << dest << " id=" << raw->id);
    return raw;
}

void TcpTransport::accept()
{
    // At most 16 per pass, so a burst of new peers cannot hold up existing connections; select
    // reports the remaining ones again.
    for (int i = 0; i < 16; ++i)
    {
        sockaddr_storage from;
        socklen_t len = sizeof(from);
        int fd = ::accept(mFd, reinterpret_cast<sockaddr*>(&from), &len);
        if (fd < 0)
            return;
        // The connection is accepted before it is refused, because one left in the backlog would
        // keep mFd readable and wake select again and again.
        if (fd >= FD_SETSIZE || mConnections.size() >= MaxConnections)
        {
            InfoLog(<< "refusing a connection: too many");
            ::close(fd);
            continue;
        }
        makeNonBlocking(fd);
        std::unique_ptr<Connection> c(new Connection);
        c->fd = fd;
        c->id = mNextId++;
        c->peer = Tuple(*reinterpret_cast<sockaddr*>(&from), transport());
        c->peer.transport = this;
        c->peer.connectionId = c->id;
        c->deadline = Timer::getTimeMs() + ConnectTimeoutMs;
        if (mCtx)
        {
            c->ssl = SSL_new(mCtx);
            SSL_set_fd(c->ssl, fd);
            SSL_set_accept_state(c->ssl);
            // Overrides the SSL_VERIFY_PEER set on the context; on the server side SSL_VERIFY_NONE
            // means that no client certificate is requested.
            SSL_set_verify(c->ssl, SSL_VERIFY_NONE, nullptr);
        }
        DebugLog(<< "accepted " << c->peer << " id=" << c->id);
        mConnections[c->id] = std::move(c);
    }
}

void TcpTransport::closeConnection(int id, TransportFailure::FailureReason reason)
{
    auto it = mConnections.find(id);
    if (it == mConnections.end())
        return;
    Connection& c = *it->second;
    DebugLog(<< "closing connection " << c.peer);
    for (const Pending& p : c.out)
        fail(p.tid, reason);
    if (c.ssl)
        SSL_free(c.ssl);
    ::close(c.fd);
    mConnections.erase(it);
}

void TcpTransport::buildFdSet(FdSet& fdset)
{
    fdset.setRead(mFd);
    if (hasDataToSend())
        fdset.setWrite(mFd);
    for (auto& kv : mConnections)
    {
        Connection& c = *kv.second;
        if (c.connecting)
        {
            fdset.setWrite(c.fd);
            continue;
        }
        fdset.setRead(c.fd);
        // An established connection with nothing to send stays out of the write set: it is nearly
        // always writable, and select would return at once.
        if (!c.out.empty() || c.wantWriteForRead || (c.ssl && !c.handshakeDone))
            fdset.setWrite(c.fd);
    }
}

bool TcpTransport::handshake(Connection& c)
{
    int r = SSL_do_handshake(c.ssl);
    if (r == 1)
    {
        c.handshakeDone = true;
        DebugLog(<< "TLS handshake done with " << c.peer);
        return true;
    }
    int err = SSL_get_error(c.ssl, r);
    // Waiting for the peer is not a failure: true is returned with handshakeDone still false,
    // which process checks separately.
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE)
        return true;
    long verify = SSL_get_verify_result(c.ssl);
    WarningLog(<< "TLS handshake with " << c.peer << " failed: "
               << ERR_reason_error_string(ERR_peek_last_error()) << " verify=" << verify);
    // OpenSSL's error queue belongs to the thread, not to the connection; a leftover entry would
    // distort SSL_get_error for the next connection handled.
    ERR_clear_error();
    return false;
}

bool TcpTransport::writeSome(Connection& c)
{
    while (!c.out.empty())
    {
        Pending& p = c.out.front();
        const char* b = p.data.data() + p.offset;
        std::size_t left = p.data.size() - p.offset;
        ssize_t n;
        if (c.ssl)
        {
            int r = SSL_write(c.ssl, b, static_cast<int>(left));
            if (r <= 0)
            {
                int err = SSL_get_error(c.ssl, r);
                // The front entry and its offset stay as they are, because OpenSSL expects the
                // same bytes when the write is repeated.
                if (err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_WANT_READ)
                    return true;
                ERR_clear_error();
                return false;
            }
            n = r;
        }
        else
        {
            // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
            // that could end the process.
            n = ::send(c.fd, b, left, MSG_NOSIGNAL);
            if (n < 0)
            {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    return true;
                error(errno);
                return false;
            }
        }
        // A write may take only part of a message: if 600 of 1000 bytes go out, offset becomes 600
        // and the next round offers the remaining 400. The entry is removed only at 1000, so
        // messages never interleave.
        p.offset += static_cast<std::size_t>(n);
        if (p.offset == p.data.size())
            c.out.pop_front();
    }
    return true;
}

void TcpTransport::deliver(Connection& c, const Data& bytes)
{
    Data reason;
    std::unique_ptr<SipMessage> msg(SipMessage::make(bytes, true, &reason));
    if (!msg)
    {
        InfoLog(<< "discarding unparsable message from " << c.peer << ": " << reason);
        return;
    }
    // The source must be set before setReceivedParams, which reads it back to fill in the Via.
    msg->setSource(c.peer);
    msg->setDestination(mTuple);
    if (!basicCheck(*msg))
        return;
    stampReceived(msg.get());
    setReceivedParams(msg.get());
    StackLog(<< "received from " << c.peer << ": " << msg->brief());
    mStateMachineFifo.add(msg.release());
}

bool TcpTransport::readSome(Connection& c)
{
    char buf[8192];
    // Eight rounds of 8192 bytes cap one call at 65536 bytes, so a fast sender cannot starve the
    // other connections.
    for (int i = 0; i < 8; ++i)
    {
        ssize_t n;
        if (c.ssl)
        {
            int r = SSL_read(c.ssl, buf, sizeof(buf));
            if (r <= 0)
            {
                int err = SSL_get_error(c.ssl, r);
                // TLS may have to write before it can read on. The flag makes buildFdSet watch for
                // writability and process repeat the read once the socket is writable.
                c.wantWriteForRead = err == SSL_ERROR_WANT_WRITE;
                if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE)
                    return true;
                ERR_clear_error();
                return false;
            }
            n = r;
        }
        else
        {
            n = ::recv(c.fd, buf, sizeof(buf), 0);
            if (n == 0)
                return false;
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
        std::vector<Data> messages;
        int errors = c.framer.add(buf, static_cast<std::size_t>(n), messages);
        if (errors)
            WarningLog(<< "framing error from " << c.peer << ": " << c.framer.lastError());
        for (const Data& m : messages)
            deliver(c, m);
        // On plain TCP a short read means the socket is drained for now. SSL_read returns at most
        // one record, so a short result there says nothing about what follows and the loop goes
        // on.
        if (static_cast<std::size_t>(n) < sizeof(buf) && !c.ssl)
            return true;
    }
    return true;
}

void TcpTransport::process(FdSet& fdset)
{
    while (SendData* raw = mTxFifo.tryGetNext())
    {
        std::unique_ptr<SendData> sd(raw);
        Connection* c = findConnection(sd->destination);
        if (!c)
        {
            try
            {
                c = connect(sd->destination);
            }
            catch (const Transport::Exception&)
            {
                c = nullptr;
            }
        }
        if (!c)
        {
            fail(sd->transactionId, TransportFailure::ConnectionRefused);
            continue;
        }
        // Only unsent bytes count against the limit of 4194304. With 4194000 waiting, a message of
        // 304 bytes still fits and one of 305 is refused; the connection and its earlier messages
        // are kept.
        std::size_t pending = 0;
        for (const Pending& q : c->out)
            pending += q.data.size() - q.offset;
        if (pending + sd->data.size() > MaxPendingBytes)
        {
            WarningLog(<< "peer " << c->peer << " does not read; message refused");
            fail(sd->transactionId);
            continue;
        }
        Pending p;
        p.data = sd->data;
        p.tid = sd->transactionId;
        c->out.push_back(p);
    }

    if (fdset.readyToRead(mFd))
        accept();

    uint64_t now = Timer::getTimeMs();
    // Closing erases from mConnections, which would invalidate the iterator of the loop below, so
    // ids are collected and closed afterwards. Each connection is added at most once per pass.
    std::vector<std::pair<int, TransportFailure::FailureReason>> dead;
    for (auto& kv : mConnections)
    {
        Connection& c = *kv.second;
        if (c.connecting)
        {
            if (fdset.readyToWrite(c.fd))
            {
                // Writability only says that the connect has ended; SO_ERROR tells whether it
                // succeeded.
                int soerr = 0;
                socklen_t l = sizeof(soerr);
                ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &soerr, &l);
                if (soerr != 0)
                {
                    InfoLog(<< "connect to " << c.peer << " failed: " << std::strerror(soerr));
                    dead.emplace_back(c.id, TransportFailure::ConnectionRefused);
                    continue;
                }
                c.connecting = false;
            }
            else
            {
                if (now > c.deadline)
                    dead.emplace_back(c.id, TransportFailure::ConnectionTimeout);
                continue;
            }
        }
        if (c.ssl && !c.handshakeDone)
        {
            if (!handshake(c))
            {
                dead.emplace_back(c.id, TransportFailure::Failure);
                continue;
            }
            if (!c.handshakeDone)
            {
                if (now > c.deadline)
                    dead.emplace_back(c.id, TransportFailure::ConnectionTimeout);
                continue;
            }
        }
        bool ok = true;
        // SSL_pending counts decrypted bytes already held by OpenSSL. The socket may have nothing
        // more to read, so select alone would miss them.
        if (fdset.readyToRead(c.fd) || (c.ssl && SSL_pending(c.ssl) > 0) ||
            (c.wantWriteForRead && fdset.readyToWrite(c.fd)))
            ok = readSome(c);
        // Tried without asking for writability, so a message queued in this pass can leave at
        // once; a full socket buffer just leaves it queued.
        if (ok && !c.out.empty())
            ok = writeSome(c);
        if (!ok)
            dead.emplace_back(c.id, TransportFailure::Failure);
    }
    for (const auto& d : dead)
        closeConnection(d.first, d.second);
}

} // namespace resip
