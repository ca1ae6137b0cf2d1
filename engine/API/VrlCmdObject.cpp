/*
 * Builds and parses the tagged text commands exchanged with a relay: allocate, set destination,
 * redirect and tear down, each with its response. Parsing is layered: the base checks command id
 * and credentials, the response layer adds the status, and the concrete class reads its own
 * elements. The construct methods write such text and run it through the same parser, so a built
 * record and a received one are filled alike. A response is made from a request that has already
 * been parsed, because it repeats that request's user and ids. Parse and check methods return true
 * on failure; construct methods return null.
 */
#include "VrlCmdObject.h"

#include "resip/rutil/Log.h"

#include <arpa/inet.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TRANSPORT

namespace
{

// Error buffers passed in must hold this many bytes, as clearError zeroes all of them.
const size_t kErrorSize = 256;

// Lives outside the class so that the free function destinationText can use it too. The value is
// inserted as it stands, without escaping.
std::string makeElement(const char* name, const std::string& value)
{
    return std::string("<") + name + ">" + value + "</" + name + ">";
}

void clearError(char* error)
{
    if (error)
    {
        std::memset(error, 0, kErrorSize);
    }
}

// Decimal with leading white space and an optional sign; no digits give 0,
// values beyond the signed 32-bit range the nearest limit.
int toInt(const std::string& text)
{
    // strtoll itself stops at the limits of long long, so even a very long run of digits reaches
    // the clamps below with the right sign.
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT_MAX)
    {
        v = INT_MAX;
    }
    if (v < INT_MIN)
    {
        v = INT_MIN;
    }
    return (int)v;
}

} // namespace

VrlCmdObject::VrlCmdObject(CmdType type) : mCmdType(type) {}

VrlCmdObject::~VrlCmdObject() = default;

// A request type and its response type share a case, so either object can name both sides of the
// exchange. Request objects rely on this when they build their response.
std::string VrlCmdObject::requestCmdIdString() const
{
    switch (mCmdType)
    {
    case VrlCmd_Alloc:
    case VrlCmd_AllocResponse:
        return "AL2";
    case VrlCmd_SetDest:
    case VrlCmd_SetDestResponse:
        return "SD2";
    case VrlCmd_Redirect:
    case VrlCmd_RedirectResponse:
        return "RD2";
    case VrlCmd_TearDown:
    case VrlCmd_TearDownResponse:
        return "TD2";
    }
    // Reached by a value outside the enumerators above; callers get an empty id.
    ErrLog(<< "requestCmdIdString(): invalid command type");
    return std::string();
}

// The counterpart of requestCmdIdString: an allocate object yields AL2 there and ALR2 here.
std::string VrlCmdObject::responseCmdIdString() const
{
    switch (mCmdType)
    {
    case VrlCmd_Alloc:
    case VrlCmd_AllocResponse:
        return "ALR2";
    case VrlCmd_SetDest:
    case VrlCmd_SetDestResponse:
        return "SDR2";
    case VrlCmd_Redirect:
    case VrlCmd_RedirectResponse:
        return "RDR2";
    case VrlCmd_TearDown:
    case VrlCmd_TearDownResponse:
        return "TDR2";
    }
    ErrLog(<< "responseCmdIdString(): invalid command type");
    return std::string();
}

// For log output. The value of the userpass element, such as u:p, becomes eight X characters
// whatever its length; the text around it is kept. Text without both tags comes back unchanged.
std::string VrlCmdObject::maskUserPassword(const std::string& buffer)
{
    static const std::string open = "<userpass>";
    static const std::string close = "</userpass>";
    const size_t o = buffer.find(open);
    const size_t c = buffer.find(close);
    if (o == std::string::npos || c == std::string::npos)
    {
        return buffer;
    }
    const size_t start = o + open.size();
    if (c < start)
    {
        // The closing tag stands before the opening one: the value runs to
        // the end of the text.
        return buffer.substr(0, start) + "XXXXXXXX";
    }
    return buffer.substr(0, start) + "XXXXXXXX" + buffer.substr(c);
}

