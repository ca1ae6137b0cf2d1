// Media engine: in-call controls, audio processing, volumes, the sound-card
// check and the media-error report.
#include "EventListeners.h"
#include "MediaEngine.h"
#include "MediaEngineInternal.h"
#include "linux/src/linux_utils.h"
#include "resip/rutil/Log.h"

#include <cstdlib>

// Puts the audio kit's in-call controls, audio processing and volumes behind calls that answer
// true on failure. A typical call checks that the engine is initialized, passes the request to the
// kit and turns a refusal into text and a log line through kitError. Those calls pass report as
// false, so a refusal here raises no media event. Mute and hold also keep a flag per channel slot,
// written once the kit has accepted the change and read back by the two query methods. The
// sound-card check and the echo-quality callback report through fireMediaEvent, while
// fireMediaEngineError goes to the listeners directly.
#define RESIPROCATE_SUBSYSTEM resip::Subsystem::APP

namespace brevanto
{

using namespace media;

// ---- in-call controls ----

bool MediaEngine::isChannelMuted(int channel, char* msg)
{
    // The return value is the mute state here, not the usual failure flag. An unknown channel
    // answers false just as an unmuted one does, and only the log tells the two apart.
    clearMsg(msg);
    int index = getChannelId(channel);
    if (index < 0)
    {
        ErrLog(<< "isChannelMuted(): invalid channel " << channel);
        return false;
    }
    ChannelLock lock(mAudioChannelsMutex, index, false);
    // The flag is read only with the slot's lock held; if the lock was not obtained, the answer is
    // false.
    return lock.held() && mAudioChannelsMuted[index];
}

// Answers from the flag that holdChannel keeps, without asking the kit. As with the mute query,
// false means either not on hold or not a known channel.
bool MediaEngine::isChannelOnHold(int channel, char* msg)
{
    clearMsg(msg);
    int index = getChannelId(channel);
    if (index < 0)
    {
        ErrLog(<< "isChannelOnHold(): invalid channel " << channel);
        return false;
    }
    ChannelLock lock(mAudioChannelsMutex, index, false);
    return lock.held() && mAudioChannelsOnHold[index];
}

// Takes the kit's channel number, which the kit call needs, and maps it to the slot index, which
// the lock and the flag arrays need. Mixing up the two would change the flag of another call.
bool MediaEngine::muteChannel(int channel, bool mute, char* msg)
{
    ME_OWN_MUTEX();
    DebugLog(<< "muteChannel(): [called] channel: " << channel << " mute: " << mute);
    ME_REQUIRE_INIT(msg);
    int index = getChannelId(channel);
    if (index < 0)
    {
        ErrLog(<< "muteChannel(): invalid channel " << channel);
        return true;
    }
    // Held across both the kit call and the flag write, so two callers cannot leave the flag
    // saying one thing and the kit another.
    ChannelLock lock(mAudioChannelsMutex, index, true);
    // The flag follows what the kit took.
    if (mGipsVoiceEngineLib->GIPSVE_MuteMic(channel, mute) == -1)
    {
        kitError("muteChannel", "error while muteChannel()", msg, false);
        return true;
    }
    mAudioChannelsMuted[index] = mute;
    return false;
}

// Works in the same order as muteChannel: map the channel, lock the slot, ask the kit, then store
// the flag. On a kit refusal the old flag stays, so isChannelOnHold still gives the last accepted
// state.
bool MediaEngine::holdChannel(int channel, bool hold, char* msg)
{
    ME_OWN_MUTEX();
    DebugLog(<< "holdChannel(): [called] channel: " << channel << " hold: " << hold);
    ME_REQUIRE_INIT(msg);
    int index = getChannelId(channel);
    if (index < 0)
    {
        ErrLog(<< "holdChannel(): invalid channel " << channel);
        return true;
    }
    ChannelLock lock(mAudioChannelsMutex, index, true);
    if (mGipsVoiceEngineLib->GIPSVE_PutOnHold(channel, hold) == -1)
    {
        kitError("holdChannel", "error while holdChannel()", msg, false);
        return true;
    }
    mAudioChannelsOnHold[index] = hold;
    return false;
}

// The channel number goes to the kit unchecked by the engine, and the scale is not remembered
// here; getVolumeScaleForCall asks the kit again.
bool MediaEngine::setVolumeScaleForCall(int channel, float scale, char* msg)
{
    ME_OWN_MUTEX();
    ME_REQUIRE_INIT(msg);
    if (mGipsVoiceEngineLib->GIPSVE_SetChannelOutputVolumeScale(channel, scale) == -1)
    {
        kitError("setVolumeScaleForCall", "failed to set volume scale", msg, false);
        return true;
    }
    return false;
}

bool MediaEngine::getVolumeScaleForCall(int channel, float* scale, char* msg)
{
    ME_OWN_MUTEX();
    ME_REQUIRE_INIT(msg);
    float answer = mGipsVoiceEngineLib->GIPSVE_GetChannelOutputVolumeScale(channel);
    if (scale)
        *scale = answer;
    // The kit signals failure with -1.0, and by now that value is already in *scale. Callers must
    // look at the return value before they use the scale.
    if (answer == -1.0f)
    {
        kitError("getVolumeScaleForCall", "failed to get volume scale", msg, false);
        return true;
    }
    return false;
}

bool MediaEngine::sendDTMF(int channel, BREV_DTMF digit, bool inBand, char* msg)
{
    ME_OWN_MUTEX();
    DebugLog(<< "sendDTMF(): [called] channel: " << channel << " digit: " << static_cast<int>(digit)
             << " inBand: " << inBand);
    ME_REQUIRE_INIT(msg);
    // The enum values are the telephone-event codes themselves, so no table is needed:
    // BREV_DTMF_POUND goes to the kit as 11 and BREV_DTMF_FLASH as 16.
    int value = static_cast<int>(digit);
    int event = (value >= 0 && value <= 16) ? value : 0;
    if (mGipsVoiceEngineLib->GIPSVE_SendDTMF(channel, event, inBand ? 1 : 0, false, 160, 10) == -1)
    {
        kitError("sendDTMF", "sendDtmf failed!", msg, false);
        return true;
    }
    return false;
}

bool MediaEngine::playDtmf(BREV_DTMF /*digit*/, char* msg)
{
    ME_OWN_MUTEX();
    ME_REQUIRE_INIT(msg);
    return false;
}

bool MediaEngine::setDtmfPayloadType(int channel, int payloadType, char* msg)
{
    ME_OWN_MUTEX();
    ME_REQUIRE_INIT(msg);
    if (mGipsVoiceEngineLib->GIPSVE_SetDTMFPayloadType(channel, payloadType) != 0)
    {
        kitError("setDtmfPayloadType", "error while setDtmfPayloadType()", msg, false);
        return true;
    }
    return false;
}

// Takes a slot index, not a kit channel number, and translates it with getChannel for the kit
// call.
bool MediaEngine::addToConference(int index, bool add, char* msg)
{
    clearMsg(msg);
    // The cast folds both bounds into one test: -1 becomes a huge unsigned value and fails like 10
    // does, so only 0 to 9 pass.
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(NUM_CHANNELS))
    {
        setMsg(msg, "invalid channel id");
        return true;
    }
    if (!initialized())
    {
        setMsg(msg, NOT_INITIALIZED);
        return true;
    }
    if (mGipsVoiceEngineLib->GIPSVE_AddToConference(getChannel(index), add, false, false) < 0)
    {
        kitError("addToConference", "failed to create conference", msg, false);
        return true;
    }
    return false;
}

