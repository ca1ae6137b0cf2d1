/*
 * Defines the accessor constants that the header file declares, each tying one Headers::Type to
 * the C++ type its values are read as. They hold no message data and never change, so threads can
 * share them. Their constexpr constructors get constant arguments, so they are set up before any
 * dynamic initialisation and can be used from other static constructors. The extern declarations
 * in the included header give these const objects external linkage; without them each would be
 * private to this unit.
 */
#include "resip/stack/Headers.h"

namespace resip
{

const MultiHeader<Via> h_Vias(Headers::Via);
const SingleHeader<NameAddr> h_From(Headers::From);
const SingleHeader<NameAddr> h_To(Headers::To);
// Two spellings for the same kind; both reach the same Call-ID field.
const SingleHeader<CallID> h_CallId(Headers::CallID);
const SingleHeader<CallID> h_CallID(Headers::CallID);
const SingleHeader<CSeqCategory> h_CSeq(Headers::CSeq);
const MultiHeader<NameAddr> h_Contacts(Headers::Contact);
const MultiHeader<NameAddr> h_Routes(Headers::Route);
const MultiHeader<NameAddr> h_RecordRoutes(Headers::RecordRoute);
// The number is read and set through value(): makeRequest() in Helper.cpp writes 70 this way.
const SingleHeader<UInt32Category> h_MaxForwards(Headers::MaxForwards);
const SingleHeader<UInt32Category> h_Expires(Headers::Expires);
const SingleHeader<UInt32Category> h_MinExpires(Headers::MinExpires);
const SingleHeader<StringCategory> h_Subject(Headers::Subject);
const SingleHeader<StringCategory> h_UserAgent(Headers::UserAgent);
const SingleHeader<StringCategory> h_Server(Headers::Server);
const MultiHeader<Token> h_Allows(Headers::Allow);
const MultiHeader<Mime> h_Accepts(Headers::Accept);
const MultiHeader<Token> h_AcceptEncodings(Headers::AcceptEncoding);
const MultiHeader<Token> h_AcceptLanguages(Headers::AcceptLanguage);
const MultiHeader<Token> h_Supporteds(Headers::Supported);
const MultiHeader<Token> h_Requires(Headers::Require);
const MultiHeader<Token> h_ProxyRequires(Headers::ProxyRequire);
const MultiHeader<Token> h_Unsupporteds(Headers::Unsupported);
const SingleHeader<NameAddr> h_ReferTo(Headers::ReferTo);
const SingleHeader<NameAddr> h_ReferredBy(Headers::ReferredBy);
const SingleHeader<StringCategory> h_Replaces(Headers::Replaces);
const SingleHeader<Token> h_Event(Headers::Event);
const MultiHeader<Token> h_AllowEvents(Headers::AllowEvents);
const SingleHeader<Token> h_SubscriptionState(Headers::SubscriptionState);
const SingleHeader<UInt32Category> h_RetryAfter(Headers::RetryAfter);
const SingleHeader<Mime> h_ContentType(Headers::ContentType);
const SingleHeader<UInt32Category> h_ContentLength(Headers::ContentLength);
const MultiHeader<Token> h_ContentEncodings(Headers::ContentEncoding);
const SingleHeader<Token> h_ContentDisposition(Headers::ContentDisposition);
const MultiHeader<Token> h_ContentLanguages(Headers::ContentLanguage);
const SingleHeader<StringCategory> h_MIMEVersion(Headers::MIMEVersion);
// Challenges and credentials are lists because a message can carry several, for example one per
// realm.
const MultiHeader<Auth> h_WWWAuthenticates(Headers::WWWAuthenticate);
const MultiHeader<Auth> h_ProxyAuthenticates(Headers::ProxyAuthenticate);
const MultiHeader<Auth> h_Authorizations(Headers::Authorization);
const MultiHeader<Auth> h_ProxyAuthorizations(Headers::ProxyAuthorization);
const SingleHeader<Auth> h_AuthenticationInfo(Headers::AuthenticationInfo);
const SingleHeader<StringCategory> h_Date(Headers::Date);
const SingleHeader<StringCategory> h_Timestamp(Headers::Timestamp);
const SingleHeader<StringCategory> h_Organization(Headers::Organization);
const SingleHeader<Token> h_Priority(Headers::Priority);
const SingleHeader<NameAddr> h_ReplyTo(Headers::ReplyTo);
// Reuses the Call-ID value type, since In-Reply-To lists the Call-IDs of earlier calls.
const MultiHeader<CallID> h_InReplyTo(Headers::InReplyTo);
const MultiHeader<StringCategory> h_Warnings(Headers::Warning);
// The values are URIs in angle brackets with optional parameters, hence NameAddr.
const MultiHeader<NameAddr> h_ErrorInfos(Headers::ErrorInfo);
const MultiHeader<NameAddr> h_AlertInfos(Headers::AlertInfo);
const MultiHeader<NameAddr> h_CallInfos(Headers::CallInfo);
const MultiHeader<NameAddr> h_Paths(Headers::Path);
const MultiHeader<NameAddr> h_ServiceRoutes(Headers::ServiceRoute);

} // namespace resip
