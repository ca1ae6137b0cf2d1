// Fuzz target: the stream framer, fed in pieces whose sizes come from the input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "resip/stack/MsgHeaderScanner.h"
#include "resip/stack/SipMessage.h"

using namespace resip;

// Feeds the input to one StreamFramer in pieces of equal size, traps if a framed message exceeds
// the framer's two limits added together, and parses the others.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // Gives 1 to 64, never 0, which would keep the loop from advancing; a first byte of 130 gives
    // 3.
    std::size_t step = 1 + data[0] % 64;
    StreamFramer f(4096, 16384);
    std::vector<Data> out;
    for (std::size_t pos = 1; pos < size; pos += step)
    {
        std::size_t n = size - pos < step ? size - pos : step;
        f.add(reinterpret_cast<const char*>(data) + pos, n, out);
    }
    for (const Data& d : out)
    {
        if (d.size() > 4096 + 16384)
            __builtin_trap();
        std::unique_ptr<SipMessage> m(SipMessage::make(d, true));
        if (m)
            m->isWellFormed();
    }
    return 0;
}
