/*
 * Carries SIP messages over one TCP connection to a tunnel server and keeps that connection up.
 * The event loop drives it: buildFdSet() registers interest and, while disconnected, plans or
 * starts attempts, and process() finishes pending connects, then sends and receives. Connecting
 * walks uap_addresses until one address answers or the list is used up, with the callbacks told of
 * the outcome. Received bytes pass through mFramer, which cuts the stream into messages, and
 * deliver() hands these to the state machine.
 */
#include "sip/UapTransport.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "resip/rutil/Log.h"
#include "resip/rutil/Timer.h"

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TRANSPORT

namespace resip
{

std::vector<sockaddr_in> UapTransport::uap_addresses;
void (*UapTransport::uap_reconnect_callback)(void*) = nullptr;
void* UapTransport::reconnect_data = nullptr;
void (*UapTransport::uap_connection_failed_callback)(intptr_t) = nullptr;
intptr_t UapTransport::connection_failed_data = 0;
const char* const UapTransport::connectionStates[3] = {"NewMessage", "ReadingHeaders",
                                                       "PartialBody"};

namespace
{
Data addressText(const sockaddr_in& a)
{
    std::ostringstream os;
    os << DnsUtil::inet_ntop(a.sin_addr) << ":" << ntohs(a.sin_port);
    return Data(os.str());
}
} // namespace

UapTransport::UapTransport(Fifo<TransactionMessage>& fifo, int portNum, IpVersion version,
                           const Data& interfaceObj)
    : InternalTransport(fifo, portNum, version, interfaceObj), mIpVersion(version)
{
    // Seeds the process-wide rand(), from which ResetReconnectTime() draws its variation;
    // unseeded, each run would wait by the same sequence.
    srand(static_cast<unsigned>(time(nullptr)));
    InfoLog(<< "Creating uap transport host=" << interfaceObj << " port=" << portNum
            << " ipv4=" << (version == V4 ? 1 : 0));
    // The address list and callbacks must be set before construction: with an empty list this
    // attempt fails at once, and the failure callback runs inside the constructor.
    UapConnect();
}

UapTransport::~UapTransport()
{
    DebugLog(<< "Shutting down " << mTuple);
    shutdown();
}

// Doubles the wait with each attempt and shortens it by up to 45 percent, depending on r. For n =
// 0 the result runs from 5 (r = 0) down to 3 (r = 9, 3.025 truncated). For n = 4, r = 9 gives 48,
// while r = 0 gives 88, cut to 60. The cap comes last, so from n = 5 on each r yields 60.
int UapTransport::reconnectDelay(int n, int r)
{
    const double start = 5.5;
    const double multiplier = 2.0;
    const double variability = 0.5;
    const double max_wait = 60;
    double delay = start * std::pow(multiplier, n) * (1.0 - variability * r / 10.0);
    if (delay > max_wait)
        delay = max_wait;
    return static_cast<int>(delay);
}

void UapTransport::ResetReconnectTime()
{
    int delay = reconnectDelay(mAttemptCount, rand() % 10);
    // Counted after the delay is computed, so the first wait uses n = 0. A non-zero count also
    // tells UapReConnect() that a wait is already planned.
    ++mAttemptCount;
    mNextAttemptTime = time(nullptr) + delay;
    DebugLog(<< "Waiting " << delay << " seconds before reconnecting to UAP server");
}

void UapTransport::UapConnect()
{
    mConnected = false;
    DebugLog(<< "Attempting to connect to UAP server");
    // transport() answers UDP, so the tuple is marked UDP although the socket is TCP.
    mTuple.setType(transport());
    startAttempt(0);
}

// Tries the addresses from index on. A connect that fails at once moves to the next address, while
// one in progress returns and leaves the rest to process(), which calls back with the following
// index. attemptFailed() is reached only when no address is left or no socket can be made.
void UapTransport::startAttempt(std::size_t index)
{
    closeSocket();
    mConnecting = false;
    for (mAddressIndex = index; mAddressIndex < uap_addresses.size(); ++mAddressIndex)
    {
        const sockaddr_in& a = uap_addresses[mAddressIndex];
        try
        {
            mFd = InternalTransport::socket(TCP, mIpVersion);
        }
        catch (const Transport::Exception&)
        {
            break;
        }
        makeNonBlocking(mFd);
        DebugLog(<< "Attempting to connect to UAP server: " << addressText(a));
        int r = ::connect(mFd, reinterpret_cast<const sockaddr*>(&a), sizeof(a));
        if (r == 0)
        {
            attemptSucceeded();
            return;
        }
        if (errno == EINPROGRESS)
        {
            mConnecting = true;
            // The deadline is per address: three silent servers take about 15 seconds before the
            // attempt as a whole fails.
            mConnectDeadline = Timer::getTimeMs() + ConnectTimeoutMs;
            return;
        }
        closeSocket();
    }
    attemptFailed();
}

void UapTransport::attemptSucceeded()
{
    mConnecting = false;
    mConnected = true;
    mFramer.reset();
    DebugLog(<< "Connected to UAP server: " << addressText(uap_addresses[mAddressIndex]));
    // Set only by UapReConnect(), so a first connection made from the constructor does not run the
    // reconnect callback. Clearing the count makes the next loss start again with the shortest
    // wait.
    if (mReconnecting)
    {
        mReconnecting = false;
        mAttemptCount = 0;
        mNextAttemptTime = 0;
        if (uap_reconnect_callback)
            uap_reconnect_callback(reconnect_data);
    }
}

void UapTransport::attemptFailed()
{
    mConnecting = false;
    closeSocket();
    DebugLog(<< "Could not connect to any UAP servers");
    if (uap_connection_failed_callback)
        uap_connection_failed_callback(connection_failed_data);
    // A failed first attempt plans nothing here; the next buildFdSet() does so through
    // UapReConnect(), which finds the count still zero.
    if (mReconnecting)
    {
        mReconnecting = false;
        ResetReconnectTime();
        DebugLog(<< "Unable to reconnect to UAP server");
    }
}

void UapTransport::UapReConnect()
{
    // Works in steps over repeated calls: the first plans a wait, later ones return until it is
    // over, and then one starts the attempt.
    if (mAttemptCount == 0)
    {
        ResetReconnectTime();
        return;
    }
    if (time(nullptr) < mNextAttemptTime)
        return;
    DebugLog(<< "Attempting to re-connect to UAP Server");
    mReconnecting = true;
    UapConnect();
}

void UapTransport::buildFdSet(FdSet& fdset)
{
    if (mConnecting)
    {
        fdset.setWrite(mFd);
        return;
    }
    if (!mConnected)
    {
        UapReConnect();
        if (mConnecting)
            fdset.setWrite(mFd);
        // The attempt may have connected at once, in which case the normal read and write interest
        // below is registered in the same pass.
        if (!mConnected)
            return;
    }
    fdset.setRead(mFd);
    if (mWriting || hasDataToSend())
        fdset.setWrite(mFd);
}

void UapTransport::CloseSocket()
{
    DebugLog(<< "UAP port closed");
    mConnected = false;
    closeSocket();
    // a partly received message is dropped; the next connection starts fresh
    mFramer.reset();
    // the rest of a partly written message cannot go out on another connection
    if (mWriting)
    {
        // The message has already left mTxFifo, so its transaction would otherwise get no word of
        // the loss.
        fail(mWriting->transactionId);
        mWriting.reset();
        mWritten = 0;
    }
}

// Returns the byte count, 0 when there is nothing to read for now, and -1 when the connection has
// to be closed. End of stream, which read(2) reports as 0, is therefore turned into -1.
int UapTransport::read(char* buf, unsigned count)
{
    ssize_t n = ::read(mFd, buf, count);
    if (n > 0)
        return static_cast<int>(n);
    if (n == 0)
    {
        InfoLog(<< "Connection closed by remote " << *this);
        return -1;
    }
    int e = errno;
    if (e == EAGAIN || e == EWOULDBLOCK)
    {
        InfoLog(<< "No data ready to read");
        return 0;
    }
    switch (e)
    {
    case EINTR:
        InfoLog(<< "The call was interrupted by a signal before any data was read.");
        return 0;
    case EIO:
        InfoLog(<< "I/O error");
        break;
    case EBADF:
        InfoLog(<< "fd is not a valid file descriptor or is not open for reading.");
        break;
    case EINVAL:
        InfoLog(<< "fd is attached to an object which is unsuitable for reading.");
        break;
    case EFAULT:
        InfoLog(<< "buf is outside your accessible address space.");
        break;
    default:
        InfoLog(<< "Some other error");
        break;
    }
    InfoLog(<< "Failed read on " << mFd << " " << std::strerror(e));
    error(e);
    return -1;
}

void UapTransport::deliver(const Data& bytes, bool fromPartialBody)
{
    Data reason;
    std::unique_ptr<SipMessage> msg(SipMessage::make(bytes, true, &reason));
    if (!msg)
    {
        WarningLog(<< "Discarding preparse due to invalid SIP headers: " << reason);
        return;
    }
    // The source is the transport's own tuple, not the tunnel server's address; the transport
    // pointer marks where the message came in.
    Tuple source = mTuple;
    source.transport = this;
    DebugLog(<< "UapTransport::preparseNewBytes setting source " << source);
    msg->setSource(source);
    msg->setDestination(mTuple);
    if (!basicCheck(*msg))
        return;
    stampReceived(msg.get());
    DebugLog(<< "##Connection: " << *this << " received: " << msg->brief());
    mStateMachineFifo.add(msg.release());
    DebugLog(<< (fromPartialBody ? "UAP Messages Added2" : "UAP: Message added"));
}

void UapTransport::preparseNewBytes(const char* bytes, int count)
{
    DebugLog(<< "UAP In State: " << connectionStates[mFramer.state()]);
    if (mFramer.state() == StreamFramer::NewMessage && count > 0 &&
        (bytes[0] == '\r' || bytes[0] == '\n' || bytes[0] == '\0'))
        StackLog(<< "Throwing away incoming firewall keep-alive");
    std::vector<Data> messages;
    // Taken before add() changes the state. Only the first completed message can have begun in an
    // earlier read, so the flag is cleared after it; it affects nothing but the log text.
    bool fromBody = mFramer.state() == StreamFramer::PartialBody;
    if (mFramer.add(bytes, static_cast<std::size_t>(count), messages) > 0)
        WarningLog(<< "Discarding preparse due to invalid SIP headers: " << mFramer.lastError());
    for (const Data& m : messages)
    {
        deliver(m, fromBody);
        fromBody = false;
    }
}

void UapTransport::process(FdSet& fdset)
{
    if (mConnecting)
    {
        bool writable = fdset.readyToWrite(mFd);
        if (!writable && Timer::getTimeMs() < mConnectDeadline)
            return;
        // Stays at the timeout value when the deadline passed without the socket becoming
        // writable, so silence and a refused connect both lead to the next address.
        int soerr = ETIMEDOUT;
        if (writable)
        {
            socklen_t l = sizeof(soerr);
            ::getsockopt(mFd, SOL_SOCKET, SO_ERROR, &soerr, &l);
        }
        if (soerr == 0)
            attemptSucceeded();
        else
            startAttempt(mAddressIndex + 1);
        return;
    }
    if (!mConnected)
        return;

    // send: one message at a time, each written to its end
    if (fdset.readyToWrite(mFd) || mWriting || hasDataToSend())
    {
        if (!mWriting)
        {
            mWriting.reset(mTxFifo.tryGetNext());
            mWritten = 0;
        }
        if (mWriting)
        {
            const Data& d = mWriting->data;
            // Continues at mWritten: if 600 of 1000 bytes were taken, the next call sends the
            // other 400. MSG_NOSIGNAL makes a closed peer show up as an error instead of a SIGPIPE
            // that could end the process.
            ssize_t n = ::send(mFd, d.data() + mWritten, d.size() - mWritten, MSG_NOSIGNAL);
            if (n < 0)
            {
                int e = errno;
                if (e != EAGAIN && e != EWOULDBLOCK && e != EINTR)
                {
                    error(e);
                    InfoLog(<< "Failed (" << e << ") sending to " << mWriting->destination);
                    // CloseSocket() fails the transaction and releases mWriting, so the log line
                    // that reads its destination has to come first.
                    CloseSocket();
                    return;
                }
            }
            else
            {
                mWritten += static_cast<std::size_t>(n);
                if (mWritten == d.size())
                {
                    mWriting.reset();
                    mWritten = 0;
                }
            }
        }
    }

    if (fdset.readyToRead(mFd))
    {
        char buf[4096];
        int n = read(buf, sizeof(buf));
        if (n < 0)
        {
            CloseSocket();
            return;
        }
        // Zero means no data for now; the connection stays open and the framer keeps its partial
        // message.
        if (n > 0)
        {
            StackLog(<< "UAP Input: " << Data(buf, static_cast<std::size_t>(n)).escaped());
            preparseNewBytes(buf, n);
        }
    }
}

} // namespace resip
