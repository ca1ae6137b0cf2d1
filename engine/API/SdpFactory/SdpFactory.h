// Builds this side's SDPs: the offer of a placed call, the answer to a
// received offer and the hold offer. Each request creates a fresh scheme
// object (ICE or STUN) and deletes it afterwards. Every operation clears the
// 256-byte error buffer and returns a new CallStateSdp owned by the caller,
// or null with the reason in the buffer.
#pragma once

namespace brevanto
{

class CallStateSdp;
class MediaEngine;

class SdpFactory
{
public:
    explicit SdpFactory(MediaEngine* engine);
    virtual ~SdpFactory();

    CallStateSdp* getOfferSdp(bool iceSupport, char* err);
    CallStateSdp* getAnswerSdp(CallStateSdp* offer, bool iceSupport, char* err);
    CallStateSdp* getHoldOfferSdp(char* err);

private:
    MediaEngine* mEngine;
};

} // namespace brevanto
