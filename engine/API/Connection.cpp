/*
 * Runs the media path of a call over a pair of sockets, one for RTP and one for RTCP, on top of a
 * VrlTransport. The expected order is: find the address to offer, store the peer's codec selection
 * with setSendCodec(), point transport and media engine at it with prepare(), then startStream(),
 * stopStream() and reset() before the pair is used again. The TCP pair replaces only the address
 * query, and its protocol value steers prepare() and redirectStream() to other branches. Methods
 * that can fail return true on failure and put the reason into msg.
 */
#include "Connection.h"

#include "CodecSelection.h"
#include "NatHelper.h"
#include "TransportUtils.h"
#include "VrlTransport.h"
#include "resip/rutil/Log.h"
#include "resip/rutil/Random.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/select.h>
#include <sys/socket.h>

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TRANSPORT

namespace brevanto
{

namespace
{

const unsigned int kErrSize = 256;

// Wipes the full 256 bytes, so a non-null msg must point to a buffer of at least that size.
void clearErr(char* msg)
{
    if (msg)
        std::memset(msg, 0, kErrSize);
}

void setErr(char* msg, const std::string& text)
{
    // Longer texts are cut to 255 characters and the terminating null.
    if (msg)
        std::snprintf(msg, kErrSize, "%s", text.c_str());
}

} // namespace

// ------------------------------------------------------------- Connection

Connection::Connection(ConnectionType type, ConnectionPersistence persistence,
                       ConnectionTransportProtocol protocol)
    : mType(type), mPersistence(persistence), mProtocol(protocol),
      mId(resip::Random::getRandomHex(8).c_str()), mSendCodecSelection(nullptr), mCodecSet(false),
      mMediaEngineChannel(-1), mMediaEngine(nullptr), mInUse(false)
{
}

Connection::~Connection() {}

std::string Connection::id() const
{
    return mId;
}

Connection::ConnectionPersistence Connection::persistence() const
{
    return mPersistence;
}

Connection::ConnectionTransportProtocol Connection::protocol() const
{
    return mProtocol;
}

Connection::ConnectionType Connection::type() const
{
    return mType;
}

bool Connection::inUse() const
{
    return mInUse;
}

// Only stores the mark; the pair's own methods do not look at it.
void Connection::inUse(bool inUse)
{
    mInUse = inUse;
}

// ------------------------------------------------------ UdpConnectionPair

UdpConnectionPair::UdpConnectionPair(ConnectionType type, ConnectionPersistence persistence,
                                     const std::string& localAddress, unsigned localPort1,
                                     unsigned localPort2, int rtpSocket, int rtcpSocket,
                                     VrlTransport* transport)
    : Connection(type, persistence, CONNECTION_UDP), mTransport(transport), mRtpSocket(rtpSocket),
      mRtcpSocket(rtcpSocket), mLocalBindingAddress(localAddress), mLocalBindingPort1(localPort1),
      mLocalBindingPort2(localPort2)
{
}

// The pair owns the transport. Its thread has to be stopped and joined before the delete, or it
// would go on using freed memory.
UdpConnectionPair::~UdpConnectionPair()
{
    if (mTransport)
    {
        mTransport->shutdown();
        mTransport->join();
    }
    delete mTransport;
}

// Finds the address and ports the peer should send to, either the ones STUN reports or those of a
// relay. A true return with *useTcp set says that UDP is no use here and TCP should be tried.
// *isNated is judged by the RTP socket alone: local port 5004 mapped to 61004 counts as NAT even
// if the address is the same.
bool UdpConnectionPair::getPubliclyAddressableIpAddressPortPair(bool* isNated, bool* overRelay,
                                                                std::string* ipAddress,
                                                                unsigned* rtp, unsigned* rtcp,
                                                                bool* useTcp, char* msg,
                                                                bool forceRelay)
{
    clearErr(msg);
    *useTcp = false;
    if (!mTransport)
    {
        setErr(msg, "udp transport not set!");
        ErrLog(<< "getPubliclyAddressableIpAddressPortPair(): " << msg);
        return true;
    }
    if (NatHelper::isForcedUsingVrlUap())
    {
        *useTcp = true;
        setErr(msg, "force using tcp for transport");
        WarningLog(<< "getPubliclyAddressableIpAddressPortPair(): " << msg);
        return true;
    }
    // A socket of -1 was never opened. *useTcp stays false here, unlike in the other cases where
    // UDP is ruled out.
    if (mRtpSocket == -1 || mRtcpSocket == -1)
    {
        setErr(msg, "udp not possible");
        WarningLog(<< "getPubliclyAddressableIpAddressPortPair(): " << msg);
        return true;
    }

    // A stale datagram would be taken for the STUN answer: read one away.
    {
        fd_set readSet;
        FD_ZERO(&readSet);
        FD_SET(mRtpSocket, &readSet);
        FD_SET(mRtcpSocket, &readSet);
        // The timeout is 500 microseconds, so an idle socket pair hardly delays the call.
        timeval tv = {0, 500};
        char err[kErrSize];
        // select() wants the highest descriptor plus one.
        const int nfds = (mRtpSocket > mRtcpSocket ? mRtpSocket : mRtcpSocket) + 1;
        if (TransportUtils::Select(nfds, &readSet, nullptr, nullptr, &tv, err) > 0)
        {
            char sink[2048];
            // If both sockets are readable, the RTP one is read.
            const int sock = FD_ISSET(mRtpSocket, &readSet) ? mRtpSocket : mRtcpSocket;
            TransportUtils::recvFrom(sock, sink, sizeof(sink), nullptr, nullptr, false);
        }
    }

    bool failed = false;
    // The caller owns the returned mapping, and unique_ptr frees it on each of the returns below.
    // The RTCP mapping is only asked for once the RTP one is there.
    std::unique_ptr<NatHelper::NatHelperResponse> mapping1(
        NatHelper::getMapping(static_cast<unsigned short>(mLocalBindingPort1), mRtpSocket));
    std::unique_ptr<NatHelper::NatHelperResponse> mapping2;
    if (mapping1 && mapping1->mError)
    {
        setErr(msg, mapping1->mErrorText);
        ErrLog(<< "getPubliclyAddressableIpAddressPortPair(): " << msg);
        return true;
    }
    if (mapping1)
    {
        mapping2.reset(
            NatHelper::getMapping(static_cast<unsigned short>(mLocalBindingPort2), mRtcpSocket));
        if (mapping2 && mapping2->mError)
        {
            setErr(msg, mapping2->mErrorText);
            ErrLog(<< "getPubliclyAddressableIpAddressPortPair(): " << msg);
            return true;
        }
    }
    if (!mapping1 || !mapping2)
    {
        setErr(msg, "failed to get nat mapping!");
        ErrLog(<< "getPubliclyAddressableIpAddressPortPair(): " << msg);
        return true;
    }

    *isNated = mapping1->mLocalAddress != mapping1->mMappedAddress ||
               mapping1->mMappedPort != mapping1->mLocalPort;
    // The NAT type decides the route, and the RTP mapping's type stands for both sockets.
    switch (mapping1->mNatType)
    {
    case StunTypeUnknown:
    case StunTypeBlocked:
    case StunTypeFailure:
        setErr(msg, "stun over udp failed to resolve a mapped address");
        WarningLog(<< "getPubliclyAddressableIpAddressPortPair(): " << msg);
        *useTcp = true;
        return true;
    // These types drop packets from a peer that has not been sent to yet, and a symmetric NAT also
    // gives each destination its own mapping, so the address STUN saw would not serve the peer.
    // The media go over a relay.
    case StunTypeRestrictedNat:
    case StunTypePortRestrictedNat:
    case StunTypeSymNat:
    case StunTypeSymFirewall:
        *overRelay = true;
        break;
    // Other types can be reached directly, unless the symmetric type is forced by NatHelper or the
    // caller asks for a relay.
    default:
        *overRelay = NatHelper::isForcedUsingSymmNatType() || forceRelay;
        break;
    }

    // requestRelay() may write to the ports it gets, so it works on copies and the binding ports
    // stay as they are.
    unsigned short port1 = static_cast<unsigned short>(mLocalBindingPort1);
    unsigned short port2 = static_cast<unsigned short>(mLocalBindingPort2);
    // Room enough for a dotted IPv4 address, which takes at most 15 characters and the null.
    char address[32];
    std::memset(address, 0, sizeof(address));
    if (*overRelay)
    {
        // On success the transport returns the relay's address and ports in these variables. The
        // outputs are filled only then.
        failed = mTransport->requestRelay(VrlTransport::VrlTransport_UDP_Relayed, address,
                                          VrlTransport::VrlRelay_RTP, &port1, &port2, mRtpSocket,
                                          mRtcpSocket, msg);
        if (failed)
        {
            ErrLog(<< "getPubliclyAddressableIpAddressPortPair(): " << msg);
        }
        else
        {
            *ipAddress = address;
            *rtp = port1;
            *rtcp = port2;
        }
    }
    else
    {
        *ipAddress = mapping1->mMappedAddress;
        *rtp = mapping1->mMappedPort;
        *rtcp = mapping2->mMappedPort;
        // In direct mode the transport keeps this text as its relay address:
        // the local binding address, which the media leave from.
        std::snprintf(address, sizeof(address), "%s", mLocalBindingAddress.c_str());
        // Direct mode goes through the same call so that the transport gets its sockets. Whatever
        // comes back in the ports is ignored, as the peer needs the mapped ones. The outputs are
        // already filled at this point, so callers must go by the return value.
        failed = mTransport->requestRelay(VrlTransport::VrlTransport_UDP_NotRelayed, address,
                                          VrlTransport::VrlRelay_RTP, &port1, &port2, mRtpSocket,
                                          mRtcpSocket, msg);
        if (failed)
            ErrLog(<< "getPubliclyAddressableIpAddressPortPair(): " << msg);
    }
    if (!failed)
    {
        DebugLog(<< "getPubliclyAddressableIpAddressPortPair(): is_nated: " << *isNated
                 << " over_relay: " << *overRelay << " ip_address: " << *ipAddress
                 << " rtp: " << *rtp << " rtcp: " << *rtcp);
    }
    return failed;
}

// Stores the pointer without owning it: the selection must stay alive until reset() or a
// replacement. Null is accepted here, and prepare() and startStream() report it later.
bool UdpConnectionPair::setSendCodec(CodecSelection* selection, char* /*msg*/)
{
    mSendCodecSelection = selection;
    mCodecSet = true;
    DebugLog(<< "setSendCodec(): send pltype: "
             << (selection ? selection->mMediaEngineCodec.pltype : -1));
    return false;
}

// Needs setSendCodec() first. It gives the transport its destination, opens the links, and then
// passes the resulting sockets and destination to the media engine.
bool UdpConnectionPair::prepare(MediaEngine* mediaEngine, int channelIndex, char* msg)
{
    clearErr(msg);
    mMediaEngine = mediaEngine;
    mMediaEngineChannel = channelIndex;
    if (!mTransport || !mSendCodecSelection)
    {
        setErr(msg, !mTransport ? "udp transport not set!" : "send codec not set");
        ErrLog(<< "prepare(): " << msg);
        return true;
    }
    if (mTransport->setDestination(mSendCodecSelection->mAddress,
                                   static_cast<unsigned short>(mSendCodecSelection->mRtpPort),
                                   static_cast<unsigned short>(mSendCodecSelection->mRtcpPort),
                                   "0.0.0.0", msg))
    {
        ErrLog(<< "prepare(): " << msg);
        return true;
    }
    if (mTransport->openLinks(msg))
    {
        ErrLog(<< "prepare(): " << msg);
        return true;
    }
    // channelIndex is the caller's index; the engine calls need the channel number that
    // getChannel() returns for it.
    const int kitChannel = MediaEngine::getChannel(channelIndex);
    if (mTransport->setMediaEngineChannel(kitChannel, msg))
    {
        ErrLog(<< "prepare(): " << msg);
        return true;
    }
    // Read back from the transport and not from the selection, and only after openLinks(): over a
    // relay the destination is the relay's address, not the peer's.
    const int rtpSocket = mTransport->rtpConnSocket();
    const int rtcpSocket = mTransport->rtcpConnSocket();
    const unsigned short rtcpPort = mTransport->destRtcpPort();
    const unsigned short rtpPort = mTransport->destRtpPort();
    const std::string address = mTransport->destIpAddress();
    bool failed;
    // The constructor of TcpConnectionPair sets mProtocol to TCP, which sends this inherited
    // method down the other branch.
    if (mProtocol == CONNECTION_UDP)
        failed = MediaEngine::setExtUdpTransport(kitChannel, address, rtpPort, rtcpPort, rtpSocket,
                                                 rtcpSocket, msg);
    else
        failed = MediaEngine::setExtVrlTransport(kitChannel, address, rtpPort, rtcpPort, rtpSocket,
                                                 rtcpSocket, msg);
    if (failed)
        ErrLog(<< "prepare(): " << msg);
    return failed;
}

// Needs prepare(), which records the channel and sets the destination used here. stopStream() is
// the counterpart that ends the transport thread started by run().
bool UdpConnectionPair::startStream(char* msg)
{
    clearErr(msg);
    if (!mTransport || !mSendCodecSelection)
    {
        setErr(msg, !mTransport ? "udp transport not set!" : "send codec not set");
        ErrLog(<< "startStream(): " << msg);
        return true;
    }
    mTransport->run();
    // startSend() gets a pointer to a local copy, so it cannot alter the shared selection.
    MediaEngine::BrevCodecInst codec = mSendCodecSelection->mMediaEngineCodec;
    DebugLog(<< "startStream(): starting stream. pltype: " << codec.pltype
             << " plname: " << codec.plname);
    const int kitChannel = MediaEngine::getChannel(mMediaEngineChannel);
    // The clean-up stops report into a buffer of their own: msg keeps the
    // reason of the failure.
    char cleanup[kErrSize];
    if (MediaEngine::startSend(kitChannel, mTransport->destIpAddress().c_str(),
                               mTransport->destRtpPort(), &codec, msg))
    {
        ErrLog(<< "startStream(): Error while trying to start sending media! (" << msg << ")");
        if (MediaEngine::stopSend(kitChannel, cleanup))
            ErrLog(<< "startStream(): " << cleanup);
        return true;
    }
    if (MediaEngine::startPlayout(kitChannel, msg))
    {
        ErrLog(<< "startStream(): Error while trying to starting playout media! (" << msg << ")");
        if (MediaEngine::stopPlayout(kitChannel, cleanup))
            ErrLog(<< "startStream(): " << cleanup);
        return true;
    }
    return false;
}

bool UdpConnectionPair::stopStream(char* msg)
{
    clearErr(msg);
    // Without a transport nothing can be running, so this counts as success.
    if (!mTransport)
        return false;
    mTransport->shutdown();
    // The receive thread sees the shutdown when its wait for a packet ends:
    // an empty datagram to its own RTP socket ends the wait at once, so the
    // caller (the SIP dialog thread at a hang-up) does not sit out the
    // wait's whole time limit once the peer has stopped sending.
    const int rtpSocket = mTransport->rtpConnSocket();
    sockaddr_storage self;
    socklen_t selfLength = sizeof(self);
    // getsockname() gives the address the socket is bound to, which is where the waking datagram
    // has to go. If it fails, the join below simply waits for the thread's own time limit.
    if (rtpSocket >= 0 &&
        ::getsockname(rtpSocket, reinterpret_cast<sockaddr*>(&self), &selfLength) == 0)
        ::sendto(rtpSocket, "", 0, 0, reinterpret_cast<sockaddr*>(&self), selfLength);
    mTransport->join();
    // The flag may be cleared only after the join, as the thread could otherwise miss the
    // shutdown. It has to be cleared so that a later startStream() can run the transport again.
    mTransport->resetShutdownFlag();
    // The stream has already stopped, so a relay that cannot be torn down is only logged. msg may
    // then hold a text although the method returns false.
    if (mTransport->teardownRelay(msg))
        ErrLog(<< "stopStream(): " << msg);
    return false;
}

// Switches the transport to direct UDP first and rewrites the peer's address only if that worked.
bool UdpConnectionPair::mutateIf(const std::string& address, unsigned rtpPort, unsigned rtcpPort,
                                 char* msg)
{
    clearErr(msg);
    if (!mTransport || mTransport->mutateIf(VrlTransport::VrlTransport_UDP_NotRelayed))
    {
        ErrLog(<< "mutateIf(): mutateIf on transport failed!");
        return true;
    }
    // The selection is shared with the SDP record that owns it, so the new address shows there
    // too.
    if (mSendCodecSelection)
    {
        mSendCodecSelection->mAddress = address;
        mSendCodecSelection->mRtpPort = rtpPort;
        mSendCodecSelection->mRtcpPort = rtcpPort;
    }
    return false;
}

// Changes the destination of a stream that is already prepared. The selection is replaced before
// the checks, so the new one stays stored even if the redirect fails.
bool UdpConnectionPair::redirectStream(CodecSelection* selection, char* msg)
{
    clearErr(msg);
    mCodecSet = true;
    mSendCodecSelection = selection;
    if (!mTransport || !selection)
    {
        setErr(msg, !mTransport ? "udp transport not set!" : "send codec not set");
        ErrLog(<< "redirectStream(): " << msg);
        return true;
    }
    // The engine's channel is updated only after the transport has accepted the new destination,
    // because the values passed on are read back from it. Before prepare() the channel is still -1
    // and there is none to update.
    bool failed = mTransport->redirectDestination(
        selection->mAddress, static_cast<unsigned short>(selection->mRtpPort),
        static_cast<unsigned short>(selection->mRtcpPort), mLocalBindingAddress, msg);
    // The channel's send transport holds the destination it was prepared
    // with: a direct UDP stream goes to the new one only when the channel
    // gets it too (through a relay it is the relay's address, unchanged).
    if (!failed && mProtocol == CONNECTION_UDP && mMediaEngineChannel >= 0)
        failed = MediaEngine::setExtUdpTransport(
            MediaEngine::getChannel(mMediaEngineChannel), mTransport->destIpAddress(),
            mTransport->destRtpPort(), mTransport->destRtcpPort(), mTransport->rtpConnSocket(),
            mTransport->rtcpConnSocket(), msg);
    if (failed)
        ErrLog(<< "redirectStream(): " << msg);
    return failed;
}

// Forgets the codec selection without freeing it, since the SDP record owns it. Call this before
// that record is destroyed. Transport and sockets stay, so the pair can be used again, and a
// repeated reset only logs a warning.
bool UdpConnectionPair::reset(char* /*msg*/)
{
    if (!mCodecSet)
        WarningLog(<< "reset(): connection already reset?");
    mCodecSet = false;
    mSendCodecSelection = nullptr;
    mMediaEngine = nullptr;
    return false;
}

unsigned UdpConnectionPair::getLocalBindingPort1()
{
    return mLocalBindingPort1;
}

unsigned UdpConnectionPair::getLocalBindingPort2()
{
    return mLocalBindingPort2;
}

// The reference is valid only as long as the pair exists.
const std::string& UdpConnectionPair::getLocalBindingAddress()
{
    return mLocalBindingAddress;
}

// ------------------------------------------------------ TcpConnectionPair

TcpConnectionPair::TcpConnectionPair(ConnectionType type, ConnectionPersistence persistence,
                                     const std::string& localAddress, unsigned localPort1,
                                     unsigned localPort2, int rtpSocket, int rtcpSocket,
                                     VrlTransport* transport)
    : UdpConnectionPair(type, persistence, localAddress, localPort1, localPort2, rtpSocket,
                        rtcpSocket, transport)
{
    // Set in the body because the base constructor has already stored CONNECTION_UDP, and a
    // derived class cannot initialise an inherited member in its initialiser list.
    mProtocol = CONNECTION_TCP;
}

// Asks no STUN server: over TCP the media go through the relay in each case, so the three flags
// are fixed and forceRelay makes no difference.
bool TcpConnectionPair::getPubliclyAddressableIpAddressPortPair(bool* isNated, bool* overRelay,
                                                                std::string* ipAddress,
                                                                unsigned* rtp, unsigned* rtcp,
                                                                bool* useTcp, char* msg,
                                                                bool /*forceRelay*/)
{
    clearErr(msg);
    if (!mTransport)
    {
        setErr(msg, "udp transport not set!");
        ErrLog(<< "getPubliclyAddressableIpAddressPortPair(): " << msg);
        return true;
    }
    *isNated = true;
    *overRelay = true;
    *useTcp = true;
    unsigned short port1 = static_cast<unsigned short>(mLocalBindingPort1);
    unsigned short port2 = static_cast<unsigned short>(mLocalBindingPort2);
    char address[32];
    std::memset(address, 0, sizeof(address));
    // No UDP sockets take part, hence -1 for both. The local ports go in and the relay's ports
    // come back in the same variables, which are copied out only on success.
    if (mTransport->requestRelay(VrlTransport::VrlTransport_TCP, address,
                                 VrlTransport::VrlRelay_RTP, &port1, &port2, -1, -1, msg))
    {
        ErrLog(<< "getPubliclyAddressableIpAddressPortPair(): " << msg);
        return true;
    }
    *rtp = port1;
    *rtcp = port2;
    *ipAddress = address;
    return false;
}

} // namespace brevanto
