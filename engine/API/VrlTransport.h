// The media relay's client for one media stream. Each control command (AL2
// allocate, SD2 set destination, RD2 redirect, TD2 tear down) travels on a
// short TCP connection of its own as one Blowfish-enciphered, hex-encoded
// line, and its reply comes back the same way. For a TCP relay the
// connection of a successful SD2 stays open as the relay link: the media
// engine writes the stream's framed RTP onto it and the receive thread reads
// the frames arriving on it.
#pragma once

#include "BrevantoDNS.h"
#include "resip/rutil/Lockable.h"
#include "resip/rutil/ThreadIf.h"

#include <cstdint>
#include <string>
#include <vector>

class VrlCmdResponseObject;

namespace brevanto
{

class CBlowFish;
class MediaEngine;

class VrlTransport : public resip::ThreadIf
{
public:
    enum VrlTransportProtocol
    {
        VrlTransport_UDP_Relayed = 0,
        VrlTransport_UDP_NotRelayed = 1,
        VrlTransport_TCP = 2
    };

    enum VrlRelayType
    {
        VrlRelay_FT = 0,
        VrlRelay_RTP = 1
    };

    // Longest control line, line feed included.
    static const unsigned int MAX_LINE = 2048;
    // One packet read from the link, frame header included.
    static const unsigned int MAX_PACKET = 2048;

    VrlTransport(const std::string& user, const std::string& domain, const std::string& credential,
                 const std::string& relayHost, MediaEngine* mediaEngine);
    ~VrlTransport() override;

    bool init(char* errBuf);
    bool writeData(int sock, const char* text, unsigned int length, char* errBuf);
    bool readData(int sock, char* reply, unsigned int size, char* errBuf);

    void thread() override;

    virtual bool requestRelay(VrlTransportProtocol protocol, char* relayAddress,
                              VrlRelayType relayType, unsigned short* rtpPort,
                              unsigned short* rtcpPort, int localSocket1, int localSocket2,
                              char* errBuf);
    virtual bool setDestination(const std::string& destAddress, unsigned short rtpPort,
                                unsigned short rtcpPort, const std::string& localAddress,
                                char* errBuf);
    virtual std::string destIpAddress();
    virtual unsigned short destRtpPort();
    virtual unsigned short destRtcpPort();
    virtual std::string relayIpAddress();
    virtual unsigned short relayRtpPort();
    virtual unsigned short relayRtcpPort();
    virtual bool mutateIf(VrlTransportProtocol protocol);
    virtual bool redirectDestination(const std::string& destAddress, unsigned short rtpPort,
                                     unsigned short rtcpPort, const std::string& localAddress,
                                     char* errBuf);
    virtual bool openLinks(char* errBuf);
    virtual bool closeLinks(char* errBuf);
    virtual bool teardownRelay(char* errBuf);
    virtual bool setMediaEngineChannel(int channel, char* errBuf);
    virtual int rtpConnSocket();
    virtual int rtcpConnSocket();
    virtual void rtpConnSocket(int sock);
    virtual void rtcpConnSocket(int sock);
    virtual void resetShutdownFlag();
    virtual void rtpConnSetup();
    virtual void rtcpConnSetup();
    virtual bool rtpConnIteration(void** buffer, long* length, bool* accepted, bool allocate,
                                  bool rtcp);
    virtual VrlTransportProtocol transportProtocol();
    virtual void transportProtocol(VrlTransportProtocol protocol);

protected:
    // Sends the request text on an open control connection, reads and
    // parses the reply into reply and judges its status.
    bool exchange(int sock, const std::string& requestText, VrlCmdResponseObject& reply,
                  char* errBuf);
    // SD2 or RD2; the connection of a successful SD2 becomes the link.
    bool destinationCommand(bool redirect, const std::string& destAddress, unsigned short rtpPort,
                            unsigned short rtcpPort, char* errBuf);
    bool notInitialized(const char* function, char* errBuf);
    void closeLinkSocket();

    uint64_t mId;
    std::string mRelayHost;
    BrevantoDNS::ipv4_addr mControlAddress;
    std::vector<BrevantoDNS::ipv4_addr> mRelayAddresses;
    std::vector<BrevantoDNS::ipv4_addr>::iterator mRelayAddressPos;
    std::string mUser;
    std::string mDomain;
    std::string mCredential;
    std::string mUserPass;
    MediaEngine* mMediaEngine;
    bool mInitialized;
    bool mControlAddressSet;
    int mChannel;
    std::string mRelayId;
    CBlowFish* mCipher;
    VrlTransportProtocol mTransportProtocol;
    unsigned short mRelayRtpPort;
    unsigned short mRelayRtcpPort;
    std::string mDestIpAddress;
    std::string mRelayIpAddress;
    unsigned short mDestRtpPort;
    unsigned short mDestRtcpPort;
    int mLinkSocket;
    resip::RWMutex mSocketLock;
    resip::RWMutex mProtocolLock;
    // Keeps the destination fields whole while a direct stream's redirect
    // writes them and the receive thread reads them.
    resip::Mutex mDestLock;
};

} // namespace brevanto
