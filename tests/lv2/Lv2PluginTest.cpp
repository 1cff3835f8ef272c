// The plug-ins driven through their LV2 descriptors in process: host input
// checks, latency, block lengths, live control changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <tuple>
#include <vector>

#include "Lv2TestHost.h"
#include "dsp/FlushSubnormals.h"
#include "plugin/StreamEngine.h"
#include "ChangeLevel.h"
#include "EnergyCentre.h"
#include "controls/Controls.h"
#include "live/LiveVoice.h"

namespace sondrell::lv2::test {
namespace {

// Several tests write 44100 directly for one second of samples, so those counts have to change
// together with this rate.
constexpr double kRate = 44100.0;

// The ports of the first release keep their indices; the sound mode follows
// the monitors, the table's controls follow the sound mode.
static_assert(ControlPort(1, kPitch) == 2 && ControlPort(1, kTimbreOn) == 6 && MonitorPort(1, kLatency) == 7 &&
              MonitorPort(1, kTimbreFactor) == 9 && ControlPort(1, kQuality) == 10 &&
              ControlPort(1, kSemitones) == 11 && ControlPort(1, kEnabled) == 15 && PortCount(1) == 16);
static_assert(ControlPort(2, kPitch) == 4 && MonitorPort(2, kLatency) == 9 && ControlPort(2, kQuality) == 12 &&
              ControlPort(2, kSemitones) == 13 && ControlPort(2, kEnabled) == 17 && PortCount(2) == 18);

// Pins both ends of the accepted range: 999 and 384001 are refused where 1000 and 384000 are
// served. A fractional rate such as 44100.5 is refused too, as are zero, negative and non-finite
// ones.
TEST(Lv2Instantiate, RefusesRatesTheChainCannotServe) {
    for (const double rate : {0.0, 999.0, 384001.0, 44100.5, -44100.0, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity()}) {
        // The three options are the sample rate, whether the host offers a worker (Lv2NoWorker
        // passes false) and the maximum block length (OutputFor passes its own).
        TestHost host(1, {rate, true, 0});
        EXPECT_FALSE(host.Valid()) << rate;
    }
    for (const double rate : {1000.0, 8000.0, 192000.0, 384000.0}) {
        TestHost host(2, {rate, true, 0});
        EXPECT_TRUE(host.Valid()) << rate;
    }
}

// Output of a voice-like signal for a host block pattern.
std::vector<float> OutputFor(uint32_t blockLength, int32_t maxBlockLength, int32_t pitch) {
    TestHost host(1, {kRate, true, maxBlockLength});
    host.SetControl(kPitch, static_cast<float>(pitch));
    host.Activate();
    std::vector<float> input = Sine(180.0, kRate, 30000, 0.3);
    const std::vector<float> overtone = Sine(720.0, kRate, input.size(), 0.1);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] += overtone[i];
    std::vector<float> output(input.size(), 0.0f);
    std::size_t at = 0;
    // An empty block leaves the position where it was, and the loop still ends because the next
    // four blocks are not empty. With blocks of 4096, calls 0 to 3 and 5 to 7 take 28672 samples,
    // call 4 takes none and call 8 takes the remaining 1328.
    for (uint32_t block = 0; at < input.size(); ++block) {
        // Every length of the pattern, and an empty block now and then.
        const uint32_t count = static_cast<uint32_t>(std::min<std::size_t>(block % 5 == 4 ? 0 : blockLength, input.size() - at));
        const float* in[1] = {input.data() + at};
        float* out[1] = {output.data() + at};
        host.Run(in, out, count);
        at += count;
    }
    return output;
}

// Compares sample for sample without tolerance, so state that depended on where a run ends would
// show up. The pair {5000, 4096} hands over blocks longer than the announced maximum, and blocks
// of 1 put a run boundary after every sample.
TEST(Lv2Blocks, OutputIsTheSameForEveryBlockLengthWithOrWithoutMaxBlockLength) {
    for (const int32_t pitch : {-60, 0, 70}) {
        const std::vector<float> reference = OutputFor(4096, 0, pitch);
        for (const auto& [blockLength, maxBlock] : std::vector<std::pair<uint32_t, int32_t>>{
                 {1, 0}, {7, 0}, {1000, 0}, {64, 64}, {5000, 4096}, {4096, 8192}}) {
            EXPECT_EQ(OutputFor(blockLength, maxBlock, pitch), reference)
                << "pitch " << pitch << " blocks of " << blockLength << " max " << maxBlock;
        }
    }
}

TEST(Lv2Controls, OutOfRangeValuesAreClampedAndNaNMeansTheDefault) {
    struct Case {
        float pitch, timbre;
        float pitchFactor, timbreFactor;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Amounts are clamped to -100..100 and rounded before they become factors: 500 gives 100 and
    // 2.0, -500 gives -100 and 0.5, 49.6 gives 50 and 1.5, -50.4 gives -50 and 0.75. NaN gives
    // amount 0 and factor 1.0. These factors are exact in binary, so they can be compared with
    // EXPECT_EQ.
    for (const Case& c : {Case{500.0f, -500.0f, 2.0f, 0.5f}, Case{nan, nan, 1.0f, 1.0f}, Case{-inf, inf, 0.5f, 2.0f},
                          Case{49.6f, -50.4f, 1.5f, 0.75f}}) {
        TestHost host(1, {kRate, true, 0});
        // Activation comes first here, unlike in OutputFor, so the values arrive as a change that
        // the first run has to pick up.
        host.Activate();
        host.SetControl(kPitch, c.pitch);
        host.SetControl(kTimbre, c.timbre);
        host.SetControl(kAdvancedTune, nan);
        std::vector<float> silence(4096, 0.0f);
        RunMono(host, silence, 512);
        EXPECT_EQ(host.MonitorValue(kPitchFactor), c.pitchFactor) << c.pitch;
        EXPECT_EQ(host.MonitorValue(kTimbreFactor), c.timbreFactor) << c.timbre;
    }
}

// Output of a short two-tone signal with the controls set before activation.
std::vector<float> OutputWith(const std::vector<std::pair<Control, float>>& settings, bool live = false) {
    TestHost host(1, {kRate, true, 0, live});
    for (const auto& [control, value] : settings) host.SetControl(control, value);
    host.Activate();
    std::vector<float> input = Sine(180.0, kRate, 20000, 0.3);
    const std::vector<float> overtone = Sine(720.0, kRate, input.size(), 0.1);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] += overtone[i];
    return RunMono(host, input, 1000);
}

TEST(Lv2Controls, TheSoundModeIsRoundedAndClampedAndNaNMeansFaithful) {
    std::vector<float> modes[4];
    for (int quality = 0; quality < 4; ++quality)
        modes[quality] = OutputWith({{kPitch, 50.0f}, {kQuality, static_cast<float>(quality)}});
    // Each mode sounds its own: the control reaches the chains.
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b) EXPECT_NE(modes[a], modes[b]) << a << " " << b;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const auto& [value, quality] : std::vector<std::pair<float, int>>{
             {nan, 0}, {-1.0f, 0}, {0.4f, 0}, {0.6f, 1}, {1.49f, 1}, {1.5f, 2}, {2.49f, 2}, {2.5f, 3}, {7.0f, 3},
             {std::numeric_limits<float>::infinity(), 3}}) {
        EXPECT_EQ(OutputWith({{kPitch, 50.0f}, {kQuality, value}}), modes[quality]) << value;
    }
}

