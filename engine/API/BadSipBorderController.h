// Tests whether the path to the provider's servers tampers with SIP: one
// canned INVITE over UDP, and the first answer judged.
#pragma once

#include <string>

namespace brevanto
{

class BadSipBorderController
{
public:
    // True when the path is good (or cannot be tested from here); false when
    // the server stays silent for 4 tries or its answer is not acceptable.
    static bool isBorderControllerOk(std::string user, const char* localAddress, long localPort,
                                     const char* serverAddress, long serverPort);
    // True for a 200 response whose topmost Via carries an RFC 3261 branch.
    static bool parseReponse(const char* datagram, int length);
    // The canned INVITE for a user and local address.
    static std::string buildInvite(const std::string& user, const std::string& localAddress);

    static bool lastBorderControllerTestResult;
};

} // namespace brevanto
