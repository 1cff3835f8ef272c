// Squared-sine crossfade windows.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/WindowBuffer.h"

namespace sondrell {
namespace {

constexpr double kPi = 3.14159265358979323846;

// For N coefficients the falling window is cos²(π(2i+1)/(4N)). With N = 4 the divisor is 16, so i
// = 0 gives cos²(π/16) = 0.962 and i = 3 gives cos²(7π/16) = 0.038. The rounded literals check the
// formula independently, and the rising window must be the exact mirror image, bit for bit.
TEST(WindowBuffer, FourCoefficientsFallingAndRising) {
    WindowBuffer falling, rising;
    falling.Build(4, WindowShape::Falling);
    rising.Build(4, WindowShape::Rising);
    ASSERT_EQ(4u, falling.Length());
    const double expected[4] = {0.962, 0.691, 0.309, 0.038};
    for (int i = 0; i < 4; ++i) {
        const double c = std::cos(kPi * (2 * i + 1) / 16.0);
        EXPECT_NEAR(c * c, falling.Coefficients()[i], 1e-7) << i;
        EXPECT_NEAR(expected[i], falling.Coefficients()[i], 5e-4) << i;
        EXPECT_EQ(falling.Coefficients()[i], rising.Coefficients()[3 - i]) << i;
    }
}

TEST(WindowBuffer, PairSumsToOneAndCrossfades) {
    for (uint32_t n : {1u, 4u, 37u, 1024u}) {
        WindowBuffer falling, rising;
        falling.Build(n, WindowShape::Falling);
        rising.Build(n, WindowShape::Rising);
        std::vector<float> first(n), second(n), same(n, 0.7f), sameFaded(n), sum(n);
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_NEAR(1.0, static_cast<double>(falling.Coefficients()[i]) + rising.Coefficients()[i], 2e-7) << n;
            // The half-step offset keeps the angle strictly between 0 and π/2, so both bounds are
            // strict. Even at n = 1024 the first value is about 1 - 5.9e-7, which a float still
            // tells apart from 1.
            EXPECT_GT(falling.Coefficients()[i], 0.0f);
            EXPECT_LT(falling.Coefficients()[i], 1.0f);
            first[i] = 1.0f;
            second[i] = -1.0f;
        }
        falling.Apply(first.data());
        rising.Apply(second.data());
        // Must run before the in-place Apply on the next line, which overwrites the samples both
        // fades start from.
        falling.ApplyTo(same.data(), sameFaded.data());
        rising.Apply(same.data());
        for (uint32_t i = 0; i < n; ++i) sum[i] = same[i] + sameFaded[i];
        for (uint32_t i = 0; i < n; ++i) EXPECT_NEAR(0.7f, sum[i], 2e-7f) << n;
        // With n = 1 both coefficients are cos²(π/4) = 0.5, so +1 and -1 cancel and there is no
        // sign to check.
        if (n > 1) {
            EXPECT_GT(first[0] + second[0], 0.0f);           // starts as the first stretch
            EXPECT_LT(first[n - 1] + second[n - 1], 0.0f);   // ends as the second
        }
    }
}

TEST(WindowBuffer, ApplyToLeavesTheSource) {
    WindowBuffer falling;
    falling.Build(8, WindowShape::Falling);
    std::vector<float> source(8, 2.0f), destination(8, 0.0f);
    falling.ApplyTo(source.data(), destination.data());
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(2.0f, source[static_cast<std::size_t>(i)]);
        // Exact comparison holds because doubling a float of this size does not round.
        EXPECT_EQ(2.0f * falling.Coefficients()[i], destination[static_cast<std::size_t>(i)]);
    }
}

TEST(WindowBuffer, RebuildKeepsOrReplacesTheArray) {
    WindowBuffer window;
    window.Build(64, WindowShape::Rising);
    const float* first = window.Coefficients();
    window.Build(64, WindowShape::Rising);
    EXPECT_EQ(first, window.Coefficients());

    // Same length but another shape must recompute: the first value goes from about 0.00015 to
    // 0.99985.
    window.Build(64, WindowShape::Falling);
    EXPECT_EQ(WindowShape::Falling, window.Shape());
    EXPECT_GT(window.Coefficients()[0], 0.99f);
    window.Build(32, WindowShape::Falling);
    EXPECT_EQ(32u, window.Length());
    const double c = std::cos(kPi / 128.0);
    EXPECT_NEAR(c * c, window.Coefficients()[0], 1e-7);
}

}  // namespace
}  // namespace sondrell
