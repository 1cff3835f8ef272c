#pragma once
// Guards against samples that are NaN or infinite. [any thread]

#include <cmath>
#include <cstdint>

namespace sondrell {

// A sample that is NaN or infinite becomes silence; finite samples pass
// unchanged, bit for bit.
inline float FiniteOrZero(float sample) { return std::isfinite(sample) ? sample : 0.0f; }

// True when every value is finite: x - x is 0 for a finite x and NaN for an
// infinity or a NaN, and a NaN survives the sum.
inline bool AllFinite(const float* values, uint32_t count) {
    float probe = 0.0f;
    for (uint32_t i = 0; i < count; ++i) probe += values[i] - values[i];
    return probe == 0.0f;
}

}  // namespace sondrell