// Flat search for the first opening and the first closing tag of that name, at any depth, so
// status_code is found inside status without parsing the outer element. The order of elements does
// not matter. Returns true, with value untouched, if either tag is absent; an empty element is
// found and gives an empty value.
bool VrlCmdObject::findElement(const std::string& buffer, const char* name, std::string& value)
{
    // The closing bracket is part of the search text, which keeps status from matching
    // status_code.
    const std::string open = std::string("<") + name + ">";
    const std::string close = std::string("</") + name + ">";
    const size_t o = buffer.find(open);
    const size_t c = buffer.find(close);
    if (o == std::string::npos || c == std::string::npos)
    {
        return true;
    }
    const size_t start = o + open.size();
    // If the first closing tag stands before the opening one, the value runs to the end of the
    // text.
    value = c >= start ? buffer.substr(start, c - start) : buffer.substr(start);
    return false;
}

bool VrlCmdObject::findPort(const std::string& buffer, const char* name, unsigned short& port)
{
    std::string value;
    if (findElement(buffer, name, value))
    {
        return true;
    }
    // The low 16 bits are kept: 4000 stays 4000, 70000 becomes 4464, and text without digits gives
    // 0.
    port = (unsigned short)(toInt(value) & 0xffff);
    return false;
}

// Logs the reason, copies it when a buffer was given, cut to fit, and returns true so that a
// parser can end with a single return.
bool VrlCmdObject::fail(char* error, const std::string& text)
{
    ErrLog(<< "parseBuffer(): " << text);
    if (error)
    {
        std::snprintf(error, kErrorSize, "%s", text.c_str());
    }
    return true;
}

std::string VrlCmdObject::element(const char* name, const std::string& value)
{
    return makeElement(name, value);
}

// std::to_string receives the port as an int, so 4000 is written as four digits and not as a
// character.
std::string VrlCmdObject::element(const char* name, unsigned short value)
{
    return element(name, std::to_string(value));
}

// Run before an address is put into a command. Host names and partial addresses fail.
bool VrlCmdObject::checkIpAddress(const std::string& ipAddr, char* error)
{
    in_addr addr;
    // c_str() ends at the first zero byte, so inet_pton would judge just the part before it while
    // the whole string went into the command. The search for a zero byte closes that gap.
    if (ipAddr.empty() || ipAddr.find('\0') != std::string::npos ||
        inet_pton(AF_INET, ipAddr.c_str(), &addr) != 1)
    {
        ErrLog(<< "constructRequest(): destination is not a dotted IPv4 address");
        if (error)
        {
            std::snprintf(error, kErrorSize, "%s", "invalid destination address");
        }
        return true;
    }
    return false;
}

// Angle brackets in the id would be read back as tags and change the command's structure. An empty
// id passes.
bool VrlCmdObject::checkRelayId(const std::string& relayId, char* error)
{
    if (relayId.find_first_of("<>") != std::string::npos)
    {
        ErrLog(<< "constructRequest(): relay id holds markup");
        if (error)
        {
            std::snprintf(error, kErrorSize, "%s", "invalid relay id");
        }
        return true;
    }
    return false;
}

// First layer of every parse. The members are assigned after both checks have passed, so a failure
// here leaves the former values in place.
bool VrlCmdObject::parseBuffer(const std::string& buffer, char* error)
{
    clearError(error);
    DebugLog(<< "parseBuffer(): [called] " << maskUserPassword(buffer));

    std::string cmdId;
    // The range tests depend on the enumerators' order: the requests must lie together from
    // VrlCmd_Alloc to VrlCmd_TearDown, and the responses likewise. A type outside both ranges
    // leaves cmdId empty, and the command check is skipped.
    if (mCmdType >= VrlCmd_Alloc && mCmdType <= VrlCmd_TearDown)
    {
        cmdId = requestCmdIdString();
    }
    else if (mCmdType >= VrlCmd_AllocResponse && mCmdType <= VrlCmd_TearDownResponse)
    {
        cmdId = responseCmdIdString();
    }
    // Searches for the complete element, tags included, so AL2 cannot match inside ALR2. It may
    // stand anywhere in the text.
    if (!cmdId.empty() && buffer.find(element("command", cmdId)) == std::string::npos)
    {
        return fail(error, "buffer does not match command type " + cmdId);
    }

    std::string userPass;
    if (findElement(buffer, "userpass", userPass))
    {
        return fail(error, "invalid command. missing username and password.");
    }
    mUserPass = userPass;
    // The user is the part before the first colon: u:p gives u. Without a colon the whole value is
    // the user, which is the form that the responses built here carry.
    const size_t colon = mUserPass.find(':');
    mUser = colon == std::string::npos ? mUserPass : mUserPass.substr(0, colon);
    mBuffer = buffer;
    return false;
}

