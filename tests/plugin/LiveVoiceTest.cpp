// The live engine on its own: where each alignment puts the output against
// the stream engine's, and the course of a change.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "plugin/EffectInstance.h"
#include "ChangeLevel.h"
#include "EnergyCentre.h"
#include "live/LiveVoice.h"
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
std::vector<float> ThroughStreamEngine(const std::vector<float>& input, const VoiceControls& controls,
                                       uint32_t sampleRateHz = kRate) {
    struct Source {
        const std::vector<float>* input;
        std::size_t position = 0;
    } source{&input};
    EffectInstance instance;
    instance.Pitch = controls.pitch;
    instance.Timbre = controls.timbre;
    instance.Adv = controls.advancedTune;
    instance.Quality = controls.quality;
    StreamSetCallBack(
        instance,
        [](uintptr_t context, StreamBlock* block) -> uint32_t {
            auto* from = reinterpret_cast<Source*>(context);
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
    format.sampleRate = sampleRateHz;
    EXPECT_EQ(StreamOpen(instance, format), 0);
    std::vector<float> output;
    std::vector<float> buffer(1000);
    float* buffers[1] = {buffer.data()};
    while (output.size() < input.size()) {
        StreamBlock block{};
        block.buffersBegin = buffers;
        block.buffersEnd = buffers + 1;
        block.buffersCapacityEnd = block.buffersEnd;
        block.count = static_cast<uint32_t>(std::min<std::size_t>(buffer.size(), input.size() - output.size()));
        const uint32_t produced = StreamProcess(instance, block);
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

// Quality 3 through the stream engine: the live chain's priming is its
// delay, so a burst comes out where it went in, whatever the pitch.
class LiveStream : public ::testing::TestWithParam<std::tuple<uint32_t, int32_t>> {};

TEST_P(LiveStream, OutputIsAlignedWithTheInput) {
    const auto [rate, pitch] = GetParam();
    std::vector<float> input(rate, 0.0f);
    const double turn = 8.0 * std::atan(1.0);
    for (std::size_t i = rate / 3; i < rate / 3 + rate / 5; ++i)
        for (int k = 1; k <= 6; ++k)
            input[i] += static_cast<float>(0.08 * std::sin(turn * 200.0 * k * static_cast<double>(i) / rate));
    const std::vector<float> output = ThroughStreamEngine(input, Controls(pitch, 0, kQualityLive), rate);
    ASSERT_EQ(output.size(), input.size());
    EXPECT_NEAR(test::EnergyCentre(output), test::EnergyCentre(input), 0.001 * rate);
}

INSTANTIATE_TEST_SUITE_P(RatesAndPitches, LiveStream,
                         ::testing::Combine(::testing::Values(16000u, 44100u, 48000u), ::testing::Values(-50, 0, 50)));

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

// A change made at input frame k, driven as the plug-ins drive it: the host's
// block split at k and the request made there, or made requestLate samples
// later (the worker was busy) and handed the samples since; the chains ready
// at once or readyLate samples after the request. The crossfade starts at
// output frame k + latency, where the host hears input frame k, or as soon
// as the chains are ready if that is later.
struct FrameChange {
    ChainSettings settings;
    std::size_t frame;          // k
    std::size_t requestLate;    // samples from k to the request
    std::size_t readyLate = 0;  // samples from the request to the chains' readiness
    bool atFrame = true;        // or the crossfade when ready (the frame unknown)
};

std::vector<float> ThroughFrameChanges(LiveVoice& voice, const std::vector<float>& input, uint32_t block,
                                       const std::vector<FrameChange>& changes) {
    std::vector<float> output(input.size());
    std::size_t next = 0;            // the next change to request
    std::size_t readyAt = SIZE_MAX;  // where the requested one is ready
    for (std::size_t at = 0; at < input.size();) {
        if (next < changes.size() && at == changes[next].frame + changes[next].requestLate) {
            const FrameChange& change = changes[next++];
            EXPECT_TRUE(voice.NeedsChange(change.settings));
            if (change.atFrame)
                voice.RequestChange(change.settings, static_cast<uint32_t>(change.requestLate));
            else
                voice.RequestChange(change.settings);
            voice.PrepareChange();
            readyAt = at + change.readyLate;
        }
        if (at == readyAt) {
            voice.ChangeReady();
            readyAt = SIZE_MAX;
        }
        // Blocks of the host's length, split where a request or a readiness falls.
        std::size_t end = std::min({input.size(), at + block - at % block, std::max(at + 1, readyAt)});
        if (next < changes.size()) end = std::min(end, changes[next].frame + changes[next].requestLate);
        const float* in[1] = {input.data() + at};
        float* out[1] = {output.data() + at};
        voice.Process(in, out, static_cast<uint32_t>(end - at));
        at = end;
    }
    return output;
}

std::size_t FirstDifference(const std::vector<float>& a, const std::vector<float>& b, std::size_t from = 0) {
    std::size_t i = from;
    while (i < a.size() && a[i] == b[i]) ++i;
    return i;
}

struct FrameCase {
    LatencyScope scope;
    uint32_t block;
    std::size_t frame, requestLate, readyLate;
};

class LiveVoiceFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(LiveVoiceFrame, TheCrossfadeStartsWhereTheChangesFrameIsHeard) {
    const FrameCase& c = GetParam();
    const ChainSettings before = SettingsOf(Controls(0, 0, kQualityFaithful));
    const ChainSettings after = SettingsOf(Controls(50, 10, kQualityFaithful));
    const uint32_t latency = LiveVoice::LatencySamplesAt(kRate, Alignment::ChainDelay, c.scope);
    const auto fade = static_cast<uint32_t>(LiveVoice::kCrossfadeSeconds * kRate);
    const std::size_t request = c.frame + c.requestLate;
    const std::size_t start = std::max(c.frame + latency, request + c.readyLate);
    const std::vector<float> input = Voice(start + fade + 2000);
    // The old settings throughout; the change heard at once (a crossfade of
    // 0 s: the new chains alone from its start); the change crossfaded; the
    // same chains taken when ready, made ready exactly at the start.
    const std::vector<FrameChange> changes[4] = {
        {}, {{after, c.frame, c.requestLate, c.readyLate}}, {{after, c.frame, c.requestLate, c.readyLate}},
        {{after, c.frame, c.requestLate, start - request, false}}};
    std::vector<float> outputs[4];
    for (int i = 0; i < 4; ++i) {
        LiveVoice voice(1, kRate, 512, Alignment::ChainDelay, c.scope, i == 1 ? 0.0 : LiveVoice::kCrossfadeSeconds);
        voice.Reset(before);
        outputs[i] = ThroughFrameChanges(voice, input, c.block, changes[i]);
    }
    EXPECT_GE(FirstDifference(outputs[0], outputs[2]), start) << "the old settings' output exactly up to there";
    EXPECT_EQ(FirstDifference(outputs[0], outputs[1]), start) << "the new chains from there";
    EXPECT_EQ(FirstDifference(outputs[3], outputs[2]), input.size()) << "the whole crossfade from there";
    EXPECT_EQ(FirstDifference(outputs[1], outputs[2], start + fade), input.size()) << "then the new chains alone";
}

INSTANTIATE_TEST_SUITE_P(
    BlocksAndFrames, LiveVoiceFrame,
    ::testing::Values(FrameCase{LatencyScope::LiveOnly, 1, 3001, 0, 0}, FrameCase{LatencyScope::LiveOnly, 64, 3000, 0, 0},
                      FrameCase{LatencyScope::LiveOnly, 64, 3001, 63, 0},
                      FrameCase{LatencyScope::AllModes, 300, 5000, 0, 0},
                      FrameCase{LatencyScope::AllModes, 300, 5000, 100, 0},
                      FrameCase{LatencyScope::AllModes, 4096, 4097, 0, 0},
                      FrameCase{LatencyScope::AllModes, 4096, 4097, 4095, 0},
                      // Ready after the frame is heard: from then on.
                      FrameCase{LatencyScope::LiveOnly, 300, 3000, 0, 1000},
                      FrameCase{LatencyScope::AllModes, 4096, 4097, 0, 9000}),
    [](const ::testing::TestParamInfo<FrameCase>& param) {
        const FrameCase& c = param.param;
        return std::string(c.scope == LatencyScope::LiveOnly ? "Live" : "AllModes") + "_Block" +
               std::to_string(c.block) + "_Frame" + std::to_string(c.frame) + "_RequestLate" +
               std::to_string(c.requestLate) + "_ReadyLate" + std::to_string(c.readyLate);
    });

TEST(LiveVoice, AChangeBeforeTheLastOnesFadeReplacesIt) {
    // The second change comes while the first waits for its frame: the
    // output is as if only the second had been made.
    const ChainSettings before = SettingsOf(Controls(0, 0, kQualityFaithful));
    const uint32_t latency = LiveVoice::LatencySamplesAt(kRate, Alignment::ChainDelay);
    const std::vector<float> input = Voice(3000 + 2 * latency + 4000);
    const FrameChange second = {SettingsOf(Controls(-40, 0, kQualityClean)), 3000 + latency / 2, 0};
    const std::vector<FrameChange> both = {{SettingsOf(Controls(50, 10, kQualityFaithful)), 3000, 0}, second};
    std::vector<float> outputs[2];
    for (int i = 0; i < 2; ++i) {
        LiveVoice voice(1, kRate, 512);
        voice.Reset(before);
        outputs[i] = ThroughFrameChanges(voice, input, 512, i == 0 ? std::vector<FrameChange>{second} : both);
    }
    EXPECT_EQ(FirstDifference(outputs[0], outputs[1]), input.size());
}

}  // namespace
}  // namespace sondrell

namespace sondrell {
namespace {

constexpr uint32_t kSweepRate = 48000;

// A voice-like tone: twelve harmonics falling off by 1/k over 140 Hz with a
// 5.5 Hz vibrato of +-3 %.
std::vector<float> VibratoVoice(std::size_t length) {
    const double turn = 8.0 * std::atan(1.0);
    std::vector<float> signal(length);
    double phase = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / kSweepRate;
        const double f0 = 140.0 * (1.0 + 0.03 * std::sin(turn * 5.5 * t));
        phase += turn * f0 / kSweepRate;
        double sample = 0.0;
        // Schroeder's phases: a flat envelope over the period.
        for (int k = 1; k <= 12; ++k) sample += std::sin(k * phase + turn * k * (k - 1) / 24.0) / k;
        signal[i] = static_cast<float>(0.15 * sample);
    }
    return signal;
}

// The voice driven as a plug-in drives it, blocks of 256 with the worker's
// preparation right after the request; schedule gives, for every input
// sample, the index of the settings asked for from there. Each crossfade
// that runs is noted (it starts with the block after the change is ready),
// and the index of the settings asked for at its start.
std::vector<float> ThroughChanges(LiveVoice& voice, const std::vector<float>& input,
                                  const std::vector<ChainSettings>& settings, const std::vector<std::size_t>& schedule,
                                  std::vector<test::Crossfade>* fades = nullptr, std::vector<std::size_t>* to = nullptr) {
    constexpr uint32_t kBlock = 256;
    std::vector<float> output(input.size());
    for (std::size_t at = 0; at < input.size(); at += kBlock) {
        const ChainSettings& wanted = settings[schedule[at]];
        if (voice.NeedsChange(wanted)) {
            voice.RequestChange(wanted);
            voice.PrepareChange();
            voice.ChangeReady();
            if (fades != nullptr) fades->push_back({at, voice.CrossfadeSamplesLeft()});
            if (to != nullptr) to->push_back(schedule[at]);
        }
        const float* in[1] = {input.data() + at};
        float* out[1] = {output.data() + at};
        voice.Process(in, out, static_cast<uint32_t>(std::min<std::size_t>(kBlock, input.size() - at)));
    }
    return output;
}

double WindowRms(const std::vector<float>& x, std::size_t from, std::size_t length) {
    double sum = 0.0;
    for (std::size_t i = from; i < from + length; ++i) sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(length));
}

// The input through a voice whose controls follow a schedule; every 10 ms
// window (every 1 ms) of its output over [from, to) against the same window
// without the transitions, within +1 / -3 dB. The reference comes from
// voices that make the same changes at the same moments but hear each at
// once (a crossfade of 0 s): one that follows them all (the chains heard),
// and for each crossfade one that stops before it (its old chains, kept).
void ExpectNeitherDipNorBump(LatencyScope scope, const std::vector<ChainSettings>& settings,
                             const std::vector<std::size_t>& schedule, const std::vector<float>& input,
                             std::size_t from, std::size_t to, const char* what) {
    LiveVoice voice(1, kSweepRate, 1024, Alignment::ChainDelay, scope);
    voice.Reset(settings[schedule.front()]);
    std::vector<test::Crossfade> fades;
    std::vector<std::size_t> fadeTo;
    const std::vector<float> output = ThroughChanges(voice, input, settings, schedule, &fades, &fadeTo);
    ASSERT_FALSE(fades.empty()) << what;
    // The changes as the voice made them: the settings of each crossfade from its start.
    std::vector<std::size_t> made(input.size(), schedule.front());
    for (std::size_t k = 0; k < fades.size(); ++k)
        std::fill(made.begin() + static_cast<std::ptrdiff_t>(fades[k].start), made.end(), fadeTo[k]);
    const auto heardAtOnce = [&](std::size_t until) {
        LiveVoice instant(1, kSweepRate, 1024, Alignment::ChainDelay, scope, 0.0);
        instant.Reset(settings[schedule.front()]);
        std::vector<std::size_t> changes = made;
        // From `until` on, the settings before: the chains of then kept.
        std::fill(changes.begin() + static_cast<std::ptrdiff_t>(until), changes.end(), changes[until - 1]);
        return ThroughChanges(instant, input, settings, changes);
    };
    const std::vector<float> heard = heardAtOnce(input.size());
    std::vector<std::vector<float>> held;
    for (const test::Crossfade& fade : fades) held.push_back(heardAtOnce(fade.start));
    const test::LevelExcursion moving = test::WindowExcursion(output, test::InterpolatedPower(heard, fades, held), from,
                                                              to, kSweepRate / 100, kSweepRate / 1000);
    // No click: no sample steps further than the chains on their own do
    // anywhere over the span (the outputs heard at once, but for the switches
    // themselves, and the old chains kept over each fade).
    const auto step = [](const std::vector<float>& x, std::size_t i) {
        return std::fabs(static_cast<double>(x[i]) - x[i - 1]);
    };
    double steadyStep = 0.0;
    for (std::size_t i = from, next = 0; i < to && i < heard.size(); ++i) {
        while (next < fades.size() && fades[next].start < i) ++next;
        if (next == fades.size() || fades[next].start != i) steadyStep = std::max(steadyStep, step(heard, i));
    }
    for (std::size_t k = 0; k < fades.size(); ++k)
        for (std::size_t i = fades[k].start + 1; i < fades[k].start + fades[k].length; ++i)
            steadyStep = std::max(steadyStep, step(held[k], i));
    const auto largestStep = [&](const std::vector<float>& x) {
        double largest = 0.0;
        for (std::size_t i = from; i < to && i < x.size(); ++i) largest = std::max(largest, step(x, i));
        return largest;
    };
    const double stepRatio = largestStep(output) / steadyStep;
    std::printf("%s: %zu crossfades, windows from %.2f dB (%.1f ms) to %+.2f dB (%.1f ms) against the outputs "
                "without the transitions, largest step %.3f of theirs\n",
                what, fades.size(), moving.dipDb, static_cast<double>(moving.dipAt) * 1e3 / kSweepRate, moving.bumpDb,
                static_cast<double>(moving.bumpAt) * 1e3 / kSweepRate, stepRatio);
    EXPECT_GE(moving.dipDb, test::kLowestDipDb) << what;
    EXPECT_LE(moving.bumpDb, test::kHighestBumpDb) << what;
    EXPECT_LE(stepRatio, 1.0 + 1e-6) << what;  // but for the float rounding of a step at the bound
}

// The signals the changes are heard on: the voice-like tone, and a pure sine
// (two unlike outputs of a sine beat through the whole fade).
enum class Signal { Voice, Sine };

std::vector<float> SignalOf(Signal signal, std::size_t length) {
    if (signal == Signal::Voice) return VibratoVoice(length);
    const double step = 8.0 * std::atan(1.0) * 220.0 / kSweepRate;
    std::vector<float> sine(length);
    for (std::size_t i = 0; i < length; ++i) sine[i] = static_cast<float>(0.4 * std::sin(step * static_cast<double>(i)));
    return sine;
}

const char* NameOf(Signal signal) { return signal == Signal::Voice ? "voice" : "sine"; }

struct SweepCase {
    int32_t quality;
    LatencyScope scope;
    Signal signal;
};

class LiveVoiceSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(LiveVoiceSweep, TwentyChangesInOneSecondNeitherDipNorBump) {
    const SweepCase c = GetParam();
    const std::vector<float> input = SignalOf(c.signal, 5 * kSweepRate / 2);
    // -40, -36, ... +36: a new pitch amount every 50 ms from 1 s on.
    const std::size_t start = kSweepRate, step = kSweepRate / 20;
    std::vector<ChainSettings> settings;
    for (int32_t k = 0; k < 20; ++k) settings.push_back(SettingsOf(Controls(-40 + 4 * k, 0, c.quality)));
    std::vector<std::size_t> schedule(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) schedule[i] = i < start ? 0 : std::min<std::size_t>((i - start) / step, 19);
    const std::string what = std::string(NameOf(c.signal)) + ", quality " + std::to_string(c.quality) +
                             (c.scope == LatencyScope::LiveOnly ? ", live only" : ", all modes");
    ExpectNeitherDipNorBump(c.scope, settings, schedule, input, start - kSweepRate / 10, 2 * start + kSweepRate / 5,
                            what.c_str());
}

INSTANTIATE_TEST_SUITE_P(Modes, LiveVoiceSweep,
                         ::testing::Values(SweepCase{kQualityFaithful, LatencyScope::AllModes, Signal::Voice},
                                           SweepCase{kQualityClean, LatencyScope::AllModes, Signal::Voice},
                                           SweepCase{kQualityCleanKeepingFormants, LatencyScope::AllModes, Signal::Voice},
                                           SweepCase{kQualityLive, LatencyScope::AllModes, Signal::Voice},
                                           SweepCase{kQualityLive, LatencyScope::LiveOnly, Signal::Voice},
                                           SweepCase{kQualityFaithful, LatencyScope::AllModes, Signal::Sine},
                                           SweepCase{kQualityClean, LatencyScope::AllModes, Signal::Sine},
                                           SweepCase{kQualityCleanKeepingFormants, LatencyScope::AllModes, Signal::Sine},
                                           SweepCase{kQualityLive, LatencyScope::LiveOnly, Signal::Sine}));

// One change of the controls: of the sound mode at a pitch, or of the pitch.
struct OneChangeCase {
    VoiceControls from, to;
    LatencyScope scope;
    Signal signal;
};

class LiveVoiceOneChange : public ::testing::TestWithParam<OneChangeCase> {};

TEST_P(LiveVoiceOneChange, NeitherDipsNorBumps) {
    const OneChangeCase c = GetParam();
    const std::vector<float> input = SignalOf(c.signal, 2 * kSweepRate);
    const std::size_t changeAt = kSweepRate;
    const std::vector<ChainSettings> settings = {SettingsOf(c.from), SettingsOf(c.to)};
    std::vector<std::size_t> schedule(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) schedule[i] = i < changeAt ? 0 : 1;
    const std::string what = std::string(NameOf(c.signal)) + ", quality " + std::to_string(c.from.quality) + " to " +
                             std::to_string(c.to.quality) + ", pitch " + std::to_string(c.from.pitch) + " to " +
                             std::to_string(c.to.pitch) + (c.scope == LatencyScope::LiveOnly ? ", live only" : "");
    ExpectNeitherDipNorBump(c.scope, settings, schedule, input, changeAt - kSweepRate / 10, changeAt + kSweepRate / 5,
                            what.c_str());
}

constexpr LatencyScope kAll = LatencyScope::AllModes, kLiveOnly = LatencyScope::LiveOnly;

INSTANTIATE_TEST_SUITE_P(
    ModesAndPitches, LiveVoiceOneChange,
    ::testing::Values(
        OneChangeCase{Controls(0, 0, kQualityFaithful), Controls(0, 0, kQualityClean), kAll, Signal::Voice},
        OneChangeCase{Controls(-30, 0, kQualityFaithful), Controls(-30, 0, kQualityClean), kAll, Signal::Voice},
        OneChangeCase{Controls(30, 0, kQualityClean), Controls(30, 0, kQualityCleanKeepingFormants), kAll, Signal::Voice},
        OneChangeCase{Controls(-30, 0, kQualityFaithful), Controls(-30, 0, kQualityLive), kAll, Signal::Voice},
        OneChangeCase{Controls(30, 0, kQualityLive), Controls(30, 0, kQualityClean), kAll, Signal::Voice},
        OneChangeCase{Controls(-60, 0, kQualityCleanKeepingFormants), Controls(-60, 0, kQualityFaithful), kAll,
                      Signal::Voice},
        OneChangeCase{Controls(50, 0, kQualityFaithful), Controls(50, 0, kQualityLive), kAll, Signal::Sine},
        OneChangeCase{Controls(-50, 0, kQualityLive), Controls(-50, 0, kQualityClean), kAll, Signal::Sine},
        // From a copy of the input (the live chain at pitch 0) to grains at
        // 0.75: the two beat at 55 Hz through the fade.
        OneChangeCase{Controls(0, 0, kQualityLive), Controls(-50, 0, kQualityLive), kLiveOnly, Signal::Sine},
        OneChangeCase{Controls(0, 0, kQualityLive), Controls(-50, 0, kQualityLive), kLiveOnly, Signal::Voice},
        OneChangeCase{Controls(-100, 0, kQualityLive), Controls(100, 0, kQualityLive), kLiveOnly, Signal::Sine},
        OneChangeCase{Controls(0, 0, kQualityFaithful), Controls(50, 0, kQualityFaithful), kAll, Signal::Sine},
        OneChangeCase{Controls(100, 0, kQualityCleanKeepingFormants), Controls(-100, 0, kQualityCleanKeepingFormants),
                      kAll, Signal::Sine}));

}  // namespace
}  // namespace sondrell

