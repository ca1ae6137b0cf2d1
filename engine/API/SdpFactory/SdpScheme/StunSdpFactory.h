// The STUN scheme of the SDP factory: takes a media connection pair from the
// pool, asks it for its public address and ports (STUN mapping, relay
// allocation, or the relay's TCP link when UDP cannot be used), writes the
// media engine's ranked codec table into the SDP, numbers the dynamic
// payloads of an answer after the offer, parses the result and attaches the
// pair to it. One object serves one request: the set of free dynamic payload
// numbers is rebuilt for every SDP.
#pragma once

#include "MediaEngine.h"
#include "resip/stack/SdpContents.h"

#include <map>
#include <string>

namespace brevanto
{

class CallStateSdp;
class Connection;
class ConnectionManager;

class StunSdpFactory
{
public:
    explicit StunSdpFactory(MediaEngine* engine);
    virtual ~StunSdpFactory();

    CallStateSdp* getOfferSdp(char* err);
    CallStateSdp* getAnswerSdp(CallStateSdp* offer, char* err);
    // Address 0.0.0.0, port 5004, every engine codec, no rtcp attribute; no
    // connection pair.
    CallStateSdp* getHoldOfferSdp(char* err);
    // The builder: an offer when offer is null, else the answer to it.
    CallStateSdp* getSdp(char* err, CallStateSdp* offer);

    // The codecs of one offered media line by name ("telephone-events" is
    // kept as "telephone-event"); a later entry of a name replaces an
    // earlier one. Each record holds the offered payload number, name and
    // clock rate.
    std::map<std::string, MediaEngine::BrevCodecInst>
    getSelectedCodecsFromMedium(const resip::SdpContents::Session::Medium& medium);

    // The dynamic payload numbers 96 to 127 still free in this SDP.
    void rebuildDynPayloadValues();
    bool isPayloadValueUsed(int payloadType);
    void markDynPayloadValueAsUsed(int payloadType);
    // The smallest free number, taken; -1 when none is left.
    int getNextUnusedDynPayloadType();

private:
    // Asks the pair for its public address, again at once after a failure
    // while the pair does not ask for TCP: at most four attempts.
    bool askWithRetries(Connection* pair, bool* isNated, bool* overRelay, std::string* address,
                        unsigned* rtp, unsigned* rtcp, bool* useTcp, char* err, bool forceRelay);
    // Gives a pair back to the pool; a failure is only logged.
    void giveBack(ConnectionManager* pool, Connection* pair);

    MediaEngine* mEngine;
    std::map<int, int> mFreeDynPayloadValues;
};

} // namespace brevanto
