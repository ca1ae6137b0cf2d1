// application/sdp (RFC 4566): the session with its origin, connection,
// times, attributes and media lines; each media line yields its codecs from
// its formats, rtpmap and fmtp attributes (static payload types without an
// rtpmap take their registered names). Written with CRLF line ends.
#pragma once

#include <cstdint>
#include <list>
#include <utility>
#include <vector>

#include "resip/stack/Contents.h"

namespace resip
{

// Ordered attributes ("a=name" or "a=name:value").
class AttributeHelper
{
public:
    // Also true for an attribute without a value, such as "a=sendrecv".
    bool exists(const Data& key) const;
    std::list<Data> getValues(const Data& key) const;
    // Adds a further entry and never replaces one; call clearAttribute first to replace. An empty
    // value is written without a colon.
    void addAttribute(const Data& key, const Data& value = Data::Empty);
    // Removes every entry with this key and does nothing when there is none.
    void clearAttribute(const Data& key);
    void encode(std::ostream& os) const;
    std::size_t size() const { return mAttributes.size(); }
    // The pairs alone do not show whether an empty value had a colon; only encode makes that
    // difference visible.
    const std::vector<std::pair<Data, Data>>& list() const { return mAttributes; }
    // Takes the text after "a=", not the whole line.
    void parseLine(const Data& value);

private:
    // Key and value in line order. Duplicate keys are kept, since rtpmap and fmtp need one entry
    // for each format.
    std::vector<std::pair<Data, Data>> mAttributes;
    // Runs parallel to mAttributes: entry i tells whether attribute i is written with a colon.
    // Every insertion or removal must change both vectors at the same index.
    std::vector<bool> mHasValue;
};

// Message body that owns one session. Typical use is either parse and then reading through
// session(), or filling session() and then calling encode. Origin, Connection and Medium keep
// their fields private but name this class as friend, so that parse can set them directly.
class SdpContents : public Contents
{
public:
    // The setters take IP4 when no type is given, so IP6 must be named explicitly.
    enum AddrType
    {
        IP4 = 1,
        IP6
    };

    // Holds everything by value: session-level fields first, then the media. Its setters check
    // nothing; the limits and formats are enforced only by SdpContents::parse. Code that fills a
    // session by hand must therefore keep line breaks out of the texts, because encode writes them
    // as they are.
    class Session
    {
    public:
        // Identifies the session and its revision. The defaults already give a complete line, so a
        // new session can be encoded without setting an origin.
        class Origin
        {
        public:
            Origin() = default;
            Origin(const Data& user, uint64_t sessionId, uint64_t version, AddrType addrType,
                   const Data& address)
                : mUser(user), mSessionId(sessionId), mVersion(version), mAddrType(addrType),
                  mAddress(address)
            {
            }
            const Data& user() const { return mUser; }
            Data& user() { return mUser; }
            uint64_t getSessionId() const { return mSessionId; }
            uint64_t& getSessionId() { return mSessionId; }
            uint64_t getVersion() const { return mVersion; }
            // Gives write access: an assignment or increment through the result changes the
            // origin, just as setVersion does.
            uint64_t& getVersion() { return mVersion; }
            void setVersion(uint64_t v) { mVersion = v; }
            AddrType getAddressType() const { return mAddrType; }
            const Data& getAddress() const { return mAddress; }
            void setAddress(const Data& host, AddrType type = IP4);
            void encode(std::ostream& os) const;

        private:
            friend class SdpContents;
            // The "-" keeps the field filled. With an empty user the line would have five fields,
            // and parse demands six.
            Data mUser = "-";
            uint64_t mSessionId = 0;
            uint64_t mVersion = 0;
            AddrType mAddrType = IP4;
            Data mAddress = "0.0.0.0";
        };

