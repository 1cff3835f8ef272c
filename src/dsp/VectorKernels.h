#pragma once
// Vector forms of the per-bin loops that dominate the phase vocoder, for the
// instruction sets this processor offers: SSE2 (always; the baseline of every
// build) and, in the native x86-64 module, AVX2 with FMA, chosen at run time.
//
// Every kernel gives bit for bit the result of its element-wise form in
// PhaseMath.h (the locked step: of its bin-by-bin form) on every path: the same IEEE operations in the same order (the
// AVX2 code is compiled with -ffp-contract=off, so no multiply-add is fused
// behind its back), and where a faster formula is used (the sine and cosine,
// whose polynomials the AVX2 path evaluates with FMA) it is checked per
// element against the rounding of the float it is stored in, and the element
// is recomputed with the C library whenever the check cannot prove them
// equal.
//
// Path selection: on first use, the best path the processor supports, unless
// the environment variable SONDRELL_VECTOR_ISA names another ("sse2" or
// "avx2"; a path the processor lacks is ignored). SelectVectorIsa changes it
// (tests and benchmarks).
// Thread safety: the kernels may run on any number of threads at once;
// SelectVectorIsa must not run while a kernel does.

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dsp/Nsp.h"

namespace sondrell {

enum class VectorIsa { Sse2, Avx2 };

// True when this build has the path and this processor can run it.
bool VectorIsaAvailable(VectorIsa isa);
// The path the kernels take now.
VectorIsa ActiveVectorIsa();
const char* VectorIsaName(VectorIsa isa);
inline const char* VectorIsaName() { return VectorIsaName(ActiveVectorIsa()); }
// Makes the kernels take isa from now on; false (nothing changed) when it is
// not available.
bool SelectVectorIsa(VectorIsa isa);

// The raising engine's per-bin step over n bins, for each bin k (PhaseMath.h):
// magnitudes[k] = MagnitudeOne(X), AdvanceOnePhase(X, magnitudes[k], ...)
// on previous[k] and synthesis[k], then spectrum[k] = PolarToCartOne(
// magnitudes[k], synthesis[k]): X in, the new bin out.
struct PhaseAdvance {
    const float* arcsineTable;  // kPhaseArcsineSteps + 1 entries
    const float* arcsinePairs;  // entries i and i + 1 at 2i and 2i + 1, i < kPhaseArcsineSteps
    SCplx* spectrum;            // n bins: the analysed ones in, the synthesised ones out
    float* magnitudes;          // n, written
    const float* advance;       // radians per analysis hop
    float stretch;
    float* previous;   // radians
    float* synthesis;  // radians
    float* scratch;    // n floats, overwritten
    double* trigScratch;  // 2n doubles, overwritten
    uint32_t n;
};
void AdvancePhasesKernel(const PhaseAdvance& step);
// The raising engine's locked step (RaisingEngine::AdvanceLocked) over n
// bins: the spectral peaks' turns advanced, every bin turned by its peak's,
// the bins between two close peaks split between the two turns.
// Single precision, the same operations in the same order on every path.
struct LockedAdvance {
    SCplx* spectrum;   // n bins: X in, Y out
    SCplx* previous;   // n: the previous frame's X in, this frame's out
    float* theta;      // n: each bin's turn, radians, read at the peaks and rewritten
    float* power;      // n + 16, overwritten
    uint32_t* peaks;   // n + 8, overwritten
    uint8_t* masks;    // 2 (n / 4 + 2), overwritten
    float* scratch;    // 4 (n + 8), overwritten
    uint32_t n;
    uint32_t transformSize;  // S, a power of 2
    uint32_t analysisHop;    // e, the hop between the previous frame and this one
    uint32_t synthesisHop;   // h
};
void AdvanceLockedKernel(const LockedAdvance& step);
// values[k] = WrapOne(values[k]), k = 0..n-1.
void WrapPhaseKernel(float* values, uint32_t n);
// dst[k] = PolarToCartOne(mag[k], phase[k]), any phase.
void PolarToCartKernel(const float* mag, const float* phase, SCplx* dst, uint32_t n);
// The same for phases known to be wrapped (|phase| <= 4, or NaN) and
// magnitudes known to be +0 or more (or NaN): the form the phase step uses,
// with a shorter reduction and one error bound for both products.
void WrappedPolarToCartKernel(const float* mag, const float* phase, SCplx* dst, uint32_t n);
// mag[k] = MagnitudeOne(src[k]).
void MagnitudeKernel(const SCplx* src, float* mag, uint32_t n);
// The sum of squares of x[0..n), in double precision, in four chains of
// additions (the same on every path: no vector reassociation).
inline double SumOfSquares(const float* x, uint32_t n) {
    uint32_t i = 0;
#if defined(__SSE2__)
    // The chains as the lanes of two pairs of doubles: the same additions.
    typedef double Pair __attribute__((vector_size(16)));
    Pair ab = {}, cd = {};
    for (; i + 4 <= n; i += 4) {
        const __m128 u = _mm_loadu_ps(x + i);
        const Pair low = _mm_cvtps_pd(u), high = _mm_cvtps_pd(_mm_movehl_ps(u, u));
        ab += low * low;
        cd += high * high;
    }
    double a = ab[0];
    const double b = ab[1], c = cd[0], d = cd[1];
#else
    double a = 0.0, b = 0.0, c = 0.0, d = 0.0;
    for (; i + 4 <= n; i += 4) {
        a += static_cast<double>(x[i]) * x[i];
        b += static_cast<double>(x[i + 1]) * x[i + 1];
        c += static_cast<double>(x[i + 2]) * x[i + 2];
        d += static_cast<double>(x[i + 3]) * x[i + 3];
    }
#endif
    for (; i < n; ++i) a += static_cast<double>(x[i]) * x[i];
    return (a + b) + (c + d);
}

// One path's kernels (defined by VectorKernelsSse2.cpp and VectorKernelsAvx2.cpp).
struct VectorKernelTable {
    void (*advancePhases)(const PhaseAdvance& step);
    void (*advanceLocked)(const LockedAdvance& step);
    void (*wrapPhase)(float* values, uint32_t n);
    void (*polarToCart)(const float* mag, const float* phase, SCplx* dst, uint32_t n);
    void (*wrappedPolarToCart)(const float* mag, const float* phase, SCplx* dst, uint32_t n);
    void (*magnitude)(const SCplx* src, float* mag, uint32_t n);
};

}  // namespace sondrell
