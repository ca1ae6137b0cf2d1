// Sample-rate conversion of a mono 16-bit stream (speexdsp), keeping its
// state between calls.
#pragma once

#include <cstdint>
#include <vector>

struct SpeexResamplerState_;

namespace brevanto
{
namespace voice
{

class Resampler
{
public:
    Resampler() = default;
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Converts in (at fromRate) and appends the result (at toRate) to out.
    // Equal rates copy.
    void process(int fromRate, int toRate, const int16_t* in, int samples,
                 std::vector<int16_t>& out);

private:
    SpeexResamplerState_* mState = nullptr;
    int mFrom = 0;
    int mTo = 0;
};

} // namespace voice
} // namespace brevanto
