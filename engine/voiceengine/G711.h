// G.711 companding (ITU-T G.711): mu-law and A-law, one byte per sample.
#pragma once

#include <cstdint>

namespace brevanto
{
namespace voice
{

uint8_t linearToUlaw(int16_t sample);
int16_t ulawToLinear(uint8_t code);
uint8_t linearToAlaw(int16_t sample);
int16_t alawToLinear(uint8_t code);

} // namespace voice
} // namespace brevanto
