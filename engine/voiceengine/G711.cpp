/*
 * Converts between 16-bit linear samples and 8-bit logarithmic codes. Each encoder finds the
 * segment (exponent) from the leading one bit and keeps the next four bits as mantissa; its
 * decoder rebuilds the middle of that step. The functions share no state.
 */
#include "voiceengine/G711.h"

namespace brevanto
{
namespace voice
{

namespace
{
const int kUlawBias = 0x84;
const int kUlawClip = 32635;
} // namespace

uint8_t linearToUlaw(int16_t sample)
{
    int value = sample;
    int sign = 0;
    if (value < 0)
    {
        value = -value;
        sign = 0x80;
    }
    if (value > kUlawClip)
    {
        // Keeps the biased value within 15 bits: 32635 + 132 = 32767.
        value = kUlawClip;
    }
    value += kUlawBias;
    // The biased magnitude has its leading one at bit exponent + 7.
    int exponent = 7;
    for (int mask = 0x4000; (value & mask) == 0 && exponent > 0; mask >>= 1)
    {
        --exponent;
    }
    int mantissa = (value >> (exponent + 3)) & 0x0f;
    // 1000 becomes 1132, exponent 3, mantissa 1, so 0x31 inverted is 0xce; ulawToLinear turns that
    // into 988.
    return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

int16_t ulawToLinear(uint8_t code)
{
    int c = ~code & 0xff;
    int sign = c & 0x80;
    int exponent = (c >> 4) & 0x07;
    int mantissa = c & 0x0f;
    int value = ((mantissa << 3) + kUlawBias) << exponent;
    value -= kUlawBias;
    return static_cast<int16_t>(sign ? -value : value);
}

uint8_t linearToAlaw(int16_t sample)
{
    int value = sample;
    int sign = 0x80;
    if (value < 0)
    {
        // The extra -1 maps -32768 to 32767 and -1 to 0.
        value = -value - 1;
        sign = 0x00;
    }
    if (value > 32767)
    {
        value = 32767;
    }
    int code;
    if (value < 256)
    {
        code = value >> 4;
    }
    else
    {
        int exponent = 7;
        for (int mask = 0x4000; (value & mask) == 0 && exponent > 1; mask >>= 1)
        {
            --exponent;
        }
        code = (exponent << 4) | ((value >> (exponent + 3)) & 0x0f);
    }
    // 1000 gives exponent 2, mantissa 15, hence 0xaf and after the XOR 0xfa.
    return static_cast<uint8_t>((sign | code) ^ 0x55);
}

int16_t alawToLinear(uint8_t code)
{
    int c = code ^ 0x55;
    int sign = c & 0x80;
    int exponent = (c >> 4) & 0x07;
    int mantissa = c & 0x0f;
    int value;
    if (exponent == 0)
    {
        value = (mantissa << 4) + 8;
    }
    else
    {
        // 0x108 is the implied leading one (0x100) plus half a step (8): 0xfa decodes to (240 +
        // 264) << 1 = 1008.
        value = ((mantissa << 4) + 0x108) << (exponent - 1);
    }
    return static_cast<int16_t>(sign ? value : -value);
}

} // namespace voice
} // namespace brevanto
