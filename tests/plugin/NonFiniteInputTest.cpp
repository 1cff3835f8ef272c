// A bad sample from the host (NaN, an infinity, or a run of values near the
// float limit that overflow inside) must not silence a channel for the rest of
// the stream: the channel's output stays finite and comes back to the level of
// a clean run within a frame, the other channel is untouched, and the next
// stream on the same instance is clean.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "StreamHarness.h"
#include "plugin/EffectInstance.h"

namespace sondrell::test {
namespace {

constexpr uint32_t kRate = 44100;
constexpr std::size_t kLength = 4 * kRate;
constexpr std::size_t kBadAt = kRate;  // first bad sample

struct Setting {
    const char* name;
    int32_t pitch;
    int32_t timbre;
};

struct Injection {
    const char* name;
    float value;
    std::size_t runLength;
};

struct NonFiniteCase {
    Setting setting;
    Injection injection;
    friend std::ostream& operator<<(std::ostream& out, const NonFiniteCase& c) {
        return out << c.setting.name << ", " << c.injection.name;
    }
};

Signal Stream(EffectInstance* instance, const Signal& input) {
    SignalSource source;
    source.signal = input;
    return OpenAndStream(Linked(), instance, source, static_cast<uint32_t>(input.size()), kRate, 1024).output;
}

double Energy(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return sum;
}

class NonFiniteInput : public ::testing::TestWithParam<NonFiniteCase> {};

TEST_P(NonFiniteInput, ChannelRecoversWithinAFrame) {
    const NonFiniteCase& c = GetParam();
    // At the 16-bit scale hosts feed the module with.
    Signal input = HarmonicSignal(kLength, 2, kRate);
    for (auto& channel : input) {
        for (float& sample : channel) sample *= 32768.0f;
    }
    Signal bad = input;
    for (std::size_t i = 0; i < c.injection.runLength; ++i) bad[0][kBadAt + i] = c.injection.value;
    const std::size_t lastBad = kBadAt + c.injection.runLength - 1;

    auto instance = NewInstance();
    instance->Pitch = c.setting.pitch;
    instance->Timbre = c.setting.timbre;
    const Signal clean = Stream(instance.get(), input);
    const Signal processed = Stream(instance.get(), bad);
    ASSERT_EQ(processed[0].size(), kLength);

    for (std::size_t i = 0; i < kLength; ++i) ASSERT_TRUE(std::isfinite(processed[0][i])) << "sample " << i;
    EXPECT_EQ(processed[1], clean[1]) << "the other channel";

    // Back within one analysis frame (the longest window of any stage, 2048
    // samples at this rate) of the last bad sample having passed the chain.
    const std::size_t back = lastBad + 5496 + 2048;
    // The level, not the samples: the raising engine restarts its phases
    // there, and on close harmonics the overlap-add level depends on them.
    const double cleanEnergy = Energy(clean[0], back, kLength);
    const double ratioDb = 10.0 * std::log10(Energy(processed[0], back, kLength) / cleanEnergy);
    EXPECT_LT(std::fabs(ratioDb), 6.0) << "from sample " << back;
    for (std::size_t from = back; from + 2048 <= kLength; from += 2048) {
        ASSERT_GT(Energy(processed[0], from, from + 2048), 0.01 * Energy(clean[0], from, from + 2048))
            << "a gap at " << from;
    }
    // Before the bad samples arrive nothing differs.
    for (std::size_t i = 0; i + 8192 < kBadAt; ++i) ASSERT_EQ(processed[0][i], clean[0][i]) << i;

    const Signal after = Stream(instance.get(), input);
    EXPECT_EQ(after, clean) << "the next stream";
}

const Setting kSettings[] = {{"lowering", -50, 0}, {"neutral", 0, 0}, {"raising", 50, 0},
                             {"octaveUp", 100, 0}, {"timbre", 0, 30}};
const Injection kInjections[] = {
    {"nanOnce", std::numeric_limits<float>::quiet_NaN(), 1},
    {"nanRun", std::numeric_limits<float>::quiet_NaN(), 300},
    {"plusInfinityOnce", std::numeric_limits<float>::infinity(), 1},
    {"minusInfinityRun", -std::numeric_limits<float>::infinity(), 300},
    {"maximumRun", FLT_MAX, 100},
    {"minusMaximumRun", -FLT_MAX, 100},
};

std::vector<NonFiniteCase> AllCases() {
    std::vector<NonFiniteCase> cases;
    for (const Setting& s : kSettings) {
        for (const Injection& j : kInjections) cases.push_back({s, j});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, NonFiniteInput, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<NonFiniteCase>& testInfo) {
                             return std::string(testInfo.param.setting.name) + "_" + testInfo.param.injection.name;
                         });

}  // namespace
}  // namespace sondrell::test
