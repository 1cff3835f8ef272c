#pragma once
// Shared helpers of the voice chain: linear-interpolation resampling of a
// block, and the order of the smallest power-of-two transform holding n values.

#include <cstdint>

namespace sondrell {

// Writes exactly destinationCount samples read from source at positions
// i * step (step = sourceCount / destinationCount, rounded to single
// precision); the last output sample is always source[sourceCount - 1].
// Requires sourceCount >= 1, destinationCount >= 1 and no overlap. When
// sourceCount < destinationCount / 2, source[sourceCount] is read too.
// Allocates nothing.
void Resample(const float* source, int32_t sourceCount, float* destination, int32_t destinationCount);

// The smallest k >= 0 with 2^k >= n; requires n >= 1.
int32_t FftOrder(uint32_t n);

}  // namespace sondrell
