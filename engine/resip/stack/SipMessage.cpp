/*
 * Parses, edits and writes SIP messages. make() turns a byte buffer into a SipMessage whose header
 * values stay raw text in mHeaders until the header's container() template builds typed objects
 * from them. Lookups, edits and encoding all go through those entries, each of which holds its
 * values either raw or parsed. The body follows a similar path: mBody holds bytes, mContents an
 * object built on demand, and mBodyFromContents says which one is written. Because const accessors
 * can parse and store results, reading a const message can change its internal state, so threads
 * that share one need a lock.
 */
#include "resip/stack/SipMessage.h"

#include <cstring>
#include <ostream>
#include <sstream>

#include "resip/rutil/Log.h"

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::SIP

namespace resip
{

// Empty tag objects whose types select the start-line overloads of header() and exists(). The
// extern declarations in the header give these constants external linkage.
const RequestLineType h_RequestLine{};
const StatusLineType h_StatusLine{};

Data Message::brief() const
{
    std::ostringstream os;
    encodeBrief(os);
    return Data(os.str());
}

std::ostream& operator<<(std::ostream& os, const Message& m)
{
    return m.encode(os);
}

namespace
{
const char* const kCookie = "z9hG4bK";

// Returns false whatever happens, so that a bool parser can record the reason and fail in one
// return statement. A null reason is accepted and the text is dropped.
bool setReason(Data* reason, const char* text)
{
    if (reason)
        *reason = text;
    return false;
}

const char* trimFront(const char* b, const char* e)
{
    while (b < e && (*b == ' ' || *b == '\t'))
        ++b;
    return b;
}

// Unlike trimFront, this also strips '\r', so a stray carriage return before the end of a value
// does not become part of it.
const char* trimBack(const char* b, const char* e)
{
    while (e > b && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r'))
        --e;
    return e;
}

// Splits a comma-separated list outside quotes and angle brackets.
bool splitList(const Data& value, std::vector<Data>& out, std::size_t limit)
{
    const char* b = value.data();
    const char* e = b + value.size();
    const char* start = b;
    bool inQuote = false;
    bool inAngle = false;
    // The loop runs one step past the last character, with p equal to e, so that the final item is
    // stored by the same code as those that end at a comma.
    for (const char* p = b; p <= e; ++p)
    {
        if (p < e)
        {
            char c = *p;
            if (inQuote)
            {
                // Skips the escaped character, so that \" does not close the quoted string.
                if (c == '\\' && p + 1 < e)
                    ++p;
                else if (c == '"')
                    inQuote = false;
                continue;
            }
            if (c == '"')
            {
                inQuote = true;
                continue;
            }
            if (c == '<')
                inAngle = true;
            else if (c == '>')
                inAngle = false;
            if (c != ',' || inAngle)
                continue;
        }
        const char* vb = trimFront(start, p);
        const char* ve = trimBack(vb, p);
        if (ve > vb)
        {
            if (out.size() >= limit)
                return false;
            out.emplace_back(vb, static_cast<std::size_t>(ve - vb));
        }
        start = p + 1;
    }
    return true;
}
} // namespace

SipMessage::SipMessage() = default;

SipMessage::SipMessage(const SipMessage& other) : TransactionMessage(other)
{
    copyFrom(other);
}

// copyFrom() appends headers and sets mContents only when the source has one, so the old state
// must be cleared first. The self-assignment test keeps that clearing from destroying the source.
SipMessage& SipMessage::operator=(const SipMessage& other)
{
    if (this != &other)
    {
        mHeaders.clear();
        mContents.reset();
        copyFrom(other);
    }
    return *this;
}

SipMessage::~SipMessage() = default;

// Makes a deep copy that preserves the state of each header: raw values stay raw, and parsed
// containers are cloned. Expects mHeaders to be empty and mContents to be null.
void SipMessage::copyFrom(const SipMessage& other)
{
    mIsRequest = other.mIsRequest;
    mIsExternal = other.mIsExternal;
    mRequestLine = other.mRequestLine;
    mStatusLine = other.mStatusLine;
    for (const auto& e : other.mHeaders)
    {
        std::unique_ptr<HeaderEntry> n(new HeaderEntry);
        n->type = e->type;
        n->name = e->name;
        n->raw = e->raw;
        n->emptyLine = e->emptyLine;
        if (e->parsed)
            n->parsed.reset(e->parsed->clone());
        mHeaders.push_back(std::move(n));
    }
    mBody = other.mBody;
    if (other.mContents)
        mContents.reset(other.mContents->clone());
    mBodyFromContents = other.mBodyFromContents;
    mSource = other.mSource;
    mDestination = other.mDestination;
    mTransportName = other.mTransportName;
    mReceivedTimeMs = other.mReceivedTimeMs;
}

// ------------------------------------------------------------------- parsing

SipMessage* SipMessage::make(const Data& data, bool isExternal, Data* reason)
{
    return make(data.data(), data.size(), isExternal, reason);
}

// Returns a message owned by the caller, or null on failure. Work goes in stages: find the end of
// the headers, split and unfold the lines, parse the start line, file the header values, then cut
// the body. Known header values are not parsed here except Content-Length, so success does not
// mean the headers are valid; isWellFormed() checks the main ones.
SipMessage* SipMessage::make(const char* data, std::size_t len, bool isExternal, Data* reason)
{
    if (len > MaxMessageBytes)
    {
        setReason(reason, "message too large");
        return nullptr;
    }
    const char* p = data;
    const char* end = data + len;
    // Line breaks before the start line are skipped, and a buffer made up of nothing else is
    // reported as empty.
    while (p < end && (*p == '\r' || *p == '\n'))
        ++p;
    if (p == end)
    {
        setReason(reason, "empty message");
        return nullptr;
    }

    // the header block ends at the first empty line
    const char* headerEnd = nullptr;
    const char* bodyStart = nullptr;
    for (const char* q = p; q < end; ++q)
    {
        if (*q != '\n')
            continue;
        // Both bare LF and CRLF line ends are accepted. headerEnd is placed just after the last
        // header line's '\n', and bodyStart just after the empty line, which is one byte further
        // on for CRLF.
        if (q + 1 < end && q[1] == '\n')
        {
            headerEnd = q + 1;
            bodyStart = q + 2;
            break;
        }
        if (q + 2 < end && q[1] == '\r' && q[2] == '\n')
        {
            headerEnd = q + 1;
            bodyStart = q + 3;
            break;
        }
    }
    if (!headerEnd)
    {
        // a message that ends right after its last header line
        if (end - p >= 1 && end[-1] == '\n')
        {
            headerEnd = end;
            bodyStart = end;
        }
        else
        {
            setReason(reason, "no end of headers");
            return nullptr;
        }
    }
    // The check on the total length is not enough by itself: a 200 KB header block with no body
    // would pass it, yet it exceeds the 64 KB allowed for headers.
    if (static_cast<std::size_t>(headerEnd - p) > MaxHeaderBytes)
    {
        setReason(reason, "header block too large");
        return nullptr;
    }
    // The search stops at headerEnd because a body may carry binary data.
    if (std::memchr(p, '\0', static_cast<std::size_t>(headerEnd - p)))
    {
        setReason(reason, "NUL byte in headers");
        return nullptr;
    }

    std::unique_ptr<SipMessage> msg(new SipMessage());
    msg->mIsExternal = isExternal;

    // collect the lines, unfolding continuation lines
    struct Line
    {
        const char* b;
        const char* e;
        Data folded;
        bool isFolded = false;
    };
    // Unfolded lines are pointers into the caller's buffer. A line gets its own storage in folded
    // only when a continuation follows it.
    std::vector<Line> lines;
    const char* ls = p;
    while (ls < headerEnd)
    {
        const char* nl = static_cast<const char*>(std::memchr(ls, '\n', headerEnd - ls));
        const char* le = nl ? nl : headerEnd;
        const char* te = (le > ls && le[-1] == '\r') ? le - 1 : le;
        // A line that starts with a blank continues the previous one. Its leading blanks shrink to
        // a single space, so "Subject: a" followed by "   b" becomes "Subject: a b".
        if (!lines.empty() && ls < te && (*ls == ' ' || *ls == '\t'))
        {
            if (lines.size() == 1)
            {
                setReason(reason, "continuation of the start line");
                return nullptr;
            }
            Line& prev = lines.back();
            if (!prev.isFolded)
            {
                prev.folded = Data(prev.b, static_cast<std::size_t>(prev.e - prev.b));
                prev.isFolded = true;
            }
            const char* cb = trimFront(ls, te);
            prev.folded += ' ';
            prev.folded.append(cb, static_cast<std::size_t>(te - cb));
        }
        else if (te > ls)
        {
            // The start line is counted in lines, so the test uses > and lets through 256 header
            // lines after it.
            if (lines.size() > MaxHeaderLines)
            {
                setReason(reason, "too many header lines");
                return nullptr;
            }
            lines.push_back(Line{ls, te, Data(), false});
        }
        ls = le + 1;
    }
    if (lines.empty())
    {
        setReason(reason, "no start line");
        return nullptr;
    }
    if (!msg->parseStartLine(lines[0].b, lines[0].e, reason))
        return nullptr;

    for (std::size_t i = 1; i < lines.size(); ++i)
    {
        // The address of the folded text is taken only now, when lines has stopped growing; an
        // earlier pointer could be left dangling when the vector moves its elements.
        const char* b = lines[i].isFolded ? lines[i].folded.data() : lines[i].b;
        const char* e = lines[i].isFolded ? b + lines[i].folded.size() : lines[i].e;
        const char* colon = static_cast<const char*>(std::memchr(b, ':', e - b));
        if (!colon)
        {
            setReason(reason, "header line without colon");
            return nullptr;
        }
        // Blanks between the name and the colon are allowed and are not kept in the name.
        const char* ne = trimBack(b, colon);
        if (ne == b)
        {
            setReason(reason, "empty header name");
            return nullptr;
        }
        for (const char* c = b; c < ne; ++c)
            if (!isTokenChar(*c))
            {
                setReason(reason, "bad header name");
                return nullptr;
            }
        const char* vb = trimFront(colon + 1, e);
        const char* ve = trimBack(vb, e);
        Data name(b, static_cast<std::size_t>(ne - b));
        Data value(vb, static_cast<std::size_t>(ve - vb));
        Headers::Type type = Headers::getType(b, static_cast<std::size_t>(ne - b));

        // Known headers are matched by type and unknown ones by name, ignoring case. Repeated
        // headers therefore share one entry, which keeps the position and the spelling of the
        // first.
        HeaderEntry* entry =
            type == Headers::UNKNOWN ? msg->findEntry(type, &name) : msg->findEntry(type, nullptr);
        if (!entry)
            entry = msg->addEntry(type, name);
        // Every value from one line gets the same id, starting at 1 because index 0 is the start
        // line. encodeEntry() uses the ids to put the values back on the lines they came from.
        int lineId = static_cast<int>(i);
        if (Headers::isCommaList(type))
        {
            std::vector<Data> values;
            if (!splitList(value, values, MaxValuesPerHeader))
            {
                setReason(reason, "too many values in a header");
                return nullptr;
            }
            // Remembers a list header sent without values, which has nothing in raw, so that
            // encoding still writes its line.
            if (values.empty())
                entry->emptyLine = true;
            // splitList() limits a single line; this limits the sum over repeated lines. With 100
            // values stored, a further line of 29 is refused because 129 exceeds 128.
            if (entry->raw.size() + values.size() > MaxValuesPerHeader)
            {
                setReason(reason, "too many values in a header");
                return nullptr;
            }
            for (Data& v : values)
                entry->raw.push_back(RawValue{std::move(v), lineId});
        }
        else
        {
            if (entry->raw.size() >= MaxValuesPerHeader)
            {
                setReason(reason, "too many values in a header");
                return nullptr;
            }
            entry->raw.push_back(RawValue{value, lineId});
        }
    }

    // body, sized by Content-Length when given
    std::size_t available = static_cast<std::size_t>(end - bodyStart);
    // Without Content-Length the body is everything that remains. With it, extra bytes are
    // dropped: a length of 4 with 10 bytes available keeps the first 4. A length beyond the
    // available bytes is an error, which also keeps the copy below inside the buffer.
    std::size_t bodyLen = available;
    HeaderEntry* cl = msg->findEntry(Headers::ContentLength, nullptr);
    if (cl)
    {
        if (cl->raw.size() != 1)
        {
            setReason(reason, "Content-Length given more than once");
            return nullptr;
        }
        UInt32Category len(cl->raw[0].text, cl->raw[0].line);
        if (!len.isWellFormed())
        {
            setReason(reason, "bad Content-Length");
            return nullptr;
        }
        if (len.value() > available)
        {
            setReason(reason, "Content-Length larger than the message");
            return nullptr;
        }
        bodyLen = len.value();
    }
    if (bodyLen > MaxBodyBytes)
    {
        setReason(reason, "body too large");
        return nullptr;
    }
    msg->mBody = Data(bodyStart, bodyLen);
    // Ownership passes to the caller here; on the earlier returns the unique_ptr frees the partly
    // built message.
    return msg.release();
}

// Decides between request and response by the "SIP/2.0 " prefix and fills the matching line
// object. Returns false with a reason on failure, when the fields may be partly set; make() then
// discards the message.
bool SipMessage::parseStartLine(const char* b, const char* e, Data* reason)
{
    static const char kVersion[] = "SIP/2.0";
    const std::size_t vlen = sizeof(kVersion) - 1;
    if (static_cast<std::size_t>(e - b) > vlen && std::strncmp(b, kVersion, vlen) == 0 &&
        b[vlen] == ' ')
    {
        // SIP/2.0 SP 3DIGIT SP reason
        mIsRequest = false;
        const char* c = b + vlen + 1;
        if (e - c < 3 || !(c[0] >= '1' && c[0] <= '6') || !(c[1] >= '0' && c[1] <= '9') ||
            !(c[2] >= '0' && c[2] <= '9'))
            return setReason(reason, "bad status code");
        // For "SIP/2.0 200 OK" the digits give 2 * 100 + 0 * 10 + 0 = 200. The first digit must be
        // 1 to 6, so codes run from 100 to 699. A fourth digit fails the blank test below, while a
        // line that ends right after the code is accepted with no reason phrase.
        mStatusLine.mStatusCode = (c[0] - '0') * 100 + (c[1] - '0') * 10 + (c[2] - '0');
        c += 3;
        if (c < e)
        {
            if (*c != ' ')
                return setReason(reason, "bad status code");
            ++c;
        }
        // The cast to unsigned keeps bytes of 0x80 and above, such as UTF-8 text, from comparing
        // as negative and being refused as control characters.
        for (const char* q = c; q < e; ++q)
            if (static_cast<unsigned char>(*q) < 0x20 && *q != '\t')
                return setReason(reason, "control character in reason phrase");
        mStatusLine.mReason = Data(c, static_cast<std::size_t>(e - c));
        return true;
    }

    // Method SP Request-URI SP SIP-Version, single blanks only
    mIsRequest = true;
    const char* sp1 = static_cast<const char*>(std::memchr(b, ' ', e - b));
    if (!sp1 || sp1 == b)
        return setReason(reason, "bad request line");
    for (const char* q = b; q < sp1; ++q)
        if (!isTokenChar(*q))
            return setReason(reason, "bad method");
    const char* us = sp1 + 1;
    const char* sp2 = static_cast<const char*>(std::memchr(us, ' ', e - us));
    if (!sp2 || sp2 == us)
        return setReason(reason, "bad request line");
    // Requiring the rest to be exactly as long as the version refuses a second blank before it and
    // anything after it. With two blanks the rest is " SIP/2.0", 8 characters instead of 7.
    if (static_cast<std::size_t>(e - (sp2 + 1)) != vlen ||
        std::strncmp(sp2 + 1, kVersion, vlen) != 0)
        return setReason(reason, "unsupported SIP version");
    Data method(b, static_cast<std::size_t>(sp1 - b));
    mRequestLine.mMethod = getMethodType(method);
    // The name is stored only for methods without an enum value; for the others the const
    // unknownMethodName() takes it from getMethodName().
    if (mRequestLine.mMethod == UNKNOWN)
        mRequestLine.mUnknownMethodName = method;
    try
    {
        mRequestLine.mUri = Uri(Data(us, static_cast<std::size_t>(sp2 - us)));
    }
    catch (const ParseException&)
    {
        return setReason(reason, "bad Request-URI");
    }
    return true;
}

// ------------------------------------------------------------------ headers

SipMessage::HeaderEntry* SipMessage::findEntry(Headers::Type type, const Data* extName) const
{
    for (const auto& e : mHeaders)
    {
        if (e->type != type)
            continue;
        if (type != Headers::UNKNOWN || (extName && e->name.caseInsensitiveEquals(*extName)))
            return e.get();
    }
    return nullptr;
}

// Does not look for an existing entry, so callers try findEntry() first to keep one entry per
// header. Entries are allocated separately, so the returned pointer survives growth of mHeaders
// but not removal of the entry.
SipMessage::HeaderEntry* SipMessage::addEntry(Headers::Type type, const Data& name)
{
    std::unique_ptr<HeaderEntry> e(new HeaderEntry);
    e->type = type;
    e->name = name;
    mHeaders.push_back(std::move(e));
    return mHeaders.back().get();
}

// Counts values without parsing them. An entry with no values, such as an empty list line or a
// container nobody filled, counts as absent.
bool SipMessage::has(Headers::Type type, const Data* extName) const
{
    const HeaderEntry* e = findEntry(type, extName);
    return e && e->valueCount() > 0;
}

// Stops at the first match, since a header has one entry and erase() invalidates the iterator. A
// header that is not there is ignored.
void SipMessage::removeEntry(Headers::Type type, const Data* extName)
{
    for (auto it = mHeaders.begin(); it != mHeaders.end(); ++it)
    {
        if ((*it)->type == type &&
            (type != Headers::UNKNOWN || (extName && (*it)->name.caseInsensitiveEquals(*extName))))
        {
            mHeaders.erase(it);
            return;
        }
    }
}

// A known name is refused because it would create an UNKNOWN entry beside the typed one, and the
// same header would then live in two places. Otherwise the entry is created if it is missing.
StringCategories& SipMessage::header(const ExtensionHeader& ext)
{
    Headers::Type known = Headers::getType(ext.getName().data(), ext.getName().size());
    if (known != Headers::UNKNOWN)
        throw Exception("extension header with the name of a known header: " + ext.getName().str());
    return container<StringCategory>(Headers::UNKNOWN, &ext.getName());
}

// Asking for an absent header does not throw here, unlike the const accessor for single headers.
// It adds an entry with no values, which exists() still reports as absent and encodeEntry() does
// not write.
const StringCategories& SipMessage::header(const ExtensionHeader& ext) const
{
    return const_cast<SipMessage*>(this)->header(ext);
}

bool SipMessage::exists(const ExtensionHeader& ext) const
{
    return has(Headers::UNKNOWN, &ext.getName());
}

void SipMessage::remove(const ExtensionHeader& ext)
{
    removeEntry(Headers::UNKNOWN, &ext.getName());
}

std::vector<Data> SipMessage::headerNames() const
{
    std::vector<Data> names;
    // Content-Length is listed even without values because encode() writes a line for any such
    // entry.
    for (const auto& e : mHeaders)
        if (e->valueCount() > 0 || e->emptyLine || e->type == Headers::ContentLength)
            names.push_back(e->name);
    return names;
}

RequestLine& SipMessage::header(const RequestLineType&)
{
    if (!mIsRequest)
        throw Exception("no request line in a response");
    return mRequestLine;
}

const RequestLine& SipMessage::header(const RequestLineType&) const
{
    if (!mIsRequest)
        throw Exception("no request line in a response");
    return mRequestLine;
}

StatusLine& SipMessage::header(const StatusLineType&)
{
    if (mIsRequest)
        throw Exception("no status line in a request");
    return mStatusLine;
}

const StatusLine& SipMessage::header(const StatusLineType&) const
{
    if (mIsRequest)
        throw Exception("no status line in a request");
    return mStatusLine;
}

// Replaces the whole request line, so an extension method name set earlier is lost. For UNKNOWN
// the caller has to set the name afterwards. Headers and body are left alone.
void SipMessage::makeRequest(MethodTypes method, const Uri& uri)
{
    mIsRequest = true;
    mRequestLine = RequestLine(method, uri);
}

void SipMessage::makeResponse(int code, const Data& reason)
{
    mIsRequest = false;
    mStatusLine.mStatusCode = code;
    mStatusLine.mReason = reason;
}

MethodTypes SipMessage::method() const
{
    if (mIsRequest)
        return mRequestLine.method();
    try
    {
        // The exists() test matters: header() on a missing CSeq throws Exception, while the
        // handler below is there for a CSeq that cannot be parsed.
        if (exists(h_CSeq))
            return header(h_CSeq).method();
    }
    catch (const ParseException&)
    {
    }
    return UNKNOWN;
}

Data SipMessage::methodStr() const
{
    // In a const method this picks the const overload, which also returns the names of known
    // methods. The non-const one gives just the stored extension name, which is not set for them.
    if (mIsRequest)
        return mRequestLine.unknownMethodName();
    try
    {
        if (exists(h_CSeq))
            return header(h_CSeq).unknownMethodName();
    }
    catch (const ParseException&)
    {
    }
    return Data("UNKNOWN");
}

// --------------------------------------------------------------------- body

const Contents* SipMessage::getContents() const
{
    if (!mContents && !mBody.empty())
    {
        Mime type("application", "octet-stream");
        const HeaderEntry* ct = findEntry(Headers::ContentType, nullptr);
        if (ct && ct->valueCount() > 0)
        {
            try
            {
                type = header(h_ContentType);
                // Forces the parse while still inside the try block, so that a malformed
                // Content-Type falls back to application/octet-stream.
                type.checkParsed();
            }
            catch (const ParseException&)
            {
                type = Mime("application", "octet-stream");
            }
        }
        mContents = Contents::createContents(type, mBody);
    }
    return mContents.get();
}

// The caller may change the object it gets, so from here on the body is generated from mContents
// and the bytes in mBody are no longer written.
Contents* SipMessage::getContents()
{
    const Contents* c = static_cast<const SipMessage*>(this)->getContents();
    if (c)
        mBodyFromContents = true;
    return const_cast<Contents*>(c);
}

void SipMessage::setContents(const Contents* contents)
{
    if (!contents)
    {
        mContents.reset();
        mBody.clear();
        mBodyFromContents = false;
        remove(h_ContentType);
        return;
    }
    setContents(std::unique_ptr<Contents>(contents->clone()));
}

void SipMessage::setContents(std::unique_ptr<Contents> contents)
{
    if (!contents)
    {
        setContents(static_cast<const Contents*>(nullptr));
        return;
    }
    // The type has to be read before the move below leaves contents null.
    header(h_ContentType) = contents->getType();
    mContents = std::move(contents);
    mBody.clear();
    mBodyFromContents = true;
}

// Drops any existing object, so the next getContents() builds a new one from these bytes and this
// type.
void SipMessage::setBody(const Data& body, const Mime& type)
{
    mContents.reset();
    mBodyFromContents = false;
    mBody = body;
    header(h_ContentType) = type;
}

// The one place that chooses between object and bytes; encode() and hasBody() rely on it. When the
// object is in charge, each call asks it for the body data again.
Data SipMessage::getRawBody() const
{
    if (mBodyFromContents && mContents)
        return mContents->getBodyData();
    return mBody;
}

bool SipMessage::hasBody() const
{
    return !getRawBody().empty();
}

// ----------------------------------------------------------------- encoding

void SipMessage::encodeEntry(std::ostream& os, const HeaderEntry& e) const
{
    std::size_t n = e.valueCount();
    if (n == 0)
    {
        if (e.emptyLine)
            os << e.name << ": \r\n";
        return;
    }
    bool joinable = Headers::isCommaList(e.type);
    // No value joins the first one, and the line >= 0 test below gives a value with a negative id
    // a line of its own.
    int prevLine = -2;
    for (std::size_t i = 0; i < n; ++i)
    {
        // Once a container exists raw has been cleared, so parsed must be tested first here and
        // below.
        int line = e.parsed ? e.parsed->at(i).lineId() : e.raw[i].line;
        if (i > 0 && joinable && line >= 0 && line == prevLine)
            os << ", ";
        else
        {
            if (i > 0)
                os << "\r\n";
            os << e.name << ": ";
        }
        if (e.parsed)
            e.parsed->at(i).encode(os);
        else
            os << e.raw[i].text;
        prevLine = line;
    }
    os << "\r\n";
}

std::ostream& SipMessage::encode(std::ostream& os) const
{
    if (mIsRequest)
    {
        os << mRequestLine.unknownMethodName() << ' ';
        mRequestLine.mUri.encode(os);
        os << ' ' << mRequestLine.mSipVersion << "\r\n";
    }
    else
    {
        os << mStatusLine.mSipVersion << ' ' << mStatusLine.mStatusCode << ' '
           << mStatusLine.mReason << "\r\n";
    }
    // The body is fetched before the headers because its size is needed for Content-Length. The
    // stored length is ignored: if a message arrived with 4 bytes and now has 10, 10 is written,
    // at the place where the header stood.
    Data body = getRawBody();
    bool wroteLength = false;
    for (const auto& e : mHeaders)
    {
        if (e->type == Headers::ContentLength)
        {
            os << e->name << ": " << body.size() << "\r\n";
            wroteLength = true;
            continue;
        }
        encodeEntry(os, *e);
    }
    // A message without a Content-Length entry gets the line after its other headers, so the
    // output carries the length either way.
    if (!wroteLength)
        os << "Content-Length: " << body.size() << "\r\n";
    os << "\r\n" << body;
    return os;
}

Data SipMessage::toData() const
{
    std::ostringstream os;
    encode(os);
    return Data(os.str());
}

// Parsing errors do not escape, so a broken message can still be traced. Whatever was written
// before the error stays in the stream, followed by "(malformed)".
std::ostream& SipMessage::encodeBrief(std::ostream& os) const
{
    try
    {
        if (mIsRequest)
        {
            os << "SipReq:  " << mRequestLine.unknownMethodName() << ' '
               << mRequestLine.mUri.getAor();
        }
        else
        {
            os << "SipResp: " << mStatusLine.mStatusCode;
        }
        os << " tid=" << getTransactionId();
        if (exists(h_CSeq))
        {
            const CSeqCategory& cseq = header(h_CSeq);
            os << " cseq=" << cseq.unknownMethodName() << " / " << cseq.sequence();
        }
        if (exists(h_Contacts) && !header(h_Contacts).empty())
            os << " contact=" << header(h_Contacts).front().uri().getAor();
    }
    catch (const ParseException&)
    {
        os << " (malformed)";
    }
    os << (mIsExternal ? " from(wire)" : " from(tu)");
    return os;
}

// Returns Data::Empty when there is no Via or a needed field cannot be parsed, so callers must be
// ready for a message without an id.
Data SipMessage::getTransactionId() const
{
    try
    {
        if (!exists(h_Vias) || header(h_Vias).empty())
            return Data::Empty;
        const Via& via = header(h_Vias).front();
        const Data& branch = via.param(p_branch);
        // The cookie alone is not enough: "z9hG4bKabc" is used as it stands, but a bare "z9hG4bK"
        // identifies nothing and goes on to the digest.
        if (branch.prefix(kCookie) && branch.size() > std::strlen(kCookie))
            return branch;
        // RFC 2543 peers: the fields every message of the transaction repeats
        std::ostringstream key;
        // The separators keep neighbouring fields from running together, as "1" and "23" would
        // with "12" and "3". Only the number of the CSeq goes in, not its method, so an ACK that
        // repeats the fields of its INVITE gets the same digest.
        key << branch << '|' << via.sentHost() << ':' << via.sentPort() << '|';
        if (exists(h_CallId))
            key << header(h_CallId).value();
        key << '|';
        if (exists(h_CSeq))
            key << header(h_CSeq).sequence();
        key << '|';
        if (exists(h_From))
            key << header(h_From).param(p_tag);
        return Data(key.str()).md5();
    }
    catch (const ParseException&)
    {
        return Data::Empty;
    }
}

// Presence is tested before each access, because const header() throws Exception for a missing
// single header and the handler below catches ParseException. The checkParsed() calls force the
// delayed parsing, so errors in these headers surface here and not in a later reader.
bool SipMessage::isWellFormed(Data* reason) const
{
    try
    {
        static const Headers::Type kRequired[] = {Headers::From, Headers::To, Headers::CallID,
                                                  Headers::CSeq};
        for (Headers::Type t : kRequired)
        {
            const HeaderEntry* e = findEntry(t, nullptr);
            if (!e || e->valueCount() == 0)
                return setReason(reason, "missing mandatory header");
            if (e->valueCount() > 1)
                return setReason(reason, "mandatory header given more than once");
        }
        if (!exists(h_Vias) || header(h_Vias).empty())
            return setReason(reason, "missing Via");
        // Each Via is checked, not just the top one that getTransactionId() uses.
        for (const Via& v : header(h_Vias))
            v.checkParsed();
        header(h_From).checkParsed();
        header(h_To).checkParsed();
        header(h_CallId).checkParsed();
        const CSeqCategory& cseq = header(h_CSeq);
        cseq.checkParsed();
        // The names are compared rather than the enum values, since two different extension
        // methods would both be UNKNOWN and look equal.
        if (mIsRequest && cseq.unknownMethodName() != mRequestLine.unknownMethodName())
            return setReason(reason, "CSeq method does not match the request method");
        if (mIsRequest && !mRequestLine.mUri.embedded().empty())
            return setReason(reason, "Request-URI with headers");
        // These headers are optional: their absence is accepted, but a malformed value fails the
        // message.
        if (exists(h_MaxForwards))
            header(h_MaxForwards).checkParsed();
        if (exists(h_ContentType))
            header(h_ContentType).checkParsed();
        if (exists(h_Expires))
            header(h_Expires).checkParsed();
        return true;
    }
    catch (const ParseException& e)
    {
        if (reason)
            *reason = Data("malformed header: ") + Data(e.what());
        return false;
    }
}

} // namespace resip
