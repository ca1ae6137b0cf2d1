/*
 * Reads SDP text into a session and writes it back. SdpContents::parse cuts the text into lines,
 * hands fields to the small parse helpers in the unnamed namespace, and builds a local session
 * that replaces the stored one only when the whole text was accepted. Encoding runs the other way:
 * the session writes its own lines, then lets its medium objects write theirs, with attributes
 * going through AttributeHelper. Codecs are not stored at all; Medium::codecs works them out on
 * each call from the formats, the rtpmap and fmtp attributes and the static table. A medium also
 * holds a copy of the session's connection, which relink refreshes.
 */
#include "resip/stack/SdpContents.h"

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>

#include "resip/rutil/Log.h"

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::SDP

namespace resip
{

namespace
{
struct StaticPayload
{
    // The table is searched by this number, so rows may stand in any order. Numbers that are
    // missing, such as 1, 2 or 19, count as not static.
    int pt;
    const char* name;
    unsigned long rate;
    // Channel count as text, in the form an rtpmap carries after its second slash. Empty means
    // that none is given, and addCodec then writes no such part.
    const char* channels;
};

// RFC 3551 static payload types
const StaticPayload kStatic[] = {
    {0, "PCMU", 8000, ""},   {3, "GSM", 8000, ""},    {4, "G723", 8000, ""},
    {5, "DVI4", 8000, ""},   {6, "DVI4", 16000, ""},  {7, "LPC", 8000, ""},
    {8, "PCMA", 8000, ""},   {9, "G722", 8000, ""},   {10, "L16", 44100, "2"},
    {11, "L16", 44100, ""},  {12, "QCELP", 8000, ""}, {13, "CN", 8000, ""},
    {14, "MPA", 90000, ""},  {15, "G728", 8000, ""},  {16, "DVI4", 11025, ""},
    {17, "DVI4", 22050, ""}, {18, "G729", 8000, ""},  {25, "CelB", 90000, ""},
    {26, "JPEG", 90000, ""}, {28, "nv", 90000, ""},   {31, "H261", 90000, ""},
    {32, "MPV", 90000, ""},  {33, "MP2T", 90000, ""}, {34, "H263", 90000, ""},
};

// Any value other than IP6 is written as IP4.
const char* addrTypeName(SdpContents::AddrType t)
{
    return t == SdpContents::IP6 ? "IP6" : "IP4";
}

// Accepts plain decimal digits only, so signs, blanks and empty text fail. On failure out keeps
// its old value.
bool parseUInt64(const Data& text, uint64_t& out)
{
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so longer text is refused
    // before the loop, even when it only has extra leading zeros.
    if (text.empty() || text.size() > 20)
        return false;
    uint64_t v = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        char c = text[i];
        if (c < '0' || c > '9')
            return false;
        // The sum may wrap around, which is well defined for unsigned types. Dividing by ten then
        // no longer gives v back: for 18446744073709551616 the last step wraps to 0, and 0 / 10
        // differs from 1844674407370955161.
        uint64_t next = v * 10 + static_cast<uint64_t>(c - '0');
        if (next / 10 != v)
            return false;
        v = next;
    }
    out = v;
    return true;
}

// Limits the value to 32 bits because unsigned long is 32 bits wide on some platforms and 64 on
// others. 4294967295 passes and 4294967296 fails everywhere, so the cast below cannot lose digits.
bool parseULong(const Data& text, unsigned long& out)
{
    uint64_t v;
    if (!parseUInt64(text, v) || v > 0xffffffffull)
        return false;
    out = static_cast<unsigned long>(v);
    return true;
}

// Runs of spaces and tabs count as one separator and produce no empty fields, also at the start
// and end: " a  b " gives "a" and "b". Callers can therefore check the field count directly.
std::vector<Data> splitBlanks(const Data& text)
{
    std::vector<Data> out;
    std::size_t i = 0;
    while (i < text.size())
    {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        std::size_t s = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t')
            ++i;
        // The test fails only when trailing blanks ended the text, where no field is left to
        // store.
        if (i > s)
            out.push_back(text.substr(s, i - s));
    }
    return out;
}

// The match is exact; any other word fails and leaves out unchanged.
bool parseAddrType(const Data& t, SdpContents::AddrType& out)
{
    if (t == "IP4")
        out = SdpContents::IP4;
    else if (t == "IP6")
        out = SdpContents::IP6;
    else
        return false;
    return true;
}

// Expects the three fields network type, address type and address. The caller's c is assigned only
// after all checks have passed.
bool parseConnection(const Data& value, SdpContents::Session::Connection& c)
{
    std::vector<Data> f = splitBlanks(value);
    if (f.size() != 3 || f[0] != "IN")
        return false;
    SdpContents::AddrType t;
    if (!parseAddrType(f[1], t))
        return false;
    Data addr = f[2];
    unsigned long ttl = 0;
    unsigned long num = 0;
    // The address field may carry numbers after a slash. "host/127" is cut into the address "host"
    // and a ttl of 127; without a slash the ttl stays 0, which Connection::encode leaves out.
    std::size_t slash = addr.find('/');
    if (slash != Data::npos)
    {
        Data rest = addr.substr(slash + 1);
        addr = addr.substr(0, slash);
        std::size_t slash2 = rest.find('/');
        if (slash2 != Data::npos)
        {
            if (!parseULong(rest.substr(slash2 + 1), num))
                return false;
            rest = rest.substr(0, slash2);
        }
        if (!parseULong(rest, ttl))
            return false;
    }
    // A value such as "/127" leaves no address. It must fail here, because an empty address means
    // "not set" to Connection::isSet.
    if (addr.empty())
        return false;
    c = SdpContents::Session::Connection(t, addr, ttl);
    (void)num;
    return true;
}

// Splits at the first colon, so "AS:128" gives the modifier "AS" and the value 128. An empty
// modifier fails here, and an empty or non-numeric value fails in parseULong.
bool parseBandwidth(const Data& value, SdpContents::Session::Bandwidth& b)
{
    std::size_t colon = value.find(':');
    if (colon == Data::npos || colon == 0)
        return false;
    unsigned long kb;
    if (!parseULong(value.substr(colon + 1), kb))
        return false;
    b = SdpContents::Session::Bandwidth(value.substr(0, colon), kb);
    return true;
}
} // namespace

