// Media engine: channel streaming and the binding of the send transports.
#include "MediaEngine.h"
#include "MediaEngineExtTransport.h"
#include "MediaEngineInternal.h"
#include "resip/rutil/Log.h"

#include <memory>

// Starts and stops listening, sending and playout, changes a receive payload type, feeds received
// RTP and RTCP packets to the kit, reads call statistics and binds the transports for outgoing
// packets. Callers pass the kit's channel number; methods that need that channel's own lock or
// flags look up its index with getChannelId first. The sending and playing flags change only after
// the kit call has succeeded. They tell which streams to restart after an interruption, and the
// playing flag also decides whether RTP packets are passed on. The bool methods answer true on
// failure.
#define RESIPROCATE_SUBSYSTEM resip::Subsystem::APP

namespace brevanto
{

using namespace media;

bool MediaEngine::startListen(int channel, long port, char* msg)
{
    ME_OWN_MUTEX();
    DebugLog(<< "startListen(): [called] channel: " << channel << " port: " << port);
    ME_REQUIRE_INIT(msg);
    // A negative index means that the channel number is not known. The macro has already cleared
    // msg, so the caller gets an empty text and only the log names the reason.
    int index = getChannelId(channel);
    if (index < 0)
    {
        ErrLog(<< "startListen(): invalid channel " << channel);
        return true;
    }
    // The method's own mutex comes first and the channel lock second, the same order as in the
    // other start and stop methods here.
    ChannelLock lock(mAudioChannelsMutex, index, true);
    // The port has to be set before listening starts. The numbers in the two failure texts tell
    // which of the two calls failed.
    if (mGipsVoiceEngineLib->GIPSVE_SetRecPort(channel, static_cast<int>(port), nullptr, nullptr,
                                               0) == -1)
    {
        kitError("startListen", "startListen(): failed! (1)", msg, true);
        return true;
    }
    if (mGipsVoiceEngineLib->GIPSVE_StartListen(channel) == -1)
    {
        kitError("startListen", "startListen(): failed! (2)", msg, true);
        return true;
    }
    return false;
}

bool MediaEngine::stopListen(int channel, char* msg)
{
    ME_OWN_MUTEX();
    DebugLog(<< "stopListen(): [called] channel: " << channel);
    ME_REQUIRE_INIT(msg);
    int index = getChannelId(channel);
    if (index < 0)
    {
        ErrLog(<< "stopListen(): invalid channel " << channel);
        return true;
    }
    ChannelLock lock(mAudioChannelsMutex, index, true);
    if (mGipsVoiceEngineLib->GIPSVE_StopListen(channel) == -1)
    {
        kitError("stopListen", "stopListen(): failed!", msg, true);
        return true;
    }
    return false;
}

bool MediaEngine::startSend(int channel, const char* ip, long port, BrevCodecInst* codec, char* msg)
{
    ME_OWN_MUTEX();
    DebugLog(<< "startSend(): [called] channel: " << channel << " to " << (ip ? ip : "") << ":"
             << port << " codec: " << (codec ? codec->plname : "null"));
    // Written out instead of using the macro, which would clear msg at once. Here an unknown
    // channel leaves the caller's buffer as it was; it is cleared only after the index check.
    if (!initialized())
    {
        clearMsg(msg);
        setMsg(msg, NOT_INITIALIZED);
        return true;
    }
    int index = getChannelId(channel);
    if (index < 0)
    {
        ErrLog(<< "startSend(): invalid channel " << channel);
        return true;
    }
    clearMsg(msg);
    ChannelLock lock(mAudioChannelsMutex, index, true);
    GIPS_CodecInst kitCodec;
    std::memset(&kitCodec, 0, sizeof(kitCodec));
    if (codec)
        toKitCodec(*codec, kitCodec);
    // A null codec skips the kit call and ends in the same failure as a refused one. The codec is
    // set before GIPSVE_StartSend, so sending does not begin with an earlier one.
    if (!codec || mGipsVoiceEngineLib->GIPSVE_SetSendCodec(channel, &kitCodec) == -1)
    {
        kitError("startSend", "startSend(): failed! (3)", msg, true);
        return true;
    }
    if (mGipsVoiceEngineLib->GIPSVE_StartSend(channel) == -1)
    {
        kitError("startSend", "startSend(): failed! (4)", msg, true);
        return true;
    }
    // The device change and setRecPayloadType read this flag to decide whether a playing channel
    // has its sending stopped and started again.
    mAudioChannelsSending[index] = true;
    return false;
}

bool MediaEngine::stopSend(int channel, char* msg)
{
    ME_OWN_MUTEX();
    DebugLog(<< "stopSend(): [called] channel: " << channel);
    ME_REQUIRE_INIT(msg);
    int index = getChannelId(channel);
    if (index < 0)
    {
        ErrLog(<< "stopSend(): invalid channel " << channel);
        return true;
    }
    ChannelLock lock(mAudioChannelsMutex, index, true);
    if (mGipsVoiceEngineLib->GIPSVE_StopSend(channel) == -1)
    {
        kitError("stopSend", "stopSend(): failed!", msg, true);
        return true;
    }
    // Not reached when the kit fails to stop, so the flag then still counts the channel as
    // sending.
    mAudioChannelsSending[index] = false;
    return false;
}

bool MediaEngine::startPlayout(int channel, char* msg)
{
    ME_OWN_MUTEX();
    DebugLog(<< "startPlayout(): [called] channel: " << channel);
    if (!initialized())
    {
        clearMsg(msg);
        setMsg(msg, NOT_INITIALIZED);
        return true;
    }
    int index = getChannelId(channel);
    if (index < 0)
    {
        ErrLog(<< "startPlayout(): invalid channel " << channel);
        return true;
    }
    clearMsg(msg);
    ChannelLock lock(mAudioChannelsMutex, index, true);
    if (mGipsVoiceEngineLib->GIPSVE_StartPlayout(channel) == -1)
    {
        kitError("startPlayout", "startPlayout(): failed!", msg, true);
        return true;
    }
    // From here on receivedRtpPacket passes packets to the kit; until then it ignores them without
    // reporting an error.
    mAudioChannelsPlaying[index] = true;
    return false;
}

bool MediaEngine::stopPlayout(int channel, char* msg)
{
    ME_OWN_MUTEX();
    DebugLog(<< "stopPlayout(): [called] channel: " << channel);
    ME_REQUIRE_INIT(msg);
    int index = getChannelId(channel);
    if (index < 0)
    {
        ErrLog(<< "stopPlayout(): invalid channel " << channel);
        return true;
    }
    ChannelLock lock(mAudioChannelsMutex, index, true);
    if (mAudioChannelsRecordingGlobal > 0 || mAudioChannelsRecording[index] > 0)
    {
        // The last argument is true because this method holds the channel's write lock, which the
        // recording stop would otherwise wait for without end. No notice is asked for, as playout
        // is about to stop. If the recording cannot be stopped, playout keeps running and its flag
        // stays set.
        if (stopRecordingChannel(index, msg, false, true))
        {
            ErrLog(<< "stopPlayout(): " << msg);
            return true;
        }
    }
    if (mGipsVoiceEngineLib->GIPSVE_StopPlayout(channel) == -1)
    {
        kitError("stopPlayout", "stopPlayout(): failed!", msg, true);
        return true;
    }
    mAudioChannelsPlaying[index] = false;
    return false;
}

bool MediaEngine::setRecPayloadType(int channel, BrevCodecInst* codec, char* msg)
{
    DebugLog(<< "setRecPayloadType(): [called] channel: " << channel
             << " codec: " << (codec ? codec->plname : "null"));
    if (!initialized())
    {
        clearMsg(msg);
        setMsg(msg, NOT_INITIALIZED);
        return true;
    }
    // Every channel is locked because every playing one is interrupted below, not just the one
    // named by the caller. The order from the lowest index up matches the device change, and the
    // locks keep the flags unchanged until the restart.
    std::unique_ptr<ChannelLock> locks[NUM_CHANNELS];
    for (int i = 0; i < NUM_CHANNELS; ++i)
        locks[i].reset(new ChannelLock(mAudioChannelsMutex, i, true));

    GIPS_CodecInst kitCodec;
    std::memset(&kitCodec, 0, sizeof(kitCodec));
    if (codec)
        toKitCodec(*codec, kitCodec);

    VEAPI* kit = mGipsVoiceEngineLib;
    for (int i = 0; i < NUM_CHANNELS; ++i)
    {
        // The flags are read but not changed, so the second loop finds the same channels. With
        // channels 0 and 2 playing and only 0 sending, this loop stops sending on 0 and playout on
        // both; the second starts sending on 0 and playout on both.
        if (!mAudioChannelsPlaying[i])
            continue;
        DebugLog(<< "setRecPayloadType(): payload change mid-stream, channel index " << i);
        if (mAudioChannelsSending[i] && kit->GIPSVE_StopSend(mAudioChannels[i]) == -1)
            ErrLog(<< "setRecPayloadType(): GIPSVE_StopSend error: " << kit->GIPSVE_GetLastError());
        if (kit->GIPSVE_StopPlayout(mAudioChannels[i]) == -1)
            ErrLog(<< "setRecPayloadType(): GIPSVE_StopPlayout error: "
                   << kit->GIPSVE_GetLastError());
    }
    bool result = false;
    // A null codec fails here without a kit call. The failure is only remembered, because
    // returning now would leave the channels stopped.
    if (!codec || kit->GIPSVE_SetRecPayloadType(static_cast<short>(channel), &kitCodec) != 0)
    {
        kitError("setRecPayloadType", "error while setRecPayloadType()", msg, true);
        result = true;
    }
    for (int i = 0; i < NUM_CHANNELS; ++i)
    {
        if (!mAudioChannelsPlaying[i])
            continue;
        // Only a channel that was sending sends again.
        if (mAudioChannelsSending[i] && kit->GIPSVE_StartSend(mAudioChannels[i]) == -1)
            ErrLog(<< "setRecPayloadType(): GIPSVE_StartSend error: "
                   << kit->GIPSVE_GetLastError());
        if (kit->GIPSVE_StartPlayout(mAudioChannels[i]) == -1)
            ErrLog(<< "setRecPayloadType(): GIPSVE_StartPlayout error: "
                   << kit->GIPSVE_GetLastError());
    }
    for (int i = 0; i < NUM_CHANNELS; ++i)
        locks[i].reset();
    return result;
}

bool MediaEngine::receivedRtpPacket(int channel, const void* data, int length)
{
    int index = getChannelId(channel);
    if (index < 0)
    {
        WarningLog(<< "receivedRtpPacket(): packet for unknown channel " << channel << " dropped");
        return true;
    }
    ChannelLock lock(mAudioChannelsMutex, index, true);
    // There is no initialized() check in this method. A lock that does not exist, as before init
    // or after shutdown, ends the call before the kit pointer is used.
    if (!lock.held())
        return true;
    // RTP that arrives before startPlayout or after stopPlayout is dropped, but the answer is
    // false: it counts as normal and not as a failure.
    if (!mAudioChannelsPlaying[index])
    {
        WarningLog(<< "receivedRtpPacket(): packet while not playing ignored");
        return false;
    }
    if (mGipsVoiceEngineLib->GIPSVE_ReceivedRTPPacket(channel, data, length) == -1)
    {
        ErrLog(<< "receivedRtpPacket(): receivedRtpPacket failed! gips errror code: "
               << mGipsVoiceEngineLib->GIPSVE_GetLastError());
        return true;
    }
    // Runs while this channel's write lock is still held, so nothing called from it on this thread
    // may take the same lock.
    fireSpkrAudioIntensityListeners();
    return false;
}

bool MediaEngine::receivedRtcpPacket(int channel, const void* data, int length)
{
    int index = getChannelId(channel);
    if (index < 0)
    {
        WarningLog(<< "receivedRtcpPacket(): packet for unknown channel " << channel << " dropped");
        return true;
    }
    ChannelLock lock(mAudioChannelsMutex, index, true);
    if (!lock.held())
        return true;
    // Unlike RTP, RTCP goes to the kit even when the channel is not playing, and no listeners are
    // called for it.
    if (mGipsVoiceEngineLib->GIPSVE_ReceivedRTCPPacket(channel, data, length) == -1)
    {
        ErrLog(<< "receivedRtcpPacket(): receivedRtcpPacket failed! gips errror code: "
               << mGipsVoiceEngineLib->GIPSVE_GetLastError());
        return true;
    }
    return false;
}

bool MediaEngine::getCallStatistics(int channel, CBrevantoAPI::CallStatistics* stats, char* msg)
{
    ME_OWN_MUTEX();
    clearMsg(msg);
    GIPS_CallStatistics kitStats;
    std::memset(&kitStats, 0, sizeof(kitStats));
    // The tests run from left to right, so the kit is asked only when both it and the caller's
    // record exist. On failure stats is left untouched.
    if (!mGipsVoiceEngineLib || !stats ||
        mGipsVoiceEngineLib->GIPSVE_RTCPStat(channel, &kitStats) != 0)
    {
        kitError("getCallStatistics", "failed to fire call-stats", msg, false);
        return true;
    }
    stats->fractionLost = kitStats.fraction_lost;
    stats->cumulativeLost = kitStats.cumulative_lost;
    stats->extendedMax = kitStats.extended_max;
    stats->jitter = kitStats.jitter;
    stats->rttMs = static_cast<uint32_t>(kitStats.rttMs);
    stats->bytesSent = static_cast<uint32_t>(kitStats.bytesSent);
    stats->packetsSent = static_cast<uint32_t>(kitStats.packetsSent);
    stats->bytesReceived = static_cast<uint32_t>(kitStats.bytesReceived);
    stats->packetsReceived = static_cast<uint32_t>(kitStats.packetsReceived);
    // The kit's record supplies no value for this field here, so a successful call gives the
    // constant -1.
    stats->quality = -1.0f;
    return false;
}

// ---- send transports ----

bool MediaEngine::setExtTransport(int variant, int channel, const std::string& destination,
                                  unsigned short rtpPort, unsigned short rtcpPort, int rtpSocket,
                                  int rtcpSocket, const char* failText, char* msg)
{
    ME_REQUIRE_INIT(msg);
    // Held for the whole exchange, so the kit's binding and the map entry change together. The UDP
    // and relay methods have separate mutexes, and this lock is what keeps one from running in the
    // middle of the other.
    resip::WriteLock mapLock(mMediaEngineExternalTransportChannelMapMutex);
    // For the UDP variant the constructor already sends the ping datagrams, so they go out even if
    // the kit then refuses the transport.
    MediaEngineExtTransport* transport = new MediaEngineExtTransport(
        static_cast<MediaEngineExtTransport::MeExtTransportVariant>(variant), nullptr, destination,
        rtpPort, rtcpPort, rtpSocket, rtcpSocket);
    // The kit gets the new transport first; the old one goes only once the
    // kit no longer calls it.
    if (mGipsVoiceEngineLib->GIPSVE_SetSendTransport(channel, transport) == -1)
    {
        kitError(variant == 0 ? "setExtUdpTransport" : "setExtVrlTransport", failText, msg, true);
        // The kit did not take the new transport, so it is deleted here. The map was not touched
        // and still holds the earlier one.
        delete transport;
        return true;
    }
    // The map owns its transports. If channel 4 has A and B is accepted, A is deleted and the
    // entry becomes B; a channel without an entry gets one from the assignment below.
    auto it = mMediaEngineExternalTransportChannelMap.find(channel);
    if (it != mMediaEngineExternalTransportChannelMap.end() && it->second)
    {
        InfoLog(<< "setExtTransport(): reclaim ext transport for channel: " << channel);
        delete it->second;
    }
    mMediaEngineExternalTransportChannelMap[channel] = transport;
    return false;
}

bool MediaEngine::setExtUdpTransport(int channel, std::string destination, unsigned short rtpPort,
                                     unsigned short rtcpPort, int rtpSocket, int rtcpSocket,
                                     char* msg)
{
    ME_OWN_MUTEX();
    DebugLog(<< "setExtUdpTransport(): [called] channel: " << channel << " to " << destination
             << " rtp: " << rtpPort << " rtcp: " << rtcpPort);
    return setExtTransport(MediaEngineExtTransport::ME_EXT_TRANSPORT_UDP, channel, destination,
                           rtpPort, rtcpPort, rtpSocket, rtcpSocket,
                           "failed to set external transport", msg);
}

bool MediaEngine::setExtVrlTransport(int channel, std::string destination, unsigned short rtpPort,
                                     unsigned short rtcpPort, int rtpSocket, int rtcpSocket,
                                     char* msg)
{
    ME_OWN_MUTEX();
    DebugLog(<< "setExtVrlTransport(): [called] channel: " << channel);
    return setExtTransport(MediaEngineExtTransport::ME_EXT_TRANSPORT_VRL_TCP, channel, destination,
                           rtpPort, rtcpPort, rtpSocket, rtcpSocket,
                           "failed in MediaEngine::setExtVrlTransport() ", msg);
}

} // namespace brevanto
