// The live mode (LiveEngine through the chain): one delay per rate within the
// latency limits, met by a tone burst at every factor; silence stays silence;
// noise passes at its level without a buzz; blocks and in-place processing
// leave no trace; p = 1, t = 1 is the input delayed; huge input stays finite;
// the tracker reads a low voice's fundamental, not its ringing formant; a
// low voice lowered by 2 keeps no silence between its cycles.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dsp/ChannelProcessor.h"
#include "dsp/LiveEngine.h"

namespace sondrell {
namespace {

constexpr double kPi = 3.14159265358979323846;

ChainOptions Live() {
    ChainOptions options;
    options.mode = SoundMode::Live;
    return options;
}

std::vector<float> RunLive(uint32_t rate, float pitch, float timbre, std::vector<float> samples,
                           uint32_t block = 512) {
    ChannelProcessor chain;
    chain.Configure(rate, pitch, timbre, 25, Live());
    for (std::size_t at = 0; at < samples.size(); at += block) {
        const auto count = static_cast<uint32_t>(std::min<std::size_t>(block, samples.size() - at));
        chain.Process(samples.data() + at, samples.data() + at, count);
    }
    return samples;
}

// A voice-like tone: twelve harmonics of f0 falling off as 1/n.
std::vector<float> Harmonics(std::size_t length, uint32_t rate, double f0Hz, double level = 0.3) {
    std::vector<float> samples(length);
    for (std::size_t t = 0; t < length; ++t) {
        const double phase = 2.0 * kPi * f0Hz * static_cast<double>(t) / rate;
        double sum = 0.0;
        for (int n = 1; n <= 12 && n * f0Hz < 0.45 * rate; ++n) sum += std::sin(n * phase + 0.3 * n) / n;
        samples[t] = static_cast<float>(level * sum);
    }
    return samples;
}

double EnergyCentre(const std::vector<float>& x) {
    double weighted = 0.0, total = 0.0;
    for (std::size_t t = 0; t < x.size(); ++t) {
        const double e = static_cast<double>(x[t]) * x[t];
        weighted += e * static_cast<double>(t);
        total += e;
    }
    return total > 0.0 ? weighted / total : -1.0;
}

double MeanSquare(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t t = from; t < to; ++t) sum += static_cast<double>(x[t]) * x[t];
    return sum / static_cast<double>(to - from);
}

class LiveLatency : public ::testing::TestWithParam<uint32_t> {};

TEST_P(LiveLatency, ToneBurstComesOutExactlyTheDelayLate) {
    const uint32_t rate = GetParam();
    const uint32_t limit = rate >= 32000 ? rate / 50 : rate / 40;  // 20 ms, 25 ms below 32 kHz
    const uint32_t delay = LiveEngine::DelaySamples(rate);
    EXPECT_LE(delay, limit);
    // Tone bursts of a voice at 250 Hz, and of a low one at 110 Hz, under a
    // 300 ms Hann envelope, and a rectangular 200 ms one at 300 Hz (eight
    // equal harmonics in sine phase, sharp pulses: its edges weigh as much
    // as its middle), starting 50 ms in, and the rectangular one again half
    // a second in (the grains and the tracker's readings then fall
    // elsewhere on its edges): all within the millisecond (measured: 0.02,
    // 0.21, 0.67 and 0.87 ms at worst over the rates). Before
    // each grain carried the input's power under a triangle between its
    // neighbours' weight points, the low voice was off by up to 2.1 ms and
    // the rectangular one, read t times faster or slower, by 1.9 ms.
    struct Burst {
        const char* name;
        double hz;
        bool rectangular;
        double startSeconds;
    };
    for (const Burst burst : {Burst{"voice", 250.0, false, 0.05}, Burst{"lowVoice", 110.0, false, 0.05},
                              Burst{"rectangular", 300.0, true, 0.05}, Burst{"rectangularLater", 300.0, true, 0.5}}) {
        const auto burstLength = static_cast<std::size_t>((burst.rectangular ? 0.2 : 0.3) * rate);
        const auto start = static_cast<std::size_t>(burst.startSeconds * rate);
        std::vector<float> input(start + burstLength + 2 * delay + rate / 20, 0.0f);
        const std::vector<float> tone = Harmonics(burstLength, rate, burst.hz);
        for (std::size_t t = 0; t < burstLength; ++t) {
            if (burst.rectangular) {
                double sum = 0.0;
                for (int n = 1; n <= 8; ++n) sum += std::sin(2.0 * kPi * n * burst.hz * static_cast<double>(t) / rate);
                input[start + t] = static_cast<float>(0.5 / 8.0 * sum);
            } else {
                const double envelope = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(t) / static_cast<double>(burstLength));
                input[start + t] = tone[t] * static_cast<float>(envelope);
            }
        }
        const double inputCentre = EnergyCentre(input);
        double earliestMs = 0.0, latestMs = 0.0;
        for (const float pitch : {0.5f, 0.75f, 1.0f, 1.5f, 2.0f}) {
            for (const float timbre : {1.0f, 0.75f, 1.3f}) {
                const double toleranceSamples = 0.001 * rate;
                ChannelProcessor chain;
                chain.Configure(rate, pitch, timbre, 25, Live());
                ASSERT_EQ(chain.DelaySamples(), delay) << "p " << pitch << " t " << timbre;
                ASSERT_EQ(chain.PrimingLength(), delay);
                std::vector<float> output(input.size());
                chain.Process(input.data(), output.data(), static_cast<uint32_t>(input.size()));
                const double measured = EnergyCentre(output) - inputCentre;
                EXPECT_NEAR(measured, delay, toleranceSamples) << rate << " Hz, " << burst.name << " burst, p " << pitch << " t " << timbre;
                const double offMs = (measured - delay) * 1000.0 / rate;
                earliestMs = std::min(earliestMs, offMs);
                latestMs = std::max(latestMs, offMs);
            }
        }
        RecordProperty(std::string(burst.name) + "EarliestMs", std::to_string(earliestMs));
        RecordProperty(std::string(burst.name) + "LatestMs", std::to_string(latestMs));
    }
    RecordProperty("delaySamples", std::to_string(delay));
    EXPECT_EQ(ChannelProcessor::LargestDelaySamples(rate, Live()), delay);
}

