// Levels: clipping is never silent, --normalize reaches its level, and a
// level change on an integer output is dithered.

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "HostFixture.h"

namespace {

using namespace sondrell::test;

constexpr double kFullScale16 = 32767.0 / 32768.0;

std::size_t SamplesAtFullScale(const std::vector<float>& samples) {
    std::size_t count = 0;
    for (const float sample : samples) count += std::fabs(static_cast<double>(sample)) >= kFullScale16 ? 1 : 0;
    return count;
}

// An octave up lifts the peak of a full-scale voice by several dB.
TEST_F(HostTest, OctaveUpOnAFullScaleVoiceWarnsWithACount) {
    WriteFullScaleVoice("voice.wav", 2.0);
    const Outcome outcome = Run({"process", "voice.wav", "up.wav", "-p", "12"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;
    const Sound up = ReadSound("up.wav");
    ASSERT_TRUE(up.ok);
    const std::size_t clipped = SamplesAtFullScale(up.samples);
    ASSERT_GT(clipped, 0u);
    const std::string expected = "warning: up.wav: ";
    const auto at = outcome.errors.find(expected);
    ASSERT_NE(at, std::string::npos) << outcome.errors;
    const auto count = std::stoul(outcome.errors.substr(at + expected.size()));
    // Every sample stuck at full scale is counted (a sample may also land
    // exactly on it without having been clipped).
    EXPECT_GE(clipped, count);
    EXPECT_LE(clipped, count + 2);
    EXPECT_NE(outcome.errors.find("samples clipped at full scale (peak +"), std::string::npos) << outcome.errors;
    EXPECT_NE(outcome.errors.find("--normalize"), std::string::npos) << outcome.errors;
}

// The gain the warning suggests (also on top of a gain already given) is
// enough: with it the same output no longer clips.
TEST_F(HostTest, SuggestedGainEndsTheClipping) {
    WriteFullScaleVoice("voice.wav", 2.0);
    for (const char* given : {"0", "3"}) {
        SCOPED_TRACE(given);
        const Outcome clipped = Run({"process", "voice.wav", "up.wav", "-p", "12", "--gain", given});
        const std::string advice = "lower the level with --gain ";
        const auto at = clipped.errors.find(advice);
        ASSERT_NE(at, std::string::npos) << clipped.errors;
        const std::string suggested = clipped.errors.substr(at + advice.size(), clipped.errors.find(' ', at + advice.size()) - at - advice.size());
        const Outcome fixed = Run({"process", "voice.wav", "up.wav", "-p", "12", "--gain", suggested});
        EXPECT_EQ(fixed.exitCode, 0);
        EXPECT_EQ(fixed.errors.find("warning"), std::string::npos) << suggested << ": " << fixed.errors;
        EXPECT_EQ(SamplesAtFullScale(ReadSound("up.wav").samples), 0u);
    }
}

TEST_F(HostTest, NormalizeBringsThePeakToTheLevelAskedFor) {
    WriteFullScaleVoice("voice.wav", 2.0);
    for (const double level : {-1.0, -6.0}) {
        SCOPED_TRACE(level);
        const std::string option = "--normalize=" + std::to_string(level);
        const Outcome outcome = Run({"process", "voice.wav", "up.wav", "-p", "12", option});
        ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;
        EXPECT_EQ(outcome.errors.find("warning"), std::string::npos) << outcome.errors;
        const Sound up = ReadSound("up.wav");
        ASSERT_TRUE(up.ok);
        EXPECT_EQ(SamplesAtFullScale(up.samples), 0u);
        // Within the dither's one step of 16-bit resolution.
        EXPECT_NEAR(PeakOf(up.samples), std::pow(10.0, level / 20.0), 1.5 / 32768.0);
    }
    // Plain --normalize: a peak of -1 dBFS.
    ASSERT_EQ(Run({"process", "voice.wav", "up.wav", "-p", "12", "--normalize", "-q"}).exitCode, 0);
    EXPECT_NEAR(PeakOf(ReadSound("up.wav").samples), std::pow(10.0, -1.0 / 20.0), 1.5 / 32768.0);
}

// The share of the error's power that lies at the harmonics of the sine
// (bins 2k..7k of an exact-bin sine at bin k): rounding a quiet sine gives
// distortion there; dither spreads the error as noise over every bin.
double HarmonicShare(const std::vector<double>& error, std::size_t bin) {
    const std::size_t n = error.size();
    double total = 0.0;
    for (const double e : error) total += e * e;
    double harmonics = 0.0;
    for (std::size_t h = 2; h <= 7; ++h) {
        std::complex<double> sum = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            sum += error[i] * std::polar(1.0, -2.0 * M_PI * static_cast<double>(h * bin * i) / static_cast<double>(n));
        harmonics += 2.0 * std::norm(sum) / static_cast<double>(n);
    }
    return harmonics / total;
}

TEST_F(HostTest, GainOnASixteenBitOutputIsDithered) {
    // A float sine that --gain -20 brings to 2.3 steps of 16-bit resolution;
    // neutral settings give the input back, so the error is the output's own.
    const std::size_t n = 16384, bin = 64;
    const double amplitude = 23.0 / 32768.0;
    std::vector<float> sine(n);
    for (std::size_t i = 0; i < n; ++i)
        sine[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * static_cast<double>(bin * i) / n));
    WriteSamples("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 44100, sine);
    auto errorOf = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> arguments = {"process", "in.wav", "out.wav", "-q", "--pitch-off",
                                              "--timbre-off", "-b", "16", "--gain", "-20"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        EXPECT_EQ(Run(arguments).exitCode, 0);
        const Sound out = ReadSound("out.wav");
        EXPECT_EQ(out.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        std::vector<double> error(n);
        for (std::size_t i = 0; i < n && i < out.samples.size(); ++i)
            error[i] = (static_cast<double>(out.samples[i]) - 0.1 * static_cast<double>(sine[i])) * 32768.0;
        return error;
    };
    const std::vector<double> dithered = errorOf({});
    double power = 0.0;
    for (const double e : dithered) power += e * e;
    power /= static_cast<double>(n);
    // TPDF of +-1 step plus rounding: 1/6 + 1/12 of a step squared.
    EXPECT_NEAR(power, 0.25, 0.05);
    EXPECT_LT(HarmonicShare(dithered, bin), 0.01);
    // Without dither the same output carries the rounding's distortion.
    EXPECT_GT(HarmonicShare(errorOf({"-D"}), bin), 0.2);
}

}  // namespace
