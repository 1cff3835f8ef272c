#pragma once
// Guards against samples that are NaN or infinite. [any thread]

#include <cmath>
#include <cstdint>
#include <cstring>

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

// True when every value is finite: no value has all its exponent bits set.
// Four at a time, with no chain of additions from one value to the next.
inline bool AllFinite(const float* values, uint32_t count) {
    uint32_t i = 0;
    uint32_t notFinite = 0;
#if defined(__SSE2__)
    const __m128i exponent = _mm_set1_epi32(0x7f800000);
    __m128i any = _mm_setzero_si128();
    for (; i + 4 <= count; i += 4) {
        const __m128i bits = _mm_castps_si128(_mm_loadu_ps(values + i));
        any = _mm_or_si128(any, _mm_cmpeq_epi32(_mm_and_si128(bits, exponent), exponent));
    }
    notFinite = static_cast<uint32_t>(_mm_movemask_epi8(any));
#endif
    for (; i < count; ++i) {
        uint32_t bits;
        std::memcpy(&bits, values + i, sizeof bits);
        notFinite |= static_cast<uint32_t>((bits & 0x7f800000u) == 0x7f800000u);
    }
    return notFinite == 0;
}

}  // namespace sondrell
