// The media engine's send transport over UDP or the relay's TCP link.
#include "MediaEngineExtTransport.h"

#include "MediaEngine.h"
#include "TransportUtils.h"
#include "resip/rutil/Log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <sys/select.h>
#include <sys/socket.h>

// Carries the kit's outgoing packets either as UDP datagrams or as length-prefixed frames on one
// TCP link, chosen by the variant given at construction. Over UDP, RTP and RTCP each have their
// own socket and destination; redirectUdpTransportDest can change both destinations while packets
// are being sent, guarded by mDestinationLock. Over TCP only RTP packets are sent, and mSendLock
// keeps each frame's writes together. The socket helpers answer true on failure, while the two
// local send functions turn that round and answer true on success.
#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TRANSPORT

namespace brevanto
{

namespace
{
// The whole frame on the TCP link: a partial write would break the framing,
// so the rest follows as long as the link takes it.
bool sendFrame(int sock, const char* frame, long length, long* sent, char* error)
{
    *sent = 0;
    // Each pass continues at the first unsent byte: if 100 of 169 bytes went out, the next write
    // starts at offset 100 with 69 left.
    while (*sent < length)
    {
        long n = 0;
        if (TransportUtils::sendBuffer(sock, frame + *sent, length - *sent, &n, error, nullptr))
            return false;
        // A write that makes no progress ends the loop; otherwise it could spin forever on a link
        // that takes nothing.
        if (n <= 0)
            return false;
        *sent += n;
    }
    return true;
}
// One datagram through the socket utilities; true when it went out. A
// refused sendto counts as nothing sent.
bool sendDatagram(int sock, sockaddr_in* dest, const void* data, long length, long* sent,
                  char* error, size_t errorSize)
{
    *sent = 0;
    if (TransportUtils::sendToBuffer(sock, dest, sizeof(*dest), data, length, sent, error))
        return false;
    // The helper can report success and still leave a negative count. It is reset to 0 because
    // SendPacket and SendRTCPPacket return this count to the kit.
    if (*sent < 0)
    {
        std::snprintf(error, errorSize, "sendto failed: %s", std::strerror(errno));
        *sent = 0;
        return false;
    }
    // True does not promise the full length; callers compare sent with length themselves.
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
    // inet_pton takes only dotted IPv4 text and resolves no names. Anything else, an empty string
    // included, gives INADDR_ANY instead of an error.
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
    // The pings below go out without a length header, which would break the framing on the TCP
    // link, so only UDP sends them.
    if (variant != ME_EXT_TRANSPORT_UDP)
        return;
    char ping[PING_SIZE];
    std::memset(ping, ' ', sizeof(ping));
    char error[256];
    long sent = 0;
    // One blank packet leaves from each socket. A failure is only logged, and the transport is
    // still usable afterwards.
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

// Writes the length as eight zero-padded digits, then blanks up to FRAME_HEADER_SIZE, then the
// packet. A 160-byte packet starts with 00000160, and the result is FRAME_HEADER_SIZE + 160.
int MediaEngineExtTransport::buildFrame(const void* data, int length, char* frame)
{
    if (length < 0 || length > MAX_FRAMED_PACKET)
        return -1;
    // Blanks the full maximum size whatever the packet's length, so the caller's buffer must
    // always have room for FRAME_HEADER_SIZE + MAX_FRAMED_PACKET bytes.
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
    // sendFrame can fail without writing a text of its own, so the buffer must start as an empty
    // string for the log line below.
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
        // A frame may need several writes; without the lock, another thread's frame could land
        // between them and the receiver would lose the frame boundaries.
        resip::WriteLock lock(mSendLock);
        ok = sendFrame(mRtpSocket, frame, frameLength, &sent, error);
    }
    else
    {
        resip::ReadLock lock(mDestinationLock);
        ok = sendDatagram(mRtpSocket, &mRtpDestination, data, length, &sent, error, sizeof(error));
        if (ok && sent != length)
            WarningLog(<< "SendPacket(): failed to send all " << length << " bytes received. sent "
                       << sent);
    }
    // Both locks are already released here, so the listeners run without blocking other senders or
    // a redirect.
    if (!ok)
        ErrLog(<< "SendPacket(): " << error);
    else
        MediaEngine::fireMicAudioIntensityListeners();
    // On the TCP link this count includes the frame header, so it is larger than length after a
    // full send.
    return static_cast<int>(sent);
}

int MediaEngineExtTransport::SendRTCPPacket(int /*channel*/, const void* data, int length)
{
    // RTCP is not carried on the TCP link; the packet is dropped and 0 bytes are reported.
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
    // Both addresses change under one write lock, so a sender never reads a half-written address.
    // The TCP variant sends without using them, so a redirect has no effect on its packets.
    resip::WriteLock lock(mDestinationLock);
    mDestination = destination;
    mRtpDestination = makeAddress(destination, rtpPort);
    mRtcpDestination = makeAddress(destination, rtcpPort);
    return false;
}

} // namespace brevanto
