// The header kinds the stack knows by name, with their long and compact forms
// and whether a kind carries one value or a list.
#pragma once

#include "resip/rutil/Data.h"

namespace resip
{

namespace Headers
{
enum Type
{
    UNKNOWN = -1,
    Via = 0,
    From,
    To,
    CallID,
    CSeq,
    Contact,
    Route,
    RecordRoute,
    MaxForwards,
    Expires,
    MinExpires,
    Subject,
    UserAgent,
    Server,
    Allow,
    Accept,
    AcceptEncoding,
    AcceptLanguage,
    Supported,
    Require,
    ProxyRequire,
    Unsupported,
    ReferTo,
    ReferredBy,
    Replaces,
    Event,
    AllowEvents,
    SubscriptionState,
    RetryAfter,
    ContentType,
    ContentLength,
    ContentEncoding,
    ContentDisposition,
    ContentLanguage,
    MIMEVersion,
    WWWAuthenticate,
    ProxyAuthenticate,
    Authorization,
    ProxyAuthorization,
    AuthenticationInfo,
    Date,
    Timestamp,
    Organization,
    Priority,
    ReplyTo,
    InReplyTo,
    Warning,
    ErrorInfo,
    AlertInfo,
    CallInfo,
    Path,
    ServiceRoute,
    MAX_HEADERS
};

// Canonical name ("Call-ID"); empty for UNKNOWN.
const Data& getHeaderName(Type type);
// The kind of a received header name, long or compact form, case-insensitive.
Type getType(const char* name, std::size_t len);
// True for kinds that hold a list of values (several lines allowed).
bool isMulti(Type type);
// True for list kinds whose values may share one line separated by commas.
bool isCommaList(Type type);
} // namespace Headers

} // namespace resip
