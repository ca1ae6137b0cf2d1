// Tone files and their analysis for the media path tests: a sine tone
// written as a wave file for the capture device, and the check that the
// playout file carries it.
#pragma once

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace relaytest
{

// The file device plays out at the kit's rate.
const int kPlayoutRate = 16000;

inline bool writeTone(const std::string& path, double freq, double seconds)
{
    const int rate = 8000;
    std::vector<int16_t> samples(static_cast<size_t>(rate * seconds));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * freq * i / rate));
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f)
        return false;
    sf_writef_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(f);
    return true;
}

inline std::vector<int16_t> readWave(const std::string& path)
{
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        return {};
    std::vector<int16_t> out(static_cast<size_t>(info.frames * info.channels));
    sf_readf_short(f, out.data(), info.frames);
    sf_close(f);
    return out;
}

inline bool waitUntil(const std::function<bool()>& pred, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end)
    {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

inline double amplitudeAt(const std::vector<int16_t>& x, double freq)
{
    double s = 0, c = 0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        s += x[i] * std::sin(2 * M_PI * freq * i / kPlayoutRate);
        c += x[i] * std::cos(2 * M_PI * freq * i / kPlayoutRate);
    }
    return x.empty() ? 0 : 2 * std::sqrt(s * s + c * c) / x.size();
}

inline double rms(const std::vector<int16_t>& x)
{
    double sum = 0;
    for (int16_t v : x)
        sum += double(v) * v;
    return x.empty() ? 0 : std::sqrt(sum / x.size());
}

// 400 ms of the playout from 200 ms after the first sound; empty when
// nothing sounded.
inline std::vector<int16_t> steadyPart(const std::vector<int16_t>& x)
{
    size_t start = 0;
    while (start < x.size() && std::abs(x[start]) <= 800)
        ++start;
    if (start + kPlayoutRate * 6 / 10 > x.size())
        return {};
    return std::vector<int16_t>(x.begin() + start + kPlayoutRate / 5,
                                x.begin() + start + kPlayoutRate * 6 / 10);
}

// A clear tone at freq: audible and most of the signal's energy.
inline bool toneDominates(const std::vector<int16_t>& x, double freq)
{
    const double a = amplitudeAt(x, freq);
    return a > 500 && a > rms(x);
}

} // namespace relaytest
