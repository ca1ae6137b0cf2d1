// The engine's single door to the audio kit: ten voice channels, the codec
// table, streaming, the external send transports, in-call controls, audio
// processing and devices, SRTP, sound files, call recording and the device
// change. All state is static: there is one media engine per process,
// whatever number of MediaEngine objects exist.
//
// Operations that can fail answer false on success and true on failure,
// with a fixed English text in the caller's 256-byte buffer (cleared first).
#pragma once

#include "BrevantoAPI.h"
#include "BrevantoListeners.h"
#include "resip/rutil/Lockable.h"
#include "voiceengine/GipsVoiceEngineLib.h"

#include <cstdint>
#include <map>
#include <string>

namespace brevanto
{

class EventListeners;
class InetConnectionType;
class MediaEngineExtTransport;

// The connection class chosen by the bandwidth test.
enum EnConnectionType
{
    BREVBW_CONNTYPE_DIALUP_TO_64K = 0,
    BREVBW_CONNTYPE_128_TO_768K = 1,
    BREVBW_CONNTYPE_768K_TO_1_5MBPS = 2,
    BREVBW_CONNTYPE_1_5MBPS_TO_GREATER = 3
};

// DTMF events: the telephone-event codes of RFC 2833.
enum BREV_DTMF
{
    BREV_DTMF_0 = 0,
    BREV_DTMF_1 = 1,
    BREV_DTMF_2 = 2,
    BREV_DTMF_3 = 3,
    BREV_DTMF_4 = 4,
    BREV_DTMF_5 = 5,
    BREV_DTMF_6 = 6,
    BREV_DTMF_7 = 7,
    BREV_DTMF_8 = 8,
    BREV_DTMF_9 = 9,
    BREV_DTMF_STAR = 10,
    BREV_DTMF_POUND = 11,
    BREV_DTMF_A = 12,
    BREV_DTMF_B = 13,
    BREV_DTMF_C = 14,
    BREV_DTMF_D = 15,
    BREV_DTMF_FLASH = 16
};

class MediaEngine
{
public:
    static const int NUM_CHANNELS = 10;
    // The local sound-file channel; never handed out to calls or tones.
    static const int LOCAL_SOUND_CHANNEL = 9;
    // The setting that holds the SRTP master key text.
    static const char* const SRTP_KEY_PROPERTY;
    static const char* const SRTP_KEY_DEFAULT;

    struct BrevCodecInst
    {
        int32_t pltype;
        char plname[64];
        int32_t plfreq;
        int32_t pacsize;
        int32_t channels;
        int32_t rate;
        int32_t preference; // place in the preference order, 0 best
    };

    enum EN_ME_FILETYPE
    {
        ME_FILE_PCM16K = 0,
        ME_FILE_WAVE = 1,
        ME_FILE_COMPRESSED = 2
    };

    // Creates the bandwidth tester; installed by the media transport. Without
    // one, init reports the tester's initial class and runs no test.
    typedef InetConnectionType* (*ConnectionTesterFactory)(MediaEngine* engine,
                                                           const std::string& user,
                                                           const std::string& domain,
                                                           const std::string& credential,
                                                           const std::string& relayHost);
    static void setConnectionTesterFactory(ConnectionTesterFactory factory);

    // soundSystem: 1 ALSA, 0 OSS.
    MediaEngine(EventListeners* listeners, int soundSystem);
    ~MediaEngine();

    // Lifecycle and channels.
    bool init(const std::string& user, const std::string& domain, const std::string& credential,
              const std::string& testerRelay, char* msg);
    static void shutdown();
    static bool initialized();
    static bool initChannels();
    static int getChannel(int index);
    static int getChannelId(int channel);
    static bool getNextAvailableVoiceChannelId(int* index, char* msg);
    static bool releaseVoiceChannel(int index, char* msg);
    static bool setAudioChannelInUse(int index, bool inUse, char* msg);
    static bool isAudioChannelInUse(int index);

    // Connection class.
    static bool setConnectionType(EnConnectionType type, uint64_t bitsPerSecond, char* msg);
    static EnConnectionType getConnectionType();
    static long getConnectionBitRate();
    static bool testConnectionType(long* secondsUntilTest, char* msg);

    // Event reports.
    static void fireMediaEvent(BrevantoMediaEvent event, BrevantoMediaType type);
    static void fireClientEvent(BREV_CLIENT_EVENT_TYPE event);
    static void fireSpkrAudioIntensityListeners();
    static void fireMicAudioIntensityListeners();

    // Codec table.
    static bool loadGipsCodecs(char* msg);
    static void emptyCodecMap();
    static bool getNumberOfCodecs(int* count, char* msg);
    static bool getCodecInfo(int position, BrevCodecInst* codec, char* msg);

    // Streaming.
    static bool startListen(int channel, long port, char* msg);
    static bool stopListen(int channel, char* msg);
    static bool startSend(int channel, const char* ip, long port, BrevCodecInst* codec, char* msg);
    static bool stopSend(int channel, char* msg);
    static bool startPlayout(int channel, char* msg);
    static bool stopPlayout(int channel, char* msg);
    static bool setRecPayloadType(int channel, BrevCodecInst* codec, char* msg);
    static bool receivedRtpPacket(int channel, const void* data, int length);
    static bool receivedRtcpPacket(int channel, const void* data, int length);
    static bool getCallStatistics(int channel, CBrevantoAPI::CallStatistics* stats, char* msg);

    // External send transports.
    static bool setExtUdpTransport(int channel, std::string destination, unsigned short rtpPort,
                                   unsigned short rtcpPort, int rtpSocket, int rtcpSocket,
                                   char* msg);
    static bool setExtVrlTransport(int channel, std::string destination, unsigned short rtpPort,
                                   unsigned short rtcpPort, int rtpSocket, int rtcpSocket,
                                   char* msg);

