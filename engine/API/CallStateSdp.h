// One SDP of a call with what the engine read out of it: the codec chosen
// against the media engine's codec table, telephone-event and comfort-noise
// support with their payload numbers, and, for an SDP this side built, the
// media connection pairs offered in it.
//
// Ownership: a record owns its SDP, its codec selection, its lock and the
// array of offered pairs (the pairs themselves belong to the pool). The call
// record takes over a ready record by marking it copied (setCopied(true)) and
// copying it member-wise; a copied record's destructor frees nothing.
#pragma once

#include "CodecSelection.h"
#include "MediaEngine.h"
#include "resip/rutil/Lockable.h"
#include "resip/stack/SdpContents.h"

#include <cstdint>
#include <string>

namespace brevanto
{

class Connection;

class CallStateSdp
{
public:
    explicit CallStateSdp(bool isOffer);
    CallStateSdp(const resip::SdpContents& sdp, bool isOffer);
    CallStateSdp(const CallStateSdp&) = default; // member-wise: the copy protocol above
    CallStateSdp& operator=(const CallStateSdp&) = default;
    virtual ~CallStateSdp();

    void setCopied(bool copied);

    // Reads the SDP once: codec choice, telephone-event and CN. False on success.
    bool parseSdp(char* err);
    // Hands the peer's codec selection to this record's single offered pair.
    bool finalize(CallStateSdp* remote, char* err);

    CodecSelection* codecSelection(char* err);
    bool rfc2833DtmfSupported();
    int rfc2833DtmfPayloadValue();
    MediaEngine::BrevCodecInst rfc2833DtmfMediaEngineCodec();
    bool comfortNoiseSupported();
    int comfortNoisePayloadValue();
    bool inBandDtmfSupported();
    bool isOnRfc3264Hold();

    unsigned int numberOfConnections();
    Connection** offeredConnections();
    void offeredConnections(unsigned int n, Connection** array);
    void setConnection(unsigned int index, Connection* connection);
    resip::SdpContents* sdp();

private:
    bool mCopied;
    resip::RWMutex* mLock;
    bool mFinalized;
    bool mComfortNoiseSupported;
    int32_t mComfortNoisePayloadValue;
    bool mRfc2833DtmfSupported;
    int32_t mRfc2833DtmfPayloadValue;
    MediaEngine::BrevCodecInst mRfc2833DtmfMediaEngineCodec;
    bool mParsed;
    resip::SdpContents* mSdp;
    Connection** mOfferedConnections;
    uint32_t mNumberOfConnections;
    CodecSelection* mCodecSelection;
    bool mIsOffer;
};

} // namespace brevanto
