// Cost and latency of the voice engine:
//  1. per 10 ms frame, the send and receive path of one call for each codec
//     (echo cancellation, noise suppression and gain control on, rate
//     conversion, encode, decode), as a share of one core;
//  2. the same for a ten-party conference on one kit (ten encoders and
//     decoders, the mix, one processing path);
//  3. the CPU a real call takes: two kits on the paced file devices talking
//     over loopback UDP for a few seconds;
//  4. mouth-to-ear latency of the kit with 20 ms packets, by cross-correlating
//     the capture file with the playout file.
#include "VoiceTestSupport.h"

#include "voiceengine/AudioCodecs.h"
#include "voiceengine/AudioProcessor.h"
#include "voiceengine/Resampler.h"
#include "voiceengine/SoundDevices.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

using namespace brevanto::voice;
using namespace voicetest;

namespace
{

double cpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

std::vector<int16_t> speechLike(size_t samples, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<int16_t> out(samples);
    double lp = 0;
    for (size_t i = 0; i < samples; ++i)
    {
        double env = 0.5 + 0.5 * std::sin(2 * M_PI * 4.0 * static_cast<double>(i) / kKitRate);
        lp = 0.8 * lp + 0.2 * noise(rng);
        out[i] = static_cast<int16_t>(std::clamp(lp * 9000.0 * env, -32000.0, 32000.0));
    }
    return out;
}

struct Path
{
    explicit Path(const CodecEntry& s)
        : entry(s), enc(createEncoder(s.kind)), dec(createDecoder(s.kind))
    {
    }
    // One 10 ms frame out (mic) and one in (from the network).
    void frame(const int16_t* mic, std::vector<int16_t>& speaker)
    {
        down.process(kKitRate, entry.frequency, mic, kFrameSamples, sendBuffer);
        while (static_cast<int>(sendBuffer.size()) >= entry.packetSize)
        {
            uint8_t payload[1500];
            int n = enc->encode(sendBuffer.data(), entry.packetSize, payload, sizeof(payload));
            sendBuffer.erase(sendBuffer.begin(), sendBuffer.begin() + entry.packetSize);
            int16_t pcm[640];
            int got = dec->decode(payload, n, pcm, 640);
            up.process(entry.frequency, kKitRate, pcm, std::max(got, 0), playBuffer);
        }
        size_t n = std::min<size_t>(kFrameSamples, playBuffer.size());
        speaker.assign(playBuffer.begin(), playBuffer.begin() + static_cast<long>(n));
        playBuffer.erase(playBuffer.begin(), playBuffer.begin() + static_cast<long>(n));
        speaker.resize(kFrameSamples, 0);
    }
    const CodecEntry& entry;
    std::unique_ptr<AudioEncoder> enc;
    std::unique_ptr<AudioDecoder> dec;
    Resampler down, up;
    std::vector<int16_t> sendBuffer, playBuffer;
};

// Microseconds per 10 ms frame for `parties` calls sharing one processing
// path, as the kit's audio thread runs them.
double frameCost(const CodecEntry& entry, int parties, int frames, bool gain)
{
    AudioProcessor apm;
    apm.setEchoMode(1);
    apm.setNoiseSuppression(true);
    apm.setGainControl(gain);
    std::vector<std::unique_ptr<Path>> paths;
    for (int i = 0; i < parties; ++i)
        paths.push_back(std::make_unique<Path>(entry));
    std::vector<int16_t> mic = speechLike(static_cast<size_t>(frames) * kFrameSamples, 1);
    std::vector<int16_t> speaker(kFrameSamples, 0);
    auto begin = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f)
    {
        int32_t mix[kFrameSamples] = {};
        int16_t frame[kFrameSamples];
        std::memcpy(frame, mic.data() + static_cast<size_t>(f) * kFrameSamples, sizeof(frame));
        apm.processNearEnd(frame, 20);
        for (auto& p : paths)
        {
            std::vector<int16_t> out;
            p->frame(frame, out);
            for (int i = 0; i < kFrameSamples; ++i)
                mix[i] += out[static_cast<size_t>(i)];
        }
        for (int i = 0; i < kFrameSamples; ++i)
            speaker[static_cast<size_t>(i)] =
                static_cast<int16_t>(std::clamp(mix[i], -32768, 32767));
        apm.analyzeFarEnd(speaker.data());
    }
    double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count();
    return us / frames;
}

