// The whole chain of one channel on synthetic voiced sounds: the pitch moves
// by the pitch factor, and the timbre factor moves a formant above the
// advanced-tune boundary while the fundamental stays.
#include "dsp/ChannelProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace sondrell {
namespace {

constexpr double kPi = 3.14159265358979323846;

constexpr uint32_t kRate = 44100;

struct Harmonic {
    double multiple;
    double amplitude;
};

// A sum of harmonics of f0 whose amplitudes follow gain(frequency).
template <typename Gain>
std::vector<float> Tone(double f0, std::size_t length, Gain gain) {
    std::vector<float> samples(length);
    for (std::size_t j = 0; j < length; ++j) {
        double v = 0.0;
        for (int h = 1; h * f0 < kRate / 2.0; ++h) {
            v += gain(h * f0) * std::sin(2 * kPi * h * f0 * static_cast<double>(j) / kRate + 0.7 * h);
        }
        samples[j] = static_cast<float>(v);
    }
    return samples;
}

std::vector<float> RunChain(const std::vector<float>& input, float pitchFactor, float timbreFactor,
                            uint32_t advancedTune, uint32_t blockLength) {
    ChannelProcessor chain;
    VoiceProcessor& face = chain;
    face.SetPitchFactor(pitchFactor);
    face.SetSampleRate(kRate);
    face.SetTimbreFactor(timbreFactor);
    face.SetAdvancedTune(advancedTune);
    std::vector<float> buffer = input;
    for (std::size_t at = 0; at < buffer.size(); at += blockLength) {
        const auto count = static_cast<uint32_t>(std::min<std::size_t>(blockLength, buffer.size() - at));
        face.Process(buffer.data() + at, buffer.data() + at, count);
    }
    return buffer;
}

// Magnitude of one frequency over samples[start, start + count), Hann windowed.
double Magnitude(const std::vector<float>& samples, std::size_t start, std::size_t count, double frequency) {
    double re = 0.0, im = 0.0;
    for (std::size_t j = 0; j < count; ++j) {
        const double window = 0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(j) / static_cast<double>(count));
        const double angle = 2 * kPi * frequency * static_cast<double>(j) / kRate;
        re += window * samples[start + j] * std::cos(angle);
        im -= window * samples[start + j] * std::sin(angle);
    }
    return std::hypot(re, im);
}

// The strongest frequency in [low, high]: a 1 Hz grid, then 0.02 Hz steps
// around its best point.
double StrongestFrequency(const std::vector<float>& samples, std::size_t start, std::size_t count, double low,
                          double high) {
    double best = low, bestMagnitude = -1.0;
    for (double f = low; f <= high; f += 1.0) {
        const double m = Magnitude(samples, start, count, f);
        if (m > bestMagnitude) bestMagnitude = m, best = f;
    }
    const double centre = best;
    for (double f = centre - 1.0; f <= centre + 1.0; f += 0.02) {
        const double m = Magnitude(samples, start, count, f);
        if (m > bestMagnitude) bestMagnitude = m, best = f;
    }
    return best;
}

class ChainPitch : public ::testing::TestWithParam<float> {};

TEST_P(ChainPitch, OutputFundamentalIsTheFactorTimesTheInput) {
    const float factor = GetParam();
    const double f0 = 200.0;
    const std::vector<float> input = Tone(f0, 3 * kRate, [](double f) { return 200.0 / f * 0.5; });
    const std::vector<float> output = RunChain(input, factor, 1.0f, 25, 512);
    // Past the chain's delay and start-up; one second of steady output.
    const std::size_t start = kRate, count = kRate;
    const double measured = StrongestFrequency(output, start, count, 50.0, 450.0);
    EXPECT_NEAR(measured / (factor * f0), 1.0, 0.01) << "measured " << measured << " Hz";
    // The chain delivers a tone, not silence or noise.
    EXPECT_GT(Magnitude(output, start, count, measured), 0.25 * Magnitude(input, start, count, f0));
}

INSTANTIATE_TEST_SUITE_P(Factors, ChainPitch, ::testing::Values(0.5f, 0.75f, 0.9f, 1.0f));

// The peak of the spectral envelope in [low, high], the envelope weighted by
// frequency as the timbre engine weights it by bin number: harmonic
// magnitudes times their frequency, averaged over +-400 Hz (so that the
// ripple of single harmonics does not move it), the strongest average refined
// by a parabola through it and its neighbours.
double FormantPeak(const std::vector<float>& samples, std::size_t start, std::size_t count, double f0, double low,
                   double high) {
    const int spread = static_cast<int>(400.0 / f0);
    std::vector<double> magnitudes;
    for (int h = 1; h * f0 < kRate / 2.0; ++h) magnitudes.push_back(h * f0 * Magnitude(samples, start, count, h * f0));
    auto envelope = [&](int h) {
        double sum = 0.0;
        int terms = 0;
        for (int k = h - spread; k <= h + spread; ++k) {
            if (k >= 1 && k <= static_cast<int>(magnitudes.size())) sum += magnitudes[k - 1], ++terms;
        }
        return sum / terms;
    };
    int best = static_cast<int>(std::ceil(low / f0));
    for (int h = best; h * f0 <= high; ++h) {
        if (envelope(h) > envelope(best)) best = h;
    }
    const double left = envelope(best - 1), centre = envelope(best), right = envelope(best + 1);
    const double offset = 0.5 * (left - right) / (left - 2.0 * centre + right);
    return (best + offset) * f0;
}

TEST(ChainTimbre, FormantAboveTheBoundaryMovesWhileTheFundamentalStays) {
    // A vowel on 100 Hz with a formant at 500 Hz, below the boundary of
    // amount 25 (bin 64 of 2048, about 1378 Hz), and a broad one at 2500 Hz
    // above it. The envelope is smoothed over about 15 bins (320 Hz), so a
    // formant much broader than that moves nearly by the full factor.
    const double f0 = 100.0;
    auto vowel = [](double f) {
        return 0.1 + std::exp(-std::pow((f - 500.0) / 200.0, 2)) + 0.8 * std::exp(-std::pow((f - 2500.0) / 1000.0, 2));
    };
    const std::vector<float> input = Tone(f0, 3 * kRate, vowel);
    const std::vector<float> output = RunChain(input, 1.0f, 1.5f, 25, 1000);
    const std::size_t start = kRate, count = kRate;

    const double fundamental = StrongestFrequency(output, start, count, 60.0, 140.0);
    EXPECT_NEAR(fundamental / f0, 1.0, 0.01);

    const double boundary = 64.0 * kRate / 2048.0;
    const double low = FormantPeak(output, start, count, f0, 200.0, boundary - 300.0);
    EXPECT_NEAR(low, FormantPeak(input, start, count, f0, 200.0, boundary - 300.0), 20.0);
    const double before = FormantPeak(input, start, count, f0, boundary + 300.0, 8000.0);
    const double after = FormantPeak(output, start, count, f0, boundary + 300.0, 8000.0);
    EXPECT_GT(before, 2500.0);  // the weighting puts it a little above the formant's centre
    // Stretched from the boundary by about the timbre factor. Each bin is
    // scaled by the ratio of smoothed envelopes, so the output keeps a little
    // of the input's own shape and the measured stretch comes out near 1.42.
    EXPECT_NEAR((after - boundary) / (before - boundary), 1.5, 0.15)
        << "formant from " << before << " Hz to " << after << " Hz";
}

}  // namespace
}  // namespace sondrell
