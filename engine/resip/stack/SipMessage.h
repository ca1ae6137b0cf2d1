// A SIP request or response. Headers keep the names (long or compact form)
// and the order in which they were received and are parsed on first access;
// the body is turned into a Contents object on first access.
#pragma once

#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <vector>

#include "resip/rutil/Data.h"
#include "resip/stack/Contents.h"
#include "resip/stack/Headers.h"
#include "resip/stack/MethodTypes.h"
#include "resip/stack/Tuple.h"

namespace resip
{

class Message
{
public:
    virtual ~Message() = default;
    virtual Message* clone() const = 0;
    virtual std::ostream& encode(std::ostream& os) const = 0;
    virtual std::ostream& encodeBrief(std::ostream& os) const = 0;
    // A one-line summary for traces.
    Data brief() const;
};

std::ostream& operator<<(std::ostream& os, const Message& m);

// A message the transaction layer routes by transaction id.
class TransactionMessage : public Message
{
public:
    virtual Data getTransactionId() const = 0;
    virtual bool isClientTransaction() const = 0;
};

class RequestLine
{
public:
    RequestLine() = default;
    RequestLine(MethodTypes method, const Uri& uri) : mMethod(method), mUri(uri) {}
    MethodTypes method() const { return mMethod; }
    MethodTypes& method() { return mMethod; }
    const Data& unknownMethodName() const
    {
        return mMethod == UNKNOWN ? mUnknownMethodName : getMethodName(mMethod);
    }
    Data& unknownMethodName() { return mUnknownMethodName; }
    const Uri& uri() const { return mUri; }
    Uri& uri() { return mUri; }
    const Data& getSipVersion() const { return mSipVersion; }

private:
    friend class SipMessage;
    MethodTypes mMethod = UNKNOWN;
    Data mUnknownMethodName;
    Uri mUri;
    Data mSipVersion = "SIP/2.0";
};

class StatusLine
{
public:
    int statusCode() const { return mStatusCode; }
    int& statusCode() { return mStatusCode; }
    int responseCode() const { return mStatusCode; }
    const Data& reason() const { return mReason; }
    Data& reason() { return mReason; }
    const Data& getSipVersion() const { return mSipVersion; }

private:
    friend class SipMessage;
    int mStatusCode = 0;
    Data mReason;
    Data mSipVersion = "SIP/2.0";
};

struct RequestLineType
{
};
struct StatusLineType
{
};
extern const RequestLineType h_RequestLine;
extern const StatusLineType h_StatusLine;

class SipMessage : public TransactionMessage
{
public:
    class Exception : public std::runtime_error
    {
    public:
        explicit Exception(const std::string& what) : std::runtime_error(what) {}
    };

    // Bounds on what a peer may send.
    static const std::size_t MaxHeaderBytes = 64 * 1024;
    static const std::size_t MaxHeaderLines = 256;
    static const std::size_t MaxValuesPerHeader = 128;
    static const std::size_t MaxBodyBytes = 1024 * 1024;
    static const std::size_t MaxMessageBytes = MaxHeaderBytes + MaxBodyBytes;

    SipMessage();
    SipMessage(const SipMessage& other);
    SipMessage& operator=(const SipMessage& other);
    ~SipMessage() override;

    // Parses one complete message (a datagram, or a message framed by the
    // stream scanner). Returns null, with the reason in *reason when given,
    // for anything that is not a SIP message.
    static SipMessage* make(const Data& data, bool isExternal = false, Data* reason = nullptr);
    static SipMessage* make(const char* data, std::size_t len, bool isExternal = false,
                            Data* reason = nullptr);

    Message* clone() const override { return new SipMessage(*this); }
    std::ostream& encode(std::ostream& os) const override;
    std::ostream& encodeBrief(std::ostream& os) const override;
    Data toData() const;

    bool isRequest() const { return mIsRequest; }
    bool isResponse() const { return !mIsRequest; }
    bool isExternal() const { return mIsExternal; }
    void setFromTU() { mIsExternal = false; }
    void setFromExternal() { mIsExternal = true; }

    // The request's method; for a response the method of its CSeq.
    MethodTypes method() const;
    Data methodStr() const;

    RequestLine& header(const RequestLineType&);
    const RequestLine& header(const RequestLineType&) const;
    StatusLine& header(const StatusLineType&);
    const StatusLine& header(const StatusLineType&) const;
    bool exists(const RequestLineType&) const { return mIsRequest; }
    bool exists(const StatusLineType&) const { return !mIsRequest; }
    void makeRequest(MethodTypes method, const Uri& uri);
    void makeResponse(int code, const Data& reason);

