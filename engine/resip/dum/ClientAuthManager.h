// Digest authentication (RFC 2617 / RFC 3261 22) of the requests of a dialog
// set: MD5, with or without qop=auth, for 401 (WWW-Authenticate) and 407
// (Proxy-Authenticate) challenges. A challenge is answered once: when the
// same nonce is challenged again (and not marked stale) the request fails.
#pragma once

#include <map>

#include "resip/dum/Profile.h"
#include "resip/stack/SipMessage.h"

namespace resip
{

class ClientAuthManager
{
public:
    virtual ~ClientAuthManager();

    // Called for a 401 or 407 to origRequest. True when the credentials were
    // added to origRequest (its CSeq and Via branch are the caller's to renew).
    virtual bool handle(UserProfile& profile, SipMessage& origRequest, const SipMessage& response);
    // Adds the credentials of earlier challenges of the same Call-ID to a
    // later request (a refresh, a BYE).
    virtual void addAuthentication(SipMessage& request);
    // Forgets what was learned for the Call-ID (the dialog set ended).
    virtual void dialogSetDestroyed(const Data& callId);

    // The digest response value.
    static Data makeResponseDigest(const Data& user, const Data& realm, const Data& password,
                                   const Data& method, const Data& uri, const Data& nonce,
                                   const Data& qop = Data::Empty, const Data& cnonce = Data::Empty,
                                   const Data& nc = Data::Empty);

private:
    struct Challenge
    {
        bool proxy = false;
        Data realm;
        Data nonce;
        Data opaque;
        Data algorithm;
        bool qopAuth = false;
        Data user;
        Data password;
        unsigned nonceCount = 0;
        Data cnonce;
    };
    // Call-ID -> realm -> the challenge last answered.
    std::map<Data, std::map<Data, Challenge>> mChallenges;
    void addAuthorization(SipMessage& request, Challenge& c);
};

} // namespace resip
