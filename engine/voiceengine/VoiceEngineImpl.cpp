/*
 * Runs the voice channels on one audio thread that ticks about every 10 ms. A tick pulls received
 * audio through jitter buffers and decoders, mixes it for the speaker, reads and processes the
 * microphone, then encodes and packs the signal of the sending channels and hands the packets to
 * their transports. API calls run on the caller's threads and change state that the next tick
 * reads. Locks nest with mDeviceMutex outermost, then mApiMutex or a channel's mutex; sendMutex is
 * held during transport callbacks. GIPSVE_Init comes before the channel calls, and sending needs a
 * transport and a codec first.
 */
#include "voiceengine/VoiceEngineImpl.h"

#include "voiceengine/AudioCodecs.h"
#include "voiceengine/Resampler.h"
#include "voiceengine/Rtp.h"
#include "voiceengine/SrtpSession.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <deque>
#include <vector>

#include <openssl/rand.h>
#include <speex/speex_jitter.h>
#include <strings.h>

namespace brevanto
{
namespace voice
{

namespace
{

const int kMaxChannels = 32;
const int kMaxPacket = 1500;
// Spare bytes behind a packet, because libsrtp appends its trailer in place.
const int kSrtpRoom = 64;

// The monotonic clock keeps intervals and deadlines right when the wall clock is set.
int64_t nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

uint32_t randomWord()
{
    uint32_t v = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof(v));
    return v;
}

int16_t saturate(int32_t v)
{
    return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}

// Levels 0 to 9 from the peak of a frame: 5 dB a step from -45 dBFS.
int levelOf(const int16_t* frame)
{
    // The peak is taken in int, since the absolute value of -32768 does not fit 16 bits.
    int peak = 0;
    for (int i = 0; i < kFrameSamples; ++i)
    {
        peak = std::max(peak, std::abs(static_cast<int>(frame[i])));
    }
    // The logarithm of zero is minus infinity, so silence is answered before it.
    if (peak == 0)
    {
        return 0;
    }
    double db = 20.0 * std::log10(peak / 32767.0);
    // A peak of 3277 is about -20 dB, and (-20 + 45) / 5 gives level 5; full scale reaches 9 and
    // anything under -45 dB ends at 0.
    return std::clamp(static_cast<int>((db + 45.0) / 5.0), 0, 9);
}

// One out-of-band key press waiting in Channel::dtmfQueue until the previous event has been sent.
struct DtmfRequest
{
    int event;
    int lengthMs;
    int level;
};

} // namespace

// A finished packet, already protected if SRTP is on. Packets are collected under the channel's
// mutex and sent after it is released; rtcp picks the transport method.
struct OutgoingPacket
{
    bool rtcp = false;
    std::vector<uint8_t> data;
};

// State of one call leg. The audio thread and the API calls share it under mutex, and shared
// pointers keep it alive for a tick or call still using it after it has left the channel map.
struct Channel
{
    explicit Channel(int channelId) : id(channelId)
    {
        ssrc = randomWord();
        sequence = static_cast<uint16_t>(randomWord());
        timestamp = randomWord();
        cnSeed = randomWord() | 1;
        for (const CodecEntry& entry : codecList())
        {
            // Telephone events are matched through dtmfPayloadType instead, so they never reach
            // the audio decoders. The map keeps pointers into codecList(), whose entries must
            // therefore outlive the channel.
            if (entry.kind != CodecKind::TelephoneEvent)
            {
                receivePayloads[entry.payloadType] = &entry;
            }
        }
    }
    ~Channel()
    {
        if (jitter != nullptr)
        {
            jitter_buffer_destroy(jitter);
        }
    }

    const int id;
    std::mutex mutex;     // everything below but the transport
    std::mutex sendMutex; // held while the transport is called
    GIPS_transport* transport = nullptr;

    bool rtcp = true;
    std::string cname = "user@localhost";
    int dtmfPayloadType = 101;
    bool sending = false;
    bool playing = false;
    bool onHold = false;
    bool muted = false;
    bool inConference = false;
    float outputScale = 1.0f;
    // Set by renderPlayout after scaling, files and tones, so it reflects what this channel gives
    // the speaker.
    int outputLevel = 0;

    // sending
    const CodecEntry* sendEntry = nullptr;
    GIPS_CodecInst sendCodec{};
    std::unique_ptr<AudioEncoder> encoder;
    Resampler sendResampler;
    // Samples at the send codec's rate that do not yet fill a packet.
    std::vector<int16_t> sendBuffer;
    uint32_t ssrc;
    uint16_t sequence;
    // Counts samples at the send codec's rate and moves on for packets that are left unsent too.
    uint32_t timestamp;
    uint32_t lastSentTimestamp = 0;
    uint32_t packetsSent = 0;
    uint32_t bytesSent = 0;
    // Excludes RTP headers and SRTP trailers, which bytesSent includes; the RTCP report uses this
    // one.
    uint32_t payloadBytesSent = 0;
    // Asks for the RTP marker bit on the next audio packet, to show the receiver that speech
    // starts again.
    bool marker = true;
    bool vad = false;
    bool dtx = true;
    int cnPayloadType = 13;
    // Packet intervals since the last comfort-noise frame; 0 means the next silent interval sends
    // one at once.
    int silentPackets = 0;
    SrtpSession srtpSend;

    // telephone events being sent
    std::deque<DtmfRequest> dtmfQueue;
    bool eventActive = false;
    int eventNumber = 0;
    int eventVolume = 10;
    // Start time of the event, repeated in its packets while eventDuration grows.
    uint32_t eventTimestamp = 0;
    int eventDuration = 0;
    int eventTotal = 0;
    int eventEndsLeft = 0;
    bool eventFirst = false;
    DtmfTone inBandTone;
    DtmfTone feedbackTone;

    // receiving
    std::map<int, const CodecEntry*> receivePayloads;
    // Created on first use and kept per payload type, so a decoder's state carries over from
    // packet to packet.
    std::map<int, std::unique_ptr<AudioDecoder>> decoders;
    JitterBuffer* jitter = nullptr;
    int jitterRate = 0;
    bool received = false;
    // The decoder of the latest audio packet, asked to conceal a gap when a packet is missing.
    AudioDecoder* lastDecoder = nullptr;
    uint16_t lastSequence = 0;
    uint32_t lastTimestamp = 0;
    // Length of the latest audio packet in samples, the fallback when a new packet's own length
    // cannot be told.
    int lastSpan = 0;
    bool haveLast = false;
    Resampler receiveResampler;
    // Decoded audio at the kit's rate waiting for later ticks; a 20 ms packet fills two frames.
    std::vector<int16_t> playBuffer;
    bool comfortNoiseOn = false;
    uint8_t comfortLevel = 127;
    uint32_t cnSeed;
    ReceiveStatistics stats;
    bool reportMade = false;
    SrtpSession srtpReceive;
    // The received frame before volume, files and tones; tick copies it for the other conference
    // members.
    int16_t lastNetwork[kFrameSamples] = {};

    // RTCP
    int64_t nextRtcpMs = 0;
    uint32_t lastSrNtp = 0;
    int64_t lastSrArrivalMs = 0;
    // Stays -1 until a peer's report allows a measurement.
    int rttMs = -1;

    // files
    FilePlayer speakerFile;
    FilePlayer micFile;
    bool micFileMix = false;

    bool active() const
    {
        // A microphone file does not count, because processSend plays it only while sending. The
        // feedback tone does, so it can sound to its end after sending stops.
        return sending || playing || speakerFile.playing() || feedbackTone.active();
    }

    AudioDecoder* decoderFor(int pt, const CodecEntry* entry)
    {
        auto it = decoders.find(pt);
        if (it != decoders.end())
        {
            return it->second.get();
        }
        std::unique_ptr<AudioDecoder> d = createDecoder(entry->kind);
        AudioDecoder* raw = d.get();
        // A failed creation is not cached, so the next packet of this type tries again.
        if (raw != nullptr)
        {
            decoders[pt] = std::move(d);
        }
        return raw;
    }

    // Drops buffered audio and the sequence history, so that a restarted playout does not begin
    // with old sound. Statistics and decoders are kept.
    void resetReceive()
    {
        if (jitter != nullptr)
        {
            jitter_buffer_destroy(jitter);
            jitter = nullptr;
        }
        jitterRate = 0;
        received = false;
        haveLast = false;
        playBuffer.clear();
        comfortNoiseOn = false;
        std::memset(lastNetwork, 0, sizeof(lastNetwork));
    }

