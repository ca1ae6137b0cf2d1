/*
 * Turns a pooled media connection pair and the engine's codec table into a parsed SDP. Offers and
 * answers share getSdp, which first settles the public address (UDP with retries, a forced relay
 * when both sides show the same address, then TCP) and afterwards lists the codecs. For an answer
 * the dynamic payload numbers follow the offer, and the free-number set keeps them apart. The pair
 * belongs to getSdp until it is attached to the result, so a failure before that returns it to the
 * pool. Hold offers use neither the pool nor the free-number set.
 */
#include "SdpFactory/SdpScheme/StunSdpFactory.h"

#include "CallStateSdp.h"
#include "CodecSelection.h"
#include "Connection.h"
#include "ConnectionManager.h"
#include "ErrorText.h"
#include "NatHelper.h"
#include "resip/rutil/Data.h"
#include "resip/rutil/Log.h"
#include "resip/rutil/Random.h"

#include <cstdio>
#include <cstring>
#include <list>
#include <sstream>
#include <strings.h>

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TEST

namespace brevanto
{

using callstate::clearErr;
using callstate::kErrSize;
using callstate::setErr;

namespace
{

const int kFirstDynPayload = 96;
const int kLastDynPayload = 127;
const char* const kOriginUser = "TalvoProject";
const char* const kSessionName = "TalvoAudioSession";
const char* const kHoldAddress = "0.0.0.0";
const unsigned long kHoldPort = 5004;

// Both ends count: 96 and 127 are dynamic, 95 and 128 are not.
bool isDynamic(int payloadType)
{
    return payloadType >= kFirstDynPayload && payloadType <= kLastDynPayload;
}

// The name an engine codec carries in an SDP.
std::string sdpCodecName(const char* engineName)
{
    // The comparison ignores case; any other name goes into the SDP as the engine spells it.
    if (strcasecmp(engineName, "audio/telephone-event") == 0)
        return "telephone-event";
    return engineName;
}

// Engine codec i with its name terminated; false, logged after who, when the
// engine cannot give it.
bool engineCodec(int i, MediaEngine::BrevCodecInst* codec, const char* who)
{
    std::memset(codec, 0, sizeof(*codec));
    char codecErr[kErrSize];
    std::memset(codecErr, 0, sizeof(codecErr));
    // A non-zero result means failure here, as it does for getNumberOfCodecs, releaseConnection
    // and parseSdp below.
    if (MediaEngine::getCodecInfo(i, codec, codecErr))
    {
        ErrLog(<< who << codecErr);
        return false;
    }
    // The name is later read as a C string by strcmp and c_str, so the last byte is forced to zero
    // even if the engine filled the whole array.
    codec->plname[sizeof(codec->plname) - 1] = '\0';
    return true;
}

// Version, origin, session name, connection and time of one of this side's SDPs.
void fillSession(resip::SdpContents::Session& session, const std::string& address)
{
    // The random session id tells this SDP's session from others of the same origin user; the
    // session version is 1 in every SDP made here.
    session.origin() = resip::SdpContents::Session::Origin(
        kOriginUser, static_cast<uint64_t>(resip::Random::getRandom()), 1, resip::SdpContents::IP4,
        address.c_str());
    session.name() = kSessionName;
    session.connection() =
        resip::SdpContents::Session::Connection(resip::SdpContents::IP4, address.c_str());
}

std::string encoded(resip::SdpContents* sdp)
{
    std::ostringstream out;
    sdp->encode(out);
    return out.str();
}

} // namespace

StunSdpFactory::StunSdpFactory(MediaEngine* engine) : mEngine(engine) {}

StunSdpFactory::~StunSdpFactory() {}

CallStateSdp* StunSdpFactory::getOfferSdp(char* err)
{
    clearErr(err);
    CallStateSdp* sdp = getSdp(err, nullptr);
    if (!sdp)
    {
        setErr(err, "sdp created is null");
        ErrLog(<< "StunSdpFactory::getOfferSdp(): " << err);
    }
    return sdp;
}

CallStateSdp* StunSdpFactory::getAnswerSdp(CallStateSdp* offer, char* err)
{
    clearErr(err);
    // Without an offer the builder would make an offer, not an answer.
    CallStateSdp* sdp = nullptr;
    // A missing offer leaves sdp null and so ends in the same error branch as a failed build.
    if (!offer)
        ErrLog(<< "StunSdpFactory::getAnswerSdp(): invalid offer sdp state");
    else
        sdp = getSdp(err, offer);
    if (!sdp)
    {
        setErr(err, "sdp created is null");
        ErrLog(<< "StunSdpFactory::getAnswerSdp(): " << err);
    }
    return sdp;
}

// Uses a buffer of its own, so a failed release does not overwrite the reason that the caller
// already holds in its err.
void StunSdpFactory::giveBack(ConnectionManager* pool, Connection* pair)
{
    char err[kErrSize];
    std::memset(err, 0, sizeof(err));
    if (pool->releaseConnection(pair, err))
        ErrLog(<< "StunSdpFactory::getSdp(): " << err);
}

// Returns false on success and true on failure, like the call it wraps. With useTcp staying false,
// retry runs through 0, 1, 2 and 3 and the fourth failure returns true; a failure that sets useTcp
// returns true at once, since asking again over UDP is then pointless.
bool StunSdpFactory::askWithRetries(Connection* pair, bool* isNated, bool* overRelay,
                                    std::string* address, unsigned* rtp, unsigned* rtcp,
                                    bool* useTcp, char* err, bool forceRelay)
{
    for (int retry = 0;; ++retry)
    {
        if (!pair->getPubliclyAddressableIpAddressPortPair(isNated, overRelay, address, rtp, rtcp,
                                                           useTcp, err, forceRelay))
            return false;
        if (retry >= 3 || *useTcp)
            return true;
        WarningLog(<< "getPubliclyAddressableIpAddressPortPair failed. retry " << retry
                   << " getPubliclyAddressableIpAddressPortPair");
    }
}

// Works on one pair at a time and sets pair to null whenever it has been given back, so the shared
// failure exit can tell whether one is still held. Past that exit pair is non-null: each route to
// it ends either with a fetched pair whose address is known or with failed set.
CallStateSdp* StunSdpFactory::getSdp(char* err, CallStateSdp* offer)
{
    const bool isOffer = offer == nullptr;
    ConnectionManager* pool = NatHelper::getConnectionManager();
    if (!pool)
    {
        ErrLog(<< "StunSdpFactory::getSdp(): Critical Error ConnectionManager is null!");
        return nullptr;
    }

    // Step 1: the media connection pair and its public address.
    bool failed = false;
    // This is the method's own decision to change to TCP, taken after any UDP failure that
    // outlasts the retries. useTcp is only what the pair reports, and may still be false at that
    // point.
    bool overTcp = false;
    bool isNated = false;
    bool overRelay = false;
    bool useTcp = false;
    std::string address;
    unsigned rtpPort = 0;
    unsigned rtcpPort = 0;
    Connection* pair = pool->fetchUdpConnection(0, 2, err);
    if (!pair)
    {
        failed = true;
        ErrLog(<< "StunSdpFactory::getSdp(): " << err);
    }
    else if (askWithRetries(pair, &isNated, &overRelay, &address, &rtpPort, &rtcpPort, &useTcp, err,
                            false))
    {
        // The UDP pair goes back before the TCP one is fetched, so a request does not hold two
        // pairs.
        giveBack(pool, pair);
        pair = nullptr;
        WarningLog(<< "StunSdpFactory::getSdp(): " << err);
        overTcp = true;
    }
    else if (!isOffer && !overRelay)
    {
        CodecSelection* selection = offer->codecSelection(err);
        if (!selection)
        {
            setErr(err, "invalid offer sdp state");
            ErrLog(<< "StunSdpFactory::getSdp(): " << err);
            failed = true;
        }
        else if (address == selection->mAddress)
        {
            StackLog(<< "StunSdpFactory::getSdp(): both user-agents behind the same nat/realm");
            Connection* first = pair;
            // Cleared before the release, so that if the release fails the common exit does not
            // try to give the same pair back again.
            pair = nullptr;
            if (pool->releaseConnection(first, err))
            {
                failed = true;
                ErrLog(<< "StunSdpFactory::getSdp(): " << err);
            }
            else if (!(pair = pool->fetchUdpConnection(0, 2, err)))
            {
                failed = true;
                ErrLog(<< "StunSdpFactory::getSdp(): " << err);
            }
            else
            {
                // askWithRetries reads this flag after each failure; a true left from the first
                // pair would end the retries after one attempt.
                useTcp = false;
                if (askWithRetries(pair, &isNated, &overRelay, &address, &rtpPort, &rtcpPort,
                                   &useTcp, err, true))
                {
                    giveBack(pool, pair);
                    pair = nullptr;
                    WarningLog(<< "StunSdpFactory::getSdp(): " << err);
                    overTcp = true;
                }
            }
        }
    }
    // TCP is the last resort: the pair is asked once, without retries, and a failure here fails
    // the whole request.
    if (overTcp && !failed)
    {
        StackLog(<< "StunSdpFactory::getSdp(): udp failed. try tcp");
        pair = pool->fetchTcpConnection(0, 2, err);
        if (!pair)
        {
            failed = true;
            ErrLog(<< "StunSdpFactory::getSdp(): " << err);
        }
        else if (pair->getPubliclyAddressableIpAddressPortPair(
                     &isNated, &overRelay, &address, &rtpPort, &rtcpPort, &useTcp, err, false))
        {
            ErrLog(<< "StunSdpFactory::getSdp(): " << err);
            giveBack(pool, pair);
            pair = nullptr;
            failed = true;
        }
    }

    // Step 2: the SDP over the media engine's codec table.
    std::map<std::string, MediaEngine::BrevCodecInst> offered;
    if (!failed && !isOffer)
    {
        CodecSelection* selection = offer->codecSelection(err);
        if (!selection)
        {
            // Its callers check the offer first; without a selection there is
            // nothing to answer.
            setErr(err, "invalid offer sdp state");
            ErrLog(<< "StunSdpFactory::getSdp(): " << err);
            failed = true;
        }
        else
            offered = getSelectedCodecsFromMedium(selection->mMedium);
    }
    int count = 0;
    // The count is also needed for an answer, because the list runs over the engine's codecs and
    // the offer only changes their numbers.
    if (!failed && MediaEngine::getNumberOfCodecs(&count, err))
    {
        failed = true;
        ErrLog(<< "StunSdpFactory::getSdp(): " << err);
    }
    // A pair is still held here if the offer's selection or the codec count failed; the failed
    // address steps have already set it to null.
    if (failed)
    {
        if (pair)
            giveBack(pool, pair);
        return nullptr;
    }

    CallStateSdp* result = new CallStateSdp(isOffer);
    resip::SdpContents::Session& session = result->sdp()->session();
    fillSession(session, address);
    resip::SdpContents::Session::Medium medium("audio", rtpPort, 1, "RTP/AVP");

    // Makes all 32 numbers from 96 to 127 free again. The set is consulted only for answers; an
    // offer lists the engine's numbers as they are.
    rebuildDynPayloadValues();
    std::list<resip::SdpContents::Session::Codec> codecs;
    for (int i = 0; i < count; ++i)
    {
        MediaEngine::BrevCodecInst codec;
        // A codec that the engine cannot give ends the list, and the SDP goes on with those
        // gathered so far; getHoldOfferSdp skips such a codec instead.
        if (!engineCodec(i, &codec, "StunSdpFactory::getSdp(): "))
            break;
        int pt = codec.pltype;
        bool adopted = false;
        // Suppose the engine has A at 97 and B at 98, and the offer has only B, at 97 and the same
        // clock rate. A takes 97 first. B then adopts 97, the scan below finds A on it and moves A
        // to 96, the smallest free number, and the answer lists A at 96 and B at 97.
        if (!isOffer)
        {
            // The map is keyed by the offer's names, so the engine's long name for telephone
            // events must be shortened before the search.
            const std::string lookup = std::strcmp(codec.plname, "audio/telephone-event") == 0
                                           ? std::string("telephone-event")
                                           : std::string(codec.plname);
            auto entry = offered.find(lookup);
            // The offer's number is taken only for the same codec: the same
            // name at the same clock rate.
            if (entry != offered.end() && isDynamic(pt) && entry->second.plfreq == codec.plfreq)
            {
                StackLog(<< "StunSdpFactory::getSdp(): dyn payload codec: " << lookup);
                if (entry->second.pltype != pt)
                {
                    StackLog(<< "StunSdpFactory::getSdp(): answer codec plname: " << codec.plname
                             << " pltype changing from " << pt << " to " << entry->second.pltype);
                    pt = entry->second.pltype;
                    adopted = true;
                }
            }
            // Tested again because the adopted number may lie outside 96 to 127. Such a number is
            // absent from the free set and would wrongly read as used.
            if (isDynamic(pt))
            {
                if (!isPayloadValueUsed(pt))
                    markDynPayloadValueAsUsed(pt);
                else if (!adopted)
                {
                    const int next = getNextUnusedDynPayloadType();
                    // Running out of numbers is not fatal: this codec and those after it are left
                    // out, and the SDP is still built.
                    if (next == -1)
                    {
                        ErrLog(<< "StunSdpFactory::getSdp(): out of unused dyn payload values");
                        break;
                    }
                    StackLog(<< "StunSdpFactory::getSdp(): unavailable pltype: " << pt
                             << " mapped to: " << next);
                    pt = next;
                }
            }
            if (adopted)
            {
                bool exhausted = false;
                // Iterates by reference, because a conflicting entry is renumbered in place.
                for (resip::SdpContents::Session::Codec& listed : codecs)
                {
                    if (listed.payloadType() != pt)
                        continue;
                    const int next = getNextUnusedDynPayloadType();
                    if (next == -1)
                    {
                        exhausted = true;
                        break;
                    }
                    StackLog(<< "StunSdpFactory::getSdp(): payload conflict with : "
                             << listed.getName() << "(" << listed.payloadType() << ")");
                    listed.payloadType() = next;
                    StackLog(<< "StunSdpFactory::getSdp(): payload conflict mapped to : "
                             << listed.getName() << "(" << listed.payloadType() << ")");
                }
                // The inner break left only the scan; this one ends the codec loop, so the
                // adopting codec is not listed.
                if (exhausted)
                {
                    ErrLog(<< "StunSdpFactory::getSdp(): out of unused dyn payload values");
                    break;
                }
            }
        }
        codecs.push_back(resip::SdpContents::Session::Codec(sdpCodecName(codec.plname).c_str(), pt,
                                                            codec.plfreq));
    }
    // Codecs enter the medium only now, because until the loop ends a later one can still change
    // the number of an earlier one.
    for (const resip::SdpContents::Session::Codec& codec : codecs)
        medium.addCodec(codec);
    // The RTCP port is written out because a mapped or relayed port need not be the RTP port plus
    // one, which a peer would otherwise assume.
    medium.addAttribute("rtcp", resip::Data(rtcpPort));
    session.addMedium(medium);
    session.origin().setAddress(address.c_str(), resip::SdpContents::IP4);
    session.connection().setAddress(address.c_str(), resip::SdpContents::IP4);
    session.media().back().port() = rtpPort;

    // The pair is not attached yet, so deleting the result does not return it; it has to be given
    // back separately.
    if (result->parseSdp(err))
    {
        ErrLog(<< "StunSdpFactory::getSdp(): " << err);
        delete result;
        giveBack(pool, pair);
        StackLog(<< "StunSdpFactory::getSdp(): sdp constructed: NULL");
        return nullptr;
    }
    StackLog(<< "StunSdpFactory::getSdp(): sdp constructed: " << encoded(result->sdp()));

    // The table has a single slot, for the single audio line. It is handed over holding null, and
    // setConnection then puts the pair at index 0; from here on the pair goes with the result and
    // is not given back by this method.
    Connection** connections = new Connection*[1];
    connections[0] = nullptr;
    result->offeredConnections(1, connections);
    result->setConnection(0, pair);
    return result;
}

// Needs only the codec table, so it works without a connection manager. Payload numbers are the
// engine's own, with no renumbering.
CallStateSdp* StunSdpFactory::getHoldOfferSdp(char* err)
{
    clearErr(err);
    int count = 0;
    if (MediaEngine::getNumberOfCodecs(&count, err))
    {
        ErrLog(<< "StunSdpFactory::getHoldOfferSdp(): " << err);
        return nullptr;
    }
    CallStateSdp* result = new CallStateSdp(true);
    resip::SdpContents::Session& session = result->sdp()->session();
    fillSession(session, kHoldAddress);
    resip::SdpContents::Session::Medium medium("audio", kHoldPort, 1, "RTP/AVP");
    for (int i = 0; i < count; ++i)
    {
        MediaEngine::BrevCodecInst codec;
        if (!engineCodec(i, &codec, "StunSdpFactory::getHoldOfferSdp(): "))
            continue;
        medium.addCodec(resip::SdpContents::Session::Codec(sdpCodecName(codec.plname).c_str(),
                                                           codec.pltype, codec.plfreq));
    }
    session.addMedium(medium);
    if (result->parseSdp(err))
    {
        ErrLog(<< "StunSdpFactory::getHoldOfferSdp(): " << err);
        delete result;
        return nullptr;
    }
    StackLog(<< "StunSdpFactory::getHoldOfferSdp(): sdp constructed: " << encoded(result->sdp()));
    return result;
}

std::map<std::string, MediaEngine::BrevCodecInst>
StunSdpFactory::getSelectedCodecsFromMedium(const resip::SdpContents::Session::Medium& medium)
{
    std::map<std::string, MediaEngine::BrevCodecInst> offered;
    for (const resip::SdpContents::Session::Codec& codec : medium.codecs())
    {
        std::string name = codec.getName().str();
        if (name == "telephone-events")
            name = "telephone-event";
        MediaEngine::BrevCodecInst entry;
        // Fields that the offer does not supply stay zero.
        std::memset(&entry, 0, sizeof(entry));
        entry.pltype = codec.payloadType();
        std::snprintf(entry.plname, sizeof(entry.plname), "%s", name.c_str());
        entry.plfreq = codec.getRate();
        offered[name] = entry;
    }
    return offered;
}

// A key present in the map means the number is free; the stored 1 is never read.
void StunSdpFactory::rebuildDynPayloadValues()
{
    for (int pt = kFirstDynPayload; pt <= kLastDynPayload; ++pt)
        mFreeDynPayloadValues[pt] = 1;
}

// Numbers outside 96 to 127 also report as used, so getSdp checks isDynamic first.
bool StunSdpFactory::isPayloadValueUsed(int payloadType)
{
    return mFreeDynPayloadValues.find(payloadType) == mFreeDynPayloadValues.end();
}

void StunSdpFactory::markDynPayloadValueAsUsed(int payloadType)
{
    mFreeDynPayloadValues.erase(payloadType);
}

// std::map keeps its keys sorted, so begin() is the smallest free number.
int StunSdpFactory::getNextUnusedDynPayloadType()
{
    if (mFreeDynPayloadValues.empty())
        return -1;
    const int pt = mFreeDynPayloadValues.begin()->first;
    mFreeDynPayloadValues.erase(mFreeDynPayloadValues.begin());
    return pt;
}

} // namespace brevanto
