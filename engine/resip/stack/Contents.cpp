/*
 * Builds a body object from a media type and raw bytes, and turns body objects back into bytes
 * through encode(). SDP is parsed and plain text is wrapped; other types are kept as opaque
 * octets.
 */
#include "resip/stack/Contents.h"

#include <ostream>
#include <sstream>

#include "resip/stack/SdpContents.h"

namespace resip
{

Data Contents::getBodyData() const
{
    std::ostringstream os;
    encode(os);
    return Data(os.str());
}

std::unique_ptr<Contents> Contents::createContents(const Mime& type, const Data& body)
{
    if (type.type().caseInsensitiveEquals("application") &&
        type.subType().caseInsensitiveEquals("sdp"))
    {
        std::unique_ptr<SdpContents> sdp(new SdpContents());
        sdp->getType() = type;
        // When parsing fails, the SDP object is freed and control drops to the octet case below,
        // which keeps the body and its declared type.
        if (sdp->parse(body))
            return std::unique_ptr<Contents>(sdp.release());
    }
    else if (type.type().caseInsensitiveEquals("text") &&
             type.subType().caseInsensitiveEquals("plain"))
    {
        return std::unique_ptr<Contents>(new PlainContents(body, type));
    }
    return std::unique_ptr<Contents>(new OctetContents(body, type));
}

std::ostream& operator<<(std::ostream& os, const Contents& c)
{
    return c.encode(os);
}

const Mime& PlainContents::getStaticType()
{
    // Built on the first call, so it is ready even for static objects that are constructed earlier
    // in other files.
    static const Mime type("text", "plain");
    return type;
}

PlainContents::PlainContents() : Contents(getStaticType()) {}

PlainContents::PlainContents(const Data& text) : Contents(getStaticType()), mText(text) {}

PlainContents::PlainContents(const Data& text, const Mime& type) : Contents(type), mText(text) {}

std::ostream& PlainContents::encode(std::ostream& os) const
{
    return os << mText;
}

std::ostream& OctetContents::encode(std::ostream& os) const
{
    return os << mOctets;
}

} // namespace resip
