// A kit that hands every operation to another kit. A program or a test
// derives from it and overrides only the operations it wants to change, for
// example to inject failures in front of the real kit.
#pragma once

#include "voiceengine/GipsVoiceEngineLib.h"

// Implements the whole VEAPI interface by passing each call with unchanged arguments to mTarget
// and returning its answer unchanged. It checks no arguments, takes no lock and keeps no state
// besides the target pointer, so ranges, errors and threading are those of the target. As the
// target is itself a VEAPI, forwarders can be stacked, and a call then runs from the outermost one
// inwards. The target does not know about the forwarder: calls it makes on itself do not come back
// through a derived class's overrides.
class VEAPIForwarder : public VEAPI
{
public:
    // Stores the pointer without taking ownership. The target must not be null and must outlive
    // the last call made through this object.
    explicit VEAPIForwarder(VEAPI* target) : mTarget(target) {}
    // Lets a test reach the wrapped kit directly, past any overrides in a derived class.
    VEAPI* target() const { return mTarget; }

    int GIPSVE_Init(bool reserved1, bool reserved2, int reserved3, int reserved4, int reserved5,
                    int soundSystem) override
    {
        return mTarget->GIPSVE_Init(reserved1, reserved2, reserved3, reserved4, reserved5,
                                    soundSystem);
    }

    // Runs only when called: destroying the forwarder neither terminates nor deletes the target.
    int GIPSVE_Terminate() override { return mTarget->GIPSVE_Terminate(); }

    int GIPSVE_GetVersion(char* version, int length) override
    {
        return mTarget->GIPSVE_GetVersion(version, length);
    }

    int GIPSVE_SetTraceFileName(const char* fileName) override
    {
        return mTarget->GIPSVE_SetTraceFileName(fileName);
    }

    int GIPSVE_SetTrace(int level) override { return mTarget->GIPSVE_SetTrace(level); }

    // Answers the target's last error. An override that returns -1 without calling the target
    // leaves this code as it was, so it has to override this operation too if callers should see a
    // matching reason.
    int GIPSVE_GetLastError() override { return mTarget->GIPSVE_GetLastError(); }

    // Channel ids are the target's own and go back to it unchanged in later calls. An override
    // that renumbers channels here has to translate the id in the other channel operations as
    // well, and in the callbacks of the send transport.
    int GIPSVE_CreateChannel() override { return mTarget->GIPSVE_CreateChannel(); }

    int GIPSVE_DeleteChannel(int channel) override
    {
        return mTarget->GIPSVE_DeleteChannel(channel);
    }

    int GIPSVE_EnableRTCP(int channel, int enable) override
    {
        return mTarget->GIPSVE_EnableRTCP(channel, enable);
    }

    int GIPSVE_SetRTCPCNAME(int channel, const char* cname) override
    {
        return mTarget->GIPSVE_SetRTCPCNAME(channel, cname);
    }

    int GIPSVE_SetDTMFPayloadType(int channel, int payloadType) override
    {
        return mTarget->GIPSVE_SetDTMFPayloadType(channel, payloadType);
    }

    int GIPSVE_SetDTMFFeedbackStatus(int enable) override
    {
        return mTarget->GIPSVE_SetDTMFFeedbackStatus(enable);
    }

    // The count belongs with the indexes of GIPSVE_GetCodec: an override that hides or adds a
    // codec has to change both.
    int GIPSVE_GetNofCodecs() override { return mTarget->GIPSVE_GetNofCodecs(); }

    int GIPSVE_GetCodec(int index, GIPS_CodecInst* codec) override
    {
        return mTarget->GIPSVE_GetCodec(index, codec);
    }

    int GIPSVE_SetSendCodec(int channel, GIPS_CodecInst* codec) override
    {
        return mTarget->GIPSVE_SetSendCodec(channel, codec);
    }

    // The channel is a short here, unlike in the other channel operations; an override in a
    // derived class must repeat that type to match.
    int GIPSVE_SetRecPayloadType(short channel, GIPS_CodecInst* codec) override
    {
        return mTarget->GIPSVE_SetRecPayloadType(channel, codec);
    }

    int GIPSVE_SetSendCNPayloadType(int channel, short payloadType) override
    {
        return mTarget->GIPSVE_SetSendCNPayloadType(channel, payloadType);
    }

    // By the interface's contract this fails with VE_FUNC_NOT_SUPPORTED; the call is still passed
    // on so that the target sets the error code.
    int GIPSVE_SetRecPort(int channel, int port, const char* ip, const char* multicastIp,
                          int flags) override
    {
        return mTarget->GIPSVE_SetRecPort(channel, port, ip, multicastIp, flags);
    }

