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

// Sum(v) and Sum(w) into out[0] and out[1], the two trees side by side in one
// vector (the same additions, so the same bits).
inline void Sum2(VF v, VF w, float* out) {
#if SONDRELL_RESAMPLER_LANES == 8
    VF u = __builtin_shuffle(v, w, VI{0, 1, 2, 3, 8, 9, 10, 11}) + __builtin_shuffle(v, w, VI{4, 5, 6, 7, 12, 13, 14, 15});
    u += __builtin_shuffle(u, VI{2, 3, 0, 1, 6, 7, 4, 5});
    u += __builtin_shuffle(u, VI{1, 0, 3, 2, 5, 4, 7, 6});
    out[0] = u[0];
    out[1] = u[4];
#else
    VF u = __builtin_shuffle(v, w, VI{0, 1, 4, 5}) + __builtin_shuffle(v, w, VI{2, 3, 6, 7});
    u += __builtin_shuffle(u, VI{1, 0, 3, 2});
    out[0] = u[0];
    out[1] = u[2];
#endif
}

// out[j] = Sum(v[j]).
template <uint32_t kOutputs>
inline void Sums(const VF* v, float* out) {
    if constexpr (kOutputs == 2) {
        Sum2(v[0], v[1], out);
    } else {
        for (uint32_t j = 0; j < kOutputs; ++j) out[j] = Sum(v[j]);
    }
}

// taps is a multiple of 16, so of 2 * kLanes on both paths. Four sums per
// output where the taps allow, so that four chains of additions (eight for
// two outputs at once) are in flight; out[j] = the dot product of x[j] and
// h[j].
template <uint32_t kOutputs>
inline void Dots(const float* const* x, const float* const* h, uint32_t taps, float* out) {
    VF a[kOutputs] = {}, b[kOutputs] = {}, c[kOutputs] = {}, d[kOutputs] = {};
    uint32_t i = 0;
    for (; i + 4 * kLanes <= taps; i += 4 * kLanes) {
        for (uint32_t j = 0; j < kOutputs; ++j) {
            a[j] += Load(x[j] + i) * Load(h[j] + i);
            b[j] += Load(x[j] + i + kLanes) * Load(h[j] + i + kLanes);
            c[j] += Load(x[j] + i + 2 * kLanes) * Load(h[j] + i + 2 * kLanes);
            d[j] += Load(x[j] + i + 3 * kLanes) * Load(h[j] + i + 3 * kLanes);
        }
    }
    if (i < taps) {
        for (uint32_t j = 0; j < kOutputs; ++j) {
            a[j] += Load(x[j] + i) * Load(h[j] + i);
            b[j] += Load(x[j] + i + kLanes) * Load(h[j] + i + kLanes);
        }
    }
    VF total[kOutputs];
    for (uint32_t j = 0; j < kOutputs; ++j) total[j] = (a[j] + b[j]) + (c[j] + d[j]);
    Sums<kOutputs>(total, out);
}

// The output between two phases, rest / 2^kFractionBits of the way: the
// phases' sums weighted in the vector, one sum of lanes. out[j] for x[j]
// between h0[j] and h1[j]; two at once keep eight chains of additions in flight.
template <uint32_t kOutputs>
inline void Between(const float* const* x, const float* const* h0, const float* const* h1, uint32_t taps,
                    const float* weight, float* out) {
    VF a[kOutputs] = {}, b[kOutputs] = {}, c[kOutputs] = {}, d[kOutputs] = {};
    for (uint32_t i = 0; i < taps; i += 2 * kLanes) {
        for (uint32_t j = 0; j < kOutputs; ++j) {
            const VF x0 = Load(x[j] + i), x1 = Load(x[j] + i + kLanes);
            a[j] += x0 * Load(h0[j] + i);
            b[j] += x1 * Load(h0[j] + i + kLanes);
            c[j] += x0 * Load(h1[j] + i);
            d[j] += x1 * Load(h1[j] + i + kLanes);
        }
    }
    VF total[kOutputs];
    for (uint32_t j = 0; j < kOutputs; ++j) {
        const VF low = a[j] + b[j];
        total[j] = low + weight[j] * ((c[j] + d[j]) - low);
    }
    Sums<kOutputs>(total, out);
}

