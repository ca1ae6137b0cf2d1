/*
 * Turns sound files, a call recording and key tones into or out of 10 ms frames of 160 samples at
 * 16 kHz mono. FilePlayer reads through libsndfile, averages the channels, resamples into a
 * pending buffer and serves frames from it; CallRecorder resamples frames down to 8 kHz and writes
 * them; DtmfTone computes its samples directly. None of them locks, so calls on one object must be
 * serialised by its owner.
 */
#include "voiceengine/SoundFiles.h"

#include "voiceengine/GipsVoiceEngineLib.h"
#include "voiceengine/SoundDevices.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <sndfile.h>

namespace brevanto
{
namespace voice
{

namespace
{
int16_t saturate(float v)
{
    // Clamping comes before the cast, because converting an out-of-range float to int16_t is
    // undefined.
    return static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}
} // namespace

FilePlayer::~FilePlayer()
{
    close();
}

int FilePlayer::open(const std::string& path, int format, bool loop, float scale)
{
    // The old file is closed before the arguments are checked, so a refused call ends the current
    // playback too.
    close();
    if (format == 2)
    {
        return VE_FILE_FORMAT_NOT_SUPPORTED;
    }
    if (format != 0 && format != 1)
    {
        return VE_FILE_FORMAT_NOT_VALID;
    }
    // The negated test refuses NaN as well, since comparisons with NaN are false.
    if (!(scale >= 0.0f && scale <= 1.0f))
    {
        return VE_INVALID_ARGUMENT;
    }
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    // Raw data has no header, so libsndfile must be told its layout; for a WAVE file the zeroed
    // info is filled in by sf_open.
    if (format == 0)
    {
        info.samplerate = kKitRate;
        info.channels = 1;
        info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
    }
    mFile = sf_open(path.c_str(), SFM_READ, &info);
    if (mFile == nullptr)
    {
        return VE_CANNOT_OPEN_FILE;
    }
    if (format == 1 && (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV &&
        (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAVEX)
    {
        close();
        return VE_FILE_FORMAT_NOT_VALID;
    }
    if (info.frames <= 0 || info.channels < 1)
    {
        close();
        return VE_FILE_FORMAT_NOT_VALID;
    }
    mRate = info.samplerate;
    mChannels = info.channels;
    mLoop = loop;
    mScale = scale;
    mPending.clear();
    return 0;
}

void FilePlayer::close()
{
    if (mFile != nullptr)
    {
        sf_close(mFile);
        mFile = nullptr;
    }
}

bool FilePlayer::fill()
{
    // One frame more than 10 ms covers rates that 100 does not divide: 11025 Hz reads 110 + 1 =
    // 111 frames.
    int want = mRate / 100 + 1;
    std::vector<int16_t> raw(static_cast<size_t>(want * mChannels));
    sf_count_t got = sf_readf_short(mFile, raw.data(), want);
    // The rewind is tried once per call, so a file that yields nothing ends playback instead of
    // looping here.
    if (got <= 0 && mLoop)
    {
        sf_seek(mFile, 0, SEEK_SET);
        got = sf_readf_short(mFile, raw.data(), want);
    }
    if (got <= 0)
    {
        return false;
    }
    std::vector<int16_t> mono(static_cast<size_t>(got));
    for (sf_count_t i = 0; i < got; ++i)
    {
        int sum = 0;
        for (int c = 0; c < mChannels; ++c)
        {
            sum += raw[static_cast<size_t>(i * mChannels + c)];
        }
        // Averaging keeps the result within 16 bits: a stereo pair of 1000 and 3000 becomes 2000.
        mono[static_cast<size_t>(i)] = static_cast<int16_t>(sum / mChannels);
    }
    mResampler.process(mRate, kKitRate, mono.data(), static_cast<int>(got), mPending);
    return true;
}

void FilePlayer::render(int16_t* frame, bool mix)
{
    if (mFile == nullptr)
    {
        if (!mix)
        {
            std::memset(frame, 0, kFrameSamples * sizeof(int16_t));
        }
        return;
    }
    while (static_cast<int>(mPending.size()) < kFrameSamples)
    {
        if (!fill())
        {
            break;
        }
    }
    int n = std::min<int>(kFrameSamples, static_cast<int>(mPending.size()));
    for (int i = 0; i < n; ++i)
    {
        float v = mPending[static_cast<size_t>(i)] * mScale;
        frame[i] = mix ? saturate(frame[i] + v) : saturate(v);
    }
    if (!mix)
    {
        std::memset(frame + n, 0, static_cast<size_t>(kFrameSamples - n) * sizeof(int16_t));
    }
    // Samples beyond this frame stay pending for the next render.
    mPending.erase(mPending.begin(), mPending.begin() + n);
    // A short frame means fill() has run dry; closing here makes playing() false.
    if (n < kFrameSamples)
    {
        close();
    }
}

CallRecorder::~CallRecorder()
{
    close();
}

int CallRecorder::open(const std::string& path)
{
    close();
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    mFile = sf_open(path.c_str(), SFM_WRITE, &info);
    mPaused = false;
    return mFile != nullptr ? 0 : VE_CANNOT_OPEN_FILE;
}

void CallRecorder::close()
{
    if (mFile != nullptr)
    {
        sf_close(mFile);
        mFile = nullptr;
    }
    mPaused = false;
}

void CallRecorder::write(const int16_t* frame)
{
    // Paused frames are dropped, not written as silence, so a pause shortens the recording.
    if (mFile == nullptr || mPaused)
    {
        return;
    }
    std::vector<int16_t> out;
    mResampler.process(kKitRate, 8000, frame, kFrameSamples, out);
    if (!out.empty())
    {
        sf_writef_short(mFile, out.data(), static_cast<sf_count_t>(out.size()));
    }
}

void DtmfTone::start(int event, int lengthMs, int levelDb)
{
    static const double rows[] = {697.0, 770.0, 852.0, 941.0};
    static const double columns[] = {1209.0, 1336.0, 1477.0, 1633.0};
    // Keypad position of events 0-9, *, #, A-D.
    static const int row[] = {3, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 0, 1, 2, 3};
    // Event 5 has row 1 and column 1, which gives 770 Hz and 1336 Hz.
    static const int column[] = {1, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 2, 3, 3, 3, 3};
    if (event < 0 || event > 15)
    {
        mRemaining = 0;
        return;
    }
    mLow = rows[row[event]];
    mHigh = columns[column[event]];
    // Level 20 gives a tenth of full scale, about 3277 per frequency.
    mAmplitude = 32767.0 * std::pow(10.0, -std::clamp(levelDb, 0, 36) / 20.0);
    // 100 ms is 1600 samples, or ten frames.
    mRemaining = lengthMs * kKitRate / 1000;
    mPosition = 0;
}

void DtmfTone::render(int16_t* frame, bool mix, float gain)
{
    int n = std::min(kFrameSamples, mRemaining);
    for (int i = 0; i < kFrameSamples; ++i)
    {
        float v = 0.0f;
        if (i < n)
        {
            // Time counts from the start of the tone, so the phase runs on unbroken between
            // frames.
            double t = static_cast<double>(mPosition + i) / kKitRate;
            v = static_cast<float>(
                mAmplitude * (std::sin(2 * M_PI * mLow * t) + std::sin(2 * M_PI * mHigh * t)) *
                gain);
        }
        frame[i] = mix ? saturate(frame[i] + v) : saturate(v);
    }
    mPosition += n;
    mRemaining -= n;
}

} // namespace voice
} // namespace brevanto