        // One c= line, used both for the session and for single media. An empty address means that
        // there is no line.
        class Connection
        {
        public:
            Connection() = default;
            Connection(AddrType addType, const Data& address, unsigned long ttl = 0)
                : mAddrType(addType), mAddress(address), mTTL(ttl)
            {
            }
            AddrType getAddressType() const { return mAddrType; }
            const Data& getAddress() const { return mAddress; }
            void setAddress(const Data& host, AddrType type = IP4);
            unsigned long ttl() const { return mTTL; }
            // 0 means no ttl, and encode then writes the address without that part.
            unsigned long& ttl() { return mTTL; }
            unsigned long numberOfAddresses() const { return mNumAddresses; }
            // Session::encode and Medium::getConnections use this to decide whether the session
            // has a connection at all.
            bool isSet() const { return !mAddress.empty(); }
            void encode(std::ostream& os) const;
            bool operator==(const Connection& o) const
            {
                return mAddrType == o.mAddrType && mAddress == o.mAddress && mTTL == o.mTTL;
            }

        private:
            friend class SdpContents;
            AddrType mAddrType = IP4;
            Data mAddress;
            unsigned long mTTL = 0;
            unsigned long mNumAddresses = 0;
        };

        // One b= line, such as "AS:128". The modifier is kept as text, so unknown ones survive
        // reading and writing.
        class Bandwidth
        {
        public:
            Bandwidth() = default;
            Bandwidth(const Data& modifier, unsigned long kbPerSecond)
                : mModifier(modifier), mKbPerSecond(kbPerSecond)
            {
            }
            const Data& modifier() const { return mModifier; }
            unsigned long kbPerSecond() const { return mKbPerSecond; }

        private:
            Data mModifier;
            unsigned long mKbPerSecond = 0;
        };

        // One t= line together with the r= lines that belong to it. Both numbers are stored as
        // they appear in the text, without conversion to another time base.
        class Time
        {
        public:
            Time() = default;
            Time(uint64_t start, uint64_t stop) : mStart(start), mStop(stop) {}
            uint64_t getStart() const { return mStart; }
            uint64_t getStop() const { return mStop; }
            // "r=" lines as written
            const std::list<Data>& getRepeats() const { return mRepeats; }
            void addRepeat(const Data& r) { mRepeats.push_back(r); }

        private:
            uint64_t mStart = 0;
            uint64_t mStop = 0;
            std::list<Data> mRepeats;
        };

        // A codec as seen by callers. It is a value of its own: changing one returned by
        // Medium::codecs does not change the medium, which needs clearCodecs and addCodec for
        // that.
        class Codec
        {
        public:
            Codec() = default;
            // For codecs whose payload type is still open; it stays -1. Pass the rate as unsigned
            // long, because a plain int as the only number selects the constructor below.
            Codec(const Data& name, unsigned long rate, const Data& parameters = Data::Empty,
                  const Data& encodingParameters = Data::Empty);
            // The number after the name is the payload type, not the rate. With an int,
            // Codec("PCMU", 8000) ends up here and sets payload type 8000 and the default rate of
            // 8000.
            Codec(const Data& name, int payloadType, int rate = 8000);

            const Data& getName() const { return mName; }
            int getRate() const { return static_cast<int>(mRate); }
            int payloadType() const { return mPayloadType; }
            int& payloadType() { return mPayloadType; }
            // the fmtp parameters
            const Data& parameters() const { return mParameters; }
            Data& parameters() { return mParameters; }
            // "/2" of "L16/44100/2" (channels), without the slash
            const Data& encodingParameters() const { return mEncodingParameters; }
            Data& encodingParameters() { return mEncodingParameters; }

            // Same name (case ignored) and rate.
            bool operator==(const Codec& rhs) const;
            // The registered name and rate of a static payload type; false for
            // dynamic or unassigned numbers.
            static bool staticPayloadType(int payloadType, Data& name, unsigned long& rate,
                                          Data& encodingParameters);

            static const Codec ULaw_8000;
            static const Codec ALaw_8000;
            static const Codec G729_8000;
            static const Codec GSM_8000;
            static const Codec G722_8000;
            static const Codec CN;
            static const Codec TelephoneEvent;

        private:
            Data mName;
            unsigned long mRate = 0;
            // -1 means not assigned; real payload types run from 0 to 127.
            int mPayloadType = -1;
            Data mParameters;
            Data mEncodingParameters;
        };

