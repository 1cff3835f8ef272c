#include "dsp/PitchPeriodAnalyser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "dsp/Resample.h"

namespace sondrell {
namespace {

std::vector<float> PulseTrain(uint32_t n, uint32_t period, uint32_t phase = 0) {
    std::vector<float> samples(n, 0.0f);
    for (uint32_t j = phase; j < n; j += period) samples[j] = 1.0f;
    return samples;
}

std::vector<uint32_t> Find(PitchPeriodAnalyser& analyser, const std::vector<float>& samples, uint32_t maxLag,
                           uint32_t minLag) {
    const uint32_t* periods = nullptr;
    const uint32_t count =
        analyser.FindPeriods(samples.data(), static_cast<uint32_t>(samples.size()), maxLag, minLag, &periods);
    return std::vector<uint32_t>(periods, periods + count);
}

TEST(PitchPeriodAnalyser, AutocorrelationMatchesDirectSum) {
    // Reference: the direct sum over products, in double precision. The
    // inverse transform's 1/N makes the transform result the plain sum.
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    const uint32_t n = 1000;
    std::vector<float> samples(n);
    for (float& s : samples) s = uniform(generator);

    PitchPeriodAnalyser analyser;
    analyser.Autocorrelate(samples.data(), n);
    ASSERT_EQ(analyser.TransformOrder(), 11);
    const float* correlation = analyser.TimeBuffer();

    double energy = 0.0;
    for (float s : samples) energy += static_cast<double>(s) * s;
    const double tolerance = energy * 1e-5;  // float transforms of size 2048
    for (uint32_t lag = 0; lag < n; ++lag) {
        double sum = 0.0;
        for (uint32_t j = 0; j + lag < n; ++j) sum += static_cast<double>(samples[j]) * samples[j + lag];
        ASSERT_NEAR(correlation[lag], sum, tolerance) << "lag " << lag;
    }
    // Zero padding: no circular wrap for lags n .. 2^k - n.
    for (uint32_t lag = n; lag <= 2048 - n; ++lag) ASSERT_NEAR(correlation[lag], 0.0, tolerance) << lag;
}

struct PulseCase {
    uint32_t period;
    uint32_t phase;
    uint32_t minLag;
    uint32_t maxLag;
};

class PitchPeriodPulseTrain : public ::testing::TestWithParam<PulseCase> {};

TEST_P(PitchPeriodPulseTrain, FindsThePeriodAndItsExactMultiples) {
    const PulseCase c = GetParam();
    const uint32_t n = 3528;
    PitchPeriodAnalyser analyser;
    const std::vector<uint32_t> periods = Find(analyser, PulseTrain(n, c.period, c.phase), c.maxLag, c.minLag);
    ASSERT_EQ(periods.size(), c.maxLag / c.period);
    for (std::size_t i = 0; i < periods.size(); ++i) EXPECT_EQ(periods[i], (i + 1) * c.period) << "entry " << i;
}

INSTANTIATE_TEST_SUITE_P(Periods, PitchPeriodPulseTrain,
                         ::testing::Values(PulseCase{88, 0, 88, 3000}, PulseCase{100, 3, 88, 3000},
                                           PulseCase{147, 50, 88, 2500}, PulseCase{441, 0, 88, 3000},
                                           PulseCase{1000, 17, 88, 3000}, PulseCase{660, 0, 300, 2000},
                                           PulseCase{20, 1, 16, 640}));

TEST(PitchPeriodAnalyser, ConstantAndSilentInputGiveTheMinimumLag) {
    // The autocorrelation of a constant falls with the lag, so the first lag
    // of every window wins; silence is all ties, which the lowest lag wins.
    const uint32_t n = 3528, minLag = 88, maxLag = 5461;
    for (float value : {0.75f, 0.0f}) {
        PitchPeriodAnalyser analyser;
        const std::vector<uint32_t> periods = Find(analyser, std::vector<float>(n, value), maxLag, minLag);
        ASSERT_EQ(periods.size(), maxLag / minLag) << value;
        EXPECT_EQ(periods[0], minLag);
        for (std::size_t i = 1; i < periods.size(); ++i) {
            // Within the autocorrelation's support the first of each window wins.
            if (i * minLag + minLag / 2 + minLag < n) {
                EXPECT_EQ(periods[i], i * minLag + minLag / 2) << i;
            }
        }
        for (std::size_t i = 1; i < periods.size(); ++i) EXPECT_GT(periods[i], periods[i - 1]);
    }
}

TEST(PitchPeriodAnalyser, EqualMaximaResolveToTheLowerLag) {
    // The transform of silence is exactly 0, so every lag ties: the
    // fundamental is minLag and each further entry the start of its window.
    PitchPeriodAnalyser analyser;
    const uint32_t minLag = 30;
    const std::vector<uint32_t> periods = Find(analyser, std::vector<float>(640, 0.0f), 1365, minLag);
    ASSERT_EQ(periods.size(), 1365u / minLag);
    EXPECT_EQ(periods[0], minLag);
    for (std::size_t i = 1; i < periods.size(); ++i) EXPECT_EQ(periods[i], i * minLag + minLag / 2);
}

TEST(PitchPeriodAnalyser, MaxLagBelowTwoPeriodsGivesTheFundamentalAlone) {
    PitchPeriodAnalyser analyser;
    const std::vector<uint32_t> periods = Find(analyser, PulseTrain(3528, 700), 1399, 88);
    ASSERT_EQ(periods.size(), 1u);
    EXPECT_EQ(periods[0], 700u);
}

TEST(PitchPeriodAnalyser, LongestSearchStaysInsideTheTransform) {
    // MaxLagFor(n) is the largest m with m + m/2 <= 2^FftOrder(2n); searching
    // up to it with the smallest lags reaches the transform's last windows.
    for (uint32_t n : {8u, 640u, 880u, 3528u, 16384u, 16388u, 30720u}) {
        const uint64_t size = uint64_t{1} << FftOrder(2 * n);
        const uint32_t m = PitchPeriodAnalyser::MaxLagFor(n);
        EXPECT_LE(m + m / 2, size) << n;
        EXPECT_GT((m + 1) + (m + 1) / 2, size) << n;
        PitchPeriodAnalyser analyser;
        for (uint32_t minLag : {1u, 2u, 3u, m / 3, m / 2, m - 1}) {
            if (minLag == 0 || minLag >= m) continue;
            const std::vector<uint32_t> periods = Find(analyser, std::vector<float>(n, 0.0f), m, minLag);
            ASSERT_EQ(periods.size(), m / minLag);
            EXPECT_LT(periods.back(), size);
        }
    }
}

TEST(PitchPeriodAnalyser, TransformArraysAreReusedUntilTheOrderChanges) {
    PitchPeriodAnalyser analyser;
    const std::vector<float> samples(3528, 0.5f);
    analyser.Autocorrelate(samples.data(), 3528);
    const float* first = analyser.TimeBuffer();
    EXPECT_EQ(analyser.TransformOrder(), 13);

    analyser.Autocorrelate(samples.data(), 3528);
    EXPECT_EQ(analyser.TimeBuffer(), first);
    analyser.Autocorrelate(samples.data(), 2100);  // 4200 still needs order 13
    EXPECT_EQ(analyser.TimeBuffer(), first);
    EXPECT_EQ(analyser.TransformOrder(), 13);

    analyser.Autocorrelate(samples.data(), 2000);  // 4000: order 12
    EXPECT_EQ(analyser.TransformOrder(), 12);
    // The new arrays hold the right result for the new size.
    EXPECT_NEAR(analyser.TimeBuffer()[0], 2000 * 0.25, 1e-2);
    EXPECT_NEAR(analyser.TimeBuffer()[1999], 0.25, 1e-2);
    EXPECT_NEAR(analyser.TimeBuffer()[2000], 0.0, 1e-2);
}

TEST(PitchPeriodAnalyser, PreparedAnalyserKeepsItsArraysAndPeriodList) {
    PitchPeriodAnalyser analyser;
    analyser.Prepare(3528, 5461 / 88);
    const float* prepared = analyser.TimeBuffer();
    ASSERT_NE(prepared, nullptr);
    EXPECT_EQ(analyser.TransformOrder(), 13);
    const uint32_t* periodsFirst = nullptr;
    const std::vector<float> samples(3528, 0.0f);
    analyser.FindPeriods(samples.data(), 3528, 5461, 88, &periodsFirst);
    const uint32_t* periodsSecond = nullptr;
    analyser.FindPeriods(samples.data(), 3528, 1000, 88, &periodsSecond);
    EXPECT_EQ(analyser.TimeBuffer(), prepared);
    EXPECT_EQ(periodsFirst, periodsSecond);  // the list keeps its storage
}

}  // namespace
}  // namespace sondrell
