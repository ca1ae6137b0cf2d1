// The kit's implementation: channels, the audio thread with its 10 ms clock,
// devices, processing, files and recording.
#pragma once

#include "voiceengine/GipsVoiceEngineLib.h"

#include "voiceengine/AudioProcessor.h"
#include "voiceengine/SoundDevices.h"
#include "voiceengine/SoundFiles.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brevanto
{
namespace voice
{

// Channel and OutgoingPacket stay incomplete here. That is enough because this header only names
// them through a shared_ptr, a reference and a reference to a vector; code that creates a channel
// or reads its fields needs the full definitions.
struct Channel;
struct OutgoingPacket;

// Two kinds of thread meet in this object: callers of the GIPSVE_ methods and the engine's own
// audio thread. The channel table has mApiMutex, the devices, common microphone file and recorder
// have mDeviceMutex, tracing has mTraceMutex, and single values read across threads are atomics. A
// new field needs a place in one of these groups.
class VoiceEngineImpl : public VEAPI
{
public:
    VoiceEngineImpl();
    ~VoiceEngineImpl() override;

    int GIPSVE_Init(bool reserved1, bool reserved2, int reserved3, int reserved4, int reserved5,
                    int soundSystem) override;
    int GIPSVE_Terminate() override;
    int GIPSVE_GetVersion(char* version, int length) override;
    int GIPSVE_SetTraceFileName(const char* fileName) override;
    int GIPSVE_SetTrace(int level) override;
    // One mLastError serves the whole engine, not one per channel or thread, so read it right
    // after the failed call, before another call can replace it.
    int GIPSVE_GetLastError() override;

    int GIPSVE_CreateChannel() override;
    int GIPSVE_DeleteChannel(int channel) override;
    int GIPSVE_EnableRTCP(int channel, int enable) override;
    int GIPSVE_SetRTCPCNAME(int channel, const char* cname) override;
    int GIPSVE_SetDTMFPayloadType(int channel, int payloadType) override;
    int GIPSVE_SetDTMFFeedbackStatus(int enable) override;

    int GIPSVE_GetNofCodecs() override;
    int GIPSVE_GetCodec(int index, GIPS_CodecInst* codec) override;
    int GIPSVE_SetSendCodec(int channel, GIPS_CodecInst* codec) override;
    int GIPSVE_SetRecPayloadType(short channel, GIPS_CodecInst* codec) override;
    int GIPSVE_SetSendCNPayloadType(int channel, short payloadType) override;

    int GIPSVE_SetRecPort(int channel, int port, const char* ip, const char* multicastIp,
                          int flags) override;
    int GIPSVE_StartListen(int channel) override;
    int GIPSVE_StopListen(int channel) override;
    int GIPSVE_StartSend(int channel) override;
    int GIPSVE_StopSend(int channel) override;
    int GIPSVE_StartPlayout(int channel) override;
    int GIPSVE_StopPlayout(int channel) override;
    int GIPSVE_SetSendTransport(int channel, GIPS_transport* transport) override;
    int GIPSVE_ReceivedRTPPacket(int channel, const void* data, int length) override;
    int GIPSVE_ReceivedRTCPPacket(int channel, const void* data, int length) override;
    int GIPSVE_RTCPStat(int channel, GIPS_CallStatistics* stats) override;

    int GIPSVE_GetInputLevel() override;
    int GIPSVE_GetOutputLevel(int channel) override;
    int GIPSVE_SetSpeakerVolume(int level) override;
    int GIPSVE_GetSpeakerVolume() override;
    int GIPSVE_SetMicVolume(int level) override;
    int GIPSVE_GetMicVolume() override;
    int GIPSVE_SetChannelOutputVolumeScale(int channel, float scale) override;
    float GIPSVE_GetChannelOutputVolumeScale(int channel) override;

    int GIPSVE_PutOnHold(int channel, bool enable) override;
    int GIPSVE_MuteMic(int channel, bool enable) override;
    int GIPSVE_SendDTMF(int channel, int eventNumber, int inBand, bool directFeedback, int lengthMs,
                        int level) override;
    int GIPSVE_AddToConference(int channel, bool add, bool reserved1, bool reserved2) override;
    int GIPSVE_SetVADStatus(int channel, int enable, int mode, bool disableDTX) override;

    // Noise reduction, gain control and echo control take no channel because a single mProcessor
    // serves the engine, whereas GIPSVE_SetVADStatus is set per channel.
    int GIPSVE_SetNRStatus(int enable) override;
    int GIPSVE_GetNRStatus() override;
    int GIPSVE_SetNRpolicy(int level) override;
    int GIPSVE_SetAGCStatus(int enable) override;
    int GIPSVE_GetAGCStatus() override;
    int GIPSVE_SetECStatus(int mode) override;
    int GIPSVE_GetECStatus() override;

    int GIPSVE_CheckIfAudioIsAvailable(int checkPlay, int checkRec) override;
    // The overloads differ in argument count, five here and three below. Called on this class, (0,
    // 0, false) therefore picks the name version with two null pointers, not device indexes 0 and
    // 0.
    int GIPSVE_SetSoundDevices(unsigned int inputIndex, unsigned int outputIndex, bool reserved1,
                               bool reserved2, int reserved3) override;
    int GIPSVE_SetSoundDevices(const char* inputName, const char* outputName,
                               bool reserved) override;

    int GIPSVE_PlayPCM(int channel, char* fileName, bool loop, int format, float scale, int startMs,
                       int stopMs) override;
    int GIPSVE_IsPlayingFile(int channel) override;
    int GIPSVE_StopPlayingFile(int channel) override;
    int GIPSVE_PlayPCMAsMicrophone(int channel, char* fileName, bool loop, bool mix, int format,
                                   float scale) override;
    int GIPSVE_IsPlayingFileAsMicrophone(int channel) override;
    int GIPSVE_StopPlayingFileAsMicrophone(int channel) override;
    // There is no channel argument because the engine holds one mRecorder, so pausing and stopping
    // also act on that one recording.
    int GIPSVE_StartRecordingCall(char* fileName, GIPS_CodecInst* codec) override;
    int GIPSVE_PauseRecordingCall(bool pause) override;
    int GIPSVE_StopRecordingCall() override;

    int GIPSVE_EnableSRTPSend(int channel, int cipherType, int cipherKeyLength, int authType,
                              int authKeyLength, int authTagLength, int security,
                              const unsigned char* key) override;
    int GIPSVE_EnableSRTPReceive(int channel, int cipherType, int cipherKeyLength, int authType,
                                 int authKeyLength, int authTagLength, int security,
                                 const unsigned char* key) override;
    int GIPSVE_DisableSRTPSend(int channel) override;
    int GIPSVE_DisableSRTPReceive(int channel) override;

    // The interval of RTCP reports (the first one comes after a fifth of
    // it); 5000 ms unless changed.
    void setRtcpIntervalMs(int ms) { mRtcpIntervalMs = ms; }
    // Devices of the program's own making in place of the chosen ones (an
    // acoustic model, for example); empty functions restore the choice.
    void setDeviceFactories(std::function<std::unique_ptr<CaptureDevice>()> capture,
                            std::function<std::unique_ptr<PlayoutDevice>()> playout);

private:
    int fail(int code);
    // The returned shared_ptr keeps the channel alive while the caller works on it, even if its
    // entry leaves mChannels in the meantime.
    std::shared_ptr<Channel> channel(int id);
    // The format attribute counts the hidden this pointer as argument 1, so level is 2, format is
    // 3 and the variable arguments start at 4. Adding a parameter before format means raising both
    // numbers.
    void trace(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    void audioLoop();
    void tick(int64_t nowMs);
    bool anythingActive();
    void openDevices();
    void closeDevices();
    // Closes the devices at once when nothing needs them any more.
    void syncDevices();
    void sendRtcp(Channel& ch, int64_t nowMs, std::vector<OutgoingPacket>& out);

    std::atomic<int> mLastError{0};
    std::atomic<bool> mInitialized{false};
    int mSoundSystem = 1;

    std::mutex mApiMutex; // the channel table
    std::map<int, std::shared_ptr<Channel>> mChannels;

    // Members are destroyed in reverse order, so the device mutex, devices and recorder declared
    // below go before this thread object. The thread must be joined before that begins: it could
    // otherwise touch destroyed members, and destroying a joinable std::thread ends the program.
    std::thread mAudioThread;
    std::atomic<bool> mRunning{false};

    // Held by the audio thread for each tick; guards devices, files of the
    // common microphone path and the recorder.
    std::recursive_mutex mDeviceMutex;
    DeviceChoice mInputChoice;
    DeviceChoice mOutputChoice;
    // Kept apart from the two choices because a default DeviceChoice does not by itself show
    // whether one was made.
    bool mChoiceMade = false;
    std::unique_ptr<CaptureDevice> mCapture;
    std::unique_ptr<PlayoutDevice> mPlayout;
    bool mDevicesOpen = false;
    // Calling an empty std::function throws, so both factories must be tested before use.
    std::function<std::unique_ptr<CaptureDevice>()> mCaptureFactory;
    std::function<std::unique_ptr<PlayoutDevice>()> mPlayoutFactory;
    FilePlayer mCommonMicFile;
    // Belongs to mCommonMicFile and must change under the same lock, or a tick could pair a new
    // file with the old mix setting.
    bool mCommonMicMix = false;
    CallRecorder mRecorder;

    AudioProcessor mProcessor;

    std::atomic<int> mInputLevel{0};
    std::atomic<int> mOutputLevel{0};
    std::atomic<int> mSpeakerVolume{255};
    std::atomic<int> mMicVolume{255};
    std::atomic<bool> mDtmfFeedback{false};
    // Atomic because setRtcpIntervalMs writes it without a lock. With 5000 the first report is due
    // after 1000 ms, a fifth of the interval.
    std::atomic<int> mRtcpIntervalMs{5000};

    std::mutex mTraceMutex;
    // A plain FILE pointer does not close itself, so replacing it or ending the engine needs an
    // explicit fclose; null means that no trace file is open.
    FILE* mTraceFile = nullptr;
    int mTraceLevel = 0;
};

} // namespace voice
} // namespace brevanto
