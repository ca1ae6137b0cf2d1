/*
 * Estimates the connection's bandwidth class by passing test packets between two relay
 * allocations. A thread looks about once a second whether an hour has passed since mLastTestMs; if
 * so, and no calls are counted, it allocates, cross-connects, sends and reads for about five
 * seconds, then turns the byte rate into a class for the media engine. forceDelayedRetest runs no
 * test itself but moves mLastTestMs so that this loop finds one due sooner. mMutex guards that
 * time, the retest fields and the current class, and is not held during the network work.
 */
#include "InetConnectionType.h"

#include "MediaTransport.h"
#include "TransportUtils.h"
#include "VrlTransport.h"
#include "resip/rutil/Log.h"
#include "resip/rutil/Timer.h"

#include <cstdio>
#include <cstring>
#include <string>

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TRANSPORT

namespace brevanto
{

namespace
{

const unsigned int kErrSize = 256;
const uint64_t kTestIntervalMs = 3600000;
const uint64_t kRetestSpacingMs = 300000;
const uint32_t kMaxRetests = 10;
const int32_t kMaxBytesSent = 65536000;
const uint64_t kMeasureMs = 5000;
const int kBandwidthMultiplier = 2;
const long kFillerLength = 566;
const long kMaxPayload = 2048;
// Eight length digits and a space precede the payload, hence the 9.
const long kPacketBuffer = 9 + kMaxPayload;

void clearErr(char* errbuf)
{
    if (errbuf)
        std::memset(errbuf, 0, kErrSize);
}

void setErr(char* errbuf, const char* text)
{
    if (errbuf)
        std::snprintf(errbuf, kErrSize, "%s", text);
}

// A fixed printable text of 566 characters.
std::string fillerText()
{
    const std::string pattern = "The quick brown fox jumps over the lazy dog 0123456789. ";
    std::string text;
    // The pattern has 56 characters, so eleven copies make 616, which the final substr cuts to
    // 566.
    while (static_cast<long>(text.size()) < kFillerLength)
        text += pattern;
    return text.substr(0, static_cast<size_t>(kFillerLength));
}

// The test packet in packet (kPacketBuffer bytes); answers its length.
long buildTestPacket(char* packet)
{
    std::memset(packet, ' ', static_cast<size_t>(kPacketBuffer));
    std::string payload = fillerText();
    if (static_cast<long>(payload.size()) > kMaxPayload)
        payload.resize(static_cast<size_t>(kMaxPayload));
    char header[16];
    // For the 566-byte filler this gives "00000566". The copy below takes just those eight digits,
    // leaving the header's terminator out of the packet.
    std::snprintf(header, sizeof(header), "%08u", static_cast<unsigned>(payload.size()));
    std::memcpy(packet, header, 8);
    packet[8] = ' ';
    std::memcpy(packet + 9, payload.data(), payload.size());
    // The terminator lies just past the answered length: with 566 bytes it sits at index 575 while
    // 575 bytes are sent.
    packet[9 + payload.size()] = 0;
    return 9 + static_cast<long>(payload.size());
}

} // namespace

InetConnectionType::InetConnectionType(MediaEngine* engine, const std::string& user,
                                       const std::string& domain, const std::string& credential,
                                       const std::string& relayHost)
    : mUserName(user), mRelayHost(relayHost), mMediaEngine(engine),
      mConnType(BREVBW_CONNTYPE_128_TO_768K), mVrlTransport1(nullptr), mVrlTransport2(nullptr),
      mRetestRequested(false), mLastRetestRequestMs(0), mRetestRequestCount(0), mLastTestMs(0)
{
    // Both transports live as long as this object and are reused by each test.
    mVrlTransport1 = new VrlTransport(user, domain, credential, relayHost, engine);
    mVrlTransport2 = new VrlTransport(user, domain, credential, relayHost, engine);
    mConnType = BREVBW_CONNTYPE_128_TO_768K;
}

InetConnectionType::~InetConnectionType()
{
    // The test thread uses both transports, so it must have ended before they are deleted.
    shutdown();
    join();
    for (VrlTransport* transport : {mVrlTransport1, mVrlTransport2})
    {
        if (transport && !transport->isShutdown())
        {
            transport->shutdown();
            transport->join();
        }
        delete transport;
    }
    mVrlTransport1 = nullptr;
    mVrlTransport2 = nullptr;
}

EnConnectionType InetConnectionType::getConnectionType()
{
    resip::Lock lock(mMutex);
    return mConnType;
}

void InetConnectionType::setConnectionType(EnConnectionType type, long bitsPerSecond)
{
    resip::Lock lock(mMutex);
    mConnType = type;
    char errbuf[kErrSize];
    std::memset(errbuf, 0, sizeof(errbuf));
    // True from the engine means failure. The new class is already stored by then and stays, so a
    // refusal is just logged.
    if (MediaEngine::setConnectionType(
            type, static_cast<uint64_t>(static_cast<int64_t>(bitsPerSecond)), errbuf))
    {
        ErrLog(<< "setConnectionType(): " << errbuf);
    }
}

// Answers true when the request is refused, with the reason in errbuf, and false when a test is
// scheduled. Both pointers may be null; a given errbuf must hold kErrSize bytes, since all of them
// are cleared.
bool InetConnectionType::forceDelayedRetest(long* secondsUntilTest, char* errbuf,
                                            unsigned int delayMs)
{
    clearErr(errbuf);
    resip::Lock lock(mMutex);
    const uint64_t now = resip::Timer::getTimeMs();
    // Needs mMutex held. With the last test 600000 ms ago it gives (3600000 - 600000) / 1000 =
    // 3000 seconds. The signed cast turns an overdue test into a negative number instead of a huge
    // unsigned one.
    auto writeSeconds = [&]
    {
        if (secondsUntilTest)
            *secondsUntilTest = static_cast<int32_t>(
                static_cast<int64_t>(mLastTestMs + kTestIntervalMs - now) / 1000);
    };
    // A thread that was never started (or has ended) runs no test: the
    // request is refused rather than parked for ever.
    if (isShutdown() || !isRunning())
    {
        setErr(errbuf, "sorry, bandwidth test cannot be performed at this time");
        writeSeconds();
        return true;
    }
    // The flag is cleared as a test starts, so this refuses a second request while the first is
    // still waiting.
    if (mRetestRequested)
    {
        setErr(errbuf, "wait for the previously requested test to finish ...");
        writeSeconds();
        return true;
    }
    if (mRetestRequestCount > kMaxRetests)
    {
        setErr(errbuf, "too many bandwidth requests ...");
        return true;
    }
    // The first request has no predecessor and skips the spacing rule. A later one is still
    // refused at exactly 300000 ms and passes at 300001.
    if (mRetestRequestCount > 0 && now - mLastRetestRequestMs <= kRetestSpacingMs)
    {
        setErr(errbuf, "bandwidth test request too soon ...");
        return true;
    }
    mRetestRequested = true;
    mLastRetestRequestMs = now;
    ++mRetestRequestCount;
    // Back-dates the last test so that the hour runs out after delayMs. With 10000 it becomes now
    // - 3590000; ten seconds later the difference is 3600000, which the loop takes as due, and
    // writeSeconds reports 10.
    mLastTestMs = now + delayMs - kTestIntervalMs;
    writeSeconds();
    DebugLog(<< "forceDelayedRetest(): retest in " << delayMs << " ms");
    return false;
}

void InetConnectionType::thread()
{
    DebugLog(<< "thread(): [called] relay: " << mRelayHost);
    {
        resip::Lock lock(mMutex);
        // Pretends a test ran an hour ago, so the first pass of the loop finds one due.
        mLastTestMs = resip::Timer::getTimeMs() - kTestIntervalMs;
    }
    char errbuf[kErrSize];
    char relayAddress[32];
    std::memset(errbuf, 0, sizeof(errbuf));
    std::memset(relayAddress, 0, sizeof(relayAddress));
    std::string packetBuffer(static_cast<size_t>(kPacketBuffer), ' ');
    // One test: two relay allocations pointed at each other, measured.
    auto runTest = [this](char* packet, char* relayAddress, char* errbuf)
    {
        {
            // Flag and time are set before the slow work, so a request made during the test can
            // schedule another one. The lock ends with this block; otherwise getConnectionType
            // would block for the whole measurement.
            resip::Lock lock(mMutex);
            mRetestRequested = false;
            mLastTestMs = resip::Timer::getTimeMs();
        }
        const long packetLength = buildTestPacket(packet);
        clearErr(errbuf);

        unsigned short rtp1 = 0, rtcp1 = 0, rtp2 = 0, rtcp2 = 0;
        bool allocated1 = false;
        bool allocated2 = false;
        bool measured = false;
        uint64_t elapsedMs = 0;
        int32_t sent = 0;
        int32_t received = 0;

        // The transport calls answer true on failure, so the else branch is the successful one.
        if (mVrlTransport1->requestRelay(VrlTransport::VrlTransport_TCP, relayAddress,
                                         VrlTransport::VrlRelay_FT, &rtp1, &rtcp1, -1, -1, errbuf))
        {
            ErrLog(<< "runTest(): " << errbuf);
        }
        else
        {
            allocated1 = true;
            bool ready = false;
            if (!mVrlTransport2->requestRelay(VrlTransport::VrlTransport_TCP, relayAddress,
                                              VrlTransport::VrlRelay_FT, &rtp2, &rtcp2, -1, -1,
                                              errbuf))
            {
                allocated2 = true;
                // Each transport is pointed at the other's ports, so what one sends arrives at the
                // other. The chain stops at the first step that fails.
                ready =
                    !mVrlTransport1->setDestination(relayAddress, rtp2, rtcp2, "0.0.0.0", errbuf) &&
                    !mVrlTransport2->setDestination(relayAddress, rtp1, rtcp1, "0.0.0.0", errbuf) &&
                    !mVrlTransport1->openLinks(errbuf) && !mVrlTransport2->openLinks(errbuf);
            }
            if (!ready)
                ErrLog(<< "runTest(): " << errbuf);
            else
            {
                // The clock starts before the pause, so that second counts towards both elapsedMs
                // and the five-second limit.
                const uint64_t start = resip::Timer::getTimeMs();
                waitForShutdown(1000);
                const int sock1 = mVrlTransport1->rtpConnSocket();
                const int sock2 = mVrlTransport2->rtpConnSocket();
                char payload[kMaxPayload + 1];
                char raw[kMaxPayload + 1];
                bool readFailed = false;
                // The limit is tested once per round, so sent can pass it by two packets at most,
                // 1150 bytes, far below the int32_t range.
                while (sent <= kMaxBytesSent && !isShutdown())
                {
                    for (int sock : {sock1, sock2})
                    {
                        long bytes = 0;
                        if (TransportUtils::sendBuffer(sock, packet, packetLength, &bytes,
                                                       errbuf) ||
                            bytes <= 0)
                            DebugLog(<< "runTest(): send failed " << errbuf);
                        else
                            sent += static_cast<int32_t>(bytes);
                    }
                    long payloadLength = 0;
                    long rawLength = 0;
                    // A failed read on this socket is logged and the round goes on, while one on
                    // the second socket ends the measurement.
                    if (TransportUtils::readPacket(sock1, payload, &payloadLength, raw, &rawLength,
                                                   kMaxPayload, errbuf))
                        DebugLog(<< "runTest(): read failed " << errbuf);
                    else
                        received += static_cast<int32_t>(rawLength);
                    if (TransportUtils::readPacket(sock2, payload, &payloadLength, raw, &rawLength,
                                                   kMaxPayload, errbuf))
                    {
                        readFailed = true;
                        break;
                    }
                    received += static_cast<int32_t>(rawLength);
                    if (resip::Timer::getTimeMs() - start > kMeasureMs)
                        break;
                }
                elapsedMs = resip::Timer::getTimeMs() - start;
                // A failed read spoils the result only if no bytes moved at all; otherwise the
                // rate is worked out from what was counted.
                measured = !readFailed || sent > 0 || received > 0;
                if (readFailed)
                    InfoLog(<< "runTest(): measurement ended by a failed read: " << errbuf);
            }
        }

        long bitRate = -1;
        if (measured)
        {
            // Whole seconds are used, and below one second the rate stays 0. For example, 500000
            // bytes in 5400 ms give 500000 / 5 = 100000, doubled to 200000 bytes, or 1600000
            // bit/s, which falls in the top class.
            const uint64_t seconds = elapsedMs / 1000;
            long byteRate = 0;
            if (seconds > 0)
                byteRate = static_cast<long>((static_cast<int64_t>(sent) + received) /
                                             static_cast<int64_t>(seconds));
            byteRate = static_cast<long>(byteRate * kBandwidthMultiplier);
            bitRate = byteRate * 8;
            InfoLog(<< "runTest(): sent " << sent << " received " << received << " in " << elapsedMs
                    << " ms: " << bitRate << " bit/s");
        }
        else
        {
            ErrLog(<< "runTest(): Error. could not determine bandwidth quality!");
        }

        char releaseErr[kErrSize];
        if (allocated1)
            mVrlTransport1->teardownRelay(releaseErr);
        if (allocated2)
            mVrlTransport2->teardownRelay(releaseErr);
        mVrlTransport1->closeLinks(releaseErr);
        mVrlTransport2->closeLinks(releaseErr);

        // Without a measurement this class, the same one the constructor sets, replaces any
        // earlier result.
        EnConnectionType type = BREVBW_CONNTYPE_128_TO_768K;
        if (measured)
        {
            if (bitRate <= 128000)
                type = BREVBW_CONNTYPE_DIALUP_TO_64K;
            else if (bitRate <= 384000)
                type = BREVBW_CONNTYPE_128_TO_768K;
            else if (bitRate <= 1500000)
                type = BREVBW_CONNTYPE_768K_TO_1_5MBPS;
            else
                type = BREVBW_CONNTYPE_1_5MBPS_TO_GREATER;
        }
        // A test cut short by shutdown publishes nothing, as its figures cover just part of the
        // run.
        if (!isShutdown())
            setConnectionType(type, bitRate);

        // Both are told to stop before either is joined, so they wind down side by side. The flags
        // are cleared after the joins, since a thread still running could otherwise miss its stop
        // request; the next test then starts with them clear.
        mVrlTransport1->shutdown();
        mVrlTransport2->shutdown();
        mVrlTransport1->join();
        mVrlTransport2->join();
        mVrlTransport1->resetShutdownFlag();
        mVrlTransport2->resetShutdownFlag();
    };
    while (!isShutdown())
    {
        bool due;
        {
            resip::Lock lock(mMutex);
            due = resip::Timer::getTimeMs() - mLastTestMs > kTestIntervalMs - 1;
        }
        if (due)
        {
            // Test traffic would share the link with the calls, so the test moves on by a full
            // hour rather than to the end of the calls. A waiting retest request stays marked as
            // waiting.
            if (bandwidthTestCallCount() != 0)
            {
                resip::Lock lock(mMutex);
                mLastTestMs = resip::Timer::getTimeMs();
                InfoLog(<< "thread(): calls in progress, bandwidth test put off");
            }
            else
            {
                runTest(&packetBuffer[0], relayAddress, errbuf);
            }
        }
        // This wait sets how soon a moved test time is noticed, about a second, and shutdown ends
        // it early.
        if (!isShutdown())
            waitForShutdown(1000);
    }
    DebugLog(<< "thread(): [exiting]");
}

} // namespace brevanto
