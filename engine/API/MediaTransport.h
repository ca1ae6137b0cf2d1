// Wiring of the media transport into the engine: the pool of connection
// pairs that NatHelper::init creates, the bandwidth tester that the media
// engine's init creates, and the call count that puts a due bandwidth test
// off while calls exist.
#pragma once

#include <cstdint>

namespace brevanto
{

// Installs the pool and tester factories; done when the library is loaded
// (the static archive: when this unit is linked in).
void installMediaTransport();

// The number of call records of every kind; installed by call control.
// Without a counter the bandwidth test sees no calls.
typedef uint32_t (*CallCounter)();
void setBandwidthTestCallCounter(CallCounter counter);
uint32_t bandwidthTestCallCount();

} // namespace brevanto
