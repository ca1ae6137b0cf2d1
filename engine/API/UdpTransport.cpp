/*
 * Keeps the addresses, ports and sockets of a UDP media path and runs the loop that reads them.
 * requestRelay settles the protocol, the local ports and the sockets; the protocol then decides,
 * in the destination and address methods, between the relay's data and the direct peer's.
 * openLinks opens sockets that were not handed over, and thread() waits on both, reads through
 * rtpConnIteration and passes accepted packets to the media engine. The bool methods that can fail
 * return true on failure. Each socket has its own read-write lock, and direct destinations are
 * written under mDestLock.
 */
#include "UdpTransport.h"

#include "MediaEngine.h"
#include "TransportUtils.h"
#include "resip/rutil/Log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/ioctl.h>
#include <unistd.h>

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TRANSPORT

namespace brevanto
{

namespace
{

// Size assumed for the error buffers: clearErr writes this many bytes, so a caller's non-null
// buffer must be at least this long.
const unsigned int kErrSize = 256;
const char* const kInvalidProtocol = "invalid transport protocol specified";

void clearErr(char* errBuf)
{
    if (errBuf)
        std::memset(errBuf, 0, kErrSize);
}

void setErr(char* errBuf, const char* text)
{
    if (errBuf)
        std::snprintf(errBuf, kErrSize, "%s", text);
}

} // namespace

UdpTransport::UdpTransport(const std::string& user, const std::string& domain,
                           const std::string& credential, const std::string& relayHost,
                           MediaEngine* mediaEngine)
    : VrlTransport(user, domain, credential, relayHost, mediaEngine), mLocalRtpPort(0),
      mLocalRtcpPort(0), mRtpSocketGiven(false), mRtcpSocketGiven(false), mRtpSocket(-1),
      mRtcpSocket(-1)
{
}

// The thread calls virtual methods and uses the socket locks of this class, so it has to end here,
// before those members are destroyed.
UdpTransport::~UdpTransport()
{
    shutdown();
    join();
}

// Guard shared by the methods that make no sense on TCP. A true result means the error text is
// already set and the caller just returns true.
bool UdpTransport::refuseTcp(const char* function, char* errBuf)
{
    if (transportProtocol() != VrlTransport_TCP)
        return false;
    setErr(errBuf, kInvalidProtocol);
    ErrLog(<< function << "(): [" << mId << "] " << kInvalidProtocol);
    return true;
}

// Takes the local ports in through rtpPort and rtcpPort, and the two sockets that carry the media.
// Both ports must be non-zero on entry.
bool UdpTransport::requestRelay(VrlTransportProtocol protocol, char* relayAddress,
                                VrlRelayType relayType, unsigned short* rtpPort,
                                unsigned short* rtcpPort, int localSocket1, int localSocket2,
                                char* errBuf)
{
    clearErr(errBuf);
    if (!relayAddress || !rtpPort || !rtcpPort)
    {
        setErr(errBuf, "args to VrlTransport::requestRelay() are null!");
        ErrLog(<< "requestRelay(): [" << mId << "] " << errBuf);
        return true;
    }
    if (protocol == VrlTransport_TCP)
    {
        setErr(errBuf, kInvalidProtocol);
        ErrLog(<< "requestRelay(): [" << mId << "] " << errBuf);
        return true;
    }
    // Stored before the base call and before any address getter runs, since those choose their
    // source by the current protocol.
    transportProtocol(protocol);
    if (*rtpPort == 0 || *rtcpPort == 0)
    {
        setErr(errBuf, "invalid ports specified");
        ErrLog(<< "requestRelay(): [" << mId << "] " << errBuf);
        return true;
    }
    bool failed = false;
    // Copied before the base class gets the same pointers. In direct mode these are the ports that
    // relayRtpPort and relayRtcpPort report.
    mLocalRtpPort = *rtpPort;
    mLocalRtcpPort = *rtcpPort;
    if (protocol == VrlTransport_UDP_NotRelayed)
    {
        // Without a relay, the address passed in is what relayIpAddress returns, and no command is
        // sent.
        mRelayIpAddress = relayAddress;
    }
    else
    {
        // The base class gets -1 for both sockets; this class keeps the real ones itself, below.
        failed = VrlTransport::requestRelay(protocol, relayAddress, relayType, rtpPort, rtcpPort,
                                            -1, -1, errBuf);
    }
    // Set whatever the descriptor's value and even when the relay request failed, so openLinks
    // opens no socket of its own after this point.
    mRtpSocketGiven = true;
    rtpConnSocket(localSocket1);
    mRtcpSocketGiven = true;
    rtcpConnSocket(localSocket2);
    return failed;
}

// With a relay, the base class handles the new destination. In direct mode it is just stored and
// localAddress is not used.
bool UdpTransport::setDestination(const std::string& destAddress, unsigned short rtpPort,
                                  unsigned short rtcpPort, const std::string& localAddress,
                                  char* errBuf)
{
    clearErr(errBuf);
    if (refuseTcp("setDestination", errBuf))
        return true;
    if (transportProtocol() == VrlTransport_UDP_Relayed)
        return VrlTransport::setDestination(destAddress, rtpPort, rtcpPort, localAddress, errBuf);
    // One lock spans the three writes, so another holder of mDestLock cannot see a new address
    // with an old port.
    resip::Lock lock(mDestLock);
    mDestIpAddress = destAddress;
    mDestRtpPort = rtpPort;
    mDestRtcpPort = rtcpPort;
    return false;
}

// Same split as setDestination: in direct mode a redirect is no more than overwriting the stored
// destination.
bool UdpTransport::redirectDestination(const std::string& destAddress, unsigned short rtpPort,
                                       unsigned short rtcpPort, const std::string& localAddress,
                                       char* errBuf)
{
    clearErr(errBuf);
    if (refuseTcp("redirectDestination", errBuf))
        return true;
    if (transportProtocol() == VrlTransport_UDP_Relayed)
        return VrlTransport::redirectDestination(destAddress, rtpPort, rtcpPort, localAddress,
                                                 errBuf);
    resip::Lock lock(mDestLock);
    mDestIpAddress = destAddress;
    mDestRtpPort = rtpPort;
    mDestRtcpPort = rtcpPort;
    return false;
}

// In direct mode there is no allocation to release, so the call succeeds at once. The sockets stay
// open; closeLinks closes them.
bool UdpTransport::teardownRelay(char* errBuf)
{
    clearErr(errBuf);
    if (refuseTcp("teardownRelay", errBuf))
        return true;
    if (transportProtocol() == VrlTransport_UDP_Relayed)
        return VrlTransport::teardownRelay(errBuf);
    return false;
}

// With a relay, packets go to and come from the relay rather than the peer. rtpConnIteration
// compares senders with this result, so it must name the host that really sends.
std::string UdpTransport::destIpAddress()
{
    if (transportProtocol() == VrlTransport_UDP_Relayed)
        return BrevantoDNS::addr2str(mControlAddress);
    return VrlTransport::destIpAddress();
}

unsigned short UdpTransport::destRtpPort()
{
    if (transportProtocol() == VrlTransport_UDP_Relayed)
        return mRelayRtpPort;
    return VrlTransport::destRtpPort();
}

unsigned short UdpTransport::destRtcpPort()
{
    if (transportProtocol() == VrlTransport_UDP_Relayed)
        return mRelayRtcpPort;
    return VrlTransport::destRtcpPort();
}

// Needs no protocol test, because direct mode writes its address into the same member in
// requestRelay.
std::string UdpTransport::relayIpAddress()
{
    return mRelayIpAddress;
}

// Direct mode has no relay port, so the local port from requestRelay takes its place.
unsigned short UdpTransport::relayRtpPort()
{
    if (transportProtocol() == VrlTransport_UDP_Relayed)
        return mRelayRtpPort;
    return mLocalRtpPort;
}

unsigned short UdpTransport::relayRtcpPort()
{
    if (transportProtocol() == VrlTransport_UDP_Relayed)
        return mRelayRtcpPort;
    return mLocalRtcpPort;
}

// Switches between the relayed and direct UDP modes without touching sockets, ports or addresses.
// The getters follow the new protocol from their next call.
bool UdpTransport::mutateIf(VrlTransportProtocol protocol)
{
    if (protocol == VrlTransport_TCP)
    {
        ErrLog(<< "mutateIf(): [" << mId << "] cannot mutate udp --> tcp");
        return true;
    }
    if (protocol != transportProtocol())
        transportProtocol(protocol);
    return false;
}

// Opens and binds what requestRelay did not supply, RTP first, on the stored local ports.
bool UdpTransport::openLinks(char* errBuf)
{
    clearErr(errBuf);
    if (refuseTcp("openLinks", errBuf))
        return true;
    bool failed = false;
    if (!mRtpSocketGiven)
    {
        int sock = -1;
        failed = TransportUtils::openUdpConn(mLocalRtpPort, false, -1, -1, &sock, errBuf, true);
        rtpConnSocket(failed ? -1 : sock);
    }
    // Skipped once RTP has failed, which leaves the first error text in place.
    if (!failed && !mRtcpSocketGiven)
    {
        int sock = -1;
        failed = TransportUtils::openUdpConn(mLocalRtcpPort, false, -1, -1, &sock, errBuf, true);
        rtcpConnSocket(failed ? -1 : sock);
    }
    if (failed)
    {
        ErrLog(<< "openLinks(): [" << mId << "] " << errBuf);
        // closeLinks clears the buffer it is given, so it gets a separate one and the caller keeps
        // the reason of the failure. If RTP opened and RTCP did not, this closes the RTP socket
        // again.
        char own[kErrSize];
        closeLinks(own);
    }
    return failed;
}

// Closes both sockets, including those handed over in requestRelay, so their ownership lies here.
// A second call finds -1 and closes nothing twice.
bool UdpTransport::closeLinks(char* errBuf)
{
    clearErr(errBuf);
    if (refuseTcp("closeLinks", errBuf))
        return true;
    {
        // Closing and resetting under one write lock keeps the getter from returning a descriptor
        // that is already closed. The scope ends before the RTCP lock is taken, so the two locks
        // are not held together.
        resip::WriteLock lock(mRtpSocketLock);
        if (mRtpSocket >= 0)
            ::close(mRtpSocket);
        mRtpSocket = -1;
    }
    {
        resip::WriteLock lock(mRtcpSocketLock);
        if (mRtcpSocket >= 0)
            ::close(mRtcpSocket);
        mRtcpSocket = -1;
    }
    return VrlTransport::closeLinks(errBuf);
}

int UdpTransport::rtpConnSocket()
{
    resip::ReadLock lock(mRtpSocketLock);
    return mRtpSocket;
}

int UdpTransport::rtcpConnSocket()
{
    resip::ReadLock lock(mRtcpSocketLock);
    return mRtcpSocket;
}

// Replaces the descriptor without closing the former one.
void UdpTransport::rtpConnSocket(int sock)
{
    resip::WriteLock lock(mRtpSocketLock);
    mRtpSocket = sock;
}

void UdpTransport::rtcpConnSocket(int sock)
{
    resip::WriteLock lock(mRtcpSocketLock);
    mRtcpSocket = sock;
}

void UdpTransport::resetShutdownFlag()
{
    clearShutdown();
}

void UdpTransport::rtpConnSetup()
{
    InfoLog(<< "rtpConnSetup(): [" << mId << "] our destination rtp address is: " << destIpAddress()
            << ":" << destRtpPort());
}

void UdpTransport::rtcpConnSetup()
{
    InfoLog(<< "rtcpConnSetup(): [" << mId
            << "] our destination rtcp address is: " << destIpAddress() << ":" << destRtcpPort());
}

// Receives one datagram. With allocate set, a buffer is created and the caller must free() it;
// otherwise *buffer is the caller's and *length its capacity on entry. A false return means the
// read worked, not that the packet is wanted: accepted tells that. On failure accepted may still
// be true, so check the return value first.
bool UdpTransport::rtpConnIteration(void** buffer, long* length, bool* accepted, bool allocate,
                                    bool rtcp)
{
    if (allocate)
    {
        *buffer = nullptr;
        *length = 0;
    }
    else
    {
        std::memset(*buffer, 0, static_cast<size_t>(*length));
    }
    if (accepted)
        *accepted = true;
    if (transportProtocol() == VrlTransport_TCP)
    {
        ErrLog(<< "rtpConnIteration(): [" << mId << "] invalid transport type VrlTransport_TCP");
        return true;
    }
    const int sock = rtcp ? rtcpConnSocket() : rtpConnSocket();
    if (allocate)
    {
        // FIONREAD gives the size to allocate. One zeroed byte is added: 172 queued bytes get a
        // 173-byte buffer, so the data is followed by a zero.
        int queued = 0;
        if (::ioctl(sock, FIONREAD, &queued) != 0)
        {
            ErrLog(<< "rtpConnIteration(): [" << mId << "] ioctl error: " << errno);
            return true;
        }
        *buffer = std::calloc(static_cast<size_t>(queued) + 1, 1);
        *length = queued;
    }
    sockaddr_storage from;
    // Zeroed so that a sender address left unfilled fails the family test below instead of being
    // read as garbage.
    std::memset(&from, 0, sizeof(from));
    unsigned int fromLen = sizeof(from);
    const int count = TransportUtils::recvFrom(sock, static_cast<char*>(*buffer), *length,
                                               reinterpret_cast<sockaddr*>(&from), &fromLen, false);
    *length = count;
    if (count < 0)
    {
        ErrLog(<< "rtpConnIteration(): [" << mId << "] failed to receive data. recvd: " << count);
        if (allocate)
        {
            std::free(*buffer);
            *buffer = nullptr;
        }
        return true;
    }
    bool ok = true;
    if (from.ss_family != AF_INET)
    {
        ErrLog(<< "rtpConnIteration(): [" << mId << "] Invalid address family!");
        ok = false;
    }
    else
    {
        const sockaddr_in* sender = reinterpret_cast<const sockaddr_in*>(&from);
        char text[INET_ADDRSTRLEN] = {0};
        // The comparison is textual, so the destination must be in the same dotted form that
        // inet_ntop writes; a host name would never match.
        inet_ntop(AF_INET, &sender->sin_addr, text, sizeof(text));
        const unsigned short port = ntohs(sender->sin_port);
        // Only the expected peer's address may feed the stream; its port
        // may differ (a NAT may pick another one).
        if (destIpAddress() != text)
        {
            DebugLog(<< "rtpConnIteration(): [" << mId << "] stray udp data ignored from " << text
                     << ":" << port);
            ok = false;
        }
    }
    if (accepted)
        *accepted = ok;
    // A rejected packet leaves a null buffer in this mode, while *length still holds the received
    // count. A caller's own buffer keeps the data.
    if (allocate && !ok)
    {
        std::free(*buffer);
        *buffer = nullptr;
    }
    return false;
}

void UdpTransport::thread()
{
    if (!mInitialized)
    {
        ErrLog(<< "thread(): [" << mId << "] cannot call this func before calling init()");
        return;
    }
    rtpConnSetup();
    // Read once, before the loop, so the sockets must be in place before the thread starts.
    const int rtpSock = rtpConnSocket();
    const int rtcpSock = rtcpConnSocket();
    // select() wants the highest descriptor plus one: sockets 20 and 21 give 22. A missing socket
    // is -1 and never wins over a real one.
    const int nfds = (rtpSock > rtcpSock ? rtpSock : rtcpSock) + 1;
    char packet[MAX_PACKET + 1];
    bool failed = false;
    while (!isShutdown())
    {
        // With nothing to select on, the thread idles in quarter-second waits that a stop request
        // can end.
        if (rtpSock < 0 && rtcpSock < 0)
        {
            waitForShutdown(250);
            continue;
        }
        fd_set readSet;
        FD_ZERO(&readSet);
        if (rtpSock >= 0)
            FD_SET(rtpSock, &readSet);
        if (rtcpSock >= 0)
            FD_SET(rtcpSock, &readSet);
        // Bounds the wait to 250 ms, so a stop request is noticed without any traffic.
        timeval tv = {0, 250000};
        char err[kErrSize];
        if (TransportUtils::Select(nfds, &readSet, nullptr, nullptr, &tv, err) <= 0)
            continue;
        const bool rtp = rtpSock >= 0 && FD_ISSET(rtpSock, &readSet);
        const bool rtcpReady = rtcpSock >= 0 && FD_ISSET(rtcpSock, &readSet);
        if (!rtp && !rtcpReady)
            continue;
        // Reset on each pass, since rtpConnIteration overwrites it with the received count.
        long length = MAX_PACKET;
        void* buffer = packet;
        bool accepted = false;
        // One packet per pass, RTP first. If both sockets are ready, the RTCP packet stays queued
        // for a pass in which RTP is not. A receive failure ends the thread, while a stray packet
        // is merely skipped.
        if (rtpConnIteration(&buffer, &length, &accepted, false, !rtp))
        {
            failed = true;
            break;
        }
        if (!accepted || length <= 0 || !mMediaEngine)
            continue;
        // A packet the engine rejects costs a warning and the loop goes on.
        if (rtp)
        {
            if (mMediaEngine->receivedRtpPacket(mChannel, packet, static_cast<int>(length)))
                WarningLog(<< "thread(): [" << mId << "] receivedRtpPacket failed");
        }
        else if (mMediaEngine->receivedRtcpPacket(mChannel, packet, static_cast<int>(length)))
        {
            WarningLog(<< "thread(): [" << mId << "] receivedRtcpPacket failed");
        }
    }
    DebugLog(<< "thread(): [" << mId << "] [exiting] failed: " << failed);
}

} // namespace brevanto