TEST(Lv2Controls, TheLivePairHearsEverySoundModeAsLive) {
    const std::vector<float> live = OutputWith({{kPitch, 50.0f}}, true);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const float value : {0.0f, 1.0f, 2.0f, 3.0f, -5.0f, nan})
        EXPECT_EQ(OutputWith({{kPitch, 50.0f}, {kQuality, value}}, true), live) << value;
    // The same live chains as the other pair's live mode, at a shorter delay.
    TestHost host(1, {kRate, true, 0, true});
    host.Activate();
    std::vector<float> silence(64, 0.0f);
    RunMono(host, silence, 64);
    TestHost allModes(1, {kRate, true, 0});
    allModes.Activate();
    RunMono(allModes, silence, 64);
    const std::vector<float> liveOfAllModes = OutputWith({{kPitch, 50.0f}, {kQuality, 3.0f}});
    const std::size_t shift = allModes.LatencySamples() - host.LatencySamples();
    ASSERT_LT(host.LatencySamples(), allModes.LatencySamples());
    for (std::size_t i = 0; i + shift < live.size(); ++i) ASSERT_EQ(liveOfAllModes[i + shift], live[i]) << i;
}

#if defined(__SSE__)
TEST(Lv2Blocks, RunLeavesTheHostsFloatingPointModeAsItWas) {
    TestHost host(1, {kRate, true, 0});
    host.SetControl(kPitch, 40.0f);
    host.Activate();
    const unsigned int hostMode = _mm_getcsr() & ~static_cast<unsigned int>(_MM_FLUSH_ZERO_ON);
    _mm_setcsr(hostMode);
    // A decaying tail into the subnormal range, through a change and back.
    std::vector<float> input = Sine(200.0, kRate, 44100, 0.5);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] *= std::pow(1e-3f, static_cast<float>(i) / 2000.0f);
    host.SetControl(kPitch, -40.0f);
    RunMono(host, input, 256);
    // The control bits; the low six are the sticky exception flags the
    // arithmetic sets.
    constexpr unsigned int kControlBits = ~0x3Fu;
    EXPECT_EQ(_mm_getcsr() & kControlBits, hostMode & kControlBits);
}
#endif

