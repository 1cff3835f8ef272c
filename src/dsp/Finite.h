#pragma once
// Guards against samples that are NaN or infinite. [any thread]

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sondrell {

// A sample that is NaN or infinite becomes silence; finite samples pass
// unchanged, bit for bit.
inline float FiniteOrZero(float sample) { return std::isfinite(sample) ? sample : 0.0f; }

#if defined(__SSE2__)
// FiniteOrZero of four samples: a sample whose exponent bits are all ones is
// NaN or infinite, and becomes +0.
inline __m128 FiniteOrZero4(__m128 samples) {
    const __m128i exponent = _mm_set1_epi32(0x7f800000);
    const __m128i notFinite = _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(samples), exponent), exponent);
    return _mm_andnot_ps(_mm_castsi128_ps(notFinite), samples);
}
#endif

// True when every value is finite: x - x is 0 for a finite x and NaN for an
// infinity or a NaN, and a NaN survives the sum.
inline bool AllFinite(const float* values, uint32_t count) {
    float probe = 0.0f;
    for (uint32_t i = 0; i < count; ++i) probe += values[i] - values[i];
    return probe == 0.0f;
}

}  // namespace sondrell