    // 10 ms of received audio at the kit's rate.
    void pullNetwork(int16_t* out)
    {
        std::memset(out, 0, kFrameSamples * sizeof(int16_t));
        // Until the first packet has been queued there is nothing to conceal, so the frame stays
        // silent.
        if (jitter == nullptr || !received)
        {
            return;
        }
        // 10 ms in the jitter buffer's units: 80 at 8 kHz.
        int step = jitterRate / 100;
        // Loops until a whole frame is ready. The limit of eight keeps one tick from spinning when
        // the resampler gives little; what is then missing stays silent.
        for (int guard = 0; static_cast<int>(playBuffer.size()) < kFrameSamples && guard < 8;
             ++guard)
        {
            uint8_t data[kMaxPacket];
            JitterBufferPacket packet;
            std::memset(&packet, 0, sizeof(packet));
            packet.data = reinterpret_cast<char*>(data);
            packet.len = sizeof(data);
            spx_int32_t offset = 0;
            int ret = jitter_buffer_get(jitter, &packet, step, &offset);
            // Room for 600 ms, zeroed, so any part left unwritten plays as silence. At 8 kHz this
            // is 4800 samples.
            std::vector<int16_t> decoded(static_cast<size_t>(jitterRate / 10 * 6));
            int n = 0;
            if (ret == JITTER_BUFFER_OK)
            {
                int pt = static_cast<int>(packet.user_data);
                auto it = receivePayloads.find(pt);
                const CodecEntry* entry = it != receivePayloads.end() ? it->second : nullptr;
                if (entry != nullptr && entry->kind == CodecKind::ComfortNoise)
                {
                    comfortNoiseOn = true;
                    // An empty comfort-noise payload counts as 127, the quietest level.
                    comfortLevel = packet.len > 0 ? data[0] : 127;
                    // One step at a time is enough: the noise goes on through the missing-packet
                    // branch until audio arrives.
                    n = std::min<int>(static_cast<int>(packet.span), step);
                    comfortNoise(comfortLevel, &cnSeed, decoded.data(), n);
                }
                else if (entry != nullptr)
                {
                    comfortNoiseOn = false;
                    AudioDecoder* d = decoderFor(pt, entry);
                    lastDecoder = d;
                    n = d != nullptr ? d->decode(data, static_cast<int>(packet.len), decoded.data(),
                                                 static_cast<int>(decoded.size()))
                                     : -1;
                    // A payload the decoder refuses is covered by concealment for as long as the
                    // packet should have lasted.
                    if (n < 0 && d != nullptr)
                    {
                        n = d->conceal(static_cast<int>(packet.span), decoded.data(),
                                       static_cast<int>(decoded.size()));
                    }
                }
            }
            else if (ret == JITTER_BUFFER_MISSING || ret == JITTER_BUFFER_INSERTION)
            {
                int span = packet.span > 0 ? static_cast<int>(packet.span) : step;
                span = std::min(span, static_cast<int>(decoded.size()));
                // After a comfort-noise frame a gap is intended silence from the peer, so noise
                // continues instead of speech being concealed.
                if (comfortNoiseOn)
                {
                    comfortNoise(comfortLevel, &cnSeed, decoded.data(), span);
                    n = span;
                }
                else if (lastDecoder != nullptr && ret == JITTER_BUFFER_MISSING)
                {
                    n = lastDecoder->conceal(span, decoded.data(),
                                             static_cast<int>(decoded.size()));
                }
                else
                {
                    // For an insertion, or before any decoder has run, the zeroed buffer is played
                    // as silence.
                    n = span;
                }
            }
            // Guarantees progress: a turn that produced nothing adds 10 ms of silence, otherwise
            // the frame would come up short.
            if (n <= 0)
            {
                n = step;
                std::fill(decoded.begin(), decoded.begin() + n, 0);
            }
            receiveResampler.process(jitterRate, kKitRate, decoded.data(), n, playBuffer);
        }
        int n = std::min<int>(kFrameSamples, static_cast<int>(playBuffer.size()));
        std::memcpy(out, playBuffer.data(), static_cast<size_t>(n) * sizeof(int16_t));
        playBuffer.erase(playBuffer.begin(), playBuffer.begin() + n);
        // Tells the jitter buffer how much audio is still held here, in its own rate: 320 samples
        // at 16 kHz are 160 at 8 kHz. Its timing would otherwise count that audio as already
        // played.
        jitter_buffer_remaining_span(
            jitter, static_cast<spx_uint32_t>(static_cast<int64_t>(playBuffer.size()) * jitterRate /
                                              kKitRate));
        // Once per 10 ms frame and after the remaining span has been set, as the jitter buffer
        // derives its playing position from both.
        jitter_buffer_tick(jitter);
    }

    // The channel's share of the speaker for this tick.
    bool renderPlayout(int16_t* out)
    {
        // Fills one frame and tells whether it belongs in the speaker mix. Hold silences the
        // network audio, while a file or feedback tone still plays.
        std::memset(out, 0, kFrameSamples * sizeof(int16_t));
        if (playing && !onHold)
        {
            pullNetwork(lastNetwork);
        }
        else
        {
            std::memset(lastNetwork, 0, sizeof(lastNetwork));
        }
        bool contributes = playing && !onHold;
        for (int i = 0; i < kFrameSamples; ++i)
        {
            // The volume scale applies to network audio only; the file and the tone are added
            // afterwards at their own levels. The result saturates because the scale may be up to
            // 10.
            out[i] = saturate(static_cast<int32_t>(std::lround(lastNetwork[i] * outputScale)));
        }
        if (speakerFile.playing())
        {
            speakerFile.render(out, true);
            contributes = true;
        }
        if (feedbackTone.active())
        {
            feedbackTone.render(out, true, 0.5f);
            contributes = true;
        }
        outputLevel = levelOf(out);
        return contributes;
    }

    void startNextEvent()
    {
        // Events go out one at a time, and they need a send codec because their durations are
        // counted in its clock.
        if (eventActive || dtmfQueue.empty() || sendEntry == nullptr)
        {
            return;
        }
        DtmfRequest r = dtmfQueue.front();
        dtmfQueue.pop_front();
        eventActive = true;
        eventNumber = r.event;
        // The volume field of the event payload has six bits, hence 63.
        eventVolume = std::clamp(r.level, 0, 63);
        // Frozen here for the whole event: receivers recognise the packets of one event by their
        // common timestamp.
        eventTimestamp = timestamp;
        eventDuration = 0;
        // 100 ms at 8 kHz is 800 units. SendDTMF allows at most 2000 ms, so at 16 kHz the total of
        // 32000 still fits the 16-bit duration field.
        eventTotal = r.lengthMs * sendEntry->frequency / 1000;
        // The closing packet is sent three times, so that losing one does not leave the key
        // pressed at the receiver.
        eventEndsLeft = 3;
        eventFirst = true;
    }

    // Builds one RTP packet, protects it if SRTP is on, and counts it. The caller holds the
    // channel's mutex, which guards the sequence number and the SRTP session.
    void addPacket(std::vector<OutgoingPacket>& out, int pt, bool mark, uint32_t ts,
                   const uint8_t* payload, int length)
    {
        OutgoingPacket p;
        p.data.resize(static_cast<size_t>(12 + length + kSrtpRoom));
        writeRtpHeader(p.data.data(), mark, pt, sequence++, ts, ssrc);
        std::memcpy(p.data.data() + 12, payload, static_cast<size_t>(length));
        int total = 12 + length;
        // A packet that SRTP refuses is dropped and not counted, and it does not go out
        // unprotected.
        if (srtpSend.active() && !srtpSend.protectRtp(p.data.data(), total))
        {
            return;
        }
        // protectRtp has set total to the length with its trailer; the unused spare bytes are cut
        // off.
        p.data.resize(static_cast<size_t>(total));
        ++packetsSent;
        bytesSent += static_cast<uint32_t>(total);
        payloadBytesSent += static_cast<uint32_t>(length);
        lastSentTimestamp = ts;
        out.push_back(std::move(p));
    }

