/*
 * Routes each SDP request to a scheme object and funnels the outcome through one null check.
 * Offers and answers pick ICE or STUN by iceSupport, while a hold offer has no such switch and
 * goes to STUN. The scheme object is a temporary that lives until the end of its statement, so the
 * returned SDP must not depend on it.
 */
#include "SdpFactory/SdpFactory.h"

#include "CallStateSdp.h"
#include "SdpFactory/SdpScheme/IceSdpFactory.h"
#include "SdpFactory/SdpScheme/StunSdpFactory.h"
#include "resip/rutil/Log.h"

#include <cstdio>
#include <cstring>
#include <memory>

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TEST

namespace brevanto
{

namespace
{

const unsigned int kErrSize = 256;

// Passes the pointer through unchanged; on null it logs the operation and, if err is given, fills
// in a fixed text.
CallStateSdp* checked(CallStateSdp* sdp, const char* operation, char* err)
{
    if (!sdp)
    {
        if (err)
            std::snprintf(err, kErrSize, "%s", "offer SDP is null");
        ErrLog(<< "SdpFactory::" << operation << "(): offer SDP is null");
    }
    return sdp;
}

// Zeroes the full 256 bytes, so a non-null buffer must be at least that long.
void clearErr(char* err)
{
    if (err)
        std::memset(err, 0, kErrSize);
}

} // namespace

SdpFactory::SdpFactory(MediaEngine* engine) : mEngine(engine) {}

SdpFactory::~SdpFactory() {}

CallStateSdp* SdpFactory::getOfferSdp(bool iceSupport, char* err)
{
    clearErr(err);
    CallStateSdp* sdp = nullptr;
    if (iceSupport)
        sdp = std::unique_ptr<IceSdpFactory>(new IceSdpFactory(mEngine))->getOfferSdp(err);
    else
        sdp = std::unique_ptr<StunSdpFactory>(new StunSdpFactory(mEngine))->getOfferSdp(err);
    return checked(sdp, "getOfferSdp", err);
}

CallStateSdp* SdpFactory::getAnswerSdp(CallStateSdp* offer, bool iceSupport, char* err)
{
    clearErr(err);
    CallStateSdp* sdp = nullptr;
    if (iceSupport)
        sdp = std::unique_ptr<IceSdpFactory>(new IceSdpFactory(mEngine))->getAnswerSdp(offer, err);
    else
        sdp =
            std::unique_ptr<StunSdpFactory>(new StunSdpFactory(mEngine))->getAnswerSdp(offer, err);
    return checked(sdp, "getAnswerSdp", err);
}

CallStateSdp* SdpFactory::getHoldOfferSdp(char* err)
{
    clearErr(err);
    CallStateSdp* sdp =
        std::unique_ptr<StunSdpFactory>(new StunSdpFactory(mEngine))->getHoldOfferSdp(err);
    return checked(sdp, "getHoldOfferSdp", err);
}

} // namespace brevanto
