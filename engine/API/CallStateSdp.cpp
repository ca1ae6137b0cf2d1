/*
 * Reads one SDP of a call against the media engine's codec table and keeps the result: the chosen
 * codec with its address and ports, and the payload numbers for telephone events and comfort
 * noise. parseSdp() does the work under the write lock, and the getters for these results take the
 * read lock and give defaults until it has run. finalize() then joins two records: it takes the
 * selection out of the peer's record and hands it to the single connection pair offered in this
 * one. The destructor gives offered pairs back to the pool unless the record was marked as copied.
 */
#include "CallStateSdp.h"

#include "BrevantoAPI.h"
#include "Connection.h"
#include "ConnectionManager.h"
#include "ErrorText.h"
#include "NatHelper.h"
#include "resip/rutil/Lockable.h"
#include "resip/rutil/Log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <strings.h>
#include <vector>

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TEST

namespace brevanto
{

using callstate::clearErr;
using callstate::kErrSize;
using callstate::setErr;

namespace
{

// The plural is accepted as well as the registered name, and case is ignored as for other SDP
// encoding names.
bool isTelephoneEvent(const std::string& name)
{
    return strcasecmp(name.c_str(), "telephone-event") == 0 ||
           strcasecmp(name.c_str(), "telephone-events") == 0;
}

bool isComfortNoise(const std::string& name)
{
    return strcasecmp(name.c_str(), "CN") == 0;
}

// The RTCP port of a media line: the first value of its own "rtcp" attribute
// (RFC 3605: the port, then optionally the address), else the RTP port + 1.
// A value that is not a port number counts as absent.
unsigned rtcpPortOf(const resip::SdpContents::Session::Medium& medium)
{
    const unsigned rtpPort = static_cast<unsigned>(medium.port());
    std::list<resip::Data> values = medium.getValues("rtcp");
    if (values.empty())
        return rtpPort + 1;
    if (values.size() > 1)
        WarningLog(<< "parseSdp(): more than one rtcp port value received!");
    const std::string& text = values.front().str();
    const char* begin = text.c_str();
    while (*begin == ' ')
        ++begin;
    char* end = nullptr;
    unsigned long port = 0;
    // strtoul() would accept a minus sign and wrap the value round, so the first character must be
    // a digit. It stops at the first non-digit: "5005 IN IP4" gives 5005, while "abc" leaves port
    // at 0.
    if (*begin >= '0' && *begin <= '9')
        port = std::strtoul(begin, &end, 10);
    // 0 covers both a missing number and a literal 0. A number too long for unsigned long comes
    // back as its maximum, so the upper bound catches it too.
    if (port == 0 || port > 65535)
    {
        WarningLog(<< "parseSdp(): unusable rtcp attribute \"" << text << "\", using rtp port + 1");
        return rtpPort + 1;
    }
    return static_cast<unsigned>(port);
}

} // namespace

// The lock is a heap object, so a member-wise copy shares it with its source, just like the SDP
// and the codec selection.
CallStateSdp::CallStateSdp(bool isOffer)
    : mCopied(false), mLock(new resip::RWMutex()), mFinalized(false), mComfortNoiseSupported(false),
      mComfortNoisePayloadValue(0), mRfc2833DtmfSupported(false), mRfc2833DtmfPayloadValue(0),
      mRfc2833DtmfMediaEngineCodec(), mParsed(false), mSdp(new resip::SdpContents()),
      mOfferedConnections(nullptr), mNumberOfConnections(0), mCodecSelection(nullptr),
      mIsOffer(isOffer)
{
}

CallStateSdp::CallStateSdp(const resip::SdpContents& sdp, bool isOffer) : CallStateSdp(isOffer)
{
    *mSdp = sdp;
}

CallStateSdp::~CallStateSdp()
{
    // The pointers of a copied record are also held by the record that took it over. Freeing them
    // here would leave that one with dangling pointers.
    if (mCopied)
    {
        WarningLog(<< "~CallStateSdp(): cloned. memory not freed");
        return;
    }
    delete mSdp;
    delete mCodecSelection;
    delete mLock;
    if (mOfferedConnections)
    {
        // The pairs are returned to the pool and not deleted; only the array is freed here. A slot
        // emptied with setConnection() is skipped.
        ConnectionManager* pool = NatHelper::getConnectionManager();
        for (uint32_t i = 0; i < mNumberOfConnections; ++i)
        {
            if (!mOfferedConnections[i])
                continue;
            char err[kErrSize];
            std::memset(err, 0, sizeof(err));
            if (!pool)
                ErrLog(<< "~CallStateSdp(): no connection pool to give the connection back to");
            else if (pool->releaseConnection(mOfferedConnections[i], err))
                ErrLog(<< "~CallStateSdp(): " << err);
            mOfferedConnections[i] = nullptr;
        }
    }
    delete[] mOfferedConnections;
}

void CallStateSdp::setCopied(bool copied)
{
    // The flag is copied with the other members: a record copied after the mark carries it too,
    // until setCopied(false) is called on it.
    mCopied = copied;
}

bool CallStateSdp::parseSdp(char* err)
{
    resip::WriteLock lock(*mLock);
    clearErr(err);
    // Another run would delete the selection whose pointer codecSelection() may already have
    // handed out, so the first results stand.
    if (mParsed)
    {
        setErr(err, "sdp cannot be parsed multiple times!");
        ErrLog(<< "parseSdp(): " << err);
        return false;
    }

    mRfc2833DtmfSupported = false;
    mRfc2833DtmfPayloadValue = 0;
    mComfortNoiseSupported = false;
    mComfortNoisePayloadValue = 0;

    int count = 0;
    // mParsed is still false on this and the next error return, so parseSdp() can be tried again
    // and finalize() refuses the record until then.
    if (MediaEngine::getNumberOfCodecs(&count, err))
    {
        ErrLog(<< "parseSdp(): " << err);
        return true;
    }
    std::vector<MediaEngine::BrevCodecInst> engineCodecs;
    for (int i = 0; i < count; ++i)
    {
        MediaEngine::BrevCodecInst codec;
        std::memset(&codec, 0, sizeof(codec));
        if (MediaEngine::getCodecInfo(i, &codec, err))
        {
            ErrLog(<< "parseSdp(): " << err);
            return true;
        }
        // The comparisons below read plname as a C string, so it must end inside its array.
        codec.plname[sizeof(codec.plname) - 1] = '\0';
        if (strcasecmp(codec.plname, "telephone-event") == 0)
            mRfc2833DtmfMediaEngineCodec = codec;
        engineCodecs.push_back(codec);
    }

    delete mCodecSelection;
    mCodecSelection = nullptr;

    const resip::SdpContents::Session& session = mSdp->session();
    const std::string sessionAddress = session.connection().getAddress().str();
    for (const resip::SdpContents::Session::Medium& medium : session.media())
    {
        // A media line's own connection address, else the session's.
        const std::list<resip::SdpContents::Session::Connection>& own =
            medium.getMediumConnections();
        const std::string address = own.empty() ? sessionAddress : own.front().getAddress().str();
        const std::list<resip::SdpContents::Session::Codec> codecs = medium.codecs();
        for (const resip::SdpContents::Session::Codec& offered : codecs)
        {
            const int payload = offered.payloadType();
            const std::string& name = offered.getName().str();
            if (isTelephoneEvent(name))
            {
                // The engine's own telephone-event record takes over the number the SDP uses,
                // because rfc2833DtmfMediaEngineCodec() returns it for use with this peer.
                mRfc2833DtmfSupported = true;
                mRfc2833DtmfPayloadValue = payload;
                mRfc2833DtmfMediaEngineCodec.pltype = payload;
                // Events and comfort noise carry no voice: never the call's codec.
                continue;
            }
            if (isComfortNoise(name))
            {
                mComfortNoiseSupported = true;
                mComfortNoisePayloadValue = payload;
                continue;
            }
            for (MediaEngine::BrevCodecInst& engine : engineCodecs)
            {
                if (strcasecmp(engine.plname, name.c_str()) != 0)
                    continue;
                // The lowest engine preference wins across all media lines, and on a tie the codec
                // met first stays. With preferences 3, 1 and 1 in SDP order, the first is chosen,
                // the second replaces it and the third is skipped.
                if (mCodecSelection &&
                    engine.preference >= mCodecSelection->mMediaEngineCodec.preference)
                    continue;
                delete mCodecSelection;
                // The constructor wants a pointer to a non-const media line and copies what it
                // points to, so a local copy is enough.
                resip::SdpContents::Session::Medium line = medium;
                const unsigned rtpPort = static_cast<unsigned>(medium.port());
                const unsigned rtcpPort = rtcpPortOf(medium);
                // A differing number must be kept beside the engine's: if the engine has 97 and
                // the SDP says 103, the selection gets mDynamicPayload true, mPayloadType 103 and
                // mMediaEnginePayloadType 97.
                if (engine.pltype == payload)
                    mCodecSelection =
                        new CodecSelection(&engine, &line, address, rtpPort, rtcpPort, mIsOffer);
                else
                    mCodecSelection = new CodecSelection(&engine, &line, address, rtpPort, rtcpPort,
                                                         true, payload, mIsOffer);
                DebugLog(<< "parseSdp(): selected " << engine.plname << " pltype " << payload
                         << " (engine " << engine.pltype << ") at " << address << ":" << rtpPort
                         << " rtcp " << rtcpPort);
            }
        }
    }

    // Finding no common codec does not fail the parse. The selection stays null, which finalize()
    // and isOnRfc3264Hold() check for.
    mParsed = true;
    if (!mCodecSelection)
        DebugLog(<< "parseSdp(): no common codec");
    return false;
}

bool CallStateSdp::finalize(CallStateSdp* remote, char* err)
{
    resip::ReadLock lock(*mLock);
    clearErr(err);
    if (!mParsed)
    {
        mFinalized = false;
        setErr(err, "sdp has not been parsed to finalzie!");
        ErrLog(<< "finalize(): " << err);
        return true;
    }
    // Exactly one pair must be left to receive the codec: none, several or an empty first slot all
    // end here. numberOfConnections() takes no lock, so it can be called with mLock held.
    if (numberOfConnections() != 1 || !mOfferedConnections || !mOfferedConnections[0])
    {
        mFinalized = false;
        setErr(err, "too many connections in SDP to finalize! narrow first");
        ErrLog(<< "finalize(): " << err);
        return true;
    }
    mFinalized = true;
    CodecSelection* selection = remote ? remote->codecSelection(err) : nullptr;
    if (!selection)
    {
        ErrLog(<< "finalize(): remote codec null! ");
        return true;
    }
    // UdpConnectionPair stores this pointer and not a copy, so the remote record must outlive the
    // pair's use of it, up to the pair's reset().
    if (mOfferedConnections[0]->setSendCodec(selection, err))
    {
        ErrLog(<< "finalize(): " << err);
        return true;
    }
    return false;
}

// The selection stays owned by this record. The lock covers the reading of the pointer, not the
// caller's later use of it.
CodecSelection* CallStateSdp::codecSelection(char* /*err*/)
{
    resip::ReadLock lock(*mLock);
    return mCodecSelection;
}

bool CallStateSdp::rfc2833DtmfSupported()
{
    resip::ReadLock lock(*mLock);
    return mRfc2833DtmfSupported;
}

// Gives 0 when no telephone-event was found, so ask rfc2833DtmfSupported() first.
int CallStateSdp::rfc2833DtmfPayloadValue()
{
    resip::ReadLock lock(*mLock);
    return mRfc2833DtmfPayloadValue;
}

// The copy carries the SDP's payload number once a telephone-event was found, otherwise the
// engine's own.
MediaEngine::BrevCodecInst CallStateSdp::rfc2833DtmfMediaEngineCodec()
{
    resip::ReadLock lock(*mLock);
    return mRfc2833DtmfMediaEngineCodec;
}

bool CallStateSdp::comfortNoiseSupported()
{
    resip::ReadLock lock(*mLock);
    return mComfortNoiseSupported;
}

int CallStateSdp::comfortNoisePayloadValue()
{
    resip::ReadLock lock(*mLock);
    return mComfortNoisePayloadValue;
}

bool CallStateSdp::inBandDtmfSupported()
{
    resip::ReadLock lock(*mLock);
    char value[128];
    char err[kErrSize];
    std::memset(value, 0, sizeof(value));
    std::memset(err, 0, sizeof(err));
    // The answer comes from a property and not from the SDP. If the property cannot be read,
    // in-band DTMF counts as supported; if it can, only "1" does.
    if (CBrevantoAPI::getPropertyValue("audio::event::dtmf_ib", value, sizeof(value), err))
    {
        StackLog(<< "inBandDtmfSupported(): " << err);
        return true;
    }
    return std::strcmp(value, "1") == 0;
}

bool CallStateSdp::isOnRfc3264Hold()
{
    resip::ReadLock lock(*mLock);
    // Hold is recognised by the address of the chosen media line alone. Without a selection the
    // answer is false.
    return mCodecSelection && mCodecSelection->mAddress == "0.0.0.0";
}

unsigned int CallStateSdp::numberOfConnections()
{
    return mNumberOfConnections;
}

Connection** CallStateSdp::offeredConnections()
{
    return mOfferedConnections;
}

// The record takes over the array, which must come from new[] because the destructor uses
// delete[]. n must be its real length, since the destructor and setConnection() go by it.
void CallStateSdp::offeredConnections(unsigned int n, Connection** array)
{
    mNumberOfConnections = n;
    mOfferedConnections = array;
}

// An index out of range is ignored. The pair that was in the slot is not given back to the pool
// here.
void CallStateSdp::setConnection(unsigned int index, Connection* connection)
{
    if (mOfferedConnections && index < mNumberOfConnections)
        mOfferedConnections[index] = connection;
}

resip::SdpContents* CallStateSdp::sdp()
{
    return mSdp;
}

} // namespace brevanto
