// Classic STUN (RFC 3489 Binding exchange): message records, the wire codec,
// the numbered Binding tests and NAT classification.
#pragma once

#include <cstdint>

namespace brevanto
{

// A buffer of this size passes the encoder's minimum of 1204 bytes.
const unsigned STUN_MAX_MESSAGE_SIZE = 2048;
const unsigned short STUN_PORT = 3478;

// Message and attribute types are held in host byte order; the codec converts them on the way to
// and from the wire.
const uint16_t BindRequestMsg = 0x0001;
const uint16_t BindResponseMsg = 0x0101;
const uint16_t BindErrorResponseMsg = 0x0111;

// All attribute types listed here lie below 0x8000, the range in which the parser refuses a type
// it does not know.
const uint16_t MappedAddress = 0x0001;
const uint16_t ResponseAddress = 0x0002;
const uint16_t ChangeRequest = 0x0003;
const uint16_t SourceAddress = 0x0004;
const uint16_t ChangedAddress = 0x0005;
const uint16_t Username = 0x0006;
const uint16_t Password = 0x0007;
const uint16_t MessageIntegrity = 0x0008;
const uint16_t ErrorCode = 0x0009;
const uint16_t UnknownAttribute = 0x000A;
const uint16_t ReflectedFrom = 0x000B;
const uint16_t XorMappedAddress = 0x0020;
const uint16_t XorOnly = 0x0021;
const uint16_t ServerName = 0x0022;
const uint16_t SecondaryAddress = 0x0050;

// The two flags are bits of StunAtrChangeRequest::value and can be combined: asking for both gives
// 0x06.
const uint32_t ChangeIpFlag = 0x04;
const uint32_t ChangePortFlag = 0x02;

struct StunTransactionId
{
    // Copied to and from the wire as raw octets, with no byte order conversion.
    unsigned char octet[16];
};

// Takes 20 bytes on the wire: 2 for the type, 2 for the length and 16 for the id. msgLength counts
// only the attributes after the header, so a message without attributes has length 0.
struct StunMsgHdr
{
    uint16_t msgType;
    uint16_t msgLength;
    StunTransactionId id;
};

// Port and address are both in host byte order; swap them before placing them in a socket address.
struct StunAddress4
{
    uint16_t port;
    uint32_t addr;
};

// The encoder writes family 1 (IPv4) whatever family holds, and the parser accepts no other
// family.
struct StunAtrAddress4
{
    uint8_t pad;
    uint8_t family;
    StunAddress4 ipv4;
};

struct StunAtrChangeRequest
{
    uint32_t value;
};

// The error code is split into hundreds and remainder, so 420 is errorClass 4 and number 20.
// sizeReason is the length of the reason text without the NUL that the parser adds.
struct StunAtrError
{
    uint16_t pad;
    uint8_t errorClass;
    uint8_t number;
    char reason[256];
    uint16_t sizeReason;
};

// Eight types fill 16 bytes on the wire, which is the longest list the parser takes.
struct StunAtrUnknown
{
    uint16_t attrType[8];
    uint16_t numAttributes;
};

// sizeValue decides how many bytes are encoded, not a NUL in value. The parser appends a NUL that
// sizeValue does not count, which is why it accepts fewer than 256 bytes.
struct StunAtrString
{
    char value[256];
    uint16_t sizeValue;
};

struct StunAtrIntegrity
{
    char hash[20];
};

// Each has flag tells whether the member after it is meaningful. Nothing here has an initialiser
// and the parser sets flags without clearing any, so zero the whole record before parsing into it
// or filling it for the encoder. The parser sets a flag before it checks the value, so the flags
// mean something only after it has returned true.
struct StunMessage
{
    StunMsgHdr msgHdr;