// A NaN kept in an overlap or a filter state would spread to all later output. The test therefore
// asks for finite samples throughout, and for a voice that is still there at the end.
TEST(Lv2Controls, NonFiniteInputDoesNotSilenceTheVoice) {
    TestHost host(1, {kRate, true, 0});
    host.SetControl(kPitch, 60.0f);
    host.Activate();
    std::vector<float> input = Sine(200.0, kRate, 3 * 44100, 0.3);
    input[10000] = std::numeric_limits<float>::quiet_NaN();
    input[10001] = std::numeric_limits<float>::infinity();
    const std::vector<float> output = RunMono(host, input, 256);
    for (const float sample : output) ASSERT_TRUE(std::isfinite(sample));
    // The last half second starts more than 2 s after the bad samples. The input tone has an RMS
    // of about 0.21, so 0.05 leaves room for level changes but not for silence.
    EXPECT_GT(Rms(output, output.size() - 22050, 22050), 0.05);
}

struct BurstDelay {
    uint32_t latency;
    double measured;  // samples the burst's energy centre moved
};

// A tone burst through one plug-in: its reported latency and the delay of
// the burst's energy centre.
BurstDelay DelayOfABurst(double rate, bool live, int32_t pitch, int32_t timbre, int32_t quality) {
    TestHost host(1, {rate, true, 0, live});
    host.SetControl(kPitch, static_cast<float>(pitch));
    host.SetControl(kTimbre, static_cast<float>(timbre));
    host.SetControl(kQuality, static_cast<float>(quality));
    host.Activate();
    const auto burstAt = static_cast<std::size_t>(0.5 * rate);
    const auto burstLength = static_cast<std::size_t>(0.2 * rate);
    std::vector<float> input(static_cast<std::size_t>(1.5 * rate), 0.0f);
    const std::vector<float> tone = Harmonics(300.0, rate, burstLength, 0.5);
    std::copy(tone.begin(), tone.end(), input.begin() + static_cast<std::ptrdiff_t>(burstAt));
    const std::vector<float> output = RunMono(host, input, 512);
    return {host.LatencySamples(), sondrell::test::EnergyCentre(output) - sondrell::test::EnergyCentre(input)};
}

// The onset of a tone burst: input onset plus latency is where the output
// starts, to within the chain's frame granularity.
class Lv2Latency : public ::testing::TestWithParam<std::tuple<double, int32_t, int32_t>> {};

TEST_P(Lv2Latency, ReportedLatencyIsTheMeasuredDelay) {
    const auto [rate, pitch, quality] = GetParam();
    const BurstDelay delay = DelayOfABurst(rate, false, pitch, 0, quality);
    ASSERT_GT(delay.latency, 0u);
    // Frames of the time-scaling stage move where periods are cut or
    // repeated: the centre may shift by up to 5 ms. Keeping the formants,
    // the gain of each 40 ms frame (10 ms hop) follows its own envelope, and
    // the burst's edges are broader than its middle: up to 10 ms. The live
    // chain places its grains where the input's periods were: 1 ms. Raised
    // in the clean mode, the burst's onset passes through unscaled and the
    // engine runs up to 4 (h - h/p) samples ahead of p until the hops after
    // it take that back: at x2 the centre comes out 5.3 to 5.7 ms early.
    const bool cleanRaised = quality == kQualityClean && pitch > 0;
    const double tolerance = quality == kQualityCleanKeepingFormants ? 0.010
                             : quality == kQualityLive               ? 0.001
                             : cleanRaised                           ? 0.007
                                                                     : 0.005;
    EXPECT_NEAR(delay.measured, static_cast<double>(delay.latency), tolerance * rate) << "latency " << delay.latency;
    std::printf("rate %.0f pitch %d quality %d: latency %u, burst centre moved by %.1f samples\n", rate, pitch, quality,
                delay.latency, delay.measured);
}

INSTANTIATE_TEST_SUITE_P(RatesPitchesAndModes, Lv2Latency,
                         ::testing::Combine(::testing::Values(22050.0, 44100.0, 48000.0, 96000.0),
                                            ::testing::Values(-100, -50, 0, 50, 100), ::testing::Values(0, 1, 2, 3)));

