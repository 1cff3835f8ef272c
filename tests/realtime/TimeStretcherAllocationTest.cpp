// The time stretcher's Write and Read allocate nothing: Configure has made
// every buffer and prepared the transform plans.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AllocationGuard.h"
#include "dsp/TimeStretcher.h"

namespace sondrell::test {
namespace {

class StretcherAllocation : public ::testing::TestWithParam<double> {};

TEST_P(StretcherAllocation, WriteAndReadAllocateNothing) {
    constexpr uint32_t rate = 44100, channels = 2, block = 512;
    TimeStretcher stretcher;
    stretcher.Configure(rate, channels, GetParam());
    // A tone with clicks, so that the onset runs are taken too.
    std::vector<float> left(2 * rate), right(2 * rate), outLeft(4096), outRight(4096);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = static_cast<float>(0.3 * std::sin(0.05 * static_cast<double>(i))) + (i % 11025 == 0 ? 0.6f : 0.0f);
        right[i] = -left[i];
    }
    float* outs[] = {outLeft.data(), outRight.data()};
    std::size_t calls = 0, produced = 0;
    {
        AllocationWatch watch;
        for (std::size_t at = 0; at < left.size(); at += block) {
            const float* ins[] = {left.data() + at, right.data() + at};
            for (uint32_t taken = 0; taken < block;) {
                const float* from[] = {ins[0] + taken, ins[1] + taken};
                taken += stretcher.Write(from, block - taken);
                produced += stretcher.Read(outs, 4096);
            }
        }
        calls = watch.Calls();
    }
    EXPECT_EQ(calls, 0u);
    EXPECT_GT(produced, 0u);
    EXPECT_GT(stretcher.OnsetFrames(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ratios, StretcherAllocation, ::testing::Values(0.25, 0.5, 1.5, 4.0));

}  // namespace
}  // namespace sondrell::test