        // One m= line and the lines below it. Formats and attributes are kept as text, and the
        // codec methods translate between that text and Codec objects, so edits to either show up
        // in the next codecs() call.
        class Medium
        {
        public:
            Medium() = default;
            // The protocol must contain "RTP", as in "RTP/AVP", for codecs() to return anything.
            // The multicast argument is the number of ports, normally 1.
            Medium(const Data& name, unsigned long port, unsigned long multicast,
                   const Data& protocol)
                : mName(name), mPort(port), mMulticast(multicast), mProtocol(protocol)
            {
            }

            const Data& name() const { return mName; }
            Data& name() { return mName; }
            unsigned long port() const { return mPort; }
            unsigned long& port() { return mPort; }
            // Expects 0 to 65535. The range is not checked here, and a negative value would turn
            // into a very large one in the cast.
            void setPort(int port) { mPort = static_cast<unsigned long>(port); }
            unsigned long multicast() const { return mMulticast; }
            const Data& protocol() const { return mProtocol; }
            Data& protocol() { return mProtocol; }

            const std::list<Data>& getFormats() const { return mFormats; }
            // Takes one word without blanks, since encode separates formats by spaces. No rtpmap
            // is added, so codecs() lists the format only if it is a static type or an rtpmap is
            // added separately.
            void addFormat(const Data& format) { mFormats.push_back(format); }
            // Leaves the rtpmap and fmtp attributes in place; clearCodecs removes those as well.
            void clearFormats() { mFormats.clear(); }

            // The codecs of the RTP formats, in format order.
            std::list<Codec> codecs() const;
            // Adds the codec's format with rtpmap (and fmtp when it has parameters).
            void addCodec(const Codec& codec);
            // Empties the whole format list, including formats that codecs() would skip.
            void clearCodecs();
            // The first codec whose name and rate match one of these, or null-codec.
            const Codec* findFirstMatchingCodec(const std::list<Codec>& codecs, Codec* found) const;

            const Data& information() const { return mInformation; }
            Data& information() { return mInformation; }
            // This media line's own c= lines.
            const std::list<Connection>& getMediumConnections() const { return mConnections; }
            // Its own c= lines, or the session's when it has none.
            std::list<Connection> getConnections() const;
            // From the first own connection on, getConnections no longer returns the session's.
            void addConnection(const Connection& c) { mConnections.push_back(c); }
            void clearConnections() { mConnections.clear(); }
            const std::list<Bandwidth>& bandwidths() const { return mBandwidths; }
            void addBandwidth(const Bandwidth& b) { mBandwidths.push_back(b); }
            const Data& encryption() const { return mEncryption; }
            Data& encryption() { return mEncryption; }

            bool exists(const Data& key) const { return mAttributes.exists(key); }
            std::list<Data> getValues(const Data& key) const { return mAttributes.getValues(key); }
            void addAttribute(const Data& key, const Data& value = Data::Empty)
            {
                mAttributes.addAttribute(key, value);
            }
            void clearAttribute(const Data& key) { mAttributes.clearAttribute(key); }
            const AttributeHelper& attributes() const { return mAttributes; }

            void encode(std::ostream& os) const;

        private:
            friend class SdpContents;
            Connection mSessionConnection; // the session's c= line, for getConnections
            Data mName;
            unsigned long mPort = 0;
            // Number of ports from "port/count". It is 1 when the line has no count.
            unsigned long mMulticast = 1;
            Data mProtocol;
            std::list<Data> mFormats;
            Data mInformation;
            std::list<Connection> mConnections;
            std::list<Bandwidth> mBandwidths;
            Data mEncryption;
            AttributeHelper mAttributes;
        };

        Session() = default;

