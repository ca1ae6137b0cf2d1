// The media endpoint of one call: an RTP/RTCP socket pair on the local
// binding address with the relay transport that carries the call's media
// straight to the peer or through a relay allocation. The pair tells the SDP
// which public address and ports to offer, where to send, and when media
// flow. Pairs are made, handed out and taken back by the connection pool.
#pragma once

#include "MediaEngine.h"

#include <string>

namespace brevanto
{

struct CodecSelection;
class VrlTransport;

class Connection
{
public:
    enum ConnectionTransportProtocol
    {
        CONNECTION_UDP = 0,
        CONNECTION_TCP = 1
    };

    enum ConnectionPersistence
    {
        CONNECTION_TRANSIENT = 0,
        CONNECTION_PERSISTENT = 1
    };

    typedef int ConnectionType;

    Connection(ConnectionType type, ConnectionPersistence persistence,
               ConnectionTransportProtocol protocol);
    virtual ~Connection();

    virtual std::string id() const;
    virtual ConnectionPersistence persistence() const;
    virtual ConnectionTransportProtocol protocol() const;
    virtual ConnectionType type() const;
    virtual bool inUse() const;
    virtual void inUse(bool inUse);

    // Every operation below answers false on success and true with the
    // reason in msg (256 bytes).
    virtual bool getPubliclyAddressableIpAddressPortPair(bool* isNated, bool* overRelay,
                                                         std::string* ipAddress, unsigned* rtp,
                                                         unsigned* rtcp, bool* useTcp, char* msg,
                                                         bool forceRelay) = 0;
    virtual bool setSendCodec(CodecSelection* selection, char* msg) = 0;
    virtual bool prepare(MediaEngine* mediaEngine, int channelIndex, char* msg) = 0;
    virtual bool mutateIf(const std::string& address, unsigned rtpPort, unsigned rtcpPort,
                          char* msg) = 0;
    virtual bool startStream(char* msg) = 0;
    virtual bool stopStream(char* msg) = 0;
    virtual bool redirectStream(CodecSelection* selection, char* msg) = 0;
    virtual bool reset(char* msg) = 0;
    virtual unsigned getLocalBindingPort1() = 0;
    virtual unsigned getLocalBindingPort2() = 0;
    virtual const std::string& getLocalBindingAddress() = 0;

protected:
    ConnectionType mType;
    ConnectionPersistence mPersistence;
    ConnectionTransportProtocol mProtocol;
    std::string mId;
    CodecSelection* mSendCodecSelection;
    bool mCodecSet;
    int mMediaEngineChannel;
    MediaEngine* mMediaEngine;
    bool mInUse;
};

class UdpConnectionPair : public Connection
{
public:
    // Takes ownership of the transport; the sockets stay the caller's.
    UdpConnectionPair(ConnectionType type, ConnectionPersistence persistence,
                      const std::string& localAddress, unsigned localPort1, unsigned localPort2,
                      int rtpSocket, int rtcpSocket, VrlTransport* transport);
    ~UdpConnectionPair() override;

    bool getPubliclyAddressableIpAddressPortPair(bool* isNated, bool* overRelay,
                                                 std::string* ipAddress, unsigned* rtp,
                                                 unsigned* rtcp, bool* useTcp, char* msg,
                                                 bool forceRelay) override;
    bool setSendCodec(CodecSelection* selection, char* msg) override;
    bool prepare(MediaEngine* mediaEngine, int channelIndex, char* msg) override;
    bool mutateIf(const std::string& address, unsigned rtpPort, unsigned rtcpPort,
                  char* msg) override;
    bool startStream(char* msg) override;
    bool stopStream(char* msg) override;
    bool redirectStream(CodecSelection* selection, char* msg) override;
    bool reset(char* msg) override;
    unsigned getLocalBindingPort1() override;
    unsigned getLocalBindingPort2() override;
    const std::string& getLocalBindingAddress() override;

    VrlTransport* transport() const { return mTransport; }
    int rtpSocket() const { return mRtpSocket; }
    int rtcpSocket() const { return mRtcpSocket; }

protected:
    VrlTransport* mTransport;
    int mRtpSocket;
    int mRtcpSocket;
    std::string mLocalBindingAddress;
    unsigned mLocalBindingPort1;
    unsigned mLocalBindingPort2;
};

// Media over the relay's TCP link.
class TcpConnectionPair : public UdpConnectionPair
{
public:
    TcpConnectionPair(ConnectionType type, ConnectionPersistence persistence,
                      const std::string& localAddress, unsigned localPort1, unsigned localPort2,
                      int rtpSocket, int rtcpSocket, VrlTransport* transport);

    bool getPubliclyAddressableIpAddressPortPair(bool* isNated, bool* overRelay,
                                                 std::string* ipAddress, unsigned* rtp,
                                                 unsigned* rtcp, bool* useTcp, char* msg,
                                                 bool forceRelay) override;
};

} // namespace brevanto
