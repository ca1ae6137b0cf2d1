// The typed header accessors: msg.header(h_CallId).value(), msg.header(h_Vias).front(), ...
#pragma once

#include "resip/stack/HeaderTypes.h"
#include "resip/stack/ParserCategories.h"

namespace resip
{

// A key for a header kind with one value: the object carries the kind at run time, while T gives
// the compiler the value's type. So header(h_To) can be used as a NameAddr and header(h_CSeq) as a
// CSeqCategory without a cast.
template <class T> struct SingleHeader
{
    typedef T Type;
    // explicit keeps a bare Headers::Type from converting silently into an accessor.
    explicit constexpr SingleHeader(Headers::Type t) : type(t) {}
    Headers::Type type;
};

// The same sort of key for headers with several values. Access goes through a whole list, so
// callers can append to it or clear it, as in header(h_Vias).push_back(via).
template <class T> struct MultiHeader
{
    typedef T Type;
    typedef ParserContainer<T> Container;
    explicit constexpr MultiHeader(Headers::Type t) : type(t) {}
    Headers::Type type;
};

// A header the stack does not know, found by its exact name (compared
// case-insensitively); its values are texts.
class ExtensionHeader
{
public:
    // The name is kept in the caller's spelling; it is not checked against the known kinds here.
    explicit ExtensionHeader(const Data& name) : mName(name) {}
    explicit ExtensionHeader(const char* name) : mName(name) {}
    const Data& getName() const { return mName; }

private:
    Data mName;
};

// A new header kind needs an enumerator, a table row at the same position in HeaderTypes.cpp, a
// declaration here and a definition in Headers.cpp. The choice of SingleHeader or MultiHeader must
// agree with the row's multi flag.
extern const MultiHeader<Via> h_Vias;
extern const SingleHeader<NameAddr> h_From;
extern const SingleHeader<NameAddr> h_To;
extern const SingleHeader<CallID> h_CallId;
extern const SingleHeader<CallID> h_CallID;
extern const SingleHeader<CSeqCategory> h_CSeq;
extern const MultiHeader<NameAddr> h_Contacts;
extern const MultiHeader<NameAddr> h_Routes;
extern const MultiHeader<NameAddr> h_RecordRoutes;
extern const SingleHeader<UInt32Category> h_MaxForwards;
extern const SingleHeader<UInt32Category> h_Expires;
extern const SingleHeader<UInt32Category> h_MinExpires;
extern const SingleHeader<StringCategory> h_Subject;
extern const SingleHeader<StringCategory> h_UserAgent;
extern const SingleHeader<StringCategory> h_Server;
extern const MultiHeader<Token> h_Allows;
extern const MultiHeader<Mime> h_Accepts;
extern const MultiHeader<Token> h_AcceptEncodings;
extern const MultiHeader<Token> h_AcceptLanguages;
extern const MultiHeader<Token> h_Supporteds;
extern const MultiHeader<Token> h_Requires;
extern const MultiHeader<Token> h_ProxyRequires;
extern const MultiHeader<Token> h_Unsupporteds;
extern const SingleHeader<NameAddr> h_ReferTo;
extern const SingleHeader<NameAddr> h_ReferredBy;
// One value despite the plural look, as with h_Expires; Replaces is the header's own name.
extern const SingleHeader<StringCategory> h_Replaces;
extern const SingleHeader<Token> h_Event;
extern const MultiHeader<Token> h_AllowEvents;
extern const SingleHeader<Token> h_SubscriptionState;
extern const SingleHeader<UInt32Category> h_RetryAfter;
extern const SingleHeader<Mime> h_ContentType;
extern const SingleHeader<UInt32Category> h_ContentLength;
extern const MultiHeader<Token> h_ContentEncodings;
extern const SingleHeader<Token> h_ContentDisposition;
extern const MultiHeader<Token> h_ContentLanguages;
extern const SingleHeader<StringCategory> h_MIMEVersion;
extern const MultiHeader<Auth> h_WWWAuthenticates;
extern const MultiHeader<Auth> h_ProxyAuthenticates;
extern const MultiHeader<Auth> h_Authorizations;
extern const MultiHeader<Auth> h_ProxyAuthorizations;
extern const SingleHeader<Auth> h_AuthenticationInfo;
extern const SingleHeader<StringCategory> h_Date;
extern const SingleHeader<StringCategory> h_Timestamp;
extern const SingleHeader<StringCategory> h_Organization;
extern const SingleHeader<Token> h_Priority;
extern const SingleHeader<NameAddr> h_ReplyTo;
// A list, although the name has no plural ending.
extern const MultiHeader<CallID> h_InReplyTo;
extern const MultiHeader<StringCategory> h_Warnings;
extern const MultiHeader<NameAddr> h_ErrorInfos;
extern const MultiHeader<NameAddr> h_AlertInfos;
extern const MultiHeader<NameAddr> h_CallInfos;
extern const MultiHeader<NameAddr> h_Paths;
extern const MultiHeader<NameAddr> h_ServiceRoutes;

} // namespace resip
