// The codec chosen for a call from one SDP: the media engine's codec record,
// the peer's address with its RTP and RTCP ports and the payload numbers. A
// plain record: the connection pairs and the media stream read its fields
// directly.
#pragma once

#include "MediaEngine.h"
#include "resip/stack/SdpContents.h"

#include <cstdint>
#include <string>

namespace brevanto
{

struct CodecSelection
{
    CodecSelection() = default;
    // A match under the engine's own payload number.
    CodecSelection(MediaEngine::BrevCodecInst* codec, resip::SdpContents::Session::Medium* medium,
                   const std::string& address, unsigned rtpPort, unsigned rtcpPort, bool isOffer);
    // A match under the SDP's payload number, which may differ from the
    // engine's (dynamicPayload).
    CodecSelection(MediaEngine::BrevCodecInst* codec, resip::SdpContents::Session::Medium* medium,
                   const std::string& address, unsigned rtpPort, unsigned rtcpPort,
                   bool dynamicPayload, int payloadType, bool isOffer);

    // The codec record to configure the media engine with. For an offer that
    // named the codec under its own number, the engine sends with that number:
    // the stored record takes it over. An answer keeps the engine's number.
    MediaEngine::BrevCodecInst mediaEngineCodec();

    MediaEngine::BrevCodecInst mMediaEngineCodec{};
    bool mIsOffer = false;
    bool mDynamicPayload = false;
    std::string mAddress;
    uint32_t mRtpPort = 0;
    uint32_t mRtcpPort = 0;
    int32_t mPayloadType = 0;
    int32_t mMediaEnginePayloadType = 0;
    // The media line in which the codec was found.
    resip::SdpContents::Session::Medium mMedium;
};

} // namespace brevanto
