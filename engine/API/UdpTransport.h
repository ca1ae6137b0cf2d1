// The media transport of a UDP connection pair: one stream's RTP and RTCP on
// two UDP sockets, straight to the peer or through a relay allocation whose
// control commands the relay client base sends. The receive thread hands
// what comes from the expected peer to the media engine.
#pragma once

#include "VrlTransport.h"

namespace brevanto
{

class UdpTransport : public VrlTransport
{
public:
    UdpTransport(const std::string& user, const std::string& domain, const std::string& credential,
                 const std::string& relayHost, MediaEngine* mediaEngine);
    ~UdpTransport() override;

    void thread() override;

    bool requestRelay(VrlTransportProtocol protocol, char* relayAddress, VrlRelayType relayType,
                      unsigned short* rtpPort, unsigned short* rtcpPort, int localSocket1,
                      int localSocket2, char* errBuf) override;
    bool setDestination(const std::string& destAddress, unsigned short rtpPort,
                        unsigned short rtcpPort, const std::string& localAddress,
                        char* errBuf) override;
    std::string destIpAddress() override;
    unsigned short destRtpPort() override;
    unsigned short destRtcpPort() override;
    std::string relayIpAddress() override;
    unsigned short relayRtpPort() override;
    unsigned short relayRtcpPort() override;
    bool mutateIf(VrlTransportProtocol protocol) override;
    bool redirectDestination(const std::string& destAddress, unsigned short rtpPort,
                             unsigned short rtcpPort, const std::string& localAddress,
                             char* errBuf) override;
    bool openLinks(char* errBuf) override;
    bool closeLinks(char* errBuf) override;
    bool teardownRelay(char* errBuf) override;
    int rtpConnSocket() override;
    int rtcpConnSocket() override;
    void rtpConnSocket(int sock) override;
    void rtcpConnSocket(int sock) override;
    void resetShutdownFlag() override;
    void rtpConnSetup() override;
    void rtcpConnSetup() override;
    bool rtpConnIteration(void** buffer, long* length, bool* accepted, bool allocate,
                          bool rtcp) override;

protected:
    // True (with the text) when the media path is the relay's TCP link.
    bool refuseTcp(const char* function, char* errBuf);

    unsigned short mLocalRtpPort;
    unsigned short mLocalRtcpPort;
    bool mRtpSocketGiven;
    bool mRtcpSocketGiven;
    int mRtpSocket;
    int mRtcpSocket;
    resip::RWMutex mRtcpSocketLock;
    resip::RWMutex mRtpSocketLock;
};

} // namespace brevanto
