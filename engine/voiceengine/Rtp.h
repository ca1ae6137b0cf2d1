// RTP and RTCP (RFC 3550): header parsing and building, the receiver's
// statistics and the sender and receiver reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brevanto
{
namespace voice
{

struct RtpHeader
{
    bool marker = false;
    int payloadType = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    int headerLength = 0;  // bytes before the payload
    int payloadLength = 0; // without padding
};

// Parses the fixed header, CSRCs, an extension and padding; false for a
// packet that is not RTP version 2 or is cut short.
bool parseRtp(const uint8_t* data, int length, RtpHeader& header);
// Writes the 12-byte fixed header.
void writeRtpHeader(uint8_t* out, bool marker, int payloadType, uint16_t sequence,
                    uint32_t timestamp, uint32_t ssrc);

// What a receiver knows of one source (RFC 3550 appendix A.1, A.3, A.8).
class ReceiveStatistics
{
public:
    // arrival is the arrival time in RTP timestamp units.
    void onPacket(const RtpHeader& header, int bytes, uint32_t arrival);
    bool hasSource() const { return mHaveSource; }
    uint32_t ssrc() const { return mSsrc; }
    uint32_t extendedMax() const { return mCycles + mMaxSeq; }
    int32_t cumulativeLost() const;
    uint32_t jitter() const { return static_cast<uint32_t>(mJitter / 16.0); }
    uint32_t packets() const { return mReceived; }
    uint32_t bytes() const { return mBytes; }
    // The fraction lost since the previous call (in 1/256), as a report
    // block carries it; also remembered for lastFractionLost().
    uint8_t takeFractionLost();
    uint8_t lastFractionLost() const { return mLastFraction; }

private:
    bool mHaveSource = false;
    uint32_t mSsrc = 0;
    uint16_t mMaxSeq = 0;
    uint32_t mCycles = 0;
    uint32_t mBaseSeq = 0;
    uint32_t mReceived = 0;
    uint32_t mBytes = 0;
    uint32_t mExpectedPrior = 0;
    uint32_t mReceivedPrior = 0;
    uint8_t mLastFraction = 0;
    double mJitter = 0.0;
    int64_t mLastTransit = 0;
    bool mHaveTransit = false;
};

struct ReportBlock
{
    uint32_t ssrc = 0;
    uint8_t fractionLost = 0;
    int32_t cumulativeLost = 0;
    uint32_t extendedMax = 0;
    uint32_t jitter = 0;
    uint32_t lastSr = 0;
    uint32_t delaySinceLastSr = 0;
};

// A compound packet: an SR (when senderPackets is given) or an RR, with at
// most one report block, and an SDES with the CNAME.
std::vector<uint8_t> buildRtcp(uint32_t ssrc, bool sender, uint64_t ntp, uint32_t rtpTimestamp,
                               uint32_t senderPackets, uint32_t senderBytes,
                               const ReportBlock* block, const std::string& cname);

struct RtcpInfo
{
    bool haveSr = false;
    uint32_t srSsrc = 0;
    uint32_t srNtpMiddle = 0; // the middle 32 bits of the SR's NTP time
    bool haveBlock = false;
    ReportBlock block;
};

// Reads the SR and the first report block of a compound packet; false when
// it is not RTCP.
bool parseRtcp(const uint8_t* data, int length, RtcpInfo& info);

// The wall clock as a 64-bit NTP time.
uint64_t ntpNow();

} // namespace voice
} // namespace brevanto
