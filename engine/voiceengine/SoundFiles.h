// Playing sound files into the kit's audio and recording the call.
#pragma once

#include "voiceengine/Resampler.h"

#include <cstdint>
#include <string>
#include <vector>

typedef struct sf_private_tag SNDFILE;

namespace brevanto
{
namespace voice
{

// A file read as 10 ms frames at the kit's rate: format 0 raw 16-bit
// little-endian mono PCM at 16 kHz, 1 WAVE (any rate and channel count).
class FilePlayer
{
public:
    FilePlayer() = default;
    ~FilePlayer();
    FilePlayer(const FilePlayer&) = delete;
    FilePlayer& operator=(const FilePlayer&) = delete;

    // Answers 0 or a VE_* error code.
    int open(const std::string& path, int format, bool loop, float scale);
    void close();
    bool playing() const { return mFile != nullptr; }
    // Adds (mix) or writes one frame; at the end (without loop) the file
    // closes itself and the rest of the frame is left as it was (mix) or
    // silence.
    void render(int16_t* frame, bool mix);

private:
    bool fill();

    SNDFILE* mFile = nullptr;
    bool mLoop = false;
    float mScale = 1.0f;
    int mRate = 0;
    int mChannels = 1;
    std::vector<int16_t> mPending;
    Resampler mResampler;
};

// The call recording: 16-bit WAVE at 8 kHz.
class CallRecorder
{
public:
    CallRecorder() = default;
    ~CallRecorder();
    CallRecorder(const CallRecorder&) = delete;
    CallRecorder& operator=(const CallRecorder&) = delete;

    int open(const std::string& path);
    void close();
    bool recording() const { return mFile != nullptr; }
    void setPaused(bool paused) { mPaused = paused; }
    bool paused() const { return mPaused; }
    // One 10 ms frame at the kit's rate.
    void write(const int16_t* frame);

private:
    SNDFILE* mFile = nullptr;
    bool mPaused = false;
    Resampler mResampler;
};

// A DTMF tone (the two frequencies of an RFC 4733 event 0-15) at the kit's
// rate; a level of n is n dB below full scale per frequency.
class DtmfTone
{
public:
    void start(int event, int lengthMs, int levelDb);
    bool active() const { return mRemaining > 0; }
    // Mixes (or writes) the next frame of the tone.
    void render(int16_t* frame, bool mix, float gain = 1.0f);

private:
    double mLow = 0.0;
    double mHigh = 0.0;
    double mAmplitude = 0.0;
    int mRemaining = 0;
    long mPosition = 0;
};

} // namespace voice
} // namespace brevanto
