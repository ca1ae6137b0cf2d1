/*
 * Keeps media connection pairs in two maps keyed by id, one for UDP and one for TCP, and hands
 * them out under a lock. A fetch first looks for a free pair if the caller allows reuse, then
 * builds a new one around a relay transport; a release resets the pair and either leaves it in its
 * map or deletes it. A shared port list holds the local ports in use and decides which port the
 * next socket pair asks for. Nearly every operation answers with the inverted convention where
 * true means failure.
 */
#include "ConnectionManager.h"

#include "NatHelper.h"
#include "UdpTransport.h"
#include "VrlTransport.h"
#include "resip/rutil/Log.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include <unistd.h>

// The resip log macros below need this definition to know which subsystem their messages belong
// to.
#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TRANSPORT

namespace brevanto
{

namespace
{

// Size that every msg buffer must have: clearErr writes all 256 bytes, so a shorter buffer would
// be overrun.
const unsigned int kErrSize = 256;

void clearErr(char* msg)
{
    if (msg)
        std::memset(msg, 0, kErrSize);
}

// A null msg is accepted and the text dropped. Longer text is cut to 255 characters plus the
// terminator, and the "%s" keeps percent signs in the text from being read as formats.
void setErr(char* msg, const std::string& text)
{
    if (msg)
        std::snprintf(msg, kErrSize, "%s", text.c_str());
}

ConnectionManager* createPool(const std::string& localAddress, unsigned rtpPort, unsigned rtcpPort,
                              int* rtpSocket, int* rtcpSocket, const std::string& relayUser,
                              const std::string& relayDomain, const std::string& relayCredential,
                              const std::string& relayHost, MediaEngine* mediaEngine)
{
    return new ConnectionManager(localAddress, rtpPort, rtcpPort, rtpSocket, rtcpSocket, relayUser,
                                 relayDomain, relayCredential, relayHost, mediaEngine);
}

void destroyPool(ConnectionManager* pool)
{
    delete pool;
}

// The fresh sockets of a transient UDP pair were opened by the pool for that
// pair alone; they go with it. The start-up sockets of the persistent pair
// stay open.
void closeFreshSockets(Connection* connection)
{
    // Persistent pairs and TCP pairs pass through untouched, so callers can hand over a pair of
    // either kind without checking first.
    if (!connection || connection->persistence() != Connection::CONNECTION_TRANSIENT ||
        connection->protocol() != Connection::CONNECTION_UDP)
        return;
    UdpConnectionPair* pair = dynamic_cast<UdpConnectionPair*>(connection);
    if (!pair)
        return;
    if (pair->transport())
    {
        // The transport is stopped and waited for before the descriptors are closed. Otherwise it
        // could still be using a number that the system has already given to another socket.
        pair->transport()->shutdown();
        pair->transport()->join();
    }
    if (pair->rtpSocket() >= 0)
        ::close(pair->rtpSocket());
    if (pair->rtcpSocket() >= 0)
        ::close(pair->rtcpSocket());
}

} // namespace

void ConnectionManager::install()
{
    // NatHelper gets two plain functions, so it can create and destroy the pool without depending
    // on this class.
    NatHelper::setConnectionPoolFactory(createPool, destroyPool);
}

// The descriptors are copied out of the pointers, which need not outlive this call; a null pointer
// gives -1.
ConnectionManager::ConnectionManager(const std::string& localAddress, unsigned rtpPort,
                                     unsigned rtcpPort, int* rtpSocket, int* rtcpSocket,
                                     const std::string& relayUser, const std::string& relayDomain,
                                     const std::string& relayCredential,
                                     const std::string& relayHost, MediaEngine* mediaEngine)
    : mLocalBindingAddress(localAddress), mRtpPort(rtpPort), mRtcpPort(rtcpPort),
      mRtpSocket(rtpSocket ? *rtpSocket : -1), mRtcpSocket(rtcpSocket ? *rtcpSocket : -1),
      mStartupSocketsHandedOut(false), mUser(relayUser), mDomain(relayDomain),
      mCredential(relayCredential), mRelayHost(relayHost), mMediaEngine(mediaEngine)
{
    // The start-up ports seed the list, so later pairs ask for ports above them.
    mPortList.push_back(static_cast<int>(rtpPort));
    mPortList.push_back(static_cast<int>(rtcpPort));
    StackLog(<< "ConnectionManager(): user: " << mUser << " rtp: " << mRtpPort
             << " rtcp: " << mRtcpPort << " sock1: " << mRtpSocket << " sock2: " << mRtcpSocket);
}

// Deletes pairs that are still handed out as well, so no caller may use a pair after the pool is
// gone.
ConnectionManager::~ConnectionManager()
{
    {
        resip::WriteLock lock(mPoolLock);
        for (auto& entry : mUdpConnections)
        {
            // Must come before the delete, since the pair does not close its sockets itself and
            // the descriptors are read from it.
            closeFreshSockets(entry.second);
            delete entry.second;
            entry.second = nullptr;
        }
    }
    {
        resip::WriteLock lock(mSecondLock);
        for (auto& entry : mTcpConnections)
        {
            delete entry.second;
            entry.second = nullptr;
        }
    }
}

Connection* ConnectionManager::fetchUdpConnection(Connection::ConnectionType type, int returnExt,
                                                  char* msg)
{
    return fetchConnection(Connection::CONNECTION_UDP, type, returnExt, msg);
}

Connection* ConnectionManager::fetchTcpConnection(Connection::ConnectionType type, int returnExt,
                                                  char* msg)
{
    return fetchConnection(Connection::CONNECTION_TCP, type, returnExt, msg);
}

Connection* ConnectionManager::fetchConnection(Connection::ConnectionTransportProtocol protocol,
                                               Connection::ConnectionType type, int returnExt,
                                               char* msg)
{
    // A write lock even for reuse, because finding a free pair and marking it must be one step;
    // otherwise two threads could get the same pair.
    resip::WriteLock lock(mPoolLock);
    clearErr(msg);
    DebugLog(<< "fetchConnection(): [called] return_ext: " << returnExt << " conn_type: " << type);
    Connection* result = nullptr;

    if (returnExt != 0)
    {
        std::map<std::string, Connection*>* pairs = nullptr;
        if (protocol == Connection::CONNECTION_UDP)
            pairs = &mUdpConnections;
        else if (protocol == Connection::CONNECTION_TCP)
            pairs = &mTcpConnections;
        else
        {
            setErr(msg, "invalid protocol");
            ErrLog(<< "fetchConnection(): " << msg);
            return nullptr;
        }
        // Release deletes transient pairs, so the pair this search normally finds free is the
        // persistent UDP one.
        for (auto& entry : *pairs)
        {
            Connection* pair = entry.second;
            if (pair && pair->protocol() == protocol && pair->type() == type && !pair->inUse())
            {
                pair->inUse(true);
                DebugLog(<< "fetchConnection(): [exiting] err: 0 reused " << pair->id());
                return pair;
            }
        }
        // With 1 the search result is final. Another nonzero value, such as 2, falls through and
        // builds a new pair.
        if (returnExt == 1)
        {
            setErr(msg, "no free connection");
            DebugLog(<< "fetchConnection(): [exiting] err: 1 " << msg);
            return nullptr;
        }
    }

    DebugLog(<< "fetchConnection(): creating new Connection");
    if (protocol == Connection::CONNECTION_UDP)
    {
        if (type != 0)
        {
            ErrLog(<< "fetchConnection(): invalid connection type requested! " << type);
            return nullptr;
        }
        // Held by a unique_ptr so that the early return after a failed socket pair frees it;
        // release() passes ownership to the pair.
        std::unique_ptr<UdpTransport> transport(
            new UdpTransport(mUser, mDomain, mCredential, mRelayHost, mMediaEngine));
        // The start-up sockets can serve only one pair. Once the flag is set, each new UDP pair
        // opens its own sockets, even if the persistent pair is free and returnExt is 0.
        if (!mStartupSocketsHandedOut)
        {
            result = new UdpConnectionPair(0, Connection::CONNECTION_PERSISTENT,
                                           mLocalBindingAddress, mRtpPort, mRtcpPort, mRtpSocket,
                                           mRtcpSocket, transport.release());
            mStartupSocketsHandedOut = true;
        }
        else
        {
            int rtpSocket = -1;
            int rtcpSocket = -1;
            unsigned rtpPort = 0;
            unsigned rtcpPort = 0;
            // True means failure here, and no pair has been stored yet, so returning leaves the
            // maps as they were.
            if (getSocketPair(&rtpSocket, &rtcpSocket, msg, &rtpPort, &rtcpPort))
            {
                ErrLog(<< "fetchConnection(): " << msg);
                return nullptr;
            }
            // A transient pair's local ports are those of its own sockets.
            result = new UdpConnectionPair(0, Connection::CONNECTION_TRANSIENT,
                                           mLocalBindingAddress, rtpPort, rtcpPort, rtpSocket,
                                           rtcpSocket, transport.release());
        }
        mUdpConnections[result->id()] = result;
    }
    else if (protocol == Connection::CONNECTION_TCP)
    {
        if (type > 1)
        {
            ErrLog(<< "fetchConnection(): invalid connection type requested! " << type);
            return nullptr;
        }
        // Media run over the relay's link: the pair holds no local port.
        result = new TcpConnectionPair(
            type, Connection::CONNECTION_TRANSIENT, mLocalBindingAddress, 0, 0, -1, -1,
            new VrlTransport(mUser, mDomain, mCredential, mRelayHost, mMediaEngine));
        mTcpConnections[result->id()] = result;
    }
    else
    {
        setErr(msg, "connection protocol unknown");
        ErrLog(<< "fetchConnection(): " << msg);
        return nullptr;
    }
    // Marked before the lock is dropped, so no other fetch can take the new pair.
    result->inUse(true);
    DebugLog(<< "fetchConnection(): [exiting] err: 0 " << result->id());
    return result;
}

// Takes no lock itself; fetchConnection calls it with mPoolLock held, which protects the port
// list. On failure the output arguments keep the values the caller gave them.
bool ConnectionManager::getSocketPair(int* rtpSocket, int* rtcpSocket, char* msg, unsigned* rtpPort,
                                      unsigned* rtcpPort)
{
    clearErr(msg);
    int highest = 0;
    for (int port : mPortList)
    {
        if (port > highest)
            highest = port;
    }
    // One above the highest listed port: with 5000 and 5001 in the list, 5002 is requested.
    const unsigned short next = static_cast<unsigned short>(highest + 1);
    bool failed = true;
    std::unique_ptr<NatHelper::NatHelperResponse> mapping1(NatHelper::getMapping(next, true, true));
    std::unique_ptr<NatHelper::NatHelperResponse> mapping2;
    if (!mapping1)
        setErr(msg, "nat helper did not return a response!");
    else if (mapping1->mError)
        setErr(msg, mapping1->mErrorText);
    else
    {
        mapping2.reset(NatHelper::getMapping(next, true, true));
        if (!mapping2)
            setErr(msg, "nat helper did not return a response!");
        else if (mapping2->mError)
            setErr(msg, mapping2->mErrorText);
        else
            failed = false;
        // The second mapping failed, so the caller will never receive the first socket and it has
        // to be closed here.
        if (failed && mapping1->mSocket >= 0)
            ::close(mapping1->mSocket);
    }
    if (failed)
    {
        ErrLog(<< "getSocketPair(): " << msg);
    }
    else
    {
        *rtpSocket = mapping1->mSocket;
        *rtcpSocket = mapping2->mSocket;
        // The ports reported by the mapping are recorded, not the requested one, so that release
        // can find the same values again.
        mPortList.push_back(mapping1->mLocalPort);
        mPortList.push_back(mapping2->mLocalPort);
        if (rtpPort)
            *rtpPort = mapping1->mLocalPort;
        if (rtcpPort)
            *rtcpPort = mapping2->mLocalPort;
    }
    DebugLog(<< "getSocketPair(): [exiting] err: " << failed << " sock1: " << *rtpSocket
             << " sock2: " << *rtcpSocket);
    return failed;
}

bool ConnectionManager::releaseConnection(Connection* connection, char* msg)
{
    clearErr(msg);
    if (!connection)
        return true;
    // Both locks are taken, mPoolLock first. Code that needs both must keep this order to avoid a
    // deadlock.
    resip::WriteLock poolLock(mPoolLock);
    resip::WriteLock secondLock(mSecondLock);
    bool failed = false;
    connection->inUse(false);
    // A failed reset is reported but does not stop the release: a transient pair is still deleted,
    // so the caller must drop its pointer even when the answer is true.
    if (connection->reset(msg))
    {
        ErrLog(<< "releaseConnection(): " << msg);
        failed = true;
    }
    if (connection->persistence() == Connection::CONNECTION_TRANSIENT)
    {
        // The id and ports are read now because the pair is deleted further down.
        const std::string id = connection->id();
        int port1 = 0;
        int port2 = 0;
        if (connection->protocol() == Connection::CONNECTION_UDP)
        {
            mUdpConnections.erase(id);
            port1 = static_cast<int>(connection->getLocalBindingPort1());
            port2 = static_cast<int>(connection->getLocalBindingPort2());
        }
        else if (connection->protocol() == Connection::CONNECTION_TCP)
        {
            mTcpConnections.erase(id);
            port1 = static_cast<int>(connection->getLocalBindingPort1());
            port2 = static_cast<int>(connection->getLocalBindingPort2());
        }
        DebugLog(<< "releaseConnection(): deleteing transient connection: " << id);
        closeFreshSockets(connection);
        auto last1 = mPortList.end();
        auto last2 = mPortList.end();
        // Remembers the last entry equal to each port. With 5000, 5001, 5002, 5003 listed and a
        // pair on 5002 and 5003, the last two entries go and the next request asks for 5002 again.
        for (auto it = mPortList.begin(); it != mPortList.end(); ++it)
        {
            if (*it == port1)
                last1 = it;
            else if (*it == port2)
                last2 = it;
        }
        // A pair without local ports (a relay link) holds no entry.
        if (last1 != mPortList.end() && port1 != 0)
            mPortList.erase(last1);
        // Still valid after the first erase, because erasing from a std::list invalidates only the
        // iterator of the removed element.
        if (last2 != mPortList.end() && port2 != 0)
            mPortList.erase(last2);
        delete connection;
    }
    DebugLog(<< "releaseConnection(): [exiting] err: " << failed);
    return failed;
}

} // namespace brevanto
