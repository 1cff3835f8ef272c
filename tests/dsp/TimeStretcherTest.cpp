// The time stretcher and its offline driver: the output's length, a steady
// tone's pitch, clicks kept whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

#include "Tones.h"
#include "dsp/ChannelProcessor.h"
#include "dsp/OfflineStretch.h"

namespace sondrell {
namespace {

// The whole signal through the offline driver, in blocks of blockFrames.
std::vector<float> Stretch(const std::vector<float>& interleaved, uint32_t channels, uint32_t rate, double ratio,
                           std::size_t blockFrames = 1000) {
    OfflineStretch driver;
    driver.Configure(rate, channels, ratio);
    std::vector<float> out;
    const OfflineStretch::Sink sink = [&](const float* samples, uint32_t frames) {
        out.insert(out.end(), samples, samples + std::size_t{frames} * channels);
    };
    const std::size_t frames = interleaved.size() / channels;
    for (std::size_t at = 0; at < frames; at += blockFrames) {
        const std::size_t run = std::min(blockFrames, frames - at);
        driver.Write(interleaved.data() + at * channels, run, sink);
    }
    driver.Finish(sink);
    return out;
}

double Cents(double ratio) { return 1200.0 * std::log2(ratio); }

struct LengthCase {
    std::size_t frames;
    double ratio;
    uint32_t channels;
    uint32_t rate;
};

class StretchLength : public ::testing::TestWithParam<LengthCase> {};

// round(n x ratio) frames, whatever the length (none, one, odd, shorter than
// a transform, longer than the driver's blocks) and the ratio.
TEST_P(StretchLength, IsTheInputsTimesTheRatioRounded) {
    const LengthCase c = GetParam();
    std::vector<float> input(c.frames * c.channels);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(0.3 * std::sin(0.01 * static_cast<double>(i)));
    const std::vector<float> out = Stretch(input, c.channels, c.rate, c.ratio, 777);
    const auto expected = static_cast<std::size_t>(std::llround(static_cast<double>(c.frames) * c.ratio));
    EXPECT_EQ(out.size(), expected * c.channels);
    EXPECT_EQ(OfflineStretch::OutputLength(c.frames, c.ratio), expected);
}

std::vector<LengthCase> LengthCases() {
    std::vector<LengthCase> cases;
    for (const std::size_t frames : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{101},
                                     std::size_t{4095}, std::size_t{12347}})
        for (const double ratio : {0.25, 0.3333, 0.5, 0.75, 1.0 / 1.5, 1.5, 2.0, 3.7, 4.0})
            cases.push_back({frames, ratio, frames % 2 == 0 ? 2u : 1u, frames < 200 ? 8000u : 44100u});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, StretchLength, ::testing::ValuesIn(LengthCases()));

// The output does not depend on the blocks the input comes in (the command
// and the Python module feed different ones): a voice-like signal with
// onsets, stereo, through blocks of 1, 333 and 4096 frames and all at once.
TEST(StretchBlocks, DoNotChangeTheOutput) {
    constexpr uint32_t rate = 16000;
    std::vector<float> input(2 * 3 * rate);
    for (std::size_t i = 0; i < input.size() / 2; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double burst = std::fmod(t, 0.37) < 0.01 ? 0.5 * std::sin(1.3 * static_cast<double>(i)) : 0.0;
        input[2 * i] = static_cast<float>(0.3 * std::sin(2 * 3.14159265 * 180.0 * t) + burst);
        input[2 * i + 1] = static_cast<float>(0.2 * std::sin(2 * 3.14159265 * 310.0 * t) - burst);
    }
    for (const double ratio : {1.0 / 0.75, 0.5, 3.0}) {
        const std::vector<float> whole = Stretch(input, 2, rate, ratio, input.size() / 2);
        for (const std::size_t block : {std::size_t{1}, std::size_t{333}, std::size_t{4096}}) {
            const std::vector<float> pieces = Stretch(input, 2, rate, ratio, block);
            ASSERT_EQ(pieces.size(), whole.size());
            std::size_t differing = 0;
            for (std::size_t i = 0; i < whole.size(); ++i) differing += pieces[i] != whole[i] ? 1 : 0;
            EXPECT_EQ(differing, 0u) << "ratio " << ratio << ", blocks of " << block;
        }
    }
}

#if defined(__SSE__) || defined(_M_X64)
// Nor on the caller's floating-point mode (a Python process may run with
// subnormals flushed or read as zero, the command without): a quiet frame's
// phases carry into every later one, so one subnormal taken differently
// would change the rest of the output.
TEST(StretchBlocks, DoNotDependOnTheCallersFloatingPointMode) {
    constexpr uint32_t rate = 16000;
    std::vector<float> input = test::SineTone(200.0, rate, 2 * rate, 0.3);
    // A decaying tail into the subnormal range, then the tone again.
    for (std::size_t i = rate / 2; i < rate; ++i) input[i] = static_cast<float>(1e-30 * std::pow(0.97, static_cast<double>(i - rate / 2)));
    const std::vector<float> plain = Stretch(input, 1, rate, 1.5);
    const unsigned int saved = _mm_getcsr();
    _mm_setcsr(saved | 0x8040u);  // flush to zero, denormals are zero
    const std::vector<float> flushed = Stretch(input, 1, rate, 1.5);
    _mm_setcsr(saved);
    EXPECT_TRUE(plain == flushed);
}
#endif

struct ToneCase {
    double tempo;
    uint32_t rate;
    double hz;
};

class StretchTone : public ::testing::TestWithParam<ToneCase> {};

// A steady tone keeps its frequency within 2 cents at every tempo, and its
// level: no partial cancelled, nothing doubled.
TEST_P(StretchTone, KeepsItsPitchAndLevel) {
    const ToneCase c = GetParam();
    const std::vector<float> input = test::SineTone(c.hz, c.rate, 3 * c.rate, 0.4);
    const double ratio = 1.0 / c.tempo;
    const std::vector<float> out = Stretch(input, 1, c.rate, ratio);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(std::llround(static_cast<double>(input.size()) * ratio)));
    // Away from both ends.
    const std::size_t from = out.size() / 5, length = out.size() * 3 / 5;
    const double measured = test::ZeroCrossingHz(out, from, length, c.rate);
    EXPECT_NEAR(Cents(measured / c.hz), 0.0, 2.0) << measured << " Hz";
    double peak = 0.0;
    for (std::size_t i = from; i < from + length; ++i) peak = std::max(peak, static_cast<double>(std::fabs(out[i])));
    EXPECT_NEAR(peak, 0.4, 0.04);
}

