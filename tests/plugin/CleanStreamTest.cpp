// The clean-sound mode through the stream engine: OpenStream takes it from the
// instance's Quality, the priming hides the clean chain's delay exactly, and
// the module loaded as a host loads it takes Quality from a profile preset.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "StreamHarness.h"
#include "dsp/ChannelProcessor.h"
#include "plugin/EffectInstance.h"
#include "plugin/StreamEngine.h"

namespace sondrell::test {
namespace {

// The chain run directly over the input followed by its delay in silence,
// that delay cut from the front: what a stream that hides it delivers.
std::vector<float> Aligned(const std::vector<float>& input, uint32_t rate, float pitch, ChainOptions options) {
    ChannelProcessor chain;
    chain.Configure(rate, pitch, 1.0f, 25, options);
    std::vector<float> samples(input);
    samples.resize(input.size() + chain.DelaySamples(), 0.0f);
    chain.Process(samples.data(), samples.data(), static_cast<uint32_t>(samples.size()));
    return std::vector<float>(samples.begin() + chain.DelaySamples(), samples.end());
}

struct CleanCase {
    int32_t quality;
    int32_t pitch;  // amount, -100..100
    uint32_t sampleRate;
};

class CleanStream : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanStream, DeliversTheCleanChainWithItsDelayHidden) {
    const CleanCase c = GetParam();
    InstancePtr instance = NewInstance();
    instance->Pitch = c.pitch;
    instance->Quality = c.quality;
    SignalSource source;
    source.signal = HarmonicSignal(c.sampleRate, 2, c.sampleRate);
    const StreamResult result = OpenAndStream(Linked(), instance.get(), source, 2, c.sampleRate, 1000);
    EXPECT_TRUE(result.countsRestored && result.producedMatches && result.tailsZeroed);
    const float pitch = FactorOfAmount(c.pitch, 1);
    for (uint32_t channel = 0; channel < 2; ++channel) {
        ASSERT_EQ(result.output[channel].size(), source.signal[channel].size());
        EXPECT_EQ(result.output[channel],
                  Aligned(source.signal[channel], c.sampleRate, pitch, QualityOptions(c.quality)))
            << "channel " << channel;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CleanStream,
                         ::testing::Values(CleanCase{kQualityClean, -50, 16000}, CleanCase{kQualityClean, 50, 44100},
                                           CleanCase{kQualityCleanKeepingFormants, 100, 8000},
                                           CleanCase{kQualityCleanKeepingFormants, -100, 16000}));

TEST(CleanStream, LoadedModuleTakesQualityFromAProfilePreset) {
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "sondrell-clean-stream-preset.ini";
    {
        std::ofstream out(file);
        out << "[Voice]\nPitch=50\nQuality=1\n";
    }
    EffectInstance* loaded = nullptr;
    ASSERT_EQ(Loaded().Initialize(file.string().c_str(), "Voice", 0, &loaded), 1);
    SignalSource fromModule;
    fromModule.signal = HarmonicSignal(16000, 1, 16000);
    const StreamResult module = OpenAndStream(Loaded(), loaded, fromModule, 1, 16000, 512);
    Loaded().Free(loaded);
    std::filesystem::remove(file);
    ASSERT_EQ(module.output[0].size(), fromModule.signal[0].size());
    ChainOptions clean;
    clean.mode = SoundMode::Clean;
    EXPECT_EQ(module.output[0], Aligned(fromModule.signal[0], 16000, 1.5f, clean));
}

}  // namespace
}  // namespace sondrell::test
