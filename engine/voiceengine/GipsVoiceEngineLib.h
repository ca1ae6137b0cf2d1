// The audio kit: capture and playout, codecs, RTP/RTCP through an external
// send transport, DTMF, conference mixing, echo cancellation, gain control,
// noise suppression, file playing, call recording and SRTP.
//
// Every operation answers 0 on success and -1 on failure (queries as noted);
// after a failure GIPSVE_GetLastError() gives the reason as one of the
// VE_* codes below. Codes 10000-10099 are sound hardware or driver faults,
// 9000-9099 functions this kit does not offer, everything else is a plain
// usage or run-time error.
//
// VEAPI is abstract so that a program (or a test) can put its own kit, for
// example one that injects faults, in front of the real one.
#pragma once

#include <cstdint>

// The kit's codec record.
struct GIPS_CodecInst
{
    int pltype;      // RTP payload type
    char plname[32]; // payload name, NUL-terminated
    int plfreq;      // sampling (RTP clock) frequency in Hz
    int pacsize;     // samples per packet
    int channels;    // audio channels
    int rate;        // bit rate in bits per second
};

// RTCP statistics of one channel.
struct GIPS_CallStatistics
{
    unsigned short fraction_lost; // of the last report interval, in 1/256
    unsigned int cumulative_lost;
    unsigned int extended_max; // extended highest sequence number received
    unsigned int jitter;       // interarrival jitter in RTP timestamp units
    int rttMs;                 // round-trip time from the peer's reports, -1 unknown
    int bytesSent;
    int packetsSent;
    int bytesReceived;
    int packetsReceived;
};

// Where a channel's outgoing packets go. The kit calls it on its own audio
// thread; each call answers the number of bytes sent.
class GIPS_transport
{
public:
    virtual int SendPacket(int channel, const void* data, int length) = 0;
    virtual int SendRTCPPacket(int channel, const void* data, int length) = 0;
    virtual ~GIPS_transport() {}
};

// Error codes of GIPSVE_GetLastError().
enum
{
    VE_NO_ERROR = 0,
    // usage and run-time errors
    VE_NOT_INITED = 8001,
    VE_ALREADY_INITED = 8002,
    VE_CHANNEL_NOT_VALID = 8003,
    VE_INVALID_ARGUMENT = 8004,
    VE_TOO_MANY_CHANNELS = 8005,
    VE_CODEC_NOT_VALID = 8006,
    VE_PAYLOAD_TYPE_NOT_VALID = 8007,
    VE_NO_SEND_TRANSPORT = 8008,
    VE_NO_SEND_CODEC = 8009,
    VE_CANNOT_OPEN_FILE = 8010,
    VE_FILE_FORMAT_NOT_VALID = 8011,
    VE_NOT_PLAYING_FILE = 8012,
    VE_ALREADY_RECORDING = 8013,
    VE_NOT_RECORDING = 8014,
    VE_RTP_PACKET_NOT_VALID = 8015,
    VE_RTCP_PACKET_NOT_VALID = 8016,
    VE_SRTP_ERROR = 8017,
    VE_NOT_SENDING = 8018,
    VE_CANNOT_OPEN_TRACE_FILE = 8019,
    VE_INTERNAL_ERROR = 8020,
    // functions this kit does not offer
    VE_FUNC_NOT_SUPPORTED = 9001,
    VE_SRTP_POLICY_NOT_SUPPORTED = 9002,
    VE_FILE_FORMAT_NOT_SUPPORTED = 9003,
    // sound hardware and drivers
    VE_SOUNDCARD_ERROR = 10001,
    VE_NO_CAPTURE_DEVICE = 10002,
    VE_NO_PLAYOUT_DEVICE = 10003,
    VE_DEVICE_READ_ERROR = 10004,
    VE_DEVICE_WRITE_ERROR = 10005,
};

class VEAPI
{
public:
    virtual ~VEAPI() {}

