#pragma once
// The per-element arithmetic of the raising engine's phase steps, of the
// polar and magnitude operations and of the formant keeper's logarithm, one
// element at a time. The vector kernels
// (VectorKernels.h) compute the same IEEE operations in the same order and
// fall back on these for the elements they cannot take.
//
// NB: everything here has internal linkage (an unnamed namespace). The header is compiled into
// translation units built for different instruction sets (the AVX2 kernels);
// an inline function with external linkage would let the linker keep the AVX2
// copy for every caller.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/Nsp.h"

namespace sondrell {
namespace {

constexpr double kPhasePi = 3.14159265358979323846;
constexpr double kPhaseTwoPi = 2.0 * kPhasePi;

// 2*pi split as kTwoPiHigh + kTwoPiLow exactly: the high part has 26
// significant bits and lies above 2*pi, the low part 23 bits.
constexpr double kTwoPiHigh = 0x1.921fb58p+2;
constexpr double kTwoPiLow = -0x1.dde974p-25;
static_assert(kTwoPiHigh + kTwoPiLow == kPhaseTwoPi, "split of 2*pi");
// Below this |t| the quotient has at most 24 bits, so n * kTwoPiHigh and
// n * kTwoPiLow are exact products.
constexpr double kExactRemainderLimit = 1.0e8;

// Entries of the arcsine table: asin(i / kPhaseArcsineSteps), i = 0..kPhaseArcsineSteps.
constexpr uint32_t kPhaseArcsineSteps = 1024;

// Branch-free choice between two values: the signs of the bins change from
// bin to bin and defeat branch prediction.
template <typename Float, typename Bits>
inline Float SelectBits(bool condition, Float whenTrue, Float whenFalse) {
    static_assert(sizeof(Float) == sizeof(Bits), "same width");
    Bits t, f;
    std::memcpy(&t, &whenTrue, sizeof t);
    std::memcpy(&f, &whenFalse, sizeof f);
    const Bits mask = Bits{0} - static_cast<Bits>(condition);
    const Bits chosen = (t & mask) | (f & ~mask);
    Float result;
    std::memcpy(&result, &chosen, sizeof result);
    return result;
}

// Angle of x in [-pi, pi) from the arcsine table and the quadrant rules:
// re > 0 gives a (im >= 0) or -a; re <= 0 gives pi - a (im > 0) or a - pi,
// which is -(pi - a) exactly.
inline float PhaseFromTable(const float* table, SCplx x, float magnitude) {
    // With magnitude 0 the quotient is NaN and the result is discarded below.
    const float s = std::fabs(x.im / magnitude);
    const float u = static_cast<float>(kPhaseArcsineSteps) * s;
    // Written so that a NaN (also from a NaN sample) lands inside the table.
    const uint32_t last = kPhaseArcsineSteps - 1;
    const uint32_t i = (u < static_cast<float>(last)) ? static_cast<uint32_t>(u) : last;
    const double w = static_cast<double>(u) - i;
    const double a = static_cast<double>(table[i]) + w * (static_cast<double>(table[i + 1]) - table[i]);
    const bool right = x.re > 0.0f;
    const bool upper = (x.im > 0.0f) | (right & (x.im == 0.0f));
    const double base = SelectBits<double, uint64_t>(right, a, kPhasePi - a);
    const float phase = static_cast<float>(SelectBits<double, uint64_t>(upper, base, -base));
    return SelectBits<float, uint32_t>(magnitude == 0.0f, 0.0f, phase);
}

// Exactly std::fmod(t, 2*pi), without its bit-by-bit division. With the true
// quotient q = floor(|t| / 2pi), the rounded quotient is q or q + 1 (rounding
// is monotonic and q is representable). |t| - n * kTwoPiHigh is exact
// (Sterbenz: both within a factor 2 for n >= 1), and subtracting the exact
// n * kTwoPiLow rounds once to |t| - n * 2pi, which is representable when n
// is the true quotient. A negative result shows n = q + 1.
inline double RemainderTwoPi(double t) {
    const double magnitude = std::fabs(t);
    if (!(magnitude < kExactRemainderLimit)) return std::fmod(t, kPhaseTwoPi);  // also NaN and infinities
    double n = static_cast<double>(static_cast<int32_t>(magnitude / kPhaseTwoPi));
    double r = (magnitude - n * kTwoPiHigh) - n * kTwoPiLow;
    if (r < 0.0) {
        n -= 1.0;
        r = (magnitude - n * kTwoPiHigh) - n * kTwoPiLow;
    }
    return std::copysign(r, t);
}

// x reduced to (-pi, pi], up to rounding.
inline float WrapOne(float x) {
    const double t = static_cast<double>(x) + kPhasePi;
    const double r = RemainderTwoPi(t);  // keeps the sign of t
    const double u = r + kPhasePi;
    return static_cast<float>(u > kPhasePi ? u - kPhaseTwoPi : u);
}

// One bin of the raising engine's phase step: the advance of the bin over one
// analysis hop, unwrapped around the advance of a sinusoid centred on it,
// scaled to one synthesis hop and accumulated into *synthesis.
inline void AdvanceOnePhase(const float* table, SCplx x, float magnitude, float advance, float stretch, float* previous,
                     float* synthesis) {
    const float phase = PhaseFromTable(table, x, magnitude);
    float d = static_cast<float>(static_cast<double>(phase) - *previous - advance);
    d = WrapOne(d);
    d += advance;
    *previous = phase;
    d *= stretch;
    *synthesis = WrapOne(*synthesis + d);
}

inline SCplx PolarToCartOne(float magnitude, float phase) {
    const double m = magnitude;
    const double p = phase;
    return SCplx{static_cast<float>(m * std::cos(p)), static_cast<float>(m * std::sin(p))};
}

inline float MagnitudeOne(SCplx x) {
    const double re = x.re;
    const double im = x.im;
    return static_cast<float>(std::sqrt(re * re + im * im));
}


// The centred Hann window's transform (real, 1 at 0) x bins from a
// partial's frequency, its main lobe only (0 from 2 bins on):
// sin(pi a) / (pi a (1 - a^2)), a = |x|, taken as sinc(r), r = a - m with m
// the nearest whole number, over a factor without the poles; sinc's series
// to the 12th power errs by under 1e-7 for |r| <= 1/2. No branch: the locked
// raising step's vector form (VectorKernelsImpl.h) does the same operations.
inline float HannLobeOne(float x) {
    const float magnitude = x < 0.0f ? -x : x;
    const float a = magnitude < 2.0f ? magnitude : 2.0f;  // NaN too: 0
    const float m = a < 0.5f ? 0.0f : (a < 1.5f ? 1.0f : 2.0f);
    const float r = a - m;
    const float u = 9.8696044f * r * r;  // (pi r)^2
    const float sinc =
        1.0f + u * (-1.0f / 6 + u * (1.0f / 120 + u * (-1.0f / 5040 + u * (1.0f / 362880 + u * (-1.0f / 39916800 + u * (1.0f / 6227020800.0f))))));
    const float numerator = m == 2.0f ? sinc * r : sinc;
    const float denominator = m == 0.0f ? 1.0f - a * a : (m == 1.0f ? a * (1.0f + a) : a * (1.0f - a * a));
    return numerator / denominator;
}

}  // namespace
}  // namespace sondrell