INSTANTIATE_TEST_SUITE_P(Table, StretchTone,
                         ::testing::Values(ToneCase{0.5, 44100, 220.0}, ToneCase{0.75, 44100, 220.0},
                                           ToneCase{1.5, 44100, 220.0}, ToneCase{2.0, 44100, 220.0},
                                           ToneCase{0.5, 16000, 130.0}, ToneCase{2.0, 16000, 310.0},
                                           ToneCase{0.25, 48000, 440.0}, ToneCase{4.0, 48000, 440.0}));

// The clean chain's output, aligned with its input (its delay left out, the
// tail flushed), at the 16-bit scale the hosts feed.
std::vector<float> CleanChain(const std::vector<float>& input, uint32_t rate, float pitch, bool keepFormants) {
    ChannelProcessor chain;
    ChainOptions options;
    options.mode = SoundMode::Clean;
    options.keepFormants = keepFormants;
    chain.Configure(rate, pitch, 1.0f, 25, options);
    const std::size_t delay = chain.DelaySamples();
    std::vector<float> padded(input.size() + delay, 0.0f);
    for (std::size_t i = 0; i < input.size(); ++i) padded[i] = input[i] * 32768.0f;
    chain.Process(padded.data(), padded.data(), static_cast<uint32_t>(padded.size()));
    std::vector<float> out(padded.begin() + static_cast<std::ptrdiff_t>(delay), padded.end());
    for (float& sample : out) sample /= 32768.0f;
    return out;
}

struct PitchTempoCase {
    float pitch;
    double tempo;
    bool keepFormants;
};

class StretchAfterPitch : public ::testing::TestWithParam<PitchTempoCase> {};

// The pitch chain followed by the stretcher: the tone at the factor's pitch
// within 2 cents, whatever the tempo.
TEST_P(StretchAfterPitch, ToneIsAtTheFactor) {
    const PitchTempoCase c = GetParam();
    constexpr uint32_t rate = 44100;
    constexpr double hz = 196.0;
    const std::vector<float> input = test::SineTone(hz, rate, 3 * rate, 0.4);
    const std::vector<float> out = Stretch(CleanChain(input, rate, c.pitch, c.keepFormants), 1, rate, 1.0 / c.tempo);
    const std::size_t from = out.size() / 5, length = out.size() * 3 / 5;
    const double measured = test::ZeroCrossingHz(out, from, length, rate);
    EXPECT_NEAR(Cents(measured / (hz * c.pitch)), 0.0, 2.0) << measured << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Table, StretchAfterPitch,
                         ::testing::Values(PitchTempoCase{1.5f, 0.5, false}, PitchTempoCase{1.5f, 2.0, false},
                                           PitchTempoCase{0.75f, 0.75, false}, PitchTempoCase{0.75f, 1.5, true},
                                           PitchTempoCase{2.0f, 2.0, true}, PitchTempoCase{0.5f, 0.5, false}));

