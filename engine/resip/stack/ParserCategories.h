// Header field values. Every value keeps the text it was received as and is
// parsed on first access; a value that was never changed is written back
// exactly as received. Accessors of a malformed value throw ParseException.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <utility>
#include <vector>

#include "resip/rutil/Data.h"
#include "resip/stack/MethodTypes.h"
#include "resip/stack/ParseBuffer.h"

namespace resip
{

// Parameter names used by the stack; any other name works as plain text too.
struct ParamTag
{
    // The tag overloads in ParserCategory wrap this pointer in a Data at every call, so a tag
    // lookup and a lookup by plain text end up in the same code.
    const char* name;
};
extern const ParamTag p_tag, p_branch, p_received, p_rport, p_transport, p_maddr, p_ttl, p_user,
    p_method, p_lr, p_expires, p_q, p_nonce, p_realm, p_opaque, p_algorithm, p_qop, p_stale,
    p_username, p_uri, p_response, p_cnonce, p_nc, p_id, p_duration, p_reason, p_retryAfter,
    p_handling, p_charset, p_boundary;

// Ordered name/value pairs. Names compare case-insensitively.
class Parameters
{
public:
    struct Param
    {
        Data name;
        Data value;
        // Keeps ";lr" and ";lr=" apart: both have an empty value, but only the second has this
        // set.
        bool hasValue = false; // "name=value" (or "name=") rather than a bare "name"
        bool quoted = false;   // value was (or is to be) written in double quotes
    };

    bool exists(const Data& name) const;
    const Param* find(const Data& name) const;
    Param* find(const Data& name);
    // The value of name; a missing name is added without value.
    Data& get(const Data& name);
    void set(const Data& name, const Data& value, bool quoted = false);
    void remove(const Data& name);
    void clear() { mList.clear(); }
    bool empty() const { return mList.empty(); }
    const std::vector<Param>& list() const { return mList; }

    // Parses ";name[=value]" pairs until a character of stop (or the end).
    void parse(ParseBuffer& pb, char separator, const char* stop);
    // The separator is an argument because the same class serves both ";" lists and the
    // comma-separated parameters of Auth.
    void encode(std::ostream& os, char separator, bool spaceAfterSeparator = false) const;

private:
    // Parameters sit directly in the vector, so adding one through get() can move the others.
    // Don't keep a reference from get() or an entry of list() across a call that adds or removes
    // names.
    std::vector<Param> mList;
};

// Base of the header values, driven by two flags. mParsed tells whether the fields have been
// filled from mRaw, and mDirty is set once a caller gets write access. Reading accessors in the
// derived classes call checkParsed() first, writing ones call markDirty() first; a new accessor
// that skips this would expose fields that are still unfilled.
class ParserCategory
{
public:
    // A value built in code starts with mParsed true: there is no text, so accessors must not run
    // the parser and the fields count as they are.
    ParserCategory() = default;
    // Only stores the text. The derived part does not exist yet at this point, so parse() could
    // not be called here; malformed text is therefore noticed at the first accessor and not at
    // construction.
    ParserCategory(const Data& raw, int line) : mRaw(raw), mParsed(false), mLine(line) {}
    // The copy takes the text, flags and parameters as they stand. Copying an unparsed value gives
    // another unparsed one, and parsing either later leaves the other untouched.
    ParserCategory(const ParserCategory&) = default;
    ParserCategory& operator=(const ParserCategory&) = default;
    virtual ~ParserCategory() = default;

    // Writes the value: as received unless it was changed.
    std::ostream& encode(std::ostream& os) const;
    Data toData() const;
    // Parses now; false (and the value left unparsed) when it is malformed.
    bool isWellFormed() const;
    // Const so that reading accessors can call it, although the parse() behind it is non-const and
    // fills the fields of the derived class. A value held by const reference can therefore still
    // change inside on first access, and the call can throw.
    void checkParsed() const;

