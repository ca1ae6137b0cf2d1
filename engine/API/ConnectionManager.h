// The engine's one pool of media connection pairs. The first UDP pair runs
// on the two sockets that the start-up NAT discovery opened and stays in the
// pool for its whole life; every further UDP pair gets two fresh STUN-mapped
// sockets and every TCP pair a relay allocation of its own, and those
// transient pairs are deleted when they come back.
#pragma once

#include "Connection.h"
#include "resip/rutil/Lockable.h"

#include <list>
#include <map>
#include <string>

namespace brevanto
{

class MediaEngine;

class ConnectionManager
{
public:
    ConnectionManager(const std::string& localAddress, unsigned rtpPort, unsigned rtcpPort,
                      int* rtpSocket, int* rtcpSocket, const std::string& relayUser,
                      const std::string& relayDomain, const std::string& relayCredential,
                      const std::string& relayHost, MediaEngine* mediaEngine);
    ~ConnectionManager();

    // Makes NatHelper::init create the pool and deInit destroy it.
    static void install();

    // returnExt 0: always a new pair; 1: a free existing pair only; any other
    // value: a free existing pair, else a new one. Null on failure with the
    // reason in msg (256 bytes); the pair handed out is marked in use.
    Connection* fetchConnection(Connection::ConnectionTransportProtocol protocol,
                                Connection::ConnectionType type, int returnExt, char* msg);
    Connection* fetchUdpConnection(Connection::ConnectionType type, int returnExt, char* msg);
    Connection* fetchTcpConnection(Connection::ConnectionType type, int returnExt, char* msg);
    // Takes a pair back; a transient pair is deleted. False on success.
    bool releaseConnection(Connection* connection, char* msg);
    // Two fresh STUN-mapped UDP sockets; false on success. Their local ports
    // join the port list and go to *rtpPort and *rtcpPort.
    bool getSocketPair(int* rtpSocket, int* rtcpSocket, char* msg, unsigned* rtpPort = nullptr,
                       unsigned* rtcpPort = nullptr);

private:
    std::string mLocalBindingAddress;
    unsigned mRtpPort;
    unsigned mRtcpPort;
    std::list<int> mPortList;
    int mRtpSocket;
    int mRtcpSocket;
    bool mStartupSocketsHandedOut;
    resip::RWMutex mPoolLock;
    resip::RWMutex mSecondLock;
    std::map<std::string, Connection*> mUdpConnections;
    std::map<std::string, Connection*> mTcpConnections;
    std::string mUser;
    std::string mDomain;
    std::string mCredential;
    std::string mRelayHost;
    MediaEngine* mMediaEngine;
};

} // namespace brevanto
