/*
 * Builds the record of one chosen codec by copying the codec and media line it is given, so the
 * caller may drop both afterwards. The short constructor passes the engine's own payload number on
 * to the long one.
 */
#include "CodecSelection.h"

namespace brevanto
{

CodecSelection::CodecSelection(MediaEngine::BrevCodecInst* codec,
                               resip::SdpContents::Session::Medium* medium,
                               const std::string& address, unsigned rtpPort, unsigned rtcpPort,
                               bool isOffer)
    : CodecSelection(codec, medium, address, rtpPort, rtcpPort, false, codec ? codec->pltype : 0,
                     isOffer)
{
}

CodecSelection::CodecSelection(MediaEngine::BrevCodecInst* codec,
                               resip::SdpContents::Session::Medium* medium,
                               const std::string& address, unsigned rtpPort, unsigned rtcpPort,
                               bool dynamicPayload, int payloadType, bool isOffer)
    : mIsOffer(isOffer), mDynamicPayload(dynamicPayload), mAddress(address), mRtpPort(rtpPort),
      mRtcpPort(rtcpPort), mPayloadType(payloadType)
{
    if (codec)
    {
        mMediaEngineCodec = *codec;
        mMediaEnginePayloadType = codec->pltype;
    }
    if (medium)
        mMedium = *medium;
}

MediaEngine::BrevCodecInst CodecSelection::mediaEngineCodec()
{
    // With engine number 97 and an offer naming 103, pltype becomes 103 while
    // mMediaEnginePayloadType keeps 97.
    if (mDynamicPayload && mIsOffer)
        mMediaEngineCodec.pltype = mPayloadType;
    return mMediaEngineCodec;
}

} // namespace brevanto
