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

#include <cstdint>
#include <cstring>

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

// Lane orders for __builtin_shufflevector (GCC 12 and Clang).
#if SONDRELL_KERNEL_LANES == 2
#define SONDRELL_EVEN 0, 2
#define SONDRELL_ODD 1, 3
#define SONDRELL_INTERLEAVE_LOW 0, 2
#define SONDRELL_INTERLEAVE_HIGH 1, 3
#elif SONDRELL_KERNEL_LANES == 4
#define SONDRELL_EVEN 0, 2, 4, 6
#define SONDRELL_ODD 1, 3, 5, 7
#define SONDRELL_INTERLEAVE_LOW 0, 4, 1, 5
#define SONDRELL_INTERLEAVE_HIGH 2, 6, 3, 7
#else
#error "SONDRELL_KERNEL_LANES must be 2 or 4"
#endif

SONDRELL_KERNEL_INLINE VF LoadF(const float* p) {
    VF v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
SONDRELL_KERNEL_INLINE void StoreF(float* p, VF v) { std::memcpy(p, &v, sizeof v); }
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

// Bins k..k+kLanes-1 of an interleaved spectrum as real and imaginary parts.
SONDRELL_KERNEL_INLINE void Deinterleave(const SCplx* x, VF* re, VF* im) {
    const float* f = reinterpret_cast<const float*>(x);
    const VF a = LoadF(f), b = LoadF(f + kLanes);
    *re = __builtin_shufflevector(a, b, SONDRELL_EVEN);
    *im = __builtin_shufflevector(a, b, SONDRELL_ODD);
}

SONDRELL_KERNEL_INLINE void Interleave(VF re, VF im, SCplx* x) {
    float* f = reinterpret_cast<float*>(x);
    StoreF(f, __builtin_shufflevector(re, im, SONDRELL_INTERLEAVE_LOW));
    StoreF(f + kLanes, __builtin_shufflevector(re, im, SONDRELL_INTERLEAVE_HIGH));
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

#undef SONDRELL_KERNEL_INLINE
#undef SONDRELL_EVEN
#undef SONDRELL_ODD
#undef SONDRELL_INTERLEAVE_LOW
#undef SONDRELL_INTERLEAVE_HIGH

}  // namespace

extern const VectorKernelTable SONDRELL_KERNEL_TABLE;
const VectorKernelTable SONDRELL_KERNEL_TABLE = {AdvancePhases, WrapPhase, PolarToCart, WrappedPolarToCart, Magnitude};

}  // namespace sondrell
