// The SIP realm of the running account and a plain split of SIP URI texts
// into user and server, without the stack's parser.
#pragma once

#include <string>

namespace brevanto
{

class SipUtils
{
public:
    struct SipUriParsed
    {
        std::string user;     // without scheme
        std::string server;   // everything after the first "@"; empty without one
        std::string sip_uri;  // the whole text
        bool invalid = false; // user is empty
    };

    static void init(const std::string& sipRealm, const std::string& xmppRealm);
    // Never null; the caller deletes the record.
    static SipUriParsed* parseSipUri(const std::string& uri);
    static bool isIntraDomainSipUri(SipUriParsed* parsed);
    static bool isIntraDomainSipUri(const std::string& uri);

    static std::string mSipRealm;
    static std::string mXmppRealm;
    static bool mInitialized;
};

} // namespace brevanto