// The live pair: the live chain's own delay, reported and measured, within
// 20 ms from 32000 Hz up and 25 ms below.
class Lv2LiveLatency : public ::testing::TestWithParam<std::tuple<double, int32_t, int32_t>> {};

TEST_P(Lv2LiveLatency, ReportedLatencyIsTheMeasuredDelayAndShort) {
    const auto [rate, pitch, timbre] = GetParam();
    const BurstDelay delay = DelayOfABurst(rate, true, pitch, timbre, kQualityLive);
    EXPECT_EQ(delay.latency, LiveVoice::LatencySamplesAt(static_cast<uint32_t>(rate), Alignment::ChainDelay,
                                                         LatencyScope::LiveOnly));
    EXPECT_LE(delay.latency, (rate >= 32000.0 ? 0.020 : 0.025) * rate);
    EXPECT_NEAR(delay.measured, static_cast<double>(delay.latency), 0.001 * rate) << "latency " << delay.latency;
    std::printf("live pair, rate %.0f pitch %d timbre %d: latency %u (%.2f ms), burst centre moved by %.1f samples\n",
                rate, pitch, timbre, delay.latency, 1000.0 * delay.latency / rate, delay.measured);
}

INSTANTIATE_TEST_SUITE_P(RatesPitchesAndTimbres, Lv2LiveLatency,
                         ::testing::Combine(::testing::Values(8000.0, 16000.0, 22050.0, 44100.0, 48000.0, 96000.0),
                                            ::testing::Values(-100, -50, 0, 50, 100), ::testing::Values(0, 40)));

// Checks both sides of the delay: exact zeros while there is not yet a full frame to work on, then
// a clear level once the latency and one more frame have passed. The second window ends at latency
// + 6144, so the latency must stay below about 13800 for the 20000 samples to cover it.
TEST(Lv2Latency, SilenceWhileTheChainsFillNeverInputReadAhead) {
    for (const auto& [pitch, quality] : std::vector<std::pair<int32_t, int32_t>>{{-100, 0}, {0, 0}, {100, 0}, {-100, 2}, {100, 2}}) {
        TestHost host(1, {kRate, true, 0});
        host.SetControl(kPitch, static_cast<float>(pitch));
        host.SetControl(kQuality, static_cast<float>(quality));
        host.Activate();
        // Loud from the first sample: what comes out early comes from nowhere.
        const std::vector<float> input = Harmonics(300.0, kRate, 20000, 0.9);
        // 2048 is not a multiple of 333, so the end of the silent stretch falls inside a block and
        // not on its edge.
        const std::vector<float> output = RunMono(host, input, 333);
        const uint32_t latency = host.LatencySamples();
        // The timbre stage alone holds a frame of 2048 samples at this rate.
        for (std::size_t i = 0; i < 2048; ++i) ASSERT_EQ(output[i], 0.0f) << i;
        EXPECT_GT(Rms(output, latency + 2048, 4096), 0.1) << pitch;
    }
}

TEST(Lv2Latency, IsConstantForARateWhateverTheSettings) {
    for (const auto& [rate, live] : std::vector<std::pair<double, bool>>{
             {8000.0, false}, {44100.0, false}, {192000.0, false}, {8000.0, true}, {44100.0, true}, {192000.0, true}}) {
        TestHost reference(1, {rate, true, 0, live});
        reference.Activate();
        std::vector<float> silence(64, 0.0f);
        RunMono(reference, silence, 64);
        for (const int32_t pitch : {-100, -1, 1, 100}) {
            for (const int32_t quality : {0, 1, 2, 3}) {
                TestHost host(2, {rate, true, 0, live});
                host.SetControl(kPitch, static_cast<float>(pitch));
                host.SetControl(kQuality, static_cast<float>(quality));
                host.Activate();
                float samples[64] = {};
                const float* in[2] = {samples, samples};
                float* out[2] = {samples, samples};
                host.Run(in, out, 64);
                EXPECT_EQ(host.LatencySamples(), reference.LatencySamples())
                    << rate << " " << live << " " << pitch << " " << quality;
            }
        }
    }
}

// A steady tone with a control change in the middle, at a pitch amount
// (unless the pitch is what changes).
struct ChangeCase {
    Control control;
    float from, to;
    float pitch = 0.0f;
    bool live = false;  // on the live pair
};

