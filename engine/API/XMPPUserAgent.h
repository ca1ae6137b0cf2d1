// The primary account's XMPP side, as the account shutdown thread uses it.
#pragma once

namespace brevanto
{

class XMPPUserAgent
{
public:
    virtual ~XMPPUserAgent() = default;
    // Removes its handlers, stops and joins the XMPP client thread, then
    // disconnects and deletes the client; result 0.
    virtual int shutdown() = 0;
};

} // namespace brevanto
