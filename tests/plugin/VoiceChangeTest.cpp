// What a listener hears, measured from the samples the exports deliver: the
// pitch moves by the factor of its amount, the formants move with the timbre
// amount, and the result does not depend on how the host slices its blocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "FrequencyProbe.h"
#include "StreamHarness.h"
#include "plugin/EffectInstance.h"

namespace sondrell::test {
namespace {

constexpr uint32_t kRate = 44100;

// A tone of f0 with five harmonics at falling levels: its strongest component
// is the fundamental, before and after a pitch change.
Signal Tone(double f0, std::size_t length, uint32_t sampleRate) {
    Signal signal(1, std::vector<float>(length));
    const double twoPi = 2.0 * std::acos(-1.0);
    for (std::size_t i = 0; i < length; ++i) {
        double v = 0.0;
        // Weights of 1/h² leave the second harmonic at a quarter of the fundamental, and their sum
        // of 1.464 times 0.4 keeps every sample under 0.59.
        for (int h = 1; h <= 5; ++h) v += std::sin(twoPi * f0 * h * static_cast<double>(i) / sampleRate) / (h * h);
        signal[0][i] = static_cast<float>(0.4 * v);
    }
    return signal;
}

Signal Process(EffectInstance* instance, const Signal& input, uint32_t channels, uint32_t sampleRate,
               uint32_t blockSize) {
    SignalSource source;
    // Each run gets its own copy and starts at position 0, so one input can serve many runs.
    source.signal = input;
    return OpenAndStream(Linked(), instance, source, channels, sampleRate, blockSize).output;
}

// The factors listed below follow two slopes: 1 + amount/200 going down, so -50 gives 0.75, and 1
// + amount/100 going up, so 50 gives 1.5. The range is thus one octave either way.
struct PitchCase {
    int32_t amount;
    double factor;
    // googletest uses this operator to name the parameter in its messages.
    friend std::ostream& operator<<(std::ostream& out, const PitchCase& c) { return out << "amount " << c.amount; }
};

class PitchAmount : public ::testing::TestWithParam<PitchCase> {};

TEST_P(PitchAmount, MovesTheFundamentalByItsFactor) {
    const PitchCase& c = GetParam();
    const double f0 = 220.0;
    auto instance = NewInstance();
    instance->Pitch = c.amount;
    instance->TimbreOn = 0;
    const Signal input = Tone(f0, 2 * kRate, kRate);
    const Signal output = Process(instance.get(), input, 1, kRate, 1024);
    ASSERT_EQ(output[0].size(), input[0].size());
    // The expected results run from 110 Hz at amount -100 to 440 Hz at amount 100, so the band
    // from 60 to 700 Hz holds them all.
    const double measured = StrongestFrequency(output[0], kRate / 2, 16384, kRate, 60.0, 700.0);
    EXPECT_NEAR(measured / (f0 * c.factor), 1.0, 0.01) << "measured " << measured << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Amounts, PitchAmount,
                         ::testing::Values(PitchCase{-100, 0.5}, PitchCase{-50, 0.75}, PitchCase{-20, 0.9},
                                           PitchCase{20, 1.2}, PitchCase{50, 1.5}, PitchCase{100, 2.0}));

// A vowel-like tone: harmonics of f0 under one resonance at formantHz, over a
// floor a tenth of its height (so the move stays within the ratio limit of 20).
Signal Vowel(double f0, double formantHz, std::size_t length) {
    Signal signal(1, std::vector<float>(length));
    const double twoPi = 2.0 * std::acos(-1.0);
    for (int h = 1; f0 * h < 8000.0; ++h) {
        const double f = f0 * h;
        // The level is 1.1 on the resonance and close to 0.1 far from it, a ratio of 11. With f0
        // at 150 Hz and the formant at 3000 Hz, harmonic 20 falls exactly on the peak.
        const double level = 0.1 + std::exp(-0.5 * std::pow((f - formantHz) / 150.0, 2.0));
        for (std::size_t i = 0; i < length; ++i) {
            signal[0][i] += static_cast<float>(0.05 * level * std::sin(twoPi * f * static_cast<double>(i) / kRate));
        }
    }
    return signal;
}

// Frequency of the strongest harmonic of f0 between lowHz and highHz,
// refined by a parabola through its neighbours' levels in dB.
double FormantPeak(const std::vector<float>& samples, double f0, double lowHz, double highHz) {
    std::vector<double> levels;
    // Rounding up keeps the first harmonic inside the band: 2000 / 150 = 13.3 gives 14.
    const int first = static_cast<int>(std::ceil(lowHz / f0));
    for (int h = first; h * f0 <= highHz; ++h) {
        // The small addend keeps log10 finite when a magnitude is 0.
        levels.push_back(20.0 * std::log10(MagnitudeAt(samples, kRate, 16384, kRate, h * f0) + 1e-12));
    }
    const auto best = static_cast<std::size_t>(std::max_element(levels.begin(), levels.end()) - levels.begin());
    double offset = 0.0;
    // A peak at either end of the list lacks a neighbour and is returned unrefined.
    if (best > 0 && best + 1 < levels.size()) {
        const double a = levels[best - 1], b = levels[best], c = levels[best + 1];
        // max_element picks the first maximum, so a is below b and the divisor is negative, not
        // zero. Levels of -6, 0 and -2 dB give 0.5 * -4 / -8 = 0.25, a quarter of a harmonic
        // towards the louder neighbour, or 37.5 Hz at f0 = 150.
        offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    }
    return (first + static_cast<double>(best) + offset) * f0;
}

TEST(TimbreAmount, MovesAFormantAboveTheBoundaryAndKeepsTheFundamental) {
    const double f0 = 150.0;
    const double formant = 3000.0;
    const Signal input = Vowel(f0, formant, 2 * kRate);
    auto instance = NewInstance();
    instance->PitchOn = 0;
    instance->Timbre = 50;  // factor 1.5
    instance->Adv = 25;     // boundary bin 64 of 2048 points: 1378 Hz
    const Signal output = Process(instance.get(), input, 1, kRate, 1024);

    const double boundaryHz = 64.0 * kRate / 2048.0;
    // Only the distance above the boundary is stretched: 1378 + 1622 * 1.5 = 3811 Hz. The 7
    // percent tolerance reaches down to about 3544 Hz, so a formant that stayed at 3000 Hz fails.
    const double expected = boundaryHz + (formant - boundaryHz) * 1.5;
    const double before = FormantPeak(input[0], f0, 2000.0, 6000.0);
    const double after = FormantPeak(output[0], f0, 2000.0, 6000.0);
    EXPECT_NEAR(before, formant, 0.05 * formant);
    EXPECT_NEAR(after, expected, 0.07 * expected) << "formant moved from " << before << " Hz to " << after << " Hz";
    // The fundamental lies below the boundary and must stay put. The band excludes the second
    // harmonic at 300 Hz.
    EXPECT_NEAR(StrongestFrequency(output[0], kRate / 2, 16384, kRate, 100.0, 200.0), f0, 0.01 * f0);
}

struct RateCase {
    uint32_t sampleRate;
    int32_t pitch;
    friend std::ostream& operator<<(std::ostream& out, const RateCase& c) {
        return out << c.sampleRate << " Hz, pitch " << c.pitch;
    }
};

class SampleRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(SampleRates, DeliverExactlyTheSamplesTheyWereGiven) {
    const RateCase& c = GetParam();
    auto instance = NewInstance();
    instance->Pitch = c.pitch;
    instance->Timbre = 30;
    // At none of the listed rates is this a multiple of the 999-sample block, so the stream ends
    // partway through one: 1123 = 999 + 124 at 1000 Hz.
    const std::size_t length = c.sampleRate + 123;
    const Signal input = HarmonicSignal(length, 2, c.sampleRate);
    SignalSource source;
    source.signal = input;
    const StreamResult result = OpenAndStream(Linked(), instance.get(), source, 2, c.sampleRate, 999);
    EXPECT_EQ(result.output[0].size(), length);
    EXPECT_EQ(result.output[1].size(), length);
    // The length checks alone would pass on NaN or infinite samples.
    EXPECT_TRUE(
        std::all_of(result.output[0].begin(), result.output[0].end(), [](float v) { return std::isfinite(v); }));
}

// Each rate runs at both ends of the pitch range.
INSTANTIATE_TEST_SUITE_P(Rates, SampleRates,
                         ::testing::Values(RateCase{1000, -100}, RateCase{1000, 100}, RateCase{8000, -100},
                                           RateCase{8000, 100}, RateCase{16000, -100}, RateCase{16000, 100},
                                           RateCase{22050, -100}, RateCase{22050, 100}, RateCase{44100, -100},
                                           RateCase{44100, 100}, RateCase{48000, -100}, RateCase{48000, 100},
                                           RateCase{96000, -100}, RateCase{96000, 100}, RateCase{384000, -100},
                                           RateCase{384000, 100}));

struct SettingCase {
    const char* name;
    int32_t pitch;
    int32_t timbre;
    friend std::ostream& operator<<(std::ostream& out, const SettingCase& c) { return out << c.name; }
};

class HostBlockSizes : public ::testing::TestWithParam<SettingCase> {};

TEST_P(HostBlockSizes, GiveBitIdenticalStreams) {
    const SettingCase& c = GetParam();
    const Signal input = HarmonicSignal(40000, 1, kRate);
    Signal reference;
    for (uint32_t blockSize : {1u, 7u, 64u, 1000u, 10000u}) {
        // A fresh instance for each size keeps state from an earlier stream out of the comparison.
        auto instance = NewInstance();
        instance->Pitch = c.pitch;
        instance->Timbre = c.timbre;
        const Signal output = Process(instance.get(), input, 1, kRate, blockSize);
        ASSERT_EQ(output[0].size(), input[0].size());
        if (reference.empty()) {
            reference = output;
        } else {
            // The comparison has no tolerance, and wrapping it in EXPECT_TRUE reports the block
            // size instead of printing both signals.
            EXPECT_TRUE(output == reference) << "blocks of " << blockSize;
        }
    }
}

// The names become part of the test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Settings, HostBlockSizes,
                         ::testing::Values(SettingCase{"Lowering", -60, 40}, SettingCase{"Neutral", 0, -30},
                                           SettingCase{"Raising", 70, 25}),
                         [](const ::testing::TestParamInfo<SettingCase>& testInfo) { return testInfo.param.name; });

TEST(Instances, StreamingOnSeveralThreadsAtOnceMatchesStreamingAlone) {
    const std::vector<int32_t> pitches = {-100, -35, 0, 45, 100, -70};
    const Signal input = HarmonicSignal(3 * kRate, 2, kRate);
    // Every call has its own instance and source; the threads share just the input, which is only
    // read, and the export table.
    auto processAlone = [&](int32_t pitch) {
        auto instance = NewInstance();
        instance->Pitch = pitch;
        instance->Timbre = -25;
        return Process(instance.get(), input, 2, kRate, 512);
    };
    std::vector<Signal> alone;
    for (int32_t pitch : pitches) alone.push_back(processAlone(pitch));

    // Sized before any thread starts, so each thread writes its own element and nothing is
    // reallocated; no lock is needed.
    std::vector<Signal> together(pitches.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < pitches.size(); ++i) {
        // i is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, i] { together[i] = processAlone(pitches[i]); });
    }
    // All writes to together must be finished before the comparison reads it.
    for (std::thread& thread : threads) thread.join();
    for (std::size_t i = 0; i < pitches.size(); ++i) {
        EXPECT_TRUE(together[i] == alone[i]) << "pitch " << pitches[i];
    }
}

}  // namespace
}  // namespace sondrell::test