// Also takes a slot index. Detection is switched first, and the comfort-noise payload type is sent
// only when switching on, so cnPayloadType is ignored when on is false.
bool MediaEngine::setVAD_CNG(int index, int cnPayloadType, bool on, char* msg)
{
    ME_OWN_MUTEX();
    ME_REQUIRE_INIT(msg);
    int channel = getChannel(index);
    if (mGipsVoiceEngineLib->GIPSVE_SetVADStatus(channel, on ? 1 : 0, 1, false) != 0)
    {
        kitError("setVAD_CNG", "error while setSilenceSuppression()", msg, false);
        return true;
    }
    // A failure here comes after detection was already switched on, and that first step is not
    // undone.
    if (on && mGipsVoiceEngineLib->GIPSVE_SetSendCNPayloadType(
                  channel, static_cast<short>(cnPayloadType)) != 0)
    {
        kitError("setVAD_CNG", "failed to set cn payload type", msg, false);
        return true;
    }
    return false;
}

// ---- audio processing ----

bool MediaEngine::setNoiseSuppression(bool on, int level, char* msg)
{
    ME_OWN_MUTEX();
    DebugLog(<< "setNoiseSuppression(): [called] on: " << on << " level: " << level);
    ME_REQUIRE_INIT(msg);
    if (mGipsVoiceEngineLib->GIPSVE_SetNRStatus(on ? 1 : 0) != 0)
    {
        kitError("setNoiseSuppression", "error while setNoiseSuppression()", msg, false);
        return true;
    }
    // The level is handed over even when suppression is being switched off, so it has to be a
    // value the kit accepts in both cases.
    if (mGipsVoiceEngineLib->GIPSVE_SetNRpolicy(level) != 0)
    {
        kitError("setNoiseSuppression", "error while setNoiseSuppression() (2)", msg, false);
        return true;
    }
    return false;
}