// Requests have no elements in common beyond those of the base layer, so this level just forwards.
bool VrlCmdRequestObject::parseBuffer(const std::string& buffer, char* error)
{
    return VrlCmdObject::parseBuffer(buffer, error);
}

// Adds the status that all responses carry. The code is kept as text and its value is not judged
// here: a response reporting an error still parses successfully.
bool VrlCmdResponseObject::parseBuffer(const std::string& buffer, char* error)
{
    if (VrlCmdObject::parseBuffer(buffer, error))
    {
        return true;
    }
    if (findElement(buffer, "status_code", mStatusCode))
    {
        return fail(error, "invalid command. missing status_code.");
    }
    if (findElement(buffer, "status_message", mStatusMessage))
    {
        return fail(error, "invalid command. missing status_message.");
    }
    return false;
}

// Common text of the set-destination, redirect and tear-down responses. The userpass element is
// required by the parser, but it is given the user alone, so the password is not sent back.
std::string VrlCmdObject::shortReply(const std::string& cmdId, const std::string& user,
                                     int statusCode, const std::string& statusMessage,
                                     const std::string& relayId)
{
    return element("command", cmdId) + element("userpass", user) +
           element("status", element("status_code", std::to_string(statusCode)) +
                                 element("status_message", statusMessage)) +
           element("relay_id", relayId) + "\n";
}

// Each element's two tags and its value, in check order.
#define VRL_FIND(name_, field_, text_)                                                             \
    if (findElement(buffer, name_, field_))                                                        \
    {                                                                                              \
        return fail(error, text_);                                                                 \
    }
// Like VRL_FIND, this returns from the enclosing method, which must have buffer and error in
// scope. The first missing element decides the message, and fields read before it keep their new
// values.
#define VRL_FIND_PORT(name_, field_, text_)                                                        \
    if (findPort(buffer, name_, field_))                                                           \
    {                                                                                              \
        return fail(error, text_);                                                                 \
    }

// All five elements are required whatever the status code says, so a refused allocation must carry
// ports as well, for example 0.
bool VrlCmdAllocResponse::parseBuffer(const std::string& buffer, char* error)
{
    if (VrlCmdResponseObject::parseBuffer(buffer, error))
    {
        return true;
    }
    VRL_FIND("relay_id", mRelayId, "invalid command. missing transport relay_id.");
    VRL_FIND("protocol", mTransportProtocol, "invalid command. missing transport protocol.");
    VRL_FIND("relay_type", mRelayType, "invalid command. missing transport relay_type.");
    VRL_FIND_PORT("rtp", mRtpPort, "invalid command. missing transport rtp.");
    VRL_FIND_PORT("rtcp", mRtcpPort, "invalid command. missing transport rtcp.");
    return false;
}

// The relay id is the one element that this response has beyond the common ones.
bool VrlCmdSetDestResponse::parseBuffer(const std::string& buffer, char* error)
{
    if (VrlCmdResponseObject::parseBuffer(buffer, error))
    {
        return true;
    }
    VRL_FIND("relay_id", mRelayId, "invalid command. missing transport relay_id.");
    return false;
}

bool VrlCmdRedirectResponse::parseBuffer(const std::string& buffer, char* error)
{
    if (VrlCmdResponseObject::parseBuffer(buffer, error))
    {
        return true;
    }
    VRL_FIND("relay_id", mRelayId, "invalid command. missing transport relay_id.");
    return false;
}