INSTANTIATE_TEST_SUITE_P(Rates, LiveLatency,
                         ::testing::Values(8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u, 88200u, 96000u,
                                           192000u),
                         [](const ::testing::TestParamInfo<uint32_t>& param) {
                             return std::to_string(param.param) + "Hz";
                         });

TEST(LiveEngine, DelayStaysSaneAtTheChainsExtremeRates) {
    for (const uint32_t rate : {ChannelProcessor::kMinSampleRate, 2000u, 4000u, 384000u}) {
        const std::vector<float> output = RunLive(rate, 0.6f, 1.4f, Harmonics(rate, rate, 120.0));
        EXPECT_GT(LiveEngine::DelaySamples(rate), 0u);
        EXPECT_LE(LiveEngine::DelaySamples(rate), rate / 40);
        EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](float x) { return std::isfinite(x); })) << rate;
        EXPECT_GT(MeanSquare(output, output.size() / 2, output.size()), 0.001) << rate;
    }
}

TEST(LiveEngine, SilenceStaysSilence) {
    for (const float pitch : {0.5f, 1.0f, 1.7f}) {
        const std::vector<float> zeros(16000, 0.0f);
        const std::vector<float> output = RunLive(16000, pitch, 1.2f, zeros);
        EXPECT_EQ(output, zeros) << "p " << pitch;
        // After a voice, once the grains have left what it wrote: exactly zero again.
        std::vector<float> voiceThenSilence = Harmonics(32000, 16000, 140.0);
        std::fill(voiceThenSilence.begin() + 16000, voiceThenSilence.end(), 0.0f);
        const std::vector<float> after = RunLive(16000, pitch, 1.2f, voiceThenSilence);
        EXPECT_TRUE(std::all_of(after.begin() + 16000 + 2 * 400, after.end(), [](float x) { return x == 0.0f; }))
            << "p " << pitch;
    }
}

