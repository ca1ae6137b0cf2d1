// Tone files and their analysis for the media path tests: a sine tone
// written as a wave file for the capture device, and the check that the
// playout file carries it.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "AudioAnalysis.h"
#include "TestSupport.h"

namespace relaytest
{

// The file device plays out at the kit's rate.
const int kPlayoutRate = 16000;

using testsupport::readWave;
using testsupport::waitUntil;

inline bool writeTone(const std::string& path, double freq, double seconds)
{
    const int rate = 8000;
    std::vector<int16_t> samples(static_cast<size_t>(rate * seconds));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * freq * i / rate));
    return testsupport::writeWave(path, rate, samples);
}

// 400 ms of the playout from 200 ms after the first sound; empty when
// nothing sounded.
inline std::vector<int16_t> steadyPart(const std::vector<int16_t>& x)
{
    return testsupport::steadyPart(x, kPlayoutRate);
}

// A clear tone at freq: audible and most of the signal's energy.
inline bool toneDominates(const std::vector<int16_t>& x, double freq)
{
    return testsupport::toneDominates(x, kPlayoutRate, freq);
}

} // namespace relaytest
