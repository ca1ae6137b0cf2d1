// The media engine's send transport over UDP or the relay's TCP link.
#include "MediaEngineExtTransport.h"

#include "MediaEngine.h"
#include "resip/rutil/Log.h"
#include "resip/rutil/Timer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <sys/select.h>
#include <sys/socket.h>

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TRANSPORT

namespace brevanto
{

namespace
{
// Waits until the socket is writable, at most ms milliseconds.
bool waitWritable(int sock, long ms, char* error, size_t errorSize)
{
    if (sock < 0 || sock >= FD_SETSIZE)
    {
        std::snprintf(error, errorSize, "invalid socket %d", sock);
        return false;
    }
    for (;;)
    {
        fd_set writeSet;
        FD_ZERO(&writeSet);
        FD_SET(sock, &writeSet);
        struct timeval tv;
        tv.tv_sec = ms / 1000;
        tv.tv_usec = (ms % 1000) * 1000;
        int ready = select(sock + 1, nullptr, &writeSet, nullptr, &tv);
        if (ready > 0)
            return true;
        if (ready == 0)
        {
            std::snprintf(error, errorSize, "socket not writable in time");
            return false;
        }
        if (errno != EINTR)
        {
            std::snprintf(error, errorSize, "select failed: %s", std::strerror(errno));
            return false;
        }
    }
}

// The whole buffer on a stream socket within one second; a partial write
// would break the framing, so the rest follows as the socket takes it.
bool sendStream(int sock, const char* data, long length, long* sent, char* error, size_t errorSize)
{
    *sent = 0;
    uint64_t deadline = resip::Timer::getTimeMs() + 1000;
    while (*sent < length)
    {
        uint64_t now = resip::Timer::getTimeMs();
        if (now >= deadline)
        {
            std::snprintf(error, errorSize, "send timed out after %ld of %ld bytes", *sent, length);
            return false;
        }
        if (!waitWritable(sock, static_cast<long>(deadline - now), error, errorSize))
            return false;
        ssize_t n = ::send(sock, data + *sent, length - *sent, MSG_NOSIGNAL);
        if (n < 0)
        {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            std::snprintf(error, errorSize, "send failed: %s", std::strerror(errno));
            return false;
        }
        *sent += n;
    }
    return true;
}

// One datagram once the socket is writable (at most 10 seconds).
bool sendDatagram(int sock, const sockaddr_in* dest, const void* data, long length, long* sent,
                  char* error, size_t errorSize)
{
    *sent = 0;
    if (!waitWritable(sock, 10000, error, errorSize))
        return false;
    ssize_t n = ::sendto(sock, data, length, MSG_NOSIGNAL,
                         reinterpret_cast<const struct sockaddr*>(dest), sizeof(*dest));
    if (n < 0)
    {
        std::snprintf(error, errorSize, "sendto failed: %s", std::strerror(errno));
        return false;
    }
    *sent = n;
    return true;
}
} // namespace

sockaddr_in MediaEngineExtTransport::makeAddress(const std::string& destination,
                                                 unsigned short port)
{
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, destination.c_str(), &address.sin_addr) != 1)
        address.sin_addr.s_addr = htonl(INADDR_ANY);
    return address;
}

