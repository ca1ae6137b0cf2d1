/*
 * Holds what transports share: failure reports, checks and stamps for received messages, and the
 * socket helpers. Outgoing messages are queued by send and go out later, when the concrete
 * transport's process empties the queue. Results travel the other way, through the state machine
 * queue, as received messages or TransportFailure objects.
 */
#include "resip/stack/Transport.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "resip/rutil/Log.h"
#include "resip/rutil/Timer.h"

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TRANSPORT

namespace resip
{

std::ostream& TransportFailure::encode(std::ostream& os) const
{
    return os << "TransportFailure: tid=" << mTid << " reason=" << mReason;
}

Transport::Transport(Fifo<TransactionMessage>& rxFifo, int portNum, IpVersion version,
                     const Data& interfaceObj, const Data& tlsDomain)
    : mStateMachineFifo(rxFifo), mTuple(interfaceObj, portNum, version, UNKNOWN_TRANSPORT),
      mInterface(interfaceObj), mTlsDomain(tlsDomain)
{
    mTuple.transport = this;
}

Transport::~Transport() = default;

void Transport::error(int e)
{
    ErrLog(<< "Transport::error(): " << e << " " << std::strerror(e));
}

void Transport::fail(const Data& tid, TransportFailure::FailureReason reason)
{
    // A message sent without a transaction id has nobody to notify, so its failure is dropped
    // silently.
    if (!tid.empty())
        mStateMachineFifo.add(new TransportFailure(tid, reason));
}

bool Transport::basicCheck(const SipMessage& msg)
{
    Data reason;
    if (!msg.isWellFormed(&reason))
    {
        InfoLog(<< "basicCheck(): dropping malformed message: " << reason);
        return false;
    }
    return true;
}

void Transport::stampReceived(SipMessage* msg)
{
    msg->setReceivedTimeMs(Timer::getTimeMs());
}

void Transport::setReceivedParams(SipMessage* msg)
{
    // Responses are left alone, and the empty check must come before front() below.
    if (!msg->isRequest() || !msg->exists(h_Vias) || msg->header(h_Vias).empty())
        return;
    Via& via = msg->header(h_Vias).front();
    Data source = msg->getSource().presentationFormat();
    // A host name in the Via differs from the numeric source address, so it gets a received
    // parameter. A request with rport gets one even when the two agree, and its source port, say
    // 40312, becomes the rport value.
    if (via.sentHost() != source || via.exists(p_rport))
        via.param(p_received) = source;
    if (via.exists(p_rport))
        via.param(p_rport) = Data(msg->getSource().getPort());
}

std::ostream& operator<<(std::ostream& os, const Transport& t)
{
    return os << "[" << toData(t.transport()) << " " << t.getTuple() << "]";
}

InternalTransport::InternalTransport(Fifo<TransactionMessage>& rxFifo, int portNum,
                                     IpVersion version, const Data& interfaceObj,
                                     const Data& tlsDomain)
    : Transport(rxFifo, portNum, version, interfaceObj, tlsDomain)
{
}

InternalTransport::~InternalTransport()
{
    closeSocket();
}

void InternalTransport::send(const Tuple& dest, const Data& data, const Data& tid)
{
    SendData* sd = new SendData;
    sd->destination = dest;
    sd->data = data;
    sd->transactionId = tid;
    mTxFifo.add(sd);
}

int InternalTransport::socket(TransportType type, IpVersion ipVer)
{
    int fd = ::socket(ipVer == V6 ? AF_INET6 : AF_INET, type == UDP ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (fd < 0)
    {
        int e = errno;
        ErrLog(<< "Failed to create socket: " << std::strerror(e));
        throw Transport::Exception(std::string("Failed to create socket: ") + std::strerror(e));
    }
    int on = 1;
    // Keeps an IPv6 socket from also taking IPv4 traffic, so transports for both versions can use
    // the same port number.
    if (ipVer == V6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
    // Turns off Nagle's algorithm, which could hold back small messages while earlier data is
    // unacknowledged.
    if (type != UDP)
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

void InternalTransport::makeNonBlocking(int fd)
{
    // The existing flags are read first so that setting O_NONBLOCK does not clear them.
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void InternalTransport::bind()
{
    int on = 1;
    ::setsockopt(mFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (::bind(mFd, &mTuple.getSockaddr(), mTuple.length()) != 0)
    {
        // errno is saved first because logging and closing may change it before the exception text
        // is built.
        int e = errno;
        ErrLog(<< "Failed to bind " << mTuple << ": " << std::strerror(e));
        closeSocket();
        throw Transport::Exception(std::string("Failed to bind: ") + std::strerror(e));
    }
    // With port 0 the system picks a free port, for example 40123, and getsockname reveals it.
    // Only the port is copied, so the tuple keeps its configured address.
    sockaddr_storage actual;
    socklen_t len = sizeof(actual);
    if (::getsockname(mFd, reinterpret_cast<sockaddr*>(&actual), &len) == 0)
    {
        TransportType type = mTuple.getType();
        Tuple bound(*reinterpret_cast<sockaddr*>(&actual), type);
        mTuple.setPort(bound.getPort());
    }
}

void InternalTransport::closeSocket()
{
    if (mFd >= 0)
    {
        ::close(mFd);
        // Resetting to -1 makes repeated calls harmless, as when bind has closed the socket and
        // the destructor calls this again; otherwise a reused descriptor number could be closed.
        mFd = -1;
    }
}

} // namespace resip
