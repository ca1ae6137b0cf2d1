// The UAP tunnel transport: every SIP message of the account over one TCP
// connection to a tunnel server taken from a list, re-established with
// growing, randomised delays when lost. Towards the stack it is an
// unreliable UDP transport, so UDP targets, Via and timers run unchanged.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "resip/stack/MsgHeaderScanner.h"
#include "resip/stack/Transport.h"

namespace resip
{

class UapTransport : public InternalTransport
{
public:
    enum ConnectionState
    {
        NewMessage = 0,
        ReadingHeaders = 1,
        PartialBody = 2
    };

    UapTransport(Fifo<TransactionMessage>& fifo, int portNum, IpVersion version,
                 const Data& interfaceObj);
    ~UapTransport() override;

    void process(FdSet& fdset) override;
    void buildFdSet(FdSet& fdset) override;
    TransportType transport() const override { return UDP; }
    bool isReliable() const override { return false; }

    // One connection attempt over the address list; it completes in
    // process() (connects never block the stack thread).
    void UapConnect();
    // While not connected: plans, waits for or starts the next attempt.
    void UapReConnect();
    int read(char* buf, unsigned count);
    void CloseSocket();
    void preparseNewBytes(const char* bytes, int count);

    bool isConnected() const { return mConnected; }
    ConnectionState receiveState() const { return static_cast<ConnectionState>(mFramer.state()); }
    int attemptCount() const { return mAttemptCount; }
    time_t nextAttemptTime() const { return mNextAttemptTime; }

    // The planned wait in whole seconds after n planned delays, with r =
    // rand() mod 10.
    static int reconnectDelay(int n, int r);

    static std::vector<sockaddr_in> uap_addresses;
    static void (*uap_reconnect_callback)(void*);
    static void* reconnect_data;
    static void (*uap_connection_failed_callback)(intptr_t);
    static intptr_t connection_failed_data;
    static const char* const connectionStates[3];

    // A single address that does not answer is given up after this long.
    static const unsigned long ConnectTimeoutMs = 5000;

private:
    void ResetReconnectTime();
    void startAttempt(std::size_t index);
    void attemptFailed();
    void attemptSucceeded();
    void deliver(const Data& bytes, bool fromPartialBody);

    IpVersion mIpVersion;
    bool mConnected = false;
    bool mConnecting = false;
    bool mReconnecting = false;
    std::size_t mAddressIndex = 0;
    uint64_t mConnectDeadline = 0;
    time_t mNextAttemptTime = 0;
    int mAttemptCount = 0;
    StreamFramer mFramer;
    // a message being written: finished before the next one starts
    std::unique_ptr<SendData> mWriting;
    std::size_t mWritten = 0;
};

} // namespace resip