// ------------------------------------------------------------ AttributeHelper

bool AttributeHelper::exists(const Data& key) const
{
    for (const auto& a : mAttributes)
        if (a.first == key)
            return true;
    return false;
}

// Returns one entry for each occurrence, in line order. An attribute without a value adds an empty
// string, so the list is empty only when the key does not occur.
std::list<Data> AttributeHelper::getValues(const Data& key) const
{
    std::list<Data> values;
    for (const auto& a : mAttributes)
        if (a.first == key)
            values.push_back(a.second);
    return values;
}

// Appends without looking for an earlier entry of the same key, since keys such as rtpmap occur
// many times. Both vectors must grow together, because encode reads them with the same index.
void AttributeHelper::addAttribute(const Data& key, const Data& value)
{
    mAttributes.emplace_back(key, value);
    mHasValue.push_back(!value.empty());
}

void AttributeHelper::clearAttribute(const Data& key)
{
    // The index moves on only when nothing was erased. After an erase the next entry has slid into
    // position i, and stepping on would skip it when two matching entries are neighbours.
    for (std::size_t i = 0; i < mAttributes.size();)
    {
        if (mAttributes[i].first == key)
        {
            mAttributes.erase(mAttributes.begin() + static_cast<long>(i));
            mHasValue.erase(mHasValue.begin() + static_cast<long>(i));
        }
        else
            ++i;
    }
}

// Splits at the first colon only, so later colons stay in the value. "rtpmap:0 PCMU/8000" becomes
// the key "rtpmap" and the value "0 PCMU/8000".
void AttributeHelper::parseLine(const Data& value)
{
    std::size_t colon = value.find(':');
    if (colon == Data::npos)
    {
        mAttributes.emplace_back(value, Data());
        mHasValue.push_back(false);
    }
    else
    {
        mAttributes.emplace_back(value.substr(0, colon), value.substr(colon + 1));
        // Set even when nothing follows the colon. This is what lets encode write "a=x:" back with
        // its colon, while "a=x" stays without one.
        mHasValue.push_back(true);
    }
}

void AttributeHelper::encode(std::ostream& os) const
{
    for (std::size_t i = 0; i < mAttributes.size(); ++i)
    {
        os << "a=" << mAttributes[i].first;
        if (mHasValue[i] || !mAttributes[i].second.empty())
            os << ':' << mAttributes[i].second;
        os << "\r\n";
    }
}

// ---------------------------------------------------------------------- Codec