        int version() const { return mVersion; }
        Origin& origin() { return mOrigin; }
        const Origin& origin() const { return mOrigin; }
        const Data& name() const { return mName; }
        Data& name() { return mName; }
        const Data& information() const { return mInformation; }
        Data& information() { return mInformation; }
        const Data& uri() const { return mUri; }
        Data& uri() { return mUri; }
        const std::list<Data>& getEmails() const { return mEmails; }
        void addEmail(const Data& e) { mEmails.push_back(e); }
        const std::list<Data>& getPhones() const { return mPhones; }
        void addPhone(const Data& p) { mPhones.push_back(p); }
        // Changes made through this reference do not reach the media at once. The next call of the
        // non-const media() or of parse brings their copies up to date.
        Connection& connection() { return mConnection; }
        const Connection& connection() const { return mConnection; }
        bool isConnection() const { return mConnection.isSet(); }
        const std::list<Bandwidth>& bandwidths() const { return mBandwidths; }
        void addBandwidth(const Bandwidth& b) { mBandwidths.push_back(b); }
        // While this list is empty, encode writes "t=0 0", so a session needs no time added to be
        // valid.
        std::list<Time>& getTimes() { return mTimes; }
        const std::list<Time>& getTimes() const { return mTimes; }
        void addTime(const Time& t) { mTimes.push_back(t); }
        const Data& timezones() const { return mTimezones; }
        const Data& encryption() const { return mEncryption; }
        Data& encryption() { return mEncryption; }

        std::list<Medium>& media()
        {
            // The connection may have been changed through connection() since the last call, so
            // the copies in the media are refreshed before the list is handed out.
            relink();
            return mMedia;
        }
        // Cannot refresh the copies, so the media show the session connection as of the last
        // relink or addMedium.
        const std::list<Medium>& media() const { return mMedia; }
        // Stores a copy; later changes to m have no effect on the session.
        void addMedium(const Medium& m);
        void clearMedium() { mMedia.clear(); }

        bool exists(const Data& key) const { return mAttributes.exists(key); }
        std::list<Data> getValues(const Data& key) const { return mAttributes.getValues(key); }
        void addAttribute(const Data& key, const Data& value = Data::Empty)
        {
            mAttributes.addAttribute(key, value);
        }
        void clearAttribute(const Data& key) { mAttributes.clearAttribute(key); }
        const AttributeHelper& attributes() const { return mAttributes; }

        void encode(std::ostream& os) const;

    private:
        friend class SdpContents;
        // Copies mConnection into each medium, which getConnections falls back on when the medium
        // has no c= line.
        void relink();
        // The shown parser accepts only version 0 and does not store it, so this default is what
        // gets written.
        int mVersion = 0;
        Origin mOrigin;
        // Matches what encode writes for an empty name, so both forms give the same line.
        Data mName = "-";
        Data mInformation;
        Data mUri;
        std::list<Data> mEmails;
        std::list<Data> mPhones;
        Connection mConnection;
        std::list<Bandwidth> mBandwidths;
        std::list<Time> mTimes;
        Data mTimezones;
        Data mEncryption;
        AttributeHelper mAttributes;
        // A std::list keeps its elements in place, so references to one medium stay valid while
        // others are added. clearMedium ends them all.
        std::list<Medium> mMedia;
    };

    SdpContents();
    // Copying member by member is enough because the session holds values only, with no pointers
    // between its parts.
    SdpContents(const SdpContents& other) = default;
    SdpContents& operator=(const SdpContents& other) = default;
    // Returns a new, independent object that the caller has to delete.
    Contents* clone() const override { return new SdpContents(*this); }
    std::ostream& encode(std::ostream& os) const override;
    static const Mime& getStaticType();

    // The reference stays valid as long as this object, but a successful parse replaces the whole
    // content, which ends references to its media, times and other list elements.
    Session& session() { return mSession; }
    const Session& session() const { return mSession; }

    // Reads an SDP text; false (and the session unchanged) when it is not one.
    bool parse(const Data& text, Data* reason = nullptr);

    // Bounds how many m= lines parse accepts. addMedium does not check it, so a larger session can
    // be built and written but not read back.
    static const std::size_t MaxMedia = 64;
    // Counts non-blank lines, including the v= line: 1024 are read and the next one makes parse
    // fail.
    static const std::size_t MaxLines = 1024;

private:
    Session mSession;
};

} // namespace resip