class Lv2Change : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(Lv2Change, IsHeardSoonWithoutClickOrDip) {
    const ChangeCase c = GetParam();
    TestHost host(1, {kRate, true, 0, c.live});
    host.SetControl(kPitch, c.pitch);
    host.SetControl(c.control, c.from);
    host.Activate();
    const uint32_t block = 256;
    const std::vector<float> input = Sine(220.0, kRate, 4 * 44100 / block * block, 0.5);
    std::vector<float> output(input.size());
    const std::size_t changeAt = 2 * 44100 / block * block;
    for (std::size_t at = 0; at < input.size(); at += block) {
        if (at == changeAt) host.SetControl(c.control, c.to);
        const float* in[1] = {input.data() + at};
        float* out[1] = {output.data() + at};
        host.Run(in, out, block);
        host.PumpWorker();
    }
    const auto ms = [](double milliseconds) { return static_cast<std::size_t>(milliseconds * kRate / 1000.0); };
    const std::size_t fadeEnd = changeAt + block + ms(25.0) + 1;
    // The steady outputs of the two settings, each kept from the start.
    const auto steadyAt = [&](float value) {
        TestHost steady(1, {kRate, true, 0, c.live});
        steady.SetControl(kPitch, c.pitch);
        steady.SetControl(c.control, value);
        steady.Activate();
        return RunMono(steady, input, block);
    };
    const std::vector<float> before = steadyAt(c.from), reference = steadyAt(c.to);
    // No click: no sample steps further than the steady outputs do (the
    // crossfade keeps the level of outputs in phase too: equal-power gains
    // would sum to sqrt 2 there).
    const double stepBefore = LargestStep(output, changeAt - ms(500), changeAt);
    const double stepAfter = LargestStep(output, fadeEnd + ms(100), fadeEnd + ms(600));
    const double stepAround = LargestStep(output, changeAt - ms(50), fadeEnd + ms(100));
    // A click steps several times further; the chains primed mid-stream
    // differ from these by a little (the live pair's grains on a sine: a
    // step up to 0.2 % further).
    EXPECT_LE(stepAround, std::max(stepBefore, stepAfter) * 1.01);
    // Every 10 ms window from before the change to after its fade between
    // the two steady outputs' levels at the same place (when the plug-in's
    // worker hands the new chains over is the host's): within -3 / +1 dB.
    const std::vector<sondrell::test::PowerSums> steady = {sondrell::test::PowerSums(before),
                                                           sondrell::test::PowerSums(reference)};
    const sondrell::test::LevelExcursion excursion = sondrell::test::WindowExcursion(
        output, changeAt - ms(20), fadeEnd + ms(20), ms(10), ms(1), [&](std::size_t at, std::size_t length) {
            return sondrell::test::SteadyBounds(steady, {0, 1}, at, length);
        });
    EXPECT_GE(excursion.dipDb, sondrell::test::kLowestDipDb);
    EXPECT_LE(excursion.bumpDb, sondrell::test::kHighestBumpDb);
    // Heard within 100 ms: the new factor is reported and sounds.
    const double wantedHz = PitchHz(reference, input.size() - ms(300), ms(200), kRate);
    const double heardHz = PitchHz(output, changeAt + ms(100) + host.LatencySamples(), ms(200), kRate);
    EXPECT_NEAR(heardHz, wantedHz, wantedHz * 0.02);
    // Where the old setting's pitch differs measurably (the faithful x1.5 is
    // 0.4 % sharp of the clean one), the new one is what sounds.
    const double oldHz = PitchHz(output, changeAt - ms(300), ms(200), kRate);
    if (std::fabs(oldHz - wantedHz) > 0.002 * wantedHz) {
        EXPECT_LT(std::fabs(heardHz - wantedHz), std::fabs(heardHz - oldHz)) << "old " << oldHz << " wanted " << wantedHz;
    }
    RecordProperty("step_ratio", std::to_string(stepAround / std::max(stepBefore, stepAfter)));
    RecordProperty("dip_db", std::to_string(excursion.dipDb));
    RecordProperty("bump_db", std::to_string(excursion.bumpDb));
    std::printf("change %u %g->%g%s: step ratio %.4f, 10 ms windows from %.2f to %+.2f dB against the steady outputs\n",
                static_cast<unsigned>(c.control), c.from, c.to, c.live ? " (live pair)" : "",
                stepAround / std::max(stepBefore, stepAfter), excursion.dipDb, excursion.bumpDb);
}