    template <class T> T& header(const SingleHeader<T>& tag)
    {
        ParserContainer<T>& c = container<T>(tag.type, nullptr);
        if (c.empty())
            c.push_back(T());
        return c.front();
    }
    template <class T> const T& header(const SingleHeader<T>& tag) const
    {
        if (!exists(tag))
            throw Exception("missing header " + getHeaderName(tag.type).str());
        return const_cast<SipMessage*>(this)->container<T>(tag.type, nullptr).front();
    }
    template <class T> ParserContainer<T>& header(const MultiHeader<T>& tag)
    {
        return container<T>(tag.type, nullptr);
    }
    template <class T> const ParserContainer<T>& header(const MultiHeader<T>& tag) const
    {
        return const_cast<SipMessage*>(this)->container<T>(tag.type, nullptr);
    }
    StringCategories& header(const ExtensionHeader& ext);
    const StringCategories& header(const ExtensionHeader& ext) const;

    template <class T> bool exists(const SingleHeader<T>& tag) const
    {
        return has(tag.type, nullptr);
    }
    template <class T> bool exists(const MultiHeader<T>& tag) const
    {
        return has(tag.type, nullptr);
    }
    bool exists(const ExtensionHeader& ext) const;
    template <class T> void remove(const SingleHeader<T>& tag) { removeEntry(tag.type, nullptr); }
    template <class T> void remove(const MultiHeader<T>& tag) { removeEntry(tag.type, nullptr); }
    void remove(const ExtensionHeader& ext);

    // The names of the header lines in the order they will be written.
    std::vector<Data> headerNames() const;

    // Body. setContents copies the body and sets Content-Type from it.
    const Contents* getContents() const;
    Contents* getContents();
    void setContents(const Contents* contents);
    void setContents(std::unique_ptr<Contents> contents);
    void setBody(const Data& body, const Mime& type);
    Data getRawBody() const;
    bool hasBody() const;

    // Transport addresses: where a received message came from, where one
    // to be sent goes.
    const Tuple& getSource() const { return mSource; }
    void setSource(const Tuple& t) { mSource = t; }
    const Tuple& getDestination() const { return mDestination; }
    void setDestination(const Tuple& t) { mDestination = t; }
    const Data& getReceivedTransportName() const { return mTransportName; }
    uint64_t getReceivedTimeMs() const { return mReceivedTimeMs; }
    void setReceivedTimeMs(uint64_t t) { mReceivedTimeMs = t; }

    // The top Via branch when it carries the RFC 3261 cookie; otherwise a
    // digest of the fields that identify an RFC 2543 transaction.
    Data getTransactionId() const override;
    bool isClientTransaction() const override { return mIsExternal ? isResponse() : isRequest(); }

    // The checks every received message must pass before the transaction
    // layer sees it: the mandatory headers present once and well formed, a
    // CSeq method that matches the request method.
    bool isWellFormed(Data* reason = nullptr) const;

private:
    struct RawValue
    {
        Data text;
        int line;
    };
    struct HeaderEntry
    {
        Headers::Type type;
        Data name;
        std::vector<RawValue> raw;
        bool emptyLine = false;
        std::unique_ptr<ParserContainerBase> parsed;
        std::size_t valueCount() const { return parsed ? parsed->count() : raw.size(); }
    };

    HeaderEntry* findEntry(Headers::Type type, const Data* extName) const;
    HeaderEntry* addEntry(Headers::Type type, const Data& name);
    bool has(Headers::Type type, const Data* extName) const;
    void removeEntry(Headers::Type type, const Data* extName);
    void copyFrom(const SipMessage& other);
    bool parseStartLine(const char* b, const char* e, Data* reason);
    void encodeEntry(std::ostream& os, const HeaderEntry& e) const;

    template <class T> ParserContainer<T>& container(Headers::Type type, const Data* extName)
    {
        HeaderEntry* e = findEntry(type, extName);
        if (!e)
            e = addEntry(type, extName ? *extName : getHeaderName(type));
        if (!e->parsed)
        {
            std::unique_ptr<ParserContainer<T>> c(new ParserContainer<T>());
            for (const RawValue& r : e->raw)
                c->push_back(T(r.text, r.line));
            e->raw.clear();
            e->parsed.reset(c.release());
        }
        return *static_cast<ParserContainer<T>*>(e->parsed.get());
    }

    bool mIsRequest = true;
    bool mIsExternal = false;
    RequestLine mRequestLine;
    StatusLine mStatusLine;
    mutable std::vector<std::unique_ptr<HeaderEntry>> mHeaders;
    Data mBody;
    mutable std::unique_ptr<Contents> mContents;
    bool mBodyFromContents = false;
    Tuple mSource;
    Tuple mDestination;
    Data mTransportName;
    uint64_t mReceivedTimeMs = 0;
};

} // namespace resip
