// The media engine's send transport: the audio kit hands it every outgoing
// RTP and RTCP packet of one voice channel, and it sends them over sockets
// that the media transports own: two UDP sockets, or the relay's TCP link,
// on which each RTP packet is framed as eight ASCII decimal digits of its
// length, one blank and the packet.
#pragma once

#include "resip/rutil/Lockable.h"
#include "voiceengine/GipsVoiceEngineLib.h"

#include <string>

#include <netinet/in.h>

namespace brevanto
{

class MediaEngine;

class MediaEngineExtTransport : public GIPS_transport
{
public:
    enum MeExtTransportVariant
    {
        ME_EXT_TRANSPORT_UDP = 0,
        ME_EXT_TRANSPORT_VRL_TCP = 1
    };

    // Length digits and blank before each packet on the TCP link.
    static const int FRAME_HEADER_SIZE = 9;
    // Longest RTP packet that goes on the TCP link; the relay link's readers
    // take no longer one.
    static const int MAX_FRAMED_PACKET = 2048;
    static const int PING_SIZE = 32;

    // Variant UDP sends the ping datagram (32 blanks) to each destination.
    MediaEngineExtTransport(MeExtTransportVariant variant, MediaEngine* engine,
                            std::string destination, unsigned short rtpPort,
                            unsigned short rtcpPort, int rtpSocket, int rtcpSocket);
    ~MediaEngineExtTransport() override;

    // Bytes sent (the 9 header bytes count on the TCP link), 0 when nothing
    // was sent.
    int SendPacket(int channel, const void* data, int length) override;
    // Nothing is sent on the TCP link: answers 0.
    int SendRTCPPacket(int channel, const void* data, int length) override;

    // New destination for both UDP sends; always false.
    bool redirectUdpTransportDest(std::string destination, unsigned short rtpPort,
                                  unsigned short rtcpPort, std::string text, char* msg);

    // Writes the frame of one packet into frame (FRAME_HEADER_SIZE +
    // MAX_FRAMED_PACKET bytes); answers its length, or -1 for a packet that
    // is longer than MAX_FRAMED_PACKET or has a negative length.
    static int buildFrame(const void* data, int length, char* frame);

    MeExtTransportVariant variant() const { return mVariant; }

private:
    static sockaddr_in makeAddress(const std::string& destination, unsigned short port);

    resip::RWMutex mSendLock;
    resip::RWMutex mDestinationLock;
    int mRtpSocket;
    int mRtcpSocket;
    MeExtTransportVariant mVariant;
    MediaEngine* mEngine;
    std::string mDestination;
    sockaddr_in mRtpDestination;
    sockaddr_in mRtcpDestination;
};

} // namespace brevanto
