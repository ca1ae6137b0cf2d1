/*
 * Keeps one webrtc processing instance and feeds it two streams: playout frames through
 * analyzeFarEnd and microphone frames through processNearEnd. The first gives the echo cancellers
 * their reference, so a frame should reach it before its echo comes back in the microphone. The
 * setters may be called between frames, because they and both streams take mMutex. The mode and
 * on/off fields change only after the engine accepts the setting, and they decide whether
 * processed audio replaces the caller's.
 */
#include "voiceengine/AudioProcessor.h"

#include "voiceengine/SoundDevices.h"

#include <cstring>

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

namespace brevanto
{
namespace voice
{

namespace
{
// Copies kFrameSamples samples, so data must hold at least that many; the caller's buffer stays
// untouched by the engine.
void fillFrame(webrtc::AudioFrame& frame, const int16_t* data)
{
    frame.sample_rate_hz_ = kKitRate;
    frame.num_channels_ = 1;
    frame.samples_per_channel_ = kFrameSamples;
    std::memcpy(frame.data_, data, kFrameSamples * sizeof(int16_t));
}
} // namespace

AudioProcessor::AudioProcessor()
{
    webrtc::Config config;
    // The delay estimator copes with a device delay that is reported wrong;
    // the extended filter would add 60% to the canceller's cost for echo
    // tails longer than a desktop's.
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(false));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    mApm.reset(webrtc::AudioProcessing::Create(config));
    // The filter and the voice detector run from the start; echo, noise and gain are only
    // configured here and wait for their setters.
    mApm->high_pass_filter()->Enable(true);
    mApm->echo_cancellation()->enable_drift_compensation(false);
    mApm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
    mApm->echo_control_mobile()->set_routing_mode(webrtc::EchoControlMobile::kSpeakerphone);
    mApm->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate);
    mApm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
    // Given as a positive distance below full scale: 6 means -6 dBFS.
    mApm->gain_control()->set_target_level_dbfs(6);
    mApm->voice_detection()->set_likelihood(webrtc::VoiceDetection::kModerateLikelihood);
    mApm->voice_detection()->Enable(true);
}

// Defined here because the unique_ptr needs the complete AudioProcessing type, which the header
// only declares.
AudioProcessor::~AudioProcessor() = default;

bool AudioProcessor::setEchoMode(int mode)
{
    if (mode < 0 || mode > 2)
    {
        return false;
    }
    std::lock_guard<std::mutex> lock(mMutex);
    // The two cancellers exclude each other: switch one off first.
    if (mode != 1 && mApm->echo_cancellation()->Enable(false) != 0)
    {
        return false;
    }
    if (mode != 2 && mApm->echo_control_mobile()->Enable(false) != 0)
    {
        return false;
    }
    if (mode == 1 && mApm->echo_cancellation()->Enable(true) != 0)
    {
        return false;
    }
    if (mode == 2 && mApm->echo_control_mobile()->Enable(true) != 0)
    {
        return false;
    }
    mEchoMode = mode;
    return true;
}

bool AudioProcessor::setNoiseSuppression(bool on)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mApm->noise_suppression()->Enable(on) != 0)
    {
        return false;
    }
    mNoise = on;
    return true;
}

bool AudioProcessor::setNoisePolicy(int level)
{
    static const webrtc::NoiseSuppression::Level levels[] = {
        webrtc::NoiseSuppression::kLow, webrtc::NoiseSuppression::kModerate,
        webrtc::NoiseSuppression::kHigh, webrtc::NoiseSuppression::kVeryHigh};
    if (level < 0)
    {
        return false;
    }
    std::lock_guard<std::mutex> lock(mMutex);
    // Levels above 3 count as 3, so 7 selects kVeryHigh. This sets the strength only and does not
    // switch suppression on.
    return mApm->noise_suppression()->set_level(levels[level > 3 ? 3 : level]) == 0;
}

bool AudioProcessor::setGainControl(bool on)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mApm->gain_control()->Enable(on) != 0)
    {
        return false;
    }
    mGain = on;
    return true;
}

void AudioProcessor::analyzeFarEnd(const int16_t* frame)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mEchoMode == 0)
    {
        return;
    }
    webrtc::AudioFrame far;
    fillFrame(far, frame);
    mApm->ProcessReverseStream(&far);
}

void AudioProcessor::processNearEnd(int16_t* frame, int delayMs)
{
    std::lock_guard<std::mutex> lock(mMutex);
    webrtc::AudioFrame near;
    fillFrame(near, frame);
    // The engine wants the delay set anew before each ProcessStream call while echo processing is
    // on.
    mApm->set_stream_delay_ms(delayMs);
    // With echo, noise and gain all off, the engine still runs for voice detection, but the
    // high-passed result is dropped and the microphone frame stays as it was.
    if (mApm->ProcessStream(&near) == 0 && active())
    {
        std::memcpy(frame, near.data_, kFrameSamples * sizeof(int16_t));
    }
    mHasVoice = mApm->voice_detection()->stream_has_voice();
}

} // namespace voice
} // namespace brevanto