bool MediaEngine::getNoiseSuppressionStatus(bool* on, char* msg)
{
    ME_OWN_MUTEX();
    ME_REQUIRE_INIT(msg);
    int answer = mGipsVoiceEngineLib->GIPSVE_GetNRStatus();
    // -1 means the kit could not answer, and *on is then left as the caller had it. Other nonzero
    // answers count as on.
    if (answer == -1)
    {
        kitError("getNoiseSuppressionStatus", "error while getNoiseSuppressionStatus", msg, false);
        return true;
    }
    if (on)
        *on = answer != 0;
    return false;
}

bool MediaEngine::setAutomaticGainControl(bool on, char* msg)
{
    ME_OWN_MUTEX();
    ME_REQUIRE_INIT(msg);
    if (mGipsVoiceEngineLib->GIPSVE_SetAGCStatus(on ? 1 : 0) != 0)
    {
        kitError("setAutomaticGainControl", "error while setAutomaticGainControl()", msg, false);
        return true;
    }
    return false;
}

bool MediaEngine::getAutomaticGainControlStatus(bool* on, char* msg)
{
    ME_OWN_MUTEX();
    ME_REQUIRE_INIT(msg);
    int answer = mGipsVoiceEngineLib->GIPSVE_GetAGCStatus();
    if (answer == -1)
    {
        kitError("getAutomaticGainControlStatus", "error while getAutomaticGainControlStatus", msg,
                 false);
        return true;
    }
    // A null pointer is allowed; the call then only tells whether the kit could answer.
    if (on)
        *on = answer != 0;
    return false;
}

bool MediaEngine::setAcousticEchoCancellation(int mode, char* msg)
{
    ME_OWN_MUTEX();
    ME_REQUIRE_INIT(msg);
    // Modes 0, 1 and 2 pass. The unsigned cast turns a negative mode into a large number, so -1 is
    // refused by the same test before the kit is called.
    if (static_cast<unsigned>(mode) > 2)
    {
        setMsg(msg, "invalid aec mode!");
        return true;
    }
    if (mGipsVoiceEngineLib->GIPSVE_SetECStatus(mode) != 0)
    {
        kitError("setAcousticEchoCancellation", "error while setAcousticEchoCancellation()", msg,
                 false);
        return true;
    }
    return false;
}

bool MediaEngine::getAcousticEchoCancellationStatus(int* mode, char* msg)
{
    ME_OWN_MUTEX();
    ME_REQUIRE_INIT(msg);
    int answer = mGipsVoiceEngineLib->GIPSVE_GetECStatus();
    if (answer == -1)
    {
        // Unlike the noise and gain getters, this one writes a defined value on failure. Mode 0
        // can also be a real answer, so only the return value tells them apart.
        if (mode)
            *mode = 0;
        kitError("getAcousticEchoCancellationStatus",
                 "error while getAcousticEchoCancellationStatus()", msg, false);
        return true;
    }
    if (mode)
        *mode = answer;
    return false;
}

bool MediaEngine::setMicVolume(int level, char* msg)
{
    ME_OWN_MUTEX();
    ME_REQUIRE_INIT(msg);
    // The level is passed on as given; the range is left to the kit, which answers -1 when it
    // refuses.
    if (mGipsVoiceEngineLib->GIPSVE_SetMicVolume(level) == -1)
    {
        kitError("setMicVolume", "setMicVolume failed!", msg, false);
        return true;
    }
    return false;
}

bool MediaEngine::setSpeakerVolume(int level, char* msg)
{
    ME_OWN_MUTEX();
    ME_REQUIRE_INIT(msg);
    if (mGipsVoiceEngineLib->GIPSVE_SetSpeakerVolume(level) == -1)
    {
        kitError("setSpeakerVolume", "setSpeakerVolume failed!", msg, false);
        return true;
    }
    return false;
}

bool MediaEngine::getMicVolume(int* level, char* msg)
{
    ME_OWN_MUTEX();
    ME_REQUIRE_INIT(msg);
    int answer = mGipsVoiceEngineLib->GIPSVE_GetMicVolume();
    if (answer == -1)
    {
        // On failure the caller gets 0 rather than the kit's -1, so a negative level never reaches
        // it. The speaker getter does the same.
        if (level)
            *level = 0;
        kitError("getMicVolume", "getMicVolume failed!", msg, false);
        return true;
    }
    if (level)
        *level = answer;
    return false;
}

bool MediaEngine::getSpeakerVolume(int* level, char* msg)
{
    ME_OWN_MUTEX();
    ME_REQUIRE_INIT(msg);
    int answer = mGipsVoiceEngineLib->GIPSVE_GetSpeakerVolume();
    if (answer == -1)
    {
        if (level)
            *level = 0;
        kitError("getSpeakerVolume", "getSpeakerVolume failed!", msg, false);
        return true;
    }
    if (level)
        *level = answer;
    return false;
}

