// The codecs the kit implements: their list entries, encoders and decoders.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace brevanto
{
namespace voice
{

enum class CodecKind
{
    Pcmu,
    Pcma,
    Gsm,
    SpeexNb,
    SpeexWb,
    TelephoneEvent,
    ComfortNoise,
};

struct CodecEntry
{
    CodecKind kind;
    const char* name;
    int payloadType; // default payload type
    int frequency;   // RTP clock rate
    int packetSize;  // default samples per packet
    int channels;
    int rate; // bits per second
    // Samples of one coded frame: packet sizes must be a multiple of it.
    int frameSamples;
    bool audio; // carries speech (a send codec)
};

// The codec list in the kit's order.
const std::vector<CodecEntry>& codecList();
// The entry with this name (compared without regard to case) and frequency.
const CodecEntry* findCodec(const char* name, int frequency);

class AudioEncoder
{
public:
    virtual ~AudioEncoder() {}
    // Codes samples (a whole number of frames at the codec's frequency) into
    // out; answers the byte count or -1.
    virtual int encode(const int16_t* pcm, int samples, uint8_t* out, int capacity) = 0;
};

class AudioDecoder
{
public:
    virtual ~AudioDecoder() {}
    // Decodes one payload; answers the number of samples written or -1.
    virtual int decode(const uint8_t* payload, int length, int16_t* out, int capacity) = 0;
    // Fills a gap of about samples samples after a lost packet; answers the
    // number written (at most capacity).
    virtual int conceal(int samples, int16_t* out, int capacity) = 0;
    // Samples a payload of this length decodes to, or -1 when unknown.
    virtual int samplesOf(const uint8_t* payload, int length) const = 0;
};

std::unique_ptr<AudioEncoder> createEncoder(CodecKind kind);
std::unique_ptr<AudioDecoder> createDecoder(CodecKind kind);

// Comfort noise (RFC 3389): the level byte of a frame (-dBov, 0 to 127)
// and the frame's noise of that level.
uint8_t comfortNoiseLevel(const int16_t* pcm, int samples);
void comfortNoise(uint8_t level, uint32_t* seed, int16_t* out, int samples);

} // namespace voice
} // namespace brevanto
