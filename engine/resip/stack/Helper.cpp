/*
 * Builds SIP messages from parts or from other messages. Requests start from makeRequest(), which
 * the INVITE and REGISTER builders extend; responses start from the reference form of
 * makeResponse(), which the pointer forms wrap. CANCEL and ACK are copied from an earlier request
 * so that they match its transaction. The functions share no state beyond the Random source, and
 * every function that returns a SipMessage pointer gives ownership to the caller.
 */
#include "resip/stack/Helper.h"

#include <memory>

#include "resip/rutil/Random.h"

namespace resip
{

namespace
{
// Appends one Warning value with 399, the SIP code for miscellaneous warnings: host a and text b
// give 399 a "b". An empty warning adds no header.
void setWarning(SipMessage& response, const Data& hostname, const Data& warning)
{
    if (warning.empty())
        return;
    Data host = hostname.empty() ? Data("localhost") : hostname;
    StringCategory w(Data("399 ") + host + " \"" + warning + "\"");
    response.header(h_Warnings).push_back(w);
}
} // namespace

Data Helper::computeTag(int numBytes)
{
    return Random::getRandomHex(numBytes);
}

Data Helper::computeCallId()
{
    return Random::getRandomHex(16);
}

Data Helper::computeUniqueBranch()
{
    // The z9hG4bK prefix is the RFC 3261 mark of a branch that is unique per transaction.
    return Data("z9hG4bK") + Random::getRandomHex(8);
}

// Scales input by a random percentage between the two bounds, both included. With 100, 80 and 120
// the range is 40; a random 45 gives 45 % 41 = 4, so 84 percent and the result 84, raised to
// minimum if that is larger.
int Helper::jitterValue(int input, int lowerPercentage, int upperPercentage, int minimum)
{
    // Equal bounds leave nothing to draw, and reversed ones would make the range negative;
    // lowerPercentage alone then decides, and minimum is not applied.
    if (lowerPercentage >= upperPercentage)
        return input * lowerPercentage / 100;
    int range = upperPercentage - lowerPercentage;
    int pct =
        lowerPercentage + static_cast<int>(Random::getRandom() % static_cast<unsigned>(range + 1));
    int v = input * pct / 100;
    return v < minimum ? minimum : v;
}

SipMessage* Helper::makeRequest(const NameAddr& target, const NameAddr& from, MethodTypes method)
{
    std::unique_ptr<SipMessage> req(new SipMessage());
    req->makeRequest(method, target.uri());
    Via via;
    req->header(h_Vias).push_back(via);
    req->header(h_MaxForwards).value() = 70;
    req->header(h_To) = target;
    // A request outside a dialog has no To tag; the answering side adds it. From gets a fresh tag
    // below, even if the caller's from had one.
    req->header(h_To).remove(p_tag);
    req->header(h_From) = from;
    req->header(h_From).param(p_tag) = computeTag();
    req->header(h_CallId).value() = computeCallId();
    req->header(h_CSeq).method() = method;
    req->header(h_CSeq).sequence() = 1;
    return req.release();
}

SipMessage* Helper::makeRequest(const NameAddr& target, const NameAddr& from,
                                const NameAddr& contact, MethodTypes method)
{
    SipMessage* req = makeRequest(target, from, method);
    req->header(h_Contacts).push_back(contact);
    return req;
}

SipMessage* Helper::makeInvite(const NameAddr& target, const NameAddr& from)
{
    return makeRequest(target, from, INVITE);
}

SipMessage* Helper::makeInvite(const NameAddr& target, const NameAddr& from,
                               const NameAddr& contact)
{
    return makeRequest(target, from, contact, INVITE);
}

SipMessage* Helper::makeRegister(const NameAddr& to, const NameAddr& from)
{
    SipMessage* req = makeRequest(to, from, REGISTER);
    // REGISTER is addressed to the registrar, so the request URI is rebuilt from scheme, host,
    // port and transport without the user part: user bob at example.com leaves just example.com,
    // while the To header keeps bob.
    Uri registrar;
    registrar.scheme() = to.uri().scheme();
    registrar.host() = to.uri().host();
    registrar.port() = to.uri().port();
    if (to.uri().exists(p_transport))
        registrar.param(p_transport) = to.uri().param(p_transport);
    req->header(h_RequestLine).uri() = registrar;
    return req;
}

SipMessage* Helper::makeRegister(const NameAddr& to, const NameAddr& from, const NameAddr& contact)
{
    SipMessage* req = makeRegister(to, from);
    req->header(h_Contacts).push_back(contact);
    return req;
}

void Helper::makeResponse(SipMessage& response, const SipMessage& request, int statusCode,
                          const Data& reason, const Data& hostname, const Data& warning)
{
    response.makeResponse(statusCode, reason.empty() ? getResponseCodeReason(statusCode) : reason);
    response.setFromTU();
    if (request.exists(h_Vias))
        response.header(h_Vias) = request.header(h_Vias);
    if (request.exists(h_From))
        response.header(h_From) = request.header(h_From);
    if (request.exists(h_To))
        response.header(h_To) = request.header(h_To);
    if (request.exists(h_CallId))
        response.header(h_CallId) = request.header(h_CallId);
    if (request.exists(h_CSeq))
        response.header(h_CSeq) = request.header(h_CSeq);
    // Record-Route matters to responses that can set up a dialog, 101 to 299; 100 and failures go
    // without it.
    if (statusCode > 100 && statusCode < 300 && request.exists(h_RecordRoutes))
        response.header(h_RecordRoutes) = request.header(h_RecordRoutes);
    // A To tag from the request is kept, as it names an existing dialog. Otherwise each call draws
    // a new one, so two responses built from the same untagged request carry different tags. 100
    // gets none.
    if (statusCode > 100 && response.exists(h_To) && !response.header(h_To).exists(p_tag))
        response.header(h_To).param(p_tag) = computeTag();
    setWarning(response, hostname, warning);
    // Source and destination swap, so the response leaves from where the request arrived and
    // returns to its sender.
    response.setSource(request.getDestination());
    response.setDestination(request.getSource());
}

void Helper::makeResponse(SipMessage& response, const SipMessage& request, int statusCode,
                          const NameAddr& contact, const Data& reason, const Data& hostname,
                          const Data& warning)
{
    makeResponse(response, request, statusCode, reason, hostname, warning);
    // The response object may already hold contacts; clearing leaves exactly the given one.
    response.header(h_Contacts).clear();
    response.header(h_Contacts).push_back(contact);
}

SipMessage* Helper::makeResponse(const SipMessage& request, int statusCode, const Data& reason,
                                 const Data& hostname, const Data& warning)
{
    std::unique_ptr<SipMessage> r(new SipMessage());
    makeResponse(*r, request, statusCode, reason, hostname, warning);
    return r.release();
}

SipMessage* Helper::makeResponse(const SipMessage& request, int statusCode, const NameAddr& contact,
                                 const Data& reason, const Data& hostname, const Data& warning)
{
    std::unique_ptr<SipMessage> r(new SipMessage());
    makeResponse(*r, request, statusCode, contact, reason, hostname, warning);
    return r.release();
}

// The request must carry From, To, Call-ID, CSeq and a request line, as these are read without an
// exists() test.
SipMessage* Helper::makeCancel(const SipMessage& request)
{
    std::unique_ptr<SipMessage> cancel(new SipMessage());
    cancel->makeRequest(CANCEL, request.header(h_RequestLine).uri());
    // Only the top Via is copied: its branch is what ties the CANCEL to the request's transaction
    // at the next hop.
    if (request.exists(h_Vias) && !request.header(h_Vias).empty())
        cancel->header(h_Vias).push_back(request.header(h_Vias).front());
    cancel->header(h_From) = request.header(h_From);
    cancel->header(h_To) = request.header(h_To);
    cancel->header(h_CallId) = request.header(h_CallId);
    if (request.exists(h_Routes))
        cancel->header(h_Routes) = request.header(h_Routes);
    // Same number, new method: 5 INVITE is cancelled by 5 CANCEL.
    cancel->header(h_CSeq).sequence() = request.header(h_CSeq).sequence();
    cancel->header(h_CSeq).method() = CANCEL;
    cancel->header(h_MaxForwards).value() = 70;
    cancel->setDestination(request.getDestination());
    return cancel.release();
}

// Builds the ACK for a final response of 300 or above, which belongs to the INVITE's own
// transaction; hence the same request URI, top Via and destination. The ACK for a 2xx is a
// separate transaction and is not built here. The response's status is not checked.
SipMessage* Helper::makeFailureAck(const SipMessage& request, const SipMessage& response)
{
    std::unique_ptr<SipMessage> ack(new SipMessage());
    ack->makeRequest(ACK, request.header(h_RequestLine).uri());
    if (request.exists(h_Vias) && !request.header(h_Vias).empty())
        ack->header(h_Vias).push_back(request.header(h_Vias).front());
    ack->header(h_From) = request.header(h_From);
    // To comes from the response, as that holds the tag the other side added.
    ack->header(h_To) = response.header(h_To);
    ack->header(h_CallId) = request.header(h_CallId);
    if (request.exists(h_Routes))
        ack->header(h_Routes) = request.header(h_Routes);
    ack->header(h_CSeq).sequence() = request.header(h_CSeq).sequence();
    ack->header(h_CSeq).method() = ACK;
    ack->header(h_MaxForwards).value() = 70;
    ack->setDestination(request.getDestination());
    return ack.release();
}

Data Helper::getResponseCodeReason(int code)
{
    switch (code)
    {
    case 100:
        return "Trying";
    case 180:
        return "Ringing";
    case 181:
        return "Call Is Being Forwarded";
    case 182:
        return "Queued";
    case 183:
        return "Session Progress";
    case 200:
        return "OK";
    case 202:
        return "Accepted";
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Moved Temporarily";
    case 305:
        return "Use Proxy";
    case 380:
        return "Alternative Service";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 410:
        return "Gone";
    case 413:
        return "Request Entity Too Large";
    case 414:
        return "Request-URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Unsupported URI Scheme";
    case 420:
        return "Bad Extension";
    case 421:
        return "Extension Required";
    case 423:
        return "Interval Too Brief";
    case 480:
        return "Temporarily Unavailable";
    case 481:
        return "Call/Transaction Does Not Exist";
    case 482:
        return "Loop Detected";
    case 483:
        return "Too Many Hops";
    case 484:
        return "Address Incomplete";
    case 485:
        return "Ambiguous";
    case 486:
        return "Busy Here";
    case 487:
        return "Request Terminated";
    case 488:
        return "Not Acceptable Here";
    case 489:
        return "Bad Event";
    case 491:
        return "Request Pending";
    case 493:
        return "Undecipherable";
    case 500:
        return "Server Internal Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Server Time-out";
    case 505:
        return "Version Not Supported";
    case 513:
        return "Message Too Large";
    case 600:
        return "Busy Everywhere";
    case 603:
        return "Decline";
    case 604:
        return "Does Not Exist Anywhere";
    case 606:
        return "Not Acceptable";
    default:
        // Reached for any code not listed: 199 gives "Unknown", not a phrase for its class.
        return "Unknown";
    }
}

} // namespace resip