    bool exists(const ParamTag& p) const { return exists(Data(p.name)); }
    bool exists(const Data& name) const;
    // The Data made from the tag dies when this call ends, so the overload it forwards to has to
    // return a reference to stored data and never to its argument.
    const Data& param(const ParamTag& p) const { return param(Data(p.name)); }
    Data& param(const ParamTag& p) { return param(Data(p.name)); }
    const Data& param(const Data& name) const;
    Data& param(const Data& name);
    void remove(const ParamTag& p) { remove(Data(p.name)); }
    void remove(const Data& name);
    const Parameters& params() const
    {
        checkParsed();
        return mParams;
    }
    // Overload resolution picks this one for a non-const object even if the caller only reads, and
    // the value then counts as changed. Read through a const reference to keep the text as
    // received.
    Parameters& params()
    {
        markDirty();
        return mParams;
    }

    int lineId() const { return mLine; }
    // Touches neither flag, so numbering a value does not parse it or make it count as changed.
    void setLineId(int line) { mLine = line; }

protected:
    virtual void parse(ParseBuffer& pb) = 0;
    virtual void encodeParsed(std::ostream& os) const = 0;
    virtual const char* contextName() const = 0;
    // Called before a writable reference is handed out, as the write itself cannot be seen.
    // Parsing has to come first: after "via.sentPort() = 5070" on an unparsed value, a later parse
    // would overwrite the 5070, and without one the other fields would be missing on output. If
    // parsing throws, mDirty is not reached and the caller gets no reference.
    void markDirty()
    {
        checkParsed();
        mDirty = true;
    }

    // These members are mutable because the first read of a const value updates them. Two threads
    // reading the same unparsed value thus need a lock, even if both use only const accessors.
    mutable Data mRaw;
    mutable bool mParsed = true;
    mutable bool mDirty = true;
    mutable Parameters mParams;
    // Stays -1 until the constructor for received text or setLineId() gives it a number.
    int mLine = -1;
};

std::ostream& operator<<(std::ostream& os, const ParserCategory& pc);

class Uri : public ParserCategory
{
public:
    Uri() = default;
    explicit Uri(const Data& text);
    Uri(const Data& raw, int line) : ParserCategory(raw, line) {}

    const Data& scheme() const { return get(mScheme); }
    Data& scheme() { return set(mScheme); }
    const Data& user() const { return get(mUser); }
    Data& user() { return set(mUser); }
    const Data& password() const { return get(mPassword); }
    Data& password() { return set(mPassword); }
    const Data& host() const { return get(mHost); }
    Data& host() { return set(mHost); }
    int port() const
    {
        checkParsed();
        return mPort;
    }
    // The caller writes straight into the field, so no range check takes place.
    int& port()
    {
        markDirty();
        return mPort;
    }
    // Embedded headers ("?a=b&c=d") as written, without the "?".
    const Data& embedded() const { return get(mEmbedded); }
    Data& embedded() { return set(mEmbedded); }
    // For schemes other than sip, sips and tel: everything after the colon.
    const Data& opaque() const { return get(mOpaque); }

    bool isSipScheme() const; // sip or sips
    // "user@host[:port]" (host alone when there is no user).
    Data getAor() const;
    Data getAorNoPort() const;

    // RFC 3261 19.1.4 comparison.
    bool operator==(const Uri& other) const;
    bool operator!=(const Uri& other) const { return !(*this == other); }
    // Equality by the RFC rules is not transitive: "sip:a@h" equals both "sip:a@h;x=1" and
    // "sip:a@h;x=2", yet those two differ. No strict ordering can match that fully, so don't take
    // "neither is less" to mean ==.
    bool operator<(const Uri& other) const;

    static bool isIpV6(const Data& host) { return host.find(':') != Data::npos; }

protected:
    void parse(ParseBuffer& pb) override;
    void encodeParsed(std::ostream& os) const override;
    const char* contextName() const override { return "Uri"; }

private:
    // The argument is a member that may still be unfilled when it is passed. This works because it
    // is bound by reference and the parse fills that same member before the return; a copy or
    // temporary would give a stale or dangling result.
    const Data& get(const Data& d) const
    {
        checkParsed();
        return d;
    }
    Data& set(Data& d)
    {
        markDirty();
        return d;
    }
    // A Uri built in code is a sip URI unless the caller sets another scheme.
    Data mScheme = "sip";
    Data mUser;
    Data mPassword;
    Data mHost;
    int mPort = 0;
    Data mEmbedded;
    Data mOpaque;
    bool mHasEmbedded = false;
};

class NameAddr : public ParserCategory
{
public:
    NameAddr() = default;
    explicit NameAddr(const Data& text);
    explicit NameAddr(const Uri& uri);
    NameAddr(const Data& raw, int line) : ParserCategory(raw, line) {}