const SdpContents::Session::Codec SdpContents::Session::Codec::ULaw_8000("PCMU", 0, 8000);
// Like the other constants here, this is built by a constructor at program start. Static objects
// in other source files must not use it in their own initialisation, since the order between files
// is not fixed.
const SdpContents::Session::Codec SdpContents::Session::Codec::ALaw_8000("PCMA", 8, 8000);
const SdpContents::Session::Codec SdpContents::Session::Codec::G729_8000("G729", 18, 8000);
const SdpContents::Session::Codec SdpContents::Session::Codec::GSM_8000("GSM", 3, 8000);
const SdpContents::Session::Codec SdpContents::Session::Codec::G722_8000("G722", 9, 8000);
const SdpContents::Session::Codec SdpContents::Session::Codec::CN("CN", 13, 8000);
// 101 is not in the static table, so a peer can tell what it means only from an rtpmap line, which
// addCodec writes.
const SdpContents::Session::Codec SdpContents::Session::Codec::TelephoneEvent("telephone-event",
                                                                              101, 8000);

// Leaves the payload type at -1. Set it through payloadType() before the codec goes to
// Medium::addCodec.
SdpContents::Session::Codec::Codec(const Data& name, unsigned long rate, const Data& parameters,
                                   const Data& encodingParameters)
    : mName(name), mRate(rate), mParameters(parameters), mEncodingParameters(encodingParameters)
{
}

SdpContents::Session::Codec::Codec(const Data& name, int payloadType, int rate)
    : mName(name), mRate(static_cast<unsigned long>(rate)), mPayloadType(payloadType)
{
}

// Payload type, fmtp parameters and channels do not take part. Two sides may number the same codec
// differently, so "pcmu" at 96 equals "PCMU" at 0 when both rates are 8000.
bool SdpContents::Session::Codec::operator==(const Codec& rhs) const
{
    return mName.caseInsensitiveEquals(rhs.mName) && mRate == rhs.mRate;
}

// Fills the three outputs only when the number is found; on false they keep what the caller put in
// them.
bool SdpContents::Session::Codec::staticPayloadType(int payloadType, Data& name,
                                                    unsigned long& rate, Data& encodingParameters)
{
    for (const StaticPayload& s : kStatic)
        if (s.pt == payloadType)
        {
            name = s.name;
            rate = s.rate;
            encodingParameters = s.channels;
            return true;
        }
    return false;
}

// --------------------------------------------------------- Origin, Connection

void SdpContents::Session::Origin::setAddress(const Data& host, AddrType type)
{
    mAddress = host;
    mAddrType = type;
}

// Writes the six blank-separated fields that parse counts. An empty user or address, or one with a
// blank inside, would change that count and make the line unreadable to parse.
void SdpContents::Session::Origin::encode(std::ostream& os) const
{
    os << "o=" << mUser << ' ' << mSessionId << ' ' << mVersion << " IN " << addrTypeName(mAddrType)
       << ' ' << mAddress << "\r\n";
}

// Replaces address and type but keeps the ttl. An empty host makes the connection unset.
void SdpContents::Session::Connection::setAddress(const Data& host, AddrType type)
{
    mAddress = host;
    mAddrType = type;
}

void SdpContents::Session::Connection::encode(std::ostream& os) const
{
    os << "c=IN " << addrTypeName(mAddrType) << ' ' << mAddress;
    if (mTTL)
        os << '/' << mTTL;
    if (mNumAddresses)
        os << '/' << mNumAddresses;
    os << "\r\n";
}

// --------------------------------------------------------------------- Medium

