// Media engine: SRTP switch, sound files, call recording and the sound
// device change.
#include "MediaEngine.h"
#include "MediaEngineInternal.h"
#include "linux/src/linux_utils.h"
#include "resip/rutil/Log.h"

#include <cstdlib>
#include <memory>
#include <vector>

// Switches SRTP on a channel, plays sound files to the speaker or into the send path, records the
// call and moves running streams to another sound device. Apart from the query isSRTPSession, the
// bool methods answer true on failure. Two kinds of number run through the code: an index into the
// mAudioChannels arrays, and the kit's channel number that belongs to it. The recording and wave
// file methods build on the plain file methods, which take no ChannelLock and so can be called
// while one is held. The device change locks every channel, stops what the flags show as running
// and uses the same flags to start it again.
#define RESIPROCATE_SUBSYSTEM resip::Subsystem::APP

namespace brevanto
{

using namespace media;

const char* const MediaEngine::SRTP_KEY_PROPERTY = "audio::security::srtp_master_key";
const char* const MediaEngine::SRTP_KEY_DEFAULT =
    "quorbelfatwindyk90909090909090909090909090909090909090909099090";

namespace
{
// Size of both the setting text and the key buffer. readSrtpKey copies this many bytes from one to
// the other, so the two must stay equally large.
const int kSrtpKeyBuffer = 64;

// The master key text from its setting, or the built-in default. The key
// itself is never logged.
void readSrtpKey(unsigned char* key)
{
    char value[kSrtpKeyBuffer];
    char error[MSG_SIZE];
    // Zeroed first, so a lookup that writes nothing leaves an empty string for the test below, and
    // bytes it does not write reach the key as zeros instead of old stack contents.
    std::memset(value, 0, sizeof(value));
    std::memset(key, 0, kSrtpKeyBuffer);
    // getPropertyValue answers false on success. A setting that exists but is empty counts as
    // missing.
    if (!CBrevantoAPI::getPropertyValue(MediaEngine::SRTP_KEY_PROPERTY, value, sizeof(value),
                                        error) &&
        value[0] != '\0')
    {
        std::memcpy(key, value, sizeof(value));
    }
    else
    {
        DebugLog(<< "toggleSRTPSession(): no usable key setting, using the default key");
        // The bound keeps at most 63 characters and the terminating zero, whatever the length of
        // the default text.
        std::snprintf(reinterpret_cast<char*>(key), kSrtpKeyBuffer, "%s",
                      MediaEngine::SRTP_KEY_DEFAULT);
    }
}

// A private, modifiable copy of a path for the kit.
std::vector<char> pathCopy(const char* path)
{
    std::string text(path ? path : "");
    // The extra byte is the terminating zero: "a.wav" gives 6 bytes, and a null path gives one
    // zero byte. The caller must keep the vector alive for as long as the kit call uses data().
    return std::vector<char>(text.c_str(), text.c_str() + text.size() + 1);
}

std::string noticePath(const char* name)
{
    // The path comes back as an allocated string that has to be freed here, after the copy. A null
    // answer turns into an empty path, so it is the kit's play call that has to deal with it.
    char* path = linux_build_path(linux_get_sounds_dir(), name, nullptr);
    std::string result(path ? path : "");
    std::free(path);
    return result;
}
} // namespace

// ---- SRTP ----

bool MediaEngine::toggleSRTPSession(int index, bool on, char* msg, bool locksHeld)
{
    // A caller that holds the channel locks (the device change) keeps other
    // switches of the channel out already; it must not wait here for a
    // switch that waits for one of its locks.
    static resip::Mutex ownMutex;
    // A pointer, because the lock is taken only when locksHeld is false. The mutex is static, so
    // one switch runs at a time over all channels. It is taken before the channel lock and, being
    // declared first, released after it.
    std::unique_ptr<resip::Lock> ownLock;
    if (!locksHeld)
        ownLock.reset(new resip::Lock(ownMutex));
    DebugLog(<< "toggleSRTPSession(): [called] index: " << index << " on: " << on);
    ME_REQUIRE_INIT(msg);
    if (index < 0 || index >= NUM_CHANNELS)
    {
        setMsg(msg, "invalid channel id");
        return true;
    }
    // The write lock cannot be taken twice by one thread, so a caller that passes locksHeld as
    // true must already hold this index for writing.
    std::unique_ptr<ChannelLock> lock;
    if (!locksHeld)
        lock.reset(new ChannelLock(mAudioChannelsMutex, index, true));
    VEAPI* kit = mGipsVoiceEngineLib;
    int channel = mAudioChannels[index];
    if (on)
    {
        unsigned char key[kSrtpKeyBuffer];
        readSrtpKey(key);
        // Failures are only noted in this branch, so that success and failure both reach the
        // memset of key further down. An early return would skip it.
        bool failed = false;
        // The receive call below repeats these arguments and the key, so a change to one of the
        // calls belongs in both.
        if (kit->GIPSVE_EnableSRTPSend(channel, 1, 30, 0, 0, 0, 1, key) != 0)
        {
            kitError("toggleSRTPSession", "error while GIPSVE_EnableSRTPSend()", msg, true);
            failed = true;
        }
        else if (kit->GIPSVE_EnableSRTPReceive(channel, 1, 30, 0, 0, 0, 1, key) != 0)
        {
            // Reported before the undo call, while the kit's last error still is the one from the
            // receive switch.
            kitError("toggleSRTPSession", "error while GIPSVE_EnableSRTPReceive()", msg, true);
            // Not left half switched: sending goes plain again.
            if (kit->GIPSVE_DisableSRTPSend(channel) != 0)
                ErrLog(<< "toggleSRTPSession(): undoing GIPSVE_EnableSRTPSend failed, gips "
                          "errror code: "
                       << kit->GIPSVE_GetLastError());
            failed = true;
        }
        std::memset(key, 0, sizeof(key));
        if (failed)
            return true;
        // Set only once both directions are switched. The device change reads this flag to decide
        // which channels need SRTP again after the restart.
        mAudioChannelsEncrypted[index] = true;
        return false;
    }
    if (kit->GIPSVE_DisableSRTPSend(channel) != 0)
    {
        kitError("toggleSRTPSession", "error while GIPSVE_DisableSRTPSend()", msg, false);
        return true;
    }
    if (kit->GIPSVE_DisableSRTPReceive(channel) != 0)
    {
        kitError("toggleSRTPSession", "error while GIPSVE_DisableSRTPReceive()", msg, false);
        return true;
    }
    // Reached only when both disable calls succeeded; after a failure of either one the flag stays
    // set.
    mAudioChannelsEncrypted[index] = false;
    return false;
}

bool MediaEngine::isSRTPSession(int index)
{
    if (index < 0 || index >= NUM_CHANNELS)
        return false;
    ChannelLock lock(mAudioChannelsMutex, index, false);
    // Without a lock object, as before init and after shutdown, the flag is not read and the
    // answer is false, the same as for an index out of range.
    return lock.held() && mAudioChannelsEncrypted[index];
}

// ---- files to the speaker ----

bool MediaEngine::playFileOverChannel(int channel, const char* path, EN_ME_FILETYPE type,
                                      float scale, bool loop, char* msg)
{
    // The macro's mutex is static inside each function. So playWaveFileUsingGips can hold its own
    // and still call in here, while two calls of this method wait for each other even on different
    // channels.
    ME_OWN_MUTEX();
    DebugLog(<< "playFileOverChannel(): [called] channel: " << channel
             << " file: " << (path ? path : "") << " loop: " << loop);
    ME_REQUIRE_INIT(msg);
    if (type != ME_FILE_PCM16K && type != ME_FILE_WAVE && type != ME_FILE_COMPRESSED)
    {
        setMsg(msg, "Invalid file type for playFileOverChannel()");
        return true;
    }
    VEAPI* kit = mGipsVoiceEngineLib;
    // A new file replaces the one still playing. The result of the stop is not looked at; the
    // answer of GIPSVE_PlayPCM decides.
    if (kit->GIPSVE_IsPlayingFile(channel) == 1)
        kit->GIPSVE_StopPlayingFile(channel);
    std::vector<char> file = pathCopy(path);
    if (kit->GIPSVE_PlayPCM(channel, file.data(), loop, type, scale, 0, 0) != 0)
    {
        kitError("playFileOverChannel", "error while playFileOverChannel(), ", msg, false);
        return true;
    }
    return false;
}

bool MediaEngine::stopFileOverChannel(int channel, char* msg)
{
    ME_OWN_MUTEX();
    ME_REQUIRE_INIT(msg);
    VEAPI* kit = mGipsVoiceEngineLib;
    // Only the answer 1 means that a file is playing. With 0 or -1 the stop call is skipped and
    // the method succeeds, so stopping an idle channel is no error.
    if (kit->GIPSVE_IsPlayingFile(channel) == 1 && kit->GIPSVE_StopPlayingFile(channel) != 0)
    {
        kitError("stopFileOverChannel", "error while stopFileOverChannel()", msg, false);
        return true;
    }
    return false;
}

bool MediaEngine::isPlayingFileOverChannel(int channel, bool* playing, char* msg)
{
    ME_OWN_MUTEX();
    ME_REQUIRE_INIT(msg);
    int answer = mGipsVoiceEngineLib->GIPSVE_IsPlayingFile(channel);
    // The kit's answer has three cases: -1 is a failed query, 1 is playing, and other values are
    // not playing. The caller's variable is written only on success, and a null pointer for it is
    // allowed.
    if (answer == -1)
    {
        kitError("isPlayingFileOverChannel", "error while isPlayingFileOverChannel()", msg, false);
        return true;
    }
    if (playing)
        *playing = answer == 1;
    return false;
}

// ---- files into the send path ----

bool MediaEngine::playFileAsMicrophoneOverChannel(int channel, const char* path,
                                                  EN_ME_FILETYPE type, float scale, bool loop,
                                                  bool mix, char* msg)
{
    ME_OWN_MUTEX();
    DebugLog(<< "playFileAsMicrophoneOverChannel(): [called] channel: " << channel
             << " file: " << (path ? path : "") << " loop: " << loop << " mix: " << mix);
    ME_REQUIRE_INIT(msg);
    if (type != ME_FILE_PCM16K && type != ME_FILE_WAVE && type != ME_FILE_COMPRESSED)
    {
        setMsg(msg, "Invalid file type for playFileAsMicrophoneOverChannel()");
        return true;
    }
    VEAPI* kit = mGipsVoiceEngineLib;
    // The same replacement as for the speaker, but on the kit's separate microphone player. One
    // channel can therefore play a file in each direction at once, which startRecordingChannel
    // uses for its notice.
    if (kit->GIPSVE_IsPlayingFileAsMicrophone(channel) == 1)
        kit->GIPSVE_StopPlayingFileAsMicrophone(channel);
    std::vector<char> file = pathCopy(path);
    if (kit->GIPSVE_PlayPCMAsMicrophone(channel, file.data(), loop, mix, type, scale) != 0)
    {
        kitError("playFileAsMicrophoneOverChannel", "error while playFileAsMicrophoneOverChannel()",
                 msg, false);
        return true;
    }
    return false;
}

bool MediaEngine::stopFileAsMicrophoneOverChannel(int channel, char* msg)
{
    ME_OWN_MUTEX();
    ME_REQUIRE_INIT(msg);
    VEAPI* kit = mGipsVoiceEngineLib;
    if (kit->GIPSVE_IsPlayingFileAsMicrophone(channel) == 1 &&
        kit->GIPSVE_StopPlayingFileAsMicrophone(channel) != 0)
    {
        kitError("stopFileAsMicrophoneOverChannel", "error while stopFileAsMicrophoneOverChannel()",
                 msg, false);
        return true;
    }
    return false;
}

bool MediaEngine::isPlayingFileAsMicrophoneOverChannel(int channel, bool* playing, char* msg)
{
    ME_OWN_MUTEX();
    ME_REQUIRE_INIT(msg);
    int answer = mGipsVoiceEngineLib->GIPSVE_IsPlayingFileAsMicrophone(channel);
    // Tested before the answer becomes a bool, since a failed query would otherwise read as "not
    // playing".
    if (answer == -1)
    {
        kitError("isPlayingFileAsMicrophoneOverChannel",
                 "error while isPlayingFileAsMicrophoneOverChannel()", msg, false);
        return true;
    }
    if (playing)
        *playing = answer == 1;
    return false;
}

// ---- wave files on a channel index ----

bool MediaEngine::playWaveFileUsingGips(const std::string& path, bool loop, char* msg, int index)
{
    ME_OWN_MUTEX();
    DebugLog(<< "playWaveFileUsingGips(): [called] file: " << path << " index: " << index);
    ME_REQUIRE_INIT(msg);
    int channel = getChannel(index);
    // Playout starts directly in the kit, without setting mAudioChannelsPlaying. The flag loops of
    // the device change do not see playout started this way, and it stops the local sound with a
    // call of its own.
    mGipsVoiceEngineLib->GIPSVE_StartPlayout(channel);
    return playFileOverChannel(channel, path.c_str(), ME_FILE_WAVE, 1.0f, loop, msg);
}

bool MediaEngine::stopWaveFileUsingGips(const std::string& /*path*/, char* msg, int index)
{
    ME_OWN_MUTEX();
    DebugLog(<< "stopWaveFileUsingGips(): [called] index: " << index);
    ME_REQUIRE_INIT(msg);
    int channel = getChannel(index);
    // Playout ends before the file does, and its result is not checked. The method's answer tells
    // only whether stopping the file worked.
    mGipsVoiceEngineLib->GIPSVE_StopPlayout(channel);
    return stopFileOverChannel(channel, msg);
}

bool MediaEngine::playWaveFile(const std::string& path, bool loop, char* msg)
{
    ME_REQUIRE_INIT(msg);
    return playWaveFileUsingGips(path, loop, msg, LOCAL_SOUND_CHANNEL);
}

bool MediaEngine::stopWaveFile(const std::string& path, char* msg)
{
    ME_REQUIRE_INIT(msg);
    return stopWaveFileUsingGips(path, msg, LOCAL_SOUND_CHANNEL);
}

// ---- call recording ----

bool MediaEngine::startRecordingChannel(int index, const char* path, char* msg, bool warn)
{
    DebugLog(<< "startRecordingChannel(): [called] index: " << index
             << " file: " << (path ? path : "") << " warn: " << warn);
    ME_REQUIRE_INIT(msg);
    // Only the upper bound is refused. A negative index stands for the global recording, whose
    // state is kept in mAudioChannelsRecordingGlobal; ChannelLock takes nothing for it.
    if (index >= NUM_CHANNELS)
    {
        setMsg(msg, "invalid channel id");
        return true;
    }
    ChannelLock lock(mAudioChannelsMutex, index, true);
    int channel = getChannel(index);
    // Both players are emptied first, then the notice goes into the send path and to the speaker.
    // Recording does not begin unless the send path accepted the notice; a failure on the speaker
    // side is ignored, so its text goes to scratch and leaves msg alone.
    if (warn)
    {
        char scratch[MSG_SIZE];
        stopFileAsMicrophoneOverChannel(channel, scratch);
        stopFileOverChannel(channel, scratch);
        std::string notice = noticePath("recording_conversation.wav");
        if (playFileAsMicrophoneOverChannel(channel, notice.c_str(), ME_FILE_WAVE, 1.0f, false,
                                            false, msg))
            return true;
        playFileOverChannel(channel, notice.c_str(), ME_FILE_WAVE, 1.0f, false, scratch);
    }
    // L16 is uncompressed 16-bit audio: 8000 samples of 2 bytes make 16000 bytes a second for one
    // audio channel. The fields not set here stay zero.
    GIPS_CodecInst codec;
    std::memset(&codec, 0, sizeof(codec));
    std::snprintf(codec.plname, sizeof(codec.plname), "%s", "L16");
    codec.plfreq = 8000;
    std::vector<char> file = pathCopy(path);
    // The call takes no channel, so the index decides only where the state is kept and which
    // channel plays the notice.
    if (mGipsVoiceEngineLib->GIPSVE_StartRecordingCall(file.data(), &codec) != 0)
    {
        kitError("startRecordingChannel", "error while startRecordingCall()", msg, true);
        return true;
    }
    // The states are 0 for no recording, 1 for recording and 2 for paused. pauseRecordingChannel
    // moves between 1 and 2.
    if (index < 0)
        mAudioChannelsRecordingGlobal = 1;
    else
        mAudioChannelsRecording[index] = 1;
    return false;
}

bool MediaEngine::pauseRecordingChannel(int index, char* msg, bool /*warn*/, bool locksHeld)
{
    DebugLog(<< "pauseRecordingChannel(): [called] index: " << index);
    ME_REQUIRE_INIT(msg);
    if (index >= NUM_CHANNELS)
    {
        setMsg(msg, "invalid channel id");
        return true;
    }
    std::unique_ptr<ChannelLock> lock;
    if (!locksHeld && index >= 0)
        lock.reset(new ChannelLock(mAudioChannelsMutex, index, true));
    int own = index < 0 ? mAudioChannelsRecordingGlobal : mAudioChannelsRecording[index];
    if (own <= 0)
    {
        setMsg(msg, "channel not in recording state to pause/unpause");
        return true;
    }
    // A negative index never reaches the array here: own was then the global state, and the test
    // above let it pass only when it is greater than 0, so the first branch is chosen.
    int* state = mAudioChannelsRecordingGlobal > 0 ? &mAudioChannelsRecordingGlobal
                                                   : &mAudioChannelsRecording[index];
    // One method does both directions. State 1 gives pause = true and becomes 2; the next call
    // finds 2, gives pause = false and goes back to 1.
    bool pause = *state != 2;
    if (mGipsVoiceEngineLib->GIPSVE_PauseRecordingCall(pause) != 0)
    {
        // The state stays what the kit still has.
        kitError("pauseRecordingChannel", "error while pauseRecordingCall()", msg, true);
        return true;
    }
    *state = pause ? 2 : 1;
    return false;
}

bool MediaEngine::stopRecordingChannel(int index, char* msg, bool warn, bool locksHeld)
{
    DebugLog(<< "stopRecordingChannel(): [called] index: " << index << " warn: " << warn);
    ME_REQUIRE_INIT(msg);
    if (index >= NUM_CHANNELS)
    {
        setMsg(msg, "invalid channel id");
        return true;
    }
    // stopPlayout calls in here with the channel's write lock already held and passes locksHeld as
    // true; taking the lock again would block for good.
    std::unique_ptr<ChannelLock> lock;
    if (!locksHeld && index >= 0)
        lock.reset(new ChannelLock(mAudioChannelsMutex, index, true));
    int channel = getChannel(index);
    char scratch[MSG_SIZE];
    // Files on the channel are stopped with or without warn, which also ends a start notice that
    // is still running. Their results go to scratch because they do not affect the answer.
    stopFileAsMicrophoneOverChannel(channel, scratch);
    stopFileOverChannel(channel, scratch);
    if (warn)
    {
        std::string notice = noticePath("stop_recording_conversation.wav");
        playFileOverChannel(channel, notice.c_str(), ME_FILE_WAVE, 1.0f, false, scratch);
        if (playFileAsMicrophoneOverChannel(channel, notice.c_str(), ME_FILE_WAVE, 0.8f, false,
                                            false, msg))
            return true;
    }
    if (mGipsVoiceEngineLib->GIPSVE_StopRecordingCall() != 0)
    {
        kitError("stopRecordingChannel", "error while stopRecordingCall()", msg, true);
        return true;
    }
    // The state is cleared only after the kit has stopped, so a failed stop can be tried again
    // with the state intact.
    if (index < 0)
        mAudioChannelsRecordingGlobal = 0;
    else
        mAudioChannelsRecording[index] = 0;
    return false;
}

// ---- sound device change ----

bool MediaEngine::setSoundDevice(const char* inputName, const char* outputName, char* msg)
{
    return _setSoundDevice(false, 0, 0, inputName, outputName, msg);
}

bool MediaEngine::setSoundDevice(unsigned int inputIndex, unsigned int outputIndex, char* msg)
{
    return _setSoundDevice(true, inputIndex, outputIndex, nullptr, nullptr, msg);
}

bool MediaEngine::_setSoundDevice(bool byIndex, unsigned int inputIndex, unsigned int outputIndex,
                                  const char* inputName, const char* outputName, char* msg)
{
    DebugLog(<< "_setSoundDevice(): [called] byIndex: " << byIndex);
    ME_REQUIRE_INIT(msg);
    // All channels are locked from the lowest index up, as in setRecPayloadType, so the two cannot
    // each hold a lock that the other waits for. The locks stay until the restart is done, which
    // keeps the flags the same for both loops.
    std::unique_ptr<ChannelLock> locks[NUM_CHANNELS];
    for (int i = 0; i < NUM_CHANNELS; ++i)
        locks[i].reset(new ChannelLock(mAudioChannelsMutex, i, true));
    VEAPI* kit = mGipsVoiceEngineLib;

    for (int i = 0; i < NUM_CHANNELS; ++i)
    {
        // The kit is called directly and the playing, sending and encrypted flags stay as they
        // are, because the second loop reads them to know what to start again. stopSend() and
        // stopPlayout() would clear them, and would also wait for locks held here.
        if (!mAudioChannelsPlaying[i])
            continue;
        int channel = mAudioChannels[i];
        if (mAudioChannelsEncrypted[i])
        {
            if (kit->GIPSVE_DisableSRTPSend(channel) == -1)
                ErrLog(<< "_setSoundDevice(): GIPSVE_DisableSRTPSend error: "
                       << kit->GIPSVE_GetLastError());
            if (kit->GIPSVE_DisableSRTPReceive(channel) == -1)
                ErrLog(<< "_setSoundDevice(): GIPSVE_DisableSRTPReceive error: "
                       << kit->GIPSVE_GetLastError());
        }
        if (mAudioChannelsSending[i] && kit->GIPSVE_StopSend(channel) == -1)
            ErrLog(<< "_setSoundDevice(): GIPSVE_StopSend error: " << kit->GIPSVE_GetLastError());
        if (kit->GIPSVE_StopPlayout(channel) == -1)
            ErrLog(<< "_setSoundDevice(): GIPSVE_StopPlayout error: "
                   << kit->GIPSVE_GetLastError());
    }

    // The helper calls clear the buffer they are given. With msg in place of scratch, the restart
    // of an encrypted channel would wipe the text of a failed device change.
    char scratch[MSG_SIZE];
    if (stopWaveFileUsingGips("", scratch, LOCAL_SOUND_CHANNEL))
        ErrLog(<< "_setSoundDevice(): stopWaveFileUsingGips: " << scratch);

    bool result = false;
    int answer;
    if (byIndex)
    {
        InfoLog(<< "_setSoundDevice(): GIPSVE_SetSoundDevices: waveIn: " << inputIndex
                << " waveOut: " << outputIndex);
        answer = kit->GIPSVE_SetSoundDevices(inputIndex, outputIndex, false, false, 0);
    }
    else
    {
        InfoLog(<< "_setSoundDevice(): GIPSVE_SetSoundDevices: waveIn: "
                << (inputName ? inputName : "") << " waveOut: " << (outputName ? outputName : ""));
        answer = kit->GIPSVE_SetSoundDevices(inputName, outputName, false);
    }
    // The failure is remembered and not returned at once, because the channels stopped above have
    // to be started again whether or not the device changed.
    if (answer == -1)
    {
        kitError("_setSoundDevice", "setSoundDevice failed!", msg, false);
        result = true;
    }

    for (int i = 0; i < NUM_CHANNELS; ++i)
    {
        if (!mAudioChannelsPlaying[i])
            continue;
        int channel = mAudioChannels[i];
        // Tried before GIPSVE_StartSend, since in the other order packets could leave unencrypted
        // in between. The last argument says that the locks are held.
        if (mAudioChannelsEncrypted[i] && toggleSRTPSession(i, true, scratch, true))
            ErrLog(<< "_setSoundDevice(): toggleSRTPSession: " << scratch);
        // Only a channel that was sending sends again.
        if (mAudioChannelsSending[i] && kit->GIPSVE_StartSend(channel) == -1)
            ErrLog(<< "_setSoundDevice(): GIPSVE_StartSend error: " << kit->GIPSVE_GetLastError());
        if (kit->GIPSVE_StartPlayout(channel) == -1)
            ErrLog(<< "_setSoundDevice(): GIPSVE_StartPlayout error: "
                   << kit->GIPSVE_GetLastError());
    }
    for (int i = 0; i < NUM_CHANNELS; ++i)
        locks[i].reset();
    return result;
}

} // namespace brevanto
