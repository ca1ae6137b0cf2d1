/*
 * Drives a media relay over TCP: short control exchanges allocate, aim, redirect and release a
 * relay, while one connection is kept open for media. A command travels as one line of
 * Blowfish-encrypted hex digits, and its reply is decoded from the same form. requestRelay() has
 * to come first, since it fixes the control address and relay id that later commands use;
 * setDestination() then turns its own connection into the link socket. thread() polls that socket
 * and hands packets to the media engine. Methods returning bool report failure as true.
 */
#include "VrlTransport.h"

#include "MediaEngine.h"
#include "TransportUtils.h"
#include "VrlCmdObject.h"
#include "VrlRelayKey.h"
#include "blowfish/BlowFish.h"
#include "resip/rutil/Log.h"
#include "resip/rutil/Timer.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include <sys/ioctl.h>
#include <unistd.h>

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TRANSPORT

namespace brevanto
{

namespace
{

const unsigned int kErrSize = 256;
const char* const kNotInitialized = "cannot call this func before calling init()";

// Null is accepted and ignored; a buffer that is given must hold all 256 bytes, because the whole
// of it is zeroed.
void clearErr(char* errBuf)
{
    if (errBuf)
        std::memset(errBuf, 0, kErrSize);
}

// The attribute has the compiler check the arguments from the third on against the format in the
// second.
void setErr(char* errBuf, const char* format, ...) __attribute__((format(printf, 2, 3)));
void setErr(char* errBuf, const char* format, ...)
{
    if (!errBuf)
        return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(errBuf, kErrSize, format, args);
    va_end(args);
}

void closeFd(int sock)
{
    if (sock >= 0)
        ::close(sock);
}

} // namespace

// Construction does not fail when the relay host cannot be resolved. The error is only logged,
// mInitialized stays false, and the methods that ask notInitialized() refuse to work until init()
// succeeds. User "a", credential "b" and domain "c" give the login text "a:b:c".
VrlTransport::VrlTransport(const std::string& user, const std::string& domain,
                           const std::string& credential, const std::string& relayHost,
                           MediaEngine* mediaEngine)
    : mId(resip::Timer::getTimeMs()), mRelayHost(relayHost), mControlAddress(), mUser(user),
      mDomain(domain), mCredential(credential), mUserPass(user + ":" + credential + ":" + domain),
      mMediaEngine(mediaEngine), mInitialized(false), mControlAddressSet(false), mChannel(-1),
      mCipher(nullptr), mTransportProtocol(VrlTransport_TCP), mRelayRtpPort(0), mRelayRtcpPort(0),
      mDestRtpPort(0), mDestRtcpPort(0), mLinkSocket(-1)
{
    mRelayAddressPos = mRelayAddresses.end();
    char err[kErrSize];
    if (init(err))
        ErrLog(<< "VrlTransport(): [" << mId << "] failed to init vrl: " << err);
}

VrlTransport::~VrlTransport()
{
    // The thread must have ended before the cipher and the members go away, so the stop request
    // and the join come first.
    shutdown();
    join();
    delete mCipher;
}

bool VrlTransport::init(char* errBuf)
{
    clearErr(errBuf);
    mRelayAddresses = BrevantoDNS::HostToIP(mRelayHost, 0);
    // Assigning a new list invalidates iterators into the old one, hence the reset to end().
    // requestRelay() dereferences the position only after a successful connect.
    mRelayAddressPos = mRelayAddresses.end();
    if (mRelayAddresses.empty())
    {
        setErr(errBuf, "%s", "BrevantoDNS failed!");
        return true;
    }
    mChannel = -1;
    // The key is fetched at this point only, so a later VrlRelayKey::set() has no effect on this
    // object until init() runs again. That class holds only 20-byte keys, which makes KeyLength a
    // valid size for data().
    const std::string key = VrlRelayKey::get();
    delete mCipher;
    mCipher = new CBlowFish(reinterpret_cast<const unsigned char*>(key.data()),
                            VrlRelayKey::KeyLength, SBlock(0, 0));
    mInitialized = true;
    return false;
}

// Guard for the public calls: true means the caller must give up, with the reason already written
// and logged under the caller's name.
bool VrlTransport::notInitialized(const char* function, char* errBuf)
{
    if (mInitialized)
        return false;
    setErr(errBuf, "%s", kNotInitialized);
    ErrLog(<< function << "(): [" << mId << "] " << kNotInitialized);
    return true;
}

bool VrlTransport::writeData(int sock, const char* text, unsigned int length, char* errBuf)
{
    clearErr(errBuf);
    // ECB works on whole 8-byte blocks, so the length is rounded up: 13 bytes become 16, while 16
    // stay 16. An empty text gives 0 and is refused below.
    const unsigned int n = (length + 7) / 8 * 8;
    // Two hex digits per byte plus the line feed must fit in MAX_LINE, so n may be at most
    // (MAX_LINE - 1) / 2.
    if (n == 0 || n > (MAX_LINE - 1) / 2)
    {
        setErr(errBuf, "%s", "error while encrypting data");
        ErrLog(<< "writeData(): [" << mId << "] " << errBuf);
        return true;
    }
    // Starting from zeros means the bytes after the text in the last block are defined padding.
    std::vector<unsigned char> plain(n, 0);
    std::memcpy(plain.data(), text, length);
    std::vector<unsigned char> cipher(n, 0);
    try
    {
        mCipher->Encrypt(plain.data(), cipher.data(), n, CBlowFish::ECB);
    }
    catch (const std::exception&)
    {
        setErr(errBuf, "%s", "error while encrypting data");
        ErrLog(<< "writeData(): [" << mId << "] " << errBuf);
        return true;
    }
    std::vector<char> line(2 * n + 1, 0);
    CBlowFish::CharStr2HexStr(cipher.data(), line.data(), static_cast<int>(n));
    // The line feed takes the last place of the buffer and ends the line; 16 cipher bytes make 32
    // digits and 33 bytes to send.
    line[2 * n] = '\n';
    long sent = 0;
    char sendErr[kErrSize];
    TransportUtils::sendBuffer(sock, line.data(), static_cast<long>(2 * n + 1), &sent, sendErr);
    // Success is judged by the byte count, so a partly sent line counts as a failure too.
    if (sent != static_cast<long>(2 * n + 1))
    {
        setErr(errBuf, "%s", "failed to send data");
        ErrLog(<< "writeData(): [" << mId << "] " << errBuf << " " << sendErr);
        return true;
    }
    return false;
}

// Reads one line, turns the hex digits back into bytes and decrypts them. The reply is
// zero-terminated only if it is shorter than size, so a caller wanting a C string must keep a
// spare byte, as exchange() does.
bool VrlTransport::readData(int sock, char* reply, unsigned int size, char* errBuf)
{
    clearErr(errBuf);
    std::memset(reply, 0, size);
    char line[MAX_LINE + 1];
    std::memset(line, 0, sizeof(line));
    unsigned int length = 0;
    if (TransportUtils::readLine(sock, line, MAX_LINE, &length, errBuf))
    {
        if (!errBuf[0])
            setErr(errBuf, "%s", "failed to read data");
        ErrLog(<< "readData(): [" << mId << "] " << errBuf);
        return true;
    }
    // The line feed is not a digit. What remains must be whole blocks of 16 digits and must fit
    // the reply once halved: a 33-byte line has 32 digits and yields 16 bytes, whereas a 32-byte
    // line leaves 31 digits and is refused.
    unsigned int digits = length > 0 ? length - 1 : 0;
    if (length == 0 || line[length - 1] != '\n' || digits == 0 || digits % 16 != 0 ||
        digits / 2 > size)
    {
        setErr(errBuf, "%s", "error while deccrypting data");
        ErrLog(<< "readData(): [" << mId << "] " << errBuf);
        return true;
    }
    const unsigned int m = digits / 2;
    std::vector<unsigned char> bytes(m, 0);
    CBlowFish::HexStr2CharStr(line, bytes.data(), static_cast<int>(m));
    try
    {
        // Decrypts in place; the result is copied to the caller only after this succeeds.
        mCipher->Decrypt(bytes.data(), m, CBlowFish::ECB);
    }
    catch (const std::exception&)
    {
        setErr(errBuf, "%s", "error while deccrypting data");
        return true;
    }
    std::memset(reply, 0, size);
    std::memcpy(reply, bytes.data(), m);
    return false;
}

// One full round trip on an open connection. The socket stays open on success and on failure, and
// the caller decides whether to close or keep it.
bool VrlTransport::exchange(int sock, const std::string& requestText, VrlCmdResponseObject& reply,
                            char* errBuf)
{
    if (writeData(sock, requestText.data(), static_cast<unsigned int>(requestText.size()), errBuf))
        return true;
    // One byte more than the longest reply so that the text always ends.
    std::vector<char> buffer(MAX_LINE + 1, 0);
    if (readData(sock, buffer.data(), MAX_LINE, errBuf))
        return true;
    // Building the string from a C pointer stops at the first zero byte, which drops the block
    // padding before parsing.
    if (reply.parseBuffer(std::string(buffer.data()), errBuf))
        return true;
    // A well-formed reply can still be a refusal. The status is compared as text, so nothing but
    // exactly "200" passes.
    if (reply.mStatusCode != "200")
    {
        setErr(errBuf, "VRL returned a status code of %s", reply.mStatusCode.c_str());
        ErrLog(<< "exchange(): [" << mId << "] " << errBuf << " (" << reply.mStatusMessage << ")");
        return true;
    }
    DebugLog(<< "exchange(): [" << mId << "] " << reply.responseCmdIdString() << " "
             << reply.mStatusCode << " " << reply.mStatusMessage);
    return false;
}

// Allocates a relay and reports its address and ports. The relayAddress buffer must hold 16 bytes.
bool VrlTransport::requestRelay(VrlTransportProtocol protocol, char* relayAddress,
                                VrlRelayType relayType, unsigned short* rtpPort,
                                unsigned short* rtcpPort, int localSocket1, int localSocket2,
                                char* errBuf)
{
    clearErr(errBuf);
    DebugLog(<< "requestRelay(): [" << mId << "] [called] protocol: " << protocol
             << " relay type: " << relayType);
    // Ownership of both local sockets passes to this call: they are closed before any check, so
    // the caller loses them even when the call fails. Values of 0 and below mean no socket.
    if (localSocket1 > 0)
        ::close(localSocket1);
    if (localSocket2 > 0)
        ::close(localSocket2);
    if (notInitialized("requestRelay", errBuf))
        return true;
    if (!relayAddress || !rtpPort || !rtcpPort)
    {
        setErr(errBuf, "%s", "args to VrlTransport::requestRelay() are null!");
        ErrLog(<< "requestRelay(): [" << mId << "] " << errBuf);
        return true;
    }
    transportProtocol(protocol);
    // Without a relay there is nothing to allocate, so this succeeds with the address and port
    // outputs left untouched.
    if (protocol == VrlTransport_UDP_NotRelayed)
        return false;

    // Each choice has a fallback: a protocol other than relayed UDP is asked for as TCP, and a
    // type other than FT as RTP.
    const char* protocolText = protocol == VrlTransport_UDP_Relayed ? "UDP" : "TCP";
    const char* typeText = relayType == VrlRelay_FT ? "FT" : "RTP";

    int sock = -1;
    if (TransportUtils::openTcpConn(mRelayAddresses, mRelayAddressPos, false, -1, -1, false, &sock,
                                    errBuf))
    {
        ErrLog(<< "requestRelay(): [" << mId << "] " << errBuf);
        return true;
    }
    // Later commands go to the address that answered here instead of walking the list again, so
    // they reach the host that was asked for the allocation.
    mControlAddress = *mRelayAddressPos;
    mRelayIpAddress = BrevantoDNS::addr2str(mControlAddress);
    // Sixteen bytes hold the longest dotted IPv4 address, 15 characters, and its terminator.
    std::snprintf(relayAddress, 16, "%s", mRelayIpAddress.c_str());
    // Set once the connection stands, before the allocation is answered. It therefore does not
    // prove that a relay id was obtained, which teardownRelay() checks separately.
    mControlAddressSet = true;

    // Starting from failure covers a null request, for which constructRequest() has already put
    // the reason in errBuf.
    bool failed = true;
    std::unique_ptr<VrlCmdAlloc> request(
        VrlCmdAlloc().constructRequest(mUserPass, protocolText, typeText, errBuf));
    if (request)
    {
        VrlCmdAllocResponse reply;
        failed = exchange(sock, request->mBuffer, reply, errBuf);
        if (!failed)
        {
            mRelayId = reply.relayId();
            mRelayRtpPort = reply.rtpPort();
            mRelayRtcpPort = reply.rtcpPort();
            *rtpPort = mRelayRtpPort;
            *rtcpPort = mRelayRtcpPort;
            DebugLog(<< "requestRelay(): [" << mId << "] relay " << mRelayId << " at "
                     << mRelayIpAddress << " rtp: " << mRelayRtpPort
                     << " rtcp: " << mRelayRtcpPort);
        }
    }
    // The allocation connection serves one exchange and is closed on either outcome.
    closeFd(sock);
    if (failed)
        ErrLog(<< "requestRelay(): [" << mId << "] " << errBuf);
    return failed;
}

// Common body of setDestination() and redirectDestination(). Both open a new connection to the
// control address and run one exchange. A redirect then closes the connection and leaves the link
// and the stored destination as they were; a set-destination keeps the connection as the link.
bool VrlTransport::destinationCommand(bool redirect, const std::string& destAddress,
                                      unsigned short rtpPort, unsigned short rtcpPort, char* errBuf)
{
    const char* function = redirect ? "redirectDestination" : "setDestination";
    if (notInitialized(function, errBuf))
        return true;
    if (!mControlAddressSet)
    {
        ErrLog(<< function << "(): [" << mId << "] cannot call this func before requestRelay call");
        return true;
    }
    int sock = -1;
    if (TransportUtils::openTcpConn(mControlAddress, false, -1, -1, false, &sock, errBuf))
    {
        ErrLog(<< function << "(): [" << mId << "] " << errBuf);
        return true;
    }
    bool failed = true;
    if (redirect)
    {
        std::unique_ptr<VrlCmdRedirect> request(VrlCmdRedirect().constructRequest(
            mUserPass, mRelayId, destAddress, rtpPort, rtcpPort, errBuf));
        if (request)
        {
            VrlCmdRedirectResponse reply;
            failed = exchange(sock, request->mBuffer, reply, errBuf);
        }
    }
    else
    {
        std::unique_ptr<VrlCmdSetDest> request(VrlCmdSetDest().constructRequest(
            mUserPass, mRelayId, destAddress, rtpPort, rtcpPort, errBuf));
        if (request)
        {
            VrlCmdSetDestResponse reply;
            failed = exchange(sock, request->mBuffer, reply, errBuf);
        }
    }
    if (failed)
    {
        ErrLog(<< function << "(): [" << mId << "] " << errBuf);
        closeFd(sock);
        return true;
    }
    if (redirect)
    {
        closeFd(sock);
        return false;
    }
    // The connection of the SD2 is the relay link from now on; a link that
    // is still open from an earlier destination is closed first.
    closeLinkSocket();
    mLinkSocket = sock;
    {
        // The destination is stored only after the relay has accepted it, so a refused command
        // leaves the earlier values readable.
        resip::Lock lock(mDestLock);
        mDestIpAddress = destAddress;
        mDestRtpPort = rtpPort;
        mDestRtcpPort = rtcpPort;
    }
    return false;
}

bool VrlTransport::setDestination(const std::string& destAddress, unsigned short rtpPort,
                                  unsigned short rtcpPort, const std::string& /*localAddress*/,
                                  char* errBuf)
{
    clearErr(errBuf);
    return destinationCommand(false, destAddress, rtpPort, rtcpPort, errBuf);
}

bool VrlTransport::redirectDestination(const std::string& destAddress, unsigned short rtpPort,
                                       unsigned short rtcpPort, const std::string& /*localAddress*/,
                                       char* errBuf)
{
    clearErr(errBuf);
    return destinationCommand(true, destAddress, rtpPort, rtcpPort, errBuf);
}

// Test, close and reset happen under one write lock, so two callers cannot both close the same
// descriptor. Calling it with no link open does nothing.
void VrlTransport::closeLinkSocket()
{
    resip::WriteLock lock(mSocketLock);
    if (mLinkSocket >= 0)
    {
        ::close(mLinkSocket);
        mLinkSocket = -1;
    }
}

// Asks the relay to release the allocation, then closes the local link whether or not that worked.
// The relay id is kept; resetShutdownFlag() is what clears it.
bool VrlTransport::teardownRelay(char* errBuf)
{
    clearErr(errBuf);
    if (notInitialized("teardownRelay", errBuf))
        return true;
    bool failed = false;
    int sock = -1;
    if (mControlAddressSet)
    {
        if (TransportUtils::openTcpConn(mControlAddress, false, -1, -1, false, &sock, errBuf))
        {
            sock = -1;
            failed = true;
        }
    }
    else
    {
        failed = true;
    }
    // Checked even after a failed connect, so with no relay id this text replaces the connection
    // error.
    if (mRelayId.empty())
    {
        setErr(errBuf, "%s", "no relay obtained to teardown");
        failed = true;
    }
    if (!failed)
    {
        std::unique_ptr<VrlCmdTearDown> request(
            VrlCmdTearDown().constructRequest(mUserPass, mRelayId, errBuf));
        VrlCmdTearDownResponse reply;
        // The null test comes first so that exchange() is not reached without a request.
        failed = !request || exchange(sock, request->mBuffer, reply, errBuf);
    }
    if (failed)
        ErrLog(<< "teardownRelay(): [" << mId << "] " << errBuf);
    closeFd(sock);
    closeLinkSocket();
    return failed;
}

// There is nothing to open here, because a successful setDestination() already supplies the link.
bool VrlTransport::openLinks(char* /*errBuf*/)
{
    return false;
}

bool VrlTransport::closeLinks(char* errBuf)
{
    clearErr(errBuf);
    if (notInitialized("closeLinks", errBuf))
        return true;
    // RTP and RTCP share one descriptor. If the first half closes it and stores -1, the second
    // half reads -1 and skips, so it is closed once.
    int sock = rtpConnSocket();
    if (sock != -1)
    {
        ::close(sock);
        rtpConnSocket(-1);
    }
    sock = rtcpConnSocket();
    if (sock != -1)
    {
        ::close(sock);
        rtcpConnSocket(-1);
    }
    return false;
}

bool VrlTransport::setMediaEngineChannel(int channel, char* errBuf)
{
    clearErr(errBuf);
    if (notInitialized("setMediaEngineChannel", errBuf))
        return true;
    // thread() passes this number with each packet; init() sets it back to -1.
    mChannel = channel;
    return false;
}

bool VrlTransport::mutateIf(VrlTransportProtocol /*protocol*/)
{
    ErrLog(<< "mutateIf(): [" << mId << "] TCP relays do not mutate!");
    return true;
}

// Readies the object for another run. With the relay id cleared, teardownRelay() reports that
// there is no relay until a new allocation succeeds.
void VrlTransport::resetShutdownFlag()
{
    clearShutdown();
    closeLinkSocket();
    mRelayId.clear();
}

std::string VrlTransport::destIpAddress()
{
    resip::Lock lock(mDestLock);
    return mDestIpAddress;
}

unsigned short VrlTransport::destRtpPort()
{
    resip::Lock lock(mDestLock);
    return mDestRtpPort;
}

unsigned short VrlTransport::destRtcpPort()
{
    resip::Lock lock(mDestLock);
    return mDestRtcpPort;
}

std::string VrlTransport::relayIpAddress()
{
    return mRelayIpAddress;
}

unsigned short VrlTransport::relayRtpPort()
{
    return mRelayRtpPort;
}

unsigned short VrlTransport::relayRtcpPort()
{
    return mRelayRtcpPort;
}

int VrlTransport::rtpConnSocket()
{
    resip::ReadLock lock(mSocketLock);
    return mLinkSocket;
}

int VrlTransport::rtcpConnSocket()
{
    resip::ReadLock lock(mSocketLock);
    return mLinkSocket;
}

// Only replaces the stored number. Closing the previous descriptor is up to the caller, as
// closeLinks() does.
void VrlTransport::rtpConnSocket(int sock)
{
    resip::WriteLock lock(mSocketLock);
    mLinkSocket = sock;
}

void VrlTransport::rtcpConnSocket(int sock)
{
    resip::WriteLock lock(mSocketLock);
    mLinkSocket = sock;
}

void VrlTransport::rtpConnSetup() {}

void VrlTransport::rtcpConnSetup() {}

VrlTransport::VrlTransportProtocol VrlTransport::transportProtocol()
{
    resip::ReadLock lock(mProtocolLock);
    return mTransportProtocol;
}

void VrlTransport::transportProtocol(VrlTransportProtocol protocol)
{
    resip::WriteLock lock(mProtocolLock);
    mTransportProtocol = protocol;
}

// Reads one packet from the link in one of two modes. With allocate set, the buffer is created
// here, and after success the caller must free() it. Otherwise the caller supplies the buffer and
// gives its capacity in length, and the contents are zeroed first.
bool VrlTransport::rtpConnIteration(void** buffer, long* length, bool* /*accepted*/, bool allocate,
                                    bool /*rtcp*/)
{
    if (allocate)
        *buffer = nullptr;
    else
        std::memset(*buffer, 0, static_cast<size_t>(*length));
    if (transportProtocol() != VrlTransport_TCP)
    {
        ErrLog(<< "rtpConnIteration(): [" << mId << "] ivalid transport type VrlTransport_UDP");
        return true;
    }
    const int sock = rtpConnSocket();
    if (allocate)
    {
        int queued = 0;
        // FIONREAD tells how many bytes are waiting, which sizes the buffer. The extra byte leaves
        // room for a terminator: 172 queued bytes give a 173-byte block and a length of 172.
        if (::ioctl(sock, FIONREAD, &queued) != 0)
        {
            ErrLog(<< "rtpConnIteration(): [" << mId << "] ioctl error: " << errno);
            return true;
        }
        *buffer = std::calloc(static_cast<size_t>(queued) + 1, 1);
        *length = queued;
    }
    // Scratch space that readPacket() needs for the raw form; it is dropped on return.
    std::vector<char> raw(static_cast<size_t>(*length) + 1, 0);
    long rawLength = 0;
    char err[kErrSize];
    bool failed =
        TransportUtils::readPacket(sock, *buffer, length, raw.data(), &rawLength, *length, err);
    if (failed)
    {
        DebugLog(<< "rtpConnIteration(): [" << mId << "] " << err);
        // Only a buffer made here is released; one supplied by the caller stays the caller's.
        if (allocate)
        {
            std::free(*buffer);
            *buffer = nullptr;
        }
    }
    return failed;
}

// Receive loop: waits for a link, polls it, reads a packet and passes it on, until shutdown or a
// read error.
void VrlTransport::thread()
{
    if (!mInitialized)
    {
        ErrLog(<< "thread(): [" << mId << "] " << kNotInitialized);
        return;
    }
    DebugLog(<< "thread(): [" << mId << "] [called]");
    // One byte past the longest payload for the reader's terminator.
    char packet[MAX_PACKET + 1];
    bool failed = false;
    while (!isShutdown())
    {
        // Fetched afresh each round, so a link replaced by a new setDestination() is picked up on
        // the next pass.
        const int sock = rtpConnSocket();
        if (sock < 0)
        {
            // Nothing to read until a destination sets the link.
            waitForShutdown(250);
            continue;
        }
        fd_set readSet;
        FD_ZERO(&readSet);
        FD_SET(sock, &readSet);
        // The set and the timeout are rebuilt each round because select() may change both. The 250
        // ms limit bounds how long a quiet link delays noticing a shutdown.
        timeval tv = {0, 250000};
        char err[kErrSize];
        // A timeout and an error are treated alike: back to the top, where the shutdown flag and
        // the socket are looked at again.
        if (TransportUtils::Select(sock + 1, &readSet, nullptr, nullptr, &tv, err) <= 0)
            continue;
        // Must be reset before every read, since the call receives a pointer to it and may leave a
        // smaller value behind.
        long length = MAX_PACKET;
        void* buffer = packet;
        if (rtpConnIteration(&buffer, &length, nullptr, false, false))
        {
            // A failed read ends the thread; the loop does not reconnect.
            failed = true;
            break;
        }
        // A packet that arrives while shutdown is being requested is dropped, not delivered.
        if (isShutdown())
            break;
        // With no media engine, packets are still read and discarded. A true result from the
        // engine means failure, which is logged without stopping the loop.
        if (length > 0 && mMediaEngine &&
            mMediaEngine->receivedRtpPacket(mChannel, packet, static_cast<int>(length)))
        {
            WarningLog(<< "thread(): [" << mId
                       << "] receivedRtpPacket failed. packet len: " << length);
        }
    }
    DebugLog(<< "thread(): [" << mId << "] [exiting] failed: " << failed);
}

} // namespace brevanto