    // Adds 10 ms of the send signal and packs what is complete.
    void processSend(const int16_t* mic, const int32_t* conference, bool voice,
                     std::vector<OutgoingPacket>& out)
    {
        // A codec whose encoder could not be created also ends here.
        if (!sending || sendEntry == nullptr || encoder == nullptr)
        {
            return;
        }
        int16_t frame[kFrameSamples];
        // Muting replaces the microphone alone: a file, the conference and an in-band tone are
        // added later and still go out.
        if (muted)
        {
            std::memset(frame, 0, sizeof(frame));
            voice = false;
        }
        else
        {
            std::memcpy(frame, mic, sizeof(frame));
        }
        if (micFile.playing())
        {
            micFile.render(frame, micFileMix || muted ? true : false);
            // Added sources count as voice, or silence suppression would judge by the microphone
            // and drop them.
            voice = true;
        }
        if (inConference && conference != nullptr)
        {
            for (int i = 0; i < kFrameSamples; ++i)
            {
                // The conference sum is 32 bits wide and is saturated only here, after the
                // channel's own signal has been added.
                frame[i] = saturate(frame[i] + conference[i]);
            }
            voice = true;
        }
        if (inBandTone.active())
        {
            inBandTone.render(frame, true);
            voice = true;
        }
        // Blanked after the sources have been rendered, so a file or tone keeps running while the
        // channel is held.
        if (onHold)
        {
            std::memset(frame, 0, sizeof(frame));
        }
        sendResampler.process(kKitRate, sendEntry->frequency, frame, kFrameSamples, sendBuffer);
        int pac = sendCodec.pacsize;
        // At 8 kHz a tick adds about 80 samples, so a packet size of 160 completes every second
        // tick. SetSendCodec refuses sizes of zero or less, with which this loop would not end.
        while (static_cast<int>(sendBuffer.size()) >= pac)
        {
            startNextEvent();
            if (onHold)
            {
                // nothing goes out while held
            }
            else if (eventActive)
            {
                // With packets of 160 and a 100 ms event of 800 the durations run 160, 320, 480,
                // 640 and 800. The fifth is the end and goes out three times, seven packets in
                // all.
                eventDuration = std::min(eventDuration + pac, eventTotal);
                bool end = eventDuration >= eventTotal;
                int sends = end ? eventEndsLeft : 1;
                for (int s = 0; s < sends; ++s)
                {
                    uint8_t payload[4];
                    payload[0] = static_cast<uint8_t>(eventNumber);
                    // The top bit marks the end of the event, the low six bits carry the volume.
                    payload[1] = static_cast<uint8_t>((end ? 0x80 : 0) | (eventVolume & 0x3f));
                    payload[2] = static_cast<uint8_t>(eventDuration >> 8);
                    payload[3] = static_cast<uint8_t>(eventDuration);
                    addPacket(out, dtmfPayloadType, eventFirst, eventTimestamp, payload, 4);
                    // The marker bit belongs to the first packet of an event only.
                    eventFirst = false;
                }
                if (end)
                {
                    eventActive = false;
                    marker = true;
                }
            }
            else if (vad && dtx && !voice)
            {
                // Silence: a comfort-noise frame when it begins and every
                // 200 ms after.
                if (silentPackets == 0 || silentPackets * pac >= sendEntry->frequency / 5)
                {
                    uint8_t level = comfortNoiseLevel(sendBuffer.data(), pac);
                    addPacket(out, cnPayloadType, false, timestamp, &level, 1);
                    // Back to zero, then the increment below makes it 1, so this interval counts
                    // towards the next 200 ms.
                    silentPackets = 0;
                }
                ++silentPackets;
                marker = true;
            }
            else
            {
                uint8_t payload[kMaxPacket];
                int n = encoder->encode(sendBuffer.data(), pac, payload, sizeof(payload));
                // An encoder that produces nothing leaves the marker pending for the next packet
                // that does go out.
                if (n > 0)
                {
                    addPacket(out, sendCodec.pltype, marker, timestamp, payload, n);
                    marker = false;
                }
                silentPackets = 0;
            }
            // Advances even when nothing was sent, so the receiver sees silence as elapsed time
            // and not as lost packets.
            timestamp += static_cast<uint32_t>(pac);
            sendBuffer.erase(sendBuffer.begin(), sendBuffer.begin() + pac);
        }
    }
};

VoiceEngineImpl::VoiceEngineImpl() = default;

VoiceEngineImpl::~VoiceEngineImpl()
{
    // Terminate writes a trace line under mTraceMutex, so it must finish before the lock is taken
    // here.
    GIPSVE_Terminate();
    std::lock_guard<std::mutex> lock(mTraceMutex);
    if (mTraceFile != nullptr)
    {
        fclose(mTraceFile);
    }
}

// Records the code and answers -1, so a method can fail in one statement. It takes mTraceMutex and
// must not be called with that lock held.
int VoiceEngineImpl::fail(int code)
{
    mLastError = code;
    trace(1, "error %d", code);
    return -1;
}

void VoiceEngineImpl::trace(int level, const char* format, ...)
{
    std::lock_guard<std::mutex> lock(mTraceMutex);
    // Lower levels matter more: errors use 1 and events 2, so a trace level of 1 keeps the errors
    // alone.
    if (mTraceFile == nullptr || level > mTraceLevel)
    {
        return;
    }
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tmv;
    gmtime_r(&ts.tv_sec, &tmv);
    fprintf(mTraceFile, "%02d:%02d:%02d.%03ld ", tmv.tm_hour, tmv.tm_min, tmv.tm_sec,
            ts.tv_nsec / 1000000);
    va_list args;
    va_start(args, format);
    vfprintf(mTraceFile, format, args);
    va_end(args);
    fputc('\n', mTraceFile);
    // Flushed line by line, so the last entries are in the file if the process dies.
    fflush(mTraceFile);
}

// Takes mApiMutex, which is not recursive, so callers must not hold it. The shared pointer keeps
// the channel valid after another thread deletes it.
std::shared_ptr<Channel> VoiceEngineImpl::channel(int id)
{
    std::lock_guard<std::mutex> lock(mApiMutex);
    auto it = mChannels.find(id);
    return it == mChannels.end() ? nullptr : it->second;
}

#define REQUIRE_INIT()                                                                             \
    if (!mInitialized)                                                                             \
    return fail(VE_NOT_INITED)

// Expands to several statements and declares the variable, so it needs a block of its own scope
// and cannot be the body of an unbraced if.
#define REQUIRE_CHANNEL(var, id)                                                                   \
    REQUIRE_INIT();                                                                                \
    std::shared_ptr<Channel> var = channel(id);                                                    \
    if (!var)                                                                                      \
    return fail(VE_CHANNEL_NOT_VALID)

// ---- lifetime ----

int VoiceEngineImpl::GIPSVE_Init(bool, bool, int, int, int, int soundSystem)
{
    if (soundSystem != 0 && soundSystem != 1)
    {
        return fail(VE_INVALID_ARGUMENT);
    }
    std::lock_guard<std::recursive_mutex> devices(mDeviceMutex);
    mSoundSystem = soundSystem;
    // Devices picked through SetSoundDevices survive a Terminate and a new Init; only without such
    // a pick are the defaults looked up again.
    if (!mChoiceMade)
    {
        mInputChoice = defaultDevice(true, soundSystem);
        mOutputChoice = defaultDevice(false, soundSystem);
    }
    // A repeated Init updates the sound system and default choices but starts no second thread.
    if (!mInitialized)
    {
        initSrtpLibrary();
        mInitialized = true;
        // Set before the thread starts, because audioLoop would otherwise leave at its first
        // check.
        mRunning = true;
        mAudioThread = std::thread([this] { audioLoop(); });
        trace(2, "Init: sound system %d, input %s, output %s", soundSystem,
              mInputChoice.describe().c_str(), mOutputChoice.describe().c_str());
    }
    return 0;
}

int VoiceEngineImpl::GIPSVE_Terminate()
{
    if (!mInitialized)
    {
        return 0;
    }
    // The thread is joined before any lock is taken, as it needs mDeviceMutex to finish its tick.
    // Terminate must therefore not be called from a transport callback, which runs on that same
    // thread.
    mRunning = false;
    if (mAudioThread.joinable())
    {
        mAudioThread.join();
    }
    {
        std::lock_guard<std::mutex> lock(mApiMutex);
        for (auto& entry : mChannels)
        {
            // Another thread may still hold the channel after the map is cleared; without a
            // transport it cannot start sending again.
            std::lock_guard<std::mutex> send(entry.second->sendMutex);
            entry.second->transport = nullptr;
        }
        mChannels.clear();
    }
    std::lock_guard<std::recursive_mutex> devices(mDeviceMutex);
    closeDevices();
    mCommonMicFile.close();
    mRecorder.close();
    mInitialized = false;
    trace(2, "Terminate");
    return 0;
}

int VoiceEngineImpl::GIPSVE_GetVersion(char* version, int length)
{
    static const char text[] = "Brevanto voice engine 1.0 (G.711, GSM, Speex, telephone-event, "
                               "CN; SRTP AES-CM-128)";
    // The size includes the terminating zero; a buffer that is too small gets an error and no
    // shortened text.
    if (version == nullptr || length < static_cast<int>(sizeof(text)))
    {
        return fail(VE_INVALID_ARGUMENT);
    }
    std::memcpy(version, text, sizeof(text));
    return 0;
}

int VoiceEngineImpl::GIPSVE_SetTraceFileName(const char* fileName)
{
    if (fileName == nullptr)
    {
        return fail(VE_INVALID_ARGUMENT);
    }
    // The new file is opened first, so a failure leaves the current trace running, and fail() can
    // still take the trace lock.
    FILE* f = fopen(fileName, "a");
    if (f == nullptr)
    {
        return fail(VE_CANNOT_OPEN_TRACE_FILE);
    }
    std::lock_guard<std::mutex> lock(mTraceMutex);
    if (mTraceFile != nullptr)
    {
        fclose(mTraceFile);
    }
    mTraceFile = f;
    return 0;
}

int VoiceEngineImpl::GIPSVE_SetTrace(int level)
{
    if (level < 0)
    {
        return fail(VE_INVALID_ARGUMENT);
    }
    std::lock_guard<std::mutex> lock(mTraceMutex);
    mTraceLevel = level;
    return 0;
}

int VoiceEngineImpl::GIPSVE_GetLastError()
{
    // Successful calls do not clear the code, and the audio thread stores device errors here too.
    return mLastError;
}

// ---- channels ----

int VoiceEngineImpl::GIPSVE_CreateChannel()
{
    REQUIRE_INIT();
    std::lock_guard<std::mutex> lock(mApiMutex);
    // The lowest free number is used, so the id of a deleted channel is given out again.
    for (int id = 0; id < kMaxChannels; ++id)
    {
        if (mChannels.find(id) == mChannels.end())
        {
            mChannels[id] = std::make_shared<Channel>(id);
            trace(2, "CreateChannel: %d", id);
            return id;
        }
    }
    return fail(VE_TOO_MANY_CHANNELS);
}

int VoiceEngineImpl::GIPSVE_DeleteChannel(int id)
{
    REQUIRE_INIT();
    std::shared_ptr<Channel> ch;
    {
        std::lock_guard<std::mutex> lock(mApiMutex);
        auto it = mChannels.find(id);
        if (it == mChannels.end())
        {
            return fail(VE_CHANNEL_NOT_VALID);
        }
        ch = it->second;
        // Out of the map first, so the next tick does not see the channel; a tick under way keeps
        // its own pointer and finishes with it.
        mChannels.erase(it);
    }
    {
        // After this no send reaches the channel's transport.
        std::lock_guard<std::mutex> send(ch->sendMutex);
        ch->transport = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(ch->mutex);
        ch->sending = false;
        ch->playing = false;
        ch->speakerFile.close();
        ch->micFile.close();
    }
    // Called with no channel lock held, and closes the devices now if this was the last thing
    // using them.
    syncDevices();
    trace(2, "DeleteChannel: %d", id);
    return 0;
}

int VoiceEngineImpl::GIPSVE_EnableRTCP(int id, int enable)
{
    REQUIRE_CHANNEL(ch, id);
    std::lock_guard<std::mutex> lock(ch->mutex);
    ch->rtcp = enable != 0;
    return 0;
}

int VoiceEngineImpl::GIPSVE_SetRTCPCNAME(int id, const char* cname)
{
    REQUIRE_CHANNEL(ch, id);
    // The CNAME item of an RTCP packet stores its length in one byte, hence the limit of 255.
    if (cname == nullptr || std::strlen(cname) > 255)
    {
        return fail(VE_INVALID_ARGUMENT);
    }
    std::lock_guard<std::mutex> lock(ch->mutex);
    ch->cname = cname;
    return 0;
}

int VoiceEngineImpl::GIPSVE_SetDTMFPayloadType(int id, int payloadType)
{
    REQUIRE_CHANNEL(ch, id);
    if (payloadType < 0 || payloadType > 127)
    {
        return fail(VE_PAYLOAD_TYPE_NOT_VALID);
    }
    std::lock_guard<std::mutex> lock(ch->mutex);
    // One number serves both directions: it labels the events sent and picks out the events
    // received.
    ch->dtmfPayloadType = payloadType;
    return 0;
}

int VoiceEngineImpl::GIPSVE_SetDTMFFeedbackStatus(int enable)
{
    REQUIRE_INIT();
    mDtmfFeedback = enable != 0;
    return 0;
}

// ---- codecs ----

int VoiceEngineImpl::GIPSVE_GetNofCodecs()
{
    REQUIRE_INIT();
    return static_cast<int>(codecList().size());
}

int VoiceEngineImpl::GIPSVE_GetCodec(int index, GIPS_CodecInst* codec)
{
    REQUIRE_INIT();
    if (codec == nullptr || index < 0 || index >= static_cast<int>(codecList().size()))
    {
        return fail(VE_INVALID_ARGUMENT);
    }
    const CodecEntry& entry = codecList()[static_cast<size_t>(index)];
    std::memset(codec, 0, sizeof(*codec));
    codec->pltype = entry.payloadType;
    std::snprintf(codec->plname, sizeof(codec->plname), "%s", entry.name);
    codec->plfreq = entry.frequency;
    codec->pacsize = entry.packetSize;
    codec->channels = entry.channels;
    codec->rate = entry.rate;
    return 0;
}

int VoiceEngineImpl::GIPSVE_SetSendCodec(int id, GIPS_CodecInst* codec)
{
    REQUIRE_CHANNEL(ch, id);
    if (codec == nullptr)
    {
        return fail(VE_INVALID_ARGUMENT);
    }
    // plname may fill its array without a terminating zero, so it is copied into a buffer one byte
    // longer.
    char name[sizeof(codec->plname) + 1];
    std::memcpy(name, codec->plname, sizeof(codec->plname));
    name[sizeof(codec->plname)] = '\0';
    const CodecEntry* entry = findCodec(name, codec->plfreq);
    if (entry == nullptr || !entry->audio || codec->channels != 1)
    {
        return fail(VE_CODEC_NOT_VALID);
    }
    if (codec->pltype < 0 || codec->pltype > 127)
    {
        return fail(VE_PAYLOAD_TYPE_NOT_VALID);
    }
    // Packets of whole frames, 10 to 60 ms.
    if (codec->pacsize <= 0 || codec->pacsize % entry->frameSamples != 0 ||
        codec->pacsize > entry->frequency * 60 / 1000)
    {
        return fail(VE_CODEC_NOT_VALID);
    }
    std::lock_guard<std::mutex> lock(ch->mutex);
    // A change of only packet size or payload type keeps the encoder and its state. For another
    // codec the waiting samples are dropped, as they may have the old rate.
    if (ch->sendEntry != entry)
    {
        ch->encoder = createEncoder(entry->kind);
        ch->sendBuffer.clear();
    }
    ch->sendEntry = entry;
    ch->sendCodec = *codec;
    ch->sendCodec.plname[sizeof(ch->sendCodec.plname) - 1] = '\0';
    trace(2, "SetSendCodec: channel %d %s/%d pt %d packet %d", id, entry->name, entry->frequency,
          codec->pltype, codec->pacsize);
    return 0;
}

int VoiceEngineImpl::GIPSVE_SetRecPayloadType(short id, GIPS_CodecInst* codec)
{
    REQUIRE_CHANNEL(ch, id);
    if (codec == nullptr)
    {
        return fail(VE_INVALID_ARGUMENT);
    }
    char name[sizeof(codec->plname) + 1];
    std::memcpy(name, codec->plname, sizeof(codec->plname));
    name[sizeof(codec->plname)] = '\0';
    const CodecEntry* entry = findCodec(name, codec->plfreq);
    if (entry == nullptr)
    {
        return fail(VE_CODEC_NOT_VALID);
    }
    if (codec->pltype < 0 || codec->pltype > 127)
    {
        return fail(VE_PAYLOAD_TYPE_NOT_VALID);
    }
    std::lock_guard<std::mutex> lock(ch->mutex);
    // Events are not in the decoder map; this sets the same number as SetDTMFPayloadType and so
    // changes the events sent as well.
    if (entry->kind == CodecKind::TelephoneEvent)
    {
        ch->dtmfPayloadType = codec->pltype;
        return 0;
    }
    // The codec's earlier numbers are removed, so it is received under the new one alone.
    for (auto it = ch->receivePayloads.begin(); it != ch->receivePayloads.end();)
    {
        it = it->second == entry ? ch->receivePayloads.erase(it) : std::next(it);
    }
    ch->receivePayloads[codec->pltype] = entry;
    ch->decoders.erase(codec->pltype);
    return 0;
}

int VoiceEngineImpl::GIPSVE_SetSendCNPayloadType(int id, short payloadType)
{
    REQUIRE_CHANNEL(ch, id);
    if (payloadType < 0 || payloadType > 127)
    {
        return fail(VE_PAYLOAD_TYPE_NOT_VALID);
    }
    std::lock_guard<std::mutex> lock(ch->mutex);
    ch->cnPayloadType = payloadType;
    return 0;
}

// ---- streams ----

int VoiceEngineImpl::GIPSVE_SetRecPort(int id, int, const char*, const char*, int)
{
    REQUIRE_CHANNEL(ch, id);
    // The engine opens no sockets of its own here; packets come in through the ReceivedRTPPacket
    // and ReceivedRTCPPacket calls.
    return fail(VE_FUNC_NOT_SUPPORTED);
}

int VoiceEngineImpl::GIPSVE_StartListen(int id)
{
    REQUIRE_CHANNEL(ch, id);
    return fail(VE_FUNC_NOT_SUPPORTED);
}

int VoiceEngineImpl::GIPSVE_StopListen(int id)
{
    REQUIRE_CHANNEL(ch, id);
    return 0;
}

int VoiceEngineImpl::GIPSVE_StartSend(int id)
{
    REQUIRE_CHANNEL(ch, id);
    {
        // The transport has its own lock, released before the channel's mutex is taken, so the two
        // are not nested.
        std::lock_guard<std::mutex> send(ch->sendMutex);
        if (ch->transport == nullptr)
        {
            return fail(VE_NO_SEND_TRANSPORT);
        }
    }
    std::lock_guard<std::mutex> lock(ch->mutex);
    if (ch->sendEntry == nullptr)
    {
        return fail(VE_NO_SEND_CODEC);
    }
    // Starting twice is harmless to the stream: the second call leaves the buffer and marker
    // alone. The audio thread opens the devices at its next turn.
    if (!ch->sending)
    {
        ch->sending = true;
        ch->marker = true;
        ch->sendBuffer.clear();
        // The first report comes after a fifth of the normal interval; if playout has already set
        // a time, that one stands.
        if (ch->nextRtcpMs == 0)
        {
            ch->nextRtcpMs = nowMs() + mRtcpIntervalMs / 5;
        }
    }
    trace(2, "StartSend: channel %d", id);
    return 0;
}

int VoiceEngineImpl::GIPSVE_StopSend(int id)
{
    REQUIRE_CHANNEL(ch, id);
    {
        std::lock_guard<std::mutex> lock(ch->mutex);
        ch->sending = false;
        // Key presses that are waiting or half sent are dropped and do not resume with the next
        // StartSend.
        ch->dtmfQueue.clear();
        ch->eventActive = false;
    }
    syncDevices();
    trace(2, "StopSend: channel %d", id);
    return 0;
}

int VoiceEngineImpl::GIPSVE_StartPlayout(int id)
{
    REQUIRE_CHANNEL(ch, id);
    std::lock_guard<std::mutex> lock(ch->mutex);
    if (!ch->playing)
    {
        ch->playing = true;
        // Starts from an empty jitter buffer and forgets the previous packet's sequence number.
        ch->resetReceive();
        if (ch->nextRtcpMs == 0)
        {
            ch->nextRtcpMs = nowMs() + mRtcpIntervalMs / 5;
        }
    }
    trace(2, "StartPlayout: channel %d", id);
    return 0;
}

int VoiceEngineImpl::GIPSVE_StopPlayout(int id)
{
    REQUIRE_CHANNEL(ch, id);
    {
        std::lock_guard<std::mutex> lock(ch->mutex);
        ch->playing = false;
        ch->resetReceive();
    }
    syncDevices();
    trace(2, "StopPlayout: channel %d", id);
    return 0;
}

int VoiceEngineImpl::GIPSVE_SetSendTransport(int id, GIPS_transport* transport)
{
    REQUIRE_CHANNEL(ch, id);
    // Waits for a callback in progress, so once this returns the old transport object is no longer
    // called for this channel. Calling it from the channel's own callback would block for good.
    std::lock_guard<std::mutex> send(ch->sendMutex);
    ch->transport = transport;
    return 0;
}

int VoiceEngineImpl::GIPSVE_ReceivedRTPPacket(int id, const void* data, int length)
{
    REQUIRE_CHANNEL(ch, id);
    // 12 bytes is the fixed RTP header; the upper limit keeps the copy within the local buffer.
    if (data == nullptr || length < 12 || length > kMaxPacket)
    {
        return fail(VE_RTP_PACKET_NOT_VALID);
    }
    // Unprotecting works in place and the caller's data is const, so the packet is copied first.
    uint8_t buffer[kMaxPacket + kSrtpRoom];
    std::memcpy(buffer, data, static_cast<size_t>(length));
    std::lock_guard<std::mutex> lock(ch->mutex);
    if (ch->srtpReceive.active() && !ch->srtpReceive.unprotectRtp(buffer, length))
    {
        return fail(VE_SRTP_ERROR);
    }
    RtpHeader header;
    if (!parseRtp(buffer, length, header))
    {
        return fail(VE_RTP_PACKET_NOT_VALID);
    }
    const uint8_t* payload = buffer + header.headerLength;
    if (header.payloadType == ch->dtmfPayloadType)
    {
        // Received events go into the statistics and are not played. The arrival time is given in
        // units of an 8 kHz clock, 8 per ms.
        ch->stats.onPacket(header, length, static_cast<uint32_t>(nowMs() * 8));
        return 0;
    }
    auto it = ch->receivePayloads.find(header.payloadType);
    if (it == ch->receivePayloads.end())
    {
        return fail(VE_PAYLOAD_TYPE_NOT_VALID);
    }
    const CodecEntry* entry = it->second;
    ch->stats.onPacket(header, length, static_cast<uint32_t>(nowMs() * (entry->frequency / 1000)));
    // While playout is stopped packets still count in the statistics, so reports stay meaningful,
    // but nothing is queued.
    if (!ch->playing)
    {
        return 0;
    }
    // Timestamps of another clock rate cannot share a buffer, so a change of rate starts a new one
    // and drops what is waiting.
    if (ch->jitter == nullptr || ch->jitterRate != entry->frequency)
    {
        if (ch->jitter != nullptr)
        {
            jitter_buffer_destroy(ch->jitter);
        }
        ch->jitterRate = entry->frequency;
        ch->jitter = jitter_buffer_init(entry->frequency / 100);
        ch->haveLast = false;
        ch->playBuffer.clear();
    }
    // The jitter buffer needs each packet's length in samples. The decoder's reading of the
    // payload comes first, then the timestamp step, then the last known length, then the codec's
    // default.
    int span = -1;
    if (entry->kind == CodecKind::ComfortNoise)
    {
        span = entry->frequency / 100;
    }
    else
    {
        AudioDecoder* d = ch->decoderFor(header.payloadType, entry);
        span = d != nullptr ? d->samplesOf(payload, header.payloadLength) : -1;
        // The step is used only between packets with consecutive numbers; the cast lets 65535 be
        // followed by 0.
        if (span <= 0 && ch->haveLast &&
            header.sequence == static_cast<uint16_t>(ch->lastSequence + 1))
        {
            int delta = static_cast<int>(header.timestamp - ch->lastTimestamp);
            // More than 100 ms between two neighbours is taken for a pause in sending, not for a
            // packet's length.
            if (delta > 0 && delta <= entry->frequency / 10)
            {
                span = delta;
            }
        }
        if (span <= 0)
        {
            span = ch->lastSpan > 0 ? ch->lastSpan : entry->packetSize;
        }
        ch->lastSpan = span;
    }
    ch->lastSequence = header.sequence;
    ch->lastTimestamp = header.timestamp;
    ch->haveLast = true;
    JitterBufferPacket packet;
    std::memset(&packet, 0, sizeof(packet));
    packet.data = reinterpret_cast<char*>(const_cast<uint8_t*>(payload));
    packet.len = static_cast<spx_uint32_t>(header.payloadLength);
    packet.timestamp = header.timestamp;
    packet.span = static_cast<spx_uint32_t>(span);
    packet.sequence = header.sequence;
    packet.user_data = static_cast<spx_uint32_t>(header.payloadType);
    // Without a destroy callback the jitter buffer copies the payload, so the pointer into the
    // local buffer need only last for this call.
    jitter_buffer_put(ch->jitter, &packet);
    ch->received = true;
    return 0;
}

int VoiceEngineImpl::GIPSVE_ReceivedRTCPPacket(int id, const void* data, int length)
{
    REQUIRE_CHANNEL(ch, id);
    if (data == nullptr || length < 8 || length > kMaxPacket)
    {
        return fail(VE_RTCP_PACKET_NOT_VALID);
    }
    uint8_t buffer[kMaxPacket + kSrtpRoom];
    std::memcpy(buffer, data, static_cast<size_t>(length));
    std::lock_guard<std::mutex> lock(ch->mutex);
    if (ch->srtpReceive.active() && !ch->srtpReceive.unprotectRtcp(buffer, length))
    {
        return fail(VE_SRTP_ERROR);
    }
    RtcpInfo info;
    if (!parseRtcp(buffer, length, info))
    {
        return fail(VE_RTCP_PACKET_NOT_VALID);
    }
    int64_t now = nowMs();
    // Kept for the next report, which tells the peer which of its reports came last and how long
    // ago.
    if (info.haveSr)
    {
        ch->lastSrNtp = info.srNtpMiddle;
        ch->lastSrArrivalMs = now;
    }
    // Only a block about this channel's own stream can be timed, and a zero lastSr means the peer
    // has not yet had a sender report from here.
    if (info.haveBlock && info.block.ssrc == ch->ssrc && info.block.lastSr != 0)
    {
        uint64_t ntp = ntpNow();
        uint32_t middle = static_cast<uint32_t>(ntp >> 16);
        // In 1/65536 s; the peer's rounding of its delay can make a
        // loopback round trip come out a little below zero.
        int32_t rtt =
            static_cast<int32_t>(middle - info.block.lastSr - info.block.delaySinceLastSr);
        // A difference of 3277 gives 3277 * 1000 / 65536 = 50 ms.
        ch->rttMs = static_cast<int>(std::max<int64_t>(0, rtt) * 1000 / 65536);
    }
    return 0;
}

int VoiceEngineImpl::GIPSVE_RTCPStat(int id, GIPS_CallStatistics* stats)
{
    REQUIRE_CHANNEL(ch, id);
    if (stats == nullptr)
    {
        return fail(VE_INVALID_ARGUMENT);
    }
    std::lock_guard<std::mutex> lock(ch->mutex);
    std::memset(stats, 0, sizeof(*stats));
    const ReceiveStatistics& s = ch->stats;
    // Once a report has been made its figure is shown; before that the loss since the start is
    // used. Both are in 256ths: 5 lost of 100 expected give 12.
    if (ch->reportMade)
    {
        stats->fraction_lost = s.lastFractionLost();
    }
    else if (s.hasSource())
    {
        int64_t expected = static_cast<int64_t>(s.packets()) + s.cumulativeLost();
        stats->fraction_lost =
            expected > 0 && s.cumulativeLost() > 0
                ? static_cast<unsigned short>(s.cumulativeLost() * 256 / expected)
                : 0;
    }
    // Duplicates can take the RTP loss count below zero, which would turn into a huge unsigned
    // number.
    stats->cumulative_lost = static_cast<unsigned int>(std::max(0, s.cumulativeLost()));
    stats->extended_max = s.extendedMax();
    stats->jitter = s.jitter();
    stats->rttMs = ch->rttMs;
    stats->bytesSent = static_cast<int>(ch->bytesSent);
    stats->packetsSent = static_cast<int>(ch->packetsSent);
    stats->bytesReceived = static_cast<int>(s.bytes());
    stats->packetsReceived = static_cast<int>(s.packets());
    return 0;
}

// ---- levels and volumes ----

int VoiceEngineImpl::GIPSVE_GetInputLevel()
{
    return mInputLevel;
}

int VoiceEngineImpl::GIPSVE_GetOutputLevel(int id)
{
    // -1 asks for the level of the mixed speaker signal after the speaker volume, and works
    // without a channel.
    if (id == -1)
    {
        return mOutputLevel;
    }
    REQUIRE_CHANNEL(ch, id);
    std::lock_guard<std::mutex> lock(ch->mutex);
    return ch->outputLevel;
}

int VoiceEngineImpl::GIPSVE_SetSpeakerVolume(int level)
{
    REQUIRE_INIT();
    if (level < 0 || level > 255)
    {
        return fail(VE_INVALID_ARGUMENT);
    }
    // 255 leaves the mix unchanged; tick multiplies by level / 255.
    mSpeakerVolume = level;
    return 0;
}

int VoiceEngineImpl::GIPSVE_GetSpeakerVolume()
{
    REQUIRE_INIT();
    return mSpeakerVolume;
}

int VoiceEngineImpl::GIPSVE_SetMicVolume(int level)
{
    REQUIRE_INIT();
    if (level < 0 || level > 255)
    {
        return fail(VE_INVALID_ARGUMENT);
    }
    mMicVolume = level;
    return 0;
}

int VoiceEngineImpl::GIPSVE_GetMicVolume()
{
    REQUIRE_INIT();
    return mMicVolume;
}

int VoiceEngineImpl::GIPSVE_SetChannelOutputVolumeScale(int id, float scale)
{
    REQUIRE_CHANNEL(ch, id);
    // Written as a negation so that NaN is refused too.
    if (!(scale >= 0.0f && scale <= 10.0f))
    {
        return fail(VE_INVALID_ARGUMENT);
    }
    std::lock_guard<std::mutex> lock(ch->mutex);
    ch->outputScale = scale;
    return 0;
}

float VoiceEngineImpl::GIPSVE_GetChannelOutputVolumeScale(int id)
{
    if (!mInitialized)
    {
        fail(VE_NOT_INITED);
        // Valid scales are 0 to 10, so -1 cannot be mistaken for one.
        return -1.0f;
    }
    std::shared_ptr<Channel> ch = channel(id);
    if (!ch)
    {
        fail(VE_CHANNEL_NOT_VALID);
        return -1.0f;
    }
    std::lock_guard<std::mutex> lock(ch->mutex);
    return ch->outputScale;
}

// ---- in-call ----

int VoiceEngineImpl::GIPSVE_PutOnHold(int id, bool enable)
{
    REQUIRE_CHANNEL(ch, id);
    std::lock_guard<std::mutex> lock(ch->mutex);
    // Takes effect at the next tick in both directions. RTCP reports continue while the channel is
    // held.
    ch->onHold = enable;
    return 0;
}

int VoiceEngineImpl::GIPSVE_MuteMic(int id, bool enable)
{
    REQUIRE_CHANNEL(ch, id);
    std::lock_guard<std::mutex> lock(ch->mutex);
    ch->muted = enable;
    return 0;
}

int VoiceEngineImpl::GIPSVE_SendDTMF(int id, int eventNumber, int inBand, bool directFeedback,
                                     int lengthMs, int level)
{
    REQUIRE_CHANNEL(ch, id);
    // Event 16 has no tone pair, so it is accepted only as an event packet and gets no feedback
    // tone.
    if (eventNumber < 0 || eventNumber > 16 || (inBand != 0 && eventNumber > 15) ||
        lengthMs < 100 || lengthMs > 2000 || level < 0 || level > 36)
    {
        return fail(VE_INVALID_ARGUMENT);
    }
    std::lock_guard<std::mutex> lock(ch->mutex);
    if (!ch->sending)
    {
        return fail(VE_NOT_SENDING);
    }
    if (inBand != 0)
    {
        // An in-band tone replaces one still sounding, whereas out-of-band events queue up and
        // follow each other.
        ch->inBandTone.start(eventNumber, lengthMs, level);
    }
    else
    {
        ch->dtmfQueue.push_back({eventNumber, lengthMs, level});
    }
    if ((mDtmfFeedback || directFeedback) && eventNumber <= 15)
    {
        ch->feedbackTone.start(eventNumber, lengthMs, level);
    }
    trace(2, "SendDTMF: channel %d event %d %s", id, eventNumber,
          inBand ? "in band" : "out of band");
    return 0;
}

int VoiceEngineImpl::GIPSVE_AddToConference(int id, bool add, bool, bool)
{
    REQUIRE_CHANNEL(ch, id);
    std::lock_guard<std::mutex> lock(ch->mutex);
    ch->inConference = add;
    return 0;
}

int VoiceEngineImpl::GIPSVE_SetVADStatus(int id, int enable, int mode, bool disableDTX)
{
    REQUIRE_CHANNEL(ch, id);
    if (mode < 0 || mode > 3)
    {
        return fail(VE_INVALID_ARGUMENT);
    }
    std::lock_guard<std::mutex> lock(ch->mutex);
    ch->vad = enable != 0;
    ch->dtx = !disableDTX;
    // With the count at zero the next silent packet interval sends a comfort-noise frame straight
    // away.
    ch->silentPackets = 0;
    return 0;
}

// ---- processing ----

int VoiceEngineImpl::GIPSVE_SetNRStatus(int enable)
{
    REQUIRE_INIT();
    return mProcessor.setNoiseSuppression(enable != 0) ? 0 : fail(VE_INTERNAL_ERROR);
}

int VoiceEngineImpl::GIPSVE_GetNRStatus()
{
    REQUIRE_INIT();
    return mProcessor.noiseSuppression() ? 1 : 0;
}

int VoiceEngineImpl::GIPSVE_SetNRpolicy(int level)
{
    REQUIRE_INIT();
    return mProcessor.setNoisePolicy(level) ? 0 : fail(VE_INVALID_ARGUMENT);
}

int VoiceEngineImpl::GIPSVE_SetAGCStatus(int enable)
{
    REQUIRE_INIT();
    return mProcessor.setGainControl(enable != 0) ? 0 : fail(VE_INTERNAL_ERROR);
}

int VoiceEngineImpl::GIPSVE_GetAGCStatus()
{
    REQUIRE_INIT();
    return mProcessor.gainControl() ? 1 : 0;
}

int VoiceEngineImpl::GIPSVE_SetECStatus(int mode)
{
    REQUIRE_INIT();
    if (mode < 0 || mode > 2)
    {
        return fail(VE_INVALID_ARGUMENT);
    }
    return mProcessor.setEchoMode(mode) ? 0 : fail(VE_INTERNAL_ERROR);
}

int VoiceEngineImpl::GIPSVE_GetECStatus()
{
    REQUIRE_INIT();
    return mProcessor.echoMode();
}

// ---- devices ----

int VoiceEngineImpl::GIPSVE_CheckIfAudioIsAvailable(int checkPlay, int checkRec)
{
    REQUIRE_INIT();
    // Keeps the audio thread from opening the same devices while they are being tried.
    std::lock_guard<std::recursive_mutex> devices(mDeviceMutex);
    // Open devices are in use, hence there.
    if (checkPlay != 0 && !mDevicesOpen && !playoutAvailable(mOutputChoice))
    {
        return fail(VE_NO_PLAYOUT_DEVICE);
    }
    if (checkRec != 0 && !mDevicesOpen && !captureAvailable(mInputChoice))
    {
        return fail(VE_NO_CAPTURE_DEVICE);
    }
    return 0;
}

int VoiceEngineImpl::GIPSVE_SetSoundDevices(unsigned int inputIndex, unsigned int outputIndex, bool,
                                            bool, int)
{
    REQUIRE_INIT();
    DeviceChoice in = deviceByIndex(inputIndex, mSoundSystem);
    DeviceChoice out = deviceByIndex(outputIndex, mSoundSystem);
    std::lock_guard<std::recursive_mutex> devices(mDeviceMutex);
    bool wasOpen = mDevicesOpen;
    // The test below opens the devices, and a sound card may allow one user only, so the current
    // ones are closed first.
    closeDevices();
    if (!captureAvailable(in) || !playoutAvailable(out))
    {
        // The old choice has not been overwritten yet, so openDevices brings back the previous
        // devices.
        if (wasOpen)
        {
            openDevices();
        }
        return fail(VE_SOUNDCARD_ERROR);
    }
    // The new devices are not opened here; the audio thread does so at its next turn if anything
    // is active.
    mInputChoice = in;
    mOutputChoice = out;
    mChoiceMade = true;
    trace(2, "SetSoundDevices: %s, %s", in.describe().c_str(), out.describe().c_str());
    return 0;
}

int VoiceEngineImpl::GIPSVE_SetSoundDevices(const char* inputName, const char* outputName, bool)
{
    REQUIRE_INIT();
    if (inputName == nullptr || outputName == nullptr)
    {
        return fail(VE_INVALID_ARGUMENT);
    }
    DeviceChoice in = parseDeviceName(inputName, mSoundSystem);
    DeviceChoice out = parseDeviceName(outputName, mSoundSystem);
    std::lock_guard<std::recursive_mutex> devices(mDeviceMutex);
    bool wasOpen = mDevicesOpen;
    // As in the index version, closed before the test so that a device already in use can be
    // chosen again.
    closeDevices();
    if (!captureAvailable(in) || !playoutAvailable(out))
    {
        if (wasOpen)
        {
            openDevices();
        }
        return fail(VE_SOUNDCARD_ERROR);
    }
    mInputChoice = in;
    mOutputChoice = out;
    mChoiceMade = true;
    trace(2, "SetSoundDevices: %s, %s", in.describe().c_str(), out.describe().c_str());
    return 0;
}

// ---- files and recording ----

int VoiceEngineImpl::GIPSVE_PlayPCM(int id, char* fileName, bool loop, int format, float scale,
                                    int startMs, int stopMs)
{
    REQUIRE_CHANNEL(ch, id);
    if (fileName == nullptr)
    {
        return fail(VE_INVALID_ARGUMENT);
    }
    // Files play from beginning to end; a start or stop position is refused rather than ignored.
    if (startMs != 0 || stopMs != 0)
    {
        return fail(VE_FUNC_NOT_SUPPORTED);
    }
    // Device lock before channel lock, the order of the audio thread; the reverse could deadlock
    // with it.
    std::lock_guard<std::recursive_mutex> devices(mDeviceMutex);
    std::lock_guard<std::mutex> lock(ch->mutex);
    int err = ch->speakerFile.open(fileName, format, loop, scale);
    if (err != 0)
    {
        return fail(err);
    }
    trace(2, "PlayPCM: channel %d %s", id, fileName);
    return 0;
}

int VoiceEngineImpl::GIPSVE_IsPlayingFile(int id)
{
    REQUIRE_CHANNEL(ch, id);
    std::lock_guard<std::mutex> lock(ch->mutex);
    return ch->speakerFile.playing() ? 1 : 0;
}

int VoiceEngineImpl::GIPSVE_StopPlayingFile(int id)
{
    REQUIRE_CHANNEL(ch, id);
    {
        std::lock_guard<std::mutex> lock(ch->mutex);
        // A file without loop closes itself at its end, so stopping it afterwards is answered with
        // an error.
        if (!ch->speakerFile.playing())
        {
            return fail(VE_NOT_PLAYING_FILE);
        }
        ch->speakerFile.close();
    }
    syncDevices();
    return 0;
}

int VoiceEngineImpl::GIPSVE_PlayPCMAsMicrophone(int id, char* fileName, bool loop, bool mix,
                                                int format, float scale)
{
    REQUIRE_INIT();
    if (fileName == nullptr)
    {
        return fail(VE_INVALID_ARGUMENT);
    }
    std::lock_guard<std::recursive_mutex> devices(mDeviceMutex);
    // -1 plays one file into the microphone signal shared by the sending channels. tick renders it
    // under mDeviceMutex, so that lock is enough here.
    if (id == -1)
    {
        int err = mCommonMicFile.open(fileName, format, loop, scale);
        if (err != 0)
        {
            return fail(err);
        }
        mCommonMicMix = mix;
        return 0;
    }
    std::shared_ptr<Channel> ch = channel(id);
    if (!ch)
    {
        return fail(VE_CHANNEL_NOT_VALID);
    }
    std::lock_guard<std::mutex> lock(ch->mutex);
    int err = ch->micFile.open(fileName, format, loop, scale);
    if (err != 0)
    {
        return fail(err);
    }
    // Stored only after the file has opened, so a failed call does not change the mix setting.
    ch->micFileMix = mix;
    trace(2, "PlayPCMAsMicrophone: channel %d %s", id, fileName);
    return 0;
}

int VoiceEngineImpl::GIPSVE_IsPlayingFileAsMicrophone(int id)
{
    REQUIRE_INIT();
    if (id == -1)
    {
        std::lock_guard<std::recursive_mutex> devices(mDeviceMutex);
        return mCommonMicFile.playing() ? 1 : 0;
    }
    std::shared_ptr<Channel> ch = channel(id);
    if (!ch)
    {
        return fail(VE_CHANNEL_NOT_VALID);
    }
    std::lock_guard<std::mutex> lock(ch->mutex);
    return ch->micFile.playing() ? 1 : 0;
}

int VoiceEngineImpl::GIPSVE_StopPlayingFileAsMicrophone(int id)
{
    REQUIRE_INIT();
    if (id == -1)
    {
        std::lock_guard<std::recursive_mutex> devices(mDeviceMutex);
        if (!mCommonMicFile.playing())
        {
            return fail(VE_NOT_PLAYING_FILE);
        }
        // The devices are left to the audio thread, which closes them at its next turn if nothing
        // else needs them.
        mCommonMicFile.close();
        return 0;
    }
    std::shared_ptr<Channel> ch = channel(id);
    if (!ch)
    {
        return fail(VE_CHANNEL_NOT_VALID);
    }
    std::lock_guard<std::mutex> lock(ch->mutex);
    if (!ch->micFile.playing())
    {
        return fail(VE_NOT_PLAYING_FILE);
    }
    ch->micFile.close();
    return 0;
}

int VoiceEngineImpl::GIPSVE_StartRecordingCall(char* fileName, GIPS_CodecInst* codec)
{
    REQUIRE_INIT();
    if (fileName == nullptr)
    {
        return fail(VE_INVALID_ARGUMENT);
    }
    // The recorder writes one fixed format, so a codec is only checked against it; null accepts
    // that format.
    if (codec != nullptr)
    {
        char name[sizeof(codec->plname) + 1];
        std::memcpy(name, codec->plname, sizeof(codec->plname));
        name[sizeof(codec->plname)] = '\0';
        if (strcasecmp(name, "L16") != 0 || codec->plfreq != 8000)
        {
            return fail(VE_CODEC_NOT_VALID);
        }
    }
    std::lock_guard<std::recursive_mutex> devices(mDeviceMutex);
    // A running recording is not replaced, since opening the recorder would close its file.
    if (mRecorder.recording())
    {
        return fail(VE_ALREADY_RECORDING);
    }
    int err = mRecorder.open(fileName);
    if (err != 0)
    {
        return fail(err);
    }
    trace(2, "StartRecordingCall: %s", fileName);
    return 0;
}

int VoiceEngineImpl::GIPSVE_PauseRecordingCall(bool pause)
{
    REQUIRE_INIT();
    std::lock_guard<std::recursive_mutex> devices(mDeviceMutex);
    if (!mRecorder.recording())
    {
        return fail(VE_NOT_RECORDING);
    }
    mRecorder.setPaused(pause);
    return 0;
}

int VoiceEngineImpl::GIPSVE_StopRecordingCall()
{
    REQUIRE_INIT();
    {
        std::lock_guard<std::recursive_mutex> devices(mDeviceMutex);
        mRecorder.close();
    }
    // A recording alone keeps the devices open, so its end may be the moment to close them.
    syncDevices();
    return 0;
}

// ---- SRTP ----

int VoiceEngineImpl::GIPSVE_EnableSRTPSend(int id, int cipherType, int cipherKeyLength,
                                           int authType, int authKeyLength, int authTagLength,
                                           int security, const unsigned char* key)
{
    REQUIRE_CHANNEL(ch, id);
    std::lock_guard<std::mutex> lock(ch->mutex);
    // The channel's mutex makes the change fall between two ticks' packets. The session covers the
    // RTCP reports of this channel as well.
    int err = ch->srtpSend.start(true, cipherType, cipherKeyLength, authType, authKeyLength,
                                 authTagLength, security, key);
    return err == 0 ? 0 : fail(err);
}

int VoiceEngineImpl::GIPSVE_EnableSRTPReceive(int id, int cipherType, int cipherKeyLength,
                                              int authType, int authKeyLength, int authTagLength,
                                              int security, const unsigned char* key)
{
    REQUIRE_CHANNEL(ch, id);
    std::lock_guard<std::mutex> lock(ch->mutex);
    // From now on packets that fail to unprotect are refused, RTCP included.
    int err = ch->srtpReceive.start(false, cipherType, cipherKeyLength, authType, authKeyLength,
                                    authTagLength, security, key);
    return err == 0 ? 0 : fail(err);
}

int VoiceEngineImpl::GIPSVE_DisableSRTPSend(int id)
{
    REQUIRE_CHANNEL(ch, id);
    std::lock_guard<std::mutex> lock(ch->mutex);
    ch->srtpSend.stop();
    return 0;
}

int VoiceEngineImpl::GIPSVE_DisableSRTPReceive(int id)
{
    REQUIRE_CHANNEL(ch, id);
    std::lock_guard<std::mutex> lock(ch->mutex);
    ch->srtpReceive.stop();
    return 0;
}

void VoiceEngineImpl::setDeviceFactories(std::function<std::unique_ptr<CaptureDevice>()> capture,
                                         std::function<std::unique_ptr<PlayoutDevice>()> playout)
{
    std::lock_guard<std::recursive_mutex> devices(mDeviceMutex);
    // Closing makes the next openDevices use the new factories. A factory takes precedence over
    // the chosen device and must return an object, since open() is called on it; an empty function
    // goes back to the choice.
    closeDevices();
    mCaptureFactory = std::move(capture);
    mPlayoutFactory = std::move(playout);
}

// ---- the audio thread ----

bool VoiceEngineImpl::anythingActive()
{
    // The caller holds mDeviceMutex, which guards these two objects.
    if (mCommonMicFile.playing() || mRecorder.recording())
    {
        return true;
    }
    std::vector<std::shared_ptr<Channel>> channels;
    {
        // The channels are copied so that mApiMutex is released before the channel locks are
        // taken.
        std::lock_guard<std::mutex> lock(mApiMutex);
        for (auto& entry : mChannels)
        {
            channels.push_back(entry.second);
        }
    }
    for (auto& ch : channels)
    {
        std::lock_guard<std::mutex> lock(ch->mutex);
        if (ch->active())
        {
            return true;
        }
    }
    return false;
}

// Creates and opens both devices; the caller holds mDeviceMutex. A device that fails is replaced,
// so the engine keeps ticking and the failure shows in the last error and the trace.
void VoiceEngineImpl::openDevices()
{
    if (mDevicesOpen)
    {
        return;
    }
    mCapture = mCaptureFactory ? mCaptureFactory() : createCaptureDevice(mInputChoice);
    mPlayout = mPlayoutFactory ? mPlayoutFactory() : createPlayoutDevice(mOutputChoice);
    if (!mCapture->open())
    {
        trace(1, "cannot open the capture device %s", mInputChoice.describe().c_str());
        mLastError = VE_NO_CAPTURE_DEVICE;
        // A default DeviceChoice is the null device: silence comes in from it.
        mCapture = createCaptureDevice(DeviceChoice());
    }
    if (!mPlayout->open())
    {
        trace(1, "cannot open the playout device %s", mOutputChoice.describe().c_str());
        mLastError = VE_NO_PLAYOUT_DEVICE;
        mPlayout = createPlayoutDevice(DeviceChoice());
    }
    mDevicesOpen = true;
    trace(2, "devices open");
}

void VoiceEngineImpl::closeDevices()
{
    if (!mDevicesOpen)
    {
        return;
    }
    mCapture->close();
    mPlayout->close();
    mCapture.reset();
    mPlayout.reset();
    mDevicesOpen = false;
    // No tick updates the levels while the devices are closed, so the last values would otherwise
    // stay.
    mInputLevel = 0;
    mOutputLevel = 0;
    trace(2, "devices closed");
}

// Lets a stop call release the devices at once instead of at the audio thread's next turn. No
// channel mutex may be held, because anythingActive takes them.
void VoiceEngineImpl::syncDevices()
{
    std::lock_guard<std::recursive_mutex> devices(mDeviceMutex);
    if (mDevicesOpen && !anythingActive())
    {
        closeDevices();
    }
}

void VoiceEngineImpl::audioLoop()
{
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (mRunning)
    {
        bool paced = false;
        timespec tickStart;
        clock_gettime(CLOCK_MONOTONIC, &tickStart);
        {
            // Held for the whole tick, so device calls from the API wait until it is over; it is
            // free again during the sleeps below.
            std::lock_guard<std::recursive_mutex> devices(mDeviceMutex);
            bool active = anythingActive();
            if (active && !mDevicesOpen)
            {
                openDevices();
            }
            else if (!active && mDevicesOpen)
            {
                closeDevices();
            }
            if (mDevicesOpen)
            {
                // One blocking device is enough to pace the tick; adding the kit's clock would
                // make it wait twice.
                paced = mCapture->paced() || mPlayout->paced();
                tick(nowMs());
            }
        }
        if (paced)
        {
            // A sound card's blocking reads and writes pace the ticks. A
            // device that claims to but returns at once (ALSA's null
            // plugin) is held to at most one tick in 9 ms.
            timespec earliest = tickStart;
            earliest.tv_nsec += 9 * 1000000;
            // The nanoseconds must stay below one second, or clock_nanosleep rejects the time and
            // returns at once.
            if (earliest.tv_nsec >= 1000000000)
            {
                earliest.tv_nsec -= 1000000000;
                ++earliest.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &earliest, nullptr);
            // Keeps the kit's clock current, so a later change to unpaced devices does not start
            // with a rush of overdue ticks.
            clock_gettime(CLOCK_MONOTONIC, &next);
            continue;
        }
        // The kit's own clock: a tick every 10 ms on absolute deadlines;
        // after a stall of more than 200 ms it starts afresh.
        next.tv_nsec += 10 * 1000000;
        if (next.tv_nsec >= 1000000000)
        {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        int64_t lateNs = (now.tv_sec - next.tv_sec) * 1000000000LL + (now.tv_nsec - next.tv_nsec);
        // Smaller delays are caught up: a deadline already past returns at once, so after 50 ms
        // about five ticks follow without a pause.
        if (lateNs > 200 * 1000000LL)
        {
            next = now;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
}

// One 10 ms step for every channel. The caller holds mDeviceMutex and the devices are open.
// Channel locks are taken one at a time, and playout is finished for the whole list before sending
// starts, because conference members need each other's received audio.
void VoiceEngineImpl::tick(int64_t now)
{
    std::vector<std::shared_ptr<Channel>> channels;
    {
        std::lock_guard<std::mutex> lock(mApiMutex);
        for (auto& entry : mChannels)
        {
            channels.push_back(entry.second);
        }
    }

    // Playout: every channel's share, mixed.
    int32_t mix[kFrameSamples] = {};
    std::vector<std::vector<int16_t>> network(channels.size(),
                                              std::vector<int16_t>(kFrameSamples, 0));
    std::vector<bool> conferenced(channels.size(), false);
    for (size_t c = 0; c < channels.size(); ++c)
    {
        Channel& ch = *channels[c];
        std::lock_guard<std::mutex> lock(ch.mutex);
        int16_t frame[kFrameSamples];
        if (ch.renderPlayout(frame))
        {
            for (int i = 0; i < kFrameSamples; ++i)
            {
                // Summed in 32 bits without clipping: 32 channels at full scale stay far below the
                // limit.
                mix[i] += frame[i];
            }
        }
        // Copied under the lock, as the send loop reads other channels' audio without holding
        // their mutexes.
        std::memcpy(network[c].data(), ch.lastNetwork, sizeof(ch.lastNetwork));
        conferenced[c] = ch.inConference;
    }
    int16_t speaker[kFrameSamples];
    float speakerGain = mSpeakerVolume / 255.0f;
    for (int i = 0; i < kFrameSamples; ++i)
    {
        speaker[i] = saturate(static_cast<int32_t>(std::lround(mix[i] * speakerGain)));
    }
    // A failing device is noted and the tick goes on, so the calls keep sending and receiving.
    if (!mPlayout->write(speaker))
    {
        mLastError = VE_DEVICE_WRITE_ERROR;
    }
    mOutputLevel = levelOf(speaker);
    // The echo canceller needs the speaker signal before the microphone frame that may contain its
    // echo.
    mProcessor.analyzeFarEnd(speaker);

    // Capture and processing of the microphone.
    int16_t mic[kFrameSamples];
    if (!mCapture->read(mic))
    {
        mLastError = VE_DEVICE_READ_ERROR;
        std::memset(mic, 0, sizeof(mic));
    }
    int micVolume = mMicVolume;
    if (micVolume != 255)
    {
        for (int i = 0; i < kFrameSamples; ++i)
        {
            // Volume 128 turns a sample of 1000 into 1000 * 128 / 255 = 501; the product is
            // computed in int and cannot overflow.
            mic[i] = static_cast<int16_t>(mic[i] * micVolume / 255);
        }
    }
    // The sum of both device delays is how long played sound takes to come back in through the
    // microphone, apart from the air between.
    mProcessor.processNearEnd(mic, mCapture->delayMs() + mPlayout->delayMs());
    bool voice = mProcessor.hasVoice();
    if (mCommonMicFile.playing())
    {
        // Rendered after the processing, so noise suppression and gain control leave the file as
        // it is.
        mCommonMicFile.render(mic, mCommonMicMix);
        voice = true;
    }
    mInputLevel = levelOf(mic);

    // Sending: each channel's signal, with the other conference members.
    for (size_t c = 0; c < channels.size(); ++c)
    {
        Channel& ch = *channels[c];
        int32_t conference[kFrameSamples] = {};
        bool haveConference = false;
        if (conferenced[c])
        {
            for (size_t o = 0; o < channels.size(); ++o)
            {
                // A member's own audio is left out, or it would hear itself: of members 0, 1 and
                // 2, channel 0 is sent 1 and 2.
                if (o != c && conferenced[o])
                {
                    haveConference = true;
                    for (int i = 0; i < kFrameSamples; ++i)
                    {
                        conference[i] += network[o][static_cast<size_t>(i)];
                    }
                }
            }
        }
        std::vector<OutgoingPacket> packets;
        {
            std::lock_guard<std::mutex> lock(ch.mutex);
            // With no other member a null is passed, so an empty conference does not count as
            // voice.
            ch.processSend(mic, haveConference ? conference : nullptr, voice, packets);
            if (ch.rtcp && (ch.sending || ch.playing) && ch.nextRtcpMs != 0 && now >= ch.nextRtcpMs)
            {
                sendRtcp(ch, now, packets);
                // Counted from now and not from the missed deadline, so a delay does not bring
                // several reports in a row.
                ch.nextRtcpMs = now + mRtcpIntervalMs;
            }
        }
        if (!packets.empty())
        {
            // The channel's mutex is already released, so a transport may call back into the
            // engine, for example to loop a packet to ReceivedRTPPacket, without blocking on it.
            std::lock_guard<std::mutex> send(ch.sendMutex);
            if (ch.transport != nullptr)
            {
                for (OutgoingPacket& p : packets)
                {
                    int length = static_cast<int>(p.data.size());
                    if (p.rtcp)
                    {
                        ch.transport->SendRTCPPacket(ch.id, p.data.data(), length);
                    }
                    else
                    {
                        ch.transport->SendPacket(ch.id, p.data.data(), length);
                    }
                }
            }
        }
    }

    // The call recording: what was sent and what was played.
    if (mRecorder.recording())
    {
        int16_t both[kFrameSamples];
        for (int i = 0; i < kFrameSamples; ++i)
        {
            // Takes the mix before the speaker volume, so turning the speaker down does not make
            // the recording quieter.
            both[i] = saturate(mic[i] + mix[i]);
        }
        mRecorder.write(both);
    }
}

// Builds one report from the send counters and receive statistics and adds it to the packets of
// this tick. The caller holds the channel's mutex.
void VoiceEngineImpl::sendRtcp(Channel& ch, int64_t now, std::vector<OutgoingPacket>& out)
{
    ReportBlock block;
    ReportBlock* blockPtr = nullptr;
    // Without a received stream there is nothing to report on, so the block is left out.
    if (ch.stats.hasSource())
    {
        block.ssrc = ch.stats.ssrc();
        block.fractionLost = ch.stats.takeFractionLost();
        block.cumulativeLost = ch.stats.cumulativeLost();
        block.extendedMax = ch.stats.extendedMax();
        block.jitter = ch.stats.jitter();
        if (ch.lastSrArrivalMs != 0)
        {
            block.lastSr = ch.lastSrNtp;
            // In units of 1/65536 s: 1500 ms become 98304.
            block.delaySinceLastSr =
                static_cast<uint32_t>((now - ch.lastSrArrivalMs) * 65536 / 1000);
        }
        blockPtr = &block;
        // From here RTCPStat shows the loss figure of the latest report.
        ch.reportMade = true;
    }
    std::vector<uint8_t> report =
        buildRtcp(ch.ssrc, ch.packetsSent > 0, ntpNow(), ch.lastSentTimestamp, ch.packetsSent,
                  ch.payloadBytesSent, blockPtr, ch.cname);
    int length = static_cast<int>(report.size());
    // Adds the room SRTP needs for its trailer; after protection the vector is cut to the real
    // length.
    report.resize(report.size() + kSrtpRoom);
    if (ch.srtpSend.active() && !ch.srtpSend.protectRtcp(report.data(), length))
    {
        return;
    }
    report.resize(static_cast<size_t>(length));
    OutgoingPacket p;
    p.rtcp = true;
    p.data = std::move(report);
    out.push_back(std::move(p));
}

} // namespace voice
} // namespace brevanto

// Hands the same engine to every caller; the language makes the first creation thread-safe. Init
// and Terminate on it affect all of its users.
VEAPI* GetGipsVoiceEngineLib()
{
    // Never freed: it outlives every static object that might still use it.
    static VEAPI* kit = new brevanto::voice::VoiceEngineImpl();
    return kit;
}

// Makes a separate engine per call, with its own channels, devices and audio thread, which the
// caller owns.
VEAPI* CreateGipsVoiceEngine()
{
    return new brevanto::voice::VoiceEngineImpl();
}
