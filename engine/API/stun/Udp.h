// Plain UDP socket helpers of the STUN code.
#pragma once

namespace brevanto
{

class VocalUdp
{
public:
    // A UDP socket bound to port on interfaceIp (host order; 0 and 127.0.0.1
    // bind all interfaces), or -1.
    static int openPort(unsigned short port, unsigned interfaceIp, bool verbose);
    // True when the whole datagram was sent (port 0: on the connected socket).
    static bool sendMessage(int fd, char* buf, int length, unsigned destIp, unsigned short destPort,
                            bool verbose);
    // Waits up to 500 ms for one datagram; *length is the buffer size on
    // entry and the datagram's size on return. Source in host order.
    static bool getMessage(int fd, char* buf, int* length, unsigned* srcIp, unsigned short* srcPort,
                           bool verbose);
    static void initNetwork();
};

} // namespace brevanto