std::list<SdpContents::Session::Codec> SdpContents::Session::Medium::codecs() const
{
    std::list<Codec> out;
    // Format numbers are payload types only under an RTP profile such as "RTP/AVP". For any other
    // protocol the result is empty.
    if (mProtocol.find("RTP") == Data::npos)
        return out;
    std::list<Data> rtpmaps = getValues("rtpmap");
    std::list<Data> fmtps = getValues("fmtp");
    for (const Data& f : mFormats)
    {
        // Checked before the conversion, so convertInt sees only one to three digits. Formats that
        // fail are skipped and the rest are still read.
        if (f.empty() || f.size() > 3 ||
            f.str().find_first_not_of("0123456789") != std::string::npos)
            continue;
        int pt = f.convertInt();
        // RTP payload types have seven bits, so "128" is digits of the right length but still
        // skipped.
        if (pt < 0 || pt > 127)
            continue;
        Data name;
        unsigned long rate = 0;
        Data enc;
        bool found = false;
        // An rtpmap takes precedence over the static table, and the first one for a format wins.
        // For "96 L16/44100/2" the name is "L16", the rate 44100 and enc "2".
        for (const Data& m : rtpmaps)
        {
            // "PT name/rate[/params]"
            std::size_t sp = m.find(' ');
            // Compares the whole text before the blank, so format "9" does not match an rtpmap for
            // "96".
            if (sp == Data::npos || m.substr(0, sp) != f)
                continue;
            Data rest = m.substr(sp + 1);
            std::size_t s1 = rest.find('/');
            if (s1 == Data::npos)
            {
                name = rest;
            }
            else
            {
                name = rest.substr(0, s1);
                Data r = rest.substr(s1 + 1);
                std::size_t s2 = r.find('/');
                if (s2 != Data::npos)
                {
                    enc = r.substr(s2 + 1);
                    r = r.substr(0, s2);
                }
                unsigned long v;
                // A rate that is not a number leaves 0, while the codec itself is still listed.
                if (parseULong(r, v))
                    rate = v;
            }
            found = true;
            break;
        }
        // Without an rtpmap only static types have a known meaning. A format such as "96" with no
        // rtpmap is left out of the result.
        if (!found && !Codec::staticPayloadType(pt, name, rate, enc))
            continue;
        Codec c(name, rate, Data::Empty, enc);
        c.payloadType() = pt;
        // The first fmtp for the format supplies the parameters: "101 0-15" gives "0-15".
        for (const Data& p : fmtps)
        {
            std::size_t sp = p.find(' ');
            if (sp != Data::npos && p.substr(0, sp) == f)
            {
                c.parameters() = p.substr(sp + 1);
                break;
            }
        }
        out.push_back(c);
    }
    return out;
}

// Keeps the format list and the attributes in step, so that codecs() can read the codec back.
// Payload type 10 with "L16", 44100 and channels "2" adds the format "10" and the rtpmap "10
// L16/44100/2". Static types get an rtpmap too. Nothing checks whether the number is already in
// use on this medium.
void SdpContents::Session::Medium::addCodec(const Codec& codec)
{
    Data pt(codec.payloadType());
    mFormats.push_back(pt);
    Data map = pt + " " + codec.getName() + "/" + Data(static_cast<unsigned long>(codec.getRate()));
    if (!codec.encodingParameters().empty())
        map += Data("/") + codec.encodingParameters();
    addAttribute("rtpmap", map);
    if (!codec.parameters().empty())
        addAttribute("fmtp", pt + " " + codec.parameters());
}

// Formats and both attribute kinds go together. An rtpmap left behind would be picked up again if
// its number were later reused. Other attributes stay.
void SdpContents::Session::Medium::clearCodecs()
{
    mFormats.clear();
    clearAttribute("rtpmap");
    clearAttribute("fmtp");
}

// This medium's format order decides, not the order of the wanted list. The result points into
// wanted and is valid only as long as that list is. To learn this side's payload type and
// parameters pass found, which gets a copy of the medium's own codec and stays untouched when
// nothing matches.
const SdpContents::Session::Codec*
SdpContents::Session::Medium::findFirstMatchingCodec(const std::list<Codec>& wanted,
                                                     Codec* found) const
{
    for (const Codec& mine : codecs())
        for (const Codec& w : wanted)
            if (mine == w)
            {
                if (found)
                    *found = mine;
                return &w;
            }
    return nullptr;
}

// Returns copies, so changing them does not change the medium. The list is empty when neither the
// medium nor the session has a connection.
std::list<SdpContents::Session::Connection> SdpContents::Session::Medium::getConnections() const
{
    if (!mConnections.empty())
        return mConnections;
    std::list<Connection> s;
    if (mSessionConnection.isSet())
        s.push_back(mSessionConnection);
    return s;
}

void SdpContents::Session::Medium::encode(std::ostream& os) const
{
    os << "m=" << mName << ' ' << mPort;
    // A count of 1 is the default and is left out: port 5004 is written "5004", and with a count
    // of 2 "5004/2".
    if (mMulticast > 1)
        os << '/' << mMulticast;
    os << ' ' << mProtocol;
    for (const Data& f : mFormats)
        os << ' ' << f;
    os << "\r\n";
    // From here the lines follow the order that SDP sets for a media section: i, c, b, k, a.
    if (!mInformation.empty())
        os << "i=" << mInformation << "\r\n";
    for (const Connection& c : mConnections)
        c.encode(os);
    for (const Bandwidth& b : mBandwidths)
        os << "b=" << b.modifier() << ':' << b.kbPerSecond() << "\r\n";
    if (!mEncryption.empty())
        os << "k=" << mEncryption << "\r\n";
    mAttributes.encode(os);
}