namespace sondrell {
namespace {

// The crossfade on its own, over 25 ms at 48000 Hz, between two signals of
// a known relation: the level of every 5 ms piece of the fade against the
// level the two have on their own.
struct FadeCase {
    const char* relation;
    double freshScale;   // fresh = freshScale * (the old signal, or an unrelated one)
    bool related;        // fresh follows the old signal, or a noise of its own
    double lowestDb, highestDb;
};

class LevelKeepingFadeLevels : public ::testing::TestWithParam<FadeCase> {};

TEST_P(LevelKeepingFadeLevels, KeepTheLevelBetweenTheTwo) {
    const FadeCase c = GetParam();
    constexpr uint32_t kFade = 1200;
    LevelKeepingFade fade;
    fade.Configure(kFade, 48000);
    fade.Start();
    // Noise, so that the unrelated pair is uncorrelated over a few ms.
    uint32_t seed = 12345;
    const auto noise = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(seed) / 2147483648.0);
    };
    std::vector<float> old(kFade), fresh(kFade), out(kFade);
    for (uint32_t i = 0; i < kFade; ++i) {
        old[i] = 0.3f * noise();
        const float other = 0.3f * noise();
        fresh[i] = static_cast<float>(c.freshScale) * (c.related ? old[i] : other);
        out[i] = fade.Mix(i, old[i], fresh[i]);
    }
    double lowest = 100.0, highest = -100.0;
    for (uint32_t at = 240; at + 240 <= kFade; at += 240) {
        const double level = WindowRms(out, at, 240);
        const double quiet = std::min(WindowRms(old, at, 240), WindowRms(fresh, at, 240));
        const double loud = std::max(WindowRms(old, at, 240), WindowRms(fresh, at, 240));
        lowest = std::min(lowest, 20.0 * std::log10(level / quiet));
        highest = std::max(highest, 20.0 * std::log10(level / loud));
    }
    EXPECT_GE(lowest, c.lowestDb) << c.relation;
    EXPECT_LE(highest, c.highestDb) << c.relation;
}

