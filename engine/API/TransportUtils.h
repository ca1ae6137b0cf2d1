// Socket, framing and proxy utilities of the engine (class statics).
#pragma once

#include "BrevantoDNS.h"

#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace brevanto
{

class CBrevantoAPI;

class TransportUtils
{
public:
    // Write wait of sendToBuffer and the listen queue of createListeningSocket.
    static const int TIMEOUT_SEC = 10;
    static const int TIMEOUT_USEC = 0;
    static const int BACKLOG = 5;
    // Longest proxy reply head that the tunnel accepts.
    static const unsigned MAX_PROXY_REPLY_HEAD = 8192;

    // Reads one engine property: false on success, as the facade's property
    // access does. Installed by the facade's initialisation.
    typedef bool (*PropertyReader)(const char* key, char* value, unsigned int size,
                                   char* errorBuffer);

    // select() that retries on EINTR and never changes the caller's time-out.
    static int Select(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet,
                      struct timeval* timeout, char* errBuf);

    // One send of the whole buffer once writable (default wait 1 s).
    static bool sendBuffer(int sock, const char* data, long length, long* bytesSent, char* errBuf,
                           struct timeval* timeout = nullptr);
    // One sendto once writable (wait TIMEOUT_SEC).
    static bool sendToBuffer(int sock, struct sockaddr_in* dest, int destLen, const void* data,
                             long length, long* bytesSent, char* errBuf);
    static bool closeSocket(int sock, char* errBuf);

    static int readChar(int sock, char* c, bool* failed, char* errBuf,
                        struct timeval* timeout = nullptr);
    static int readChars(int sock, char* buf, unsigned size, bool* failed, char* errBuf,
                         struct timeval* timeout = nullptr);
    // One line up to and including its newline, or capacity bytes; the line
    // buffer holds capacity + 1 bytes.
    static bool readLine(int sock, char* line, unsigned capacity, unsigned* length, char* errBuf);
    // One packet framed as 8 decimal digits of length, a separator and the
    // payload. The raw buffer holds maxBytes + 1 bytes, the payload buffer
    // maxBytes - 8.
    static bool readPacket(int sock, void* payload, long* payloadLength, void* raw, long* rawLength,
                           long maxBytes, char* errBuf);
    static int recvFrom(int sock, char* buf, long size, struct sockaddr* from,
                        unsigned int* fromLen, bool wait);

    static bool openUdpConn(unsigned port, bool unused, int sendBufSize, int recvBufSize, int* sock,
                            char* errBuf, bool bind);
    static bool createListeningSocket(std::string address, unsigned short port, bool noDelay,
                                      int sendBufSize, int recvBufSize, bool nonBlocking, int* sock,
                                      char* errBuf);
    static int acceptTcpConn(int listenSock, char* errBuf);

    static bool openTcpConn(struct sockaddr_in dest, bool noDelay, int sendBufSize, int recvBufSize,
                            bool nonBlocking, int* sock, char* errBuf);
    static bool openTcpConn(std::string host, unsigned short port, bool noDelay, int sendBufSize,
                            int recvBufSize, bool nonBlocking, int* sock, char* errBuf);
    static bool openTcpConn(std::vector<BrevantoDNS::ipv4_addr>& addresses,
                            std::vector<BrevantoDNS::ipv4_addr>::iterator& position, bool noDelay,
                            int sendBufSize, int recvBufSize, bool nonBlocking, int* sock,
                            char* errBuf);

    static bool parseIpAddrPortString(const char* text, char* host, unsigned hostSize, long* port);

    // Proxy settings (one module mutex guards them; getters return copies).
    static std::string getHttpsProxyServer();
    static std::string getHttpsProxyAuthentication();
    static int setHttpsProxyServer(std::string server);
    static int setHttpsProxyServerAuth(std::string auth);
    static bool isHttpsProxyServerInUse();
    static void setHttpsProxyServerInUse(bool inUse);
    static std::string getHttpProxyServer();
    static std::string getHttpProxyAuthentication();
    static int setHttpProxyServer(std::string server);
    static int setHttpProxyServerAuth(std::string auth);
    static bool isHttpProxyServerInUse();
    static void setHttpProxyServerInUse(bool inUse);

    static void setBreapiCallBack(CBrevantoAPI* api);
    static void setPropertyReader(PropertyReader reader);
    // Refreshes the proxy state from the engine settings.
    static void checkProxySettings();

    // The local IPv4 address that routes toward sampleHost (1.1.1.1 when
    // null); false when written. Names are not resolved.
    static bool getPlatformPrimaryInterface(char* address, int addressSize, char* errBuf,
                                            int errBufSize, const char* sampleHost,
                                            long samplePort);
    static bool isIPV4Class_A_B_or_C(std::string address);

    // Turns the link state into a connectivity event value:
    // 12 connected, 13 disconnected, 14 reconnected. The buffer is unused.
    // Called by the event dispatch thread only.
    static int checkConnectivity(char* errBuf);

    // The transition rule of checkConnectivity for a given link state.
    static int connectivityTransition(bool alive);

private:
    friend class TransportUtilsTestAccess;

    static bool isNetworkAlive();
    // True when the system routes toward the outside through a non-loopback
    // address (a UDP connect toward 1.1.1.1, which sends nothing).
    static bool probeRoute();
    static bool httpsProxyConnOpen(std::string host, unsigned short port, int* sock, char* errBuf,
                                   bool keepOpen);
    static bool getBasicHttpAuth(char* out, std::string credentials);

    static bool mNetworkConnectivity;
    static int mConnectCount;
};

} // namespace brevanto