// -------------------------------------------------------------------- Session

void SdpContents::Session::relink()
{
    for (Medium& m : mMedia)
        m.mSessionConnection = mConnection;
}

void SdpContents::Session::addMedium(const Medium& m)
{
    mMedia.push_back(m);
    // Overwrites the connection that m may have brought along from another session.
    mMedia.back().mSessionConnection = mConnection;
}

void SdpContents::Session::encode(std::ostream& os) const
{
    os << "v=" << mVersion << "\r\n";
    mOrigin.encode(os);
    // An empty name is written as "-", so the s= line always has a value.
    os << "s=" << (mName.empty() ? Data("-") : mName) << "\r\n";
    if (!mInformation.empty())
        os << "i=" << mInformation << "\r\n";
    if (!mUri.empty())
        os << "u=" << mUri << "\r\n";
    for (const Data& e : mEmails)
        os << "e=" << e << "\r\n";
    for (const Data& p : mPhones)
        os << "p=" << p << "\r\n";
    if (mConnection.isSet())
        mConnection.encode(os);
    for (const Bandwidth& b : mBandwidths)
        os << "b=" << b.modifier() << ':' << b.kbPerSecond() << "\r\n";
    // SDP requires a t= line. "0 0" stands for a session without start or end limits.
    if (mTimes.empty())
        os << "t=0 0\r\n";
    for (const Time& t : mTimes)
    {
        os << "t=" << t.getStart() << ' ' << t.getStop() << "\r\n";
        // Repeats directly follow their own t= line, because parse attaches an r= line to the
        // latest t= before it.
        for (const Data& r : t.getRepeats())
            os << "r=" << r << "\r\n";
    }
    if (!mTimezones.empty())
        os << "z=" << mTimezones << "\r\n";
    if (!mEncryption.empty())
        os << "k=" << mEncryption << "\r\n";
    // Session attributes must come before the first m= line, since a reader gives every later a=
    // line to a medium.
    mAttributes.encode(os);
    for (const Medium& m : mMedia)
        m.encode(os);
}

// ---------------------------------------------------------------- SdpContents

const Mime& SdpContents::getStaticType()
{
    // Built on first use, so it is ready even when called during the static initialisation of
    // another source file.
    static const Mime type("application", "sdp");
    return type;
}

SdpContents::SdpContents() : Contents(getStaticType()) {}

std::ostream& SdpContents::encode(std::ostream& os) const
{
    mSession.encode(os);
    return os;
}

