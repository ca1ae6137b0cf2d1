// Transports: they send what the transaction layer hands them and put every
// well-formed message they receive on the transaction layer's queue.
#pragma once

#include <memory>
#include <stdexcept>

#include "resip/rutil/Data.h"
#include "resip/rutil/Fifo.h"
#include "resip/stack/FdSet.h"
#include "resip/stack/SipMessage.h"
#include "resip/stack/Tuple.h"

namespace resip
{

// One message to send.
struct SendData
{
    Tuple destination;
    Data data;
    Data transactionId;
};

// Reported to the transaction layer when a message could not be sent.
class TransportFailure : public TransactionMessage
{
public:
    enum FailureReason
    {
        None,
        Failure,
        ConnectionRefused,
        ConnectionTimeout
    };
    TransportFailure(const Data& tid, FailureReason reason = Failure) : mTid(tid), mReason(reason)
    {
    }
    Message* clone() const override { return new TransportFailure(*this); }
    std::ostream& encode(std::ostream& os) const override;
    std::ostream& encodeBrief(std::ostream& os) const override { return encode(os); }
    Data getTransactionId() const override { return mTid; }
    bool isClientTransaction() const override { return true; }
    FailureReason getFailureReason() const { return mReason; }

private:
    Data mTid;
    FailureReason mReason;
};

class Transport
{
public:
    class Exception : public std::runtime_error
    {
    public:
        explicit Exception(const std::string& what) : std::runtime_error(what) {}
    };

    Transport(Fifo<TransactionMessage>& rxFifo, int portNum, IpVersion version,
              const Data& interfaceObj, const Data& tlsDomain = Data::Empty);
    virtual ~Transport();

    virtual TransportType transport() const = 0;
    virtual bool isReliable() const = 0;
    virtual void buildFdSet(FdSet& fdset) = 0;
    virtual void process(FdSet& fdset) = 0;
    virtual bool hasDataToSend() const = 0;
    // Queues a message for dest; failures come back as TransportFailure.
    virtual void send(const Tuple& dest, const Data& data, const Data& tid) = 0;

    // Logs a socket error.
    static void error(int e);
    // Reports the transaction of tid as failed.
    void fail(const Data& tid, TransportFailure::FailureReason reason = TransportFailure::Failure);
    // The checks a received message must pass; a request that fails them is
    // dropped without answer.
    bool basicCheck(const SipMessage& msg);
    // Notes the time of arrival on the message.
    void stampReceived(SipMessage* msg);
    // RFC 3261 18.2.1 and RFC 3581: received and rport on the top Via of a
    // request that came from a socket peer.
    void setReceivedParams(SipMessage* msg);

    const Tuple& getTuple() const { return mTuple; }
    int port() const { return mTuple.getPort(); }
    IpVersion ipVersion() const { return mTuple.ipVersion(); }
    const Data& interfaceName() const { return mInterface; }
    const Data& tlsDomain() const { return mTlsDomain; }
    void shutdown() { mShuttingDown = true; }
    bool isShuttingDown() const { return mShuttingDown; }

protected:
    Fifo<TransactionMessage>& mStateMachineFifo;
    Tuple mTuple;
    Data mInterface;
    Data mTlsDomain;
    bool mShuttingDown = false;
};

std::ostream& operator<<(std::ostream& os, const Transport& t);

// A transport on one socket descriptor with its own send queue.
class InternalTransport : public Transport
{
public:
    InternalTransport(Fifo<TransactionMessage>& rxFifo, int portNum, IpVersion version,
                      const Data& interfaceObj, const Data& tlsDomain = Data::Empty);
    ~InternalTransport() override;

    bool hasDataToSend() const override { return !mTxFifo.empty(); }
    void send(const Tuple& dest, const Data& data, const Data& tid) override;
    std::size_t getFifoSize() const { return mTxFifo.size(); }
    int getSocketDescriptor() const { return mFd; }

    // A new non-blocking socket; throws Transport::Exception.
    static int socket(TransportType type, IpVersion ipVer);
    static void makeNonBlocking(int fd);

protected:
    // Binds mFd to the interface and port; port 0 takes a free port, which
    // the tuple then carries.
    void bind();
    void closeSocket();

    int mFd = -1;
    Fifo<SendData> mTxFifo;
};

} // namespace resip