    const Uri& uri() const
    {
        checkParsed();
        return mUri;
    }
    // The nested Uri has flags of its own, and a change made through it marks only the Uri. The
    // text held here contains the URI too, so this value must be marked as well: "uri().host() =
    // x" marks the outer value in uri() and the inner one in host().
    Uri& uri()
    {
        markDirty();
        return mUri;
    }
    const Data& displayName() const
    {
        checkParsed();
        return mDisplayName;
    }
    Data& displayName()
    {
        markDirty();
        return mDisplayName;
    }
    bool isAllContacts() const
    {
        checkParsed();
        return mAllContacts;
    }
    // Only turns the flag on; the URI and display name keep their contents.
    void setAllContacts()
    {
        markDirty();
        mAllContacts = true;
    }

    // Compares the URIs alone: the display name and the header parameters, such as tag, do not
    // count. Both sides are parsed by this, so a malformed one makes the comparison throw.
    bool operator==(const NameAddr& other) const { return uri() == other.uri(); }
    bool operator<(const NameAddr& other) const { return uri() < other.uri(); }

protected:
    void parse(ParseBuffer& pb) override;
    void encodeParsed(std::ostream& os) const override;
    const char* contextName() const override { return "NameAddr"; }

private:
    Uri mUri;
    Data mDisplayName;
    bool mAllContacts = false;
    bool mAngle = true;
};

class Via : public ParserCategory
{
public:
    Via();
    Via(const Data& raw, int line) : ParserCategory(raw, line) {}

    const Data& protocolName() const { return get(mProtocolName); }
    Data& protocolName() { return set(mProtocolName); }
    const Data& protocolVersion() const { return get(mProtocolVersion); }
    Data& protocolVersion() { return set(mProtocolVersion); }
    const Data& transport() const { return get(mTransport); }
    Data& transport() { return set(mTransport); }
    const Data& sentHost() const { return get(mSentHost); }
    Data& sentHost() { return set(mSentHost); }
    int sentPort() const
    {
        checkParsed();
        return mSentPort;
    }
    int& sentPort()
    {
        markDirty();
        return mSentPort;
    }

protected:
    void parse(ParseBuffer& pb) override;
    void encodeParsed(std::ostream& os) const override;
    const char* contextName() const override { return "Via"; }

private:
    const Data& get(const Data& d) const
    {
        checkParsed();
        return d;
    }
    Data& set(Data& d)
    {
        markDirty();
        return d;
    }
    // In "SIP/2.0/UDP host:5070" these are "SIP", "2.0" and "UDP", followed by the host and port.
    Data mProtocolName;
    Data mProtocolVersion;
    Data mTransport;
    Data mSentHost;
    int mSentPort = 0;
};

class CSeqCategory : public ParserCategory
{
public:
    CSeqCategory() = default;
    CSeqCategory(MethodTypes method, uint32_t sequence) : mMethod(method), mSequence(sequence) {}
    CSeqCategory(const Data& raw, int line) : ParserCategory(raw, line) {}

    MethodTypes method() const
    {
        checkParsed();
        return mMethod;
    }
    MethodTypes& method()
    {
        markDirty();
        return mMethod;
    }
    // The method text (also for methods the stack does not know).
    const Data& unknownMethodName() const
    {
        checkParsed();
        // The stored text matters only for UNKNOWN; a known method gets its name from the method
        // table, so the two cannot disagree.
        return mMethod == UNKNOWN ? mUnknownMethodName : getMethodName(mMethod);
    }
    // Writing the text leaves mMethod alone, and the const overload returns this text only while
    // mMethod is UNKNOWN. Set method() to UNKNOWN together with it.
    Data& unknownMethodName()
    {
        markDirty();
        return mUnknownMethodName;
    }
    uint32_t sequence() const
    {
        checkParsed();
        return mSequence;
    }
    uint32_t& sequence()
    {
        markDirty();
        return mSequence;
    }

protected:
    void parse(ParseBuffer& pb) override;
    void encodeParsed(std::ostream& os) const override;
    const char* contextName() const override { return "CSeq"; }

private:
    MethodTypes mMethod = UNKNOWN;
    Data mUnknownMethodName;
    uint32_t mSequence = 0;
};

// A value that is one text (Subject, User-Agent, extension headers, ...).
class StringCategory : public ParserCategory
{
public:
    StringCategory() = default;
    // One argument is a finished value and is not parsed; the constructor with a line number takes
    // header text that still has to be. The classes below follow the same pattern.
    explicit StringCategory(const Data& value) : mValue(value) {}
    StringCategory(const Data& raw, int line) : ParserCategory(raw, line) {}

