#include "dsp/LoweringEngine.h"
#include "dsp/VectorKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace sondrell {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Drives an engine frame by frame and records what each frame did.
class LoweringRun {
public:
    // What one Step did. The counts balance: fillBefore + H equals fillAfter + T + the span
    // removed. A set cut flag does not mean samples went, since a splice can have a span of 0, and
    // splice keeps its default value when cut is false.
    struct Frame {
        uint32_t fillBefore = 0;  // carried in from the previous frame
        uint32_t fillAfter = 0;
        bool cut = false;         // Shorten ran
        LoweringEngine::Splice splice;
    };

    // Configure runs in the initialiser of hopLength, so engine must stay declared above
    // hopLength: members are built in declaration order, and the call needs an engine that already
    // exists.
    explicit LoweringRun(uint32_t sampleRate) : hopLength(engine.Configure(sampleRate)) {}

    // Feeds the next H samples of signal(t) and delivers outputCount samples,
    // appended to delivered.
    Frame Step(uint32_t outputCount, const std::function<float(uint64_t)>& signal) {
        input.resize(hopLength);
        // time runs on across calls, so a periodic signal keeps its phase from one hop to the next
        // and a join between hops is no discontinuity.
        for (uint32_t i = 0; i < hopLength; ++i) input[i] = signal(time++);
        inputs.insert(inputs.end(), input.begin(), input.end());
        // One element more than a full hop, so that a write past the end shows up even when
        // outputCount equals H.
        output.assign(hopLength + 1, kSentinel);
        Frame frame;
        // The counter is compared before and after because lastSplice alone cannot tell a new
        // splice from the one of an earlier frame.
        frame.fillBefore = engine.fillCount;
        const uint64_t cutsBefore = engine.spliceCount;
        engine.Process(input.data(), output.data(), outputCount);
        frame.fillAfter = engine.fillCount;
        frame.cut = engine.spliceCount != cutsBefore;
        if (frame.cut) frame.splice = engine.lastSplice;
        for (uint32_t i = outputCount; i <= hopLength; ++i) EXPECT_EQ(output[i], kSentinel) << "wrote past T";
        delivered.insert(delivered.end(), output.begin(), output.begin() + outputCount);
        return frame;
    }

    static constexpr float kSentinel = 12345.0f;
    LoweringEngine engine;
    const uint32_t hopLength;
    uint64_t time = 0;
    std::vector<float> input, output, inputs, delivered;
};

// Ignores its time argument and draws the next value on each call, so the values depend on the
// number of calls made. The generator is shared: a copy of the returned function continues the
// same sequence instead of restarting it. Two calls of Noise with one seed give equal sequences.
std::function<float(uint64_t)> Noise(float amplitude, uint32_t seed) {
    auto generator = std::make_shared<std::mt19937>(seed);
    return [generator, amplitude](uint64_t) {
        return std::uniform_real_distribution<float>(-amplitude, amplitude)(*generator);
    };
}

std::function<float(uint64_t)> Pulses(uint64_t period) {
    return [period](uint64_t t) { return t % period == 0 ? 1.0f : 0.0f; };
}

// A voiced sound: a 150 Hz tone with harmonics and a slow vibrato.
std::function<float(uint64_t)> Voice(uint32_t sampleRate) {
    // The inner sine swings the frequency by 2 * 2 pi * 5 = 62.8 Hz, so the fundamental moves
    // between about 87 and 213 Hz five times a second. The period search therefore never settles
    // on one constant period.
    return [sampleRate](uint64_t t) {
        const double x = static_cast<double>(t) / sampleRate;
        const double phase = 2 * kPi * (150.0 * x + 2.0 * std::sin(2 * kPi * 5.0 * x));
        return static_cast<float>(0.5 * std::sin(phase) + 0.3 * std::sin(2 * phase + 0.4) + 0.15 * std::sin(3 * phase));
    };
}

// Expected sizes for one rate. At 11025 Hz, 30 * 11025 / 4000 is 82 in whole numbers, so the hop
// is 4 * 82 = 328. In the same way the analysis length is 4 * 220 = 880, and the centre offset is
// (880 - 328) / 2 = 276. In each row transformSize is the smallest power of two that holds twice
// the analysis length.
struct SizeCase {
    uint32_t rate, hop, analysis, crossfade, minimumPeriod, centre, transformSize;
};

class LoweringSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(LoweringSizes, FollowTheRate) {
    const SizeCase c = GetParam();
    LoweringEngine engine;
    EXPECT_EQ(engine.Configure(c.rate), c.hop);
    EXPECT_EQ(engine.hopLength, c.hop);
    EXPECT_EQ(engine.analysisLength, c.analysis);
    EXPECT_EQ(engine.crossfadeLength, c.crossfade);
    EXPECT_EQ(engine.minimumPeriod, c.minimumPeriod);
    EXPECT_EQ(engine.centre, c.centre);
    EXPECT_EQ(engine.fillCount, 0u);
    EXPECT_EQ(1u << engine.periodAnalyser.TransformOrder(), c.transformSize);
    EXPECT_EQ(engine.history.Size(), c.analysis);
    EXPECT_EQ(engine.fadeOut.Length(), c.crossfade);
    EXPECT_EQ(engine.fadeIn.Length(), c.crossfade);
    EXPECT_GE(engine.accumulator.Size(), std::max<std::size_t>(44100, engine.MaximumFill()));
}

INSTANTIATE_TEST_SUITE_P(Rates, LoweringSizes,
                         ::testing::Values(SizeCase{8000, 240, 640, 54, 16, 200, 2048},
                                           SizeCase{11025, 328, 880, 74, 22, 276, 2048},
                                           SizeCase{16000, 480, 1280, 108, 32, 400, 4096},
                                           SizeCase{22050, 660, 1764, 149, 44, 552, 4096},
                                           SizeCase{32000, 960, 2560, 217, 64, 800, 8192},
                                           SizeCase{44100, 1320, 3528, 299, 88, 1104, 8192},
                                           SizeCase{48000, 1440, 3840, 326, 96, 1200, 8192},
                                           SizeCase{96000, 2880, 7680, 653, 192, 2400, 16384},
                                           SizeCase{384000, 11520, 30720, 2612, 768, 9600, 65536}));

TEST(LoweringEngine, CrossfadeLengthIsRateOver147BelowAtItsMultiples) {
    // The single-precision 1/44100 is a little small: R/147 loses one exactly
    // when it is a whole number.
    LoweringEngine engine;
    // One engine goes through all these rates, so sizes left over from a previous Configure would
    // show as well.
    for (uint32_t rate = 147; rate <= 384000; rate += 1) {
        if (rate % 997 != 0 && rate % 147 != 0) continue;  // a spread of rates and every multiple
        engine.Configure(rate);
        // 997 / 147 is 6.78 and gives 6, while 44100 / 147 is exactly 300 and gives 299. At 147 Hz
        // itself the crossfade has length 0.
        const uint32_t expected = rate % 147 == 0 ? rate / 147 - 1 : rate / 147;
        ASSERT_EQ(engine.crossfadeLength, expected) << rate;
    }
}

TEST(LoweringEngine, AccumulatorGrowsOnlyWhereTheRateNeedsIt) {
    LoweringEngine engine;
    EXPECT_EQ(engine.accumulator.Size(), LoweringEngine::kAccumulatorCapacity);
    engine.Configure(44100);
    EXPECT_EQ(engine.MaximumLag(), 5461u);  // 5461 + 2730 <= 8192
    // The largest fill is the largest carried excess plus one hop: 5461 - 1 + 1320 = 6780, well
    // inside the default capacity.
    EXPECT_EQ(engine.MaximumFill(), 6780u);
    EXPECT_EQ(engine.accumulator.Size(), 44100u);
    engine.Configure(384000);
    // This comes to 55210 samples, more than the default 44100, so here the accumulator has to
    // grow.
    EXPECT_EQ(engine.MaximumFill(), 43691u - 1 + 11520);
    EXPECT_GE(engine.accumulator.Size(), engine.MaximumFill());
}

class LoweringUnity : public ::testing::TestWithParam<uint32_t> {};

