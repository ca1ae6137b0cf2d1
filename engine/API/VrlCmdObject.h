// Records of the media relay's control commands: each request record writes
// its command text and each reply record takes a reply text apart. A command
// text is a run of <name>value</name> elements with nothing between them; a
// request ends with one line feed.
#pragma once

#include <string>

class VrlCmdObject
{
public:
    enum CmdType
    {
        VrlCmd_Alloc = 0,
        VrlCmd_SetDest = 1,
        VrlCmd_Redirect = 2,
        VrlCmd_TearDown = 3,
        VrlCmd_AllocResponse = 5,
        VrlCmd_SetDestResponse = 6,
        VrlCmd_RedirectResponse = 7,
        VrlCmd_TearDownResponse = 8
    };

    explicit VrlCmdObject(CmdType type);
    virtual ~VrlCmdObject();

    // False when the text is accepted; true with a text in error (256 bytes,
    // cleared first) when an element is missing.
    virtual bool parseBuffer(const std::string& buffer, char* error);
    virtual bool isRequest() const = 0;
    virtual bool isResponse() const = 0;

    // "AL2" / "ALR2" and so on for the record's kind; empty for no kind.
    std::string requestCmdIdString() const;
    std::string responseCmdIdString() const;

    CmdType mCmdType;
    std::string mUser;
    std::string mUserPass;
    std::string mBuffer;

protected:
    // A copy of the text with the user-and-password value replaced by
    // "XXXXXXXX", for logging.
    static std::string maskUserPassword(const std::string& buffer);

    // Finds <name>value</name>; false when both tags are there.
    static bool findElement(const std::string& buffer, const char* name, std::string& value);
    // As findElement for a decimal port value.
    static bool findPort(const std::string& buffer, const char* name, unsigned short& port);
    // Writes the text to the error buffer and the log; returns true.
    static bool fail(char* error, const std::string& text);

    static std::string element(const char* name, const std::string& value);
    static std::string element(const char* name, unsigned short value);

    // Checks of values the caller hands in before they are written into a
    // command: a dotted IPv4 address, and a relay id without markup.
    static bool checkIpAddress(const std::string& ipAddr, char* error);
    static bool checkRelayId(const std::string& relayId, char* error);

    // The canonical text of a short reply: command, user, status, relay id.
    static std::string shortReply(const std::string& cmdId, const std::string& user, int statusCode,
                                  const std::string& statusMessage, const std::string& relayId);
};

class VrlCmdRequestObject : public VrlCmdObject
{
public:
    explicit VrlCmdRequestObject(CmdType type) : VrlCmdObject(type) {}
    bool parseBuffer(const std::string& buffer, char* error) override;
    bool isRequest() const override { return true; }
    bool isResponse() const override { return false; }
};

class VrlCmdResponseObject : public VrlCmdObject
{
public:
    explicit VrlCmdResponseObject(CmdType type) : VrlCmdObject(type) {}
    bool parseBuffer(const std::string& buffer, char* error) override;
    bool isRequest() const override { return false; }
    bool isResponse() const override { return true; }

    std::string mStatusCode;
    std::string mStatusMessage;
};

class VrlCmdAllocResponse : public VrlCmdResponseObject
{
public:
    VrlCmdAllocResponse() : VrlCmdResponseObject(VrlCmd_AllocResponse) {}
    bool parseBuffer(const std::string& buffer, char* error) override;

    std::string relayId() const { return mRelayId; }
    std::string transportProtocol() const { return mTransportProtocol; }
    unsigned short rtpPort() const { return mRtpPort; }
    unsigned short rtcpPort() const { return mRtcpPort; }

    std::string mRelayId;
    std::string mRelayType;
    std::string mTransportProtocol;
    unsigned short mRtpPort = 0;
    unsigned short mRtcpPort = 0;
};

class VrlCmdSetDestResponse : public VrlCmdResponseObject
{
public:
    VrlCmdSetDestResponse() : VrlCmdResponseObject(VrlCmd_SetDestResponse) {}
    bool parseBuffer(const std::string& buffer, char* error) override;
    virtual std::string relayId() const { return mRelayId; }

    std::string mRelayId;
};