// White noise, and noise through a resonance at 3 kHz (a hushing sound):
// neither voiced, so each passes at its level, and nothing repeats in it.
std::vector<float> Noise(std::size_t length, bool hushed) {
    std::mt19937 random(7);
    std::normal_distribution<double> gauss(0.0, 0.1);
    std::vector<float> samples(length);
    const double r = 0.9, theta = 2.0 * kPi * 3000.0 / 16000.0;
    double y1 = 0.0, y2 = 0.0;
    for (std::size_t t = 0; t < length; ++t) {
        double y = gauss(random);
        if (hushed) {
            y = 0.2 * y + 2.0 * r * std::cos(theta) * y1 - r * r * y2;
            y2 = y1;
            y1 = y;
        }
        samples[t] = static_cast<float>(y);
    }
    return samples;
}

// The largest normalised autocorrelation of the short-time power (0.5 ms
// blocks) over lags of 2 to 25 ms: grains cut at a fixed hop would show
// their hop there.
double PowerPeriodicity(const std::vector<float>& x, std::size_t from, uint32_t rate) {
    const uint32_t block = rate / 2000;
    std::vector<double> power;
    for (std::size_t t = from; t + block <= x.size(); t += block) power.push_back(MeanSquare(x, t, t + block));
    double mean = 0.0;
    for (const double p : power) mean += p;
    mean /= static_cast<double>(power.size());
    double zero = 0.0;
    for (const double p : power) zero += (p - mean) * (p - mean);
    double largest = 0.0;
    for (std::size_t lag = 4; lag <= 50; ++lag) {
        double sum = 0.0;
        for (std::size_t i = 0; i + lag < power.size(); ++i) sum += (power[i] - mean) * (power[i + lag] - mean);
        largest = std::max(largest, sum / zero);
    }
    return largest;
}

TEST(LiveEngine, NoisePassesAtItsLevelWithoutABuzz) {
    const uint32_t rate = 16000;
    for (const bool hushed : {false, true}) {
        const std::vector<float> input = Noise(3 * rate, hushed);
        const double inputPeriodicity = PowerPeriodicity(input, 0, rate);
        for (const float pitch : {0.5f, 0.75f, 1.5f, 2.0f}) {
            for (const float timbre : {1.0f, 0.7f, 1.4f}) {
                const std::vector<float> output = RunLive(rate, pitch, timbre, input);
                const std::size_t delay = LiveEngine::DelaySamples(rate);
                const double level = 10.0 * std::log10(MeanSquare(output, delay + rate / 10, output.size()) /
                                                       MeanSquare(input, rate / 10, input.size() - delay));
                EXPECT_NEAR(level, 0.0, 1.0) << "hushed " << hushed << " p " << pitch << " t " << timbre;
                EXPECT_LT(PowerPeriodicity(output, delay, rate), inputPeriodicity + 0.1)
                    << "hushed " << hushed << " p " << pitch << " t " << timbre;
            }
        }
    }
}

TEST(LiveEngine, BlocksAndInPlaceLeaveNoTrace) {
    std::vector<float> input = Harmonics(24000, 16000, 130.0);
    const std::vector<float> noise = Noise(8000, true);
    std::copy(noise.begin(), noise.end(), input.begin() + 8000);  // voiced, unvoiced, voiced
    for (const float pitch : {0.75f, 1.6f}) {
        const std::vector<float> reference = RunLive(16000, pitch, 1.2f, input, 24000);
        for (const uint32_t block : {1u, 7u, 256u, 4096u}) {
            ChannelProcessor chain;
            chain.Configure(16000, pitch, 1.2f, 25, Live());
            std::vector<float> separate(input.size());
            for (std::size_t at = 0; at < input.size(); at += block) {
                const auto count = static_cast<uint32_t>(std::min<std::size_t>(block, input.size() - at));
                chain.Process(input.data() + at, separate.data() + at, count);
            }
            EXPECT_EQ(separate, reference) << "p " << pitch << " block " << block;
        }
    }
}