INSTANTIATE_TEST_SUITE_P(
    Relations, LevelKeepingFadeLevels,
    ::testing::Values(
        // Alike: an equal-power fade would rise by 3 dB in the middle.
        FadeCase{"the same signal", 1.0, true, -0.1, 0.1},
        FadeCase{"the same signal, 6 dB quieter", 0.5, true, -0.1, 0.1},
        // Unlike: a linear fade would fall by 3 dB in the middle.
        FadeCase{"unrelated signals", 1.0, false, -1.0, 1.0},
        FadeCase{"unrelated, 6 dB louder", 2.0, false, -1.0, 1.0}));

// Two sines a fifth apart (220 and 165 Hz, equal levels) beat at 55 Hz
// through the fade, whatever their phase at its start: every 10 ms window
// (every 1 ms) within -3 / +1 dB of the level the two have on their own, and no sample
// further from the last than either sine steps.
TEST(LevelKeepingFade, BeatingSinesNeitherBumpNorClick) {
    constexpr uint32_t kFade = 1200, kRateHz = 48000;
    const double turn = 8.0 * std::atan(1.0);
    LevelKeepingFade fade;
    fade.Configure(kFade, kRateHz);
    for (int phase = 0; phase < 8; ++phase) {
        fade.Start();
        std::vector<float> out(kFade);
        double largestStep = 0.0;
        for (uint32_t i = 0; i < kFade; ++i) {
            const double t = static_cast<double>(i) / kRateHz;
            const auto old = static_cast<float>(0.5 * std::sin(turn * 220.0 * t));
            const auto fresh = static_cast<float>(0.5 * std::sin(turn * 165.0 * t + turn * phase / 8.0));
            out[i] = fade.Mix(i, old, fresh);
            if (i > 0) largestStep = std::max(largestStep, static_cast<double>(std::fabs(out[i] - out[i - 1])));
        }
        // The larger sine's largest step: 2 sin(w / 2) of its amplitude.
        const double largestSineStep = 2.0 * 0.5 * std::sin(turn * 220.0 / kRateHz / 2.0) * (1.0 + 1e-6);
        double lowest = 100.0, highest = -100.0;
        for (uint32_t at = 0; at + 480 <= kFade; at += 48) {
            const double db = 20.0 * std::log10(WindowRms(out, at, 480) / (0.5 / std::sqrt(2.0)));
            lowest = std::min(lowest, db);
            highest = std::max(highest, db);
        }
        std::printf("phase %d/8: windows from %.2f to %+.2f dB, largest step %.3f of the sine's\n", phase, lowest, highest,
                    largestStep / largestSineStep);
        EXPECT_GE(lowest, test::kLowestDipDb) << phase;
        EXPECT_LE(highest, test::kHighestBumpDb) << phase;
        EXPECT_LE(largestStep, largestSineStep) << phase;
    }
}

TEST(LevelKeepingFade, OppositePhaseStaysFiniteAndHeldToTheLargestGain) {
    constexpr uint32_t kFade = 1200;
    LevelKeepingFade fade;
    fade.Configure(kFade, 48000);
    fade.Start();
    double largest = 0.0;
    for (uint32_t i = 0; i < kFade; ++i) {
        const float old = 0.5f * static_cast<float>(std::sin(0.05 * i));
        const float out = fade.Mix(i, old, -old);
        ASSERT_TRUE(std::isfinite(out)) << i;
        largest = std::max(largest, static_cast<double>(std::fabs(out)));
    }
    // The gain never exceeds kLargestGain on a mix of at most 0.5.
    EXPECT_LE(largest, 0.5 * LevelKeepingFade::kLargestGain + 1e-6);
    // Silence on both sides fades to silence.
    fade.Start();
    for (uint32_t i = 0; i < kFade; ++i) ASSERT_EQ(fade.Mix(i, 0.0f, 0.0f), 0.0f);
}

}  // namespace
}  // namespace sondrell
