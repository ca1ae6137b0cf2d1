// Parses and writes the same 800-byte INVITE with SDP with our stack and with
// GNU oSIP, and prints both rates and their ratio (ours / oSIP's).
#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "resip/stack/SipMessage.h"

namespace
{

// Builds the message once so that both parsers get identical bytes. The text must stay acceptable
// to both of them, because ours and osip abort on a message they can't parse.
std::string invite()
{
    std::string sdp = "v=0\r\n"
                      "o=alice 2890844526 2890844526 IN IP4 pc33.atlanta.example.com\r\n"
                      "s=-\r\n"
                      "c=IN IP4 192.0.2.101\r\n"
                      "t=0 0\r\n"
                      "m=audio 49172 RTP/AVP 0 8 97 101\r\n"
                      "a=rtpmap:0 PCMU/8000\r\n"
                      "a=rtpmap:97 iLBC/8000\r\n"
                      "a=rtpmap:101 telephone-event/8000\r\n"
                      "a=fmtp:101 0-15\r\n";
    // Content-Length is taken from the finished body, so the SDP lines can be edited freely; as
    // they stand it comes to 233.
    return "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
           "Via: SIP/2.0/UDP pc33.atlanta.example.com:5060;branch=z9hG4bK776asdhds;rport\r\n"
           "Max-Forwards: 70\r\n"
           "To: Bob <sip:bob@biloxi.example.com>\r\n"
           "From: \"Alice\" <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
           "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
           "CSeq: 314159 INVITE\r\n"
           "Contact: <sip:alice@pc33.atlanta.example.com:5060>\r\n"
           "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, MESSAGE, INFO\r\n"
           "Supported: replaces, timer\r\n"
           "User-Agent: bench/1.0\r\n"
           "Subject: performance\r\n"
           "Content-Type: application/sdp\r\n"
           "Content-Length: " +
           std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

// Returns rounds per second. Building the Data, parsing, writing and freeing the message all fall
// inside the timed loop.
double ours(const std::string& text, int rounds)
{
    auto start = std::chrono::steady_clock::now();
    std::size_t total = 0;
    for (int i = 0; i < rounds; ++i)
    {
        std::unique_ptr<resip::SipMessage> m(resip::SipMessage::make(resip::Data(text)));
        if (!m)
            std::abort();
        // the headers every received request has read of it
        const resip::SipMessage& c = *m;
        // These reads belong to the measured work: a parser that puts off header parsing until a
        // header is asked for still has to do it here. The sizes go into total so that the
        // optimizer can't drop the calls.
        total += c.header(resip::h_Vias).front().sentHost().size();
        total += c.header(resip::h_From).param(resip::p_tag).size();
        total += c.header(resip::h_To).uri().user().size();
        total += c.header(resip::h_CallId).value().size();
        total += c.header(resip::h_CSeq).sequence();
        total += m->toData().size();
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Zero also results when rounds is 0, so callers must pass at least 1.
    if (total == 0)
        std::abort();
    return rounds / secs;
}

double osip(const std::string& text, int rounds)
{
    // oSIP needs its parser set up before the first parse; doing it ahead of the clock keeps that
    // cost out of the rate.
    parser_init();
    auto start = std::chrono::steady_clock::now();
    std::size_t total = 0;
    for (int i = 0; i < rounds; ++i)
    {
        osip_message_t* m = nullptr;
        osip_message_init(&m);
        if (osip_message_parse(m, text.data(), text.size()) != 0)
            std::abort();
        char* out = nullptr;
        size_t len = 0;
        osip_message_to_str(m, &out, &len);
        // The written length serves as the proof of work that the final check needs, as in ours.
        total += len;
        // oSIP allocates the output string for the caller, so each round has to free it as well as
        // the message.
        osip_free(out);
        osip_message_free(m);
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (total == 0)
        std::abort();
    return rounds / secs;
}

} // namespace

int main(int argc, char** argv)
{
    // A given count must be 10 or more: the warm-up takes a tenth, and 9 / 10 is 0 rounds, which
    // ends in abort.
    int rounds = argc > 1 ? std::atoi(argv[1]) : 100000;
    std::string text = invite();
    // Warm-up runs whose rates are thrown away, so that caches and the allocator are in a similar
    // state for both timed runs.
    ours(text, rounds / 10);
    osip(text, rounds / 10);
    double a = ours(text, rounds);
    double b = osip(text, rounds);
    std::printf("message: %zu bytes, %d rounds\n", text.size(), rounds);
    std::printf("ours:  %.0f messages/s\n", a);
    std::printf("oSIP:  %.0f messages/s\n", b);
    // Above 1 our stack is faster: 300000 against 200000 messages/s prints 1.50.
    std::printf("ratio: %.2f\n", a / b);
    return 0;
}
