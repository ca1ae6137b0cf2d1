// Builders of requests and responses after RFC 3261 8.1.1, 8.2.6 and 9.1.
#pragma once

#include "resip/rutil/Data.h"
#include "resip/stack/SipMessage.h"

namespace resip
{

class Helper
{
public:
    // A new request: Request-URI target, To target, From from (with a new
    // tag), a new Call-ID, CSeq 1 of the method, Max-Forwards 70 and one Via
    // with a new branch (host and port are filled in by the transport).
    static SipMessage* makeRequest(const NameAddr& target, const NameAddr& from,
                                   MethodTypes method);
    static SipMessage* makeRequest(const NameAddr& target, const NameAddr& from,
                                   const NameAddr& contact, MethodTypes method);
    static SipMessage* makeInvite(const NameAddr& target, const NameAddr& from);
    static SipMessage* makeInvite(const NameAddr& target, const NameAddr& from,
                                  const NameAddr& contact);
    static SipMessage* makeRegister(const NameAddr& to, const NameAddr& from);
    static SipMessage* makeRegister(const NameAddr& to, const NameAddr& from,
                                    const NameAddr& contact);

    // A response to request: Via, From, To, Call-ID, CSeq (and
    // Record-Route for responses above 100 that may form a dialog) copied,
    // a To tag added except for 100, the default reason phrase when reason
    // is empty, a Warning when warning is given.
    static void makeResponse(SipMessage& response, const SipMessage& request, int statusCode,
                             const Data& reason = Data::Empty, const Data& hostname = Data::Empty,
                             const Data& warning = Data::Empty);
    static void makeResponse(SipMessage& response, const SipMessage& request, int statusCode,
                             const NameAddr& contact, const Data& reason = Data::Empty,
                             const Data& hostname = Data::Empty, const Data& warning = Data::Empty);
    static SipMessage* makeResponse(const SipMessage& request, int statusCode,
                                    const Data& reason = Data::Empty,
                                    const Data& hostname = Data::Empty,
                                    const Data& warning = Data::Empty);
    static SipMessage* makeResponse(const SipMessage& request, int statusCode,
                                    const NameAddr& contact, const Data& reason = Data::Empty,
                                    const Data& hostname = Data::Empty,
                                    const Data& warning = Data::Empty);

    // A CANCEL of an INVITE (RFC 3261 9.1): same Request-URI, top Via,
    // From, To, Call-ID, CSeq number and Route; method CANCEL.
    static SipMessage* makeCancel(const SipMessage& request);
    // The ACK of a non-2xx final response to an INVITE (17.1.1.3).
    static SipMessage* makeFailureAck(const SipMessage& request, const SipMessage& response);

    static Data getResponseCodeReason(int responseCode);
    static Data computeTag(int numBytes = 4);
    static Data computeCallId();
    static Data computeUniqueBranch();
    static int jitterValue(int input, int lowerPercentage, int upperPercentage, int minimum = 0);
};

} // namespace resip
