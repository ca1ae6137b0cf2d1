/*
 * Answers digest challenges and remembers them by Call-ID and realm. handle() picks the challenges
 * it can answer, stores each with its credentials and lets addAuthentication write the headers.
 * Later requests of the same Call-ID go straight to addAuthentication, which reuses the stored
 * nonces and advances their counts. dialogSetDestroyed drops this memory, after which a challenge
 * counts as the first again.
 */
#include "resip/dum/ClientAuthManager.h"

#include "resip/rutil/Log.h"
#include "resip/rutil/Random.h"

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::DUM

namespace resip
{

namespace
{
// Null means the parameter is absent, which differs from present but empty: a challenge without
// qop is answered the old way, while one with an empty qop is skipped.
const Data* paramOf(const Auth& a, const char* name)
{
    for (const Parameters::Param& p : a.params().list())
        if (p.name.caseInsensitiveEquals(name))
            return &p.value;
    return nullptr;
}

// Fills eight digits from the right, low four bits first: 1 gives 00000001 and 26 gives 0000001a.
Data hexCount(unsigned n)
{
    static const char digits[] = "0123456789abcdef";
    char buf[9];
    for (int i = 7; i >= 0; --i, n >>= 4)
        buf[i] = digits[n & 0xf];
    buf[8] = 0;
    return Data(buf);
}
} // namespace

ClientAuthManager::~ClientAuthManager() = default;

Data ClientAuthManager::makeResponseDigest(const Data& user, const Data& realm,
                                           const Data& password, const Data& method,
                                           const Data& uri, const Data& nonce, const Data& qop,
                                           const Data& cnonce, const Data& nc)
{
    Data ha1 = (user + ":" + realm + ":" + password).md5();
    Data ha2 = (method + ":" + uri).md5();
    // Without qop, cnonce and nc do not enter the hash, so whatever the caller passes for them has
    // no effect.
    if (qop.empty())
        return (ha1 + ":" + nonce + ":" + ha2).md5();
    return (ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2).md5();
}

bool ClientAuthManager::handle(UserProfile& profile, SipMessage& origRequest,
                               const SipMessage& response)
{
    int code = response.header(h_StatusLine).statusCode();
    if (code != 401 && code != 407)
        return false;
    bool proxy = code == 407;
    const Auths& challenges =
        proxy ? response.header(h_ProxyAuthenticates) : response.header(h_WWWAuthenticates);
    Data callId = origRequest.header(h_CallId).value();
    // This creates an entry even if no challenge gets answered; addAuthentication treats an empty
    // one like a missing one.
    auto& known = mChallenges[callId];
    bool answered = false;
    // Each challenge is judged alone: a skipped one does not stop the rest, and one answered
    // challenge is enough for success.
    for (const Auth& a : challenges)
    {
        if (!a.scheme().caseInsensitiveEquals("Digest"))
            continue;
        const Data* realm = paramOf(a, "realm");
        const Data* nonce = paramOf(a, "nonce");
        if (!realm || !nonce)
            continue;
        const Data* algorithm = paramOf(a, "algorithm");
        // A missing algorithm counts as MD5. Others, such as MD5-sess, are skipped because
        // makeResponseDigest computes plain MD5 only.
        if (algorithm && !algorithm->caseInsensitiveEquals("MD5"))
            continue;
        const Data* qop = paramOf(a, "qop");
        bool qopAuth = false;
        if (qop)
        {
            // a list such as "auth,auth-int"
            Data list = qop->lowercased();
            std::size_t pos = 0;
            // For "auth,auth-int" the first comma is at 4, giving "auth"; pos moves to 5 and the
            // rest, "auth-int", ends the loop. Items are compared whole, so "auth-int" does not
            // pass for "auth".
            while (pos <= list.size())
            {
                std::size_t comma = list.find(',', pos);
                Data item = list.substr(pos, comma == Data::npos ? Data::npos : comma - pos);
                Data trimmed;
                for (std::size_t i = 0; i < item.size(); ++i)
                    if (item[i] != ' ' && item[i] != '\t')
                        trimmed += item[i];
                if (trimmed == "auth")
                    qopAuth = true;
                if (comma == Data::npos)
                    break;
                pos = comma + 1;
            }
            if (!qopAuth)
                continue; // only auth-int offered
        }
        const Data* stale = paramOf(a, "stale");
        auto it = known.find(*realm);
        // Tested before stale, so a repeated nonce is refused even when marked stale=true. This
        // keeps a request from being resent forever with the same answer.
        if (it != known.end() && it->second.nonce == *nonce)
        {
            InfoLog(<< "handle(): challenge for realm " << *realm << " answered already; failing");
            continue;
        }
        // The proxy test lets a 407 be answered after a 401 for the same realm, or the reverse;
        // the new challenge then replaces the stored one.
        if (it != known.end() && !(stale && stale->caseInsensitiveEquals("true")) &&
            it->second.proxy == proxy)
        {
            // a new nonce without stale=true: the credentials were refused
            InfoLog(<< "handle(): credentials for realm " << *realm << " refused");
            continue;
        }
        UserProfile::DigestCredential cred;
        if (!profile.getDigestCredential(*realm, cred))
        {
            InfoLog(<< "handle(): no credentials for realm " << *realm);
            continue;
        }
        Challenge c;
        c.proxy = proxy;
        c.realm = *realm;
        c.nonce = *nonce;
        if (const Data* opaque = paramOf(a, "opaque"))
            c.opaque = *opaque;
        if (algorithm)
            c.algorithm = *algorithm;
        c.qopAuth = qopAuth;
        c.user = cred.user;
        c.password = cred.password;
        c.cnonce = Random::getRandomHex(8);
        // Overwrites the realm's earlier entry, so the nonce count starts at 0 again with the new
        // nonce.
        known[*realm] = c;
        answered = true;
    }
    if (!answered)
        return false;
    addAuthentication(origRequest);
    return true;
}

// Takes the challenge by reference because the raised nonceCount must persist: a server may refuse
// a count it has already seen for the nonce.
void ClientAuthManager::addAuthorization(SipMessage& request, Challenge& c)
{
    Auth auth;
    auth.scheme() = "Digest";
    // The same text goes into the hash and the uri parameter. The request line must be final by
    // now, since a later change would no longer fit the response.
    Data uri = request.header(h_RequestLine).uri().toData();
    Data method = getMethodName(request.header(h_RequestLine).method());
    Parameters& p = auth.params();
    p.set("username", c.user, true);
    p.set("realm", c.realm, true);
    p.set("nonce", c.nonce, true);
    p.set("uri", uri, true);
    Data response;
    if (c.qopAuth)
    {
        Data nc = hexCount(++c.nonceCount);
        response = makeResponseDigest(c.user, c.realm, c.password, method, uri, c.nonce, "auth",
                                      c.cnonce, nc);
        p.set("response", response, true);
        p.set("cnonce", c.cnonce, true);
        p.set("nc", nc);
        p.set("qop", "auth");
    }
    else
    {
        response = makeResponseDigest(c.user, c.realm, c.password, method, uri, c.nonce);
        p.set("response", response, true);
    }
    // Algorithm and opaque are sent back only if the challenge carried a value for them.
    if (!c.algorithm.empty())
        p.set("algorithm", c.algorithm);
    if (!c.opaque.empty())
        p.set("opaque", c.opaque, true);
    if (c.proxy)
        request.header(h_ProxyAuthorizations).push_back(auth);
    else
        request.header(h_Authorizations).push_back(auth);
}

void ClientAuthManager::addAuthentication(SipMessage& request)
{
    auto it = mChallenges.find(request.header(h_CallId).value());
    if (it == mChallenges.end() || it->second.empty())
        return;
    // A resent request still carries its old credentials; without this removal they would pile up
    // beside the new ones.
    request.remove(h_Authorizations);
    request.remove(h_ProxyAuthorizations);
    // ACK and CANCEL get no new credentials. The test follows the removal, so headers copied from
    // an INVITE are dropped as well.
    if (request.method() == ACK || request.method() == CANCEL)
        return;
    for (auto& kv : it->second)
        addAuthorization(request, kv.second);
}

void ClientAuthManager::dialogSetDestroyed(const Data& callId)
{
    mChallenges.erase(callId);
}

} // namespace resip
