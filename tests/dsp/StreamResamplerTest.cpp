// The clean mode's polyphase resampler against a direct evaluation of the
// windowed sinc it samples (written here from its definition: Kaiser window,
// cutoff halfway through the transition), over exact and inexact ratios, a
// ratio that steps between calls (and back, landing on a phase), and calls
// of every size.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>
#include <vector>

#include "ToneLevel.h"
#include "dsp/StreamResampler.h"
#include "dsp/VectorKernels.h"

namespace sondrell {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The filter StreamResampler is designed to be: for a band B (of the input's
// Nyquist frequency) and T taps, h(u) = 2 fc sinc(2 fc u) w(u / (T/2)), fc =
// B (1 + passband) / 4 cycles per sample, w Kaiser's window for the stopband.
double Reference(double u, double band, uint32_t taps) {
    const double half = taps / 2.0;
    if (std::fabs(u) >= half) return 0.0;
    const double cutoff = band * (1.0 + StreamResampler::kPassband) / 4.0;
    const double x = 2.0 * cutoff * u;
    const double sinc = x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
    const double beta = 0.1102 * (StreamResampler::kStopbandDb - 8.7);
    const double r = u / half;
    return 2.0 * cutoff * sinc * std::cyl_bessel_i(0.0, beta * std::sqrt(1.0 - r * r)) / std::cyl_bessel_i(0.0, beta);
}

// Output j of a stream whose positions advance by 1 / ratio[j] after output j.
std::vector<double> DirectResample(const std::vector<float>& input, const std::vector<double>& positions, double band,
                                   uint32_t taps) {
    std::vector<double> output;
    for (const double t : positions) {
        const auto n = static_cast<int64_t>(std::floor(t));
        double sum = 0.0;
        for (int64_t i = n - taps / 2 + 1; i <= n + taps / 2; ++i) {
            if (i >= 0 && i < static_cast<int64_t>(input.size())) sum += input[static_cast<std::size_t>(i)] * Reference(static_cast<double>(i) - t, band, taps);
        }
        output.push_back(sum);
    }
    return output;
}

// Band-limited noise plus a tone: the signal a voice's engine output is like.
std::vector<float> Signal(std::size_t length, uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 0.2);
    std::vector<float> samples(length);
    double smooth = 0.0;
    for (std::size_t t = 0; t < length; ++t) {
        smooth = 0.6 * smooth + 0.4 * noise(random);
        samples[t] = static_cast<float>(smooth + 0.5 * std::sin(0.0731 * static_cast<double>(t)));
    }
    return samples;
}

struct RatioCase {
    double ratio;       // output samples per input sample
    double stepRatio;   // the ratio after the step (the same: no step)
    bool stepBack = false;  // back to ratio two calls later, landing on a phase
};

// Whether a position (in input samples) lies on one of the filter's phases.
bool OnPhase(double position) {
    const double phases = position * StreamResampler::kPhases;
    return phases == std::floor(phases);
}

class ResamplerAgainstReference : public ::testing::TestWithParam<RatioCase> {};

TEST_P(ResamplerAgainstReference, MatchesTheDirectSincOnEveryPath) {
    const RatioCase c = GetParam();
    const std::vector<float> input = Signal(3000, 7);
    for (const VectorIsa isa : {VectorIsa::Sse2, VectorIsa::Avx2}) {
        if (!SelectVectorIsa(isa)) continue;
        StreamResampler resampler;
        resampler.Configure(c.ratio);
        // The ratio steps after the third call. Stepping back, it asks to
        // land on a phase: not in the call of 16 samples (too few outputs
        // to spread the move over), in the next, where the outputs lie
        // evenly from where they were to the phase it reports.
        const uint32_t calls[] = {500, 500, 500, 500, 16, 484, 500};
        std::vector<float> output(static_cast<std::size_t>(3000.0 * std::max(c.ratio, c.stepRatio)) + 64);
        std::vector<double> positions;
        uint32_t written = 0;
        double position = 0.0;
        std::size_t at = 0;
        for (std::size_t call = 0; call < std::size(calls); at += calls[call], ++call) {
            if (call == 3) resampler.SetRatio(c.stepRatio);
            if (call == 4 && c.stepBack) {
                resampler.SetRatio(c.ratio);
                resampler.LandOnPhase();
                ASSERT_FALSE(OnPhase(position)) << "the step left the position on a phase";
            }
            const uint32_t made = resampler.Process(input.data() + at, calls[call], output.data() + written,
                                                    static_cast<uint32_t>(output.size()) - written);
            // The 32.32 steps the resampler takes.
            const double step = static_cast<double>(std::llround(4294967296.0 / resampler.Ratio())) / 4294967296.0;
            const double free = position + made * step;
            const double shift = resampler.TakeLandingShift();
            if (call == 5 && c.stepBack && OnPhase(step)) {
                ASSERT_GT(made, StreamResampler::kLandingOutputs);
                EXPECT_TRUE(OnPhase(free + shift)) << VectorIsaName(isa) << ", ratio " << c.ratio;
                EXPECT_LE(std::fabs(shift), 0.5 / StreamResampler::kPhases);
                for (uint32_t j = 0; j < made; ++j) positions.push_back(position + j * (free + shift - position) / made);
                position = free + shift;
            } else {
                // No phase to land on where the step leaves it between them.
                EXPECT_EQ(shift, 0.0) << "call " << call;
                for (uint32_t j = 0; j < made; ++j) positions.push_back(position + j * step);
                position = free;
            }
            written += made;
            // The resampler's next position is the one modelled here, on a phase or not.
            EXPECT_EQ(resampler.NextOnPhase(), OnPhase(position)) << "call " << call;
        }
        EXPECT_EQ(resampler.TakeLandingShift(), 0.0);
        ASSERT_GT(written, 1000u);

        const std::vector<double> expected = DirectResample(input, positions, std::min(1.0, c.ratio), resampler.Taps());
        // What separates the two: taps stored as floats and summed in single
        // precision (about 1e-7 of the signal per tap, at random: some 1e-6
        // over 192 taps), and between two of the 512 phases the linear
        // interpolation of the taps (measured: under 7e-7 in all). A phase
        // or a position off by one step, or a wrong weight between phases,
        // errs by 1e-3 and more.
        double worst = 0.0;
        for (std::size_t j = 0; j < expected.size(); ++j) worst = std::max(worst, std::fabs(output[j] - expected[j]));
        EXPECT_LT(worst, 2e-6) << VectorIsaName(isa) << ", ratio " << c.ratio << " then " << c.stepRatio;
    }
    SelectVectorIsa(VectorIsaAvailable(VectorIsa::Avx2) ? VectorIsa::Avx2 : VectorIsa::Sse2);
}

INSTANTIATE_TEST_SUITE_P(Ratios, ResamplerAgainstReference,
                         ::testing::Values(RatioCase{2.0, 2.0}, RatioCase{1.0 / 0.75, 1.0 / 0.75},
                                           RatioCase{1.0 / 1.5, 1.0 / 1.5}, RatioCase{0.5, 0.5},
                                           RatioCase{1.0 / 1.99f, 1.0 / 1.99f}, RatioCase{1.0 / 0.755f, 1.0 / 0.755f},
                                           // The retiming's small steps, either way.
                                           RatioCase{2.0, 2.0 * (1.0 + 3e-3)}, RatioCase{1.0 / 0.75, 1.0 / 0.75 * (1.0 - 2e-3)},
                                           RatioCase{1.0 / 1.5, 1.0 / 1.5 * (1.0 + 1e-3)},
                                           // And back, landing on a phase where the step keeps it there.
                                           RatioCase{2.0, 2.0 * (1.0 + 3e-3), true},
                                           RatioCase{1.0 / 0.75, 1.0 / 0.75 * (1.0 - 2e-3), true},
                                           RatioCase{1.0 / 1.5, 1.0 / 1.5 * (1.0 + 1e-3), true},
                                           RatioCase{1.0 / 0.755f, 1.0 / 0.755f * (1.0 + 1e-3), true}));

TEST(StreamResampler, CallsOfAnySizeGiveTheSameStream) {
    const std::vector<float> input = Signal(20000, 3);
    for (const double ratio : {2.0, 1.0 / 1.5, 1.0 / 1.99f}) {
        StreamResampler whole;
        whole.Configure(ratio);
        std::vector<float> reference(static_cast<std::size_t>(20000.0 * ratio) + 8);
        const uint32_t total = whole.Process(input.data(), static_cast<uint32_t>(input.size()), reference.data(),
                                             static_cast<uint32_t>(reference.size()));
        reference.resize(total);
        for (const uint32_t size : {1u, 7u, 333u, 1024u, 5000u}) {
            StreamResampler split;
            split.Configure(ratio);
            std::vector<float> output;
            std::vector<float> scratch(static_cast<std::size_t>(std::ceil(size * ratio)) + 2);
            for (std::size_t at = 0; at < input.size(); at += size) {
                const auto count = static_cast<uint32_t>(std::min<std::size_t>(size, input.size() - at));
                const uint32_t made =
                    split.Process(input.data() + at, count, scratch.data(), static_cast<uint32_t>(scratch.size()));
                output.insert(output.end(), scratch.begin(), scratch.begin() + made);
            }
            EXPECT_EQ(output, reference) << "ratio " << ratio << ", calls of " << size;
        }
    }
}

TEST(StreamResampler, HoldsBackWhatItSays) {
    // Of the output that a stretch of input calls for, exactly the hold-back
    // is missing; Reset starts the same stream again.
    for (const double ratio : {2.0, 1.0 / 0.75, 1.0 / 1.5, 0.5, 1.0 / 1.99f}) {
        StreamResampler resampler;
        resampler.Configure(ratio);
        const std::vector<float> input = Signal(10000, 5);
        std::vector<float> first(30000), second(30000);
        const uint32_t made = resampler.Process(input.data(), 10000, first.data(), 30000);
        // (The count is rounded: a sample either way.)
        EXPECT_NEAR(made + resampler.HoldbackSamples(), 10000 * ratio, 1.5) << ratio;
        EXPECT_NEAR(resampler.HoldbackSamples(), resampler.Taps() / 2.0 * ratio, 1.0) << ratio;
        resampler.Reset();
        ASSERT_EQ(resampler.Process(input.data(), 10000, second.data(), 30000), made);
        EXPECT_EQ(first, second) << ratio;
    }
}

using sondrell::test::ComponentDb;

TEST(StreamResampler, PassesTheBandAndStopsAliasesAndImages) {
    // A tone at 60 % of the narrower band keeps its level. Compressing, a
    // tone 10 % above the output's Nyquist frequency would fold back below
    // it; stretching, a tone leaves an image mirrored about the input's
    // Nyquist frequency: either comes out at least kStopbandDb - 10 down.
    for (const double ratio : {2.0, 1.0 / 0.75, 1.0 / 1.5, 0.5}) {
        const double band = std::min(1.0, ratio);
        auto resample = [&](double cyclesPerInput) {
            std::vector<float> tone(60000);
            for (std::size_t t = 0; t < tone.size(); ++t) {
                tone[t] = static_cast<float>(std::sin(2.0 * kPi * cyclesPerInput * static_cast<double>(t)));
            }
            StreamResampler resampler;
            resampler.Configure(ratio);
            std::vector<float> out(static_cast<std::size_t>(60000.0 * ratio) + 8);
            out.resize(resampler.Process(tone.data(), static_cast<uint32_t>(tone.size()), out.data(),
                                         static_cast<uint32_t>(out.size())));
            return out;
        };
        const double passing = 0.6 * 0.5 * band;
        EXPECT_NEAR(ComponentDb(resample(passing), passing / ratio), 0.0, 0.01) << ratio;
        const double limit = -(StreamResampler::kStopbandDb - 10.0);
        if (ratio < 1.0) {
            const double above = 1.1 * 0.5 * ratio;
            EXPECT_LT(ComponentDb(resample(above), 1.0 - above / ratio), limit) << ratio;
        } else {
            EXPECT_LT(ComponentDb(resample(passing), (1.0 - passing) / ratio), limit) << ratio;
        }
    }
}

TEST(StreamResampler, FiltersAreSharedPerBand) {
    const auto a = StreamResampler::FilterFor(0.5);
    const auto b = StreamResampler::FilterFor(0.5);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_NE(StreamResampler::FilterFor(1.0).get(), a.get());
    // A filter a resampler holds outlives the cache's turnover.
    StreamResampler held;
    held.Configure(1.0 / 1.37);
    const auto mine = StreamResampler::FilterFor(1.0 / 1.37);
    for (int i = 0; i < 20; ++i) (void)StreamResampler::FilterFor(0.3 + 0.01 * i);
    EXPECT_GT(mine.use_count(), 1);
    std::vector<float> in(100, 1.0f), out(200);
    EXPECT_GT(held.Process(in.data(), 100, out.data(), 200), 0u);
}

}  // namespace
}  // namespace sondrell