INSTANTIATE_TEST_SUITE_P(Settings, Lv2Change,
                         ::testing::Values(ChangeCase{kPitch, 0.0f, -50.0f}, ChangeCase{kPitch, 0.0f, 50.0f},
                                           ChangeCase{kPitch, -100.0f, 100.0f}, ChangeCase{kPitch, 100.0f, -100.0f},
                                           ChangeCase{kTimbre, 0.0f, 60.0f}, ChangeCase{kPitchOn, 1.0f, 0.0f},
                                           ChangeCase{kQuality, 0.0f, 1.0f, 50.0f}, ChangeCase{kQuality, 0.0f, 2.0f, -50.0f},
                                           ChangeCase{kQuality, 2.0f, 0.0f, 100.0f}, ChangeCase{kQuality, 1.0f, 2.0f, -100.0f},
                                           ChangeCase{kQuality, 0.0f, 3.0f, 50.0f}, ChangeCase{kQuality, 3.0f, 1.0f, -50.0f},
                                           // The live engine's copy at p = 1 and its grains at
                                           // 0.75 beat at 55 Hz through the fade.
                                           ChangeCase{kPitch, 0.0f, -50.0f, 0.0f, true},
                                           ChangeCase{kPitch, -100.0f, 100.0f, 0.0f, true},
                                           ChangeCase{kTimbre, 0.0f, 60.0f, 0.0f, true}));

// Sends a new pitch with every block, faster than a fade can finish, and then holds the last one.
// Requests that arrive during a fade may be passed over, but the final value has to win within 100
// ms.
TEST(Lv2Change, EveryBlockForTenSecondsKeepsUpAndEndsOnTheLastValue) {
    TestHost host(1, {kRate, true, 0});
    host.Activate();
    const uint32_t block = 128;
    const std::vector<float> input = Sine(220.0, kRate, 11 * 44100, 0.5);
    std::vector<float> output(input.size());
    const std::size_t changesUntil = 10 * 44100;
    float pitch = 0.0f;
    uint32_t blocks = 0;
    std::size_t settledAt = 0;
    for (std::size_t at = 0; at + block <= input.size(); at += block, ++blocks) {
        if (at < changesUntil) {
            // 37 and 201 have no common factor, so the amounts visit every value from -100 to 100
            // before repeating, in large jumps: -100, -63, -26, 11, 48, 85, -79. The cast to int
            // comes before the subtraction, which would wrap in unsigned arithmetic.
            pitch = static_cast<float>(static_cast<int>(at / block * 37 % 201) - 100);
            host.SetControl(kPitch, pitch);
        }
        const float* in[1] = {input.data() + at};
        float* out[1] = {output.data() + at};
        host.Run(in, out, block);
        host.PumpWorker();
        const int32_t amount = static_cast<int32_t>(pitch);
        // 0 can stand for "not settled yet" because a position is stored here only from
        // changesUntil on.
        if (at >= changesUntil && settledAt == 0 && host.MonitorValue(kPitchFactor) == FactorOfAmount(amount, 1))
            settledAt = at;
    }
    EXPECT_EQ(host.MonitorValue(kPitchFactor), FactorOfAmount(static_cast<int32_t>(pitch), 1));
    // One preparation at a time: never more work than blocks, none refused.
    EXPECT_LE(host.WorkRuns(), blocks);
    EXPECT_EQ(host.ScheduleRefusals(), 0u);
    // Has to stop the test before the next line, where 0 - changesUntil would wrap to a huge
    // unsigned number.
    ASSERT_GT(settledAt, 0u);
    EXPECT_LE(settledAt - changesUntil, static_cast<std::size_t>(0.1 * kRate));
}

// The channels differ in pitch and level, so swapped or mixed channels could not match the mono
// results. Both plug-ins run in blocks of 500 and are compared exactly.
TEST(Lv2Stereo, EachChannelSoundsAsTheMonoPlugin) {
    const std::vector<float> left = Sine(200.0, kRate, 40000, 0.4);
    const std::vector<float> right = Sine(310.0, kRate, 40000, 0.2);
    TestHost stereo(2, {kRate, true, 0});
    stereo.SetControl(kPitch, -30.0f);
    stereo.SetControl(kTimbre, 20.0f);
    stereo.Activate();
    std::vector<float> outLeft(left.size()), outRight(right.size());
    for (std::size_t at = 0; at < left.size(); at += 500) {
        const uint32_t count = static_cast<uint32_t>(std::min<std::size_t>(500, left.size() - at));
        const float* in[2] = {left.data() + at, right.data() + at};
        float* out[2] = {outLeft.data() + at, outRight.data() + at};
        stereo.Run(in, out, count);
    }
    for (const auto& [input, output] : {std::pair{&left, &outLeft}, std::pair{&right, &outRight}}) {
        TestHost mono(1, {kRate, true, 0});
        mono.SetControl(kPitch, -30.0f);
        mono.SetControl(kTimbre, 20.0f);
        mono.Activate();
        EXPECT_EQ(RunMono(mono, *input, 500), *output);
    }
}

