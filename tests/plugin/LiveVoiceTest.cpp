// The live engine on its own: where each alignment puts the output against
// the stream engine's, and the course of a change.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "plugin/EffectInstance.h"
#include "plugin/LiveVoice.h"
#include "plugin/StreamEngine.h"

namespace sondrell {
namespace {

constexpr uint32_t kRate = 44100;

// Three partials, the highest wobbling: a tone whose period the chains track.
std::vector<float> Voice(std::size_t length) {
    // Eight times atan(1), which is a quarter of pi, gives 2 pi, one full turn.
    const double turn = 8.0 * std::atan(1.0);
    std::vector<float> signal(length);
    for (std::size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The partials are 1, 3 and 7 times 180 Hz. The wobble of 0.4 radians at 3 Hz moves the
        // highest by at most 1.2 Hz, and the sum stays within 0.55.
        signal[i] = static_cast<float>(0.3 * std::sin(turn * 180.0 * t) + 0.15 * std::sin(turn * 540.0 * t) +
                                       0.1 * std::sin(turn * 1260.0 * t + 0.4 * std::sin(turn * 3.0 * t)));
    }
    return signal;
}

// The input through the stream engine as the command drives it: as many
// samples out as went in, at the caller's scale.
std::vector<float> ThroughStreamEngine(const std::vector<float>& input, const VoiceControls& controls) {
    struct Source {
        const std::vector<float>* input;
        std::size_t position = 0;
    } source{&input};
    EffectInstance instance;
    instance.Pitch = controls.pitch;
    instance.Timbre = controls.timbre;
    instance.Adv = controls.advancedTune;
    instance.Quality = controls.quality;
    // The lambda captures nothing, so it converts to the plain function pointer a callback has to
    // be. Its state travels as an integer holding the address of source, which must outlive the
    // stream.
    StreamSetCallBack(
        instance,
        [](uintptr_t context, StreamBlock* block) -> uint32_t {
            auto* from = reinterpret_cast<Source*>(context);
            // Near the end of the input the count drops below what was asked, down to 0; that
            // short return is how the engine learns that the input is over.
            const auto count =
                static_cast<uint32_t>(std::min<std::size_t>(block->count, from->input->size() - from->position));
            for (uint32_t i = 0; i < count; ++i)
                block->buffersBegin[0][i] = (*from->input)[from->position + i] * kFeedScale;
            from->position += count;
            return count;
        },
        reinterpret_cast<uintptr_t>(&source));
    StreamFormat format{};
    format.channelCount = 1;
    format.sampleRate = kRate;
    EXPECT_EQ(StreamOpen(instance, format), 0);
    std::vector<float> output;
    std::vector<float> buffer(1000);
    float* buffers[1] = {buffer.data()};
    while (output.size() < input.size()) {
        StreamBlock block{};
        block.buffersBegin = buffers;
        block.buffersEnd = buffers + 1;
        block.buffersCapacityEnd = block.buffersEnd;
        // Asking for no more than is still missing keeps the output from growing past the input's
        // length.
        block.count = static_cast<uint32_t>(std::min<std::size_t>(buffer.size(), input.size() - output.size()));
        const uint32_t produced = StreamProcess(instance, block);
        // An engine that stops early would otherwise loop here forever; the caller's size check
        // then reports the shortfall.
        if (produced == 0) break;
        for (uint32_t i = 0; i < produced; ++i) output.push_back(buffer[i] / kFeedScale);
    }
    StreamClose(instance);
    return output;
}

// Feeds consecutive blocks, the last one cut to what remains: 132300 samples in blocks of 333 make
// 397 full blocks and one of 99.
std::vector<float> ThroughLiveVoice(LiveVoice& voice, const std::vector<float>& input, uint32_t block) {
    std::vector<float> output(input.size());
    for (std::size_t at = 0; at < input.size(); at += block) {
        const float* in[1] = {input.data() + at};
        float* out[1] = {output.data() + at};
        voice.Process(in, out, static_cast<uint32_t>(std::min<std::size_t>(block, input.size() - at)));
    }
    return output;
}

class LiveVoiceAlignment : public ::testing::TestWithParam<VoiceControls> {};

// The stream engine cuts each chain's priming length from its output, which
// is the chain's delay except with the faithful raising engine.
TEST_P(LiveVoiceAlignment, StreamPrimingGivesTheStreamEnginesSamplesAndChainDelayTheInputsTiming) {
    const VoiceControls controls = GetParam();
    const ChainSettings settings = SettingsOf(controls);
    const std::vector<float> input = Voice(3 * kRate);
    const std::vector<float> engine = ThroughStreamEngine(input, controls);
    ASSERT_EQ(engine.size(), input.size());

    LiveVoice priming(1, kRate, 1024, Alignment::StreamPriming);
    priming.Reset(settings);
    // The block of 333 differs from the 1000 used for the stream engine, so the exact comparison
    // also shows that the block size leaves no trace in the samples.
    const std::vector<float> primed = ThroughLiveVoice(priming, input, 333);
    const uint32_t latency = priming.LatencySamples();
    EXPECT_EQ(latency, LiveVoice::LatencySamplesAt(kRate, Alignment::StreamPriming));
    // The live output runs latency samples behind. Its first latency samples have no counterpart,
    // and the engine's last ones never emerge because the input has ended.
    for (std::size_t i = 0; i + latency < input.size(); ++i) ASSERT_EQ(primed[i + latency], engine[i]) << i;

    LiveVoice delayed(1, kRate, 1024);
    delayed.Reset(settings);
    const std::vector<float> timed = ThroughLiveVoice(delayed, input, 333);
    // This chain processes nothing; it is configured only to be asked for its delay and its
    // priming length at these settings.
    ChannelProcessor chain;
    chain.Configure(kRate, settings.pitchFactor, settings.timbreFactor, settings.advancedTune, settings.options);
    // out[n] is the chain's output at n - (latency - length) for either length.
    const long shift = (static_cast<long>(delayed.LatencySamples()) - static_cast<long>(chain.DelaySamples())) -
                       (static_cast<long>(latency) - static_cast<long>(chain.PrimingLength()));
    const auto length = static_cast<long>(input.size());
    // Were both latencies equal, shift would be the priming length minus the delay, negative where
    // the delay is longer. Starting 4096 past the latency skips the start-up and leaves room for
    // such a shift before the index would go below zero.
    for (long n = latency + 4096; n < length && n + shift < length; ++n)
        ASSERT_EQ(timed[static_cast<std::size_t>(n + shift)], primed[static_cast<std::size_t>(n)]) << n << " " << shift;
}

// advancedTune keeps the default of VoiceControls.
VoiceControls Controls(int32_t pitch, int32_t timbre, int32_t quality) {
    VoiceControls controls;
    controls.pitch = pitch;
    controls.timbre = timbre;
    controls.quality = quality;
    return controls;
}

// Pitch 0 and 1 stand on either side of the switch from the lowering to the raising engine; the
// other rows add timbre and the two clean qualities.
INSTANTIATE_TEST_SUITE_P(Settings, LiveVoiceAlignment,
                         ::testing::Values(Controls(-60, 20, kQualityFaithful), Controls(0, 0, kQualityFaithful),
                                           Controls(1, 0, kQualityFaithful), Controls(70, -30, kQualityFaithful),
                                           Controls(70, 0, kQualityClean),
                                           Controls(-60, 20, kQualityCleanKeepingFormants)));

TEST(LiveVoice, AChangeIsHeardOnceReadyAndFadesOverTwentyFiveMilliseconds) {
    LiveVoice voice(2, kRate, 512, Alignment::StreamPriming);
    const ChainSettings before = SettingsOf(Controls(-40, 0, kQualityFaithful));
    const ChainSettings after = SettingsOf(Controls(40, 10, kQualityClean));
    voice.Reset(before);
    std::vector<float> left = Voice(kRate), right = Voice(kRate);
    const float* in[2] = {left.data(), right.data()};
    // Input and output are the same buffers, so processing in place is covered as well.
    float* out[2] = {left.data(), right.data()};
    // A single call may carry far more samples than the 512 given to the constructor.
    voice.Process(in, out, 5000);
    EXPECT_EQ(voice.CrossfadeSamplesLeft(), 0u);
    EXPECT_FALSE(voice.NeedsChange(before));
    ASSERT_TRUE(voice.NeedsChange(after));
    // The order matters: the request names the target, the preparation gets it ready, and only
    // ChangeReady arms the fade. Until the next Process call the old settings are still the ones
    // heard.
    voice.RequestChange(after);
    voice.PrepareChange();
    voice.ChangeReady();
    // A fade of 25 ms would be 1102.5 samples at this rate, which the cast cuts to 1102.
    const auto fade = static_cast<uint32_t>(LiveVoice::kCrossfadeSeconds * kRate);
    EXPECT_EQ(voice.CrossfadeSamplesLeft(), fade);
    EXPECT_TRUE(voice.Heard() == before);
    EXPECT_FALSE(voice.NeedsChange(before));  // one change at a time
    const float* inLater[2] = {left.data() + 5000, right.data() + 5000};
    float* outLater[2] = {left.data() + 5000, right.data() + 5000};
    voice.Process(inLater, outLater, 100);
    EXPECT_EQ(voice.CrossfadeSamplesLeft(), fade - 100);
    // Heard() names the new settings as soon as the fade has begun, not when it is complete.
    EXPECT_TRUE(voice.Heard() == after);
    const float* inEnd[2] = {left.data() + 5100, right.data() + 5100};
    float* outEnd[2] = {left.data() + 5100, right.data() + 5100};
    // The remaining fade - 100 samples bring the counter to exactly zero. Only then is the voice
    // idle and open to another change.
    voice.Process(inEnd, outEnd, fade - 100);
    EXPECT_EQ(voice.CrossfadeSamplesLeft(), 0u);
    EXPECT_TRUE(voice.Idle());
    EXPECT_TRUE(voice.NeedsChange(before));
    EXPECT_FALSE(voice.NeedsChange(after));
}

}  // namespace
}  // namespace sondrell
