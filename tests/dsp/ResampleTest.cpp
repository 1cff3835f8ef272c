// Linear-interpolation resampling and the transform order of a length.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/Resample.h"

namespace sondrell {
namespace {

// A ramp with a non-linear term, so interpolated values differ from samples.
std::vector<float> Source(int32_t count) {
    std::vector<float> source(static_cast<std::size_t>(count));
    // The quadratic term makes the slope grow along the ramp, so a read at a wrong position gives
    // a wrong value: source[0] is -3 and source[1] about -2.749.
    for (int32_t i = 0; i < count; ++i) source[static_cast<std::size_t>(i)] = 0.25f * static_cast<float>(i) + 0.001f * static_cast<float>(i * i) - 3.0f;
    return source;
}

// Output sample i (not the last) of Resample, element by element.
float SampleAt(const float* source, float step, int32_t i) {
    // The position is a fresh product with the already rounded float step. Adding the step up
    // sample by sample would gather rounding errors and drift away from it.
    const double x = static_cast<double>(i) * static_cast<double>(step);
    const int32_t k = static_cast<int32_t>(x);
    const double f = x - k;
    const double a = source[k];
    // At fraction 0 the sample itself is returned. The formula would also touch source[k + 1],
    // turn an infinite sample into NaN (infinity times 0) and could turn -0 into +0.
    return f == 0.0 ? source[k] : static_cast<float>(a + (static_cast<double>(source[k + 1]) - a) * f);
}

TEST(Resample, EqualCountsCopyExactly) {
    const std::vector<float> source = Source(1320);
    // No source value equals the prefill of -1, so an element left unwritten fails the comparison.
    std::vector<float> destination(1320, -1.0f);
    Resample(source.data(), 1320, destination.data(), 1320);
    EXPECT_EQ(source, destination);
}

TEST(Resample, SingleOutputIsTheLastInput) {
    const std::vector<float> source = Source(37);
    float destination = 0.0f;
    Resample(source.data(), 37, &destination, 1);
    EXPECT_EQ(source[36], destination);
}

TEST(Resample, LengtheningReadsAtSinglePrecisionSteps) {
    const std::vector<float> source = Source(1000);
    std::vector<float> destination(1320);
    Resample(source.data(), 1000, destination.data(), 1320);
    EXPECT_EQ(source[0], destination[0]);
    EXPECT_EQ(source[999], destination[1319]);

    const double step = static_cast<float>(1000.0 / 1320.0);  // rounded as the chain rounds it
    // The ratio has no exact binary form, so the float step and the double quotient differ, and
    // the exact comparisons that follow depend on which of them is used.
    EXPECT_NE(step, 1000.0 / 1320.0);
    EXPECT_GT(destination[1], source[0]);
    EXPECT_LT(destination[1], source[1]);
    // Output 1 reads at about 0.7576, inside the first interval: -3 + 0.251 * 0.7576 is about
    // -2.810.
    EXPECT_EQ(static_cast<float>(source[0] + (static_cast<double>(source[1]) - source[0]) * step), destination[1]);
    for (int32_t i = 0; i < 1319; ++i) {
        ASSERT_EQ(SampleAt(source.data(), static_cast<float>(step), i), destination[static_cast<std::size_t>(i)]) << i;
    }
}

// Every output sample, bit for bit, as the element-wise form gives it (the
// vector loop and the scalar tail alike), for lengthening and shortening,
// odd and even counts, and samples that are infinite, NaN or -0.
TEST(Resample, EveryCountMatchesTheElementWiseFormBitForBit) {
    std::vector<float> source = Source(1100);
    source[0] = std::numeric_limits<float>::infinity();  // read at fraction 0 by every count
    source[3] = std::numeric_limits<float>::infinity();
    source[40] = std::numeric_limits<float>::quiet_NaN();
    source[41] = -std::numeric_limits<float>::infinity();
    // A read exactly at sample 90 keeps the minus sign, while between samples 90 and 91 the sum -0
    // + 0 * f gives +0. The two results differ in their bits alone.
    source[90] = -0.0f;
    source[91] = -0.0f;
    for (int32_t sourceCount = 1; sourceCount <= 1024; sourceCount += 7) {
        for (const int32_t destinationCount : {1, 2, 3, 4, 5, 17, 256, 511, 700, 1023, 1024, 2047}) {
            if (sourceCount < destinationCount / 2) continue;  // would read source[sourceCount]
            std::vector<float> destination(static_cast<std::size_t>(destinationCount));
            Resample(source.data(), sourceCount, destination.data(), destinationCount);
            const float step = static_cast<float>(static_cast<double>(sourceCount) / destinationCount);
            for (int32_t i = 0; i < destinationCount; ++i) {
                // The last output is pinned to the last counted sample, whatever its computed
                // position: 8 samples to 4 would read source[6] there, but source[7] is expected.
                const float expected = i + 1 == destinationCount ? source[static_cast<std::size_t>(sourceCount) - 1]
                                                                 : SampleAt(source.data(), step, i);
                const float got = destination[static_cast<std::size_t>(i)];
                // Bytes are compared because NaN is unequal to itself and -0 equals +0 under the
                // floating-point comparison.
                ASSERT_EQ(0, std::memcmp(&expected, &got, sizeof got))
                    << sourceCount << " -> " << destinationCount << " at " << i << ": " << expected << " vs " << got;
            }
        }
    }
}

TEST(Resample, HalfRatioReadsNothingPastTheLastSample) {
    std::vector<float> source = Source(661);
    // With a step of 0.5, output 1317 reads between samples 658 and 659, and output 1318 falls
    // exactly on 659. Any use of sample 660, even with weight 0, would spread the NaN.
    source[660] = std::numeric_limits<float>::quiet_NaN();  // guard just past the counted samples
    std::vector<float> destination(1320);
    Resample(source.data(), 660, destination.data(), 1320);
    for (int32_t i = 0; i < 1320; ++i) {
        const float value = destination[static_cast<std::size_t>(i)];
        ASSERT_FALSE(std::isnan(value)) << i;
        if (i == 1319) {
            EXPECT_EQ(source[659], value);
        } else if (i % 2 == 0) {
            EXPECT_EQ(source[static_cast<std::size_t>(i / 2)], value) << i;
        } else {
            const double mid = 0.5 * (static_cast<double>(source[static_cast<std::size_t>(i / 2)]) +
                                      source[static_cast<std::size_t>(i / 2 + 1)]);
            EXPECT_EQ(static_cast<float>(mid), value) << i;
        }
    }
}

TEST(Resample, ShorteningKeepsBothEnds) {
    const std::vector<float> source = Source(512);
    std::vector<float> destination(256);
    Resample(source.data(), 512, destination.data(), 256);
    // The step is exactly 2, so output i falls on sample 2 * i. Output 255 would fall on 510,
    // hence its separate check.
    for (int32_t i = 0; i < 255; ++i) EXPECT_EQ(source[static_cast<std::size_t>(2 * i)], destination[static_cast<std::size_t>(i)]);
    EXPECT_EQ(source[511], destination[255]);
}

TEST(FftOrder, SmallestPowerOfTwoHoldingTheLength) {
    struct Case {
        uint32_t n;
        int32_t order;
    };
    // Lengths on both sides of a power of two pin the rounding up: 2048 still fits order 11, while
    // 2049 needs 12.
    const Case cases[] = {{1, 0},     {2, 1},     {3, 2},      {1764, 11},  {2048, 11},
                          {2049, 12}, {7056, 13}, {8192, 13},  {8193, 14},  {1u << 20, 20}};
    for (const Case& c : cases) EXPECT_EQ(c.order, FftOrder(c.n)) << c.n;
}

}  // namespace
}  // namespace sondrell
