// The vector kernels of VectorKernels.h, written once over GCC's vector
// types of kLanes elements; each path's source file includes this file once,
// after defining SONDRELL_KERNEL_LANES (the doubles of one register: 2 for
// SSE2, 4 for AVX2) and SONDRELL_KERNEL_TABLE (the name of its kernel table).
// NB: vectors wider than the registers would be split by the compiler, but
// their comparisons and selections element by element.
//
// NB: only internal linkage here (see PhaseMath.h), so no AVX2 instruction
// can reach the SSE2 path through a shared inline function.

#include <emmintrin.h>
#if defined(__AVX__)
#include <immintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "dsp/PhaseMath.h"
#include "dsp/VectorKernels.h"

namespace sondrell {
namespace {

constexpr int kLanes = SONDRELL_KERNEL_LANES;
typedef float VF __attribute__((vector_size(4 * kLanes)));
typedef double VD __attribute__((vector_size(8 * kLanes)));
typedef int32_t VI __attribute__((vector_size(4 * kLanes)));
typedef int64_t VL __attribute__((vector_size(8 * kLanes)));

#define SONDRELL_KERNEL_INLINE inline __attribute__((always_inline))

template <typename V>
SONDRELL_KERNEL_INLINE V LoadAs(const float* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename V>
SONDRELL_KERNEL_INLINE void StoreAs(float* p, V v) {
    std::memcpy(p, &v, sizeof v);
}
SONDRELL_KERNEL_INLINE VF LoadF(const float* p) { return LoadAs<VF>(p); }
SONDRELL_KERNEL_INLINE void StoreF(float* p, VF v) { StoreAs(p, v); }
// Conversions. GCC 12 widens a vector of floats through memory, so the AVX2
// path names its instructions.
#if defined(__AVX2__) && SONDRELL_KERNEL_LANES == 4
SONDRELL_KERNEL_INLINE VD Widen(VF v) { return (VD)_mm256_cvtps_pd((__m128)v); }
SONDRELL_KERNEL_INLINE VF Narrow(VD v) { return (VF)_mm256_cvtpd_ps((__m256d)v); }
SONDRELL_KERNEL_INLINE VL WidenMask(VI m) { return (VL)_mm256_cvtepi32_epi64((__m128i)m); }
SONDRELL_KERNEL_INLINE VI NarrowMask(VL m) {
    const __m256i even = _mm256_permutevar8x32_epi32((__m256i)m, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
    return (VI)_mm256_castsi256_si128(even);
}
SONDRELL_KERNEL_INLINE VD IntegerToDouble(VI v) { return (VD)_mm256_cvtepi32_pd((__m128i)v); }
SONDRELL_KERNEL_INLINE VI TruncateToInteger(VD v) { return (VI)_mm256_cvttpd_epi32((__m256d)v); }
SONDRELL_KERNEL_INLINE VI TruncateToInteger(VF v) { return (VI)_mm_cvttps_epi32((__m128)v); }
#else
SONDRELL_KERNEL_INLINE VD Widen(VF v) { return __builtin_convertvector(v, VD); }
SONDRELL_KERNEL_INLINE VF Narrow(VD v) { return __builtin_convertvector(v, VF); }
SONDRELL_KERNEL_INLINE VL WidenMask(VI m) { return __builtin_convertvector(m, VL); }
SONDRELL_KERNEL_INLINE VI NarrowMask(VL m) { return __builtin_convertvector(m, VI); }
SONDRELL_KERNEL_INLINE VD IntegerToDouble(VI v) { return __builtin_convertvector(v, VD); }
SONDRELL_KERNEL_INLINE VI TruncateToInteger(VD v) { return __builtin_convertvector(v, VI); }
SONDRELL_KERNEL_INLINE VI TruncateToInteger(VF v) { return __builtin_convertvector(v, VI); }
#endif

SONDRELL_KERNEL_INLINE VF IntegerToFloat(VI v) { return __builtin_convertvector(v, VF); }

// mask ? whenTrue : whenFalse, lane by lane, for masks of all ones or zeros.
SONDRELL_KERNEL_INLINE VD Select(VL mask, VD whenTrue, VD whenFalse) {
#if defined(__AVX__) && SONDRELL_KERNEL_LANES == 4
    return (VD)_mm256_blendv_pd((__m256d)whenFalse, (__m256d)whenTrue, (__m256d)mask);
#else
    return mask ? whenTrue : whenFalse;
#endif
}

SONDRELL_KERNEL_INLINE bool Any(VI mask) {
#if SONDRELL_KERNEL_LANES == 4
    return _mm_movemask_ps((__m128)mask) != 0;
#else
    uint64_t bits;
    std::memcpy(&bits, &mask, sizeof bits);
    return bits != 0;
#endif
}

SONDRELL_KERNEL_INLINE VD AbsD(VD x) { return (VD)((VL)x & INT64_MAX); }
SONDRELL_KERNEL_INLINE VF AbsF(VF x) { return (VF)((VI)x & INT32_MAX); }

SONDRELL_KERNEL_INLINE VD SqrtD(VD x) {
#if defined(__AVX__)
    using Hardware = __m256d;
#define SONDRELL_SQRT _mm256_sqrt_pd
#else
    using Hardware = __m128d;
#define SONDRELL_SQRT _mm_sqrt_pd
#endif
    constexpr int parts = sizeof(VD) / sizeof(Hardware);
    Hardware h[parts];
    std::memcpy(h, &x, sizeof x);
    for (int i = 0; i < parts; ++i) h[i] = SONDRELL_SQRT(h[i]);
#undef SONDRELL_SQRT
    VD r;
    std::memcpy(&r, h, sizeof r);
    return r;
}

// a * b + c, fused where the path has FMA, only where rounding once less
// changes no output: where the product a * b is exact (each factor short
// enough), so the sum rounds once either way; and in the sine and cosine
// (reduction and polynomials), whose result is checked against the C
// library's anyway (Unsure).
SONDRELL_KERNEL_INLINE VD MulAdd(VD a, VD b, VD c) {
#if defined(__FMA__) && SONDRELL_KERNEL_LANES == 4
    return (VD)_mm256_fmadd_pd((__m256d)a, (__m256d)b, (__m256d)c);
#else
    return a * b + c;
#endif
}
// c - a * b for an exact product a * b, as MulAdd.
SONDRELL_KERNEL_INLINE VD MinusExactProduct(VD a, VD b, VD c) {
#if defined(__FMA__) && SONDRELL_KERNEL_LANES == 4
    return (VD)_mm256_fnmadd_pd((__m256d)a, (__m256d)b, (__m256d)c);
#else
    return c - a * b;
#endif
}

// Bins k.. of an interleaved spectrum as real and imaginary parts, a vector
// of either, and back.
template <typename V, std::size_t... kLane>
SONDRELL_KERNEL_INLINE void DeinterleaveLanes(const SCplx* x, V* re, V* im, std::index_sequence<kLane...>) {
    const float* f = reinterpret_cast<const float*>(x);
    const V a = LoadAs<V>(f), b = LoadAs<V>(f + sizeof(V) / sizeof(float));
    *re = __builtin_shufflevector(a, b, (2 * kLane)...);
    *im = __builtin_shufflevector(a, b, (2 * kLane + 1)...);
}
template <typename V>
SONDRELL_KERNEL_INLINE void Deinterleave(const SCplx* x, V* re, V* im) {
    DeinterleaveLanes(x, re, im, std::make_index_sequence<sizeof(V) / sizeof(float)>{});
}

template <typename V, std::size_t... kLane>
SONDRELL_KERNEL_INLINE void InterleaveLanes(V re, V im, SCplx* x, std::index_sequence<kLane...>) {
    constexpr std::size_t lanes = sizeof(V) / sizeof(float);
    float* f = reinterpret_cast<float*>(x);
    // Lane 2i of the output is re[i], lane 2i + 1 im[i]; im is lanes on in the pair.
    StoreAs(f, __builtin_shufflevector(re, im, (kLane / 2 + (kLane % 2) * lanes)...));
    StoreAs(f + lanes, __builtin_shufflevector(re, im, (lanes / 2 + kLane / 2 + (kLane % 2) * lanes)...));
}
template <typename V>
SONDRELL_KERNEL_INLINE void Interleave(V re, V im, SCplx* x) {
    InterleaveLanes(re, im, x, std::make_index_sequence<sizeof(V) / sizeof(float)>{});
}

// ---- WrapPhase: WrapOne of every lane ----

// 1/(2*pi), and how far from 0 and 2*pi a remainder must lie for the
// quotient estimated with it to be certainly the true one.
constexpr double kInverseTwoPi = 1.0 / kPhaseTwoPi;
constexpr double kRemainderMargin = 0x1p-20;

// WrapOne (PhaseMath.h) on kLanes floats; *unsure marks the lanes this cannot
// give exactly, which the caller recomputes with WrapOne.
//
// RemainderTwoPi always ends with n = floor(|t| / 2pi), the true quotient,
// and r = (|t| - n * kTwoPiHigh) - n * kTwoPiLow. Here n comes from a product
// with 1/(2pi) instead of the division; it can differ from the true quotient
// only when |t| / 2pi lies within a relative 2^-52 of an integer (|t| < 1e8),
// and then the remainder lies within 2^-25 of 0 or of 2pi. So a remainder in
// (margin, 2pi - margin) proves n true and r the same as RemainderTwoPi's.
SONDRELL_KERNEL_INLINE VF WrapLanes(VF x, VL* sure) {
    const VD t = Widen(x) + kPhasePi;
    const VD magnitude = AbsD(t);
#if defined(__AVX2__)
    // Out of range (and for NaN) the quotient is too large (or NaN), which
    // makes the remainder fail the test below.
    const VD m = magnitude;
    const VL inRange = magnitude < kExactRemainderLimit;
#else
    const VL inRange = magnitude < kExactRemainderLimit;
    const VD m = inRange ? magnitude : VD{};
#endif
#if defined(__AVX2__)
    const VD n = (VD)_mm256_round_pd((__m256d)(m * kInverseTwoPi), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
#else
    const VD n = IntegerToDouble(TruncateToInteger(m * kInverseTwoPi));
#endif
    // Both products are exact (n has at most 24 bits where the lane is sure).
    const VD r = MinusExactProduct(n, VD{} + kTwoPiLow, MinusExactProduct(n, VD{} + kTwoPiHigh, m));
    *sure = inRange & (r > kRemainderMargin) & (r < kPhaseTwoPi - kRemainderMargin);
    // copysign(r, t): where the lane is sure, r is positive.
    const VD signedR = (VD)((VL)r | ((VL)t & INT64_MIN));
    const VD u = signedR + kPhasePi;
    return Narrow(Select(u > kPhasePi, u - kPhaseTwoPi, u));
}

// True when some lane of a mask of all ones or zeros is zero.
SONDRELL_KERNEL_INLINE bool AnyClear(VL mask) {
#if defined(__AVX__) && SONDRELL_KERNEL_LANES == 4
    return _mm256_movemask_pd((__m256d)mask) != 0xf;
#else
    return (mask[0] & mask[1]) == 0;
#endif
}

void WrapPhase(float* values, uint32_t n) {
    uint32_t k = 0;
    for (; k + kLanes <= n; k += kLanes) {
        VL sure;
        const VF x = LoadF(values + k);
        const VF wrapped = WrapLanes(x, &sure);
        StoreF(values + k, wrapped);
        if (AnyClear(sure)) {
            for (int j = 0; j < kLanes; ++j) {
                if (sure[j] == 0) values[k + j] = WrapOne(x[j]);
            }
        }
    }
    for (; k < n; ++k) values[k] = WrapOne(values[k]);
}

// ---- Magnitudes ----

// MagnitudeOne (PhaseMath.h) on kLanes bins.
SONDRELL_KERNEL_INLINE VF MagnitudeLanes(VF re, VF im) {
    const VD r = Widen(re), i = Widen(im);
    return Narrow(SqrtD(r * r + i * i));
}

// ---- The phase estimate ----

// PhaseFromTable (PhaseMath.h) on kLanes bins.
// pairs: the table as pairs of neighbours (PhaseAdvance::arcsinePairs).
// The table position of kLanes bins: kPhaseArcsineSteps * |im / magnitude|.
SONDRELL_KERNEL_INLINE VF TablePosition(VF im, VF magnitude) {
    return static_cast<float>(kPhaseArcsineSteps) * AbsF(im / magnitude);
}

// u: TablePosition(im, magnitude).
SONDRELL_KERNEL_INLINE VF PhaseLanes(const float* pairs, VF re, VF im, VF magnitude, VF u) {
    const float last = static_cast<float>(kPhaseArcsineSteps - 1);
    const VI index = TruncateToInteger(u < last ? u : VF{} + last);  // NaN lands inside too
    VF low, high;
#if defined(__AVX2__) && SONDRELL_KERNEL_LANES == 4
    const __m256d pairBits = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), reinterpret_cast<const double*>(pairs),
                                                      (__m128i)index, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8);
    const __m256 ordered = _mm256_permutevar8x32_ps(_mm256_castpd_ps(pairBits), _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
    low = (VF)_mm256_castps256_ps128(ordered);
    high = (VF)_mm256_extractf128_ps(ordered, 1);
#else
    for (int j = 0; j < kLanes; ++j) {
        low[j] = pairs[2 * index[j]];
        high[j] = pairs[2 * index[j] + 1];
    }
#endif
    // u - index is exact in float (u lies within [index, index + 1], or in
    // [1023, 1024] past the last entry), so it equals the double difference.
    const VD w = Widen(u - IntegerToFloat(index));
    const VD lowD = Widen(low);
    // w has at most 24 significant bits and high - low (exact) at most 25:
    // the product is exact.
    const VD a = MulAdd(w, Widen(high) - lowD, lowD);
    const VI right = re > 0.0f;
    const VI upper = (im > 0.0f) | (right & (im == 0.0f));
    const VD base = Select(WidenMask(right), a, kPhasePi - a);
    // Rounding commutes with the sign: float(-base) is -float(base).
    const VF phase = (VF)((VI)Narrow(base) ^ (~upper & INT32_MIN));
    return (VF)((VI)phase & ~(magnitude == 0.0f));
}

// ---- Polar to Cartesian ----

// Sine and cosine of p for |p| < kSinCosLimit: Cody-Waite reduction by pi/2
// (the products with the two 33-bit parts are exact for quotients below
// 2^20) and the minimax polynomials of fdlibm's kernels on [-pi/4, pi/4];
// about 1e-16 relative error.
constexpr double kSinCosLimit = 0x1p19;
constexpr double kTwoOverPi = 6.36619772367581382433e-01;
constexpr double kPio2Part1 = 1.57079632673412561417e+00;   // 33 bits
constexpr double kPio2Part2 = 6.07710050630396597660e-11;   // 33 bits
constexpr double kPio2Part3 = 2.02226624879595063154e-21;
constexpr double kRoundMagic = 0x1.8p52;  // adding it rounds to an integer

// kWrapped: |p| <= 4 (or NaN), so |q| <= 3, and the caller's error bound
// (WrappedPolarProducts) allows an absolute error far above 2^-66: the third
// part of pi/2 is left out (3 * kPio2Part3 < 2^-66).
template <bool kWrapped = false>
SONDRELL_KERNEL_INLINE void SinCosLanes(VD p, VD* sine, VD* cosine) {
    const VD t = p * kTwoOverPi + kRoundMagic;
    const VD q = t - kRoundMagic;
    const VL quadrant = (VL)t & 3;  // the low bits of the integer in t's mantissa
    const VD r2 = MinusExactProduct(q, VD{} + kPio2Part2, MinusExactProduct(q, VD{} + kPio2Part1, p));
    const VD r = kWrapped ? r2 : MulAdd(-q, VD{} + kPio2Part3, r2);
    const VD z = r * r;
    const VD zero = {};
    VD sinPoly = MulAdd(z, zero + 1.58969099521155010221e-10, zero + -2.50507602534068634195e-08);
    sinPoly = MulAdd(z, sinPoly, zero + 2.75573137070700676789e-06);
    sinPoly = MulAdd(z, sinPoly, zero + -1.98412698298579493134e-04);
    sinPoly = MulAdd(z, sinPoly, zero + 8.33333333332248946124e-03);
    sinPoly = MulAdd(z, sinPoly, zero + -1.66666666666666324348e-01);
    const VD s = (r == 0.0) ? r : MulAdd(z * r, sinPoly, r);  // sin(-0) is -0
    VD cosPoly = MulAdd(z, zero + -1.13596475577881948265e-11, zero + 2.08757232129817482790e-09);
    cosPoly = MulAdd(z, cosPoly, zero + -2.75573143513906633035e-07);
    cosPoly = MulAdd(z, cosPoly, zero + 2.48015872894767294178e-05);
    cosPoly = MulAdd(z, cosPoly, zero + -1.38888888888741095749e-03);
    cosPoly = MulAdd(z, cosPoly, zero + 4.16666666666666019037e-02);
    const VD c = MulAdd(z * z, cosPoly, 1.0 - 0.5 * z);
    const VL swap = (quadrant & 1) != 0;
    const VD sinR = swap ? c : s;
    const VD cosR = swap ? s : c;
    *sine = (VD)((VL)sinR ^ ((quadrant & 2) << 62));
    *cosine = (VD)((VL)cosR ^ (((quadrant + 1) & 2) << 62));
}

// Whether float(v) is certainly the float of the same product formed with
// the C library's sine or cosine: that one lies within error of v, so both
// round alike when v - error and v + error do; *rounded receives float(v).
// The bound covers the kernel's own error, the product's rounding and the
// library's error, for which it allows the x87 argument reduction of some C
// libraries (error about |p| * 2^-66) with a wide margin. A NaN v or error
// fails the check.
// NB: the rounded v - error is not float(v) where both ends round to a zero:
// its sign can differ (v - error < 0 < v), so float(v) is formed on its own.
SONDRELL_KERNEL_INLINE VI Unsure(VD v, VD error, VF* rounded) {
    *rounded = Narrow(v);
    return Narrow(v - error) != Narrow(v + error);
}

// PolarToCartOne (PhaseMath.h) on kLanes elements, into dst[0..kLanes); the
// lanes it returns set are left for the caller to recompute with
// PolarToCartOne.
SONDRELL_KERNEL_INLINE VI PolarToCartLanes(VF magnitude, VF phase, SCplx* dst) {
    const VD m = Widen(magnitude);
    const VD p = Widen(phase);
    VD sine, cosine;
    SinCosLanes(p, &sine, &cosine);
    const VD re = m * cosine;
    const VD im = m * sine;
    const VD absPhase = AbsD(p);
    const VD absMagnitude = AbsD(m);
    const VD libraryError = absPhase * 0x1p-60;
    VF reRounded, imRounded;
    const VI unsure = NarrowMask(~(absPhase < kSinCosLimit)) |
                      Unsure(re, absMagnitude * (AbsD(cosine) * 0x1p-46 + libraryError), &reRounded) |
                      Unsure(im, absMagnitude * (AbsD(sine) * 0x1p-46 + libraryError), &imRounded);
    Interleave(reRounded, imRounded, dst);
    return unsure;
}

// The products of PolarToCartLanes and their check, from the sine and cosine
// (SinCosLanes) of phases known to lie in [-4, 4] or be NaN (wrapped phases),
// for magnitudes known to be +0 or more, or NaN (square roots): the range
// test is left out, and the error of either product is bounded by
// magnitude * 2^-45, more than the magnitude * (|sine or cosine| * 2^-46 +
// |p| * 2^-60) of the general form plus the 2^-66 of the shorter reduction
// (SinCosLanes<true>), so the check is as strict (it fails more often where
// the sine or cosine is small). A NaN phase makes both products NaN, which
// fails the check.
SONDRELL_KERNEL_INLINE VI WrappedPolarProducts(VF magnitude, VD sine, VD cosine, SCplx* dst) {
    const VD m = Widen(magnitude);
    const VD error = m * 0x1p-45;
    VF reRounded, imRounded;
    const VI unsure = Unsure(m * cosine, error, &reRounded) | Unsure(m * sine, error, &imRounded);
    Interleave(reRounded, imRounded, dst);
    return unsure;
}

// dst[k + j] = PolarToCartOne(mag[k + j], phase[k + j]) for the lanes j set in unsure.
SONDRELL_KERNEL_INLINE void PolarToCartFallback(VI unsure, const float* mag, const float* phase, SCplx* dst) {
    if (Any(unsure)) {
        for (int j = 0; j < kLanes; ++j) {
            if (unsure[j]) dst[j] = PolarToCartOne(mag[j], phase[j]);
        }
    }
}

void PolarToCart(const float* mag, const float* phase, SCplx* dst, uint32_t n) {
    uint32_t k = 0;
    for (; k + kLanes <= n; k += kLanes) {
        const VI unsure = PolarToCartLanes(LoadF(mag + k), LoadF(phase + k), dst + k);
        PolarToCartFallback(unsure, mag + k, phase + k, dst + k);
    }
    for (; k < n; ++k) dst[k] = PolarToCartOne(mag[k], phase[k]);
}

void WrappedPolarToCart(const float* mag, const float* phase, SCplx* dst, uint32_t n) {
    uint32_t k = 0;
    for (; k + kLanes <= n; k += kLanes) {
        VD sine, cosine;
        SinCosLanes<true>(Widen(LoadF(phase + k)), &sine, &cosine);
        const VI unsure = WrappedPolarProducts(LoadF(mag + k), sine, cosine, dst + k);
        PolarToCartFallback(unsure, mag + k, phase + k, dst + k);
    }
    for (; k < n; ++k) dst[k] = PolarToCartOne(mag[k], phase[k]);
}

// ---- Magnitudes of a spectrum ----

void Magnitude(const SCplx* src, float* mag, uint32_t n) {
    uint32_t k = 0;
    for (; k + kLanes <= n; k += kLanes) {
        VF re, im;
        Deinterleave(src + k, &re, &im);
        StoreF(mag + k, MagnitudeLanes(re, im));
    }
    for (; k < n; ++k) mag[k] = MagnitudeOne(src[k]);
}

// ---- The whole phase step ----

// The whole per-bin step of the raising engine in passes over the bins, each
// a short chain of dependent operations so that the processor overlaps many
// bins (one pass doing everything per bin would be one long chain, and is
// slower): the magnitudes; the phase and its raw increment; the wrapped and
// scaled increment added to the synthesis phase; the wrap of the synthesis
// phase; the new bins. The spectrum is read in the first two passes and
// overwritten in the last.
void AdvancePhases(const PhaseAdvance& step) {
    // Local copies: the vector stores go through memcpy, which may alias
    // anything, and would make the compiler reload every field each time.
    SCplx* const spectrum = step.spectrum;
    float* const magnitudes = step.magnitudes;
    const float* const advance = step.advance;
    float* const previousPhase = step.previous;
    float* const synthesis = step.synthesis;
    const float* const pairs = step.arcsinePairs;
    const float stretch = step.stretch;
    const uint32_t n = step.n;
    const uint32_t vectorEnd = n - n % kLanes;
    float* d = step.scratch;
    for (uint32_t k = 0; k < vectorEnd; k += kLanes) {
        VF re, im;
        Deinterleave(spectrum + k, &re, &im);
        StoreF(magnitudes + k, MagnitudeLanes(re, im));
    }
    for (uint32_t k = 0; k < vectorEnd; k += kLanes) {
        VF re, im;
        Deinterleave(spectrum + k, &re, &im);
        StoreF(d + k, TablePosition(im, LoadF(magnitudes + k)));
    }
    for (uint32_t k = 0; k < vectorEnd; k += kLanes) {
        VF re, im;
        Deinterleave(spectrum + k, &re, &im);
        StoreF(d + k, PhaseLanes(pairs, re, im, LoadF(magnitudes + k), LoadF(d + k)));
    }
    for (uint32_t k = 0; k < vectorEnd; k += kLanes) {
        const VF phase = LoadF(d + k);
        const VF previous = LoadF(previousPhase + k);
        StoreF(d + k, Narrow((Widen(phase) - Widen(previous)) - Widen(LoadF(advance + k))));
        StoreF(previousPhase + k, phase);
    }
    for (uint32_t k = 0; k < vectorEnd; k += kLanes) {
        VL sure;
        const VF d0 = LoadF(d + k);
        VF wrapped = WrapLanes(d0, &sure);
        if (AnyClear(sure)) {
            for (int j = 0; j < kLanes; ++j) {
                if (sure[j] == 0) wrapped[j] = WrapOne(d0[j]);
            }
        }
        const VF scaled = (wrapped + LoadF(advance + k)) * stretch;
        StoreF(synthesis + k, LoadF(synthesis + k) + scaled);
    }
    WrapPhase(synthesis, vectorEnd);
    // The sine and cosine of every bin's phase (wrapped, so the range test is
    // left out), then the products and their check.
    double* trig = step.trigScratch;
    for (uint32_t k = 0; k < vectorEnd; k += kLanes) {
        VD sine, cosine;
        SinCosLanes<true>(Widen(LoadF(synthesis + k)), &sine, &cosine);
        std::memcpy(trig + 2 * k, &sine, sizeof sine);
        std::memcpy(trig + 2 * k + kLanes, &cosine, sizeof cosine);
    }
    for (uint32_t k = 0; k < vectorEnd; k += kLanes) {
        VD sine, cosine;
        std::memcpy(&sine, trig + 2 * k, sizeof sine);
        std::memcpy(&cosine, trig + 2 * k + kLanes, sizeof cosine);
        const VI unsure = WrappedPolarProducts(LoadF(magnitudes + k), sine, cosine, spectrum + k);
        PolarToCartFallback(unsure, magnitudes + k, synthesis + k, spectrum + k);
    }
    for (uint32_t k = vectorEnd; k < n; ++k) {
        const float magnitude = MagnitudeOne(spectrum[k]);
        magnitudes[k] = magnitude;
        AdvanceOnePhase(step.arcsineTable, spectrum[k], magnitude, advance[k], stretch,
                        previousPhase + k, synthesis + k);
        spectrum[k] = PolarToCartOne(magnitude, synthesis[k]);
    }
}

// ---- The locked step: single precision, a register of floats per pass ----

constexpr uint32_t kLockLanes = 2 * kLanes;
typedef float LF __attribute__((vector_size(4 * kLockLanes)));
typedef int32_t LI __attribute__((vector_size(4 * kLockLanes)));

#if SONDRELL_KERNEL_LANES == 2
#define SONDRELL_LOCK_BITS 1, 2, 4, 8
#else
#define SONDRELL_LOCK_BITS 1, 2, 4, 8, 16, 32, 64, 128
#endif

SONDRELL_KERNEL_INLINE LF LoadLock(const float* p) { return LoadAs<LF>(p); }
SONDRELL_KERNEL_INLINE void StoreLock(float* p, LF v) { StoreAs(p, v); }
SONDRELL_KERNEL_INLINE LF SplatLock(float v) { return LF{} + v; }

// One bit per lane, lane 0 lowest, of a mask of all ones or zeros.
SONDRELL_KERNEL_INLINE uint32_t LockMaskBits(LI mask) {
#if SONDRELL_KERNEL_LANES == 4
    return static_cast<uint32_t>(_mm256_movemask_ps((__m256)mask));
#else
    return static_cast<uint32_t>(_mm_movemask_ps((__m128)mask));
#endif
}

// values[index[j]] in lane j, for indices from first to first + 7 (the
// values readable that far).
SONDRELL_KERNEL_INLINE LF GatherLock(const float* values, LI index, int32_t first) {
#if defined(__AVX2__) && SONDRELL_KERNEL_LANES == 4
    // A permutation of the eight values from first: far faster than a gather.
    return (LF)_mm256_permutevar8x32_ps((__m256)LoadLock(values + first), (__m256i)(index - first));
#else
    (void)first;
    LF v;
    for (uint32_t j = 0; j < kLockLanes; ++j) v[j] = values[index[j]];
    return v;
#endif
}

// Angle of (x, y) in [-pi, pi], 0 for (0, 0): the octant's ratio t <= 1, then
// atan t = pi/4 + atan((t - 1) / (t + 1)) where t > tan(pi/8), so that
// |u| <= tan(pi/8) and the series to the 15th power errs by under 4e-8.
SONDRELL_KERNEL_INLINE LF LockAtan2(LF y, LF x) {
    const LI signBit = LI{} + static_cast<int32_t>(0x80000000u);
    const LF ax = (LF)((LI)x & ~signBit);
    const LF ay = (LF)((LI)y & ~signBit);
    const LI steep = ay > ax;
    const LF big = steep ? ay : ax;
    const LF small = steep ? ax : ay;
    const LF t = small / (big > SplatLock(0.0f) ? big : SplatLock(1.0f));
    const LI far = t > SplatLock(0.41421356f);
    const LF u = far ? (t - 1.0f) / (t + 1.0f) : t;
    const LF u2 = u * u;
    const LF series =
        1.0f + u2 * (-1.0f / 3 + u2 * (1.0f / 5 + u2 * (-1.0f / 7 + u2 * (1.0f / 9 + u2 * (-1.0f / 11 + u2 * (1.0f / 13 - u2 * (1.0f / 15)))))));
    LF angle = (far ? SplatLock(0.78539816f) : SplatLock(0.0f)) + u * series;
    angle = steep ? 1.57079633f - angle : angle;
    angle = x < SplatLock(0.0f) ? 3.14159265f - angle : angle;
    return (LF)((LI)angle | ((LI)y & signBit));
}

// a reduced to about [-pi, pi] (|a| < 2^30), the quotient rounded by conversion.
SONDRELL_KERNEL_INLINE LF LockWrap(LF a) {
    const LF turns = a * static_cast<float>(1.0 / kPhaseTwoPi);
    const LF rounded = turns + (turns < SplatLock(0.0f) ? SplatLock(-0.5f) : SplatLock(0.5f));
    return a - static_cast<float>(kPhaseTwoPi) * __builtin_convertvector(__builtin_convertvector(rounded, LI), LF);
}

// Cosine and sine of a in [-pi, pi]: the series of the half angle (within
// pi/2) to the 10th and 11th powers, errors under 3e-8, then the double angle.
SONDRELL_KERNEL_INLINE void LockCosSin(LF a, LF* cosine, LF* sine) {
    const LF r = 0.5f * a;
    const LF r2 = r * r;
    const LF c = 1.0f + r2 * (-1.0f / 2 + r2 * (1.0f / 24 + r2 * (-1.0f / 720 + r2 * (1.0f / 40320 + r2 * (-1.0f / 3628800 + r2 * (1.0f / 479001600))))));
    const LF s = r * (1.0f + r2 * (-1.0f / 6 + r2 * (1.0f / 120 + r2 * (-1.0f / 5040 + r2 * (1.0f / 362880 + r2 * (-1.0f / 39916800 + r2 * (1.0f / 6227020800.0f)))))));
    *cosine = c * c - s * s;
    *sine = 2.0f * s * c;
}

// Two tables over the blocks' peak bits (the index): counts, in lane j the
// peaks among lanes 0..j; listed, the lanes set, in order (the rest 0), so
// that one store lists a block's peaks without a branch per peak.
struct LockTables {
    int32_t counts[1u << kLockLanes][kLockLanes];
    int32_t listed[1u << kLockLanes][kLockLanes];
};
constexpr LockTables MakeLockTables() {
    LockTables tables{};
    for (uint32_t bits = 0; bits < (1u << kLockLanes); ++bits) {
        uint32_t sum = 0;
        for (uint32_t j = 0; j < kLockLanes; ++j) {
            if ((bits >> j) & 1u) tables.listed[bits][sum++] = static_cast<int32_t>(j);
            tables.counts[bits][j] = static_cast<int32_t>(sum);
        }
    }
    return tables;
}
alignas(32) constexpr LockTables kLockTables = MakeLockTables();

// The rank among the peaks (0..count-1) of the peak a bin belongs to (see
// RaisingEngine::AdvanceLocked): its own where it is one; between two peaks
// the one above where its power rises from the bin below, else the one below;
// the first peak before the first, the last after the last. peaksUpTo: the
// peaks at or below the bin.
SONDRELL_KERNEL_INLINE int32_t LockRank(int32_t peaksUpTo, int32_t risesToNext, int32_t last) {
    const int32_t rank = peaksUpTo - 1 + risesToNext;
    return rank < 0 ? 0 : (rank > last ? last : rank);
}

// The split of bins two partials share (see SplitSharedBins).
constexpr uint32_t kSharedSpanBins = 3;      // peaks at most this far apart
constexpr float kPartialOffsetBins = 0.5f;   // each peak's frequency at most this far from it
constexpr float kUnexplainedShare = 0.18f;   // of a bin's power the two partials may leave
constexpr float kFaintestPeak = 1e-6f;       // of the loudest peak's power (-60 dB): fainter ones keep their turns

// values[index[j]] in lane j, any indices.
SONDRELL_KERNEL_INLINE LF GatherAny(const float* values, LI index) {
    LF v;
    for (uint32_t j = 0; j < kLockLanes; ++j) v[j] = values[index[j]];
    return v;
}

// HannLobeOne (PhaseMath.h) of every lane, the same operations.
SONDRELL_KERNEL_INLINE LF HannLobeLanes(LF x) {
    const LF magnitude = x < SplatLock(0.0f) ? -x : x;
    const LF a = magnitude < SplatLock(2.0f) ? magnitude : SplatLock(2.0f);
    const LF m = a < SplatLock(0.5f) ? SplatLock(0.0f) : (a < SplatLock(1.5f) ? SplatLock(1.0f) : SplatLock(2.0f));
    const LF r = a - m;
    const LF u = 9.8696044f * r * r;
    const LF sinc =
        1.0f + u * (-1.0f / 6 + u * (1.0f / 120 + u * (-1.0f / 5040 + u * (1.0f / 362880 + u * (-1.0f / 39916800 + u * (1.0f / 6227020800.0f))))));
    const LF numerator = m == SplatLock(2.0f) ? sinc * r : sinc;
    const LF denominator = m == SplatLock(0.0f) ? 1.0f - a * a : (m == SplatLock(1.0f) ? a * (1.0f + a) : a * (1.0f - a * a));
    return numerator / denominator;
}

// Two peaks 2 or 3 bins apart (the window's lobes overlap) share the bins
// between them: each holds both partials, and a single turn moves one of
// them to the wrong frequency (two notes of a chord beat at the input's rate,
// tones off the shifted notes). Each partial's part of such a bin, its peak's
// value carried along the lobe to the bin from the partial's frequency, takes
// its own peak's turn, the rest the turn the bin was given. Only where the
// model holds: each peak is its partial's nearest bin and within 60 dB of
// the loudest bin, and the two parts explain all but kUnexplainedShare of the
// bin's power (noise between two peaks keeps its turn). Peaks 4 bins apart
// share little (the lobes' tails), and splitting them too cost speech 12 % of
// the chain's speed. Before it: previous holds X, re and im the peaks'
// rotors, frequency the peaks' frequencies in bins (NaN for faint ones);
// pairs, room for count + 8 values, is overwritten. The pairs it applies to
// are listed first, then taken a register at a time: which do varies
// unpredictably from pair to pair, and a branch on it cost more than the
// arithmetic.
void SplitSharedBins(const LockedAdvance& step, uint32_t count, const float* re, const float* im, const float* frequency,
                     float* pairs) {
    SCplx* const bins = step.spectrum;
    const float* const x = reinterpret_cast<const float*>(step.previous);
    const float* const power = step.power + 1;
    const uint32_t* const peaks = step.peaks;
    LI laneIndex;
    for (uint32_t j = 0; j < kLockLanes; ++j) laneIndex[j] = static_cast<int32_t>(j);
    // The pairs (i, i + 1) it applies to, their i as int32 bits in pairs,
    // listed a register at a time as the peaks are.
    uint32_t listed = 0;
    for (uint32_t i = 0; i + 1 < count; i += kLockLanes) {
        LI low, high;
        std::memcpy(&low, peaks + i, sizeof low);
        std::memcpy(&high, peaks + i + 1, sizeof high);
        const LI gap = high - low;
        const LF d1 = __builtin_convertvector(low, LF) - LoadLock(frequency + i);
        const LF d2 = __builtin_convertvector(high, LF) - LoadLock(frequency + i + 1);
        // NaN (a faint peak) fails every comparison.
        const LI taken = ((laneIndex + static_cast<int32_t>(i + 1)) < static_cast<int32_t>(count)) & (gap >= 2) &
                         (gap <= static_cast<int32_t>(kSharedSpanBins)) & (d1 <= SplatLock(kPartialOffsetBins)) &
                         (d1 >= SplatLock(-kPartialOffsetBins)) & (d2 <= SplatLock(kPartialOffsetBins)) &
                         (d2 >= SplatLock(-kPartialOffsetBins));
        const uint32_t bits = LockMaskBits(taken);
        LI list;
        std::memcpy(&list, kLockTables.listed[bits], sizeof list);
        list += static_cast<int32_t>(i);
        std::memcpy(pairs + listed, &list, sizeof list);
        listed += static_cast<uint32_t>(__builtin_popcount(bits));
    }
    SCplx sink{};  // where the lanes not taken store
    for (uint32_t m = 0; m < listed; m += kLockLanes) {
        const LI live = (laneIndex + static_cast<int32_t>(m)) < static_cast<int32_t>(listed);
        LI i;
        std::memcpy(&i, pairs + m, sizeof i);
        i = live ? i : LI{};  // past the list: pair 0
        LI low, high;
        for (uint32_t j = 0; j < kLockLanes; ++j) {
            low[j] = static_cast<int32_t>(peaks[i[j]]);
            high[j] = static_cast<int32_t>(peaks[i[j] + 1]);
        }
        const LF f1 = GatherAny(frequency, i), f2 = GatherAny(frequency, i + 1);
        const LF r1 = GatherAny(re, i), s1 = GatherAny(im, i), r2 = GatherAny(re, i + 1), s2 = GatherAny(im, i + 1);
        // The partials' values at their frequencies.
        const LF g1 = 1.0f / HannLobeLanes(__builtin_convertvector(low, LF) - f1);
        const LF g2 = 1.0f / HannLobeLanes(__builtin_convertvector(high, LF) - f2);
        const LF c1re = GatherAny(x, 2 * low) * g1, c1im = GatherAny(x, 2 * low + 1) * g1;
        const LF c2re = GatherAny(x, 2 * high) * g2, c2im = GatherAny(x, 2 * high + 1) * g2;
        for (int32_t j = 1; j < static_cast<int32_t>(kSharedSpanBins); ++j) {
            const LI between = live & ((low + j) < high);
            const LI k = between ? low + j : low;  // a bin that exists
            const LF binF = __builtin_convertvector(k, LF);
            const LF v1 = HannLobeLanes(binF - f1), v2 = HannLobeLanes(binF - f2);
            const LF a1re = c1re * v1, a1im = c1im * v1, a2re = c2re * v2, a2im = c2im * v2;
            const LF restRe = GatherAny(x, 2 * k) - a1re - a2re, restIm = GatherAny(x, 2 * k + 1) - a1im - a2im;
            const LF here = GatherAny(power, k);
            const LI rises = here > GatherAny(power, k - 1);
            const LF gr = rises ? r2 : r1, gi = rises ? s2 : s1;
            const LF splitRe = restRe * gr - restIm * gi + a1re * r1 - a1im * s1 + a2re * r2 - a2im * s2;
            const LF splitIm = restRe * gi + restIm * gr + a1re * s1 + a1im * r1 + a2re * s2 + a2im * r2;
            const LI taken = between & (restRe * restRe + restIm * restIm <= kUnexplainedShare * here);
            for (uint32_t l = 0; l < kLockLanes; ++l) {
                SCplx* const to = taken[l] ? bins + k[l] : &sink;
                *to = SCplx{splitRe[l], splitIm[l]};
            }
        }
    }
}

void AdvanceLocked(const LockedAdvance& step) {
    constexpr uint32_t lanes = kLockLanes;
    SCplx* const bins = step.spectrum;
    SCplx* const previous = step.previous;
    float* const theta = step.theta;
    uint32_t* const peaks = step.peaks;
    const uint32_t n = step.n;
    const uint32_t s = step.transformSize;
    const uint32_t full = n - n % lanes;
    const uint32_t blocks = (n + lanes - 1) / lanes;

    // The powers, with -infinity beside both ends (and after, to the last
    // block's end): nothing there is a peak, nor above a neighbour.
    float* const power = step.power + 1;
    power[-1] = -__builtin_inff();
    LF loudestLanes = SplatLock(0.0f);
    for (uint32_t k = 0; k < full; k += lanes) {
        LF re, im;
        Deinterleave(bins + k, &re, &im);
        const LF p = re * re + im * im;
        StoreLock(power + k, p);
        loudestLanes = p > loudestLanes ? p : loudestLanes;
    }
    float loudest = 0.0f;
    for (uint32_t j = 0; j < lanes; ++j) loudest = loudestLanes[j] > loudest ? loudestLanes[j] : loudest;
    for (uint32_t k = full; k < n; ++k) {
        power[k] = bins[k].re * bins[k].re + bins[k].im * bins[k].im;
        loudest = power[k] > loudest ? power[k] : loudest;
    }
    for (uint32_t k = n; k <= blocks * lanes; ++k) power[k] = -__builtin_inff();

    // The peaks as bits, a block of bins at a time, and listed in order; the
    // bins (not peaks) whose power rises from the one below as bits too.
    uint8_t* const peakBits = step.masks;
    uint8_t* const riseBits = step.masks + blocks;
    uint32_t count = 0;
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint32_t k = b * lanes;
        const LF here = LoadLock(power + k);
        const LI rises = here > LoadLock(power + k - 1);
        const uint32_t peak = LockMaskBits(rises & (here >= LoadLock(power + k + 1)));
        peakBits[b] = static_cast<uint8_t>(peak);
        riseBits[b] = static_cast<uint8_t>(LockMaskBits(rises) & ~peak);
        LI listed;
        std::memcpy(&listed, kLockTables.listed[peak], sizeof listed);
        listed += static_cast<int32_t>(k);
        std::memcpy(peaks + count, &listed, sizeof listed);
        count += static_cast<uint32_t>(__builtin_popcount(peak));
    }
    riseBits[0] = static_cast<uint8_t>(riseBits[0] & ~1u);  // bin 0 has none below

    // The peaks' values gathered, their angles a register at a time.
    const uint32_t e = step.analysisHop;
    const uint32_t h = step.synthesisHop;
    const double stretchLess1 = static_cast<double>(h) / e - 1.0;
    const auto radiansPerStep = static_cast<float>(kPhaseTwoPi / s);
    float* const re = step.scratch;
    float* const im = re + n + 8;
    float* const base = im + n + 8;
    float* const centre = base + n + 8;  // the advance w, then the peak's frequency in bins
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t k = peaks[i];
        re[i] = bins[k].re * previous[k].re + bins[k].im * previous[k].im;
        im[i] = bins[k].im * previous[k].re - bins[k].re * previous[k].im;
        // Modulo S, a power of 2.
        centre[i] = radiansPerStep * static_cast<float>((k * e) & (s - 1));
        base[i] = theta[k] + radiansPerStep * static_cast<float>((k * (h - e)) & (s - 1));
    }
    const auto stretch = static_cast<float>(stretchLess1);
    // Frequencies in bins: k + (d - w) S / (2 pi e).
    const auto binsPerRadian = static_cast<float>(static_cast<double>(s) / (kPhaseTwoPi * e));
    const float faintest = kFaintestPeak * loudest;
    for (uint32_t i = 0; i < count; i += lanes) {
        const LF deviation = LockWrap(LockAtan2(LoadLock(im + i), LoadLock(re + i)) - LoadLock(centre + i));
        const LF angle = LockWrap(LoadLock(base + i) + stretch * deviation);
        LI bin;
        std::memcpy(&bin, peaks + i, sizeof bin);
        bin = (bin >= 0) & (bin < static_cast<int32_t>(n)) ? bin : LI{};  // past the list: any bin
        LF c, sine;
        LockCosSin(angle, &c, &sine);
        StoreLock(base + i, angle);
        StoreLock(re + i, c);
        StoreLock(im + i, sine);
        // A peak 60 dB below the loudest has no frequency for the split.
        const LF frequency = __builtin_convertvector(bin, LF) + binsPerRadian * deviation;
        StoreLock(centre + i, GatherAny(power, bin) > faintest ? frequency : SplatLock(__builtin_nanf("")));
    }
    if (count == 0) {  // silence: nothing turns
        std::memcpy(previous, bins, sizeof(SCplx) * n);
        return;
    }

    // Every bin turned by its peak's rotor, taking its turn; the analysed
    // bins kept for the next frame; then the bins two partials share split.
    const auto last = static_cast<int32_t>(count - 1);
    const LI laneBits = {SONDRELL_LOCK_BITS};
    int32_t before = 0;  // peaks in the blocks done
    for (uint32_t k = 0; k < full; k += lanes) {
        const uint32_t b = k / lanes;
        LI upTo;
        std::memcpy(&upTo, kLockTables.counts[peakBits[b]], sizeof upTo);
        const LI toNext = ((LI{} + riseBits[b]) & laneBits) != 0;  // -1 where it rises to the next
        LI rank = upTo + (before - 1) - toNext;
        rank = rank < 0 ? LI{} : rank;
        rank = rank > last ? LI{} + last : rank;
        // The ranks of a block lie within before - 1 .. before + 4: no two
        // neighbouring bins are both peaks, so a block holds at most half
        // its lanes' peaks.
        const int32_t first = before > 0 ? before - 1 : 0;
        before += __builtin_popcount(peakBits[b]);
        const LF c = GatherLock(re, rank, first), sine = GatherLock(im, rank, first);
        StoreLock(theta + k, GatherLock(base, rank, first));
        LF xr, xi;
        Deinterleave(bins + k, &xr, &xi);
        std::memcpy(previous + k, bins + k, sizeof(SCplx) * lanes);
        Interleave(xr * c - xi * sine, xr * sine + xi * c, bins + k);
    }
    for (uint32_t k = full; k < n; ++k) {
        const uint32_t b = k / lanes, j = k % lanes;
        const auto upTo = static_cast<int32_t>(__builtin_popcount(peakBits[b] & ((2u << j) - 1)));
        const int32_t p = LockRank(before + upTo, static_cast<int32_t>((riseBits[b] >> j) & 1u), last);
        const float c = re[p], sine = im[p];
        theta[k] = base[p];
        previous[k] = bins[k];
        bins[k] = SCplx{bins[k].re * c - bins[k].im * sine, bins[k].re * sine + bins[k].im * c};
    }
    SplitSharedBins(step, count, re, im, centre, base);
}

#undef SONDRELL_LOCK_BITS

#undef SONDRELL_KERNEL_INLINE

}  // namespace

extern const VectorKernelTable SONDRELL_KERNEL_TABLE;
const VectorKernelTable SONDRELL_KERNEL_TABLE = {AdvancePhases, AdvanceLocked, WrapPhase, PolarToCart, WrappedPolarToCart, Magnitude};

}  // namespace sondrell