bool VrlCmdTearDownResponse::parseBuffer(const std::string& buffer, char* error)
{
    if (VrlCmdResponseObject::parseBuffer(buffer, error))
    {
        return true;
    }
    VRL_FIND("relay_id", mRelayId, "invalid command. missing transport relay_id.");
    return false;
}

// An allocate request names no relay id, since that id first appears in the response.
bool VrlCmdAlloc::parseBuffer(const std::string& buffer, char* error)
{
    if (VrlCmdRequestObject::parseBuffer(buffer, error))
    {
        return true;
    }
    VRL_FIND("protocol", mTransportProtocol, "invalid command. missing transport protocol.");
    VRL_FIND("relay_type", mRelayType, "invalid command. missing transport relay_type.");
    return false;
}

// Reads the elements that destinationText writes: the target address, the relay id and the two
// ports. The address is taken as text; checkIpAddress runs when a request is built, not here.
bool VrlCmdSetDest::parseBuffer(const std::string& buffer, char* error)
{
    if (VrlCmdRequestObject::parseBuffer(buffer, error))
    {
        return true;
    }
    VRL_FIND("ipaddr", mIpAddr, "invalid command. missing transport ipaddr.");
    VRL_FIND("relay_id", mRelayId, "invalid command. missing transport relay_id.");
    VRL_FIND_PORT("rtp", mRtpPort, "invalid command. missing transport rtp.");
    VRL_FIND_PORT("rtcp", mRtcpPort, "invalid command. missing transport rtcp.");
    return false;
}

bool VrlCmdRedirect::parseBuffer(const std::string& buffer, char* error)
{
    if (VrlCmdRequestObject::parseBuffer(buffer, error))
    {
        return true;
    }
    VRL_FIND("ipaddr", mIpAddr, "invalid command. missing transport ipaddr.");
    VRL_FIND("relay_id", mRelayId, "invalid command. missing transport relay_id.");
    VRL_FIND_PORT("rtp", mRtpPort, "invalid command. missing transport rtp.");
    VRL_FIND_PORT("rtcp", mRtcpPort, "invalid command. missing transport rtcp.");
    return false;
}

// The id alone identifies what to tear down, so no address or ports are expected.
bool VrlCmdTearDown::parseBuffer(const std::string& buffer, char* error)
{
    if (VrlCmdRequestObject::parseBuffer(buffer, error))
    {
        return true;
    }
    VRL_FIND("relay_id", mRelayId, "invalid command. missing transport relay_id.");
    return false;
}

#undef VRL_FIND
#undef VRL_FIND_PORT

namespace
{

// Parses text into a new record of type T; null with the reason in error.
template <class T> T* parsedRecord(const std::string& text, char* error)
{
    // The unique_ptr frees the record if parsing fails. On success release() hands it over, and
    // the caller of the construct method has to delete it.
    std::unique_ptr<T> record(new T());
    if (record->parseBuffer(text, error))
    {
        return nullptr;
    }
    return record.release();
}

} // namespace

// Called on an existing object, whose type supplies the command id. That object is not changed;
// the result is a new record.
VrlCmdAlloc* VrlCmdAlloc::constructRequest(const std::string& userPass, const std::string& protocol,
                                           const std::string& relayType, char* error)
{
    clearError(error);
    const std::string text = element("command", requestCmdIdString()) +
                             element("userpass", userPass) + element("relay_type", relayType) +
                             element("protocol", protocol) + "\n";
    return parsedRecord<VrlCmdAlloc>(text, error);
}

// Answers the allocate request held by this object, so parseBuffer must have succeeded on it
// before: user, protocol and relay type are copied from its fields.
VrlCmdAllocResponse* VrlCmdAlloc::constructResponse(const std::string& relayId, int statusCode,
                                                    const std::string& statusMessage,
                                                    unsigned short rtpPort, unsigned short rtcpPort,
                                                    char* error)
{
    clearError(error);
    // Written out here instead of through shortReply, because this response also carries the
    // protocol, the relay type and both ports.
    const std::string text =
        element("command", responseCmdIdString()) + element("userpass", mUser) +
        element("protocol", mTransportProtocol) + element("relay_type", mRelayType) +
        element("status", element("status_code", std::to_string(statusCode)) +
                              element("status_message", statusMessage)) +
        element("relay_id", relayId) + element("rtp", rtpPort) + element("rtcp", rtcpPort) + "\n";
    return parsedRecord<VrlCmdAllocResponse>(text, error);
}

