/*
 * Stores settings in layers, so that a value missing in one profile can come from its base
 * profile. The general profile does this for times, proxies and overrides with macro-made getters
 * that call the same getter on the base. The user level adds a default From address and
 * credentials per realm, and looks these up in the base only where that is a user profile too. The
 * master level holds the supported methods, MIME types and tokens and answers from its own lists
 * alone.
 */
#include "resip/dum/Profile.h"

#include <algorithm>

#include "resip/rutil/Log.h"

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::DUM

namespace resip
{

Profile::Profile()
{
    // Only the value is filled in and the set flag is left alone, so this hour is a default and
    // not an explicit setting.
    mDefaultRegistrationTime.value = 3600;
    mDefaultSubscriptionTime.value = 3600;
}

Profile::Profile(SharedPtr<Profile> baseProfile) : Profile()
{
    // The delegated constructor has already filled in the defaults, so a profile with a base
    // starts from the same values as one without.
    mBaseProfile = std::move(baseProfile);
}

Profile::~Profile() = default;

// Makes a setter and getter for a plain value. The lambda calls the same getter on the base, so a
// base that has a base itself repeats the lookup one level further up.
#define BRAPI_PROFILE_SETTING(Type, Name, Member)                                                  \
    void Profile::set##Name(Type v)                                                                \
    {                                                                                              \
        store(Member, v);                                                                          \
    }                                                                                              \
    Type Profile::get##Name() const                                                                \
    {                                                                                              \
        return fallThrough(Member, [](const Profile& b) { return b.get##Name(); });                \
    }

BRAPI_PROFILE_SETTING(uint32_t, DefaultRegistrationTime, mDefaultRegistrationTime)
BRAPI_PROFILE_SETTING(int, DefaultRegistrationRetryTime, mDefaultRegistrationRetryTime)
BRAPI_PROFILE_SETTING(uint32_t, DefaultSubscriptionTime, mDefaultSubscriptionTime)
BRAPI_PROFILE_SETTING(int, KeepAliveTimeForDatagram, mKeepAliveTimeForDatagram)
BRAPI_PROFILE_SETTING(int, KeepAliveTimeForStream, mKeepAliveTimeForStream)
#undef BRAPI_PROFILE_SETTING

void Profile::unsetDefaultRegistrationTime()
{
    clear(mDefaultRegistrationTime);
}
void Profile::unsetDefaultRegistrationRetryTime()
{
    clear(mDefaultRegistrationRetryTime);
}

// Makes the getter and a has query; the matching setters stand below. The query answers under the
// lock when the value is set or there is no base, and otherwise asks the base once the inner block
// has released the lock. With no proxy here but one in the base, hasOutboundProxy returns true.
#define BRAPI_PROFILE_OPTIONAL(Type, Name, Member)                                                 \
    const Type Profile::get##Name() const                                                          \
    {                                                                                              \
        return fallThrough(Member, [](const Profile& b) { return b.get##Name(); });                \
    }                                                                                              \
    bool Profile::has##Name() const                                                                \
    {                                                                                              \
        {                                                                                          \
            std::lock_guard<std::mutex> g(mMutex);                                                 \
            if (Member.set || !mBaseProfile)                                                       \
                return Member.set;                                                                 \
        }                                                                                          \
        return mBaseProfile->has##Name();                                                          \
    }

BRAPI_PROFILE_OPTIONAL(Uri, OutboundProxy, mOutboundProxy)
BRAPI_PROFILE_OPTIONAL(Data, UserAgent, mUserAgent)
BRAPI_PROFILE_OPTIONAL(Uri, OverrideHostAndPort, mOverrideHostAndPort)
BRAPI_PROFILE_OPTIONAL(Uri, OverrideRegisterHostAndPort, mOverrideRegisterHostAndPort)
BRAPI_PROFILE_OPTIONAL(Data, OverrideRegisterUser, mOverrideRegisterUser)
#undef BRAPI_PROFILE_OPTIONAL

void Profile::setOutboundProxy(const Uri& uri)
{
    store(mOutboundProxy, uri);
}
void Profile::unsetOutboundProxy()
{
    clear(mOutboundProxy);
}
void Profile::setUserAgent(const Data& ua)
{
    store(mUserAgent, ua);
}
void Profile::unsetUserAgent()
{
    clear(mUserAgent);
}
void Profile::setOverrideHostAndPort(const Uri& hostPort)
{
    DebugLog(<< "setOverrideHostAndPort: " << hostPort);
    store(mOverrideHostAndPort, hostPort);
}
void Profile::unsetOverrideHostAndPort()
{
    clear(mOverrideHostAndPort);
}
void Profile::setOverrideRegisterHostAndPort(const Uri& hostPort)
{
    DebugLog(<< "setOverrideRegisterHostAndPort: " << hostPort);
    store(mOverrideRegisterHostAndPort, hostPort);
}
void Profile::setOverrideRegisterUser(const Data& user)
{
    store(mOverrideRegisterUser, user);
}

// ------------------------------------------------------------------ UserProfile

UserProfile::UserProfile() = default;
UserProfile::UserProfile(SharedPtr<Profile> baseProfile) : Profile(std::move(baseProfile)) {}
UserProfile::~UserProfile() = default;

void UserProfile::setDefaultFrom(const NameAddr& from)
{
    store(mDefaultFrom, from);
}

// Without a base, or with one that is not a user profile, the cast gives null and the own value is
// returned although it was not set.
NameAddr UserProfile::getDefaultFrom() const
{
    std::lock_guard<std::mutex> g(mMutex);
    if (!mDefaultFrom.set)
    {
        auto base = std::dynamic_pointer_cast<UserProfile>(mBaseProfile);
        // The own lock is still held while the base takes its own. Locks thus go from a profile to
        // its base, and code locking the other way round could deadlock.
        if (base)
            return base->getDefaultFrom();
    }
    return mDefaultFrom.value;
}

void UserProfile::setDigestCredential(const Data& realm, const Data& user, const Data& password)
{
    std::lock_guard<std::mutex> g(mMutex);
    // One credential per realm: a second call for the same realm replaces the user and password.
    mCredentials[realm] = DigestCredential{realm, user, password};
}

void UserProfile::clearDigestCredentials()
{
    std::lock_guard<std::mutex> g(mMutex);
    // Empties only this profile's map; a base user profile may still supply credentials
    // afterwards.
    mCredentials.clear();
}

// Searches here first and then up the chain of user profiles, so an own entry hides the base's
// entry for the same realm. When the result is false, out is unchanged.
bool UserProfile::getDigestCredential(const Data& realm, DigestCredential& out) const
{
    std::shared_ptr<UserProfile> base;
    {
        std::lock_guard<std::mutex> g(mMutex);
        auto it = mCredentials.find(realm);
        if (it != mCredentials.end())
        {
            out = it->second;
            return true;
        }
        // The pointer is copied under the lock and used after its release, so this lookup does not
        // hold the mutexes of two levels together.
        base = std::dynamic_pointer_cast<UserProfile>(mBaseProfile);
    }
    return base ? base->getDigestCredential(realm, out) : false;
}

void UserProfile::setInstanceId(const Data& id)
{
    store(mInstanceId, id);
}

// The base is not asked, so an id set only there does not show through here.
const Data UserProfile::getInstanceId() const
{
    std::lock_guard<std::mutex> g(mMutex);
    return mInstanceId.value;
}

// ---------------------------------------------------------------- MasterProfile

MasterProfile::MasterProfile()
{
    // Other methods, such as REFER, count as unsupported until addSupportedMethod is called. SDP
    // is registered for INVITE alone, since MIME types are kept per method.
    mMethods = {INVITE, ACK, CANCEL, OPTIONS, BYE};
    mMimeTypes[INVITE].push_back(Mime("application", "sdp"));
    mLanguages.push_back(Token("en"));
}

MasterProfile::~MasterProfile() = default;

void MasterProfile::addSupportedMethod(MethodTypes method)
{
    std::lock_guard<std::mutex> g(mMutex);
    // Repeated adds change nothing, so a method is not listed twice in getAllowedMethods.
    if (std::find(mMethods.begin(), mMethods.end(), method) == mMethods.end())
        mMethods.push_back(method);
}

bool MasterProfile::isMethodSupported(MethodTypes method) const
{
    std::lock_guard<std::mutex> g(mMutex);
    return std::find(mMethods.begin(), mMethods.end(), method) != mMethods.end();
}

Tokens MasterProfile::getAllowedMethods() const
{
    std::lock_guard<std::mutex> g(mMutex);
    Tokens t;
    for (MethodTypes m : mMethods)
        t.push_back(Token(getMethodName(m)));
    return t;
}

void MasterProfile::addSupportedMimeType(MethodTypes method, const Mime& mimeType)
{
    std::lock_guard<std::mutex> g(mMutex);
    // The first type for a method creates its list here.
    auto& v = mMimeTypes[method];
    if (std::find(v.begin(), v.end(), mimeType) == v.end())
        v.push_back(mimeType);
}

bool MasterProfile::isMimeTypeSupported(MethodTypes method, const Mime& mimeType) const
{
    std::lock_guard<std::mutex> g(mMutex);
    // Uses find because operator[] would insert and cannot be called on a const map; a method
    // without an entry gives false.
    auto it = mMimeTypes.find(method);
    return it != mMimeTypes.end() &&
           std::find(it->second.begin(), it->second.end(), mimeType) != it->second.end();
}

Mimes MasterProfile::getSupportedMimeTypes(MethodTypes method) const
{
    std::lock_guard<std::mutex> g(mMutex);
    // Filled as a copy under the lock, so the caller can read it without locking; it stays empty
    // for a method without an entry.
    Mimes m;
    auto it = mMimeTypes.find(method);
    if (it != mMimeTypes.end())
        for (const Mime& x : it->second)
            m.push_back(x);
    return m;
}

// Makes an add method and a list getter, with an s appended to the name, as in
// getSupportedEncodings. Unlike methods and MIME types, tokens are appended without a duplicate
// check: adding en to a new master profile lists it twice, once from the constructor and once from
// the call.
#define BRAPI_TOKEN_LIST(Name, Member)                                                             \
    void MasterProfile::addSupported##Name(const Token& t)                                         \
    {                                                                                              \
        std::lock_guard<std::mutex> g(mMutex);                                                     \
        Member.push_back(t);                                                                       \
    }                                                                                              \
    Tokens MasterProfile::getSupported##Name##s() const                                            \
    {                                                                                              \
        std::lock_guard<std::mutex> g(mMutex);                                                     \
        Tokens r;                                                                                  \
        for (const Token& x : Member)                                                              \
            r.push_back(x);                                                                        \
        return r;                                                                                  \
    }

BRAPI_TOKEN_LIST(Encoding, mEncodings)
BRAPI_TOKEN_LIST(Language, mLanguages)
BRAPI_TOKEN_LIST(OptionTag, mOptionTags)
#undef BRAPI_TOKEN_LIST

} // namespace resip
