// The guards against non-finite samples: every position of a block (the
// vector part and the tail), every kind of non-finite value, and the finite
// extremes that must pass.

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "dsp/Finite.h"

namespace sondrell {
namespace {

TEST(AllFinite, FindsOneNonFiniteValueAnywhere) {
    const float kinds[] = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN()};
    for (uint32_t count = 1; count <= 11; ++count) {
        for (uint32_t at = 0; at < count; ++at) {
            for (const float bad : kinds) {
                std::vector<float> values(count, 1.0f);
                values[at] = bad;
                EXPECT_FALSE(AllFinite(values.data(), count)) << "count " << count << " at " << at;
                EXPECT_TRUE(AllFinite(values.data(), at)) << "count " << at;
            }
        }
    }
}

TEST(AllFinite, PassesEveryFiniteExtreme) {
    const std::vector<float> values = {0.0f, -0.0f, std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                                       std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::min(),
                                       1.0e-40f, 3.0e38f, -1.0f};
    EXPECT_TRUE(AllFinite(values.data(), static_cast<uint32_t>(values.size())));
    EXPECT_TRUE(AllFinite(nullptr, 0));
}

}  // namespace
}  // namespace sondrell
