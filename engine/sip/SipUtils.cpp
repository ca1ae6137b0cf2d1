/*
 * Splits SIP URI texts by plain searching and tells whether a URI belongs to the account's own
 * realm. init() has to run before the realm checks, as they compare with the static mSipRealm,
 * which is empty until then.
 */
#include "sip/SipUtils.h"

#include "resip/rutil/Log.h"

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TEST

namespace brevanto
{

std::string SipUtils::mSipRealm;
std::string SipUtils::mXmppRealm;
bool SipUtils::mInitialized = false;

void SipUtils::init(const std::string& sipRealm, const std::string& xmppRealm)
{
    mSipRealm = sipRealm;
    mXmppRealm = xmppRealm;
    mInitialized = true;
}

SipUtils::SipUriParsed* SipUtils::parseSipUri(const std::string& uri)
{
    std::string::size_type at = uri.find('@');
    std::string::size_type scheme = uri.find("sip:");
    if (scheme == std::string::npos)
        scheme = uri.find("SIP:");
    SipUriParsed* p = new SipUriParsed;
    p->sip_uri = uri;
    if (at != std::string::npos)
    {
        // Without a scheme, "100@host" gives user "100". With one, "sip:100@host" has its "@" at
        // 7, so three characters are taken from position 4.
        if (scheme == std::string::npos)
            p->user = uri.substr(0, at);
        else if (at > scheme)
            p->user = uri.substr(scheme + 4, at - (scheme + 4));
        else
            p->user = uri.substr(scheme + 4);
        p->server = uri.substr(at + 1);
    }
    else
    {
        p->user = scheme == std::string::npos ? uri : uri.substr(scheme + 4);
    }
    if (p->user.empty())
    {
        p->invalid = true;
        ErrLog(<< "parseSipUri(): "
               << "invalid SIP URI!");
    }
    DebugLog(<< "parseSipUri(): "
             << "parsed: user: " << p->user << " server: " << p->server << " sip_uri: " << uri);
    return p;
}

bool SipUtils::isIntraDomainSipUri(SipUriParsed* parsed)
{
    if (!parsed)
        return false;
    // A bare number has no server and counts as local. Otherwise the server text must equal the
    // realm exactly, letter case and any port included.
    return parsed->server.empty() || parsed->server == mSipRealm;
}

bool SipUtils::isIntraDomainSipUri(const std::string& uri)
{
    SipUriParsed* p = parseSipUri(uri);
    bool r = isIntraDomainSipUri(p);
    delete p;
    return r;
}

} // namespace brevanto
