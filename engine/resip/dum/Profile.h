// Settings of the dialog layer. Every setting is a value and a "set" flag; a
// profile whose flag is clear answers with its base profile's value (when it
// has one), else with the default. Reads and writes are serialised by the
// profile's own lock, so the Contact settings may change on the dialog
// thread while other threads build requests.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "resip/rutil/Data.h"
#include "resip/rutil/SharedPtr.h"
#include "resip/stack/Headers.h"
#include "resip/stack/MethodTypes.h"
#include "resip/stack/ParserCategories.h"

namespace resip
{

class Profile
{
public:
    Profile();
    explicit Profile(SharedPtr<Profile> baseProfile);
    virtual ~Profile();

    virtual void setDefaultRegistrationTime(uint32_t secs);
    virtual uint32_t getDefaultRegistrationTime() const;
    virtual void unsetDefaultRegistrationTime();

    virtual void setDefaultRegistrationRetryTime(int secs);
    virtual int getDefaultRegistrationRetryTime() const;
    virtual void unsetDefaultRegistrationRetryTime();

    virtual void setDefaultSubscriptionTime(uint32_t secs);
    virtual uint32_t getDefaultSubscriptionTime() const;

    virtual void setKeepAliveTimeForDatagram(int secs);
    virtual int getKeepAliveTimeForDatagram() const;
    virtual void setKeepAliveTimeForStream(int secs);
    virtual int getKeepAliveTimeForStream() const;

    virtual void setOutboundProxy(const Uri& uri);
    virtual const Uri getOutboundProxy() const;
    virtual bool hasOutboundProxy() const;
    virtual void unsetOutboundProxy();

    virtual void setUserAgent(const Data& userAgent);
    virtual const Data getUserAgent() const;
    virtual bool hasUserAgent() const;
    virtual void unsetUserAgent();

    virtual void setOverrideHostAndPort(const Uri& hostPort);
    virtual bool hasOverrideHostAndPort() const;
    virtual const Uri getOverrideHostAndPort() const;
    virtual void unsetOverrideHostAndPort();

    // The Contact of REGISTER requests, apart from the general override.
    virtual void setOverrideRegisterHostAndPort(const Uri& hostPort);
    virtual bool hasOverrideRegisterHostAndPort() const;
    virtual const Uri getOverrideRegisterHostAndPort() const;
    virtual void setOverrideRegisterUser(const Data& user);
    virtual bool hasOverrideRegisterUser() const;
    virtual const Data getOverrideRegisterUser() const;

    const SharedPtr<Profile>& getBaseProfile() const { return mBaseProfile; }

protected:
    template <class T> struct Setting
    {
        T value{};
        bool set = false;
    };
    // The own value when set, else the base profile's answer, else the own
    // (default) value.
    template <class T, class Getter> T fallThrough(const Setting<T>& s, Getter baseGetter) const
    {
        {
            std::lock_guard<std::mutex> g(mMutex);
            if (s.set || !mBaseProfile)
                return s.value;
        }
        return baseGetter(*mBaseProfile);
    }
    template <class T> void store(Setting<T>& s, const T& v)
    {
        std::lock_guard<std::mutex> g(mMutex);
        s.value = v;
        s.set = true;
    }
    template <class T> void clear(Setting<T>& s)
    {
        std::lock_guard<std::mutex> g(mMutex);
        s.set = false;
    }

    mutable std::mutex mMutex;
    SharedPtr<Profile> mBaseProfile;

private:
    Setting<uint32_t> mDefaultRegistrationTime;
    Setting<int> mDefaultRegistrationRetryTime;
    Setting<uint32_t> mDefaultSubscriptionTime;
    Setting<int> mKeepAliveTimeForDatagram;
    Setting<int> mKeepAliveTimeForStream;
    Setting<Uri> mOutboundProxy;
    Setting<Data> mUserAgent;
    Setting<Uri> mOverrideHostAndPort;
    Setting<Uri> mOverrideRegisterHostAndPort;
    Setting<Data> mOverrideRegisterUser;
};

class UserProfile : public Profile
{
public:
    struct DigestCredential
    {
        Data realm;
        Data user;
        Data password;
    };

    UserProfile();
    explicit UserProfile(SharedPtr<Profile> baseProfile);
    ~UserProfile() override;

    virtual void setDefaultFrom(const NameAddr& from);
    virtual NameAddr getDefaultFrom() const;

    // One credential per realm; a second one for the realm replaces it.
    virtual void setDigestCredential(const Data& realm, const Data& user, const Data& password);
    virtual void clearDigestCredentials();
    // False when no credential is kept for the realm.
    virtual bool getDigestCredential(const Data& realm, DigestCredential& out) const;

    virtual void setInstanceId(const Data& id);
    virtual const Data getInstanceId() const;

private:
    Setting<NameAddr> mDefaultFrom;
    std::map<Data, DigestCredential> mCredentials;
    Setting<Data> mInstanceId;
};

class MasterProfile : public UserProfile
{
public:
    MasterProfile();
    ~MasterProfile() override;

    // Methods in the order they were added; INVITE, ACK, CANCEL, OPTIONS
    // and BYE are there from the start.
    virtual void addSupportedMethod(MethodTypes method);
    virtual bool isMethodSupported(MethodTypes method) const;
    virtual Tokens getAllowedMethods() const;

    // MIME types per method; INVITE starts with application/sdp.
    virtual void addSupportedMimeType(MethodTypes method, const Mime& mimeType);
    virtual bool isMimeTypeSupported(MethodTypes method, const Mime& mimeType) const;
    virtual Mimes getSupportedMimeTypes(MethodTypes method = INVITE) const;

    virtual void addSupportedEncoding(const Token& encoding);
    virtual Tokens getSupportedEncodings() const;
    virtual void addSupportedLanguage(const Token& lang);
    virtual Tokens getSupportedLanguages() const;
    virtual void addSupportedOptionTag(const Token& tag);
    virtual Tokens getSupportedOptionTags() const;

    virtual bool& validateContentEnabled() { return mValidateContent; }
    virtual bool validateContentEnabled() const { return mValidateContent; }
    virtual bool& validateAcceptEnabled() { return mValidateAccept; }
    virtual bool validateAcceptEnabled() const { return mValidateAccept; }

private:
    std::vector<MethodTypes> mMethods;
    std::map<MethodTypes, std::vector<Mime>> mMimeTypes;
    std::vector<Token> mEncodings;
    std::vector<Token> mLanguages;
    std::vector<Token> mOptionTags;
    bool mValidateContent = true;
    bool mValidateAccept = true;
};

} // namespace resip
