// The ICE scheme of the SDP factory: builds no SDP yet. Every request
// answers null; calls use the STUN scheme.
#pragma once

namespace brevanto
{

class CallStateSdp;
class MediaEngine;

class IceSdpFactory
{
public:
    explicit IceSdpFactory(MediaEngine* engine);
    virtual ~IceSdpFactory();

    CallStateSdp* getOfferSdp(char* err);
    CallStateSdp* getAnswerSdp(CallStateSdp* offer, char* err);

private:
    MediaEngine* mEngine;
};

} // namespace brevanto
