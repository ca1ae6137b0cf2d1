/*
 * Records the identity and route of a dialog and tests whether later messages belong to it. The
 * local side changes place: a request from the peer carries our tag in To, a response to our own
 * request carries it in From. fromResponse leaves callId and localTag alone, so these must be set
 * beforehand.
 */
#include "resip/dum/DialogState.h"

namespace resip
{

namespace
{
Data tagOf(const NameAddr& na)
{
    return na.exists(p_tag) ? na.param(p_tag) : Data::Empty;
}
NameAddr withoutTag(NameAddr na)
{
    if (na.exists(p_tag))
        na.remove(p_tag);
    return na;
}
} // namespace

bool DialogState::matchesRequest(const SipMessage& req) const
{
    if (!req.exists(h_CallId) || !req.exists(h_To) || !req.exists(h_From))
        return false;
    if (req.header(h_CallId).value() != callId)
        return false;
    if (tagOf(req.header(h_To)) != localTag)
        return false;
    // Until the remote tag is known, any From tag is accepted.
    return remoteTag.empty() || tagOf(req.header(h_From)) == remoteTag;
}

bool DialogState::matchesResponse(const SipMessage& rsp) const
{
    if (!rsp.exists(h_CallId) || !rsp.exists(h_From))
        return false;
    // The To tag is not compared, so answers from several forks of one request all match.
    return rsp.header(h_CallId).value() == callId && tagOf(rsp.header(h_From)) == localTag;
}

void DialogState::fromRequest(const SipMessage& req, const Data& ourTag)
{
    callId = req.header(h_CallId).value();
    localTag = ourTag;
    remoteTag = tagOf(req.header(h_From));
    localNameAddr = withoutTag(req.header(h_To));
    remoteNameAddr = withoutTag(req.header(h_From));
    if (req.exists(h_Contacts) && !req.header(h_Contacts).empty())
        remoteTarget = req.header(h_Contacts).front().uri();
    else
        remoteTarget = req.header(h_From).uri();
    // Record-Route order is kept here and reversed in fromResponse: A, B in a response becomes B,
    // A, nearest hop first.
    routeSet.clear();
    if (req.exists(h_RecordRoutes))
        for (const NameAddr& rr : req.header(h_RecordRoutes))
            routeSet.push_back(rr);
    remoteCSeq = req.header(h_CSeq).sequence();
    remoteCSeqSet = true;
    peer = req.getSource();
}

void DialogState::fromResponse(const SipMessage& rsp)
{
    remoteTag = tagOf(rsp.header(h_To));
    if (rsp.exists(h_Contacts) && !rsp.header(h_Contacts).empty())
        remoteTarget = rsp.header(h_Contacts).front().uri();
    // Without Record-Route the earlier route set stays.
    if (rsp.exists(h_RecordRoutes))
    {
        routeSet.clear();
        const NameAddrs& rrs = rsp.header(h_RecordRoutes);
        for (auto it = rrs.end(); it != rrs.begin();)
            routeSet.push_back(*--it);
    }
    peer = rsp.getSource();
}

} // namespace resip
