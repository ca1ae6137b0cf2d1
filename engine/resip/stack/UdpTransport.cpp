/*
 * Sends queued SIP messages as single datagrams and turns received datagrams into messages for the
 * state machine. Both directions run inside process() on one non-blocking socket, after
 * buildFdSet() has registered what to wait for. Outgoing data comes from mTxFifo, and parsed
 * messages leave through mStateMachineFifo. Failed sends are reported by transaction id, while
 * unusable input is dropped.
 */
#include "resip/stack/UdpTransport.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "resip/rutil/Log.h"

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TRANSPORT

namespace resip
{

UdpTransport::UdpTransport(Fifo<TransactionMessage>& rxFifo, int portNum, IpVersion version,
                           const Data& interfaceObj)
    : InternalTransport(rxFifo, portNum, version, interfaceObj)
{
    mTuple.setType(UDP);
    mFd = InternalTransport::socket(UDP, version);
    // process() reads until the socket has nothing left; a blocking socket would hang there in
    // recvfrom().
    makeNonBlocking(mFd);
    bind();
    InfoLog(<< "Creating UDP transport " << mTuple);
}

UdpTransport::~UdpTransport()
{
    shutdown();
}

void UdpTransport::buildFdSet(FdSet& fdset)
{
    fdset.setRead(mFd);
    // Write interest is set only with data queued, as an idle UDP socket is nearly always writable
    // and would end the wait at once.
    if (hasDataToSend())
        fdset.setWrite(mFd);
}

void UdpTransport::process(FdSet& fdset)
{
    // send what is queued while the socket takes it
    if (fdset.readyToWrite(mFd) || hasDataToSend())
    {
        // At most 64 messages per call, so a long queue cannot keep the reading below from its
        // turn.
        for (int i = 0; i < 64 && hasDataToSend(); ++i)
        {
            std::unique_ptr<SendData> sd(mTxFifo.tryGetNext());
            if (!sd)
                break;
            ssize_t n = ::sendto(mFd, sd->data.data(), sd->data.size(), 0,
                                 &sd->destination.getSockaddr(), sd->destination.length());
            if (n < 0)
            {
                int e = errno;
                if (e == EAGAIN || e == EWOULDBLOCK)
                {
                    // the socket is full: send it first next time
                    Fifo<SendData> rest;
                    // Order is kept by moving everything through rest: with A refused and B, C
                    // still queued, rest becomes A, B, C and is put back that way.
                    rest.add(sd.release());
                    while (SendData* more = mTxFifo.tryGetNext())
                        rest.add(more);
                    while (SendData* back = rest.tryGetNext())
                        mTxFifo.add(back);
                    break;
                }
                error(e);
                InfoLog(<< "Failed (" << e << ") sending to " << sd->destination);
                // Only this transaction fails; the loop goes on, so one bad destination does not
                // hold up the others.
                fail(sd->transactionId);
            }
            else if (static_cast<std::size_t>(n) != sd->data.size())
            {
                ErrLog(<< "UdpTransport - short datagram write");
                fail(sd->transactionId);
            }
        }
    }

    if (!fdset.readyToRead(mFd))
        return;
    std::vector<char> buf(MaxDatagram + 1);
    for (int i = 0; i < 64; ++i)
    {
        sockaddr_storage from;
        // recvfrom() overwrites the length, so it has to be set afresh for each datagram.
        socklen_t fromLen = sizeof(from);
        ssize_t n = ::recvfrom(mFd, buf.data(), MaxDatagram, 0, reinterpret_cast<sockaddr*>(&from),
                               &fromLen);
        if (n < 0)
        {
            int e = errno;
            if (e != EAGAIN && e != EWOULDBLOCK && e != EINTR && e != ECONNREFUSED)
                error(e);
            return;
        }
        // An empty datagram is legal in UDP and does not mean end of stream as it would on TCP.
        if (n == 0)
            continue;
        // keep-alive datagrams of CR LF
        bool blank = true;
        for (ssize_t k = 0; k < n && blank; ++k)
            blank = buf[static_cast<std::size_t>(k)] == '\r' ||
                    buf[static_cast<std::size_t>(k)] == '\n';
        if (blank)
            continue;
        Data reason;
        std::unique_ptr<SipMessage> msg(
            SipMessage::make(buf.data(), static_cast<std::size_t>(n), true, &reason));
        if (!msg)
        {
            InfoLog(<< "UdpTransport: discarding unparsable datagram: " << reason);
            continue;
        }
        Tuple source(*reinterpret_cast<sockaddr*>(&from), UDP);
        // Records which transport took the message in, next to the sender's address and port.
        source.transport = this;
        msg->setSource(source);
        Tuple dest = mTuple;
        msg->setDestination(dest);
        if (!basicCheck(*msg))
            continue;
        stampReceived(msg.get());
        setReceivedParams(msg.get());
        StackLog(<< "UdpTransport received " << msg->brief());
        // Ownership passes to the fifo here, so each step that touches msg, logging included, has
        // to come before.
        mStateMachineFifo.add(msg.release());
    }
}

} // namespace resip