// All work is done on a local session, so a failure at any line leaves mSession as it was. The
// reason is written only on failure and may be null.
bool SdpContents::parse(const Data& text, Data* reason)
{
    auto bad = [reason](const char* why)
    {
        if (reason)
            *reason = why;
        return false;
    };
    typedef Session::Medium Medium;
    typedef Session::Origin Origin;
    typedef Session::Connection Connection;
    typedef Session::Bandwidth Bandwidth;
    typedef Session::Time Time;
    Session s;
    // Null until the first m= line, then the medium being filled. It decides where i, c, b, k and
    // a lines go, and it makes o, s, t and r lines fail once media have begun.
    Medium* medium = nullptr;
    bool sawVersion = false;
    bool sawOrigin = false;
    std::size_t lines = 0;
    std::size_t pos = 0;
    while (pos < text.size())
    {
        // Lines end at LF, and one CR before it is removed, so both CRLF and bare LF are read. A
        // last line without a line end counts as well.
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == Data::npos ? text.size() : nl;
        Data line = text.substr(pos, end - pos);
        pos = nl == Data::npos ? text.size() : nl + 1;
        if (!line.empty() && line[line.size() - 1] == '\r')
            line.truncate(line.size() - 1);
        // Blank lines are skipped before the counter, so they do not use up MaxLines.
        if (line.empty())
            continue;
        if (++lines > MaxLines)
            return bad("too many lines");
        if (line.size() < 2 || line[1] != '=')
            return bad("line without type");
        char type = line[0];
        Data value = line.substr(2);
        // Data keeps its length apart from its bytes and can hold a NUL, which would cut the value
        // short for code that treats it as a C string.
        if (std::memchr(value.data(), '\0', value.size()))
            return bad("NUL byte in SDP");
        // The first non-blank line must be exactly "v=0". As this runs before the switch, a v=
        // line that reaches the switch is always a repeated one.
        if (!sawVersion)
        {
            if (type != 'v' || value != "0")
                return bad("SDP must start with v=0");
            sawVersion = true;
            continue;
        }
        switch (type)
        {
        case 'v':
            return bad("second v= line");
        case 'o':
        {
            // The fields are user, session id, version, "IN", address type and address.
            std::vector<Data> f = splitBlanks(value);
            if (f.size() != 6 || f[3] != "IN" || medium)
                return bad("bad o= line");
            Origin& o = s.mOrigin;
            o.mUser = f[0];
            if (!parseUInt64(f[1], o.mSessionId) || !parseUInt64(f[2], o.mVersion) ||
                !parseAddrType(f[4], o.mAddrType))
                return bad("bad o= line");
            o.mAddress = f[5];
            sawOrigin = true;
            break;
        }
        case 's':
            if (medium)
                return bad("s= inside a media section");
            s.mName = value;
            break;
        case 'i':
            (medium ? medium->mInformation : s.mInformation) = value;
            break;
        case 'u':
            s.mUri = value;
            break;
        case 'e':
            s.mEmails.push_back(value);
            break;
        case 'p':
            s.mPhones.push_back(value);
            break;
        case 'c':
        {
            Connection c;
            if (!parseConnection(value, c))
                return bad("bad c= line");
            if (medium)
            {
                // Checked before the insertion: 16 connections are kept for one medium and the
                // next one fails the whole text.
                if (medium->mConnections.size() >= 16)
                    return bad("too many c= lines");
                medium->mConnections.push_back(c);
            }
            else
                s.mConnection = c;
            break;
        }
        case 'b':
        {
            Bandwidth b;
            if (!parseBandwidth(value, b))
                return bad("bad b= line");
            (medium ? medium->mBandwidths : s.mBandwidths).push_back(b);
            break;
        }
        case 't':
        {
            std::vector<Data> f = splitBlanks(value);
            uint64_t start, stop;
            // The order matters: the field count comes first, so f[0] and f[1] exist, and start
            // and stop are used only after both have been parsed.
            if (f.size() != 2 || !parseUInt64(f[0], start) || !parseUInt64(f[1], stop) || medium)
                return bad("bad t= line");
            s.mTimes.push_back(Time(start, stop));
            break;
        }
        case 'r':
            // Needs an earlier t= line, because back() on an empty list is undefined. The text is
            // kept as written.
            if (s.mTimes.empty() || medium)
                return bad("r= without t=");
            s.mTimes.back().addRepeat(value);
            break;
        case 'z':
            s.mTimezones = value;
            break;
        case 'k':
            (medium ? medium->mEncryption : s.mEncryption) = value;
            break;
        case 'a':
            if (value.empty())
                return bad("empty a= line");
            (medium ? medium->mAttributes : s.mAttributes).parseLine(value);
            break;
        case 'm':
        {
            std::vector<Data> f = splitBlanks(value);
            // Name, port and protocol are required. The formats after them may be missing, which
            // leaves the list empty.
            if (f.size() < 3)
                return bad("bad m= line");
            // MaxMedia sections are accepted; the one after that is refused.
            if (s.mMedia.size() >= MaxMedia)
                return bad("too many media lines");
            Medium m;
            m.mName = f[0];
            Data port = f[1];
            // "5004/2" gives port 5004 and a count of 2. Without a slash the count keeps its
            // default of 1.
            std::size_t slash = port.find('/');
            if (slash != Data::npos)
            {
                if (!parseULong(port.substr(slash + 1), m.mMulticast))
                    return bad("bad m= port");
                port = port.substr(0, slash);
            }
            if (!parseULong(port, m.mPort) || m.mPort > 65535)
                return bad("bad m= port");
            m.mProtocol = f[2];
            for (std::size_t i = 3; i < f.size(); ++i)
                m.mFormats.push_back(f[i]);
            s.mMedia.push_back(m);
            // Must point to the stored copy, not to the local m, which ends with this block. It is
            // taken after the insertion for that reason.
            medium = &s.mMedia.back();
            break;
        }
        default:
            // unknown line types are ignored (RFC 4566 5)
            break;
        }
    }
    // Reached when the text is empty or has only blank lines, since any other first line returns
    // from the loop.
    if (!sawVersion)
        return bad("empty SDP");
    if (!sawOrigin)
        return bad("missing o= line");
    // The media were stored with an unset session connection, so the parsed one is handed to them
    // here, before the session is copied into place.
    s.relink();
    mSession = s;
    return true;
}

} // namespace resip