    const Data& value() const
    {
        checkParsed();
        return mValue;
    }
    Data& value()
    {
        markDirty();
        return mValue;
    }

protected:
    void parse(ParseBuffer& pb) override;
    void encodeParsed(std::ostream& os) const override;
    const char* contextName() const override { return "StringCategory"; }

private:
    Data mValue;
};

// Call-ID: one word without blanks.
class CallID : public ParserCategory
{
public:
    CallID() = default;
    // No parse runs on this value, so the caller has to keep it free of blanks.
    explicit CallID(const Data& value) : mValue(value) {}
    CallID(const Data& raw, int line) : ParserCategory(raw, line) {}

    const Data& value() const
    {
        checkParsed();
        return mValue;
    }
    Data& value()
    {
        markDirty();
        return mValue;
    }
    // Compares with the plain == of Data, unlike Token, because the case of letters matters in a
    // Call-ID.
    bool operator==(const CallID& o) const { return value() == o.value(); }

protected:
    void parse(ParseBuffer& pb) override;
    void encodeParsed(std::ostream& os) const override;
    const char* contextName() const override { return "Call-ID"; }

private:
    Data mValue;
};
typedef CallID CallId;

// A token with parameters (Event, Allow, Supported, Subscription-State, ...).
class Token : public ParserCategory
{
public:
    Token() = default;
    // The text becomes the value as a whole: "presence;id=4" would not be split, and param(p_id)
    // would not see the 4. Set parameters separately.
    explicit Token(const Data& value) : mValue(value) {}
    Token(const Data& raw, int line) : ParserCategory(raw, line) {}

    const Data& value() const
    {
        checkParsed();
        return mValue;
    }
    Data& value()
    {
        markDirty();
        return mValue;
    }
    // Parameters are ignored, so "presence;id=1" equals "Presence;id=2". Callers that tell such
    // values apart must compare the parameters themselves.
    bool operator==(const Token& o) const { return value().caseInsensitiveEquals(o.value()); }

protected:
    void parse(ParseBuffer& pb) override;
    void encodeParsed(std::ostream& os) const override;
    const char* contextName() const override { return "Token"; }

private:
    Data mValue;
};

// An unsigned 32-bit number with an optional comment and parameters
// (Max-Forwards, Expires, Content-Length, Retry-After, Min-Expires).
class UInt32Category : public ParserCategory
{
public:
    UInt32Category() = default;
    explicit UInt32Category(uint32_t v) : mValue(v) {}
    UInt32Category(const Data& raw, int line) : ParserCategory(raw, line) {}

    uint32_t value() const
    {
        checkParsed();
        return mValue;
    }
    // The number is unsigned, so lowering it at 0 wraps to 4294967295. Test for 0 before counting
    // down.
    uint32_t& value()
    {
        markDirty();
        return mValue;
    }
    const Data& comment() const
    {
        checkParsed();
        return mComment;
    }
    Data& comment()
    {
        markDirty();
        return mComment;
    }

protected:
    void parse(ParseBuffer& pb) override;
    void encodeParsed(std::ostream& os) const override;
    const char* contextName() const override { return "UInt32"; }

private:
    uint32_t mValue = 0;
    Data mComment;
};
typedef UInt32Category ExpiresCategory;

// type/subType with parameters (Content-Type, Accept).
class Mime : public ParserCategory
{
public:
    Mime() = default;
    Mime(const Data& type, const Data& subType) : mType(type), mSubType(subType) {}
    Mime(const Data& raw, int line) : ParserCategory(raw, line) {}