    bool hasMappedAddress;
    StunAtrAddress4 mappedAddress;
    bool hasResponseAddress;
    StunAtrAddress4 responseAddress;
    bool hasChangeRequest;
    StunAtrChangeRequest changeRequest;
    bool hasSourceAddress;
    StunAtrAddress4 sourceAddress;
    bool hasChangedAddress;
    StunAtrAddress4 changedAddress;
    bool hasUsername;
    StunAtrString username;
    bool hasPassword;
    StunAtrString password;
    bool hasMessageIntegrity;
    StunAtrIntegrity messageIntegrity;
    bool hasErrorCode;
    StunAtrError errorCode;
    bool hasUnknownAttributes;
    StunAtrUnknown unknownAttributes;
    bool hasReflectedFrom;
    StunAtrAddress4 reflectedFrom;
    bool hasXorMappedAddress;
    StunAtrAddress4 xorMappedAddress;
    // This attribute has no value, so the flag is all there is to record.
    bool xorOnly;
    bool hasServerName;
    StunAtrString serverName;
    bool hasSecondaryAddress;
    StunAtrAddress4 secondaryAddress;
};

enum NatType
{
    StunTypeUnknown = 0,
    StunTypeOpen,
    StunTypeConeNat,
    StunTypeRestrictedNat,
    StunTypePortRestrictedNat,
    StunTypeSymNat,
    StunTypeSymFirewall,
    StunTypeBlocked,
    StunTypeFailure
};

// HMAC-SHA1 of the input, zero-padded to a multiple of 64 bytes, keyed with
// the key; 20 bytes into digest.
void computeHmac(char* digest, const char* input, int inputLength, const char* key, int keyLength);

// Holds no data: the methods are static and work on what the caller passes in.
class Stun
{
public:
    // ----- codec
    static unsigned stunEncodeMessage(const StunMessage& message, char* buffer, unsigned bufferSize,
                                      const StunAtrString& password, bool verbose);
    // True when the whole datagram was accepted. A datagram that carries a
    // MESSAGE-INTEGRITY is refused: it cannot be verified here.
    static bool stunParseMessage(char* buffer, unsigned length, StunMessage& message, bool verbose);

    // Each encoder writes at the given position and returns the position just past its output, so
    // calls can be chained. None of them knows the buffer's end; stunEncodeMessage() checks the
    // space once for all.
    static char* encode16(char* buf, uint16_t data);
    static char* encode32(char* buf, uint32_t data);
    static char* encode(char* buf, const char* data, unsigned length);
    static char* encodeAtrAddress4(char* ptr, uint16_t type, const StunAtrAddress4& atr);
    static char* encodeAtrChangeRequest(char* ptr, const StunAtrChangeRequest& atr);
    static char* encodeAtrError(char* ptr, const StunAtrError& atr);
    static char* encodeAtrUnknown(char* ptr, const StunAtrUnknown& atr);
    static char* encodeXorOnly(char* ptr);
    static char* encodeAtrString(char* ptr, uint16_t type, const StunAtrString& atr);
    static char* encodeAtrIntegrity(char* ptr, const StunAtrIntegrity& atr);

    // For these parsers body points at the attribute's value, past its 4-byte type and length
    // header, and hdrLen is the length of that value. They check hdrLen against the attribute's
    // format, while the caller must already have made sure that so many bytes are present.
    static bool stunParseAtrAddress(char* body, unsigned hdrLen, StunAtrAddress4& result);
    static bool stunParseAtrChangeRequest(char* body, unsigned hdrLen,
                                          StunAtrChangeRequest& result);
    static bool stunParseAtrError(char* body, unsigned hdrLen, StunAtrError& result);
    static bool stunParseAtrUnknown(char* body, unsigned hdrLen, StunAtrUnknown& result);
    static bool stunParseAtrString(char* body, unsigned hdrLen, StunAtrString& result);
    static bool stunParseAtrIntegrity(char* body, unsigned hdrLen, StunAtrIntegrity& result);

    // ----- tests and classification
    // A random number from the system's cryptographic source.
    static int stunRand();
    // A random port from 16384 to 32767.
    static int randomPort();

    static bool stunParseHostName(const char* text, unsigned& ip, unsigned short& port,
                                  unsigned short defaultPort);
    static bool stunParseServerName(const char* text, StunAddress4& address);

    static void stunBuildReqSimple(StunMessage* message, const StunAtrString& username,
                                   bool changePort, bool changeIp, unsigned id = 0);
    // Sends test testNum. With tid given, an all-zero id is replaced by the
    // id of the request sent, and a non-zero id is sent again unchanged (a
    // retransmission).
    static void stunSendTest(int fd, StunAddress4& dest, const StunAtrString& username,
                             const StunAtrString& password, int testNum, bool verbose,
                             StunTransactionId* tid = nullptr);

    static int stunOpenSocket(StunAddress4& dest, StunAddress4* mappedAddr, int port,
                              StunAddress4* srcAddr, bool verbose, int* fdIn = nullptr);
    static NatType stunNatType(StunAddress4& dest, bool verbose, bool* preservePort, bool* hairpin,
                               int port, StunAddress4* srcAddr, int* fd1 = nullptr,
                               int* fd2 = nullptr);
    static bool stunOpenSocketPair(StunAddress4& dest, StunAddress4* mappedAddr, int* fd1, int* fd2,
                                   int port, StunAddress4* srcAddr, bool verbose);
    static void stunTest(StunAddress4& dest, int testNum, bool verbose, StunAddress4* srcAddr);
};

} // namespace brevanto