TEST(LiveEngine, UnityFactorsAreTheInputDelayed) {
    // At p = 1 and t = 1 the engine copies: the input comes back bit for bit.
    for (const uint32_t rate : {8000u, 44100u}) {
        std::vector<float> input = Harmonics(rate, rate, 160.0);
        const std::vector<float> noise = Noise(rate / 2, false);
        std::copy(noise.begin(), noise.end(), input.begin() + rate / 4);
        const std::vector<float> output = RunLive(rate, 1.0f, 1.0f, input, 333);
        const uint32_t delay = LiveEngine::DelaySamples(rate);
        EXPECT_TRUE(std::all_of(output.begin(), output.begin() + delay, [](float x) { return x == 0.0f; }));
        for (std::size_t t = delay; t < output.size(); ++t) {
            ASSERT_EQ(output[t], input[t - delay]) << rate << " Hz, sample " << t;
        }
    }
}

TEST(LiveEngine, TimbreMovingAtUnityPitchLeavesNoStep) {
    // From the copy to grains and back, every 2000 samples: where the grains
    // take over, their first continues the delayed input; where the copy
    // does, no reshaped grain is left. No step beyond a few times the tone's
    // own largest one, and the delay stays.
    const uint32_t rate = 16000;
    const double level = 0.5, hz = 200.0;
    std::vector<float> input(12 * 2000);
    for (std::size_t t = 0; t < input.size(); ++t) {
        input[t] = static_cast<float>(level * std::sin(2.0 * kPi * hz * static_cast<double>(t) / rate));
    }
    ChannelProcessor chain;
    chain.Configure(rate, 1.0f, 1.0f, 25, Live());
    std::vector<float> output(input.size());
    for (std::size_t at = 0; at < input.size(); at += 2000) {
        chain.SetTimbreFactor((at / 2000) % 2 == 0 ? 1.0f : 1.2f);
        chain.Process(input.data() + at, output.data() + at, 2000);
        EXPECT_EQ(chain.DelaySamples(), LiveEngine::DelaySamples(rate));
    }
    const double largestStep = level * 2.0 * kPi * hz / rate;
    for (std::size_t t = LiveEngine::DelaySamples(rate) + 1; t < output.size(); ++t) {
        ASSERT_LT(std::fabs(output[t] - output[t - 1]), 4.0 * largestStep) << "sample " << t << " step " << output[t] - output[t - 1] << " limit " << 4.0 * largestStep;
    }
}

TEST(LiveEngine, HugeFiniteInputStaysFiniteAndTheVoiceComesBack) {
    for (const float pitch : {0.5f, 2.0f}) {
        std::vector<float> input = Harmonics(4 * 16000, 16000, 150.0);
        for (std::size_t t = 8000; t < 12000; ++t) input[t] = (t % 2 == 0 ? 3.0e38f : -3.0e38f) * 0.9f;
        input[13000] = std::numeric_limits<float>::quiet_NaN();
        input[14000] = std::numeric_limits<float>::infinity();
        const std::vector<float> output = RunLive(16000, pitch, 0.6f, input);
        EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](float x) { return std::isfinite(x); }));
        EXPECT_GT(MeanSquare(output, 3 * 16000, output.size()), 0.01) << "p " << pitch;
    }
}