uint32_t Run(const PolyphaseFilter& filter, const float* history, uint32_t filled, uint64_t& position, uint64_t step,
             float* output, uint32_t capacity) {
    const uint32_t taps = filter.taps;
    const uint32_t half = taps / 2;
    constexpr uint32_t kRestMask = (1u << kFractionBits) - 1;
    constexpr float kRestScale = 1.0f / static_cast<float>(1u << kFractionBits);
    uint64_t at = position;
    uint32_t written = 0;
    // Two outputs at a time while both land on a phase (the factors with few
    // fraction bits, always), each as the loop below makes it.
    while (written + 2 <= capacity) {
        const uint64_t next = at + step;
        const auto n0 = static_cast<uint32_t>(at >> 32), n1 = static_cast<uint32_t>(next >> 32);
        const auto fraction0 = static_cast<uint32_t>(at), fraction1 = static_cast<uint32_t>(next);
        if (n1 + half >= filled || ((fraction0 | fraction1) & kRestMask) != 0) break;
        const float* x[2] = {history + n0 + 1 - half, history + n1 + 1 - half};
        const float* h0 = filter.Phase(fraction0 >> kFractionBits);
        if ((fraction0 ^ fraction1) >> kFractionBits == 0) {
            // One phase for both (every output at x0.5 and x2): its taps
            // loaded once for the two.
            const float* h[2] = {h0, h0};
            Dots<2>(x, h, taps, output + written);
        } else {
            const float* h[2] = {h0, filter.Phase(fraction1 >> kFractionBits)};
            Dots<2>(x, h, taps, output + written);
        }
        written += 2;
        at = next + step;
    }
    while (written < capacity) {
        const auto n = static_cast<uint32_t>(at >> 32);
        if (n + half >= filled) break;
        const float* x = history + n + 1 - half;
        const auto fraction = static_cast<uint32_t>(at);
        const uint32_t phase = fraction >> kFractionBits;
        const uint32_t rest = fraction & kRestMask;
        if (rest == 0) {
            const float* h = filter.Phase(phase);
            Dots<1>(&x, &h, taps, output + written);
        } else {
            // With the next output between phases too, both at once.
            const uint64_t next = at + step;
            const auto n1 = static_cast<uint32_t>(next >> 32);
            const auto fraction1 = static_cast<uint32_t>(next);
            const uint32_t outputs =
                written + 2 <= capacity && n1 + half < filled && (fraction1 & kRestMask) != 0 ? 2 : 1;
            const float* xs[2] = {x, history + n1 + 1 - half};
            const float* h0[2] = {filter.Phase(phase), filter.Phase(fraction1 >> kFractionBits)};
            const float* h1[2] = {filter.Phase(phase + 1), filter.Phase((fraction1 >> kFractionBits) + 1)};
            const float weights[2] = {static_cast<float>(rest) * kRestScale,
                                      static_cast<float>(fraction1 & kRestMask) * kRestScale};
            if (outputs == 2) {
                Between<2>(xs, h0, h1, taps, weights, output + written);
                written += 2;
                at = next + step;
                continue;
            }
            Between<1>(xs, h0, h1, taps, weights, output + written);
        }
        ++written;
        at += step;
    }
    position = at;
    return written;
}

// kGroups groups at once share each load of the table; two sums per group
// (even and odd k) keep 2 kGroups chains of additions in flight.
template <uint32_t kGroups>
inline void Groups(const float* table, uint32_t row, uint32_t length, const float* x, uint32_t stride,
                   float* output) {
    VF even[kGroups] = {}, odd[kGroups] = {};
    uint32_t k = 0;
    for (; k + 2 <= length; k += 2) {
        const VF c0 = Load(table + k * row), c1 = Load(table + (k + 1) * row);
        for (uint32_t g = 0; g < kGroups; ++g) {
            even[g] += x[g * stride + k] * c0;
            odd[g] += x[g * stride + k + 1] * c1;
        }
    }
    if (k < length) {
        const VF c0 = Load(table + k * row);
        for (uint32_t g = 0; g < kGroups; ++g) even[g] += x[g * stride + k] * c0;
    }
    for (uint32_t g = 0; g < kGroups; ++g) {
        const VF sum = even[g] + odd[g];
        std::memcpy(output + g * kLanes, &sum, sizeof sum);
    }
}

void RunGroups(const float* table, uint32_t row, uint32_t length, const float* x, uint32_t stride, uint32_t groups,
               float* output) {
    uint32_t g = 0;
    for (; g + 4 <= groups; g += 4) Groups<4>(table, row, length, x + g * stride, stride, output + g * kLanes);
    for (; g < groups; ++g) Groups<1>(table, row, length, x + g * stride, stride, output + g * kLanes);
}

}  // namespace

extern const ResamplerKernels SONDRELL_RESAMPLER_TABLE;
const ResamplerKernels SONDRELL_RESAMPLER_TABLE = {&Run, &RunGroups, kLanes};

}  // namespace sondrell
