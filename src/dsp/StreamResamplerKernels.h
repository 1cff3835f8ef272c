#pragma once
// The inner loop of StreamResampler, once per vector path (the SSE2 one in
// every build, the AVX2 one in native x86-64 builds).

#include <cstdint>

#include "dsp/StreamResampler.h"

namespace sondrell {

struct ResamplerKernels {
    // Makes outputs from `position` (32.32, in history samples) on, `step`
    // apart, while the history's filled samples reach taps/2 past them and
    // the output has room; advances position and returns the outputs made.
    uint32_t (*run)(const PolyphaseFilter& filter, const float* history, uint32_t filled, uint64_t& position,
                    uint64_t step, float* output, uint32_t capacity);
    // Makes `groups` groups of `lanes` outputs that repeat their phases and
    // places from group to group (see StreamResampler::BuildGroupTaps):
    // group g's output j is the sum over k < length of x[g * stride + k]
    // times table[k * row + j]; written in order. Each output's sum is the
    // same whatever its lane and the zero taps around its own: two sums
    // over its taps of either parity, in order, then their sum.
    void (*runGroups)(const float* table, uint32_t row, uint32_t length, const float* x, uint32_t stride,
                      uint32_t groups, float* output);
    uint32_t lanes;
};

extern const ResamplerKernels kResamplerSse2;
#if SONDRELL_HAVE_AVX2_KERNELS
extern const ResamplerKernels kResamplerAvx2;
#endif

}  // namespace sondrell
