#include "dsp/Resample.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstring>

namespace sondrell {

void Resample(const float* source, int32_t sourceCount, float* destination, int32_t destinationCount) {
    if (sourceCount == destinationCount) {
        // The step is exactly 1 and every fraction 0: an exact copy.
        std::memcpy(destination, source, sizeof(float) * static_cast<std::size_t>(destinationCount));
        return;
    }
    const float step = static_cast<float>(static_cast<double>(sourceCount) / destinationCount);
    int32_t i = 0;
#if defined(__SSE2__)
    // Two samples at a time, the same double operations as the loop below.
    // Where the fraction is 0 the sample is copied and the next one is not
    // read (so nothing beyond what the loop below reads is read).
    const __m128d stepTwice = _mm_set1_pd(static_cast<double>(step));
    __m128d position = _mm_set_pd(1.0, 0.0);
    for (; i + 2 < destinationCount; i += 2) {
        const __m128d x = _mm_mul_pd(position, stepTwice);
        position = _mm_add_pd(position, _mm_set1_pd(2.0));
        const __m128i k = _mm_cvttpd_epi32(x);
        const __m128d f = _mm_sub_pd(x, _mm_cvtepi32_pd(k));
        const __m128d atSample = _mm_cmpeq_pd(f, _mm_setzero_pd());
        const int32_t k0 = _mm_cvtsi128_si32(k);
        const int32_t k1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(k, 1));
        const int32_t exact = _mm_movemask_pd(atSample);
        const __m128 here = _mm_setr_ps(source[k0], source[k1], 0.0f, 0.0f);
        const __m128 next = _mm_setr_ps(source[k0 + ((exact & 1) == 0)], source[k1 + ((exact & 2) == 0)], 0.0f, 0.0f);
        const __m128d a = _mm_cvtps_pd(here);
        const __m128 between = _mm_cvtpd_ps(_mm_add_pd(a, _mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(next), a), f)));
        const __m128 copy = _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castpd_si128(atSample), 0x08));
        const __m128 chosen = _mm_or_ps(_mm_and_ps(copy, here), _mm_andnot_ps(copy, between));
        _mm_storel_pi(reinterpret_cast<__m64*>(destination + i), chosen);
    }
#endif
    for (; i + 1 < destinationCount; ++i) {
        const double x = static_cast<double>(i) * static_cast<double>(step);
        const int32_t k = static_cast<int32_t>(x);
        const double f = x - k;
        if (f == 0.0) {
            destination[i] = source[k];
        } else {
            const double a = source[k];
            destination[i] = static_cast<float>(a + (static_cast<double>(source[k + 1]) - a) * f);
        }
    }
    destination[destinationCount - 1] = source[sourceCount - 1];
}

int32_t FftOrder(uint32_t n) {
    int32_t k = 0;
    while ((uint64_t{1} << k) < n) ++k;
    return k;
}

}  // namespace sondrell
