// Storing the peer's SDP and the SDP of a re-INVITE, with the check whether
// the peer can be reached on the local network (rendezvous).
#include "CallManager.h"

#include "CallStateInternal.h"
#include "CallStateSdp.h"
#include "Rendezvous.h"
#include "resip/rutil/Log.h"

#include <cstdio>
#include <cstring>
#include <string>

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::APP

namespace brevanto
{

namespace
{
using callstate::clearErr;
using callstate::kErrSize;

// The peer's RTCP port is its RTP port + 1; both must be UDP ports.
const unsigned int kMaxRendezvousRtpPort = 65534;
const unsigned int kMaxPort = 65535;

// Reads the rendezvous header of a peer's SDP (its "i=" line) and, when it
// names ports, asks the local-network discovery whether the peer is near by.
void checkRendezvous(CallStateSdp* sdp, const resip::SipMessage* invite, bool& rendezvous,
                     CallManager::CallState::PeerRendezvousParams*& params,
                     EventListeners* listeners, unsigned int ua, const char* function)
{
    char err[kErrSize] = {0};
    std::string info = sdp->sdp()->session().information().c_str();
    std::string address = "0.0.0.0";
    unsigned sipPort = 0;
    unsigned rtpPort = 0;
    if (Rendezvous::parseRendezvousHeader(info.c_str(), address, sipPort, rtpPort, err))
    {
        DebugLog(<< function << "(): " << err);
        return;
    }
    if (sipPort == 0 || rtpPort == 0)
        return;
    if (sipPort > kMaxPort || rtpPort > kMaxRendezvousRtpPort)
    {
        // Peer-supplied ports end up in 16-bit fields: refuse what does not fit.
        ErrLog(<< function << "(): invalid rendezvous ports (sip " << sipPort << ", rtp " << rtpPort
               << "): rendezvous refused");
        return;
    }

    std::string user;
    std::string host;
    if (invite && invite->exists(resip::h_To))
    {
        user = invite->header(resip::h_To).uri().user().c_str();
        host = invite->header(resip::h_To).uri().host().c_str();
    }

    rendezvous = false;
    char resolved[32] = {0};
    unsigned short port = 0;
    if (Rendezvous::serviceResolve(user.c_str(), host.c_str(), &rendezvous, resolved,
                                   sizeof(resolved), &port, err))
    {
        ErrLog(<< function << "(): dnssd service resolve failed with  " << err);
        rendezvous = false;
        return;
    }
    if (rendezvous)
    {
        auto* fresh = new CallManager::CallState::PeerRendezvousParams();
        fresh->rtpPort = rtpPort;
        snprintf(fresh->address, sizeof(fresh->address), "%s", resolved);
        delete params;
        params = fresh;
        callstate::fireCallEvent(listeners, ua, SIPSSS_RENDEZVOUS_SESSION, invite);
    }
    else
    {
        callstate::fireCallEvent(listeners, ua, SIPSSS_NON_RENDEZVOUS_SESSION, invite);
    }
}
} // namespace

typedef CallManager::CallState CS;

bool CS::setRemoteSdp(const resip::SdpContents& sdp, char* err)
{
    clearErr(err);
    resip::Lock lock(mRemoteSdpMutex, resip::VOCAL_LOCK);
    delete mRemoteSdp;
    mRemoteSdp = new CallStateSdp(sdp, !mOutbound);
    if (!mIceSupport)
        checkRendezvous(mRemoteSdp, getInviteSipMessage(), mRendezvous, mPeerRendezvousParams,
                        mEventListeners, mUaId, "setRemoteSdp");
    if (mOutbound)
        return false;

    bool failed = mRemoteSdp->parseSdp(err);
    if (failed)
    {
        ErrLog(<< "setRemoteSdp(): " << err);
        callstate::fireCallEvent(mEventListeners, mUaId, BREVSS_CODEC_SELECTION_FAILED,
                                 getInviteSipMessage());
    }
    else
    {
        callstate::fireCallEvent(mEventListeners, mUaId, BREVSS_CODEC_SELECTION_OK,
                                 getInviteSipMessage());
    }
    return failed;
}

bool CS::setReinviteSdp(const resip::SdpContents& sdp, char* err)
{
    clearErr(err);
    resip::Lock lock(mReinviteSdpMutex, resip::VOCAL_LOCK);
    delete mReinviteSdp;
    mReinviteSdp = new CallStateSdp(sdp, true);
    if (!mIceSupport)
        checkRendezvous(mReinviteSdp, getInviteSipMessage(), mRendezvous, mPeerRendezvousParams,
                        mEventListeners, mUaId, "setReinviteSdp");
    return false;
}

} // namespace brevanto