    // Lifetime. soundSystem: 1 ALSA, 0 OSS. The three reserved values are
    // accepted and ignored.
    virtual int GIPSVE_Init(bool reserved1, bool reserved2, int reserved3, int reserved4,
                            int reserved5, int soundSystem) = 0;
    virtual int GIPSVE_Terminate() = 0;
    virtual int GIPSVE_GetVersion(char* version, int length) = 0;
    virtual int GIPSVE_SetTraceFileName(const char* fileName) = 0;
    // 0 off; 1 errors and warnings; 2 and more everything.
    virtual int GIPSVE_SetTrace(int level) = 0;
    virtual int GIPSVE_GetLastError() = 0;

    // Channels.
    virtual int GIPSVE_CreateChannel() = 0; // channel id or -1
    virtual int GIPSVE_DeleteChannel(int channel) = 0;
    virtual int GIPSVE_EnableRTCP(int channel, int enable) = 0;
    virtual int GIPSVE_SetRTCPCNAME(int channel, const char* cname) = 0;
    virtual int GIPSVE_SetDTMFPayloadType(int channel, int payloadType) = 0;
    virtual int GIPSVE_SetDTMFFeedbackStatus(int enable) = 0;

    // Codecs.
    virtual int GIPSVE_GetNofCodecs() = 0; // count or -1
    virtual int GIPSVE_GetCodec(int index, GIPS_CodecInst* codec) = 0;
    virtual int GIPSVE_SetSendCodec(int channel, GIPS_CodecInst* codec) = 0;
    virtual int GIPSVE_SetRecPayloadType(short channel, GIPS_CodecInst* codec) = 0;
    virtual int GIPSVE_SetSendCNPayloadType(int channel, short payloadType) = 0;

    // Streams. The kit never opens sockets: SetRecPort and StartListen fail
    // with VE_FUNC_NOT_SUPPORTED; packets come in through ReceivedRTPPacket
    // and ReceivedRTCPPacket and leave through the channel's transport.
    virtual int GIPSVE_SetRecPort(int channel, int port, const char* ip, const char* multicastIp,
                                  int flags) = 0;
    virtual int GIPSVE_StartListen(int channel) = 0;
    virtual int GIPSVE_StopListen(int channel) = 0;
    virtual int GIPSVE_StartSend(int channel) = 0;
    virtual int GIPSVE_StopSend(int channel) = 0;
    virtual int GIPSVE_StartPlayout(int channel) = 0;
    virtual int GIPSVE_StopPlayout(int channel) = 0;
    virtual int GIPSVE_SetSendTransport(int channel, GIPS_transport* transport) = 0;
    virtual int GIPSVE_ReceivedRTPPacket(int channel, const void* data, int length) = 0;
    virtual int GIPSVE_ReceivedRTCPPacket(int channel, const void* data, int length) = 0;
    virtual int GIPSVE_RTCPStat(int channel, GIPS_CallStatistics* stats) = 0;

    // Levels 0 to 9 (GetOutputLevel(-1): all channels); volumes 0 to 255.
    virtual int GIPSVE_GetInputLevel() = 0;
    virtual int GIPSVE_GetOutputLevel(int channel) = 0;
    virtual int GIPSVE_SetSpeakerVolume(int level) = 0;
    virtual int GIPSVE_GetSpeakerVolume() = 0; // level or -1
    virtual int GIPSVE_SetMicVolume(int level) = 0;
    virtual int GIPSVE_GetMicVolume() = 0; // level or -1
    // Scale 0.0 to 10.0; the getter answers -1.0 on failure.
    virtual int GIPSVE_SetChannelOutputVolumeScale(int channel, float scale) = 0;
    virtual float GIPSVE_GetChannelOutputVolumeScale(int channel) = 0;

