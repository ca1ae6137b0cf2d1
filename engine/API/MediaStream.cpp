// The call's RTP audio stream: start, redirect and stop.
#include "MediaStream.h"

#include "CallStateInternal.h"
#include "CallStateSdp.h"
#include "CodecSelection.h"
#include "Connection.h"
#include "resip/rutil/Log.h"

#include <cstdio>
#include <cstring>

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::APP

namespace brevanto
{

using callstate::clearErr;
using callstate::kErrSize;
using callstate::setErr;

typedef CallManager::CallState::MediaStream Stream;

// The pointers are only stored, since the stream owns none of them. A rendezvous stream without
// parameters is merely logged here; start() is where it becomes an error.
Stream::MediaStream(MediaEngine* engine, CallStateSdp* localSdp, CallStateSdp* remoteSdp,
                    bool secure, int channelId, bool rendezvous, PeerRendezvousParams* params)
    : mSecure(secure), mConnection(nullptr), mLocalSdp(localSdp), mRemoteSdp(remoteSdp),
      mMediaEngine(engine), mChannelId(channelId), mRendezvous(rendezvous),
      mPeerRendezvousParams(params), mDynRecPayloadSet(false)
{
    memset(&mRecCodec, 0, sizeof(mRecCodec));
    if (mRendezvous && !mPeerRendezvousParams)
        ErrLog(<< "MediaStream(): redezvousParams not specified!");
}

// Swaps pointers only; the channel sees nothing of the new records until the next start() applies
// them. The secure flag, channel and rendezvous flag stay as constructed.
void Stream::setSdps(CallStateSdp* localSdp, CallStateSdp* remoteSdp, PeerRendezvousParams* params)
{
    mLocalSdp = localSdp;
    mRemoteSdp = remoteSdp;
    mPeerRendezvousParams = params;
}

// Shared by start() and redirect(). Returns true on failure with the reason in err; settings made
// before the failing step stay on the channel.
bool Stream::applyRemoteSdp(char* err)
{
    if (MediaEngine::toggleSRTPSession(mChannelId, mSecure, err, false))
    {
        ErrLog(<< "MediaStream: error while toggleSRTPSession: " << err);
        return true;
    }
    // Must come before the comfort noise step, which reads the record without a test of its own.
    if (!mRemoteSdp)
    {
        setErr(err, "critical failure. codec selection is null");
        ErrLog(<< "MediaStream: " << err);
        return true;
    }
    if (MediaEngine::setVAD_CNG(mChannelId, mRemoteSdp->comfortNoisePayloadValue(),
                                mRemoteSdp->comfortNoiseSupported(), err))
    {
        ErrLog(<< "MediaStream: " << err);
        return true;
    }

    CodecSelection* remote = mRemoteSdp->codecSelection(err);
    if (!remote)
    {
        setErr(err, "critical failure. codec selection is null");
        ErrLog(<< "MediaStream: " << err);
        return true;
    }
    // May be null. Only the renumbering case below needs the local selection, and it tests for it.
    CodecSelection* local = mLocalSdp ? mLocalSdp->codecSelection(err) : nullptr;
    int kitChannel = MediaEngine::getChannel(mChannelId);
    const bool remoteIsOffer = remote->mIsOffer;

    if (remoteIsOffer && remote->mDynamicPayload)
    {
        // The peer chose the number: receive under it.
        mRecCodec = remote->mediaEngineCodec();
        // Set before the engine call, so stop() restores the number even when this registration
        // fails.
        mDynRecPayloadSet = true;
        bool failed = MediaEngine::setRecPayloadType(kitChannel, &mRecCodec, err);
        // From here on mRecCodec is the record for stop(), no longer what the channel receives
        // under. If the peer offered 104 and the engine's own number is 98, the channel listens
        // for 104 while 98 is kept for the restore.
        mRecCodec.pltype = remote->mMediaEnginePayloadType;
        if (failed)
        {
            ErrLog(<< "MediaStream: " << err);
            return true;
        }
    }
    else if (!remoteIsOffer && remote->mDynamicPayload && local &&
             remote->mPayloadType != local->mPayloadType)
    {
        // The answer gives our dynamic codec another number, say 101 where we offered 97. The call
        // goes on: the channel is registered to receive under 101, and the engine's own number is
        // again kept for stop().
        WarningLog(<< "MediaStream: non rfc 3264 compliant user-agent!");
        mRecCodec = remote->mediaEngineCodec();
        mDynRecPayloadSet = true;
        mRecCodec.pltype = remote->mPayloadType;
        bool failed = MediaEngine::setRecPayloadType(kitChannel, &mRecCodec, err);
        mRecCodec.pltype = remote->mMediaEnginePayloadType;
        if (failed)
        {
            ErrLog(<< "MediaStream: " << err);
            return true;
        }
    }

    // Telephone events (RFC 2833).
    CallStateSdp* dtmfSdp = nullptr;
    // When the peer offered, its record supplies the event number, and without support there the
    // step is skipped. When we offered, our own record supplies it.
    if (remoteIsOffer)
    {
        if (mRemoteSdp->rfc2833DtmfSupported())
            dtmfSdp = mRemoteSdp;
    }
    else
    {
        dtmfSdp = mLocalSdp;
    }
    if (dtmfSdp)
    {
        MediaEngine::BrevCodecInst dtmf = dtmfSdp->rfc2833DtmfMediaEngineCodec();
        // The same record serves both directions. If the receive registration fails, the send
        // number is not set.
        if (MediaEngine::setRecPayloadType(kitChannel, &dtmf, err) ||
            MediaEngine::setDtmfPayloadType(kitChannel, dtmfSdp->rfc2833DtmfPayloadValue(), err))
        {
            ErrLog(<< "MediaStream: " << err);
            return true;
        }
    }
    return false;
}

// Order matters: channel settings, checks of the pair, finalized SDP, optional rendezvous, then
// prepare and start. True means failure.
bool Stream::start(bool& rendezvousFallback, char* err)
{
    clearErr(err);
    if (applyRemoteSdp(err))
        return true;

    // A missing local record ends here too, so the code below can use mLocalSdp freely.
    if (!mLocalSdp || mLocalSdp->numberOfConnections() != 1)
    {
        setErr(err, "invalid number of offered connections in SDP!");
        ErrLog(<< "start(): " << err);
        return true;
    }
    Connection** offered = mLocalSdp->offeredConnections();
    if (!offered || !offered[0])
    {
        setErr(err, "offered connections null!");
        ErrLog(<< "start(): " << err);
        return true;
    }
    Connection* pair = offered[0];

    if (mLocalSdp->finalize(mRemoteSdp, err))
    {
        ErrLog(<< "start(): failed to finalize offer_sdp: " << err);
        return true;
    }

    if (mRendezvous)
    {
        DebugLog(<< "start(): Redezvous this stream");
        bool failed;
        if (!mPeerRendezvousParams)
        {
            setErr(err, "redezvousParams not specified!");
            failed = true;
        }
        else if (mPeerRendezvousParams->rtpPort == 0 || mPeerRendezvousParams->rtpPort > 65534)
        {
            // RTP and RTCP (one above) must both be UDP ports.
            snprintf(err, kErrSize, "invalid rendezvous rtp port %u",
                     static_cast<unsigned>(mPeerRendezvousParams->rtpPort));
            failed = true;
        }
        else
        {
            // RTCP takes the next port: 65534 still passes and gives 65535, while 65535 would need
            // 65536.
            unsigned rtp = mPeerRendezvousParams->rtpPort;
            failed = pair->mutateIf(mPeerRendezvousParams->address, rtp, rtp + 1, err);
        }
        if (failed)
        {
            WarningLog(<< "start(): connection mutate to redezvous failed " << err);
            if (!rendezvousFallback)
                return true;
            rendezvousFallback = false;
            DebugLog(<< "start(): instruct to avoid rendezvous");
            // Wiped so that a start that succeeds after the fallback does not return the
            // rendezvous error.
            clearErr(err);
        }
    }

    if (pair->prepare(mMediaEngine, mChannelId, err))
    {
        ErrLog(<< "start(): " << err);
        return true;
    }
    bool failed = pair->startStream(err);
    // Kept even when startStream() failed, so that stop() can still stop and reset the pair.
    mConnection = pair;
    if (failed)
        ErrLog(<< "start(): " << err);
    return failed;
}

// The new record replaces the old one before it is checked and stays in place after a failure.
bool Stream::redirect(CallStateSdp* sdp, bool, bool, char* err)
{
    clearErr(err);
    mRemoteSdp = sdp;
    if (applyRemoteSdp(err))
        return true;
    if (!mConnection)
    {
        // A stream whose start never reached its pair has nothing to move.
        setErr(err, "no media stream to redirect");
        ErrLog(<< "redirect(): " << err);
        return true;
    }
    // applyRemoteSdp() has already refused a null record, so mRemoteSdp can be used here.
    bool failed = mConnection->redirectStream(mRemoteSdp->codecSelection(err), err);
    if (failed)
        ErrLog(<< "redirect(): " << err);
    return failed;
}

// A failing step is logged and the next one still runs, so one error does not keep the rest of the
// stream alive.
bool Stream::stop(char* err)
{
    clearErr(err);
    int kitChannel = MediaEngine::getChannel(mChannelId);
    // Playout first, then sending, then the pair under them.
    if (MediaEngine::stopPlayout(kitChannel, err))
        ErrLog(<< "stop(): Error while trying to stop listen to media! (" << err << ") in "
               << __FUNCTION__);
    if (MediaEngine::stopSend(kitChannel, err))
        ErrLog(<< "stop(): Error while trying to stop sending media! (" << err << ") in "
               << __FUNCTION__);
    if (mConnection)
    {
        if (mConnection->stopStream(err))
            ErrLog(<< "stop(): " << err);
    }
    else
        DebugLog(<< "stop(): no media streams to stop");
    // Runs only if applyRemoteSdp() renumbered the codec. mRecCodec holds the engine's own number
    // by now, and clearing the flag keeps a second stop() from repeating the step.
    if (mDynRecPayloadSet)
    {
        DebugLog(<< "stop(): restore dyn_rec_payload to: " << mRecCodec.pltype);
        if (MediaEngine::setRecPayloadType(kitChannel, &mRecCodec, err))
            ErrLog(<< "stop(): " << err);
        mDynRecPayloadSet = false;
    }
    // The reset waits until the stream on the pair has been stopped. mConnection keeps its value.
    if (mConnection)
    {
        if (mConnection->reset(err))
            ErrLog(<< "stop(): " << err);
    }
    else
        DebugLog(<< "stop(): no media streams to stop");
    return false;
}

// Deletes only the stream object; the SDP records and the pair live on. The class has no
// destructor that stops media, so a running stream needs stop() first.
void CallManager::CallState::freeMediaStream()
{
    delete mMediaStream;
    mMediaStream = nullptr;
}

} // namespace brevanto
