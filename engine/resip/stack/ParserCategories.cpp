/*
 * Parses and writes the values of SIP headers and URIs. A category keeps its raw text; accessors
 * call checkParsed, which runs the type's own parse over a ParseBuffer unless that has already
 * succeeded, filling the fields and the parameter list. encode returns the raw text until the
 * value is both parsed and dirty; from then on encodeParsed builds it from the fields. Uri and
 * NameAddr objects made from text parse in the constructor, so bad text throws there. Parse
 * failures are ParseExceptions, which isWellFormed turns into false.
 */
#include "resip/stack/ParserCategories.h"

#include <arpa/inet.h>

#include <cstring>
#include <ostream>
#include <sstream>

#include "resip/rutil/Random.h"

namespace resip
{

const ParamTag p_tag{"tag"}, p_branch{"branch"}, p_received{"received"}, p_rport{"rport"},
    p_transport{"transport"}, p_maddr{"maddr"}, p_ttl{"ttl"}, p_user{"user"}, p_method{"method"},
    p_lr{"lr"}, p_expires{"expires"}, p_q{"q"}, p_nonce{"nonce"}, p_realm{"realm"},
    p_opaque{"opaque"}, p_algorithm{"algorithm"}, p_qop{"qop"}, p_stale{"stale"},
    p_username{"username"}, p_uri{"uri"}, p_response{"response"}, p_cnonce{"cnonce"}, p_nc{"nc"},
    p_id{"id"}, p_duration{"duration"}, p_reason{"reason"}, p_retryAfter{"retry-after"},
    p_handling{"handling"}, p_charset{"charset"}, p_boundary{"boundary"};

namespace
{
// Limits the parameters accepted in one value, both in Parameters::parse and in Auth::parse;
// lookups walk the list from the front.
const std::size_t kMaxParams = 64;

bool isAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Characters that never appear unescaped in a URI.
bool isUriForbidden(char c)
{
    // The cast makes bytes from 0x80 up compare as large values where char is signed.
    unsigned char u = static_cast<unsigned char>(c);
    return u <= 0x20 || u >= 0x7f || c == '<' || c == '>' || c == '"' || c == '\\' || c == '{' ||
           c == '}' || c == '|' || c == '^' || c == '`';
}

// Checks that every '%' is followed by two hex digits.
void checkEscapes(ParseBuffer& pb, const char* from, const char* to)
{
    // The length test comes first so that p[1] and p[2] are not read past the end: for a trailing
    // "%4" the distance is 2 and it fails.
    for (const char* p = from; p < to; ++p)
        if (*p == '%' && (to - p < 3 || !isHex(p[1]) || !isHex(p[2])))
            pb.fail("bad escape");
}

// Used when URIs are compared; the stored fields keep their escapes, so encoding writes them as
// they were received.
Data unescape(const Data& d)
{
    if (d.find('%') == Data::npos)
        return d;
    return d.charUnencoded();
}

// The text of a quoted string that starts at the buffer's position, without
// its quotes; the buffer moves past the closing quote.
Data quotedString(ParseBuffer& pb)
{
    pb.skipChar();
    const char* s = pb.position();
    pb.skipToEndQuote();
    // Backslash escapes stay in the text, so the encoders can put it between quotes again without
    // escaping it.
    Data text = pb.data(s);
    pb.skipChar('"');
    return text;
}

Data token(ParseBuffer& pb)
{
    const char* s = pb.position();
    while (!pb.eof() && isTokenChar(pb.peek()))
        pb.skipChar();
    if (pb.position() == s)
        pb.fail("expected a token");
    return pb.data(s);
}

void expectEnd(ParseBuffer& pb)
{
    pb.skipWhitespace();
    if (!pb.eof())
        pb.fail("unexpected text after value");
}

// Reads a host up to a character of stop or the end of the text. An IPv6 reference is stored
// without its brackets, which encodeHost adds again.
void parseHost(ParseBuffer& pb, Data& host, const char* stop)
{
    if (pb.at('['))
    {
        pb.skipChar();
        const char* s = pb.position();
        while (!pb.eof() && (isHex(pb.peek()) || pb.peek() == ':' || pb.peek() == '.'))
            pb.skipChar();
        host = pb.data(s);
        pb.skipChar(']');
        in6_addr a6;
        // The loop above admits hex digits, colons and dots in any order; inet_pton decides
        // whether they form an address, so "[1:2]" fails here.
        if (host.empty() || ::inet_pton(AF_INET6, host.c_str(), &a6) != 1)
            pb.fail("bad IPv6 reference");
        return;
    }
    const char* s = pb.position();
    while (!pb.eof() && std::strchr(stop, pb.peek()) == nullptr)
    {
        char c = pb.peek();
        if (!isAlnum(c) && c != '-' && c != '.' && c != '_')
            pb.fail("bad character in host");
        pb.skipChar();
    }
    host = pb.data(s);
    if (host.empty())
        pb.fail("empty host");
}

int parsePort(ParseBuffer& pb)
{
    // Five digits still allow values up to 99999, hence the range check that follows.
    uint32_t port = pb.uInt32(5);
    if (port > 65535)
        pb.fail("port out of range");
    return static_cast<int>(port);
}

void encodeHost(std::ostream& os, const Data& host)
{
    if (Uri::isIpV6(host))
        os << '[' << host << ']';
    else
        os << host;
}
} // namespace

// ---------------------------------------------------------------- Parameters

const Parameters::Param* Parameters::find(const Data& name) const
{
    for (const Param& p : mList)
        if (p.name.caseInsensitiveEquals(name))
            return &p;
    return nullptr;
}

Parameters::Param* Parameters::find(const Data& name)
{
    for (Param& p : mList)
        if (p.name.caseInsensitiveEquals(name))
            return &p;
    return nullptr;
}

bool Parameters::exists(const Data& name) const
{
    return find(name) != nullptr;
}

// A missing parameter is added with no value, and the caller fills it through the returned
// reference.
Data& Parameters::get(const Data& name)
{
    Param* p = find(name);
    if (p)
        return p->value;
    mList.push_back(Param{name, Data(), false, false});
    return mList.back().value;
}

void Parameters::set(const Data& name, const Data& value, bool quoted)
{
    Param* p = find(name);
    if (!p)
    {
        mList.push_back(Param{name, Data(), false, false});
        p = &mList.back();
    }
    p->value = value;
    p->hasValue = true;
    p->quoted = quoted;
}

// Takes out every parameter of that name, whereas find returns just the first of several.
void Parameters::remove(const Data& name)
{
    for (auto it = mList.begin(); it != mList.end();)
    {
        if (it->name.caseInsensitiveEquals(name))
            it = mList.erase(it);
        else
            ++it;
    }
}

// Reads parameters as long as the next character after blanks is the separator, and leaves the
// rest for the caller to check. With ';' as separator, ";lr;ttl=5" gives lr without a value and
// ttl with "5". Parameters are appended without a search for duplicates, so the first of two equal
// names is the one that find returns.
void Parameters::parse(ParseBuffer& pb, char separator, const char* stop)
{
    while (true)
    {
        pb.skipWhitespace();
        if (!pb.at(separator))
            return;
        pb.skipChar();
        pb.skipWhitespace();
        Param p;
        p.name = token(pb);
        pb.skipWhitespace();
        if (pb.skipIf('='))
        {
            pb.skipWhitespace();
            p.hasValue = true;
            if (pb.at('"'))
            {
                p.value = quotedString(pb);
                p.quoted = true;
            }
            else
            {
                const char* s = pb.position();
                while (!pb.eof())
                {
                    char c = pb.peek();
                    // An unquoted value may be empty: for ";x=" the loop stops at once, and
                    // hasValue records that the '=' was there.
                    if (c == separator || std::strchr(stop, c) != nullptr || isWhitespace(c) ||
                        c == '\r' || c == '\n' || c == '"' || c == '<' || c == '>')
                        break;
                    pb.skipChar();
                }
                p.value = pb.data(s);
            }
        }
        if (mList.size() >= kMaxParams)
            pb.fail("too many parameters");
        mList.push_back(p);
    }
}

void Parameters::encode(std::ostream& os, char separator, bool spaceAfterSeparator) const
{
    for (const Param& p : mList)
    {
        os << separator;
        if (spaceAfterSeparator)
            os << ' ';
        os << p.name;
        // hasValue tells "x=" from "x". The test of the value covers a parameter filled through
        // get, which leaves hasValue false.
        if (p.hasValue || !p.value.empty())
        {
            os << '=';
            if (p.quoted)
                os << '"' << p.value << '"';
            else
                os << p.value;
        }
    }
}

// ------------------------------------------------------------ ParserCategory

void ParserCategory::checkParsed() const
{
    if (mParsed)
        return;
    ParserCategory* self = const_cast<ParserCategory*>(this);
    // parse appends to the list, so parameters left by an earlier attempt that threw have to go
    // first.
    self->mParams.clear();
    ParseBuffer pb(mRaw, contextName());
    self->parse(pb);
    // Set only after parse has returned, so text that failed throws again at the next access
    // instead of exposing half-filled fields.
    mParsed = true;
}

bool ParserCategory::isWellFormed() const
{
    try
    {
        checkParsed();
        return true;
    }
    catch (const ParseException&)
    {
        return false;
    }
}

std::ostream& ParserCategory::encode(std::ostream& os) const
{
    // A value that was merely read goes out as it came in, with its original spacing and letter
    // case.
    if (!mParsed || !mDirty)
        return os << mRaw;
    encodeParsed(os);
    return os;
}

Data ParserCategory::toData() const
{
    std::ostringstream os;
    encode(os);
    return Data(os.str());
}

bool ParserCategory::exists(const Data& name) const
{
    checkParsed();
    return mParams.exists(name);
}

const Data& ParserCategory::param(const Data& name) const
{
    checkParsed();
    const Parameters::Param* p = mParams.find(name);
    // An absent parameter and one with an empty value look alike here; exists tells them apart.
    return p ? p->value : Data::Empty;
}

// Unlike the const form, this one marks the value dirty and adds a missing parameter, even if the
// caller only reads the result.
Data& ParserCategory::param(const Data& name)
{
    markDirty();
    return mParams.get(name);
}

void ParserCategory::remove(const Data& name)
{
    markDirty();
    mParams.remove(name);
}

std::ostream& operator<<(std::ostream& os, const ParserCategory& pc)
{
    return pc.encode(os);
}

// ----------------------------------------------------------------------- Uri

Uri::Uri(const Data& text) : ParserCategory(text, -1)
{
    checkParsed();
}

bool Uri::isSipScheme() const
{
    checkParsed();
    return mScheme.caseInsensitiveEquals("sip") || mScheme.caseInsensitiveEquals("sips");
}

// Splits off the scheme, then handles sip and sips, tel, and the remaining schemes separately.
// "sip:u:pw@h:5070;lr?x=1" gives user "u", password "pw", host "h", port 5070, the parameter lr
// and the embedded headers "x=1".
void Uri::parse(ParseBuffer& pb)
{
    mScheme.clear();
    mUser.clear();
    mPassword.clear();
    mHost.clear();
    // Zero means that no port was given; encodeParsed and the getAor methods then write none.
    mPort = 0;
    mEmbedded.clear();
    mOpaque.clear();
    mHasEmbedded = false;

    const char* s = pb.position();
    if (pb.eof() ||
        !((pb.peek() >= 'a' && pb.peek() <= 'z') || (pb.peek() >= 'A' && pb.peek() <= 'Z')))
        pb.fail("expected a scheme");
    while (!pb.eof() &&
           (isAlnum(pb.peek()) || pb.peek() == '+' || pb.peek() == '-' || pb.peek() == '.'))
        pb.skipChar();
    mScheme = pb.data(s);
    pb.skipChar(':');

    const char* rest = pb.position();
    // The whole remainder is checked before it is split, so the fields cut from it below hold no
    // blanks, quotes or angle brackets.
    for (const char* p = rest; p < pb.end(); ++p)
        if (isUriForbidden(*p))
            pb.fail("character not allowed in a URI");
    checkEscapes(pb, rest, pb.end());

    if (mScheme.caseInsensitiveEquals("sip") || mScheme.caseInsensitiveEquals("sips"))
    {
        const char* at = nullptr;
        for (const char* p = rest; p < pb.end(); ++p)
            if (*p == '@')
                at = p;
        if (at)
        {
            const char* colon = static_cast<const char*>(std::memchr(rest, ':', at - rest));
            const char* userEnd = colon ? colon : at;
            mUser = Data(rest, static_cast<std::size_t>(userEnd - rest));
            if (colon)
                mPassword = Data(colon + 1, static_cast<std::size_t>(at - colon - 1));
            // "sip:@h" is refused here, while "sip:h" without an '@' is accepted and leaves the
            // user empty.
            if (mUser.empty())
                pb.fail("empty user");
            pb.reset(at + 1);
        }
        parseHost(pb, mHost, ":;?");
        if (pb.skipIf(':'))
            mPort = parsePort(pb);
        mParams.parse(pb, ';', "?");
        if (pb.skipIf('?'))
        {
            // Remembers a '?' with nothing after it, so that encodeParsed writes it again.
            mHasEmbedded = true;
            const char* e = pb.position();
            pb.skipToEnd();
            mEmbedded = pb.data(e);
        }
        // Catches whatever stopped the parameter loop, such as the "x" in "sip:h:5070x".
        if (!pb.eof())
            pb.fail("unexpected text in URI");
    }
    else if (mScheme.caseInsensitiveEquals("tel"))
    {
        // The number goes into mUser; the host stays empty for this scheme.
        const char* u = pb.position();
        pb.skipToChar(';');
        mUser = pb.data(u);
        if (mUser.empty())
            pb.fail("empty telephone number");
        mParams.parse(pb, ';', "");
        if (!pb.eof())
            pb.fail("unexpected text in URI");
    }
    else
    {
        // A scheme with no parser of its own keeps its text whole, for encoding and for an exact
        // comparison.
        pb.skipToEnd();
        mOpaque = pb.data(rest);
    }
}

void Uri::encodeParsed(std::ostream& os) const
{
    os << mScheme << ':';
    if (mScheme.caseInsensitiveEquals("sip") || mScheme.caseInsensitiveEquals("sips"))
    {
        if (!mUser.empty())
        {
            os << mUser;
            if (!mPassword.empty())
                os << ':' << mPassword;
            os << '@';
        }
        encodeHost(os, mHost);
        if (mPort != 0)
            os << ':' << mPort;
        mParams.encode(os, ';');
        if (mHasEmbedded || !mEmbedded.empty())
            os << '?' << mEmbedded;
    }
    else if (mScheme.caseInsensitiveEquals("tel"))
    {
        os << mUser;
        mParams.encode(os, ';');
    }
    else
    {
        os << mOpaque;
    }
}

// The result has neither scheme nor parameters: "sip:u@h:5070;lr" gives "u@h:5070" here and "u@h"
// from getAorNoPort.
Data Uri::getAor() const
{
    checkParsed();
    std::ostringstream os;
    if (!mUser.empty())
        os << mUser << '@';
    encodeHost(os, mHost);
    if (mPort != 0)
        os << ':' << mPort;
    return Data(os.str());
}

Data Uri::getAorNoPort() const
{
    checkParsed();
    std::ostringstream os;
    if (!mUser.empty())
        os << mUser << '@';
    encodeHost(os, mHost);
    return Data(os.str());
}

bool Uri::operator==(const Uri& other) const
{
    checkParsed();
    other.checkParsed();
    if (!mScheme.caseInsensitiveEquals(other.mScheme))
        return false;
    if (!isSipScheme())
    {
        if (mScheme.caseInsensitiveEquals("tel"))
            return mUser == other.mUser;
        return mOpaque == other.mOpaque;
    }
    // User and password are compared with regard to case but after decoding, so "%61" equals "a".
    if (unescape(mUser) != unescape(other.mUser) ||
        unescape(mPassword) != unescape(other.mPassword))
        return false;
    // No default port is assumed: a URI without a port differs from one that names 5060.
    if (!mHost.caseInsensitiveEquals(other.mHost) || mPort != other.mPort)
        return false;
    // user, ttl, method, maddr and transport must match when either side has them
    static const char* const kMustMatch[] = {"user", "ttl", "method", "maddr", "transport"};
    for (const char* name : kMustMatch)
    {
        const Parameters::Param* a = mParams.find(name);
        const Parameters::Param* b = other.mParams.find(name);
        if ((a == nullptr) != (b == nullptr))
            return false;
        if (a && !unescape(a->value).caseInsensitiveEquals(unescape(b->value)))
            return false;
    }
    // any other parameter is compared only when both sides carry it
    for (const Parameters::Param& a : mParams.list())
    {
        // Since a parameter on one side alone is ignored, equality is not transitive: "sip:h"
        // equals both "sip:h;x=1" and "sip:h;x=2", which differ from each other.
        const Parameters::Param* b = other.mParams.find(a.name);
        if (b && !unescape(a.value).caseInsensitiveEquals(unescape(b->value)))
            return false;
    }
    return unescape(mEmbedded) == unescape(other.mEmbedded);
}

bool Uri::operator<(const Uri& other) const
{
    // Orders by the encoded text, so "sip:h" and "sip:h;lr" sort as two keys although operator==
    // finds them equal.
    return toData() < other.toData();
}

// ------------------------------------------------------------------ NameAddr

NameAddr::NameAddr(const Data& text) : ParserCategory(text, -1)
{
    checkParsed();
}

NameAddr::NameAddr(const Uri& uri) : mUri(uri) {}

void NameAddr::parse(ParseBuffer& pb)
{
    mDisplayName.clear();
    mAllContacts = false;
    mAngle = true;
    mUri = Uri();

    pb.skipWhitespace();
    // A lone '*' is the wildcard. If more text follows, the cursor goes back, because '*' is also
    // a token character and may begin a display name.
    if (pb.at('*'))
    {
        const char* star = pb.position();
        pb.skipChar();
        pb.skipWhitespace();
        if (pb.eof())
        {
            mAllContacts = true;
            return;
        }
        pb.reset(star);
    }
    // The quoted form is tried before the search for '<', since a quoted name may contain that
    // character itself.
    if (pb.at('"'))
    {
        mDisplayName = quotedString(pb);
        pb.skipWhitespace();
        if (!pb.at('<'))
            pb.fail("expected '<' after the display name");
    }
    else
    {
        const char* s = pb.position();
        const void* lt = std::memchr(s, '<', pb.remaining());
        if (lt)
        {
            // display name of tokens and blanks
            const char* p = s;
            for (; p < static_cast<const char*>(lt); ++p)
                if (!isTokenChar(*p) && !isWhitespace(*p))
                    pb.fail("bad character in display name");
            pb.reset(static_cast<const char*>(lt));
            // data() cuts up to the cursor, so the cursor steps back over the blanks before '<'
            // for the cut and then returns to '<'.
            pb.skipBackWhitespace(s);
            mDisplayName = pb.data(s);
            pb.reset(static_cast<const char*>(lt));
        }
        else
        {
            mAngle = false;
        }
    }
    if (mAngle)
    {
        pb.skipChar('<');
        pb.skipWhitespace();
        const char* s = pb.position();
        pb.skipToChar('>');
        if (pb.eof())
            pb.fail("missing '>'");
        const char* close = pb.position();
        pb.skipBackWhitespace(s);
        mUri = Uri(pb.data(s));
        pb.reset(close);
        pb.skipChar('>');
    }
    else
    {
        const char* s = pb.position();
        // Without angle brackets a ';' starts the header's parameters, not the URI's:
        // "sip:h;tag=1" gives the URI "sip:h" and the header parameter tag.
        pb.skipToChar(';');
        const char* stop = pb.position();
        pb.skipBackWhitespace(s);
        Data text = pb.data(s);
        // an addr-spec with a comma, question mark or semicolon must be in angle brackets
        if (text.find('?') != Data::npos || text.find(',') != Data::npos)
            pb.fail("URI with headers outside angle brackets");
        mUri = Uri(text);
        pb.reset(stop);
    }
    mParams.parse(pb, ';', "");
    expectEnd(pb);
}

void NameAddr::encodeParsed(std::ostream& os) const
{
    if (mAllContacts)
    {
        os << '*';
        return;
    }
    if (!mDisplayName.empty())
        os << '"' << mDisplayName << "\" ";
    // The brackets are written even if the text came without them; otherwise the URI's own
    // parameters would read as header parameters.
    os << '<';
    mUri.encode(os);
    os << '>';
    mParams.encode(os, ';');
}

// ----------------------------------------------------------------------- Via

Via::Via() : mProtocolName("SIP"), mProtocolVersion("2.0"), mTransport("UDP")
{
    // The fixed prefix is the RFC 3261 marker of a branch that is unique to its transaction; the
    // random part makes it so.
    mParams.set("branch", Data("z9hG4bK") + Random::getRandomHex(8));
}

// Reads "SIP/2.0/UDP h:5070;rport" into protocol name, version, transport, sent-by host and port,
// and parameters. Blanks and line breaks are accepted around the slashes.
void Via::parse(ParseBuffer& pb)
{
    mSentPort = 0;
    pb.skipWhitespace();
    mProtocolName = token(pb);
    pb.skipLWS();
    pb.skipChar('/');
    pb.skipLWS();
    mProtocolVersion = token(pb);
    pb.skipLWS();
    pb.skipChar('/');
    pb.skipLWS();
    mTransport = token(pb);
    const char* beforeGap = pb.position();
    pb.skipLWS();
    // Without this test "UDP[::]" would pass, because '[' ends the transport token just as a blank
    // does.
    if (pb.position() == beforeGap)
        pb.fail("expected a blank before sent-by");
    // Blanks are among the stop characters because the port may be written apart, as in "h :
    // 5070".
    parseHost(pb, mSentHost, ": \t;");
    pb.skipWhitespace();
    if (pb.skipIf(':'))
    {
        pb.skipWhitespace();
        mSentPort = parsePort(pb);
    }
    mParams.parse(pb, ';', "(");
    pb.skipWhitespace();
    if (pb.at('('))
    {
        // A trailing comment is accepted but not stored, so it is lost once the value is encoded
        // from its fields.
        pb.skipToChar(')');
        pb.skipChar(')');
    }
    expectEnd(pb);
}

void Via::encodeParsed(std::ostream& os) const
{
    os << mProtocolName << '/' << mProtocolVersion << '/' << mTransport << ' ';
    encodeHost(os, mSentHost);
    if (mSentPort != 0)
        os << ':' << mSentPort;
    mParams.encode(os, ';');
}

// ---------------------------------------------------------------------- CSeq

void CSeqCategory::parse(ParseBuffer& pb)
{
    pb.skipWhitespace();
    mSequence = pb.uInt32(10);
    // uInt32 alone would accept values up to 4294967295; sequence numbers have to stay below 2^31.
    if (mSequence >= 0x80000000u)
        pb.fail("sequence number too large");
    const char* gap = pb.position();
    pb.skipWhitespace();
    // Token characters include letters, so without this test "1INVITE" would be read as 1 and
    // INVITE.
    if (pb.position() == gap)
        pb.fail("expected a blank after the sequence number");
    Data name = token(pb);
    mMethod = getMethodType(name);
    // An unknown method keeps its name for encodeParsed, as the table has no text for it; a known
    // one clears what an earlier parse left.
    mUnknownMethodName = mMethod == UNKNOWN ? name : Data();
    expectEnd(pb);
}

void CSeqCategory::encodeParsed(std::ostream& os) const
{
    os << mSequence << ' ' << (mMethod == UNKNOWN ? mUnknownMethodName : getMethodName(mMethod));
}

// -------------------------------------------------------------------- simple

void StringCategory::parse(ParseBuffer& pb)
{
    pb.skipToEnd();
    // The text is taken unchanged, surrounding blanks included.
    mValue = mRaw;
}

void StringCategory::encodeParsed(std::ostream& os) const
{
    os << mValue;
}

void CallID::parse(ParseBuffer& pb)
{
    pb.skipWhitespace();
    const char* s = pb.position();
    while (!pb.eof())
    {
        unsigned char c = static_cast<unsigned char>(pb.peek());
        // Stops at a blank, control or non-ASCII byte; expectEnd then permits trailing blanks
        // only, so "a b" fails.
        if (c <= 0x20 || c >= 0x7f)
            break;
        pb.skipChar();
    }
    mValue = pb.data(s);
    if (mValue.empty())
        pb.fail("empty Call-ID");
    expectEnd(pb);
}

void CallID::encodeParsed(std::ostream& os) const
{
    os << mValue;
}

void Token::parse(ParseBuffer& pb)
{
    pb.skipWhitespace();
    mValue = token(pb);
    mParams.parse(pb, ';', "");
    expectEnd(pb);
}

void Token::encodeParsed(std::ostream& os) const
{
    os << mValue;
    mParams.encode(os, ';');
}

// Reads a number, an optional comment and parameters: "120 (busy);duration=60" gives 120, the
// comment "busy" without its parentheses, and duration.
void UInt32Category::parse(ParseBuffer& pb)
{
    mComment.clear();
    pb.skipWhitespace();
    mValue = pb.uInt32(10);
    pb.skipWhitespace();
    if (pb.at('('))
    {
        pb.skipChar();
        const char* s = pb.position();
        pb.skipToChar(')');
        mComment = pb.data(s);
        pb.skipChar(')');
    }
    mParams.parse(pb, ';', "");
    expectEnd(pb);
}

void UInt32Category::encodeParsed(std::ostream& os) const
{
    os << mValue;
    if (!mComment.empty())
        os << " (" << mComment << ')';
    mParams.encode(os, ';');
}

void Mime::parse(ParseBuffer& pb)
{
    pb.skipWhitespace();
    mType = token(pb);
    pb.skipWhitespace();
    pb.skipChar('/');
    pb.skipWhitespace();
    mSubType = token(pb);
    mParams.parse(pb, ';', "");
    expectEnd(pb);
}

void Mime::encodeParsed(std::ostream& os) const
{
    os << mType << '/' << mSubType;
    mParams.encode(os, ';');
}

// Ignores letter case and parameters, so "text/plain" and "TEXT/Plain;charset=x" count as the same
// key in an ordered container.
bool Mime::operator<(const Mime& o) const
{
    if (!type().caseInsensitiveEquals(o.type()))
        return type().caseInsensitiveLessThan(o.type());
    return subType().caseInsensitiveLessThan(o.subType());
}

// Has its own loop because the first parameter follows the scheme without a separator, which
// Parameters::parse would demand.
void Auth::parse(ParseBuffer& pb)
{
    pb.skipWhitespace();
    mScheme = token(pb);
    pb.skipLWS();
    std::size_t count = 0;
    while (!pb.eof())
    {
        Parameters::Param p;
        const char* s = pb.position();
        // The '/' is admitted beside token characters so that base64 credentials can be read as a
        // name: "abc==" becomes the name "abc" with the value "=", and encodeParsed joins them
        // again.
        while (!pb.eof() && (isTokenChar(pb.peek()) || pb.peek() == '/'))
            pb.skipChar();
        p.name = pb.data(s);
        if (p.name.empty())
            pb.fail("expected an authentication parameter");
        pb.skipLWS();
        if (pb.skipIf('='))
        {
            p.hasValue = true;
            pb.skipLWS();
            if (pb.at('"'))
            {
                p.value = quotedString(pb);
                p.quoted = true;
            }
            else
            {
                const char* v = pb.position();
                while (!pb.eof() && pb.peek() != ',' && !isWhitespace(pb.peek()))
                    pb.skipChar();
                p.value = pb.data(v);
                // base64 tokens end in '='
                if (p.value.empty())
                    p.hasValue = true;
            }
        }
        // Counted apart from the list, which does not grow when set replaces the value of a
        // repeated name.
        if (++count > kMaxParams)
            pb.fail("too many parameters");
        mParams.set(p.name, p.value, p.quoted);
        // set has just marked the parameter as having a value; that is undone for a bare name so
        // that no '=' is written.
        if (!p.hasValue)
            mParams.find(p.name)->hasValue = false;
        pb.skipLWS();
        if (!pb.skipIf(','))
            break;
        pb.skipLWS();
    }
    expectEnd(pb);
}

void Auth::encodeParsed(std::ostream& os) const
{
    os << mScheme;
    bool first = true;
    for (const Parameters::Param& p : mParams.list())
    {
        // A blank separates the scheme from the first parameter, and commas separate the others.
        // The quoted flag restores quotes where parse found them.
        os << (first ? " " : ", ") << p.name;
        first = false;
        if (p.hasValue || !p.value.empty())
        {
            os << '=';
            if (p.quoted)
                os << '"' << p.value << '"';
            else
                os << p.value;
        }
    }
}

} // namespace resip
