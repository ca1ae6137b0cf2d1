// One SIP stack: its transports, the transaction layer (RFC 3261 17) and
// DNS (RFC 3263). Several stacks may run in one process. The application
// (the transaction user) sends with send() and takes what arrives with
// receive(), from any thread; the stack itself runs on one thread that calls
// buildFdSet/process (StackThread does that).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "resip/rutil/Fifo.h"
#include "resip/stack/DnsInterface.h"
#include "resip/stack/FdSet.h"
#include "resip/stack/SipMessage.h"
#include "resip/stack/TlsTransport.h"
#include "resip/stack/Transport.h"

namespace resip
{

class TransactionState;

class SipStack
{
public:
    struct Options
    {
        std::vector<Data> dnsServers; // "address:port"; empty: the system's resolvers
        unsigned long T1 = 500;
        unsigned long T2 = 4000;
        unsigned long T4 = 5000;
        TlsSettings tls;
        bool sendTrying = true; // 100 Trying for every INVITE at once
    };

    // Creates transports of types the stack does not build itself (UAP).
    typedef std::function<Transport*(Fifo<TransactionMessage>& stateMachineFifo, int port,
                                     IpVersion version, const Data& ipInterface)>
        TransportFactory;
    static void setTransportFactory(TransportType type, TransportFactory factory);

    SipStack();
    explicit SipStack(const Options& options);
    ~SipStack();
    SipStack(const SipStack&) = delete;
    SipStack& operator=(const SipStack&) = delete;

    // Creates and registers a transport; throws Transport::Exception. Port 0
    // takes a free port (the transport's tuple tells which).
    Transport* addTransport(TransportType type, int port = 0, IpVersion version = V4,
                            StunSetting stun = NoStun, const Data& ipInterface = Data::Empty,
                            const Data& sipDomainname = Data::Empty,
                            const Data& privateKeyPassPhrase = Data::Empty,
                            SecurityTypes::SSLType sslType = SecurityTypes::TLSv1);
    void addTransport(std::unique_ptr<Transport> transport);
    const std::vector<std::unique_ptr<Transport>>& getTransports() const { return mTransports; }

    // From the transaction user: a request starts a client transaction (an
    // ACK goes out without one), a response answers its server transaction.
    void send(const SipMessage& msg);
    void send(std::unique_ptr<SipMessage> msg);
    // As send(), to this destination instead of the one DNS would give.
    void sendTo(const SipMessage& msg, const Tuple& destination);

    // What arrives for the transaction user: SipMessages (requests,
    // responses, and the 408/503 the stack makes up); null when none.
    Message* receive();
    Message* receive(int waitMs);
    bool hasMessage() const { return mTuFifo.messageAvailable(); }
    // Waits at most waitMs milliseconds for a message for the transaction
    // user, or until interruptTuWait(); takes nothing.
    bool waitForTuMessage(int waitMs) { return mTuFifo.waitForMessage(waitMs); }
    void interruptTuWait() { mTuFifo.interrupt(); }

    // Driven by the stack thread.
    void buildFdSet(FdSet& fdset);
    void process(FdSet& fdset);
    unsigned long getTimeTillNextProcessMS();
    void shutdown() { mShuttingDown = true; }
    bool isShuttingDown() const { return mShuttingDown; }

    const Options& options() const { return mOptions; }
    std::size_t numClientTransactions() const { return mClient.size(); }
    // Beyond this many server transactions new requests get 503 at once.
    static const std::size_t MaxServerTransactions = 5000;
    std::size_t numServerTransactions() const { return mServer.size(); }

private:
    friend class TransactionState;
    enum TimerType
    {
        TimerA,
        TimerB,
        TimerD,
        TimerE,
        TimerF,
        TimerG,
        TimerH,
        TimerI,
        TimerJ,
        TimerK
    };
    struct TimerEntry
    {
        Data key;
        bool client;
        TimerType type;
        unsigned long duration;
    };

    void processTuMessage(SipMessage* msg);
    void processWireMessage(SipMessage* msg);
    void processTransportFailure(const TransportFailure& failure);
    void processTimers();
    void startTimer(const Data& key, bool client, TimerType type, unsigned long ms);
    void toTu(Message* msg) { mTuFifo.add(msg); }
    void sendResponseStateless(const SipMessage& response, const Tuple& requestSource);
    Transport* findTransport(TransportType type, IpVersion version) const;
    void wake();

    Options mOptions;
    std::vector<std::unique_ptr<Transport>> mTransports;
    Fifo<TransactionMessage> mStateMachineFifo; // from the transports
    Fifo<SipMessage> mFromTu;                   // from the transaction user
    Fifo<Message> mTuFifo;                      // to the transaction user
    std::unique_ptr<DnsInterface> mDns;
    std::map<Data, std::unique_ptr<TransactionState>> mClient;
    std::map<Data, std::unique_ptr<TransactionState>> mServer;
    std::multimap<uint64_t, TimerEntry> mTimers;
    int mWakePipe[2] = {-1, -1};
    bool mShuttingDown = false;
};

// The per-transaction state machines of RFC 3261 17.
class TransactionState : public DnsHandler
{
public:
    enum Machine
    {
        ClientNonInvite,
        ClientInvite,
        ServerNonInvite,
        ServerInvite,
        Stateless
    };
    enum State
    {
        Calling,
        Trying,
        Proceeding,
        Completed,
        Confirmed,
        Terminated
    };

    TransactionState(SipStack& stack, Machine machine, const Data& key, const Data& tid);
    ~TransactionState() override;

    // DNS progress for a client transaction's target.
    void handle(DnsResult* result) override;

    Machine machine() const { return mMachine; }
    State state() const { return mState; }

private:
    friend class SipStack;
    void startClient(SipMessage* request);
    void processReliability(TransportType type);
    void sendToWire();
    void processNoDnsResults();
    void failToTu(int code);
    void terminate();

    SipStack& mStack;
    Machine mMachine;
    State mState;
    Data mKey;
    Data mTid;
    std::unique_ptr<SipMessage> mRequest;  // client: the request; server: the request received
    std::unique_ptr<SipMessage> mResponse; // server: the last response sent
    Data mWire;                            // the bytes last sent, for retransmission
    Tuple mTarget;
    bool mHaveTarget = false;
    bool mIsReliable = false;
    DnsResult* mDnsResult = nullptr;
    unsigned long mRetransmit = 0; // current A/E/G interval
};

} // namespace resip
