// The live engine on its own: where each alignment puts the output against
// the stream engine's, and the course of a change.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "plugin/EffectInstance.h"
#include "EnergyCentre.h"
#include "live/LiveVoice.h"
#include "plugin/StreamEngine.h"

namespace sondrell {
namespace {

constexpr uint32_t kRate = 44100;

// Three partials, the highest wobbling: a tone whose period the chains track.
std::vector<float> Voice(std::size_t length) {
    const double turn = 8.0 * std::atan(1.0);
    std::vector<float> signal(length);
    for (std::size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / kRate;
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
    const std::vector<float> primed = ThroughLiveVoice(priming, input, 333);
    const uint32_t latency = priming.LatencySamples();
    EXPECT_EQ(latency, LiveVoice::LatencySamplesAt(kRate, Alignment::StreamPriming));
    for (std::size_t i = 0; i + latency < input.size(); ++i) ASSERT_EQ(primed[i + latency], engine[i]) << i;

    LiveVoice delayed(1, kRate, 1024);
    delayed.Reset(settings);
    const std::vector<float> timed = ThroughLiveVoice(delayed, input, 333);
    ChannelProcessor chain;
    chain.Configure(kRate, settings.pitchFactor, settings.timbreFactor, settings.advancedTune, settings.options);
    // out[n] is the chain's output at n - (latency - length) for either length.
    const long shift = (static_cast<long>(delayed.LatencySamples()) - static_cast<long>(chain.DelaySamples())) -
                       (static_cast<long>(latency) - static_cast<long>(chain.PrimingLength()));
    const auto length = static_cast<long>(input.size());
    for (long n = latency + 4096; n < length && n + shift < length; ++n)
        ASSERT_EQ(timed[static_cast<std::size_t>(n + shift)], primed[static_cast<std::size_t>(n)]) << n << " " << shift;
}

VoiceControls Controls(int32_t pitch, int32_t timbre, int32_t quality) {
    VoiceControls controls;
    controls.pitch = pitch;
    controls.timbre = timbre;
    controls.quality = quality;
    return controls;
}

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
    float* out[2] = {left.data(), right.data()};
    voice.Process(in, out, 5000);
    EXPECT_EQ(voice.CrossfadeSamplesLeft(), 0u);
    EXPECT_FALSE(voice.NeedsChange(before));
    ASSERT_TRUE(voice.NeedsChange(after));
    voice.RequestChange(after);
    voice.PrepareChange();
    voice.ChangeReady();
    const auto fade = static_cast<uint32_t>(LiveVoice::kCrossfadeSeconds * kRate);
    EXPECT_EQ(voice.CrossfadeSamplesLeft(), fade);
    EXPECT_TRUE(voice.Heard() == before);
    EXPECT_FALSE(voice.NeedsChange(before));  // one change at a time
    const float* inLater[2] = {left.data() + 5000, right.data() + 5000};
    float* outLater[2] = {left.data() + 5000, right.data() + 5000};
    voice.Process(inLater, outLater, 100);
    EXPECT_EQ(voice.CrossfadeSamplesLeft(), fade - 100);
    EXPECT_TRUE(voice.Heard() == after);
    const float* inEnd[2] = {left.data() + 5100, right.data() + 5100};
    float* outEnd[2] = {left.data() + 5100, right.data() + 5100};
    voice.Process(inEnd, outEnd, fade - 100);
    EXPECT_EQ(voice.CrossfadeSamplesLeft(), 0u);
    EXPECT_TRUE(voice.Idle());
    EXPECT_TRUE(voice.NeedsChange(before));
    EXPECT_FALSE(voice.NeedsChange(after));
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
// preparation right after the request; settingsAt gives the controls for
// the block starting at a sample.
template <typename SettingsAt>
std::vector<float> ThroughChanges(LiveVoice& voice, const std::vector<float>& input, SettingsAt settingsAt,
                                  std::vector<bool>* fading = nullptr) {
    constexpr uint32_t kBlock = 256;
    std::vector<float> output(input.size());
    if (fading != nullptr) fading->assign(input.size(), false);
    for (std::size_t at = 0; at < input.size(); at += kBlock) {
        const ChainSettings wanted = settingsAt(at);
        if (voice.NeedsChange(wanted)) {
            voice.RequestChange(wanted);
            voice.PrepareChange();
            voice.ChangeReady();
        }
        const float* in[1] = {input.data() + at};
        float* out[1] = {output.data() + at};
        const auto count = static_cast<uint32_t>(std::min<std::size_t>(kBlock, input.size() - at));
        const bool crossfading = voice.CrossfadeSamplesLeft() > 0;
        voice.Process(in, out, count);
        if (fading != nullptr && crossfading) std::fill_n(fading->begin() + static_cast<std::ptrdiff_t>(at), count, true);
    }
    return output;
}

double WindowRms(const std::vector<float>& x, std::size_t from, std::size_t length) {
    double sum = 0.0;
    for (std::size_t i = from; i < from + length; ++i) sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(length));
}

struct LevelExcursion {
    double dipDb = 0.0;      // the lowest 10 ms window against the level around it
    double bumpDb = -100.0;  // the highest
    std::size_t dipAt = 0, bumpAt = 0;
};

// The voice's output while it crossfades against the level around: each
// 10 ms window (every 2 ms) in [from, to) that meets a crossfade, against
// the quietest and the loudest of the 20 ms just before that crossfade (the
// old chains alone), the 20 ms just after it (the new ones alone) and the
// same window through voices that keep one of the settings asked for in the
// 100 ms up to the window's end. (A window of a periodic tone holds a part
// of a period, so the windows of one output vary by a dB or so on their own;
// and chains primed at another moment may frame the tone otherwise than
// ones that ran from the start.)
LevelExcursion Excursion(const std::vector<float>& output, const std::vector<bool>& fading,
                         const std::vector<std::vector<float>>& references, const std::vector<std::size_t>& settingAt,
                         std::size_t from, std::size_t to) {
    const std::size_t window = kSweepRate / 100, edge = kSweepRate / 50, before = kSweepRate / 10,
                      hop = kSweepRate / 500;
    LevelExcursion result;
    for (std::size_t fadeStart = from; fadeStart < to; ++fadeStart) {
        if (!fading[fadeStart] || fading[fadeStart - 1]) continue;
        std::size_t fadeEnd = fadeStart;
        while (fadeEnd < fading.size() && fading[fadeEnd]) ++fadeEnd;
        const double outside[] = {WindowRms(output, fadeStart - edge, edge), WindowRms(output, fadeEnd, edge)};
        for (std::size_t at = fadeStart + hop - window; at < fadeEnd; at += hop) {
            double quietest = std::min(outside[0], outside[1]), loudest = std::max(outside[0], outside[1]);
            for (std::size_t i = at + window - before; i < at + window; i += hop) {
                const double level = WindowRms(references[settingAt[i]], at, window);
                quietest = std::min(quietest, level);
                loudest = std::max(loudest, level);
            }
            const double level = WindowRms(output, at, window);
            const double dip = 20.0 * std::log10(level / quietest), bump = 20.0 * std::log10(level / loudest);
            if (dip < result.dipDb) result.dipAt = at;
            if (bump > result.bumpDb) result.bumpAt = at;
            result.dipDb = std::min(result.dipDb, dip);
            result.bumpDb = std::max(result.bumpDb, bump);
        }
    }
    return result;
}

// The input through a voice whose controls follow a schedule (an index into
// settings for every input sample), and through one voice per setting that
// keeps it; prints and checks the excursion over [from, to) of the output.
void ExpectNeitherDipNorBump(LatencyScope scope, const std::vector<ChainSettings>& settings,
                             const std::vector<std::size_t>& schedule, const std::vector<float>& input,
                             std::size_t from, std::size_t to, const char* what) {
    LiveVoice voice(1, kSweepRate, 1024, Alignment::ChainDelay, scope);
    voice.Reset(settings[schedule.front()]);
    std::vector<bool> fading;
    const std::vector<float> output =
        ThroughChanges(voice, input, [&](std::size_t at) { return settings[schedule[at]]; }, &fading);
    ASSERT_NE(std::count(fading.begin(), fading.end(), true), 0) << what;
    std::vector<std::vector<float>> references;
    for (const ChainSettings& setting : settings) {
        LiveVoice steady(1, kSweepRate, 1024, Alignment::ChainDelay, scope);
        steady.Reset(setting);
        references.push_back(ThroughChanges(steady, input, [&](std::size_t) { return setting; }));
    }
    const LevelExcursion moving = Excursion(output, fading, references, schedule, from, to);
    std::printf("%s: lowest window %.2f dB (%.1f ms), highest %+.2f dB (%.1f ms) against the settings' own\n", what,
                moving.dipDb, static_cast<double>(moving.dipAt) * 1e3 / kSweepRate, moving.bumpDb,
                static_cast<double>(moving.bumpAt) * 1e3 / kSweepRate);
    // The windows of one steady output already vary by about +-1 dB (the
    // input's own: -1.1 to +0.9 dB against 100 ms around), and a chain
    // primed mid-stream cuts its frames at other places than the reference
    // that ran from the start (the formant keeper's 40 ms frames move its
    // gains by up to half a dB), so a bump shows beyond 1.6 dB.
    EXPECT_GE(moving.dipDb, -3.0) << what;
    EXPECT_LE(moving.bumpDb, 1.6) << what;
}

struct SweepCase {
    int32_t quality;
    LatencyScope scope;
};

class LiveVoiceSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(LiveVoiceSweep, TwentyChangesInOneSecondNeitherDipNorBump) {
    const SweepCase c = GetParam();
    const std::vector<float> input = VibratoVoice(5 * kSweepRate / 2);
    // -40, -36, ... +36: a new pitch amount every 50 ms from 1 s on.
    const std::size_t start = kSweepRate, step = kSweepRate / 20;
    std::vector<ChainSettings> settings;
    for (int32_t k = 0; k < 20; ++k) settings.push_back(SettingsOf(Controls(-40 + 4 * k, 0, c.quality)));
    std::vector<std::size_t> schedule(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) schedule[i] = i < start ? 0 : std::min<std::size_t>((i - start) / step, 19);
    const std::string what = "quality " + std::to_string(c.quality) +
                             (c.scope == LatencyScope::LiveOnly ? ", live only" : ", all modes");
    ExpectNeitherDipNorBump(c.scope, settings, schedule, input, start - kSweepRate / 10, 2 * start + kSweepRate / 5,
                            what.c_str());
}

INSTANTIATE_TEST_SUITE_P(Modes, LiveVoiceSweep,
                         ::testing::Values(SweepCase{kQualityFaithful, LatencyScope::AllModes},
                                           SweepCase{kQualityClean, LatencyScope::AllModes},
                                           SweepCase{kQualityCleanKeepingFormants, LatencyScope::AllModes},
                                           SweepCase{kQualityLive, LatencyScope::AllModes},
                                           SweepCase{kQualityLive, LatencyScope::LiveOnly}));

struct ModeChangeCase {
    int32_t from, to, pitch;
};

class LiveVoiceModeChange : public ::testing::TestWithParam<ModeChangeCase> {};

TEST_P(LiveVoiceModeChange, NeitherDipsNorBumps) {
    const ModeChangeCase c = GetParam();
    const std::vector<float> input = VibratoVoice(2 * kSweepRate);
    const std::size_t changeAt = kSweepRate;
    const std::vector<ChainSettings> settings = {SettingsOf(Controls(c.pitch, 0, c.from)),
                                                 SettingsOf(Controls(c.pitch, 0, c.to))};
    std::vector<std::size_t> schedule(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) schedule[i] = i < changeAt ? 0 : 1;
    const std::string what =
        "quality " + std::to_string(c.from) + " to " + std::to_string(c.to) + " at pitch " + std::to_string(c.pitch);
    ExpectNeitherDipNorBump(LatencyScope::AllModes, settings, schedule, input, changeAt - kSweepRate / 10,
                            changeAt + kSweepRate / 5, what.c_str());
}

INSTANTIATE_TEST_SUITE_P(Modes, LiveVoiceModeChange,
                         ::testing::Values(ModeChangeCase{kQualityFaithful, kQualityClean, 0},
                                           ModeChangeCase{kQualityFaithful, kQualityClean, -30},
                                           ModeChangeCase{kQualityClean, kQualityCleanKeepingFormants, 30},
                                           ModeChangeCase{kQualityFaithful, kQualityLive, -30},
                                           ModeChangeCase{kQualityLive, kQualityClean, 30},
                                           ModeChangeCase{kQualityCleanKeepingFormants, kQualityFaithful, -60}));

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
