// Wave files and the analysis of recorded tones for the media tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport
{

// Writes mono 16-bit PCM at rate; false when the file cannot be opened.
bool writeWave(const std::string& path, int rate, const std::vector<int16_t>& samples);
// A wave file's samples (all channels interleaved), empty when it cannot be
// read; its rate goes to *rate when given.
std::vector<int16_t> readWave(const std::string& path, int* rate = nullptr);
// Amplitude of the sinusoid at freq in x, by correlation with sine and cosine.
double sineAmplitude(const std::vector<int16_t>& x, int rate, double freq);
double rms(const std::vector<int16_t>& x);
// A clear tone at freq: audible, and most of the signal's energy.
bool toneDominates(const std::vector<int16_t>& x, int rate, double freq);
// Index of the first sample whose magnitude exceeds threshold, or npos.
size_t onset(const std::vector<int16_t>& x, int threshold);
// 400 ms from 200 ms after the first sound (above 800); empty when nothing
// sounded or the rest is shorter.
std::vector<int16_t> steadyPart(const std::vector<int16_t>& x, int rate);

} // namespace testsupport
