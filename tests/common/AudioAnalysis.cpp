/*
 * Writes and reads 16-bit wave files and measures tones in the samples. A test typically reads a
 * recording, cuts out its steady part and asks whether the expected tone dominates there.
 */
#include "AudioAnalysis.h"

#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace testsupport
{

bool writeWave(const std::string& path, int rate, const std::vector<int16_t>& samples)
{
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

std::vector<int16_t> readWave(const std::string& path, int* rate)
{
    SF_INFO info;
    // libsndfile requires a zeroed format field when a file is opened for reading.
    std::memset(&info, 0, sizeof(info));
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        return {};
    std::vector<int16_t> out(static_cast<size_t>(info.frames * info.channels));
    sf_readf_short(f, out.data(), info.frames);
    sf_close(f);
    if (rate)
        *rate = info.samplerate;
    return out;
}

double sineAmplitude(const std::vector<int16_t>& x, int rate, double freq)
{
    if (x.empty())
        return 0;
    double s = 0, c = 0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        s += x[i] * std::sin(2 * M_PI * freq * i / rate);
        c += x[i] * std::cos(2 * M_PI * freq * i / rate);
    }
    // A sine of amplitude A over N samples correlates to about A * N / 2, so 2 / N restores A.
    // Combining both sums makes the phase irrelevant.
    return 2 * std::sqrt(s * s + c * c) / x.size();
}

double rms(const std::vector<int16_t>& x)
{
    double sum = 0;
    for (int16_t v : x)
        sum += double(v) * v;
    return x.empty() ? 0 : std::sqrt(sum / x.size());
}

bool toneDominates(const std::vector<int16_t>& x, int rate, double freq)
{
    const double a = sineAmplitude(x, rate, freq);
    // A pure tone of amplitude 1000 has an rms of 707. Requiring a > rms means the tone holds over
    // half the energy.
    return a > 500 && a > rms(x);
}

size_t onset(const std::vector<int16_t>& x, int threshold)
{
    for (size_t i = 0; i < x.size(); ++i)
    {
        if (std::abs(x[i]) > threshold)
            return i;
    }
    return std::string::npos;
}

std::vector<int16_t> steadyPart(const std::vector<int16_t>& x, int rate)
{
    size_t start = onset(x, 800);
    // At 8000 Hz, 4800 samples must follow the onset; samples 1600 to 4799 after it are returned.
    if (start == std::string::npos || start + static_cast<size_t>(rate) * 6 / 10 > x.size())
        return {};
    return std::vector<int16_t>(x.begin() + start + rate / 5, x.begin() + start + rate * 6 / 10);
}

} // namespace testsupport