    int GIPSVE_StartListen(int channel) override { return mTarget->GIPSVE_StartListen(channel); }

    int GIPSVE_StopListen(int channel) override { return mTarget->GIPSVE_StopListen(channel); }

    int GIPSVE_StartSend(int channel) override { return mTarget->GIPSVE_StartSend(channel); }

    int GIPSVE_StopSend(int channel) override { return mTarget->GIPSVE_StopSend(channel); }

    int GIPSVE_StartPlayout(int channel) override { return mTarget->GIPSVE_StartPlayout(channel); }

    int GIPSVE_StopPlayout(int channel) override { return mTarget->GIPSVE_StopPlayout(channel); }

    // The target gets the transport itself and calls it directly from its audio thread, so
    // outgoing packets do not pass through this class. To drop or change them, override this
    // operation and hand the target a wrapping transport.
    int GIPSVE_SetSendTransport(int channel, GIPS_transport* transport) override
    {
        return mTarget->GIPSVE_SetSendTransport(channel, transport);
    }

    // Incoming RTP enters the kit here, so an override can lose, delay or repeat packets. The data
    // is const: to alter a packet, pass on a changed copy.
    int GIPSVE_ReceivedRTPPacket(int channel, const void* data, int length) override
    {
        return mTarget->GIPSVE_ReceivedRTPPacket(channel, data, length);
    }

    int GIPSVE_ReceivedRTCPPacket(int channel, const void* data, int length) override
    {
        return mTarget->GIPSVE_ReceivedRTCPPacket(channel, data, length);
    }

    // The target fills the caller's structure directly; an override can call it first and then
    // adjust the numbers.
    int GIPSVE_RTCPStat(int channel, GIPS_CallStatistics* stats) override
    {
        return mTarget->GIPSVE_RTCPStat(channel, stats);
    }

    int GIPSVE_GetInputLevel() override { return mTarget->GIPSVE_GetInputLevel(); }

    int GIPSVE_GetOutputLevel(int channel) override
    {
        return mTarget->GIPSVE_GetOutputLevel(channel);
    }

    int GIPSVE_SetSpeakerVolume(int level) override
    {
        return mTarget->GIPSVE_SetSpeakerVolume(level);
    }

    int GIPSVE_GetSpeakerVolume() override { return mTarget->GIPSVE_GetSpeakerVolume(); }

    int GIPSVE_SetMicVolume(int level) override { return mTarget->GIPSVE_SetMicVolume(level); }

    int GIPSVE_GetMicVolume() override { return mTarget->GIPSVE_GetMicVolume(); }

    int GIPSVE_SetChannelOutputVolumeScale(int channel, float scale) override
    {
        return mTarget->GIPSVE_SetChannelOutputVolumeScale(channel, scale);
    }

    // Failure is -1.0 here and the result is a float, so an injected failure should return that
    // value.
    float GIPSVE_GetChannelOutputVolumeScale(int channel) override
    {
        return mTarget->GIPSVE_GetChannelOutputVolumeScale(channel);
    }

    int GIPSVE_PutOnHold(int channel, bool enable) override
    {
        return mTarget->GIPSVE_PutOnHold(channel, enable);
    }

    int GIPSVE_MuteMic(int channel, bool enable) override
    {
        return mTarget->GIPSVE_MuteMic(channel, enable);
    }

    int GIPSVE_SendDTMF(int channel, int eventNumber, int inBand, bool directFeedback, int lengthMs,
                        int level) override
    {
        return mTarget->GIPSVE_SendDTMF(channel, eventNumber, inBand, directFeedback, lengthMs,
                                        level);
    }

    int GIPSVE_AddToConference(int channel, bool add, bool reserved1, bool reserved2) override
    {
        return mTarget->GIPSVE_AddToConference(channel, add, reserved1, reserved2);
    }

    int GIPSVE_SetVADStatus(int channel, int enable, int mode, bool disableDTX) override
    {
        return mTarget->GIPSVE_SetVADStatus(channel, enable, mode, disableDTX);
    }

    int GIPSVE_SetNRStatus(int enable) override { return mTarget->GIPSVE_SetNRStatus(enable); }

    int GIPSVE_GetNRStatus() override { return mTarget->GIPSVE_GetNRStatus(); }

    int GIPSVE_SetNRpolicy(int level) override { return mTarget->GIPSVE_SetNRpolicy(level); }

    int GIPSVE_SetAGCStatus(int enable) override { return mTarget->GIPSVE_SetAGCStatus(enable); }

