// The lowering engine's cut search only works at 16-bit scale, which is why
// the sondrell command feeds the module at that scale.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <vector>

#include "SeamMeasure.h"

namespace {

std::vector<float> ExampleVoice(int* sampleRate) {
    SF_INFO info{};
    SNDFILE* file = sf_open(SONDRELL_EXAMPLE_VOICE, SFM_READ, &info);
    if (file == nullptr || info.channels != 1) return {};
    std::vector<float> samples(static_cast<std::size_t>(info.frames));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    *sampleRate = info.samplerate;
    return samples;
}

class SeamTest : public ::testing::TestWithParam<float> {};

TEST_P(SeamTest, CutsFollowTheWaveformOnlyAtSixteenBitScale) {
    int rate = 0;
    const std::vector<float> voice = ExampleVoice(&rate);
    ASSERT_FALSE(voice.empty());
    const auto unit = sondrell::measure::MeasureSeams(voice, static_cast<uint32_t>(rate), GetParam(), 1.0f);
    const auto scaled = sondrell::measure::MeasureSeams(voice, static_cast<uint32_t>(rate), GetParam(), 32768.0f);
    ASSERT_GT(unit.cuts, 50u);
    ASSERT_GT(scaled.cuts, 50u);
    // Every difference of samples within +-1.0 truncates to 0.
    EXPECT_EQ(unit.cutsAwayFromStart, 0u);
    EXPECT_GT(scaled.ShareAwayFromStart(), 0.5);
    EXPECT_LT(scaled.meanMismatch, unit.meanMismatch);
}

INSTANTIATE_TEST_SUITE_P(LoweringFactors, SeamTest, ::testing::Values(0.75f, 0.5f));

}  // namespace
