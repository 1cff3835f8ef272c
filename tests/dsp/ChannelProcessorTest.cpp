// The channel chain as a composition: which engine a pitch factor selects,
// the chain's delay, the silence it starts with, and that block splitting,
// in-place processing and a new SetSampleRate leave no trace in the output.
// A slow chain written sample by sample from the same engines is the
// reference for the block-wise Process.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "dsp/ChannelProcessor.h"
#include "dsp/Resample.h"

namespace sondrell {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Setting {
    float pitchFactor;
    float timbreFactor;
    uint32_t advancedTune;
};

void Configure(ChannelProcessor& chain, const Setting& setting, uint32_t sampleRate) {
    VoiceProcessor& face = chain;
    face.SetPitchFactor(setting.pitchFactor);
    face.SetSampleRate(sampleRate);
    face.SetTimbreFactor(setting.timbreFactor);
    face.SetAdvancedTune(setting.advancedTune);
}

// A voiced sound with vibrato and a little noise, peak about 0.8.
std::vector<float> Voice(std::size_t length, uint32_t sampleRate, uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> noise(-0.02f, 0.02f);
    std::vector<float> samples(length);
    for (std::size_t t = 0; t < length; ++t) {
        const double x = static_cast<double>(t) / sampleRate;
        const double phase = 2 * kPi * (130.0 * x + 1.5 * std::sin(2 * kPi * 4.0 * x));
        samples[t] = static_cast<float>(0.4 * std::sin(phase) + 0.25 * std::sin(2 * phase + 0.5) +
                                        0.12 * std::sin(5 * phase + 1.0)) +
                     noise(generator);
    }
    return samples;
}

// Processes input in blocks whose lengths cycle through blockLengths.
std::vector<float> RunBlocks(ChannelProcessor& chain, const std::vector<float>& input,
                       const std::vector<uint32_t>& blockLengths) {
    std::vector<float> output(input.size());
    std::size_t at = 0;
    for (std::size_t b = 0; at < input.size(); ++b) {
        const std::size_t length = std::min<std::size_t>(blockLengths[b % blockLengths.size()], input.size() - at);
        chain.Process(input.data() + at, output.data() + at, static_cast<uint32_t>(length));
        at += length;
    }
    return output;
}

// The chain's steps done one sample at a time on engines of its own,
// configured as the channel processor configures them.
class SlowChain {
public:
    SlowChain(const Setting& setting, uint32_t sampleRate)
        : pitchFactor(setting.pitchFactor),
          lowering(static_cast<double>(static_cast<float>(1.0 / static_cast<double>(setting.pitchFactor))) >= 1.0) {
        raising.stretchFactor = pitchFactor;
        n = lowering ? loweringEngine.Configure(sampleRate) : raising.Configure(sampleRate);
        m = timbre.Configure(sampleRate);
        timbre.SetTimbreFactor(setting.timbreFactor);
        timbre.SetAdvancedTune(setting.advancedTune);
        inputFrame.assign(n, 0.0f);
        scaledFrame.assign(4 * n, 0.0f);
        resampledFrame.assign(4 * n, 0.0f);
        timbreInput.assign(m, 0.0f);
        timbreOutput.assign(m, 0.0f);
    }