void realCall(const std::string& dir, const char* codec, int freq, double seconds)
{
    std::string in = dir + "/talk.wav";
    writeWav(in, kKitRate, speechLike(static_cast<size_t>(kKitRate * (seconds + 1)), 2));
    double cpu0 = 0, cpu = 0, wall = 0;
    {
        Phone a("file:" + in, "null");
        Phone b("file:" + in, "null");
        for (Phone* p : {&a, &b})
        {
            p->kit()->GIPSVE_SetECStatus(1);
            p->kit()->GIPSVE_SetNRStatus(1);
            p->kit()->GIPSVE_SetAGCStatus(0);
        }
        Line::connect(a.line(), b.line());
        a.line().startCall(codec, freq);
        b.line().startCall(codec, freq);
        // The steady call only: not the kits' set-up and teardown.
        waitFor([&] { return b.line().received() >= 10; }, 2000);
        cpu0 = cpuSeconds();
        auto begin = std::chrono::steady_clock::now();
        int packets = static_cast<int>(seconds * 50) + 10;
        waitFor([&] { return b.line().received() >= packets; }, static_cast<int>(seconds * 2000));
        cpu = cpuSeconds() - cpu0;
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        a.line().stopCall();
        b.line().stopCall();
    }
    // Two kits ran: one call end each.
    std::printf("  real call %-6s/%5d: %.2f%% of one core per call end (%.1f s)\n", codec, freq,
                100.0 * cpu / wall / 2, wall);
}

void latency(const std::string& dir)
{
    // Clicks every 300 ms into the capture; one kit, two channels wired to
    // each other, so capture and playout files share the tick clock.
    std::vector<int16_t> clicks(static_cast<size_t>(kKitRate * 3), 0);
    for (size_t at = kKitRate / 2; at + 80 < clicks.size(); at += kKitRate * 3 / 10)
        for (size_t i = 0; i < 80; ++i)
            clicks[at + i] =
                static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1000.0 * i / kKitRate));
    std::string in = dir + "/clicks.wav", out = dir + "/heard.wav";
    writeWav(in, kKitRate, clicks);
    {
        Phone p("file:" + in, "file:" + out);
        Line& l1 = p.line();
        Line& l2 = p.addLine();
        Line::connect(l1, l2);
        l2.startCall("PCMU", 8000, 160);
        l1.startCall("PCMU", 8000, 160);
        waitFor([&] { return l2.received() >= 140; }, 8000);
        l1.stopCall();
        l2.stopCall();
    }
    std::vector<int16_t> heard = readWav(out);
    // Cross-correlation of input and output over lags 0 to 200 ms.
    int best = 0;
    double bestScore = -1;
    size_t n = std::min(clicks.size(), heard.size());
    for (int lag = 0; lag < kKitRate / 5; ++lag)
    {
        double score = 0;
        for (size_t i = 0; i + static_cast<size_t>(lag) < n; ++i)
            score += static_cast<double>(clicks[i]) * heard[i + static_cast<size_t>(lag)];
        if (score > bestScore)
        {
            bestScore = score;
            best = lag;
        }
    }
    std::printf("  mouth-to-ear latency, PCMU 20 ms packets, loopback: %.1f ms "
                "(kit only; a sound card adds its buffers)\n",
                best * 1000.0 / kKitRate);
}

} // namespace

int main()
{
    char tmpl[] = "/tmp/voice-bench-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    const int frames = 3000; // 30 s of audio
    std::printf("one call, per 10 ms frame (goal: at most 1%% of one core with AEC and NS):\n");
    for (const CodecEntry& entry : codecList())
    {
        if (!entry.audio)
            continue;
        double us = frameCost(entry, 1, frames, false);
        double withGain = frameCost(entry, 1, frames, true);
        std::printf("  %-6s/%5d: AEC+NS %6.1f us = %.2f%% of one core; with AGC too %6.1f us = "
                    "%.2f%%\n",
                    entry.name, entry.frequency, us, us / 100.0, withGain, withGain / 100.0);
    }
    std::printf("ten-party conference on one kit, AEC+NS (goal: at most 5%% of one core):\n");
    for (const char* name : {"PCMU", "GSM", "speex"})
    {
        const CodecEntry* entry = findCodec(name, 8000);
        double us = frameCost(*entry, 10, frames / 3, false);
        std::printf("  %-6s: %7.1f us per frame = %.2f%% of one core\n", name, us, us / 100.0);
    }
    std::printf("real calls over loopback, AEC+NS (kit threads, sockets, RTCP included):\n");
    realCall(dir, "PCMU", 8000, 3.0);
    realCall(dir, "speex", 16000, 3.0);
    latency(dir);
    std::string cleanup = "rm -rf '" + dir + "'";
    if (std::system(cleanup.c_str()) != 0)
        return 1;
    return 0;
}
