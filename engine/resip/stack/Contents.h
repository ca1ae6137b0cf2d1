// Message bodies. A body knows its MIME type and writes itself; the message
// creates the matching kind from the Content-Type it received.
#pragma once

#include <iosfwd>
#include <memory>

#include "resip/rutil/Data.h"
#include "resip/stack/ParserCategories.h"

namespace resip
{

class Contents
{
public:
    explicit Contents(const Mime& type) : mType(type) {}
    virtual ~Contents() = default;
    virtual Contents* clone() const = 0;
    virtual std::ostream& encode(std::ostream& os) const = 0;

    const Mime& getType() const { return mType; }
    Mime& getType() { return mType; }
    Data getBodyData() const;

    // The body kind for a type: application/sdp, text/plain, or a generic body.
    // A body that its kind cannot read comes back as a generic body.
    static std::unique_ptr<Contents> createContents(const Mime& type, const Data& body);

protected:
    Mime mType;
};

std::ostream& operator<<(std::ostream& os, const Contents& c);

// text/plain
class PlainContents : public Contents
{
public:
    PlainContents();
    explicit PlainContents(const Data& text);
    PlainContents(const Data& text, const Mime& type);
    Contents* clone() const override { return new PlainContents(*this); }
    std::ostream& encode(std::ostream& os) const override;
    static const Mime& getStaticType();

    const Data& text() const { return mText; }
    Data& text() { return mText; }

private:
    Data mText;
};

// Any other body, kept as bytes.
class OctetContents : public Contents
{
public:
    OctetContents(const Data& octets, const Mime& type) : Contents(type), mOctets(octets) {}
    Contents* clone() const override { return new OctetContents(*this); }
    std::ostream& encode(std::ostream& os) const override;
    const Data& octets() const { return mOctets; }

private:
    Data mOctets;
};

} // namespace resip
