/*
 * Splits the signal into fixed blocks that run on across calls and compares each finished block's
 * mean square with that of the blocks in a ring before it. Configure sets the block length and
 * empties the ring; Feed then carries a partial block's sum and fill from call to call, so the
 * block borders don't depend on how the signal is cut up.
 */
#include "dsp/OnsetDetector.h"

#include <algorithm>
#include <cstring>

#include <emmintrin.h>

namespace sondrell {

void OnsetDetector::Configure(uint32_t sampleRateHz) {
    // 44100 Hz gives 44 samples; the minimum of 1 keeps Feed's division and its loop's progress
    // valid at rates below 1000.
    blockLength = std::max<uint32_t>(1, sampleRateHz / 1000);
    blockFill = 0;
    blockSum = 0.0;
    std::fill(energies, energies + kBackgroundBlocks, 0.0);
    nextEnergy = 0;
}

namespace {
// The sum of squares of x[0..n), in four chains of additions: the lanes of
// ab (a, b) and cd (c, d), each adding every fourth square.
double SumOfSquares(const float* x, uint32_t n) {
    typedef double Pair __attribute__((vector_size(16)));
    Pair ab = {}, cd = {};
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 u = _mm_loadu_ps(x + i);
        // Widened before squaring: a float's square fits a double exactly, so only the additions
        // round.
        const Pair low = _mm_cvtps_pd(u), high = _mm_cvtps_pd(_mm_movehl_ps(u, u));
        ab += low * low;
        cd += high * high;
    }
    double a = ab[0];
    for (; i < n; ++i) a += static_cast<double>(x[i]) * x[i];
    return (a + ab[1]) + (cd[0] + cd[1]);
}
}  // namespace

uint32_t OnsetDetector::Feed(const float* samples, uint32_t count, uint8_t* marks) {
    if (marks != nullptr) std::memset(marks, 0, count);
    uint32_t first = count;
    const double backgroundSamples = static_cast<double>(kBackgroundBlocks) * blockLength;
    for (uint32_t i = 0; i < count;) {
        const uint32_t take = std::min(blockLength - blockFill, count - i);
        blockSum += SumOfSquares(samples + i, take);
        blockFill += take;
        i += take;
        if (blockFill < blockLength) break;
        double background = 0.0;
        for (const double energy : energies) background += energy;
        // Tested before the block enters the ring, so it never raises its own background. After a
        // lone click of energy E in silence, the next block needs over 30 * E / 20 = 1.5 E.
        const bool onset = blockSum / blockLength > kRise * background / backgroundSamples + kFloor;
        energies[nextEnergy] = blockSum;
        nextEnergy = (nextEnergy + 1) % kBackgroundBlocks;
        blockSum = 0.0;
        blockFill = 0;
        if (!onset) continue;
        // The block's samples that came in this call.
        const uint32_t start = i >= blockLength ? i - blockLength : 0;
        // With 44-sample blocks and 30 samples carried over, the block ends at i = 14 and start is
        // 0.
        first = std::min(first, start);
        if (marks != nullptr) std::memset(marks + start, 1, i - start);
    }
    return first;
}

}  // namespace sondrell