    int GIPSVE_GetAGCStatus() override { return mTarget->GIPSVE_GetAGCStatus(); }

    int GIPSVE_SetECStatus(int mode) override { return mTarget->GIPSVE_SetECStatus(mode); }

    int GIPSVE_GetECStatus() override { return mTarget->GIPSVE_GetECStatus(); }

    int GIPSVE_CheckIfAudioIsAvailable(int checkPlay, int checkRec) override
    {
        return mTarget->GIPSVE_CheckIfAudioIsAvailable(checkPlay, checkRec);
    }

    // The two overloads share a name: a derived class that overrides only one hides the other for
    // calls through its own type, unless it adds a using declaration. Calls through a VEAPI
    // pointer still reach both.
    int GIPSVE_SetSoundDevices(unsigned int inputIndex, unsigned int outputIndex, bool reserved1,
                               bool reserved2, int reserved3) override
    {
        return mTarget->GIPSVE_SetSoundDevices(inputIndex, outputIndex, reserved1, reserved2,
                                               reserved3);
    }

    int GIPSVE_SetSoundDevices(const char* inputName, const char* outputName,
                               bool reserved) override
    {
        return mTarget->GIPSVE_SetSoundDevices(inputName, outputName, reserved);
    }

    int GIPSVE_PlayPCM(int channel, char* fileName, bool loop, int format, float scale, int startMs,
                       int stopMs) override
    {
        return mTarget->GIPSVE_PlayPCM(channel, fileName, loop, format, scale, startMs, stopMs);
    }

    // Three answers are possible, and -1 for failure also counts as true, so callers should
    // compare with 1.
    int GIPSVE_IsPlayingFile(int channel) override
    {
        return mTarget->GIPSVE_IsPlayingFile(channel);
    }

    int GIPSVE_StopPlayingFile(int channel) override
    {
        return mTarget->GIPSVE_StopPlayingFile(channel);
    }

    // Channel -1, the common microphone path, passes through like any other id; an override that
    // looks up channels has to allow for it.
    int GIPSVE_PlayPCMAsMicrophone(int channel, char* fileName, bool loop, bool mix, int format,
                                   float scale) override
    {
        return mTarget->GIPSVE_PlayPCMAsMicrophone(channel, fileName, loop, mix, format, scale);
    }

    int GIPSVE_IsPlayingFileAsMicrophone(int channel) override
    {
        return mTarget->GIPSVE_IsPlayingFileAsMicrophone(channel);
    }

    int GIPSVE_StopPlayingFileAsMicrophone(int channel) override
    {
        return mTarget->GIPSVE_StopPlayingFileAsMicrophone(channel);
    }

    int GIPSVE_StartRecordingCall(char* fileName, GIPS_CodecInst* codec) override
    {
        return mTarget->GIPSVE_StartRecordingCall(fileName, codec);
    }

    int GIPSVE_PauseRecordingCall(bool pause) override
    {
        return mTarget->GIPSVE_PauseRecordingCall(pause);
    }

    int GIPSVE_StopRecordingCall() override { return mTarget->GIPSVE_StopRecordingCall(); }

    // key must point to cipherKeyLength bytes, 30 for key and salt together. The forwarder passes
    // the pointer on and keeps no copy. Sending and receiving are set up separately, so a call
    // protected both ways needs GIPSVE_EnableSRTPReceive as well.
    int GIPSVE_EnableSRTPSend(int channel, int cipherType, int cipherKeyLength, int authType,
                              int authKeyLength, int authTagLength, int security,
                              const unsigned char* key) override
    {
        return mTarget->GIPSVE_EnableSRTPSend(channel, cipherType, cipherKeyLength, authType,
                                              authKeyLength, authTagLength, security, key);
    }

    int GIPSVE_EnableSRTPReceive(int channel, int cipherType, int cipherKeyLength, int authType,
                                 int authKeyLength, int authTagLength, int security,
                                 const unsigned char* key) override
    {
        return mTarget->GIPSVE_EnableSRTPReceive(channel, cipherType, cipherKeyLength, authType,
                                                 authKeyLength, authTagLength, security, key);
    }

    int GIPSVE_DisableSRTPSend(int channel) override
    {
        return mTarget->GIPSVE_DisableSRTPSend(channel);
    }

    int GIPSVE_DisableSRTPReceive(int channel) override
    {
        return mTarget->GIPSVE_DisableSRTPReceive(channel);
    }

protected:
    // Protected so that overrides can call the real operation before or after their own work.
    // Changing it while another thread is inside a call is not synchronized here.
    VEAPI* mTarget;
};