    // In-call controls.
    static bool isChannelMuted(int channel, char* msg);
    static bool isChannelOnHold(int channel, char* msg);
    static bool muteChannel(int channel, bool mute, char* msg);
    static bool holdChannel(int channel, bool hold, char* msg);
    static bool setVolumeScaleForCall(int channel, float scale, char* msg);
    static bool getVolumeScaleForCall(int channel, float* scale, char* msg);
    static bool sendDTMF(int channel, BREV_DTMF digit, bool inBand, char* msg);
    static bool playDtmf(BREV_DTMF digit, char* msg);
    static bool setDtmfPayloadType(int channel, int payloadType, char* msg);
    static bool addToConference(int index, bool add, char* msg);
    static bool setVAD_CNG(int index, int cnPayloadType, bool on, char* msg);

    // Audio processing, volumes and devices.
    static bool setNoiseSuppression(bool on, int level, char* msg);
    static bool getNoiseSuppressionStatus(bool* on, char* msg);
    static bool setAutomaticGainControl(bool on, char* msg);
    static bool getAutomaticGainControlStatus(bool* on, char* msg);
    static bool setAcousticEchoCancellation(int mode, char* msg);
    static bool getAcousticEchoCancellationStatus(int* mode, char* msg);
    static bool setMicVolume(int level, char* msg);
    static bool setSpeakerVolume(int level, char* msg);
    static bool getMicVolume(int* level, char* msg);
    static bool getSpeakerVolume(int* level, char* msg);
    static bool checkSoundCard(int checkPlay, int checkRec, char* msg);
    static void fireMediaEngineError(int code);
    static int gipsAECTWQACallBack(int code, void* engine);
    static bool aecQualityAssessment(char* msg);

    // SRTP.
    static bool toggleSRTPSession(int index, bool on, char* msg, bool locksHeld);
    static bool isSRTPSession(int index);

    // Sound files and call recording.
    static bool playFileOverChannel(int channel, const char* path, EN_ME_FILETYPE type, float scale,
                                    bool loop, char* msg);
    static bool stopFileOverChannel(int channel, char* msg);
    static bool isPlayingFileOverChannel(int channel, bool* playing, char* msg);
    static bool playFileAsMicrophoneOverChannel(int channel, const char* path, EN_ME_FILETYPE type,
                                                float scale, bool loop, bool mix, char* msg);
    static bool stopFileAsMicrophoneOverChannel(int channel, char* msg);
    static bool isPlayingFileAsMicrophoneOverChannel(int channel, bool* playing, char* msg);
    static bool playWaveFileUsingGips(const std::string& path, bool loop, char* msg, int index);
    static bool stopWaveFileUsingGips(const std::string& path, char* msg, int index);
    static bool playWaveFile(const std::string& path, bool loop, char* msg);
    static bool stopWaveFile(const std::string& path, char* msg);
    static bool startRecordingChannel(int index, const char* path, char* msg, bool warn);
    static bool pauseRecordingChannel(int index, char* msg, bool warn, bool locksHeld);
    static bool stopRecordingChannel(int index, char* msg, bool warn, bool locksHeld);

    // Sound device change.
    static bool setSoundDevice(const char* inputName, const char* outputName, char* msg);
    static bool setSoundDevice(unsigned int inputIndex, unsigned int outputIndex, char* msg);
    static bool _setSoundDevice(bool byIndex, unsigned int inputIndex, unsigned int outputIndex,
                                const char* inputName, const char* outputName, char* msg);

protected:
    static VEAPI* mGipsVoiceEngineLib;
    static EventListeners* mEventListeners;
    static bool mBoolGipsInitialized;
    static bool mBoolChannelsInitialized;
    static int mAudioChannels[NUM_CHANNELS];
    static bool mAudioChannelsInUse[NUM_CHANNELS];
    static bool mAudioChannelsPlaying[NUM_CHANNELS];
    // Sending runs (set by startSend, cleared by stopSend): only channels
    // that were sending are restarted after a payload or device change.
    static bool mAudioChannelsSending[NUM_CHANNELS];
    static bool mAudioChannelsMuted[NUM_CHANNELS];
    static bool mAudioChannelsOnHold[NUM_CHANNELS];
    static bool mAudioChannelsEncrypted[NUM_CHANNELS];
    static int mAudioChannelsRecording[NUM_CHANNELS];
    static int mAudioChannelsRecordingGlobal;
    static resip::RWMutex* mAudioChannelsMutex[NUM_CHANNELS];
    static EnConnectionType mConnectionType;
    static int32_t mConnectionBitRate;
    static resip::RWMutex mSetConnTypeMutex;
    static InetConnectionType* mInetConnTypeManager;
    static ConnectionTesterFactory mConnectionTesterFactory;
    static std::map<int, BrevCodecInst*> mCodecOrderMap;
    static std::map<int, MediaEngineExtTransport*> mMediaEngineExternalTransportChannelMap;
    static resip::RWMutex mMediaEngineExternalTransportChannelMapMutex;

private:
    static bool setExtTransport(int variant, int channel, const std::string& destination,
                                unsigned short rtpPort, unsigned short rtcpPort, int rtpSocket,
                                int rtcpSocket, const char* failText, char* msg);
    // Kit failure: the operation's text into msg, the kit's error code to
    // the log and, with report, to fireMediaEngineError.
    static void kitError(const char* function, const char* text, char* msg, bool report);
    static void stopTester();
    static void deleteChannels();
};

} // namespace brevanto
