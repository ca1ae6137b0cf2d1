// The RTP audio stream of one call: joins the call's voice channel, its media
// connection pair and the negotiated local and remote SDP records. Starting
// it sets SRTP, comfort noise and the receive payload numbers on the channel,
// gives the pair its send codec (and the peer's local address for a
// rendezvous), binds the channel to the pair and starts the media; a
// re-INVITE redirects it; the end of the call stops it.
//
// None of the pointers is owned: the call record owns the SDP records and the
// rendezvous parameters, the pool owns the pair. The stream has no lock; it
// is used by the thread that holds its call record checked out.
#pragma once

#include "CallManager.h"
#include "MediaEngine.h"

namespace brevanto
{

class CallStateSdp;
class Connection;

class CallManager::CallState::MediaStream
{
public:
    MediaStream(MediaEngine* engine, CallStateSdp* localSdp, CallStateSdp* remoteSdp, bool secure,
                int channelId, bool rendezvous, PeerRendezvousParams* params);
    MediaStream(const MediaStream&) = delete;
    MediaStream& operator=(const MediaStream&) = delete;

    // Starts the stream. With rendezvousFallback true the start goes on over
    // the pair as it is when the pair refuses the peer's local address; the
    // flag is false on return when that happened.
    bool start(bool& rendezvousFallback, char* err);
    // Applies a re-INVITE's SDP to the running stream; SRTP keeps its setting
    // and no rendezvous is made (the two flags are not read).
    bool redirect(CallStateSdp* sdp, bool secure, bool rendezvous, char* err);
    // Stops playout, sending and the pair and restores the receive payload
    // number; always false, the buffer keeps the last step's text.
    bool stop(char* err);

    // Whether the channel's media are encrypted (fixed at construction).
    bool secure() const { return mSecure; }
    // The pair bound by the last start (null before).
    Connection* connection() const { return mConnection; }
    // Points the stream at the call's current SDP records and rendezvous
    // parameters before a new start.
    void setSdps(CallStateSdp* localSdp, CallStateSdp* remoteSdp, PeerRendezvousParams* params);

private:
    // SRTP, comfort noise, receive payload numbers and telephone events for
    // the current remote SDP.
    bool applyRemoteSdp(char* err);

    bool mSecure;
    Connection* mConnection;
    CallStateSdp* mLocalSdp;
    CallStateSdp* mRemoteSdp;
    MediaEngine* mMediaEngine;
    int mChannelId;
    bool mRendezvous;
    PeerRendezvousParams* mPeerRendezvousParams;
    bool mDynRecPayloadSet;
    MediaEngine::BrevCodecInst mRecCodec;
};

} // namespace brevanto
