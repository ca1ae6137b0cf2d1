// GNU oSIP as an oracle: for a corpus of ordinary messages of a call, our
// parser and oSIP's read the same transaction fields, and what we write
// back is still a message oSIP reads the same way.
#include <gtest/gtest.h>
#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>

#include <memory>
#include <string>

#include "resip/stack/SipMessage.h"

using namespace resip;

namespace
{

// The head must end in CRLF and carry no Content-Length of its own. The length comes from the
// body, so the two cannot drift apart when an entry is edited: "Watson, come here." gives 18, and
// an empty body still gets "Content-Length: 0" and the blank line.
std::string withLength(const std::string& head, const std::string& body)
{
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Requests and responses, with and without bodies. An entry added here needs a Call-ID, a CSeq, a
// From tag, a To URI and a branch on its top Via, because expectSame reads those without asking
// whether they exist.
std::vector<std::string> corpus()
{
    std::string sdp = "v=0\r\no=alice 2890844526 2890844526 IN IP4 client.atlanta.example.com\r\n"
                      "s=-\r\nc=IN IP4 192.0.2.101\r\nt=0 0\r\nm=audio 49172 RTP/AVP 0\r\n"
                      "a=rtpmap:0 PCMU/8000\r\n";
    // The MESSAGE entry at the end differs in shape. Its two Via values share one header line, so
    // both parsers must count 2 and take the branch from the first. Its From has no angle
    // brackets, so ";tag=49583" belongs to the header and not to the URI.
    return {
        withLength("INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
                   "Via: SIP/2.0/TCP client.atlanta.example.com:5060;branch=z9hG4bK74bf9\r\n"
                   "Max-Forwards: 70\r\n"
                   "From: Alice <sip:alice@atlanta.example.com>;tag=9fxced76sl\r\n"
                   "To: Bob <sip:bob@biloxi.example.com>\r\n"
                   "Call-ID: 3848276298220188511@atlanta.example.com\r\n"
                   "CSeq: 1 INVITE\r\n"
                   "Contact: <sip:alice@client.atlanta.example.com;transport=tcp>\r\n"
                   "Content-Type: application/sdp\r\n",
                   sdp),
        withLength("SIP/2.0 180 Ringing\r\n"
                   "Via: SIP/2.0/TCP "
                   "client.atlanta.example.com:5060;branch=z9hG4bK74bf9;received=192.0.2.101\r\n"
                   "From: Alice <sip:alice@atlanta.example.com>;tag=9fxced76sl\r\n"
                   "To: Bob <sip:bob@biloxi.example.com>;tag=8321234356\r\n"
                   "Call-ID: 3848276298220188511@atlanta.example.com\r\n"
                   "CSeq: 1 INVITE\r\n"
                   "Contact: <sip:bob@client.biloxi.example.com;transport=tcp>\r\n",
                   ""),
        withLength("ACK sip:bob@client.biloxi.example.com SIP/2.0\r\n"
                   "Via: SIP/2.0/TCP client.atlanta.example.com:5060;branch=z9hG4bK74bd5\r\n"
                   "Max-Forwards: 70\r\n"
                   "From: Alice <sip:alice@atlanta.example.com>;tag=9fxced76sl\r\n"
                   "To: Bob <sip:bob@biloxi.example.com>;tag=8321234356\r\n"
                   "Call-ID: 3848276298220188511@atlanta.example.com\r\n"
                   "CSeq: 1 ACK\r\n",
                   ""),
        withLength(
            "REGISTER sip:registrar.biloxi.example.com SIP/2.0\r\n"
            "Via: SIP/2.0/UDP bobspc.biloxi.example.com:5060;branch=z9hG4bKnashds7;rport\r\n"
            "Max-Forwards: 70\r\n"
            "From: Bob <sip:bob@biloxi.example.com>;tag=a73kszlfl\r\n"
            "To: Bob <sip:bob@biloxi.example.com>\r\n"
            "Call-ID: 1j9FpLxk3uxtm8tn@biloxi.example.com\r\n"
            "CSeq: 2 REGISTER\r\n"
            "Contact: <sip:bob@client.biloxi.example.com:5060>;expires=3600\r\n"
            "Authorization: Digest username=\"bob\", realm=\"atlanta.example.com\", "
            "nonce=\"ea9c8e88df84f1cec4341ae6cbe5a359\", opaque=\"\", "
            "uri=\"sips:ss2.biloxi.example.com\", response=\"dfe56131d1958046689d83306477ecc\"\r\n",
            ""),
        withLength("SIP/2.0 401 Unauthorized\r\n"
                   "Via: SIP/2.0/UDP "
                   "bobspc.biloxi.example.com:5060;branch=z9hG4bKnashds7;received=192.0.2.201;"
                   "rport=5060\r\n"
                   "From: Bob <sip:bob@biloxi.example.com>;tag=a73kszlfl\r\n"
                   "To: Bob <sip:bob@biloxi.example.com>;tag=1410948204\r\n"
                   "Call-ID: 1j9FpLxk3uxtm8tn@biloxi.example.com\r\n"
                   "CSeq: 1 REGISTER\r\n"
                   "WWW-Authenticate: Digest realm=\"atlanta.example.com\", qop=\"auth\", "
                   "nonce=\"ea9c8e88df84f1cec4341ae6cbe5a359\", opaque=\"\", stale=FALSE, "
                   "algorithm=MD5\r\n",
                   ""),
        withLength("MESSAGE sip:user2@domain.com SIP/2.0\r\n"
                   "Via: SIP/2.0/UDP user1pc.domain.com;branch=z9hG4bK776sgdkse, "
                   "SIP/2.0/UDP proxy.domain.com;branch=z9hG4bK3a2b\r\n"
                   "Max-Forwards: 69\r\n"
                   "From: sip:user1@domain.com;tag=49583\r\n"
                   "To: sip:user2@domain.com\r\n"
                   "Call-ID: asd88asd77a@1.2.3.4\r\n"
                   "CSeq: 1 MESSAGE\r\n"
                   "Content-Type: text/plain\r\n",
                   "Watson, come here."),
    };
}

// Holds copies rather than pointers into oSIP's message, so a view stays usable after readWithOsip
// has freed that message. A field that oSIP does not supply keeps its default.
struct OsipView
{
    std::string callId, method, fromTag, toHost, branch;
    int viaCount = 0;
    unsigned long cseq = 0;
    // Zero stands for a request; expectSame supplies the same 0 on our side.
    int status = 0;
    std::string body;
};

// Returns false, with v untouched, when oSIP refuses the text. Fields missing from the message are
// not reset, so the caller passes a new view for each read.
bool readWithOsip(const std::string& text, OsipView& v)
{
    osip_message_t* m = nullptr;
    osip_message_init(&m);
    // The message was allocated before parsing, so it has to be freed on this path as well.
    if (osip_message_parse(m, text.data(), text.size()) != 0)
    {
        osip_message_free(m);
        return false;
    }
    osip_call_id_t* cid = osip_message_get_call_id(m);
    // oSIP stores a Call-ID in two parts around the "@", while ours is compared as one string, so
    // the parts are joined again. "1j9FpLxk3uxtm8tn" and "biloxi.example.com" become the full
    // identifier; without a host no "@" is added.
    if (cid)
        v.callId = std::string(cid->number ? cid->number : "") +
                   (cid->host ? std::string("@") + cid->host : "");
    osip_cseq_t* cseq = osip_message_get_cseq(m);
    if (cseq)
    {
        // oSIP keeps the number as text. "CSeq: 2 REGISTER" becomes 2 and "REGISTER"; std::stoul
        // would throw on text that does not start with a number.
        v.cseq = std::stoul(cseq->number);
        v.method = cseq->method;
    }
    // Starts as null so that a From without a tag can be told apart; a tag without a value has a
    // null gvalue and also leaves fromTag empty.
    osip_generic_param_t* tag = nullptr;
    osip_from_get_tag(osip_message_get_from(m), &tag);
    if (tag && tag->gvalue)
        v.fromTag = tag->gvalue;
    osip_to_t* to = osip_message_get_to(m);
    if (to && to->url && to->url->host)
        v.toHost = to->url->host;
    // Counts Via values, not header lines.
    v.viaCount = osip_list_size(&m->vias);
    osip_via_t* via = nullptr;
    // Index 0 is the topmost Via, the one expectSame reaches with front().
    osip_message_get_via(m, 0, &via);
    osip_generic_param_t* br = nullptr;
    if (via)
        osip_via_param_get_byname(via, const_cast<char*>("branch"), &br);
    if (br && br->gvalue)
        v.branch = br->gvalue;
    v.status = osip_message_get_status_code(m);
    osip_body_t* body = nullptr;
    osip_message_get_body(m, 0, &body);
    // Copied by length and not as a C string, so a zero byte would not cut the body short. Reading
    // only body 0 is enough while no corpus entry is multipart.
    if (body && body->body)
        v.body.assign(body->body, body->length);
    // Has to come after the last copy: cid, cseq, tag, to, via, br and body all point into m.
    osip_message_free(m);
    return true;
}

// Uses EXPECT throughout, so one run reports every field that differs, each with the message text
// passed in what.
void expectSame(const SipMessage& ours, const OsipView& theirs, const std::string& what)
{
    EXPECT_EQ(ours.header(h_CallId).value().str(), theirs.callId) << what;
    EXPECT_EQ(ours.header(h_CSeq).sequence(), theirs.cseq) << what;
    // The method is compared as text because that is the form oSIP gives.
    EXPECT_EQ(ours.header(h_CSeq).unknownMethodName().str(), theirs.method) << what;
    EXPECT_EQ(ours.header(h_From).param(p_tag).str(), theirs.fromTag) << what;
    EXPECT_EQ(ours.header(h_To).uri().host().str(), theirs.toHost) << what;
    EXPECT_EQ(static_cast<int>(ours.header(h_Vias).size()), theirs.viaCount) << what;
    EXPECT_EQ(ours.header(h_Vias).front().param(p_branch).str(), theirs.branch) << what;
    // A request has no status line to read, so 0 is used in its place.
    EXPECT_EQ(ours.isResponse() ? ours.header(h_StatusLine).statusCode() : 0, theirs.status)
        << what;
    EXPECT_EQ(ours.getRawBody().str(), theirs.body) << what;
}

// Our parse is the fixed point. It is compared with oSIP's reading of the original text, then with
// oSIP's reading of what we wrote, so a field lost or altered in writing shows up in the second
// comparison.
TEST(OracleTest, SameFieldsAsOsipBeforeAndAfterOurRoundTrip)
{
    // oSIP requires this set-up before its first parse.
    parser_init();
    for (const std::string& text : corpus())
    {
        std::unique_ptr<SipMessage> m(SipMessage::make(Data(text)));
        // A failed ASSERT leaves the whole test, so the remaining corpus entries are not tried.
        ASSERT_NE(m, nullptr) << text;
        ASSERT_TRUE(m->isWellFormed()) << text;
        OsipView v;
        ASSERT_TRUE(readWithOsip(text, v)) << text;
        const SipMessage& c = *m;
        expectSame(c, v, text);

        // Written after the first comparison has read the fields, so the output is that of a
        // message already in use.
        std::string written = m->toData().str();
        OsipView after;
        ASSERT_TRUE(readWithOsip(written, after)) << written;
        expectSame(c, after, written);
    }
}

} // namespace
