/*
 * Answers offer and answer requests alike with null after a stack-level log line, leaving err
 * untouched, so the null pointer is the caller's only sign of refusal.
 */
#include "SdpFactory/SdpScheme/IceSdpFactory.h"

#include "resip/rutil/Log.h"

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TEST

namespace brevanto
{

IceSdpFactory::IceSdpFactory(MediaEngine* engine) : mEngine(engine) {}

IceSdpFactory::~IceSdpFactory() {}

CallStateSdp* IceSdpFactory::getOfferSdp(char* /*err*/)
{
    StackLog(<< "IceSdpFactory::getOfferSdp(): ice sdp not supported");
    return nullptr;
}

CallStateSdp* IceSdpFactory::getAnswerSdp(CallStateSdp* /*offer*/, char* /*err*/)
{
    StackLog(<< "IceSdpFactory::getAnswerSdp(): ice sdp not supported");
    return nullptr;
}

} // namespace brevanto