bool MediaEngine::checkSoundCard(int checkPlay, int checkRec, char* msg)
{
    ME_OWN_MUTEX();
    DebugLog(<< "checkSoundCard(): [called] play: " << checkPlay << " rec: " << checkRec);
    ME_REQUIRE_INIT(msg);
    // A direction that was not asked for counts as 0, which is a pass. With checkPlay 1 and
    // checkRec 0, a kit answer of -1 for playing gives the output-only text, never the one for
    // both.
    int play = checkPlay ? mGipsVoiceEngineLib->GIPSVE_CheckIfAudioIsAvailable(1, 0) : 0;
    int rec = checkRec ? mGipsVoiceEngineLib->GIPSVE_CheckIfAudioIsAvailable(0, 1) : 0;
    const char* text = nullptr;
    BrevantoMediaType type = BREVMT_ALL;
    if (play == -1 && rec == -1)
        text = "No audio input/output devices are currently available.";
    else if (play == -1)
    {
        text = "No audio output devices are currently available.";
        type = BREVMT_AUDIO_SEND;
    }
    else if (rec == -1)
    {
        text = "No audio input devices are currently available.";
        type = BREVMT_AUDIO_RECEIVE;
    }
    if (text)
    {
        setMsg(msg, text);
        ErrLog(<< "checkSoundCard(): " << text
               << " gips errror code: " << mGipsVoiceEngineLib->GIPSVE_GetLastError());
        fireMediaEvent(SIPMET_SOUNDCARD_NOTFOUND, type);
        return true;
    }
    // Success is reported to the listeners too, not only by the return value. With both arguments
    // 0 this event is fired without the kit having been asked.
    fireMediaEvent(SIPMET_SOUNDCARD_OK, BREVMT_ALL);
    return false;
}

// Chooses a user-readable text by the range of the kit's code, both ends included: 10050 gives the
// hardware text, 9099 the limited-functionality text, and 9100 falls through to the general one.
// The code itself is not passed to the listeners.
void MediaEngine::fireMediaEngineError(int code)
{
    const char* text;
    if (code >= 10000 && code <= 10099)
        text = "A required hardware (eg: sound card) or software (eg: sound card driver) on your "
               "computer is not functioning properly. Please check your settings and try again.";
    else if (code >= 9000 && code <= 9099)
        text = "Could not perform requestion operation due to limited functionality. Please "
               "contact support.";
    else
        text = "Could not perform requestion operation due an unexpected error. Please contact "
               "support.";
    if (mEventListeners)
        mEventListeners->fireEventReceived(SIPMET_FAILED, BREVMT_UNKNOWN, text);
}

// Turns the kit's echo-quality codes into media events. The engine argument is not needed because
// all engine state is static, and the code is returned unchanged.
int MediaEngine::gipsAECTWQACallBack(int code, void* /*engine*/)
{
    ME_OWN_MUTEX();
    switch (code)
    {
    case 12204:
        fireMediaEvent(SIPMET_ECHO_VOLUME_TOOHIGH, BREVMT_ALL);
        break;
    case 12205:
        fireMediaEvent(SIPMET_BGNOISE_HIGH, BREVMT_ALL);
        break;
    // This code stands for both conditions at once, so it fires the two events that 12204 and
    // 12205 fire singly.
    case 12206:
        fireMediaEvent(SIPMET_ECHO_VOLUME_TOOHIGH, BREVMT_ALL);
        fireMediaEvent(SIPMET_BGNOISE_HIGH, BREVMT_ALL);
        break;
    case 12207:
        fireMediaEvent(SIPMET_RESIDUAL_ECHO_HIGH, BREVMT_ALL);
        break;
    case 12210:
        fireMediaEvent(SIPMET_ECHO_VOLUME_TOOHIGH_WARN, BREVMT_ALL);
        break;
    case 12211:
        fireMediaEvent(SIPMET_BGNOISE_HIGH_WARN, BREVMT_ALL);
        break;
    default:
        fireMediaEvent(SIPMET_UNKNOWN, BREVMT_ALL);
        break;
    }
    return code;
}

bool MediaEngine::aecQualityAssessment(char* msg)
{
    ME_OWN_MUTEX();
    clearMsg(msg);
    char* path = linux_build_path(linux_get_sounds_dir(), "recording_conversation.wav", nullptr);
    InfoLog(<< "aecQualityAssessment(): aec running on file: " << (path ? path : ""));
    std::free(path);
    return false;
}

} // namespace brevanto
