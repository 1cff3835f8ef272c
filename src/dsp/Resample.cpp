#include "dsp/Resample.h"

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
    for (int32_t i = 0; i + 1 < destinationCount; ++i) {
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
