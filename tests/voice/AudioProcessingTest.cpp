// Echo cancellation: a far-end signal that comes back into the microphone
// delayed and attenuated is removed by at least 15 dB once the canceller
// has adapted.
#include "voiceengine/AudioProcessor.h"
#include "voiceengine/SoundDevices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

using namespace brevanto::voice;

namespace
{

// Speech-like far end: noise bursts shaped by a slow envelope.
std::vector<int16_t> farEnd(int frames)
{
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<int16_t> out(static_cast<size_t>(frames * kFrameSamples));
    double lp = 0;
    for (size_t i = 0; i < out.size(); ++i)
    {
        double env = 0.6 + 0.4 * std::sin(2 * M_PI * 3.0 * static_cast<double>(i) / kKitRate);
        lp = 0.7 * lp + 0.3 * noise(rng);
        out[i] = static_cast<int16_t>(std::clamp(lp * 6000.0 * env, -32000.0, 32000.0));
    }
    return out;
}

double energy(const int16_t* x, size_t n)
{
    double e = 0;
    for (size_t i = 0; i < n; ++i)
        e += static_cast<double>(x[i]) * x[i];
    return e;
}

double residualEchoDb(int mode, int delayMs, double echoGain, bool noise = true,
                      int reportedDelayMs = -1)
{
    AudioProcessor apm;
    EXPECT_TRUE(apm.setEchoMode(mode));
    EXPECT_TRUE(apm.setNoiseSuppression(noise));
    const int frames = 600; // 6 s
    std::vector<int16_t> far = farEnd(frames);
    const size_t delay = static_cast<size_t>(delayMs * kKitRate / 1000);
    double inE = 0, outE = 0;
    for (int f = 0; f < frames; ++f)
    {
        const int16_t* farFrame = far.data() + f * kFrameSamples;
        apm.analyzeFarEnd(farFrame);
        int16_t mic[kFrameSamples];
        for (int i = 0; i < kFrameSamples; ++i)
        {
            size_t at = static_cast<size_t>(f * kFrameSamples + i);
            mic[i] = at >= delay ? static_cast<int16_t>(far[at - delay] * echoGain) : 0;
        }
        // The last two seconds, after adaptation.
        bool measure = f >= frames - 200;
        if (measure)
            inE += energy(mic, kFrameSamples);
        apm.processNearEnd(mic, reportedDelayMs >= 0 ? reportedDelayMs : delayMs);
        if (measure)
            outE += energy(mic, kFrameSamples);
    }
    return 10.0 * std::log10(std::max(outE, 1.0) / inE);
}

TEST(EchoCancellation, RemovesDelayedAttenuatedFarEnd)
{
    for (int delay : {20, 40, 80})
    {
        EXPECT_LT(residualEchoDb(1, delay, 0.5), -15.0) << delay;
    }
    // A device that reports no delay while the echo comes 60 ms late.
    EXPECT_LT(residualEchoDb(1, 60, 0.5, true, 0), -15.0);
    // The mobile mode is a lighter canceller.
    EXPECT_LT(residualEchoDb(2, 40, 0.5), -5.0);
}

TEST(EchoCancellation, OffLeavesTheEcho)
{
    AudioProcessor apm;
    EXPECT_TRUE(apm.setEchoMode(0));
    EXPECT_GT(residualEchoDb(0, 40, 0.5, false), -3.0);
    EXPECT_FALSE(apm.setEchoMode(3));
    EXPECT_EQ(apm.echoMode(), 0);
}

} // namespace
