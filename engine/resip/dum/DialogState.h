// The identity and sequencing of one dialog (or of the requests of one
// registration): Call-ID, tags, the local and remote addresses, the remote
// target, the route set and the CSeq numbers.
#pragma once

#include "resip/stack/SipMessage.h"

namespace resip
{

struct DialogState
{
    Data callId;
    Data localTag;
    Data remoteTag;
    NameAddr localNameAddr;  // our From (without tag)
    NameAddr remoteNameAddr; // our To (without tag)
    NameAddr localContact;
    Uri remoteTarget;
    NameAddrs routeSet;
    uint32_t localCSeq = 0;
    uint32_t remoteCSeq = 0;
    bool remoteCSeqSet = false;
    Tuple peer; // where the peer's last message came from

    bool matchesRequest(const SipMessage& req) const;  // by Call-ID and tags
    bool matchesResponse(const SipMessage& rsp) const; // by Call-ID and From tag
    // Takes the dialog from a request received (UAS side).
    void fromRequest(const SipMessage& req, const Data& ourTag);
    // Completes the dialog from a dialog-forming response (UAC side).
    void fromResponse(const SipMessage& rsp);
};

} // namespace resip
