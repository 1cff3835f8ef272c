// The resampler's inner loop over GCC's vector types of
// SONDRELL_RESAMPLER_LANES floats; each path's source file includes this
// once, after defining that and SONDRELL_RESAMPLER_TABLE (its table's name).
// The sums are single precision: over at most 576 taps whose magnitudes sum
// to about 2, their rounding stays some 130 dB below the signal, far under the
// filter's stopband.

#include <cstdint>
#include <cstring>

#include "dsp/StreamResamplerKernels.h"

namespace sondrell {
namespace {

constexpr uint32_t kLanes = SONDRELL_RESAMPLER_LANES;
constexpr uint32_t kFractionBits = 32 - StreamResampler::kPhaseBits;
typedef float VF __attribute__((vector_size(4 * kLanes)));

inline VF Load(const float* p) {
    VF v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The lanes' sum, halving the vector in registers (a tree, not a chain).
typedef int32_t VI __attribute__((vector_size(4 * kLanes)));
inline float Sum(VF v) {
#if SONDRELL_RESAMPLER_LANES == 8
    v += __builtin_shuffle(v, VI{4, 5, 6, 7, 0, 1, 2, 3});
    v += __builtin_shuffle(v, VI{2, 3, 0, 1, 6, 7, 4, 5});
    v += __builtin_shuffle(v, VI{1, 0, 3, 2, 5, 4, 7, 6});
#else
    v += __builtin_shuffle(v, VI{2, 3, 0, 1});
    v += __builtin_shuffle(v, VI{1, 0, 3, 2});
#endif
    return v[0];
}

// taps is a multiple of 16, so of 2 * kLanes on both paths. Four sums
// where the taps allow, so that four chains of additions are in flight.
inline float Dot(const float* __restrict x, const float* __restrict h, uint32_t taps) {
    VF a{}, b{}, c{}, d{};
    uint32_t i = 0;
    for (; i + 4 * kLanes <= taps; i += 4 * kLanes) {
        a += Load(x + i) * Load(h + i);
        b += Load(x + i + kLanes) * Load(h + i + kLanes);
        c += Load(x + i + 2 * kLanes) * Load(h + i + 2 * kLanes);
        d += Load(x + i + 3 * kLanes) * Load(h + i + 3 * kLanes);
    }
    if (i < taps) {
        a += Load(x + i) * Load(h + i);
        b += Load(x + i + kLanes) * Load(h + i + kLanes);
    }
    return Sum((a + b) + (c + d));
}

// The output between two phases, rest / 2^kFractionBits of the way: the
// phases' sums weighted in the vector, one sum of lanes.
inline float Between(const float* __restrict x, const float* __restrict h0, const float* __restrict h1,
                     uint32_t taps, float weight) {
    VF a{}, b{}, c{}, d{};
    for (uint32_t i = 0; i < taps; i += 2 * kLanes) {
        const VF x0 = Load(x + i), x1 = Load(x + i + kLanes);
        a += x0 * Load(h0 + i);
        b += x1 * Load(h0 + i + kLanes);
        c += x0 * Load(h1 + i);
        d += x1 * Load(h1 + i + kLanes);
    }
    const VF low = a + b;
    return Sum(low + weight * ((c + d) - low));
}

uint32_t Run(const PolyphaseFilter& filter, const float* history, uint32_t filled, uint64_t& position, uint64_t step,
             float* output, uint32_t capacity) {
    const uint32_t taps = filter.taps;
    const uint32_t half = taps / 2;
    constexpr uint32_t kRestMask = (1u << kFractionBits) - 1;
    constexpr float kRestScale = 1.0f / static_cast<float>(1u << kFractionBits);
    uint64_t at = position;
    uint32_t written = 0;
    while (written < capacity) {
        const auto n = static_cast<uint32_t>(at >> 32);
        if (n + half >= filled) break;
        const float* x = history + n + 1 - half;
        const auto fraction = static_cast<uint32_t>(at);
        const uint32_t phase = fraction >> kFractionBits;
        const uint32_t rest = fraction & kRestMask;
        if (rest == 0) {
            output[written] = Dot(x, filter.Phase(phase), taps);
        } else {
            output[written] = Between(x, filter.Phase(phase), filter.Phase(phase + 1), taps,
                                      static_cast<float>(rest) * kRestScale);
        }
        ++written;
        at += step;
    }
    position = at;
    return written;
}

}  // namespace

extern const ResamplerKernels SONDRELL_RESAMPLER_TABLE;
const ResamplerKernels SONDRELL_RESAMPLER_TABLE = {&Run};

}  // namespace sondrell