class StretchClicks : public ::testing::TestWithParam<double> {};

// Each click of a train comes out once, whole, where the ratio puts it (to
// within 15 ms: the frames' lead is aimed at by whole hops), and nothing is heard
// around it: no pre-echo in the 60 ms before, no repeat or smear in the
// 150 ms after, above -40 dB of the click.
TEST_P(StretchClicks, AreKeptWholeAndAlone) {
    const double tempo = GetParam();
    const double ratio = 1.0 / tempo;
    constexpr uint32_t rate = 44100;
    const std::size_t spacing = rate / 2;
    std::vector<float> input(6 * spacing, 0.0f);
    std::vector<std::size_t> clicks;
    for (std::size_t at = spacing / 2; at < input.size(); at += spacing) {
        input[at] = 0.8f;
        input[at + 1] = -0.5f;
        clicks.push_back(at);
    }
    const std::vector<float> out = Stretch(input, 1, rate, ratio);
    const auto before = static_cast<std::size_t>(0.060 * rate), after = static_cast<std::size_t>(0.150 * rate);
    const auto near = static_cast<std::size_t>(0.001 * rate);  // the click itself
    for (const std::size_t click : clicks) {
        const auto expected = static_cast<std::size_t>(std::llround(static_cast<double>(click) * ratio));
        // The click: the loudest sample within 15 ms of its place.
        const std::size_t searchFrom = expected - std::min(expected, std::size_t{rate * 15 / 1000});
        const std::size_t searchTo = std::min(out.size(), expected + rate * 15 / 1000);
        std::size_t at = searchFrom;
        for (std::size_t i = searchFrom; i < searchTo; ++i)
            if (std::fabs(out[i]) > std::fabs(out[at])) at = i;
        const double level = std::fabs(out[at]);
        EXPECT_NEAR(level, 0.8, 0.08) << "click at " << click;
        double around = 0.0;
        for (std::size_t i = at - std::min(at, before); i < std::min(out.size(), at + after); ++i) {
            if (i + near >= at && i <= at + near) continue;
            around = std::max(around, static_cast<double>(std::fabs(out[i])));
        }
        EXPECT_LT(20.0 * std::log10(std::max(around, 1e-12) / level), -40.0) << "click at " << click;
    }
}

INSTANTIATE_TEST_SUITE_P(Tempi, StretchClicks, ::testing::Values(0.25, 0.5, 0.75, 1.5, 2.0));

class StretchAroundOnsets : public ::testing::TestWithParam<double> {};

// Two steady partials under a click train: where a run of unchanged frames
// takes over from the changed ones, the partials go on without a dip (a
// whole phase jump between two overlapping frames would take up to 6 dB).
TEST_P(StretchAroundOnsets, LevelHasNoDip) {
    constexpr uint32_t rate = 44100;
    std::vector<float> input(3 * rate);
    for (std::size_t i = 0; i < input.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        input[i] = static_cast<float>(0.3 * std::sin(2 * 3.14159265358979 * 220.0 * t) +
                                      0.2 * std::sin(2 * 3.14159265358979 * 331.0 * t));
    }
    for (std::size_t at = rate / 4; at < input.size(); at += rate / 2) input[at] += 0.6f;
    const std::vector<float> out = Stretch(input, 1, rate, 1.0 / GetParam());
    // 10 ms levels, away from both ends; the partials' own beating leaves
    // the lowest within 4 % of the median in the input.
    const std::size_t window = rate / 100;
    std::vector<double> levels;
    for (std::size_t at = 5 * window; at + 6 * window <= out.size(); at += window) {
        double sum = 0.0;
        for (std::size_t i = at; i < at + window; ++i) sum += static_cast<double>(out[i]) * out[i];
        levels.push_back(std::sqrt(sum / window));
    }
    std::vector<double> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    EXPECT_GT(20.0 * std::log10(sorted.front() / median), -2.5) << "lowest " << sorted.front() << ", median " << median;
}

INSTANTIATE_TEST_SUITE_P(Tempi, StretchAroundOnsets, ::testing::Values(0.5, 0.75, 1.5, 2.0));

}  // namespace
}  // namespace sondrell