TEST(Lv2NoWorker, ChangesStillApplyAndTheFirstSettingsNeedNoFade) {
    const std::vector<float> input = Sine(220.0, kRate, 2 * 44100, 0.5);
    TestHost late(1, {kRate, false, 0});
    late.Activate();  // default settings, then the controls change before audio
    late.SetControl(kPitch, -100.0f);
    TestHost early(1, {kRate, true, 0});
    early.SetControl(kPitch, -100.0f);
    early.Activate();
    // Exact equality shows that the late change replaced the default settings outright. A fade
    // from them would make the first part of the output differ.
    EXPECT_EQ(RunMono(late, input, 512), RunMono(early, input, 512));
    // Now audio has already run, so this change has to take effect in mid-stream with no worker to
    // prepare it.
    late.SetControl(kPitch, 100.0f);
    RunMono(late, input, 512);
    EXPECT_EQ(late.MonitorValue(kPitchFactor), 2.0f);
}

// The table's controls: pitch and formant in semitones beside the module's
// amounts, mix, gain and the lv2:enabled bypass.

// The factors heard after a few blocks of silence, from pitch and timbre
// ports set before activation.
std::pair<float, float> FactorsAfter(const std::vector<std::pair<Control, float>>& settings) {
    TestHost host(1, {kRate, true, 0});
    for (const auto& [control, value] : settings) host.SetControl(control, value);
    host.Activate();
    RunMono(host, std::vector<float>(4096, 0.0f), 512);
    return {host.MonitorValue(kPitchFactor), host.MonitorValue(kTimbreFactor)};
}

TEST(Lv2TableControls, SemitonesAndAmountsGiveTheSameFactorAndSound) {
    for (const int32_t amount : {-100, -73, -30, -1, 0, 1, 45, 100}) {
        const auto semitones = static_cast<float>(SemitonesOfAmount(amount));
        const std::pair<float, float> byAmount = FactorsAfter({{kPitch, static_cast<float>(amount)},
                                                               {kTimbre, static_cast<float>(amount)}});
        const std::pair<float, float> bySemitones = FactorsAfter({{kSemitones, semitones}, {kFormantSemitones, semitones}});
        EXPECT_EQ(byAmount.first, FactorOfAmount(amount, 1)) << amount;
        EXPECT_EQ(bySemitones, byAmount) << amount;
    }
    EXPECT_EQ(OutputWith({{kSemitones, static_cast<float>(SemitonesOfAmount(-40))}, {kFormantSemitones, -2.0f}}),
              OutputWith({{kPitch, -40.0f}, {kFormantSemitones, -2.0f}}));
    EXPECT_FLOAT_EQ(FactorsAfter({{kSemitones, -5.0f}}).first, 0.749153538f);
    EXPECT_EQ(FactorsAfter({{kSemitones, 40.0f}, {kFormantSemitones, -40.0f}}), std::make_pair(2.0f, 0.5f));
    // The switches hold either way of setting.
    EXPECT_EQ(FactorsAfter({{kSemitones, -5.0f}, {kPitchOn, 0.0f}, {kFormantSemitones, 3.0f}, {kTimbreOn, 0.0f}}),
              std::make_pair(1.0f, 1.0f));
}

TEST(Lv2TableControls, TheControlMovedLastWins) {
    // At the start the semitones win unless at their default (a session
    // stored before they existed has them at 0).
    EXPECT_EQ(FactorsAfter({{kPitch, -50.0f}}).first, 0.75f);
    EXPECT_FLOAT_EQ(FactorsAfter({{kPitch, -50.0f}, {kSemitones, 7.0f}}).first, 1.498307077f);
    EXPECT_EQ(FactorsAfter({{kTimbre, 100.0f}}).second, 2.0f);

    TestHost host(1, {kRate, true, 0});
    host.SetControl(kSemitones, -12.0f);
    host.Activate();
    const std::vector<float> silence(4096, 0.0f);
    struct Move {
        Control control;
        float value;
        float pitchFactor;
    };
    const Move moves[] = {
        {kPitch, 50.0f, 1.5f},      {kSemitones, 12.0f, 2.0f}, {kPitch, -100.0f, 0.5f},
        {kPitch, -100.0f, 0.5f},    {kSemitones, 0.0f, 1.0f},  {kPitchOn, 0.0f, 1.0f},
        {kSemitones, 12.0f, 1.0f},  {kPitchOn, 1.0f, 2.0f},    {kPitch, 50.0f, 1.5f},
    };
    for (const Move& move : moves) {
        host.SetControl(move.control, move.value);
        RunMono(host, silence, 512);
        EXPECT_EQ(host.MonitorValue(kPitchFactor), move.pitchFactor) << move.control << " = " << move.value;
    }
}

