// The whole chain against its stored references (references/, regenerated
// only by scripts/bless-golden.sh), through the module's exports, in every
// build tree: the Windows module under Wine must match what the native module
// stored.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "GoldenChain.h"
#include "TestModule.h"

namespace {

using sondrell::golden::GoldenCase;

std::string ReferencePath(const std::string& name) { return std::string(SONDRELL_GOLDEN_DIR) + "/" + name + ".txt"; }

using sondrell::test::TheModule;

class GoldenChain : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenChain, MatchesItsReference) {
    const GoldenCase& setting = GetParam();
    ASSERT_TRUE(TheModule().loaded) << TheModule().error;
    const sondrell::host::ModuleApi& api = TheModule().api;
    std::string error;

    std::string header;
    std::vector<float> input, reference;
    ASSERT_TRUE(sondrell::golden::ReadSamples(ReferencePath("input"), &header, &input));
    ASSERT_EQ(header, sondrell::golden::InputHeader()) << "the input signal changed: bless again";
    ASSERT_EQ(input.size(), sondrell::golden::kLengthSamples);
    ASSERT_TRUE(sondrell::golden::ReadSamples(ReferencePath(setting.name), &header, &reference));
    ASSERT_EQ(header, sondrell::golden::CaseHeader(setting)) << "the setting changed: bless again";

    std::vector<float> output;
    const std::string preset = std::filesystem::absolute(std::string("golden_") + setting.name + ".ini").string();
    ASSERT_TRUE(sondrell::golden::Process(api, setting, input, preset, &output, &error)) << error;
    ASSERT_EQ(output.size(), reference.size());

    double worst = 0.0;
    std::size_t worstAt = 0, identical = 0;
    for (std::size_t i = 0; i < output.size(); ++i) {
        ASSERT_TRUE(std::isfinite(output[i])) << "sample " << i;
        const double difference = std::abs(double{output[i]} - reference[i]);
        if (difference > worst) {
            worst = difference;
            worstAt = i;
        }
        if (output[i] == reference[i]) ++identical;
    }
    std::printf("%s: worst difference %.3g at sample %zu; %zu of %zu samples identical\n", setting.name, worst,
                worstAt, identical, output.size());
    // Float storage throughout, so the same chain built with another compiler,
    // C library or FFT code path differs by float rounding only: a few ulps
    // of samples that stay below 1 (an ulp below 1 is at most 6e-8). A changed
    // algorithm moves samples by orders of magnitude more.
    EXPECT_LE(worst, 1e-5) << "sample " << worstAt << ": " << output[worstAt] << " instead of "
                           << reference[worstAt];
}

INSTANTIATE_TEST_SUITE_P(Settings, GoldenChain, ::testing::ValuesIn(sondrell::golden::kGoldenCases),
                         [](const ::testing::TestParamInfo<GoldenCase>& testInfo) { return testInfo.param.name; });

}  // namespace