    const Data& type() const
    {
        checkParsed();
        return mType;
    }
    Data& type()
    {
        markDirty();
        return mType;
    }
    const Data& subType() const
    {
        checkParsed();
        return mSubType;
    }
    Data& subType()
    {
        markDirty();
        return mSubType;
    }
    // Case and parameters do not count: "text/plain;charset=utf-8" equals "Text/Plain".
    bool operator==(const Mime& o) const
    {
        return type().caseInsensitiveEquals(o.type()) &&
               subType().caseInsensitiveEquals(o.subType());
    }
    bool operator!=(const Mime& o) const { return !(*this == o); }
    bool operator<(const Mime& o) const;

protected:
    void parse(ParseBuffer& pb) override;
    void encodeParsed(std::ostream& os) const override;
    const char* contextName() const override { return "Mime"; }

private:
    Data mType;
    Data mSubType;
};

// Authentication challenges and credentials: a scheme and comma-separated
// parameters ("Digest realm=\"x\", nonce=\"y\"").
class Auth : public ParserCategory
{
public:
    Auth() = default;
    Auth(const Data& raw, int line) : ParserCategory(raw, line) {}

    const Data& scheme() const
    {
        checkParsed();
        return mScheme;
    }
    Data& scheme()
    {
        markDirty();
        return mScheme;
    }

protected:
    void parse(ParseBuffer& pb) override;
    void encodeParsed(std::ostream& os) const override;
    const char* contextName() const override { return "Auth"; }

private:
    // Only the scheme has a field here; realm, nonce and the rest are in the inherited mParams and
    // are reached through param().
    Data mScheme;
};

// Lets code hold and walk the values of a header without knowing their type T.
class ParserContainerBase
{
public:
    virtual ~ParserContainerBase() = default;
    virtual ParserContainerBase* clone() const = 0;
    virtual std::size_t count() const = 0;
    virtual const ParserCategory& at(std::size_t i) const = 0;
};

// The values of one header kind, in the order received.
template <class T> class ParserContainer : public ParserContainerBase
{
public:
    typedef T value_type;
    typedef typename std::vector<T>::iterator iterator;
    typedef typename std::vector<T>::const_iterator const_iterator;

    // Copies the values with their text and parse state. The caller owns the returned object and
    // must delete it.
    ParserContainerBase* clone() const override { return new ParserContainer<T>(*this); }
    std::size_t count() const override { return mValues.size(); }
    // Throws std::out_of_range for a bad index, whereas operator[] below does no check. The return
    // type requires T to derive from ParserCategory.
    const ParserCategory& at(std::size_t i) const override { return mValues.at(i); }

    bool empty() const { return mValues.empty(); }
    std::size_t size() const { return mValues.size(); }
    // Undefined on an empty container, as are back(), pop_front() and pop_back(); test empty()
    // first.
    T& front() { return mValues.front(); }
    const T& front() const { return mValues.front(); }
    T& back() { return mValues.back(); }
    const T& back() const { return mValues.back(); }
    // Elements reached this way are non-const, so their accessors resolve to the writing overloads
    // and mark them changed. Loop over a const reference to the container when only reading.
    iterator begin() { return mValues.begin(); }
    iterator end() { return mValues.end(); }
    const_iterator begin() const { return mValues.begin(); }
    const_iterator end() const { return mValues.end(); }
    void push_back(const T& v) { mValues.push_back(v); }
    // Shifts the existing values by one place, which takes linear time and invalidates iterators
    // and references into the container.
    void push_front(const T& v) { mValues.insert(mValues.begin(), v); }
    void pop_front() { mValues.erase(mValues.begin()); }
    void pop_back() { mValues.pop_back(); }
    // Returns the position after the removed value; a loop that erases must go on from there,
    // since the old iterator is no longer valid.
    iterator erase(iterator it) { return mValues.erase(it); }
    void clear() { mValues.clear(); }
    T& operator[](std::size_t i) { return mValues[i]; }
    const T& operator[](std::size_t i) const { return mValues[i]; }

private:
    std::vector<T> mValues;
};

typedef ParserContainer<NameAddr> NameAddrs;
typedef ParserContainer<Via> Vias;
typedef ParserContainer<Token> Tokens;
typedef ParserContainer<Mime> Mimes;
typedef ParserContainer<Auth> Auths;
typedef ParserContainer<StringCategory> StringCategories;
typedef ParserContainer<Uri> Uris;

} // namespace resip
