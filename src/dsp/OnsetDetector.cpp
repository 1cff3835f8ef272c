#include "dsp/OnsetDetector.h"

#include <algorithm>
#include <cstring>

namespace sondrell {

void OnsetDetector::Configure(uint32_t sampleRateHz, uint32_t longestCount) {
    blockLength = std::max<uint32_t>(1, sampleRateHz / 1000);
    sums.Allocate(std::size_t{ContextLength()} + longestCount + 1);
}

uint32_t OnsetDetector::Find(const float* before, const float* samples, uint32_t count, uint8_t* marks) {
    const uint32_t context = ContextLength();
    const uint32_t b = blockLength;
    double* sum = sums.Data();
    sum[0] = 0.0;
    for (uint32_t i = 0; i < context; ++i) sum[i + 1] = sum[i] + static_cast<double>(before[i]) * before[i];
    for (uint32_t i = 0; i < count; ++i) sum[context + i + 1] = sum[context + i] + static_cast<double>(samples[i]) * samples[i];
    if (marks != nullptr) std::memset(marks, 0, count);
    uint32_t first = count;
    for (uint32_t start = 0; start < count; start += b) {
        const uint32_t end = std::min(start + b, count);
        // Positions in the sums: the block, and the context just before it.
        const uint32_t at = context + start;
        const double block = (sum[context + end] - sum[at]) / (end - start);
        const double background = (sum[at] - sum[at - context]) / context;
        if (!(block > kRise * background + kFloor)) continue;
        if (first == count) first = start;
        if (marks == nullptr) break;
        std::memset(marks + start, 1, end - start);
    }
    return first;
}

}  // namespace sondrell
