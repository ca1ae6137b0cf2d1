/*
 * Lists the supported audio formats and creates the encoder or decoder for a kind, wrapping G.711,
 * GSM and Speex behind the same two interfaces. Encoders turn 16-bit samples into payload bytes,
 * and decoders do the reverse and remember their last output, so that conceal() can fill gaps from
 * it. Wrong sizes and too small buffers give -1. GSM and Speex objects carry codec state from
 * frame to frame, so each stream needs its own, fed in order. Comfort noise stands apart as two
 * functions that measure a level and generate noise for it.
 */
#include "voiceengine/AudioCodecs.h"

#include "voiceengine/G711.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

extern "C"
{
#include <gsm.h>
#include <speex/speex.h>
}

namespace brevanto
{
namespace voice
{

const std::vector<CodecEntry>& codecList()
{
    // Never freed: the audio threads may use it while the process ends.
    static const std::vector<CodecEntry>* list = new std::vector<CodecEntry>{
        {CodecKind::Pcmu, "PCMU", 0, 8000, 160, 1, 64000, 80, true},
        {CodecKind::Pcma, "PCMA", 8, 8000, 160, 1, 64000, 80, true},
        {CodecKind::Gsm, "GSM", 3, 8000, 160, 1, 13200, 160, true},
        {CodecKind::SpeexNb, "speex", 97, 8000, 160, 1, 15000, 160, true},
        {CodecKind::SpeexWb, "speex", 98, 16000, 320, 1, 27800, 320, true},
        {CodecKind::TelephoneEvent, "telephone-event", 101, 8000, 160, 1, 0, 80, false},
        {CodecKind::ComfortNoise, "CN", 13, 8000, 160, 1, 0, 80, false},
        {CodecKind::ComfortNoise, "CN", 105, 16000, 320, 1, 0, 160, false},
    };
    return *list;
}

// The name alone is not enough, as "speex" and "CN" each appear at 8000 and 16000. The returned
// pointer stays valid, since the list is neither changed nor freed.
const CodecEntry* findCodec(const char* name, int frequency)
{
    if (name == nullptr)
    {
        return nullptr;
    }
    for (const CodecEntry& entry : codecList())
    {
        if (strcasecmp(entry.name, name) == 0 && entry.frequency == frequency)
        {
            return &entry;
        }
    }
    return nullptr;
}

namespace
{

// Concealment shared by the waveform codecs: the last decoded stretch is
// repeated, halved in level each time, and fades to silence.
class RepeatConcealer
{
public:
    void remember(const int16_t* pcm, int samples)
    {
        mLast.assign(pcm, pcm + samples);
        // Good audio restores full gain, so the next gap starts its fade from the top again.
        mGain = 1.0f;
    }
    int conceal(int samples, int16_t* out, int capacity)
    {
        int n = std::min(samples, capacity);
        // Halved before use: a remembered sample of 8000 comes back as 4000, then 2000, then 1000.
        // After 16 gaps in a row even a full-scale sample is truncated to 0.
        mGain *= 0.5f;
        for (int i = 0; i < n; ++i)
        {
            // The modulo repeats a short stretch: with 160 samples remembered and 320 asked for,
            // it plays twice at the same gain. With nothing remembered the result is silence.
            float v = mLast.empty() ? 0.0f : mLast[i % mLast.size()] * mGain;
            out[i] = static_cast<int16_t>(v);
        }
        return n;
    }

private:
    std::vector<int16_t> mLast;
    float mGain = 0.0f;
};

class G711Encoder : public AudioEncoder
{
public:
    explicit G711Encoder(bool ulaw) : mUlaw(ulaw) {}
    int encode(const int16_t* pcm, int samples, uint8_t* out, int capacity) override
    {
        // G.711 uses one byte per sample, so the sample count is also the number of bytes needed.
        if (samples > capacity)
        {
            return -1;
        }
        for (int i = 0; i < samples; ++i)
        {
            out[i] = mUlaw ? linearToUlaw(pcm[i]) : linearToAlaw(pcm[i]);
        }
        return samples;
    }

private:
    bool mUlaw;
};

class G711Decoder : public AudioDecoder
{
public:
    explicit G711Decoder(bool ulaw) : mUlaw(ulaw) {}
    int decode(const uint8_t* payload, int length, int16_t* out, int capacity) override
    {
        if (length > capacity)
        {
            return -1;
        }
        for (int i = 0; i < length; ++i)
        {
            out[i] = mUlaw ? ulawToLinear(payload[i]) : alawToLinear(payload[i]);
        }
        mConcealer.remember(out, length);
        return length;
    }
    int conceal(int samples, int16_t* out, int capacity) override
    {
        return mConcealer.conceal(samples, out, capacity);
    }
    int samplesOf(const uint8_t*, int length) const override { return length; }

private:
    bool mUlaw;
    RepeatConcealer mConcealer;
};

const int kGsmFrameBytes = 33;
const int kGsmFrameSamples = 160;

class GsmEncoder : public AudioEncoder
{
public:
    GsmEncoder() : mState(gsm_create()) {}
    ~GsmEncoder() override { gsm_destroy(mState); }
    int encode(const int16_t* pcm, int samples, uint8_t* out, int capacity) override
    {
        int frames = samples / kGsmFrameSamples;
        // The division rounds down, and multiplying back exposes a remainder: 320 samples make two
        // frames of 66 bytes in all, while 200 samples are refused.
        if (frames * kGsmFrameSamples != samples || frames * kGsmFrameBytes > capacity)
        {
            return -1;
        }
        for (int f = 0; f < frames; ++f)
        {
            gsm_signal block[kGsmFrameSamples];
            // gsm_encode() takes a non-const pointer, so it works on a copy and the caller's
            // samples stay out of its reach.
            std::memcpy(block, pcm + f * kGsmFrameSamples, sizeof(block));
            gsm_encode(mState, block, out + f * kGsmFrameBytes);
        }
        return frames * kGsmFrameBytes;
    }

private:
    gsm mState;
};

class GsmDecoder : public AudioDecoder
{
public:
    GsmDecoder() : mState(gsm_create()) {}
    ~GsmDecoder() override { gsm_destroy(mState); }
    int decode(const uint8_t* payload, int length, int16_t* out, int capacity) override
    {
        int frames = length / kGsmFrameBytes;
        if (frames * kGsmFrameBytes != length || frames * kGsmFrameSamples > capacity)
        {
            return -1;
        }
        for (int f = 0; f < frames; ++f)
        {
            gsm_byte frame[kGsmFrameBytes];
            std::memcpy(frame, payload + f * kGsmFrameBytes, kGsmFrameBytes);
            // One bad frame fails the whole payload. Earlier frames are already in out by then,
            // but the concealer keeps the stretch from the last good payload.
            if (gsm_decode(mState, frame, out + f * kGsmFrameSamples) < 0)
            {
                return -1;
            }
        }
        mConcealer.remember(out, frames * kGsmFrameSamples);
        return frames * kGsmFrameSamples;
    }
    int conceal(int samples, int16_t* out, int capacity) override
    {
        return mConcealer.conceal(samples, out, capacity);
    }
    int samplesOf(const uint8_t*, int length) const override
    {
        // Answers without decoding: 66 bytes hold 320 samples, and 40 bytes are no whole number of
        // frames, so -1.
        return length % kGsmFrameBytes == 0 ? length / kGsmFrameBytes * kGsmFrameSamples : -1;
    }

private:
    gsm mState;
    RepeatConcealer mConcealer;
};

class SpeexEncoder : public AudioEncoder
{
public:
    explicit SpeexEncoder(bool wide)
        : mState(speex_encoder_init(wide ? &speex_wb_mode : &speex_nb_mode))
    {
        int quality = 8;
        speex_encoder_ctl(mState, SPEEX_SET_QUALITY, &quality);
        int complexity = 2;
        speex_encoder_ctl(mState, SPEEX_SET_COMPLEXITY, &complexity);
        // The frame length comes from the chosen mode, 160 samples for narrowband and 320 for
        // wideband, and replaces the member's initial value.
        speex_encoder_ctl(mState, SPEEX_GET_FRAME_SIZE, &mFrameSize);
        speex_bits_init(&mBits);
    }
    ~SpeexEncoder() override
    {
        speex_bits_destroy(&mBits);
        speex_encoder_destroy(mState);
    }
    int encode(const int16_t* pcm, int samples, uint8_t* out, int capacity) override
    {
        if (samples % mFrameSize != 0)
        {
            return -1;
        }
        // Empties the bit buffer, so a packet holds only the frames of this call; the encoder's
        // own state carries on. All frames are packed into one bit stream without byte alignment
        // between them.
        speex_bits_reset(&mBits);
        for (int off = 0; off < samples; off += mFrameSize)
        {
            std::vector<spx_int16_t> frame(pcm + off, pcm + off + mFrameSize);
            speex_encode_int(mState, frame.data(), &mBits);
        }
        // speex_bits_write() would cut the data to the space given, so the size is checked first
        // and a packet that does not fit becomes -1.
        if (speex_bits_nbytes(&mBits) > capacity)
        {
            return -1;
        }
        return speex_bits_write(&mBits, reinterpret_cast<char*>(out), capacity);
    }

private:
    void* mState;
    SpeexBits mBits;
    int mFrameSize = 160;
};

class SpeexDecoder : public AudioDecoder
{
public:
    explicit SpeexDecoder(bool wide)
        : mState(speex_decoder_init(wide ? &speex_wb_mode : &speex_nb_mode))
    {
        int enhance = 1;
        speex_decoder_ctl(mState, SPEEX_SET_ENH, &enhance);
        speex_decoder_ctl(mState, SPEEX_GET_FRAME_SIZE, &mFrameSize);
        speex_bits_init(&mBits);
    }
    ~SpeexDecoder() override
    {
        speex_bits_destroy(&mBits);
        speex_decoder_destroy(mState);
    }
    int decode(const uint8_t* payload, int length, int16_t* out, int capacity) override
    {
        speex_bits_read_from(&mBits, const_cast<char*>(reinterpret_cast<const char*>(payload)),
                             length);
        int written = 0;
        // Decodes as many frames as the payload holds, since Speex packets carry no count. Fewer
        // than five remaining bits are treated as padding. Only whole frames are written: a
        // capacity of 400 takes two of 160 samples, not a third.
        while (speex_bits_remaining(&mBits) >= 5 && written + mFrameSize <= capacity)
        {
            if (speex_decode_int(mState, &mBits, out + written) != 0)
            {
                // A non-zero result means end of stream or corrupt data; the frames decoded before
                // it are kept.
                break;
            }
            written += mFrameSize;
        }
        // Once set it stays set, so a later bad packet does not send conceal() back to silence.
        mDecoded = mDecoded || written > 0;
        if (written > 0)
        {
            mConcealer.remember(out, written);
        }
        return written > 0 ? written : -1;
    }
    int conceal(int samples, int16_t* out, int capacity) override
    {
        int written = 0;
        // Fills whole frames and may exceed the request: 200 samples asked for give 320 in
        // narrowband if the capacity allows, so callers must use the returned count.
        while (written < samples && written + mFrameSize <= capacity)
        {
            // The last stretch repeated keeps more of the signal than the
            // decoder's own concealment (measured on tones), and concealment
            // before the first frame would drive a fresh decoder's filters
            // unstable: silence then.
            if (mDecoded)
            {
                // Called per frame, so the gain halves within a single request: two frames come
                // out at a half and a quarter of the remembered level.
                mConcealer.conceal(mFrameSize, out + written, mFrameSize);
            }
            else
            {
                std::memset(out + written, 0, static_cast<size_t>(mFrameSize) * sizeof(int16_t));
            }
            written += mFrameSize;
        }
        return written;
    }
    // The payload length does not tell the number of frames, so -1 stands for unknown until the
    // payload is decoded.
    int samplesOf(const uint8_t*, int) const override { return -1; }

private:
    void* mState;
    SpeexBits mBits;
    int mFrameSize = 160;
    bool mDecoded = false;
    RepeatConcealer mConcealer;
};

} // namespace

std::unique_ptr<AudioEncoder> createEncoder(CodecKind kind)
{
    switch (kind)
    {
    case CodecKind::Pcmu:
        return std::make_unique<G711Encoder>(true);
    case CodecKind::Pcma:
        return std::make_unique<G711Encoder>(false);
    case CodecKind::Gsm:
        return std::make_unique<GsmEncoder>();
    case CodecKind::SpeexNb:
        return std::make_unique<SpeexEncoder>(false);
    case CodecKind::SpeexWb:
        return std::make_unique<SpeexEncoder>(true);
    default:
        // Telephone events and comfort noise are in the codec list but have no encoder, so callers
        // must expect null for them.
        return nullptr;
    }
}

std::unique_ptr<AudioDecoder> createDecoder(CodecKind kind)
{
    switch (kind)
    {
    case CodecKind::Pcmu:
        return std::make_unique<G711Decoder>(true);
    case CodecKind::Pcma:
        return std::make_unique<G711Decoder>(false);
    case CodecKind::Gsm:
        return std::make_unique<GsmDecoder>();
    case CodecKind::SpeexNb:
        return std::make_unique<SpeexDecoder>(false);
    case CodecKind::SpeexWb:
        return std::make_unique<SpeexDecoder>(true);
    default:
        // Null for the same kinds as in createEncoder().
        return nullptr;
    }
}

// Measures the level as decibels below full scale, without the minus sign: an rms of 3276.7 is a
// tenth of full scale and gives 20.
uint8_t comfortNoiseLevel(const int16_t* pcm, int samples)
{
    double energy = 0.0;
    for (int i = 0; i < samples; ++i)
    {
        energy += static_cast<double>(pcm[i]) * pcm[i];
    }
    double rms = samples > 0 ? std::sqrt(energy / samples) : 0.0;
    // Catches silence and an empty block before the logarithm, which has no finite value at zero.
    // An rms of 1 already gives 90, so the result jumps from there to 127.
    if (rms < 1.0)
    {
        return 127;
    }
    // dBov: 0 is a full-scale square wave.
    double dbov = 20.0 * std::log10(rms / 32767.0);
    int level = static_cast<int>(std::lround(-dbov));
    // The clamp keeps the value within seven bits, the range comfortNoise() reads back.
    return static_cast<uint8_t>(std::clamp(level, 0, 127));
}

// The reverse of comfortNoiseLevel(): level 20 gives an rms of 3276.7 and an amplitude of about
// 5675, and level 127 stays below one step and comes out as zeros. The caller keeps the seed, so
// noise goes on across calls without repeating its start.
void comfortNoise(uint8_t level, uint32_t* seed, int16_t* out, int samples)
{
    double rms = 32767.0 * std::pow(10.0, -static_cast<double>(level & 0x7f) / 20.0);
    // Uniform noise in [-a, a] has the rms a / sqrt(3).
    double amplitude = rms * std::sqrt(3.0);
    for (int i = 0; i < samples; ++i)
    {
        *seed = *seed * 1664525u + 1013904223u;
        // The upper 24 bits of the seed, divided by 2 to the 23rd, lie from 0 to just under 2, so
        // u runs from -1 to just under 1.
        double u = (static_cast<double>(*seed >> 8) / 8388608.0) - 1.0;
        // At loud levels the amplitude exceeds the sample range, about 56754 at level 0, so the
        // peaks are clipped instead of wrapping round.
        out[i] = static_cast<int16_t>(std::clamp(u * amplitude, -32767.0, 32767.0));
    }
}

} // namespace voice
} // namespace brevanto