// With T = H each frame takes out as much as it puts in, so no excess builds up and no cut is due.
// Noise makes a shifted or altered sample visible, and the comparison is exact because nothing may
// be rescaled on this path.
TEST_P(LoweringUnity, IsAPureDelayOfTheCentreOffset) {
    LoweringRun run(GetParam());
    const uint32_t h = run.hopLength;
    const uint32_t delay = (run.engine.analysisLength - h) / 2;
    const auto noise = Noise(1.0f, 3);
    for (int f = 0; f < 40; ++f) {
        const LoweringRun::Frame frame = run.Step(h, noise);
        ASSERT_EQ(frame.fillAfter, 0u);
        ASSERT_FALSE(frame.cut);
    }
    for (std::size_t i = 0; i < run.delivered.size(); ++i) {
        const float expected = i < delay ? 0.0f : run.inputs[i - delay];
        ASSERT_EQ(run.delivered[i], expected) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, LoweringUnity, ::testing::Values(8000u, 11025u, 44100u, 96000u));

TEST(LoweringEngine, ExcessUpToTheMinimumPeriodCarriesOverUncut) {
    LoweringRun run(44100);
    const uint32_t h = run.hopLength, p = run.engine.minimumPeriod;
    const auto noise = Noise(1.0f, 4);
    // T is 1320 - 88 = 1232, which leaves an excess of exactly 88. A cut needs an excess above P,
    // so this is the largest one that is carried. The full frames that follow deliver what they
    // receive and leave it at 88.
    LoweringRun::Frame frame = run.Step(h - p, noise);  // E = P
    EXPECT_FALSE(frame.cut);
    EXPECT_EQ(frame.fillAfter, p);
    for (int f = 0; f < 5; ++f) {
        frame = run.Step(h, noise);
        EXPECT_FALSE(frame.cut);
        EXPECT_EQ(frame.fillAfter, p);
    }
    // Nothing was removed: the delivered stream is the delayed input.
    const uint32_t delay = run.engine.centre;
    for (std::size_t i = 0; i < run.delivered.size(); ++i) {
        ASSERT_EQ(run.delivered[i], i < delay ? 0.0f : run.inputs[i - delay]) << i;
    }
}

TEST(LoweringEngine, FundamentalLongerThanTheExcessCutsNothing) {
    LoweringRun run(44100);
    const uint32_t h = run.hopLength, p = run.engine.minimumPeriod;
    const auto pulses = Pulses(400);
    // Three hops bring 3960 samples, more than the 3528 of the history, so the period search sees
    // pulses throughout and no leading silence.
    for (int f = 0; f < 3; ++f) run.Step(h, pulses);
    const LoweringRun::Frame frame = run.Step(h - p - 1, pulses);  // E = P + 1 < T0 = 400
    ASSERT_TRUE(frame.cut);
    EXPECT_EQ(frame.splice.spanLength, 0u);
    EXPECT_EQ(frame.splice.position, 0u);
    EXPECT_EQ(frame.fillAfter, p + 1);
    // The stretch crossfaded with itself differs only by rounding.
    const uint32_t delay = run.engine.centre;
    for (std::size_t i = 0; i < run.delivered.size(); ++i) {
        const float expected = i < delay ? 0.0f : run.inputs[i - delay];
        ASSERT_NEAR(run.delivered[i], expected, 1e-6f) << i;
    }
}

TEST(LoweringEngine, SamplesWithinHalfAUnitCutAtTheStart) {
    // Every truncated difference is 0, so the first position wins.
    LoweringRun run(44100);
    const uint32_t t = run.hopLength / 2;
    // Two such samples differ by at most 0.98, which truncates to 0. With a larger amplitude some
    // differences would reach 1, and the best position could lie anywhere.
    const auto noise = Noise(0.49f, 5);
    uint32_t removed = 0;
    for (int f = 0; f < 200; ++f) {
        const LoweringRun::Frame frame = run.Step(t, noise);
        if (!frame.cut) continue;
        ASSERT_EQ(frame.splice.position, 0u) << "frame " << f;
        removed += frame.splice.spanLength;
    }
    EXPECT_GT(removed, 0u);
}

struct PulseCutCase {
    uint32_t rate;
    uint32_t period;
    float factor;
};

class LoweringPulseTrain : public ::testing::TestWithParam<PulseCutCase> {};

TEST_P(LoweringPulseTrain, CutsWholeMultiplesOfThePeriod) {
    const PulseCutCase c = GetParam();
    LoweringRun run(c.rate);
    // The product is truncated, and a float factor can lie just under its decimal value: 1320 *
    // 0.95f is 1253.99998, so T is 1253 and not 1254.
    const auto t = static_cast<uint32_t>(static_cast<double>(run.hopLength) * c.factor);
    const auto pulses = Pulses(c.period);
    uint32_t removed = 0;
    for (int f = 0; f < 300; ++f) {
        const LoweringRun::Frame frame = run.Step(t, pulses);
        if (!frame.cut) continue;
        ASSERT_EQ(frame.splice.spanLength % c.period, 0u) << "frame " << f << " cut " << frame.splice.spanLength;
        removed += frame.splice.spanLength;
    }
    // Over the run about H - T samples per frame are cut.
    EXPECT_NEAR(removed, 300.0 * (run.hopLength - t), 2.0 * run.hopLength + c.period);
}

INSTANTIATE_TEST_SUITE_P(Periods, LoweringPulseTrain,
                         ::testing::Values(PulseCutCase{44100, 88, 0.5f}, PulseCutCase{44100, 100, 0.75f},
                                           PulseCutCase{44100, 147, 0.9f}, PulseCutCase{44100, 441, 0.5f},
                                           PulseCutCase{44100, 660, 0.5f}, PulseCutCase{44100, 300, 0.95f},
                                           PulseCutCase{8000, 16, 0.5f}, PulseCutCase{8000, 97, 0.6f},
                                           PulseCutCase{48000, 250, 0.7f}));

TEST(LoweringEngine, HalfFactorDeliversTheFrameShareOverALongRun) {
    LoweringRun run(44100);
    const uint32_t h = run.hopLength, t = h / 2;
    const auto voice = Voice(44100);
    uint64_t removed = 0;
    for (int f = 0; f < 3000; ++f) {
        const LoweringRun::Frame frame = run.Step(t, voice);
        const uint32_t d = frame.cut ? frame.splice.spanLength : 0;
        // Each incoming sample is delivered, cut or still buffered. The check after the loop
        // states the same balance for the whole run, so an error that cancels out over several
        // frames is still caught here.
        ASSERT_EQ(frame.fillAfter + d + t, frame.fillBefore + h) << "frame " << f;
        ASSERT_LE(frame.fillAfter, h) << "frame " << f;  // a voiced sound leaves little excess
        removed += d;
    }
    EXPECT_EQ(run.delivered.size(), 3000u * t);
    EXPECT_EQ(run.inputs.size() - removed, run.delivered.size() + run.engine.fillCount);
}

// Inputs that make the period search misbehave: white noise, silence, a
// constant, sparse pulses of alternating sign (a negative autocorrelation at
// their spacing and 0 elsewhere, so the fundamental lands anywhere), pulses
// just inside the history (a fundamental longer than most excesses) and an
// alternating square wave.
enum class Adversary { Noise, Silence, Constant, AlternatingPulses, LongPulses, Nyquist };

// Builds the signal for one kind. The engine must already be configured, because the pulse
// spacings are taken from its analysis length: at 44100 Hz, with 3528 samples, they are 2352 for
// AlternatingPulses and 3473 for LongPulses. The lower limit of 1 keeps the remainder operation
// from dividing by zero.
std::function<float(uint64_t)> AdversarialSignal(Adversary kind, const LoweringEngine& engine) {
    const uint64_t analysis = engine.analysisLength;
    switch (kind) {
    case Adversary::Noise: return Noise(1.0f, 11);
    case Adversary::Silence: return [](uint64_t) { return 0.0f; };
    case Adversary::Constant: return [](uint64_t) { return 0.25f; };
    case Adversary::AlternatingPulses: {
        const uint64_t spacing = std::max<uint64_t>(2 * analysis / 3, 1);
        return [spacing](uint64_t t) { return t % spacing ? 0.0f : ((t / spacing) % 2 ? 1.0f : -1.0f); };
    }
    case Adversary::LongPulses: return Pulses(std::max<uint64_t>(analysis - analysis / 64, 1));
    case Adversary::Nyquist: return [](uint64_t t) { return t % 2 ? 1.0f : -1.0f; };
    }
    return {};
}

struct BoundCase {
    uint32_t rate;
    Adversary kind;
};

class LoweringBound : public ::testing::TestWithParam<BoundCase> {};

// Runs the frames and checks both ends of each one. MaximumFill is MaximumLag - 1 + H, so a fill
// below MaximumLag after one frame is just what lets the next hop fit. A failed ASSERT leaves only
// this helper; the calling test goes on.
void CheckFillBound(LoweringRun& run, uint32_t t, const std::function<float(uint64_t)>& signal, int frames) {
    LoweringEngine& engine = run.engine;
    ASSERT_GE(engine.accumulator.Size(), engine.MaximumFill());
    for (int f = 0; f < frames; ++f) {
        const LoweringRun::Frame frame = run.Step(t, signal);
        ASSERT_LE(frame.fillBefore + run.hopLength, engine.MaximumFill()) << "frame " << f;
        ASSERT_LT(frame.fillAfter, engine.MaximumLag()) << "frame " << f;
    }
}

TEST_P(LoweringBound, FillStaysWithinTheAccumulatorAndTheSearchWithinTheTransform) {
    const BoundCase c = GetParam();
    LoweringRun run(c.rate);
    const uint32_t t = run.hopLength / 2;
    // Long enough for the excess to wander; shorter at the high rates, where
    // a frame costs much more.
    const int frames = c.rate >= 96000 ? 150 : 1500;
    CheckFillBound(run, t, AdversarialSignal(c.kind, run.engine), frames);
}

TEST_P(LoweringBound, LargestCarriedExcessIsCutBackSafely) {
    // The largest excess a frame can leave uncut is MaximumLag() - 2 (the
    // fundamental must exceed it and stay below the search bound). Start
    // from there with the accumulator full of noise: the next frame's search
    // would reach past the transform without the bound, and at high rates
    // the fill exceeds the fixed 44100 samples.
    const BoundCase c = GetParam();
    LoweringRun run(c.rate);
    LoweringEngine& engine = run.engine;
    const auto noise = Noise(1.0f, 13);
    for (uint32_t i = 0; i < engine.MaximumLag() - 2; ++i) engine.accumulator[i] = noise(0);
    // At 44100 Hz this is 5459 samples. The next hop raises the fill to 6779, and with T = 660 the
    // excess is 6119, beyond the longest lag of 5461 that may be searched.
    engine.fillCount = engine.MaximumLag() - 2;
    const uint32_t t = run.hopLength / 2;
    const LoweringRun::Frame first = run.Step(t, AdversarialSignal(c.kind, engine));
    ASSERT_TRUE(first.cut);
    // At 44100 Hz the span must exceed 1820 samples, while a frame at this T adds a net 660. One
    // cut thus takes away more than a frame brings, and the fill falls back from its limit.
    EXPECT_GT(first.splice.spanLength, engine.MaximumLag() / 3);
    CheckFillBound(run, t, AdversarialSignal(c.kind, engine), 20);
}

TEST_P(LoweringBound, ProcessingKeepsEveryArray) {
    // Everything per-frame work needs is sized by Configure: no array is
    // replaced, even from the largest fill.
    const BoundCase c = GetParam();
    LoweringRun run(c.rate);
    LoweringEngine& engine = run.engine;
    // Addresses are compared, not contents: an array that was reallocated would normally sit
    // elsewhere. They are read after the constructor of LoweringRun has called Configure, so
    // allocation at that point is allowed.
    const float* arrays[] = {engine.accumulator.Data(), engine.history.Data(), engine.differences.Data(),
                             engine.fadeOutProduct.Data(), engine.fadeInProduct.Data(),
                             engine.periodAnalyser.TimeBuffer()};
    const uint32_t capacity = engine.differenceCapacity;
    engine.fillCount = engine.MaximumLag() - 2;
    CheckFillBound(run, run.hopLength / 2, AdversarialSignal(c.kind, engine), 30);
    const float* after[] = {engine.accumulator.Data(), engine.history.Data(), engine.differences.Data(),
                            engine.fadeOutProduct.Data(), engine.fadeInProduct.Data(),
                            engine.periodAnalyser.TimeBuffer()};
    for (std::size_t i = 0; i < std::size(arrays); ++i) EXPECT_EQ(arrays[i], after[i]) << "array " << i;
    EXPECT_EQ(engine.differenceCapacity, capacity);
}

std::vector<BoundCase> BoundCases() {
    std::vector<BoundCase> cases;
    // 134 is the lowest rate with a frame at all (30 * 134 / 4000 = 1, so H = 4). At 134 and 499
    // the minimum period rate / 500 is 0. 204850 gives an analysis length of 16388, just above a
    // power of two.
    for (uint32_t rate : {134u, 499u, 8000u, 44100u, 204850u, 384000u}) {
        for (Adversary kind : {Adversary::Noise, Adversary::Silence, Adversary::Constant,
                               Adversary::AlternatingPulses, Adversary::LongPulses, Adversary::Nyquist}) {
            cases.push_back({rate, kind});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(RatesAndInputs, LoweringBound, ::testing::ValuesIn(BoundCases()));

// The engine's steps written out on growable vectors: history shift, centre
// block, excess, period walk, truncated differences, crossfade and moves.
// The period list comes from an analyser of its own (checked against a
// direct autocorrelation in its own tests), with the same bound on the lag.
class DirectLowering {
public:
    explicit DirectLowering(uint32_t sampleRate) {
        // The constant passes through float on purpose: the rounding makes 44100 * c * 300 fall
        // just short of 300, so w becomes 299. In double alone the crossfade length could differ
        // from the engine's at multiples of 147.
        const double c = static_cast<double>(static_cast<float>(1.0 / 44100.0));
        h = 4 * (30 * sampleRate / 4000);
        l = 4 * (80 * sampleRate / 4000);
        w = static_cast<uint32_t>(sampleRate * c * 300.0);
        p = sampleRate / 500;
        history.assign(l, 0.0f);
        fadeOut.Build(w, WindowShape::Falling);
        fadeIn.Build(w, WindowShape::Rising);
    }

    // Takes exactly h samples and returns t of them, with t at most h. The accumulator then holds
    // at least h samples before delivery, so the unsigned excess cannot wrap below zero.
    std::vector<float> Process(const std::vector<float>& input, uint32_t t) {
        history.erase(history.begin(), history.begin() + h);
        history.insert(history.end(), input.begin(), input.end());
        const uint32_t centre = (l - h) / 2;
        // The block comes from the middle of the history, so the search in Shorten sees samples on
        // both sides of it. This is the source of the (L - H) / 2 delay.
        accumulator.insert(accumulator.end(), history.begin() + centre, history.begin() + centre + h);
        const uint32_t f = static_cast<uint32_t>(accumulator.size());
        const uint32_t excess = f - t;
        if (t < h && excess > p) Shorten(excess);
        std::vector<float> output(accumulator.begin(), accumulator.begin() + t);
        accumulator.erase(accumulator.begin(), accumulator.begin() + t);
        return output;
    }

private:
    void Shorten(uint32_t excess) {
        const uint32_t f = static_cast<uint32_t>(accumulator.size());
        const uint32_t room = f - w;
        const uint32_t* periods = nullptr;
        uint32_t count = analyser.FindPeriods(history.data(), l, std::min(room, PitchPeriodAnalyser::MaxLagFor(l)),
                                              std::max<uint32_t>(p, 1), &periods);
        // The last period is dropped only when at least two remain. For a list of 300, 600, 900
        // and an excess of 660, the walk below then sees 300 and 600 and settles on d = 600.
        if (count > 2) --count;
        uint32_t d = 0;
        // Stops at the first period that does not fit, so d is the last fitting one. If even the
        // first is too long, d stays 0 and the crossfade blends the stretch with itself.
        for (uint32_t i = 0; i < count && periods[i] <= excess && periods[i] <= room; ++i) d = periods[i];
        uint32_t s = 0;
        // Limits the start so that both stretches of w samples end inside the accumulator. When d
        // equals room, n is 0, the search is skipped and s = 0 fits exactly, as d + w = f.
        const uint32_t n = f - d - w;
        for (uint32_t j = 0; j < n; ++j) {
            const auto difference = [&](uint32_t at) {
                return static_cast<float>(std::fabs(std::trunc(double{accumulator[at]} - accumulator[at + d])));
            };
            // The strict comparison keeps the earliest of equal positions. Truncation makes ties
            // common, so accepting equal values would move the cut.
            if (difference(j) < difference(s)) s = j;
        }
        // The index must rise. When d is smaller than w the two stretches overlap, and writing at
        // s + i stays behind the reads at s + d + i; in falling order the reads would meet samples
        // already blended.
        for (uint32_t i = 0; i < w; ++i) {
            const float out = fadeOut.Coefficients()[i] * accumulator[s + i];
            const float in = fadeIn.Coefficients()[i] * accumulator[s + d + i];
            accumulator[s + i] = out + in;
        }
        // The blend ends on the later stretch, so the stream has to go on from s + d + w. Removing
        // the d samples after the blend joins the two there.
        accumulator.erase(accumulator.begin() + s + w, accumulator.begin() + s + w + d);
    }

    uint32_t h, l, w, p;
    std::vector<float> history, accumulator;
    WindowBuffer fadeOut, fadeIn;
    PitchPeriodAnalyser analyser;
};

struct DirectCase {
    uint32_t rate;
    float factor;
    float amplitude;  // samples well above 1, so that truncating the differences matters
    bool voiced;      // a voice with a little noise, or noise alone (irregular period lists)
};

class LoweringDirect : public ::testing::TestWithParam<DirectCase> {};

TEST_P(LoweringDirect, DeliversWhatTheStepsWrittenOutDeliver) {
    const DirectCase c = GetParam();
    LoweringRun run(c.rate);
    DirectLowering direct(c.rate);
    const auto t = static_cast<uint32_t>(static_cast<double>(run.hopLength) * static_cast<double>(c.factor));
    const auto voice = Voice(c.rate);
    const auto noise = Noise(c.voiced ? 0.05f : 1.0f, 23);
    uint64_t cuts = 0;
    for (int f = 0; f < 200; ++f) {
        const std::size_t begin = run.delivered.size();
        const LoweringRun::Frame frame =
            run.Step(t, [&](uint64_t time) { return c.amplitude * ((c.voiced ? voice(time) : 0.0f) + noise(time)); });
        cuts += frame.cut && frame.splice.spanLength > 0;
        // The reference gets the recorded samples. Calling the signal again would draw new noise
        // and feed the two sides different input.
        const std::vector<float> input(run.inputs.end() - run.hopLength, run.inputs.end());
        const std::vector<float> expected = direct.Process(input, t);
        const std::vector<float> actual(run.delivered.begin() + static_cast<std::ptrdiff_t>(begin), run.delivered.end());
        ASSERT_EQ(actual, expected) << "frame " << f;
    }
    // At factor 1 T equals H and no cut is expected. For the others the count proves that the
    // comparison really went through the cutting code.
    if (t < run.hopLength) {
        EXPECT_GT(cuts, 10u);
    }
}

INSTANTIATE_TEST_SUITE_P(RatesAndFactors, LoweringDirect,
                         ::testing::Values(DirectCase{44100, 0.5f, 1.0f, true}, DirectCase{44100, 0.5f, 300.0f, true},
                                           DirectCase{44100, 0.71f, 40.0f, true}, DirectCase{44100, 0.93f, 8.0f, true},
                                           DirectCase{44100, 1.0f, 40.0f, true}, DirectCase{8000, 0.6f, 100.0f, true},
                                           DirectCase{8000, 0.99f, 5.0f, true}, DirectCase{48000, 0.8f, 1000.0f, true},
                                           DirectCase{44100, 0.5f, 50.0f, false}, DirectCase{44100, 0.6f, 50.0f, false},
                                           DirectCase{8000, 0.5f, 50.0f, false}));

TEST(LoweringEngine, RatesTooLowForAFrameDoNothing) {
    // Below 134 Hz a frame has no samples; nothing is read or written.
    for (uint32_t rate : {1u, 49u, 50u, 133u}) {
        // 30 * 133 / 4000 is 0 in whole numbers, so the hop is empty. Input and output are the
        // same single sample, which would reveal a write.
        LoweringEngine engine;
        ASSERT_EQ(engine.Configure(rate), 0u) << rate;
        float sample = 1.0f;
        engine.Process(&sample, &sample, 0);
        EXPECT_EQ(engine.fillCount, 0u);
        EXPECT_EQ(sample, 1.0f);
    }
}

TEST(LoweringEngine, ConfigureDiscardsBufferedAudio) {
    LoweringRun run(44100);
    const uint32_t h = run.hopLength;
    const auto noise = Noise(1.0f, 17);
    // T is 990 of 1320, so these frames leave history and possibly carried samples behind for
    // Configure to discard.
    for (int f = 0; f < 10; ++f) run.Step(h * 3 / 4, noise);
    run.engine.Configure(44100);
    EXPECT_EQ(run.engine.fillCount, 0u);
    run.delivered.clear();
    run.Step(h, noise);
    // The history was cleared: the first (L - H)/2 samples are silence again.
    for (uint32_t i = 0; i < run.engine.centre; ++i) ASSERT_EQ(run.delivered[i], 0.0f) << i;
}

}  // namespace
}  // namespace sondrell

namespace sondrell {
namespace {

// With carryCutErrors (the clean mode), a steady tone whose period lies
// between samples: every cut's span is within a sample of the period, and
// the errors reported add up to under a sample however many cuts there are
// (without the carry the span is the same whole number every time, and the
// errors add up cut after cut).
TEST(LoweringEngine, CarriedCutErrorsStayWithinASample) {
    constexpr uint32_t kRate = 8000;
    const double period = kRate / 210.0;  // 38.095 samples
    const auto tone = [period](uint64_t t) {
        const double phase = 2.0 * kPi * static_cast<double>(t) / period;
        // The level is high because differences are truncated to whole numbers: at 8000 they still
        // tell good positions from bad ones, while a tone within half a unit would always be cut
        // at position 0.
        return static_cast<float>(8000.0 * (std::sin(phase) + 0.5 * std::sin(2.0 * phase + 0.3)));
    };
    for (const bool carry : {false, true}) {
        LoweringRun run(kRate);
        run.engine.carryCutErrors = carry;
        double actual = 0.0;
        uint32_t cuts = 0;
        for (int f = 0; f < 300; ++f) {
            const LoweringRun::Frame frame = run.Step(run.hopLength / 2, tone);
            // Skips the first frames, where the history of 640 samples still holds some of its
            // initial silence; at 240 samples a hop it is full of tone after three.
            if (!frame.cut || f < 10) continue;
            ++cuts;
            // Finds how many periods the span stands for. A span of 114 is three periods of 38.095
            // less 0.286; a span of 115 is three periods plus 0.714. Mixing such spans lets the
            // signed sum stay near zero, while repeating 114 would drift past 20 samples in about
            // 70 cuts.
            const double periods = std::round(frame.splice.spanLength / period);
            const double error = frame.splice.spanLength - periods * period;
            actual += error;
            if (carry) {
                EXPECT_LT(std::fabs(error), 1.0) << "frame " << f;
                EXPECT_NEAR(run.engine.lastCutError, error, 0.05) << "frame " << f;
            } else {
                EXPECT_EQ(run.engine.lastCutError, 0.0);
            }
        }
        ASSERT_GT(cuts, 200u);
        if (carry) {
            EXPECT_LT(std::fabs(actual), 1.0);
        } else {
            EXPECT_GT(std::fabs(actual), 20.0);
        }
    }
}

// The clean mode's measurements of a cut (the sums over the history behind
// carryCutErrors and the onsets' test of whether it repeats) are the same
// bits on the AVX2 path as on SSE2: the cuts, their errors and every sample
// delivered. A voice at 8000 Hz (short periods, many cuts) with a click
// every 150 ms (the history holds an onset most of the time).
TEST(LoweringEngine, CleanCutsAreTheSameOnEveryPath) {
    if (!VectorIsaAvailable(VectorIsa::Avx2)) GTEST_SKIP() << "no AVX2 path here";
    const auto voice = Voice(8000);
    const auto signal = [&voice](uint64_t t) { return 8000.0f * voice(t) + (t % 1200 == 600 ? 20000.0f : 0.0f); };
    std::vector<float> delivered[2];
    std::vector<double> errors[2];
    const VectorIsa paths[2] = {VectorIsa::Sse2, VectorIsa::Avx2};
    for (int p = 0; p < 2; ++p) {
        ASSERT_TRUE(SelectVectorIsa(paths[p]));
        LoweringRun run(8000);
        run.engine.carryCutErrors = true;
        run.engine.SetAvoidOnsets(true);
        for (int f = 0; f < 200; ++f) {
            if (run.Step(run.hopLength * 3 / 4, signal).cut) errors[p].push_back(run.engine.lastCutError);
        }
        delivered[p] = run.delivered;
    }
    SelectVectorIsa(VectorIsa::Avx2);
    EXPECT_GT(errors[0].size(), 150u);
    EXPECT_EQ(errors[1], errors[0]);
    EXPECT_EQ(delivered[1], delivered[0]);
}

}  // namespace
}  // namespace sondrell
