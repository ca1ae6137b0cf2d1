// An audio kit for the media engine's tests: records every call as text
// ("StopSend(3)"), answers like a kit that works, and fails the operations
// it is told to fail with the error code it is given.
#pragma once

#include "voiceengine/GipsVoiceEngineLib.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// One object plays the whole kit for a test. The record and the failure orders are guarded by
// mMutex, but the public fields can be changed without it, so set them before engine threads are
// at work.
class FakeKit : public VEAPI
{
public:
    FakeKit();

    // The operation (name without the GIPSVE_ prefix) answers -1 from now on,
    // with GIPSVE_GetLastError() giving code.
    void fail(const std::string& operation, int code = 8020);
    // Lets the operation succeed again; naming one that was not failing is harmless.
    void heal(const std::string& operation);

    // A copy of the record in call order, refused calls included.
    std::vector<std::string> calls() const;
    // Calls whose text starts with prefix.
    std::vector<std::string> callsOf(const std::string& prefix) const;
    // Counts by prefix, so end the text with "(" when another operation's name starts the same
    // way.
    size_t count(const std::string& prefix) const { return callsOf(prefix).size(); }
    // Needs the full text with its arguments, such as "SetNRStatus(0)".
    bool called(const std::string& text) const;
    // Position of the first call equal to text, -1 when none.
    int indexOf(const std::string& text) const;
    // Use it before the step under test, so that counts and positions leave out what set-up did.
    void clearCalls();

    // Codec list answered by GetNofCodecs / GetCodec.
    std::vector<GIPS_CodecInst> codecs;
    // Added to a counter that keeps running, so later channels get base + 10 and so on. A base
    // other than 0 helps to tell kit ids from engine indexes.
    int channelBase = 0;            // first id CreateChannel hands out
    // Set to 1 by PlayPCM and 0 by StopPlayingFile; a test may write an entry itself to act out a
    // file that ended. No entry means 0.
    std::map<int, int> playingFile; // channel -> IsPlayingFile answer
    // The same for files played as the microphone.
    std::map<int, int> playingMicFile;
    // The last transport accepted for each channel. The kit does not own these pointers, and the
    // entry stays after DeleteChannel, so a test must not use one the engine has since dropped.
    std::map<int, GIPS_transport*> transports;
    // The 64 bytes given to the last EnableSRTPSend, for any channel; empty until the first call.
    std::vector<unsigned char> lastSendKey;
    std::vector<unsigned char> lastReceiveKey;
    // Copied whole into the caller's structure by RTCPStat. All zero until a test fills it in.
    GIPS_CallStatistics stats{};
    // What GetChannelOutputVolumeScale answers for any channel. SetChannelOutputVolumeScale
    // records its value but does not change this one.
    float volumeScale = 1.0f;
    // fail() does not affect these two; set the field to -1 to act out a missing device.
    int checkPlay = 0; // CheckIfAudioIsAvailable answers
    int checkRec = 0;
    // Run inside SetSendTransport before the new transport is taken.
    std::function<void(int, GIPS_transport*)> onSetSendTransport;

    // Builds an entry for the codec list with 20 ms packets and one channel. Static, so tests can
    // use it without a kit.
    static GIPS_CodecInst codec(int pltype, const char* name, int freq);

    int GIPSVE_Init(bool, bool, int, int, int, int soundSystem) override;
    int GIPSVE_Terminate() override;
    int GIPSVE_GetVersion(char* version, int length) override;
    int GIPSVE_SetTraceFileName(const char* fileName) override;
    int GIPSVE_SetTrace(int level) override;
    // The code of the last operation that was made to fail, 0 before that. Not part of the record.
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
    // Calls onSetSendTransport first, then records, then stores the pointer if the operation
    // succeeds.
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
    int GIPSVE_SetNRStatus(int enable) override;
    int GIPSVE_GetNRStatus() override;
    int GIPSVE_SetNRpolicy(int level) override;
    int GIPSVE_SetAGCStatus(int enable) override;
    int GIPSVE_GetAGCStatus() override;
    int GIPSVE_SetECStatus(int mode) override;
    int GIPSVE_GetECStatus() override;
    int GIPSVE_CheckIfAudioIsAvailable(int checkPlay, int checkRec) override;
    int GIPSVE_SetSoundDevices(unsigned int inputIndex, unsigned int outputIndex, bool, bool,
                               int) override;
    // Shows up in the record as SetSoundDevicesByName, which is also the name to give fail().
    int GIPSVE_SetSoundDevices(const char* inputName, const char* outputName, bool) override;
    int GIPSVE_PlayPCM(int channel, char* fileName, bool loop, int format, float scale, int startMs,
                       int stopMs) override;
    int GIPSVE_IsPlayingFile(int channel) override;
    int GIPSVE_StopPlayingFile(int channel) override;
    int GIPSVE_PlayPCMAsMicrophone(int channel, char* fileName, bool loop, bool mix, int format,
                                   float scale) override;
    int GIPSVE_IsPlayingFileAsMicrophone(int channel) override;
    int GIPSVE_StopPlayingFileAsMicrophone(int channel) override;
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

private:
    // Records "name(args)"; answers -1 when the operation is told to fail.
    int op(const std::string& name, const std::string& args);
    // Looks up the order and sets mLastError; call it with mMutex held.
    bool failing(const std::string& name);

    // Recursive because overrides hold it while they call op(), which locks it again. Mutable so
    // that the const queries can lock it.
    mutable std::recursive_mutex mMutex;
    std::vector<std::string> mCalls;
    // Operation name to error code. An entry lasts until heal() removes it.
    std::map<std::string, int> mFailing;
    int mLastError = 0;
    // Grows by one with each successful CreateChannel and never goes back, not even after
    // clearCalls().
    int mNextChannel = 0;
    bool mInitialised = false;
};
