// Echo cancellation (full and mobile mode), noise suppression, gain control
// and voice detection of the microphone signal (webrtc-audio-processing),
// with the playout as the far end. Frames are 10 ms at the kit's rate.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace webrtc
{
class AudioProcessing;
}

namespace brevanto
{
namespace voice
{

class AudioProcessor
{
public:
    AudioProcessor();
    ~AudioProcessor();
    AudioProcessor(const AudioProcessor&) = delete;
    AudioProcessor& operator=(const AudioProcessor&) = delete;

    // Echo mode: 0 off, 1 echo cancellation, 2 mobile mode.
    bool setEchoMode(int mode);
    int echoMode() const { return mEchoMode; }
    bool setNoiseSuppression(bool on);
    bool noiseSuppression() const { return mNoise; }
    // Level 0 low to 3 very high.
    bool setNoisePolicy(int level);
    bool setGainControl(bool on);
    bool gainControl() const { return mGain; }

    // The far end: the frame that goes to the speaker.
    void analyzeFarEnd(const int16_t* frame);
    // Processes one microphone frame in place; delayMs is the time from a
    // frame given to analyzeFarEnd to its echo in the microphone.
    void processNearEnd(int16_t* frame, int delayMs);
    // Voice in the last processed frame.
    bool hasVoice() const { return mHasVoice; }

private:
    bool active() const { return mEchoMode != 0 || mNoise || mGain; }

    mutable std::mutex mMutex;
    std::unique_ptr<webrtc::AudioProcessing> mApm;
    int mEchoMode = 0;
    bool mNoise = false;
    bool mGain = false;
    bool mHasVoice = false;
};

} // namespace voice
} // namespace brevanto