    // In-call. SendDTMF: event 0-16 (RFC 4733), inBand 1 mixes the tone into
    // the sent audio, 0 sends telephone-event packets; lengthMs 100 to 2000;
    // level 0 to 36 (dB below full scale).
    virtual int GIPSVE_PutOnHold(int channel, bool enable) = 0;
    virtual int GIPSVE_MuteMic(int channel, bool enable) = 0;
    virtual int GIPSVE_SendDTMF(int channel, int eventNumber, int inBand, bool directFeedback,
                                int lengthMs, int level) = 0;
    virtual int GIPSVE_AddToConference(int channel, bool add, bool reserved1, bool reserved2) = 0;
    virtual int GIPSVE_SetVADStatus(int channel, int enable, int mode, bool disableDTX) = 0;

    // Processing. EC mode 0 off, 1 echo cancellation, 2 mobile mode.
    virtual int GIPSVE_SetNRStatus(int enable) = 0;
    virtual int GIPSVE_GetNRStatus() = 0;
    virtual int GIPSVE_SetNRpolicy(int level) = 0;
    virtual int GIPSVE_SetAGCStatus(int enable) = 0;
    virtual int GIPSVE_GetAGCStatus() = 0;
    virtual int GIPSVE_SetECStatus(int mode) = 0;
    virtual int GIPSVE_GetECStatus() = 0;

    // Devices. CheckIfAudioIsAvailable answers 0 when the asked directions
    // can be opened, -1 otherwise.
    virtual int GIPSVE_CheckIfAudioIsAvailable(int checkPlay, int checkRec) = 0;
    virtual int GIPSVE_SetSoundDevices(unsigned int inputIndex, unsigned int outputIndex,
                                       bool reserved1, bool reserved2, int reserved3) = 0;
    virtual int GIPSVE_SetSoundDevices(const char* inputName, const char* outputName,
                                       bool reserved) = 0;

    // Files: format 0 raw 16-bit PCM at 16 kHz, 1 WAVE. Scale 0.0 to 1.0.
    // The queries answer 1 while a file plays, 0 otherwise, -1 on failure.
    // Channel -1 of the microphone family is the common microphone path.
    virtual int GIPSVE_PlayPCM(int channel, char* fileName, bool loop, int format, float scale,
                               int startMs, int stopMs) = 0;
    virtual int GIPSVE_IsPlayingFile(int channel) = 0;
    virtual int GIPSVE_StopPlayingFile(int channel) = 0;
    virtual int GIPSVE_PlayPCMAsMicrophone(int channel, char* fileName, bool loop, bool mix,
                                           int format, float scale) = 0;
    virtual int GIPSVE_IsPlayingFileAsMicrophone(int channel) = 0;
    virtual int GIPSVE_StopPlayingFileAsMicrophone(int channel) = 0;
    // The whole call (sent and played audio) into a WAVE file; L16 only.
    virtual int GIPSVE_StartRecordingCall(char* fileName, GIPS_CodecInst* codec) = 0;
    virtual int GIPSVE_PauseRecordingCall(bool pause) = 0;
    virtual int GIPSVE_StopRecordingCall() = 0;

    // SRTP. cipherType 1 AES-128 counter mode; cipherKeyLength 30 (key and
    // salt); authType 0 none or 3 HMAC-SHA1; security 1 confidentiality,
    // 2 authentication, 3 both. key holds cipherKeyLength bytes.
    virtual int GIPSVE_EnableSRTPSend(int channel, int cipherType, int cipherKeyLength,
                                      int authType, int authKeyLength, int authTagLength,
                                      int security, const unsigned char* key) = 0;
    virtual int GIPSVE_EnableSRTPReceive(int channel, int cipherType, int cipherKeyLength,
                                         int authType, int authKeyLength, int authTagLength,
                                         int security, const unsigned char* key) = 0;
    virtual int GIPSVE_DisableSRTPSend(int channel) = 0;
    virtual int GIPSVE_DisableSRTPReceive(int channel) = 0;
};

// The process's kit, created on first use and never freed.
VEAPI* GetGipsVoiceEngineLib();

// A further, independent kit with its own devices and channels; the caller
// owns it.
VEAPI* CreateGipsVoiceEngine();
