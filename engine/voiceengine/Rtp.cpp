/*
 * Turns received bytes into RtpHeader and RtcpInfo values, keeps reception counts for one source
 * at a time, and builds outgoing headers and reports in network byte order. onPacket takes a
 * header of the kind parseRtp fills in, and what it gathers is read back in the form that
 * ReportBlock's fields need. buildRtcp serialises such a block and parseRtcp decodes one.
 * takeFractionLost moves its own reference point forward, so it must be called just once per
 * report.
 */
#include "voiceengine/Rtp.h"

#include <cstdlib>
#include <ctime>

namespace brevanto
{
namespace voice
{

namespace
{
uint16_t get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t get32(const uint8_t* p)
{
    // The casts keep a top byte of 0x80 or more from being shifted into the sign bit of an int.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
void append32(std::vector<uint8_t>& out, uint32_t v)
{
    uint8_t b[4];
    put32(b, v);
    out.insert(out.end(), b, b + 4);
}
} // namespace

// Moves offset past each optional part, checking it against length before going on. header is
// written only once the checks have passed, so on false it keeps its old values.
bool parseRtp(const uint8_t* data, int length, RtpHeader& header)
{
    if (data == nullptr || length < 12 || (data[0] >> 6) != 2)
    {
        return false;
    }
    int csrcs = data[0] & 0x0f;
    int offset = 12 + 4 * csrcs;
    if (offset > length)
    {
        return false;
    }
    if (data[0] & 0x10)
    {
        if (offset + 4 > length)
        {
            return false;
        }
        // The extension's second 16-bit field counts the words after its own 4 bytes: with one
        // CSRC and a count of 2, offset goes from 16 to 16 + 4 + 8 = 28.
        offset += 4 + 4 * get16(data + offset + 2);
        if (offset > length)
        {
            return false;
        }
    }
    int end = length;
    if (data[0] & 0x20)
    {
        // The last byte counts the padding including itself, so 0 is invalid. With length 172,
        // offset 12 and padding 4, the payload is 156 bytes.
        int padding = data[length - 1];
        if (padding == 0 || offset + padding > length)
        {
            return false;
        }
        end -= padding;
    }
    header.marker = (data[1] & 0x80) != 0;
    header.payloadType = data[1] & 0x7f;
    header.sequence = get16(data + 2);
    header.timestamp = get32(data + 4);
    header.ssrc = get32(data + 8);
    header.headerLength = offset;
    header.payloadLength = end - offset;
    return true;
}

void writeRtpHeader(uint8_t* out, bool marker, int payloadType, uint16_t sequence,
                    uint32_t timestamp, uint32_t ssrc)
{
    // Version 2 without padding, extension or CSRCs; out must have room for 12 bytes.
    out[0] = 0x80;
    out[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7f));
    put16(out + 2, sequence);
    put32(out + 4, timestamp);
    put32(out + 8, ssrc);
}

void ReceiveStatistics::onPacket(const RtpHeader& header, int bytes, uint32_t arrival)
{
    if (!mHaveSource || header.ssrc != mSsrc)
    {
        *this = ReceiveStatistics();
        mHaveSource = true;
        mSsrc = header.ssrc;
        mMaxSeq = header.sequence;
        mBaseSeq = header.sequence;
    }
    else
    {
        // Distance modulo 65536: from 65534 to 2 it is 4, and as 2 is the smaller number a cycle
        // is added, giving an extended maximum of 65538. A packet 1 to 99 behind shows up as 65535
        // down to 65437.
        uint16_t delta = static_cast<uint16_t>(header.sequence - mMaxSeq);
        if (delta > 0 && delta < 3000)
        {
            if (header.sequence < mMaxSeq)
            {
                mCycles += 65536;
            }
            mMaxSeq = header.sequence;
        }
        else if (delta > 65536 - 100 || delta == 0)
        {
            // a late or duplicated packet: counted, max unchanged
        }
        else
        {
            // a large jump: the source restarted its numbering
            mBaseSeq = header.sequence;
            mMaxSeq = header.sequence;
            mCycles = 0;
            mReceived = 0;
            // The priors must fall to zero with the counts, or the unsigned differences in
            // takeFractionLost would wrap.
            mExpectedPrior = 0;
            mReceivedPrior = 0;
        }
    }
    ++mReceived;
    mBytes += static_cast<uint32_t>(bytes);

    // Only changes in transit are used, so the two clocks need the same unit but no common origin.
    // The first packet just sets the reference.
    int64_t transit = static_cast<int64_t>(arrival) - static_cast<int64_t>(header.timestamp);
    if (mHaveTransit)
    {
        // With mJitter at 0, a d of 160 raises it to 160 and jitter() gives 10; a following d of 0
        // leaves 150, read as 9.
        int64_t d = transit - mLastTransit;
        if (d < 0)
        {
            d = -d;
        }
        // RFC 3550 A.8 in floating point, kept scaled by 16.
        mJitter += static_cast<double>(d) * 16.0 / 16.0 - mJitter / 16.0;
    }
    mLastTransit = transit;
    mHaveTransit = true;
}

int32_t ReceiveStatistics::cumulativeLost() const
{
    if (!mHaveSource)
    {
        return 0;
    }
    // With base 10, maximum 19 and 8 packets received, 10 were expected and 2 are lost. Duplicates
    // count as received, so the result can be negative.
    int64_t expected = static_cast<int64_t>(extendedMax()) - mBaseSeq + 1;
    int64_t lost = expected - mReceived;
    // The report block has 24 signed bits for this count, hence the limits.
    if (lost > 0x7fffff)
    {
        lost = 0x7fffff;
    }
    if (lost < -0x800000)
    {
        lost = -0x800000;
    }
    return static_cast<int32_t>(lost);
}

uint8_t ReceiveStatistics::takeFractionLost()
{
    if (!mHaveSource)
    {
        return 0;
    }
    uint32_t expected = extendedMax() - mBaseSeq + 1;
    uint32_t expectedInterval = expected - mExpectedPrior;
    uint32_t receivedInterval = mReceived - mReceivedPrior;
    mExpectedPrior = expected;
    mReceivedPrior = mReceived;
    int64_t lostInterval =
        static_cast<int64_t>(expectedInterval) - static_cast<int64_t>(receivedInterval);
    if (expectedInterval == 0 || lostInterval <= 0)
    {
        mLastFraction = 0;
    }
    else
    {
        // 5 lost of 20 expected gives 1280 / 20 = 64, a quarter. The expected count grows only
        // when a packet arrives, so the loss stays below the expected number and the quotient
        // below 256.
        mLastFraction = static_cast<uint8_t>((lostInterval << 8) / expectedInterval);
    }
    return mLastFraction;
}

std::vector<uint8_t> buildRtcp(uint32_t ssrc, bool sender, uint64_t ntp, uint32_t rtpTimestamp,
                               uint32_t senderPackets, uint32_t senderBytes,
                               const ReportBlock* block, const std::string& cname)
{
    std::vector<uint8_t> out;
    int blocks = block != nullptr ? 1 : 0;
    // An SR without a block is 28 bytes, 7 words, so 6; an RR is 8 bytes, so 1. A block adds 24
    // bytes.
    int words = (sender ? 6 : 1) + 6 * blocks; // length in 32-bit words minus one
    out.push_back(static_cast<uint8_t>(0x80 | blocks));
    out.push_back(sender ? 200 : 201);
    out.push_back(static_cast<uint8_t>(words >> 8));
    out.push_back(static_cast<uint8_t>(words));
    append32(out, ssrc);
    if (sender)
    {
        append32(out, static_cast<uint32_t>(ntp >> 32));
        append32(out, static_cast<uint32_t>(ntp));
        append32(out, rtpTimestamp);
        append32(out, senderPackets);
        append32(out, senderBytes);
    }
    if (block != nullptr)
    {
        append32(out, block->ssrc);
        // Masking keeps the low 24 bits of a negative count, so -1 travels as 0xffffff beside the
        // fraction byte.
        uint32_t lost = static_cast<uint32_t>(block->cumulativeLost) & 0xffffff;
        append32(out, static_cast<uint32_t>(block->fractionLost) << 24 | lost);
        append32(out, block->extendedMax);
        append32(out, block->jitter);
        append32(out, block->lastSr);
        append32(out, block->delaySinceLastSr);
    }
    // SDES with one chunk: SSRC, CNAME item, end and padding to a word.
    std::string name = cname.substr(0, 255);
    // SSRC, item type and length, the name and at least one zero. A 6-byte name gives 13, padded
    // to 16, and the final insert then writes 4 zeros.
    size_t chunk = 4 + 2 + name.size() + 1;
    size_t padded = (chunk + 3) / 4 * 4;
    size_t sdesWords = 1 + padded / 4 - 1;
    out.push_back(0x81);
    out.push_back(202);
    out.push_back(static_cast<uint8_t>(sdesWords >> 8));
    out.push_back(static_cast<uint8_t>(sdesWords));
    append32(out, ssrc);
    out.push_back(1);
    out.push_back(static_cast<uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), padded - chunk + 1, 0);
    return out;
}

// Fills info without clearing it first, so pass a fresh one: a block already marked present is not
// replaced. A truncated later packet ends the walk but keeps what was read before it.
bool parseRtcp(const uint8_t* data, int length, RtcpInfo& info)
{
    if (data == nullptr || length < 8 || (data[0] >> 6) != 2)
    {
        return false;
    }
    int offset = 0;
    bool any = false;
    while (offset + 4 <= length)
    {
        const uint8_t* p = data + offset;
        if ((p[0] >> 6) != 2)
        {
            break;
        }
        int count = p[0] & 0x1f;
        int type = p[1];
        // The length field is words minus one, so bytes is at least 4 and the loop moves forward.
        int bytes = (get16(p + 2) + 1) * 4;
        if (offset + bytes > length)
        {
            break;
        }
        any = true;
        int blocksAt = -1;
        if (type == 200 && bytes >= 28)
        {
            info.haveSr = true;
            info.srSsrc = get32(p + 4);
            // Seconds 0x11112222 and fraction 0x33334444 give 0x22223333.
            info.srNtpMiddle = static_cast<uint32_t>(get32(p + 8) << 16 | get32(p + 12) >> 16);
            blocksAt = 28;
        }
        else if (type == 201 && bytes >= 8)
        {
            blocksAt = 8;
        }
        if (blocksAt > 0 && count > 0 && blocksAt + 24 <= bytes && !info.haveBlock)
        {
            const uint8_t* b = p + blocksAt;
            info.haveBlock = true;
            info.block.ssrc = get32(b);
            info.block.fractionLost = b[4];
            uint32_t lost = get32(b + 4) & 0xffffff;
            // Bit 23 is the sign of the 24-bit count; extending it turns 0xffffff into -1.
            if (lost & 0x800000)
            {
                lost |= 0xff000000;
            }
            info.block.cumulativeLost = static_cast<int32_t>(lost);
            info.block.extendedMax = get32(b + 8);
            info.block.jitter = get32(b + 12);
            info.block.lastSr = get32(b + 16);
            info.block.delaySinceLastSr = get32(b + 20);
        }
        offset += bytes;
    }
    return any;
}

uint64_t ntpNow()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // NTP counts from 1900 and Unix time from 1970; the constant is the seconds between them.
    uint64_t seconds = static_cast<uint64_t>(ts.tv_sec) + 2208988800ull;
    // Nanoseconds stay below 2^30, so the shift fits in 64 bits. Half a second becomes 0x80000000.
    uint64_t fraction = (static_cast<uint64_t>(ts.tv_nsec) << 32) / 1000000000ull;
    return seconds << 32 | fraction;
}

} // namespace voice
} // namespace brevanto
