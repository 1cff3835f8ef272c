// The whole channel chain raises the pitch of a harmonic tone by the pitch
// factor, measured from the delivered samples.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/AlignedBuffer.h"
#include "dsp/ChannelProcessor.h"
#include "dsp/Nsp.h"

namespace sondrell {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kSampleRate = 44100;
constexpr double kFundamentalHz = 200.0;

// Harmonics 1..6 with amplitudes falling as 1/n: the fundamental is the
// strongest partial.
float HarmonicTone(std::size_t t) {
    double sum = 0.0;
    for (int n = 1; n <= 6; ++n) sum += (0.3 / n) * std::sin(2.0 * kPi * kFundamentalHz * n * static_cast<double>(t) / kSampleRate + 0.4 * n);
    return static_cast<float>(sum);
}

// Frequency in Hz of the strongest partial between 50 Hz and 5 kHz of the
// last 2^order samples, from a Hann-windowed spectrum with parabolic
// interpolation of the log magnitudes around the peak bin.
double StrongestPartialHz(const std::vector<float>& samples, int order) {
    const std::size_t n = std::size_t{1} << order;
    AlignedBuffer<float> frame(n);
    AlignedBuffer<SCplx> spectrum(n / 2 + 1);
    AlignedBuffer<float> magnitude(n / 2 + 1);
    const std::size_t begin = samples.size() - n;
    for (std::size_t i = 0; i < n; ++i) {
        frame[i] = static_cast<float>(samples[begin + i] * 0.5 * (1.0 - std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(n))));
    }
    nspsRealFftNip(frame.Data(), spectrum.Data(), order, kNspForward);
    nspcbMag(spectrum.Data(), magnitude.Data(), static_cast<int>(n / 2 + 1));
    const double binHz = static_cast<double>(kSampleRate) / static_cast<double>(n);
    const int low = static_cast<int>(50.0 / binHz);
    const int high = static_cast<int>(5000.0 / binHz);
    int peak = 0;
    nspsMaxExt(magnitude.Data() + low, high - low, &peak);
    peak += low;
    const double a = std::log(magnitude[static_cast<std::size_t>(peak - 1)]);
    const double b = std::log(magnitude[static_cast<std::size_t>(peak)]);
    const double c = std::log(magnitude[static_cast<std::size_t>(peak + 1)]);
    const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    return (peak + offset) * binHz;
}

class ChannelPitch : public ::testing::TestWithParam<float> {};

TEST_P(ChannelPitch, FundamentalMovesByThePitchFactor) {
    const float factor = GetParam();
    ChannelProcessor chain;
    chain.SetPitchFactor(factor);
    chain.SetSampleRate(kSampleRate);
    chain.SetTimbreFactor(1.0f);
    chain.SetAdvancedTune(25);
    ASSERT_FALSE(chain.UsesLoweringEngine());

    const std::size_t total = 3 * kSampleRate;
    const std::size_t block = 441;
    std::vector<float> output(total);
    for (std::size_t t = 0; t < total; ++t) output[t] = HarmonicTone(t);
    for (std::size_t start = 0; start < total; start += block) {
        chain.Process(output.data() + start, output.data() + start, static_cast<uint32_t>(block));
    }

    const double measuredInput = [] {
        std::vector<float> input(total);
        for (std::size_t t = 0; t < total; ++t) input[t] = HarmonicTone(t);
        return StrongestPartialHz(input, 15);
    }();
    ASSERT_NEAR(kFundamentalHz, measuredInput, 0.1);
    EXPECT_NEAR(factor * measuredInput, StrongestPartialHz(output, 15), 0.01 * factor * measuredInput);
}

INSTANTIATE_TEST_SUITE_P(Factors, ChannelPitch, ::testing::Values(1.01f, 1.2f, 1.5f, 2.0f),
                         [](const ::testing::TestParamInfo<float>& testInfo) {
                             return "Percent" + std::to_string(static_cast<int>(std::lround(testInfo.param * 100)));
                         });

}  // namespace
}  // namespace sondrell
