// Fuzz target: the SDP reader and the codec model.
#include <cstddef>
#include <cstdint>

#include "resip/stack/SdpContents.h"

using namespace resip;

// Parses the input as SDP, reads the codecs and connections of each media section, and traps
// unless the written body parses again and writes out identically.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SdpContents sdp;
    if (!sdp.parse(Data(reinterpret_cast<const char*>(data), size)))
        return 0;
    for (const auto& m : sdp.session().media())
    {
        m.codecs();
        m.getConnections();
    }
    Data once = sdp.getBodyData();
    SdpContents again;
    if (!again.parse(once) || again.getBodyData() != once)
        __builtin_trap();
    return 0;
}