// A male voice whose first formant rings long (pulses through one narrow
// resonance): the normalised difference dips after a few of the formant's
// cycles, well short of the period, and within the margin of the deepest
// dip. The tracker read the formant (780 to 800 Hz) in 8 to 95 % of its
// readings, and the grains were laid at its period.
std::vector<float> RingingVoice(uint32_t rate, double f0Hz, double formantHz, double bandwidthHz) {
    std::vector<float> samples(rate);
    const double r = std::exp(-kPi * bandwidthHz / rate);
    const double c = 2.0 * r * std::cos(2.0 * kPi * formantHz / rate);
    double y1 = 0.0, y2 = 0.0, nextPulse = 0.0, low = 0.0;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        double x = 0.0;
        if (static_cast<double>(n) >= nextPulse) {
            x = 1.0;
            nextPulse += rate / f0Hz;
        }
        const double y = x + c * y1 - r * r * y2;
        y2 = y1;
        y1 = y;
        low += 0.3 * (y - low);
        samples[n] = static_cast<float>(0.05 * (y + 0.5 * low));
    }
    return samples;
}

TEST(LiveEngine, TrackerReadsTheFundamentalNotARingingFormant) {
    struct Voice {
        double f0Hz, formantHz, bandwidthHz;
    };
    for (const Voice voice : {Voice{90.0, 780.0, 60.0}, Voice{90.0, 780.0, 100.0}, Voice{110.0, 800.0, 100.0}}) {
        for (const uint32_t rate : {16000u, 44100u, 48000u}) {
            const std::vector<float> input = RingingVoice(rate, voice.f0Hz, voice.formantHz, voice.bandwidthHz);
            LiveEngine engine;
            engine.Configure(rate, 0.75f);
            std::vector<float> output(input.size());
            const uint32_t block = rate / 200;
            std::size_t wrong = 0;
            double wrongHz = 0.0;
            for (std::size_t at = 0; at + block <= input.size(); at += block) {
                engine.Process(input.data() + at, output.data() + at, block);
                if (at < rate / 10) continue;
                const double hz = engine.Voiced() ? rate / engine.PeriodSamples() : 0.0;
                if (!(std::fabs(1200.0 * std::log2(hz / voice.f0Hz)) < 50.0)) ++wrong, wrongHz = hz;
            }
            EXPECT_EQ(wrong, 0u) << voice.f0Hz << " Hz through " << voice.formantHz << " Hz at " << rate
                                 << ": read " << wrongHz;
        }
    }
}

// Lowered by 2, a low voice's grains (1.6 periods, all the delay leaves them)
// lie 2 periods apart: the gap between them was silent, a flux spike at every
// cycle. Filled, no 2 ms of the steady voice falls 30 dB under its level
// (the quietest: 15 to 19 dB under).
TEST(LiveEngine, LoweredLowVoiceLeavesNoSilenceBetweenCycles) {
    for (const uint32_t rate : {16000u, 48000u}) {
        for (const double f0 : {80.0, 110.0}) {
            for (const float timbre : {1.0f, 1.3f}) {
                const std::vector<float> output = RunLive(rate, 0.5f, timbre, Harmonics(rate / 2, rate, f0));
                const std::size_t from = rate / 5, to = rate / 2 - rate / 20, window = rate / 500;
                const double level = MeanSquare(output, from, to);
                double quietest = level;
                for (std::size_t at = from; at + window <= to; at += window / 4) {
                    quietest = std::min(quietest, MeanSquare(output, at, at + window));
                }
                EXPECT_GT(quietest, 0.001 * level)
                    << rate << " Hz, " << f0 << " Hz voice, t " << timbre << ": " << quietest / level;
            }
        }
    }
}

TEST(LiveEngine, TimbreChangeAfterConfigureKeepsTheDelay) {
    ChannelProcessor chain;
    chain.Configure(48000, 1.5f, 1.0f, 25, Live());
    const uint32_t delay = chain.DelaySamples();
    std::vector<float> block = Harmonics(4800, 48000, 200.0);
    for (const float timbre : {0.5f, 2.0f, 1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        chain.SetTimbreFactor(timbre);
        chain.Process(block.data(), block.data(), static_cast<uint32_t>(block.size()));
        EXPECT_EQ(chain.DelaySamples(), delay);
        EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](float x) { return std::isfinite(x); }));
    }
    EXPECT_EQ(chain.Live().TimbreFactor(), 1.0f);
}

}  // namespace
}  // namespace sondrell
