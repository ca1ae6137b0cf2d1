// Fuzz target: the message parser and everything a receiver reads of a message.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "resip/stack/SipMessage.h"

using namespace resip;

// Parses the input as a SIP message, reads its headers and contents, and then checks that writing
// is stable: the text written from the message must parse again and write out the same bytes. A
// ParseException from a header is an accepted outcome, while a failed round trip traps so that the
// fuzzer sees a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<SipMessage> m(
        SipMessage::make(reinterpret_cast<const char*>(data), size, true));
    if (!m)
        return 0;
    const SipMessage& c = *m;
    c.isWellFormed();
    c.brief();
    c.getTransactionId();
    try
    {
        if (c.exists(h_Vias))
            for (const Via& v : c.header(h_Vias))
                if (v.isWellFormed())
                    v.sentHost();
        if (c.exists(h_Contacts))
            for (const NameAddr& n : c.header(h_Contacts))
                if (n.isWellFormed())
                    n.uri().getAor();
        if (c.exists(h_WWWAuthenticates))
            for (const Auth& a : c.header(h_WWWAuthenticates))
                a.isWellFormed();
        if (c.exists(h_To) && c.header(h_To).isWellFormed())
            c.header(h_To).uri().user();
        if (c.exists(h_CSeq))
            c.header(h_CSeq).isWellFormed();
    }
    catch (const ParseException&)
    {
    }
    // Outside the try block, so an exception escaping from here ends the run.
    c.getContents();
    // what was accepted writes out into something that reads back
    Data once = m->toData();
    std::unique_ptr<SipMessage> again(SipMessage::make(once, true));
    // Compared with the first output and not with the input, whose form may differ from what
    // toData writes.
    if (!again || again->toData() != once)
        __builtin_trap();
    return 0;
}
