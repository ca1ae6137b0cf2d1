/*
 * Passes mono samples through a speex state that outlives each call, so the filter history carries
 * over from one block to the next. The state is created by the first call that needs conversion
 * and replaced when either rate changes.
 */
#include "voiceengine/Resampler.h"

#include <cstddef>

#include <speex/speex_resampler.h>

namespace brevanto
{
namespace voice
{

Resampler::~Resampler()
{
    if (mState != nullptr)
    {
        speex_resampler_destroy(mState);
    }
}

void Resampler::process(int fromRate, int toRate, const int16_t* in, int samples,
                        std::vector<int16_t>& out)
{
    if (fromRate == toRate)
    {
        out.insert(out.end(), in, in + samples);
        return;
    }
    if (mState == nullptr || mFrom != fromRate || mTo != toRate)
    {
        if (mState != nullptr)
        {
            speex_resampler_destroy(mState);
        }
        int err = 0;
        mState = speex_resampler_init(1, fromRate, toRate, 4, &err);
        mFrom = fromRate;
        mTo = toRate;
        if (mState == nullptr)
        {
            return;
        }
        // Drops the filter's leading zeros, so the output of a new state starts without its
        // latency.
        speex_resampler_skip_zeros(mState);
    }
    size_t start = out.size();
    // 441 samples from 44100 to 16000 give 160, plus 16 spare; the last resize trims to the count
    // written.
    spx_uint32_t capacity =
        static_cast<spx_uint32_t>(static_cast<int64_t>(samples) * toRate / fromRate + 16);
    out.resize(start + capacity);
    spx_uint32_t inLen = static_cast<spx_uint32_t>(samples);
    spx_uint32_t outLen = capacity;
    speex_resampler_process_int(mState, 0, in, &inLen, out.data() + start, &outLen);
    out.resize(start + outLen);
}

} // namespace voice
} // namespace brevanto
