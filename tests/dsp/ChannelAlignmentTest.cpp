// AlignmentSamples against the delay measured on the chain's output: the
// energy centres of isolated swells of a harmonic tone (or of noise), output
// minus input, at the 16-bit scale the command and the Python module feed.
// Exact where the chain's delay is constant; when lowering, within half the
// tone's period (the lowering engine's backlog lies between 0 and one
// period), and over tones and noise the mean is the constant taken.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

#include "dsp/ChannelProcessor.h"

namespace sondrell {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kToneHz = 140.0;  // the tone of the table
constexpr double kSpacingSeconds = 0.5;
constexpr int kSwells = 8;

struct Swells {
    std::vector<float> samples;
    std::vector<double> centresSeconds;
};

// Gaussian swells 50 ms wide, half a second apart, over a harmonic tone of
// toneHz, or noise for 0.
Swells MakeSwells(uint32_t rateHz, double toneHz) {
    Swells s;
    const auto length = static_cast<std::size_t>((kSwells + 1) * kSpacingSeconds * rateHz);
    for (int i = 0; i < kSwells; ++i) s.centresSeconds.push_back(kSpacingSeconds * (1 + i) + 0.0013 * i);
    std::mt19937 generator(7);
    std::normal_distribution<double> noise(0.0, 0.3);
    s.samples.resize(length);
    for (std::size_t n = 0; n < length; ++n) {
        const double t = static_cast<double>(n) / rateHz;
        double value = 0.0;
        if (toneHz > 0.0) {
            for (int k = 1; k < 30 && toneHz * k < rateHz / 2.5; ++k) value += std::sin(2 * kPi * toneHz * k * t + k * k) / k;
            value *= 0.1;
        } else {
            value = noise(generator);
        }
        double envelope = 0.0;
        for (const double c : s.centresSeconds) envelope += std::exp(-0.5 * std::pow((t - c) / 0.05, 2));
        s.samples[n] = static_cast<float>(32768.0 * 0.2 * value * envelope);
    }
    return s;
}

// The energy centre, in samples, of x within half a spacing of a centre
// moved by shiftSamples.
double EnergyCentre(const std::vector<float>& x, double centreSeconds, uint32_t rateHz, uint32_t shiftSamples) {
    const auto first = static_cast<std::size_t>((centreSeconds - kSpacingSeconds / 2) * rateHz) + shiftSamples;
    const auto last = static_cast<std::size_t>((centreSeconds + kSpacingSeconds / 2) * rateHz) + shiftSamples;
    double energy = 0.0, moment = 0.0;
    for (std::size_t n = first; n < last; ++n) {
        const double e = static_cast<double>(x[n]) * x[n];
        energy += e;
        moment += e * static_cast<double>(n);
    }
    return moment / energy;
}

// The chain's delay measured on swells over a carrier, in samples.
double MeasuredDelay(ChannelProcessor& chain, uint32_t rateHz, double toneHz) {
    const uint32_t alignment = chain.AlignmentSamples();
    const Swells swells = MakeSwells(rateHz, toneHz);
    std::vector<float> output(swells.samples);
    output.resize(swells.samples.size() + alignment + rateHz / 2, 0.0f);
    chain.Process(output.data(), output.data(), static_cast<uint32_t>(output.size()));
    double measured = 0.0;
    for (const double centre : swells.centresSeconds) {
        measured += EnergyCentre(output, centre, rateHz, alignment) - EnergyCentre(swells.samples, centre, rateHz, 0);
    }
    return measured / kSwells;
}

ChannelProcessor& Configured(ChannelProcessor& chain, uint32_t rateHz, float pitchFactor, SoundMode mode) {
    ChainOptions options;
    options.mode = mode;
    chain.Configure(rateHz, pitchFactor, 1.0f, TimbreEngine::kDefaultAdvancedTune, options);
    return chain;
}

struct AlignmentCase {
    uint32_t rateHz;
    float pitchFactor;
    SoundMode mode;
    double toneHz;        // 0: noise
    double boundSamples;  // 0: half the tone's period
};

class ChannelAlignment : public ::testing::TestWithParam<AlignmentCase> {};

TEST_P(ChannelAlignment, OutputLinesUpAtAlignmentSamples) {
    const AlignmentCase& c = GetParam();
    ChannelProcessor chain;
    const double measured = MeasuredDelay(Configured(chain, c.rateHz, c.pitchFactor, c.mode), c.rateHz, c.toneHz);
    const double bound = c.boundSamples > 0.0 ? c.boundSamples : c.rateHz / c.toneHz / 2;
    EXPECT_NEAR(measured, chain.AlignmentSamples(), bound) << "DelaySamples " << chain.DelaySamples();
    if (c.mode == SoundMode::Live || !(c.pitchFactor < 1.0f)) {
        EXPECT_EQ(chain.AlignmentSamples(), chain.DelaySamples());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ChannelAlignment,
    ::testing::Values(
        // The delay is constant: the chain's output is its input delayed.
        AlignmentCase{44100, 1.0f, SoundMode::Faithful, kToneHz, 1.0},
        AlignmentCase{44100, 1.5f, SoundMode::Clean, kToneHz, 1.0},
        AlignmentCase{16000, 1.25f, SoundMode::Clean, kToneHz, 1.0},
        // Live: grains from the pitch marks nearest the delay point, within
        // the millisecond the engine keeps for a tone burst.
        AlignmentCase{48000, 0.75f, SoundMode::Live, kToneHz, 48.0},
        // Lowering: the engine's backlog, taken at its mean.
        AlignmentCase{44100, 0.5f, SoundMode::Faithful, kToneHz, 0.0},
        AlignmentCase{16000, 0.7071f, SoundMode::Clean, kToneHz, 0.0},
        AlignmentCase{48000, 0.6f, SoundMode::Faithful, kToneHz, 0.0},
        // The faithful raising engine's 4N + S/2 on noise (measured within
        // 35 samples; a harmonic tone moves by hundreds): within a millisecond.
        AlignmentCase{44100, 1.414f, SoundMode::Faithful, 0.0, 44.1},
        AlignmentCase{16000, 1.19f, SoundMode::Faithful, 0.0, 16.0}));

// The lowering engine's backlog differs from signal to signal (the tone of
// the table holds back 56-150 samples at 44.1 kHz, depending on the factor).
// The constant is taken from speech (on average 2.9, 4.4 and 5.1 ms for
// espeak's female and male voices and examples/voice.wav, measured on the
// engine's own cuts and backlog); over tones of 110-220 Hz and noise the chain's
// delay beyond DelaySamples() averages 2.2-3.5 ms, within 1.5 ms of it
// (DelaySamples() alone is 2.2 ms off or more).
TEST(ChannelAlignment, LoweringHoldsBackAboutTheConstantOverSignals) {
    for (const uint32_t rateHz : {44100u, 16000u}) {
        for (const float pitchFactor : {0.5f, 0.7071f}) {
            double sum = 0.0;
            const double carriers[] = {110.0, 140.0, 220.0, 0.0};
            ChannelProcessor chain;
            for (const double toneHz : carriers) {
                sum += MeasuredDelay(Configured(chain, rateHz, pitchFactor, SoundMode::Faithful), rateHz, toneHz) -
                       chain.AlignmentSamples();
            }
            EXPECT_NEAR(sum / std::size(carriers) / rateHz, 0.0, 0.0015) << rateHz << " Hz, p " << pitchFactor;
        }
    }
}

}  // namespace
}  // namespace sondrell
