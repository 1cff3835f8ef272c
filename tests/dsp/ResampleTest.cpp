// Linear-interpolation resampling and the transform order of a length.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "dsp/Resample.h"

namespace sondrell {
namespace {

// A ramp with a non-linear term, so interpolated values differ from samples.
std::vector<float> Source(int32_t count) {
    std::vector<float> source(static_cast<std::size_t>(count));
    for (int32_t i = 0; i < count; ++i) source[static_cast<std::size_t>(i)] = 0.25f * static_cast<float>(i) + 0.001f * static_cast<float>(i * i) - 3.0f;
    return source;
}

TEST(Resample, EqualCountsCopyExactly) {
    const std::vector<float> source = Source(1320);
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
    EXPECT_NE(step, 1000.0 / 1320.0);
    EXPECT_GT(destination[1], source[0]);
    EXPECT_LT(destination[1], source[1]);
    EXPECT_EQ(static_cast<float>(source[0] + (static_cast<double>(source[1]) - source[0]) * step), destination[1]);
    for (int32_t i = 0; i < 1319; ++i) {
        const double x = i * step;
        const int32_t k = static_cast<int32_t>(x);
        const double f = x - k;
        const double a = source[static_cast<std::size_t>(k)];
        const float expected =
            f == 0.0 ? source[static_cast<std::size_t>(k)]
                     : static_cast<float>(a + (static_cast<double>(source[static_cast<std::size_t>(k) + 1]) - a) * f);
        ASSERT_EQ(expected, destination[static_cast<std::size_t>(i)]) << i;
    }
}

TEST(Resample, HalfRatioReadsNothingPastTheLastSample) {
    std::vector<float> source = Source(661);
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
    for (int32_t i = 0; i < 255; ++i) EXPECT_EQ(source[static_cast<std::size_t>(2 * i)], destination[static_cast<std::size_t>(i)]);
    EXPECT_EQ(source[511], destination[255]);
}

TEST(FftOrder, SmallestPowerOfTwoHoldingTheLength) {
    struct Case {
        uint32_t n;
        int32_t order;
    };
    const Case cases[] = {{1, 0},     {2, 1},     {3, 2},      {1764, 11},  {2048, 11},
                          {2049, 12}, {7056, 13}, {8192, 13},  {8193, 14},  {1u << 20, 20}};
    for (const Case& c : cases) EXPECT_EQ(c.order, FftOrder(c.n)) << c.n;
}

}  // namespace
}  // namespace sondrell
