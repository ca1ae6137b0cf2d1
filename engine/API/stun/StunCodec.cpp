/*
 * Translates between StunMessage records and STUN datagrams. Encoding writes the header with an
 * empty length field, appends the attributes whose flags are set, adds an HMAC when a password is
 * given and fills in the length last. Parsing checks the header length against the datagram, then
 * walks the attributes, handing each value to the parser for its type. The small encoders return
 * the next write position, while the small parsers return false for a value of the wrong shape.
 * Neither direction keeps any state between calls.
 */
#include "stun/Stun.h"

#include "resip/rutil/Log.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <arpa/inet.h>

#include <cstring>
#include <vector>

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TRANSPORT

namespace brevanto
{

void computeHmac(char* digest, const char* input, int inputLength, const char* key, int keyLength)
{
    // The text is zero-padded to a multiple of 64 bytes before hashing.
    size_t padded = (static_cast<size_t>(inputLength) + 63) / 64 * 64;
    // Rounding up gives 64 bytes for an input of 28 or 64 and 128 for one of 65. The vector starts
    // as zeros, so the bytes after the copied input are the padding.
    std::vector<unsigned char> text(padded, 0);
    if (inputLength > 0)
        std::memcpy(text.data(), input, static_cast<size_t>(inputLength));
    // Sized for the largest digest OpenSSL can produce; SHA-1 fills 20 bytes of it. The result is
    // binary and gets no NUL.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned outLen = 0;
    HMAC(EVP_sha1(), key, keyLength, text.data(), text.size(), out, &outLen);
    std::memcpy(digest, out, 20);
}

// Stores the high byte first, so port 3478 (0x0D96) goes out as 0D 96. The memcpy is needed
// because buf may be at an odd address.
char* Stun::encode16(char* buf, uint16_t data)
{
    uint16_t n = htons(data);
    std::memcpy(buf, &n, 2);
    return buf + 2;
}

char* Stun::encode32(char* buf, uint32_t data)
{
    uint32_t n = htonl(data);
    std::memcpy(buf, &n, 4);
    return buf + 4;
}

char* Stun::encode(char* buf, const char* data, unsigned length)
{
    std::memcpy(buf, data, length);
    return buf + length;
}

// The length of 8 covers pad, family, a 2-byte port and a 4-byte address; with the type and length
// fields the attribute takes 12 bytes.
char* Stun::encodeAtrAddress4(char* ptr, uint16_t type, const StunAtrAddress4& atr)
{
    ptr = encode16(ptr, type);
    ptr = encode16(ptr, 8);
    *ptr++ = static_cast<char>(atr.pad);
    *ptr++ = 1; // IPv4
    ptr = encode16(ptr, atr.ipv4.port);
    return encode32(ptr, atr.ipv4.addr);
}

char* Stun::encodeAtrChangeRequest(char* ptr, const StunAtrChangeRequest& atr)
{
    ptr = encode16(ptr, ChangeRequest);
    ptr = encode16(ptr, 4);
    return encode32(ptr, atr.value);
}

char* Stun::encodeAtrError(char* ptr, const StunAtrError& atr)
{
    ptr = encode16(ptr, ErrorCode);
    // The 4 counts pad, class and number ahead of the text: a 12-byte reason gives a length of 16.
    ptr = encode16(ptr, static_cast<uint16_t>(4 + atr.sizeReason));
    ptr = encode16(ptr, atr.pad);
    *ptr++ = static_cast<char>(atr.errorClass);
    *ptr++ = static_cast<char>(atr.number);
    return encode(ptr, atr.reason, atr.sizeReason);
}

char* Stun::encodeAtrUnknown(char* ptr, const StunAtrUnknown& atr)
{
    ptr = encode16(ptr, UnknownAttribute);
    // Two bytes for each listed type, so four types give a length of 8.
    ptr = encode16(ptr, static_cast<uint16_t>(2 * atr.numAttributes));
    for (int i = 0; i < atr.numAttributes; ++i)
        ptr = encode16(ptr, atr.attrType[i]);
    return ptr;
}

char* Stun::encodeXorOnly(char* ptr)
{
    ptr = encode16(ptr, XorOnly);
    return encode16(ptr, 0);
}

// Writes exactly sizeValue bytes and adds no padding. stunParseAtrString() accepts only multiples
// of 4, so sizeValue must be one for the attribute to be read back by this codec.
char* Stun::encodeAtrString(char* ptr, uint16_t type, const StunAtrString& atr)
{
    ptr = encode16(ptr, type);
    ptr = encode16(ptr, atr.sizeValue);
    return encode(ptr, atr.value, atr.sizeValue);
}

char* Stun::encodeAtrIntegrity(char* ptr, const StunAtrIntegrity& atr)
{
    ptr = encode16(ptr, MessageIntegrity);
    ptr = encode16(ptr, 20);
    return encode(ptr, atr.hash, sizeof(atr.hash));
}

// Returns the number of bytes written, or 0 with the buffer untouched when it is too small. The
// minimum of 1204 is the sum of 20 for the header, 84 for seven addresses, 8 for the change
// request, 780 for three strings of 256, 264 for the error, 20 for the unknown list, 4 for XorOnly
// and 24 for the integrity. It holds only while the sizes in the records stay within their arrays,
// and a new attribute must raise it.
unsigned Stun::stunEncodeMessage(const StunMessage& msg, char* buf, unsigned bufLen,
                                 const StunAtrString& password, bool)
{
    // Largest message: header, every attribute at its largest, integrity.
    if (bufLen < 1204)
    {
        ErrLog(<< "stunEncodeMessage(): buffer of " << bufLen << " bytes is too small");
        return 0;
    }
    char* ptr = buf;
    ptr = encode16(ptr, msg.msgHdr.msgType);
    // The length is known only after the last attribute, so its place is remembered and a zero
    // holds it open.
    char* lengthp = ptr;
    ptr = encode16(ptr, 0);
    ptr = encode(ptr, reinterpret_cast<const char*>(msg.msgHdr.id.octet), 16);

    if (msg.hasMappedAddress)
        ptr = encodeAtrAddress4(ptr, MappedAddress, msg.mappedAddress);
    if (msg.hasResponseAddress)
        ptr = encodeAtrAddress4(ptr, ResponseAddress, msg.responseAddress);
    if (msg.hasChangeRequest)
        ptr = encodeAtrChangeRequest(ptr, msg.changeRequest);
    if (msg.hasSourceAddress)
        ptr = encodeAtrAddress4(ptr, SourceAddress, msg.sourceAddress);
    if (msg.hasChangedAddress)
        ptr = encodeAtrAddress4(ptr, ChangedAddress, msg.changedAddress);
    if (msg.hasUsername)
        ptr = encodeAtrString(ptr, Username, msg.username);
    if (msg.hasPassword)
        ptr = encodeAtrString(ptr, Password, msg.password);
    if (msg.hasErrorCode)
        ptr = encodeAtrError(ptr, msg.errorCode);
    if (msg.hasUnknownAttributes)
        ptr = encodeAtrUnknown(ptr, msg.unknownAttributes);
    if (msg.hasReflectedFrom)
        ptr = encodeAtrAddress4(ptr, ReflectedFrom, msg.reflectedFrom);
    if (msg.hasXorMappedAddress)
        ptr = encodeAtrAddress4(ptr, XorMappedAddress, msg.xorMappedAddress);
    if (msg.xorOnly)
        ptr = encodeXorOnly(ptr);
    if (msg.hasServerName)
        ptr = encodeAtrString(ptr, ServerName, msg.serverName);
    if (msg.hasSecondaryAddress)
        ptr = encodeAtrAddress4(ptr, SecondaryAddress, msg.secondaryAddress);

    // The HMAC is taken over everything written so far, so this must stay behind the last
    // attribute. An empty password leaves the message without integrity.
    if (password.sizeValue > 0)
    {
        StunAtrIntegrity integrity;
        computeHmac(integrity.hash, buf, static_cast<int>(ptr - buf), password.value,
                    password.sizeValue);
        ptr = encodeAtrIntegrity(ptr, integrity);
    }
    // The length field leaves out the 20-byte header: a request holding just a change request is
    // 28 bytes long and carries 8.
    encode16(lengthp, static_cast<uint16_t>(ptr - buf - 20));
    return static_cast<unsigned>(ptr - buf);
}

namespace
{
// Copies the bytes out instead of casting the pointer, since an attribute of odd length leaves the
// ones after it misaligned.
uint16_t read16(const char* p)
{
    uint16_t n;
    std::memcpy(&n, p, 2);
    return ntohs(n);
}

uint32_t read32(const char* p)
{
    uint32_t n;
    std::memcpy(&n, p, 4);
    return ntohl(n);
}
} // namespace

// The value holds pad at byte 0, family at 1, port at 2 and address at 4. The length test comes
// first, so the family messages appear only for values of 8 bytes.
bool Stun::stunParseAtrAddress(char* body, unsigned hdrLen, StunAtrAddress4& result)
{
    if (hdrLen != 8)
    {
        StackLog(<< "stunParseAtrAddress(): hdrLen wrong for Address");
        return false;
    }
    result.pad = static_cast<uint8_t>(body[0]);
    result.family = static_cast<uint8_t>(body[1]);
    if (result.family == 1)
    {
        result.ipv4.port = read16(body + 2);
        result.ipv4.addr = read32(body + 4);
        return true;
    }
    if (result.family == 2)
        StackLog(<< "stunParseAtrAddress(): ipv6 not supported");
    else
        StackLog(<< "stunParseAtrAddress(): bad address family: " << int(result.family));
    return false;
}

bool Stun::stunParseAtrChangeRequest(char* body, unsigned hdrLen, StunAtrChangeRequest& result)
{
    if (hdrLen != 4)
    {
        StackLog(<< "stunParseAtrChangeRequest(): hdr length = " << hdrLen << " expecting 4");
        return false;
    }
    result.value = read32(body);
    return true;
}

bool Stun::stunParseAtrError(char* body, unsigned hdrLen, StunAtrError& result)
{
    // The first test keeps the subtraction from wrapping below zero. The second limits the reason
    // to 255 bytes, leaving the last of its 256 for the NUL.
    if (hdrLen < 4 || hdrLen - 4 > 255)
    {
        StackLog(<< "stunParseAtrError(): bad error length " << hdrLen);
        return false;
    }
    result.pad = read16(body);
    result.errorClass = static_cast<uint8_t>(body[2]);
    result.number = static_cast<uint8_t>(body[3]);
    result.sizeReason = static_cast<uint16_t>(hdrLen - 4);
    std::memcpy(result.reason, body + 4, result.sizeReason);
    result.reason[result.sizeReason] = 0;
    return true;
}

bool Stun::stunParseAtrUnknown(char* body, unsigned hdrLen, StunAtrUnknown& result)
{
    // 16 bytes are eight types, the size of attrType. The length must also be a multiple of 4, so
    // the types come in pairs.
    if (hdrLen > 16 || hdrLen % 4 != 0)
        return false;
    result.numAttributes = static_cast<uint16_t>(hdrLen / 2);
    for (int i = 0; i < result.numAttributes; ++i)
        result.attrType[i] = read16(body + 2 * i);
    return true;
}

bool Stun::stunParseAtrString(char* body, unsigned hdrLen, StunAtrString& result)
{
    // Together the two tests make 252 the longest accepted string, so the NUL at index hdrLen
    // stays inside value.
    if (hdrLen > 255 || hdrLen % 4 != 0)
    {
        StackLog(<< "stunParseAtrString(): bad string length " << hdrLen);
        return false;
    }
    result.sizeValue = static_cast<uint16_t>(hdrLen);
    std::memcpy(result.value, body, hdrLen);
    result.value[hdrLen] = 0;
    return true;
}

bool Stun::stunParseAtrIntegrity(char* body, unsigned hdrLen, StunAtrIntegrity& result)
{
    if (hdrLen != 20)
    {
        StackLog(<< "stunParseAtrIntegrity(): MessageIntegrity must be 20 bytes");
        return false;
    }
    std::memcpy(result.hash, body, 20);
    return true;
}

// Fills msg as it goes, so after a false return it may be partly written. The message type is
// stored but not judged, which leaves that check to the caller. When an attribute occurs twice,
// the later one overwrites the earlier.
bool Stun::stunParseMessage(char* buf, unsigned bufLen, StunMessage& msg, bool verbose)
{
    if (verbose)
        StackLog(<< "stunParseMessage(): Received stun message: " << bufLen << " bytes");
    if (bufLen < 20)
    {
        StackLog(<< "stunParseMessage(): Bad message");
        return false;
    }
    msg.msgHdr.msgType = read16(buf);
    msg.msgHdr.msgLength = read16(buf + 2);
    std::memcpy(msg.msgHdr.id.octet, buf + 4, 16);
    // Demanding equality refuses both truncated datagrams and trailing bytes, and makes msgLength
    // a true bound for the loop below.
    if (msg.msgHdr.msgLength + 20u != bufLen)
    {
        StackLog(<< "stunParseMessage(): Message header length doesn't match message size: "
                 << msg.msgHdr.msgLength << " - " << bufLen);
        return false;
    }
    char* body = buf + 20;
    unsigned size = msg.msgHdr.msgLength;
    // On each pass body points at the first unread byte and size counts the bytes left. For a
    // 28-byte datagram with one change request, size starts at 8 and drops to 0 after its 4 + 4
    // bytes. A bare header skips the loop and is accepted.
    while (size > 0)
    {
        if (size < 4)
        {
            StackLog(<< "stunParseMessage(): claims attribute is larger than size of message "
                     << "(stray bytes)");
            return false;
        }
        uint16_t atrType = read16(body);
        unsigned atrLen = read16(body + 2);
        // Ensures that the value lies inside the datagram before a parser reads it, and that the
        // subtraction at the end of the loop cannot wrap.
        if (atrLen + 4 > size)
        {
            StackLog(<< "stunParseMessage(): claims attribute is larger than size of message "
                     << "(attribute type: " << atrType << ")");
            return false;
        }
        char* value = body + 4;
        bool ok = true;
        // Used only in the failure message after the switch.
        const char* name = "";
        switch (atrType)
        {
        case MappedAddress:
            msg.hasMappedAddress = true;
            ok = stunParseAtrAddress(value, atrLen, msg.mappedAddress);
            name = "MappedAddress";
            break;
        case ResponseAddress:
            msg.hasResponseAddress = true;
            ok = stunParseAtrAddress(value, atrLen, msg.responseAddress);
            name = "ResponseAddress";
            break;
        case ChangeRequest:
            msg.hasChangeRequest = true;
            ok = stunParseAtrChangeRequest(value, atrLen, msg.changeRequest);
            name = "ChangeRequest";
            break;
        case SourceAddress:
            msg.hasSourceAddress = true;
            ok = stunParseAtrAddress(value, atrLen, msg.sourceAddress);
            name = "SourceAddress";
            break;
        case ChangedAddress:
            msg.hasChangedAddress = true;
            ok = stunParseAtrAddress(value, atrLen, msg.changedAddress);
            name = "ChangedAddress";
            break;
        case Username:
            msg.hasUsername = true;
            ok = stunParseAtrString(value, atrLen, msg.username);
            name = "Username";
            break;
        case Password:
            msg.hasPassword = true;
            ok = stunParseAtrString(value, atrLen, msg.password);
            name = "Password";
            break;
        case MessageIntegrity:
            msg.hasMessageIntegrity = true;
            ok = stunParseAtrIntegrity(value, atrLen, msg.messageIntegrity);
            name = "MessageIntegrity";
            // Either way the datagram is refused; a value of the wrong length just takes the
            // common failure path below.
            if (ok)
            {
                // No shared secret is held to check it against.
                StackLog(<< "stunParseMessage(): MessageIntegrity cannot be verified");
                return false;
            }
            break;
        case ErrorCode:
            msg.hasErrorCode = true;
            ok = stunParseAtrError(value, atrLen, msg.errorCode);
            name = "ErrorCode";
            break;
        case UnknownAttribute:
            msg.hasUnknownAttributes = true;
            ok = stunParseAtrUnknown(value, atrLen, msg.unknownAttributes);
            name = "UnknownAttribute";
            break;
        case ReflectedFrom:
            msg.hasReflectedFrom = true;
            ok = stunParseAtrAddress(value, atrLen, msg.reflectedFrom);
            name = "ReflectedFrom";
            break;
        case XorMappedAddress:
            msg.hasXorMappedAddress = true;
            ok = stunParseAtrAddress(value, atrLen, msg.xorMappedAddress);
            name = "XorMappedAddress";
            break;
        // Only the presence counts: the length is not checked, and any value bytes are skipped.
        case XorOnly:
            msg.xorOnly = true;
            break;
        case ServerName:
            msg.hasServerName = true;
            ok = stunParseAtrString(value, atrLen, msg.serverName);
            name = "ServerName";
            break;
        case SecondaryAddress:
            msg.hasSecondaryAddress = true;
            ok = stunParseAtrAddress(value, atrLen, msg.secondaryAddress);
            name = "secondaryAddress";
            break;
        default:
            // STUN makes types below 0x8000 mandatory to understand, so an unknown one there fails
            // the whole message. A type such as 0x8020 is optional and is stepped over by its
            // length.
            if (atrType < 0x8000)
            {
                StackLog(<< "stunParseMessage(): Unknown attribute: " << atrType);
                return false;
            }
            break;
        }
        if (!ok)
        {
            StackLog(<< "stunParseMessage(): problem parsing " << name);
            return false;
        }
        // Steps by the exact length without rounding up to 4, so after a 6-byte value the next
        // attribute is expected 10 bytes on.
        body += 4 + atrLen;
        size -= 4 + atrLen;
    }
    return true;
}

} // namespace brevanto
