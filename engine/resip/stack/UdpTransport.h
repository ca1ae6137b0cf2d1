// SIP over UDP: one datagram per message.
#pragma once

#include "resip/stack/Transport.h"

namespace resip
{

// One polling cycle is buildFdSet() before the wait and process() after it, with the same fd set.
class UdpTransport : public InternalTransport
{
public:
    UdpTransport(Fifo<TransactionMessage>& rxFifo, int portNum, IpVersion version,
                 const Data& interfaceObj);
    ~UdpTransport() override;

    TransportType transport() const override { return UDP; }
    bool isReliable() const override { return false; }
    void buildFdSet(FdSet& fdset) override;
    void process(FdSet& fdset) override;

    // Receive limit of process(), equal to the largest value of UDP's 16-bit length field.
    static const std::size_t MaxDatagram = 65535;
};

} // namespace resip