    float Step(float sample) {
        if (framePosition == n) {
            uint32_t scaledCount;
            if (lowering) {
                scaledCount = static_cast<uint32_t>(static_cast<double>(n) * static_cast<double>(pitchFactor));
                loweringEngine.Process(inputFrame.data(), scaledFrame.data(), scaledCount);
            } else {
                scaledCount = raising.synthesisHop;
                raising.Process(inputFrame.data(), scaledFrame.data());
            }
            Resample(scaledFrame.data(), static_cast<int32_t>(scaledCount), resampledFrame.data(),
                     static_cast<int32_t>(n));
            framePosition = 0;
        }
        if (timbrePosition == m) {
            timbre.Process(timbreInput.data(), timbreOutput.data());
            timbrePosition = 0;
        }
        inputFrame[framePosition] = sample;
        timbreInput[timbrePosition] = resampledFrame[framePosition];
        const float out = timbreOutput[timbrePosition];
        ++framePosition;
        ++timbrePosition;
        return out;
    }

private:
    float pitchFactor;
    bool lowering;
    LoweringEngine loweringEngine;
    RaisingEngine raising;
    TimbreEngine timbre;
    uint32_t n = 0, m = 0, framePosition = 0, timbrePosition = 0;
    std::vector<float> inputFrame, scaledFrame, resampledFrame, timbreInput, timbreOutput;
};

TEST(ChannelProcessor, EngineFollowsTheInversePitchFactor) {
    struct Case {
        float pitchFactor;
        bool lowering;
        uint32_t frameLength;  // at 44100 Hz
    };
    const float justAboveOne = std::nextafter(1.0f, 2.0f);
    // 512 / (1 + 2^-23) truncates to 511, rounded down to a multiple of 4.
    for (const Case& c : {Case{0.5f, true, 1320}, Case{0.9f, true, 1320}, Case{1.0f, true, 1320},
                          Case{justAboveOne, false, 508}, Case{1.5f, false, 340}, Case{2.0f, false, 256}}) {
        ChannelProcessor chain;
        Configure(chain, {c.pitchFactor, 1.0f, 25}, 44100);
        EXPECT_EQ(chain.UsesLoweringEngine(), c.lowering) << c.pitchFactor;
        EXPECT_EQ(chain.FrameLength(), c.frameLength) << c.pitchFactor;
        EXPECT_EQ(chain.TimbreFrameLength(), 2048u) << c.pitchFactor;
        if (!c.lowering) {
            EXPECT_EQ(chain.Raising().analysisHop, c.frameLength);
        }
    }
    ChannelProcessor chain;
    EXPECT_EQ(chain.GetDefaultAdvancedTune(), 25);
}

struct DelayCase {
    uint32_t sampleRate;
    uint32_t delaySamples;  // (L + H) / 2 + 3M / 2
    uint32_t timbreFrameLength;
};

class ChannelDelay : public ::testing::TestWithParam<DelayCase> {};

TEST_P(ChannelDelay, UnityFactorsDelayByTheWholeChain) {
    // Pitch 1 cuts nothing and resamples N to N; timbre 1 leaves every frame
    // as it is, so the output is the input delayed, within the rounding of
    // fadeOut + fadeIn = 1. Everything before the delay is an exact zero.
    const DelayCase c = GetParam();
    ChannelProcessor chain;
    Configure(chain, {1.0f, 1.0f, 25}, c.sampleRate);
    ASSERT_EQ(chain.TimbreFrameLength(), c.timbreFrameLength);
    EXPECT_EQ(chain.DelaySamples(), c.delaySamples);
    const std::vector<float> input = Voice(3 * c.delaySamples, c.sampleRate, 1);
    const std::vector<float> output = RunBlocks(chain, input, {1000});
    for (std::size_t i = 0; i < c.delaySamples; ++i) ASSERT_EQ(output[i], 0.0f) << i;
    for (std::size_t i = c.delaySamples; i < output.size(); ++i) {
        ASSERT_NEAR(output[i], input[i - c.delaySamples], 5e-7) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ChannelDelay,
                         ::testing::Values(DelayCase{8000, 440 + 768, 512}, DelayCase{22050, 1212 + 1536, 1024},
                                           DelayCase{44100, 5496, 2048}, DelayCase{48000, 2640 + 3072, 2048},
                                           DelayCase{96000, 5280 + 6144, 4096}),
                         [](const ::testing::TestParamInfo<DelayCase>& testInfo) {
                             return std::to_string(testInfo.param.sampleRate) + "Hz";
                         });

TEST(ChannelProcessor, FirstTimbreFrameIsSilentWhateverTheInput) {
    for (float pitch : {0.5f, 1.0f, 1.5f, 2.0f}) {
        ChannelProcessor chain;
        Configure(chain, {pitch, 1.7f, 60}, 44100);
        std::vector<float> input(chain.TimbreFrameLength() + 1, 1.0f);
        const std::vector<float> output = RunBlocks(chain, input, {static_cast<uint32_t>(input.size())});
        for (uint32_t i = 0; i < chain.TimbreFrameLength(); ++i) ASSERT_EQ(output[i], 0.0f) << pitch << ", " << i;
    }
}

const Setting kSettings[] = {{0.5f, 0.5f, 0}, {0.77f, 1.3f, 25}, {1.0f, 1.0f, 25},
                             {1.01f, 2.0f, 100}, {1.5f, 0.8f, 40}, {2.0f, 1.6f, 25}};

TEST(ChannelProcessor, BlockwiseProcessEqualsTheSampleBySampleChain) {
    // Block lengths that end runs before, on and after frame boundaries of
    // both stages, including empty calls.
    const std::vector<uint32_t> blocks = {1, 0, 1319, 1, 2048, 7, 0, 4096, 333, 1320, 2047, 5000};
    for (const uint32_t rate : {8000u, 44100u}) {
        const std::vector<float> input = Voice(40000, rate, 2);
        for (const Setting& s : kSettings) {
            ChannelProcessor chain;
            Configure(chain, s, rate);
            const std::vector<float> output = RunBlocks(chain, input, blocks);
            SlowChain slow(s, rate);
            for (std::size_t i = 0; i < input.size(); ++i) {
                ASSERT_EQ(output[i], slow.Step(input[i])) << rate << " Hz, p " << s.pitchFactor << ", " << i;
            }
        }
    }
}

TEST(ChannelProcessor, InPlaceEqualsSeparateBuffers) {
    const std::vector<float> input = Voice(30000, 44100, 3);
    for (const Setting& s : kSettings) {
        ChannelProcessor separate, inPlace;
        Configure(separate, s, 44100);
        Configure(inPlace, s, 44100);
        const std::vector<float> expected = RunBlocks(separate, input, {512});
        std::vector<float> buffer = input;
        for (std::size_t at = 0; at < buffer.size(); at += 512) {
            const auto count = static_cast<uint32_t>(std::min<std::size_t>(512, buffer.size() - at));
            inPlace.Process(buffer.data() + at, buffer.data() + at, count);
        }
        ASSERT_EQ(buffer, expected) << "p " << s.pitchFactor;
    }
}

TEST(ChannelProcessor, SetSampleRateAgainStartsAFreshChain) {
    // Whatever ran before, including another engine or rate, a new
    // SetPitchFactor/SetSampleRate/SetTimbreFactor/SetAdvancedTune gives the
    // output of a chain configured only that way.
    const std::vector<float> before = Voice(20000, 44100, 4);
    const std::vector<float> after = Voice(30000, 44100, 5);
    for (const Setting& first : kSettings) {
        for (const Setting& second : {kSettings[1], kSettings[3], kSettings[5]}) {
            for (const uint32_t firstRate : {44100u, 8000u}) {
                ChannelProcessor reused;
                Configure(reused, first, firstRate);
                RunBlocks(reused, before, {1000});
                Configure(reused, second, 44100);
                ChannelProcessor fresh;
                Configure(fresh, second, 44100);
                ASSERT_EQ(RunBlocks(reused, after, {700}), RunBlocks(fresh, after, {700}))
                    << "p " << first.pitchFactor << " at " << firstRate << " Hz, then p " << second.pitchFactor;
            }
        }
    }
}

TEST(ChannelProcessor, SetSampleRateResetsTheAdvancedTune) {
    // The timbre engine's Configure sets the amount back to 25; only the
    // factors survive a new SetSampleRate.
    const std::vector<float> input = Voice(20000, 44100, 6);
    ChannelProcessor reconfigured;
    Configure(reconfigured, {1.0f, 1.6f, 90}, 44100);
    reconfigured.SetSampleRate(44100);
    ChannelProcessor expected;
    Configure(expected, {1.0f, 1.6f, 25}, 44100);
    EXPECT_EQ(RunBlocks(reconfigured, input, {1024}), RunBlocks(expected, input, {1024}));
}

TEST(ChannelProcessor, ConfigureInOneCallEqualsTheFaceCalls) {
    const std::vector<float> input = Voice(30000, 44100, 8);
    for (const Setting& setting : kSettings) {
        ChannelProcessor stepwise;
        Configure(stepwise, setting, 44100);
        ChannelProcessor whole;
        whole.Configure(44100, setting.pitchFactor, setting.timbreFactor, setting.advancedTune);
        EXPECT_EQ(whole.DelaySamples(), stepwise.DelaySamples());
        EXPECT_EQ(whole.PrimingLength(), stepwise.PrimingLength());
        ASSERT_EQ(RunBlocks(whole, input, {512}), RunBlocks(stepwise, input, {512})) << "p " << setting.pitchFactor;
    }
}

// Energy of every block of kEnvelopeBlock samples: long enough to hold many
// periods of the tone, so the envelope has no ripple of its own.
constexpr std::size_t kEnvelopeBlock = 256;
std::vector<double> Envelope(const std::vector<float>& samples) {
    std::vector<double> envelope(samples.size() / kEnvelopeBlock, 0.0);
    for (std::size_t i = 0; i < envelope.size() * kEnvelopeBlock; ++i) {
        envelope[i / kEnvelopeBlock] += static_cast<double>(samples[i]) * samples[i];
    }
    return envelope;
}

// The lag, in samples, at which the output's envelope best matches the
// input's, searched around `expected` and refined between blocks.
double MeasuredDelay(const std::vector<float>& input, const std::vector<float>& output, uint32_t expected) {
    const std::vector<double> in = Envelope(input);
    const std::vector<double> out = Envelope(output);
    const auto centre = static_cast<long>(expected / kEnvelopeBlock);
    std::vector<double> score;
    const long reach = 8;
    for (long lag = centre - reach; lag <= centre + reach; ++lag) {
        double sum = 0.0;
        // The same span of the input at every lag, so no lag is favoured.
        for (std::size_t i = 0; i + static_cast<std::size_t>(centre + reach) < out.size(); ++i) {
            sum += in[i] * out[i + static_cast<std::size_t>(lag)];
        }
        score.push_back(sum);
    }
    std::size_t best = 1;
    for (std::size_t i = 1; i + 1 < score.size(); ++i) {
        if (score[i] > score[best]) best = i;
    }
    const double a = score[best - 1], b = score[best], c = score[best + 1];
    const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    return (static_cast<double>(centre - reach) + static_cast<double>(best) + offset) * kEnvelopeBlock;
}

TEST(ChannelProcessor, DelaySamplesIsTheDelayOfTheSignalsEnvelope) {
    // Tone bursts with smooth edges: the pitch moves, the envelope keeps its
    // place in time, so its lag is the chain's delay.
    const double twoPi = 2.0 * std::acos(-1.0);
    for (const uint32_t rate : {16000u, 44100u}) {
        std::vector<float> input(12 * rate / 2);
        const double burst = 0.25 * rate;
        for (std::size_t i = 0; i < input.size(); ++i) {
            const double t = static_cast<double>(i);
            const double gate = 0.5 - 0.5 * std::cos(twoPi * t / (2.0 * burst));
            input[i] = static_cast<float>(8000.0 * gate * gate * std::sin(twoPi * 300.0 * t / rate));
        }
        ChainOptions clean;
        clean.mode = SoundMode::Clean;
        ChainOptions keeping = clean;
        keeping.keepFormants = true;
        // The faithful lowering engine's delay varies with the uncut excess
        // (below 1 only its start is stated); formants kept are checked at 1,
        // where the keeper's gain is 1: on a bare tone its gains are not
        // those of a voice and reshape the bursts.
        for (const ChainOptions options : {ChainOptions{}, clean, keeping})
        for (const float pitch : {0.5f, 0.75f, 1.0f, 1.01f, 1.25f, 1.5f, 2.0f}) {
            if (pitch < 1.0f && !(options.mode == SoundMode::Clean && !options.keepFormants)) continue;
            if (options.keepFormants && pitch != 1.0f) continue;
            ChannelProcessor chain;
            chain.Configure(rate, pitch, 1.0f, 25, options);
            const std::vector<float> output = RunBlocks(chain, input, {1024});
            const double measured = MeasuredDelay(input, output, chain.DelaySamples());
            // The phase vocoder smears an envelope over its transform of S
            // samples (and its level wavers with the bins' phases), so its
            // delay is found to a tenth of S; the pure delay at 1.0 to a
            // tenth of a frame.
            // Lowered, the clean chain also holds the uncut excess of the
            // lowering engine, up to a period of the tone (300 Hz) in
            // shortened time, which the stated delay leaves out.
            const double excess = pitch < 1.0f ? rate / 300.0 / pitch : 0.0;
            const double tolerance = chain.UsesLoweringEngine() ? 0.1 * chain.FrameLength() + excess
                                                                : 0.1 * chain.Raising().transformSize;
            EXPECT_NEAR(measured, chain.DelaySamples(), tolerance)
                << rate << " Hz, p " << pitch << (chain.IsClean() ? " clean" : "")
                << (options.keepFormants ? " keeping formants" : "") << ": measured " << measured;
            EXPECT_LE(chain.DelaySamples(), ChannelProcessor::LargestDelaySamples(rate));
        }
    }
}

TEST(ChannelProcessor, LargestDelayIsTheLongerOfBothEngines) {
    struct Case {
        uint32_t sampleRate;
        uint32_t largest;
    };
    // Raising just above 1: 4 (S/4 - 4) + S/2 + 3M/2; lowering: (L + H)/2 + 3M/2.
    for (const Case c : {Case{8000, 4 * 124 + 256 + 768}, Case{44100, 4 * 508 + 1024 + 3072},
                         Case{96000, 5280 + 6144}}) {
        EXPECT_EQ(ChannelProcessor::LargestDelaySamples(c.sampleRate, ChainOptions{}), c.largest) << c.sampleRate;
    }
}

TEST(ChannelProcessor, LargestDelayCoversBothSoundModes) {
    ChainOptions clean;
    clean.mode = SoundMode::Clean;
    ChainOptions keeping = clean;
    keeping.keepFormants = true;
    for (const uint32_t rate : {8000u, 16000u, 44100u, 48000u, 96000u}) {
        const uint32_t largest = ChannelProcessor::LargestDelaySamples(rate);
        EXPECT_EQ(largest, std::max(ChannelProcessor::LargestDelaySamples(rate, ChainOptions{}),
                                    ChannelProcessor::LargestDelaySamples(rate, keeping)));
        for (const ChainOptions options : {clean, keeping}) {
            for (int amount = -100; amount <= 100; amount += 5) {
                // The factors of the pitch amounts (FactorOfAmount), and the two next to 1.
                float pitch = static_cast<float>(amount < 0 ? (amount + 100) * 0.005 + 0.5 : (amount + 100) * 0.01);
                if (amount == -5) pitch = std::nextafter(1.0f, 0.0f);
                if (amount == 5) pitch = std::nextafter(1.0f, 2.0f);
                ChannelProcessor chain;
                chain.Configure(rate, pitch, 1.0f, 25, options);
                EXPECT_LE(chain.DelaySamples(), largest) << rate << " Hz, p " << pitch;
                // The clean mode hides its delay exactly.
                EXPECT_EQ(chain.PrimingLength(), chain.DelaySamples());
            }
        }
    }
}

TEST(ChannelProcessor, LargestPrimingLengthCoversEveryFactorInBothModes) {
    ChainOptions clean;
    clean.mode = SoundMode::Clean;
    ChainOptions keeping = clean;
    keeping.keepFormants = true;
    for (const uint32_t rate : {8000u, 22050u, 44100u, 88200u}) {
        const uint32_t largest = ChannelProcessor::LargestPrimingLength(rate);
        uint32_t reached = 0;
        for (const ChainOptions options : {ChainOptions{}, clean, keeping}) {
            for (int amount = -100; amount <= 100; amount += 4) {
                // The factors of the pitch amounts, and the one just above 1.
                const auto factor =
                    static_cast<float>(amount < 0 ? (amount + 100) * 0.005 + 0.5 : (amount + 100) * 0.01);
                for (const float pitch : {factor, std::nextafter(1.0f, 2.0f)}) {
                    ChannelProcessor chain;
                    chain.Configure(rate, pitch, 1.0f, 25, options);
                    EXPECT_LE(chain.PrimingLength(), largest) << rate << " Hz, p " << pitch;
                    reached = std::max(reached, chain.PrimingLength());
                }
            }
        }
        EXPECT_EQ(reached, largest) << rate;
    }
}

}  // namespace
}  // namespace sondrell