class VrlCmdRedirectResponse : public VrlCmdResponseObject
{
public:
    VrlCmdRedirectResponse() : VrlCmdResponseObject(VrlCmd_RedirectResponse) {}
    bool parseBuffer(const std::string& buffer, char* error) override;
    virtual std::string relayId() const { return mRelayId; }

    std::string mRelayId;
};

class VrlCmdTearDownResponse : public VrlCmdResponseObject
{
public:
    VrlCmdTearDownResponse() : VrlCmdResponseObject(VrlCmd_TearDownResponse) {}
    bool parseBuffer(const std::string& buffer, char* error) override;
    std::string relayId() const { return mRelayId; }

    std::string mRelayId;
};

class VrlCmdAlloc : public VrlCmdRequestObject
{
public:
    VrlCmdAlloc() : VrlCmdRequestObject(VrlCmd_Alloc) {}
    bool parseBuffer(const std::string& buffer, char* error) override;

    // A new record holding the request text in mBuffer, or null with the
    // reason in error. The caller deletes the record.
    VrlCmdAlloc* constructRequest(const std::string& userPass, const std::string& protocol,
                                  const std::string& relayType, char* error);
    VrlCmdAllocResponse* constructResponse(const std::string& relayId, int statusCode,
                                           const std::string& statusMessage, unsigned short rtpPort,
                                           unsigned short rtcpPort, char* error);

    std::string transportProtocol() const { return mTransportProtocol; }
    std::string relayType() const { return mRelayType; }

    std::string mRelayType;
    std::string mTransportProtocol;
};

class VrlCmdSetDest : public VrlCmdRequestObject
{
public:
    VrlCmdSetDest() : VrlCmdRequestObject(VrlCmd_SetDest) {}
    bool parseBuffer(const std::string& buffer, char* error) override;

    // Refuses an address that is not a dotted IPv4 address and a relay id
    // holding markup.
    VrlCmdSetDest* constructRequest(const std::string& userPass, const std::string& relayId,
                                    const std::string& ipAddr, unsigned short rtpPort,
                                    unsigned short rtcpPort, char* error);
    VrlCmdSetDestResponse* constructResponse(int statusCode, const std::string& statusMessage,
                                             char* error);

    std::string relayId() const { return mRelayId; }
    std::string ipAddr() const { return mIpAddr; }
    unsigned short rtpPort() const { return mRtpPort; }
    unsigned short rtcpPort() const { return mRtcpPort; }

    std::string mRelayId;
    std::string mIpAddr;
    unsigned short mRtpPort = 0;
    unsigned short mRtcpPort = 0;
};

class VrlCmdRedirect : public VrlCmdRequestObject
{
public:
    VrlCmdRedirect() : VrlCmdRequestObject(VrlCmd_Redirect) {}
    bool parseBuffer(const std::string& buffer, char* error) override;

    // The same checks as VrlCmdSetDest::constructRequest.
    VrlCmdRedirect* constructRequest(const std::string& userPass, const std::string& relayId,
                                     const std::string& ipAddr, unsigned short rtpPort,
                                     unsigned short rtcpPort, char* error);
    VrlCmdRedirectResponse* constructResponse(int statusCode, const std::string& statusMessage,
                                              char* error);

    std::string relayId() const { return mRelayId; }
    std::string ipAddr() const { return mIpAddr; }
    unsigned short rtpPort() const { return mRtpPort; }
    unsigned short rtcpPort() const { return mRtcpPort; }

    std::string mRelayId;
    std::string mIpAddr;
    unsigned short mRtpPort = 0;
    unsigned short mRtcpPort = 0;
};

class VrlCmdTearDown : public VrlCmdRequestObject
{
public:
    VrlCmdTearDown() : VrlCmdRequestObject(VrlCmd_TearDown) {}
    bool parseBuffer(const std::string& buffer, char* error) override;

    // Refuses a relay id holding markup.
    VrlCmdTearDown* constructRequest(const std::string& userPass, const std::string& relayId,
                                     char* error);
    VrlCmdTearDownResponse* constructResponse(int statusCode, const std::string& statusMessage,
                                              char* error);

    std::string relayId() const { return mRelayId; }

    std::string mRelayId;
};