// A voice-like tone (180 and 720 Hz).
std::vector<float> TwoTones(std::size_t length) {
    std::vector<float> input = Sine(180.0, kRate, length, 0.3);
    const std::vector<float> overtone = Sine(720.0, kRate, length, 0.1);
    for (std::size_t i = 0; i < length; ++i) input[i] += overtone[i];
    return input;
}

// output[from, to) is input delayed by latency, sample for sample.
void ExpectDelayedInput(const std::vector<float>& input, const std::vector<float>& output, uint32_t latency,
                        std::size_t from, std::size_t to) {
    std::size_t wrong = 0;
    for (std::size_t i = from; i < to; ++i)
        if (output[i] != (i >= latency ? input[i - latency] : 0.0f)) ++wrong;
    EXPECT_EQ(wrong, 0u) << "samples " << from << ".." << to << " against the input " << latency << " earlier";
}

class Lv2DryPath : public ::testing::TestWithParam<bool> {};  // the live pair or not

TEST_P(Lv2DryPath, MixZeroIsTheInputDelayedByTheLatencyExactly) {
    TestHost host(1, {kRate, true, 0, GetParam()});
    host.SetControl(kSemitones, -5.0f);
    host.SetControl(kMix, 0.0f);
    host.Activate();
    const std::vector<float> input = TwoTones(30000);
    const std::vector<float> output = RunMono(host, input, 700);
    ASSERT_GT(host.LatencySamples(), 0u);
    ExpectDelayedInput(input, output, host.LatencySamples(), 0, output.size());
}

TEST_P(Lv2DryPath, BypassIsClickFreeAndTheInputDelayedByTheLatency) {
    TestHost host(1, {kRate, true, 0, GetParam()});
    host.SetControl(kSemitones, -7.0f);
    host.SetControl(kGain, -6.0f);
    host.Activate();
    const std::vector<float> input = TwoTones(4 * 44100);
    const std::size_t second = 44100, block = 512;
    std::vector<float> output(input.size(), 0.0f);
    for (std::size_t at = 0; at < input.size(); at += block) {
        // Bypassed from the second second to the third.
        host.SetControl(kEnabled, at >= second && at < 2 * second ? 0.0f : 1.0f);
        const auto count = static_cast<uint32_t>(std::min(block, input.size() - at));
        const float* in[1] = {input.data() + at};
        float* out[1] = {output.data() + at};
        host.Run(in, out, count);
        host.PumpWorker();
    }
    const uint32_t latency = host.LatencySamples();
    const std::size_t ramp = static_cast<std::size_t>(0.010 * kRate) + block;
    // After its ramp the bypass is the input exactly, latency samples late.
    ExpectDelayedInput(input, output, latency, second + ramp, 2 * second);
    // No step at either switch beyond the larger of the two signals' own.
    const double own = std::max(LargestStep(output, second / 2, second), LargestStep(input, 0, input.size()));
    EXPECT_LE(LargestStep(output, second - block, second + ramp), 1.1 * own);
    EXPECT_LE(LargestStep(output, 2 * second - block, 2 * second + ramp), 1.1 * own);
    // The effect is heard again (lower and quieter than the bypass).
    EXPECT_LT(Rms(output, 3 * second, second / 2), 0.7 * Rms(output, second + ramp, second / 2));
}

INSTANTIATE_TEST_SUITE_P(BothPairs, Lv2DryPath, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "Live" : "AllModes"; });

TEST(Lv2TableControls, GainScalesTheOutputAndMixBlendsAtTheSameLatency) {
    const std::vector<float> wet = OutputWith({{kSemitones, -5.0f}});
    const std::vector<float> quieter = OutputWith({{kSemitones, -5.0f}, {kGain, -6.0f}});
    const std::vector<float> half = OutputWith({{kSemitones, -5.0f}, {kMix, 50.0f}});
    const std::vector<float> dry = OutputWith({{kSemitones, -5.0f}, {kMix, 0.0f}});
    const auto gain = static_cast<float>(GainOfDecibels(-6.0));
    double worstGain = 0.0, worstMix = 0.0;
    for (std::size_t i = 0; i < wet.size(); ++i) {
        worstGain = std::max(worstGain, static_cast<double>(std::fabs(quieter[i] - wet[i] * gain)));
        worstMix = std::max(worstMix, static_cast<double>(std::fabs(half[i] - 0.5f * (wet[i] + dry[i]))));
    }
    EXPECT_LT(worstGain, 1e-6);
    EXPECT_LT(worstMix, 1e-6);
}

}  // namespace
}  // namespace sondrell::lv2::test