MediaEngineExtTransport::MediaEngineExtTransport(MeExtTransportVariant variant, MediaEngine* engine,
                                                 std::string destination, unsigned short rtpPort,
                                                 unsigned short rtcpPort, int rtpSocket,
                                                 int rtcpSocket)
    : mRtpSocket(rtpSocket), mRtcpSocket(rtcpSocket), mVariant(variant), mEngine(engine),
      mDestination(destination), mRtpDestination(makeAddress(destination, rtpPort)),
      mRtcpDestination(makeAddress(destination, rtcpPort))
{
    DebugLog(<< "MediaEngineExtTransport(): [called] variant: " << variant
             << " destination: " << destination << " rtp: " << rtpPort << " rtcp: " << rtcpPort);
    if (variant != ME_EXT_TRANSPORT_UDP)
        return;
    char ping[PING_SIZE];
    std::memset(ping, ' ', sizeof(ping));
    char error[256];
    long sent = 0;
    if (sendDatagram(mRtpSocket, &mRtpDestination, ping, sizeof(ping), &sent, error, sizeof(error)))
        DebugLog(<< "MediaEngineExtTransport(): rtp_ping bytes sent: " << sent);
    else
        WarningLog(<< "MediaEngineExtTransport(): sending null packet failed! " << error);
    if (sendDatagram(mRtcpSocket, &mRtcpDestination, ping, sizeof(ping), &sent, error,
                     sizeof(error)))
        DebugLog(<< "MediaEngineExtTransport(): rtcp_ping bytes sent: " << sent);
    else
        WarningLog(<< "MediaEngineExtTransport(): sending null packet failed! " << error);
}

MediaEngineExtTransport::~MediaEngineExtTransport()
{
    DebugLog(<< "~MediaEngineExtTransport(): [called]");
}

int MediaEngineExtTransport::buildFrame(const void* data, int length, char* frame)
{
    if (length < 0 || length > MAX_FRAMED_PACKET)
        return -1;
    std::memset(frame, ' ', FRAME_HEADER_SIZE + MAX_FRAMED_PACKET);
    char digits[16];
    std::snprintf(digits, sizeof(digits), "%08d", length);
    std::memcpy(frame, digits, 8);
    frame[8] = ' ';
    if (length > 0)
        std::memcpy(frame + FRAME_HEADER_SIZE, data, length);
    return FRAME_HEADER_SIZE + length;
}

int MediaEngineExtTransport::SendPacket(int /*channel*/, const void* data, int length)
{
    char error[256];
    error[0] = '\0';
    long sent = 0;
    bool ok;
    if (mVariant == ME_EXT_TRANSPORT_VRL_TCP)
    {
        char frame[FRAME_HEADER_SIZE + MAX_FRAMED_PACKET];
        int frameLength = buildFrame(data, length, frame);
        if (frameLength < 0)
        {
            WarningLog(<< "SendPacket(): packet of " << length
                       << " bytes too long for the tcp link, dropped");
            return 0;
        }
        resip::WriteLock lock(mSendLock);
        ok = sendStream(mRtpSocket, frame, frameLength, &sent, error, sizeof(error));
    }
    else
    {
        resip::ReadLock lock(mDestinationLock);
        ok = sendDatagram(mRtpSocket, &mRtpDestination, data, length, &sent, error, sizeof(error));
        if (ok && sent != length)
            WarningLog(<< "SendPacket(): failed to send all " << length << " bytes received. sent "
                       << sent);
    }
    if (!ok)
        ErrLog(<< "SendPacket(): " << error);
    else
        MediaEngine::fireMicAudioIntensityListeners();
    return static_cast<int>(sent);
}

int MediaEngineExtTransport::SendRTCPPacket(int /*channel*/, const void* data, int length)
{
    if (mVariant == ME_EXT_TRANSPORT_VRL_TCP)
        return 0;
    char error[256];
    long sent = 0;
    resip::ReadLock lock(mDestinationLock);
    if (!sendDatagram(mRtcpSocket, &mRtcpDestination, data, length, &sent, error, sizeof(error)))
        ErrLog(<< "SendRTCPPacket(): " << error);
    else if (sent != length)
        WarningLog(<< "SendRTCPPacket(): failed to send all " << length << " bytes received. sent "
                   << sent);
    return static_cast<int>(sent);
}

bool MediaEngineExtTransport::redirectUdpTransportDest(std::string destination,
                                                       unsigned short rtpPort,
                                                       unsigned short rtcpPort,
                                                       std::string /*text*/, char* /*msg*/)
{
    resip::WriteLock lock(mDestinationLock);
    mDestination = destination;
    mRtpDestination = makeAddress(destination, rtpPort);
    mRtcpDestination = makeAddress(destination, rtcpPort);
    return false;
}

} // namespace brevanto