namespace
{

// The text of an SD2 or RD2 request.
std::string destinationText(const std::string& cmdId, const std::string& userPass,
                            const std::string& relayId, const std::string& ipAddr,
                            unsigned short rtpPort, unsigned short rtcpPort)
{
    // The newline ends the command text. Both requests share this layout and differ in the command
    // id alone.
    return makeElement("command", cmdId) + makeElement("userpass", userPass) +
           makeElement("relay_id", relayId) + makeElement("ipaddr", ipAddr) +
           makeElement("rtp", std::to_string(rtpPort)) +
           makeElement("rtcp", std::to_string(rtcpPort)) + "\n";
}

} // namespace

VrlCmdSetDest* VrlCmdSetDest::constructRequest(const std::string& userPass,
                                               const std::string& relayId,
                                               const std::string& ipAddr, unsigned short rtpPort,
                                               unsigned short rtcpPort, char* error)
{
    // Cleared here because a failed check returns before parseBuffer, which would otherwise do it.
    clearError(error);
    // The address is checked first, so its message is the one reported when both values are bad.
    // Nothing is built in either case.
    if (checkIpAddress(ipAddr, error) || checkRelayId(relayId, error))
    {
        return nullptr;
    }
    return parsedRecord<VrlCmdSetDest>(
        destinationText(requestCmdIdString(), userPass, relayId, ipAddr, rtpPort, rtcpPort), error);
}

// User and relay id come from the parsed request, so the sender can match the response to its
// relay.
VrlCmdSetDestResponse*
VrlCmdSetDest::constructResponse(int statusCode, const std::string& statusMessage, char* error)
{
    clearError(error);
    return parsedRecord<VrlCmdSetDestResponse>(
        shortReply(responseCmdIdString(), mUser, statusCode, statusMessage, mRelayId), error);
}

// Same checks and same text as the set-destination request, with RD2 as the command id and a
// redirect record as the result.
VrlCmdRedirect* VrlCmdRedirect::constructRequest(const std::string& userPass,
                                                 const std::string& relayId,
                                                 const std::string& ipAddr, unsigned short rtpPort,
                                                 unsigned short rtcpPort, char* error)
{
    clearError(error);
    if (checkIpAddress(ipAddr, error) || checkRelayId(relayId, error))
    {
        return nullptr;
    }
    return parsedRecord<VrlCmdRedirect>(
        destinationText(requestCmdIdString(), userPass, relayId, ipAddr, rtpPort, rtcpPort), error);
}

// As with the set-destination response, a request must have been parsed into this object first.
// Null means the text did not parse back.
VrlCmdRedirectResponse*
VrlCmdRedirect::constructResponse(int statusCode, const std::string& statusMessage, char* error)
{
    clearError(error);
    return parsedRecord<VrlCmdRedirectResponse>(
        shortReply(responseCmdIdString(), mUser, statusCode, statusMessage, mRelayId), error);
}

VrlCmdTearDown* VrlCmdTearDown::constructRequest(const std::string& userPass,
                                                 const std::string& relayId, char* error)
{
    clearError(error);
    // There is no address in this command, so the id is the one value checked.
    if (checkRelayId(relayId, error))
    {
        return nullptr;
    }
    // Too short for destinationText: just the command, the credentials and the relay id.
    const std::string text = element("command", requestCmdIdString()) +
                             element("userpass", userPass) + element("relay_id", relayId) + "\n";
    return parsedRecord<VrlCmdTearDown>(text, error);
}

// Repeats the id of the relay being torn down, taken from the parsed request. The caller owns the
// returned record.
VrlCmdTearDownResponse*
VrlCmdTearDown::constructResponse(int statusCode, const std::string& statusMessage, char* error)
{
    clearError(error);
    return parsedRecord<VrlCmdTearDownResponse>(
        shortReply(responseCmdIdString(), mUser, statusCode, statusMessage, mRelayId), error);
}
