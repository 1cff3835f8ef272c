/*
 * Checks an engine that warps the spectral envelope of audio frames against slow, direct
 * calculations in double precision. Single frames go through Reshape and are compared, bin by bin,
 * with ReferenceReshape, which builds on Dft, ReferenceBoundary and Resample. Streams go through
 * Process, whose output joins overlapping reshaped frames and so depends on earlier calls.
 * Configure sets the frame size and puts the advanced tune back to its default, so an amount that
 * is meant to last is set after it.
 */
#include "dsp/TimbreEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

#include "dsp/Resample.h"

namespace sondrell {
namespace {

constexpr double kPi = 3.14159265358979323846;

using Bins = std::vector<std::complex<double>>;

// Bins 0..L/2 of the DFT of frame, summed directly in double precision.
Bins Dft(const std::vector<float>& frame) {
    // The angle 2 * pi * j * k / l repeats whenever j * k grows by l, so one table of l cosines
    // and sines serves all bins through the remainder. The sums are not scaled: a unit sine with a
    // whole number of cycles gives a bin of l / 2. The cost grows with the square of the frame
    // length.
    const std::size_t l = frame.size();
    std::vector<double> cosine(l), sine(l);
    for (std::size_t i = 0; i < l; ++i) {
        cosine[i] = std::cos(2 * kPi * static_cast<double>(i) / static_cast<double>(l));
        sine[i] = std::sin(2 * kPi * static_cast<double>(i) / static_cast<double>(l));
    }
    Bins bins(l / 2 + 1);
    for (std::size_t k = 0; k <= l / 2; ++k) {
        double re = 0.0, im = 0.0;
        for (std::size_t j = 0; j < l; ++j) {
            const std::size_t index = (j * k) % l;
            re += frame[j] * cosine[index];
            im -= frame[j] * sine[index];
        }
        bins[k] = {re, im};
    }
    return bins;
}

// The largest magnitude, DC included, sets the scale of the tolerances, since round-off in a
// transform follows the strongest bin rather than the bin being checked.
double Peak(const Bins& bins) {
    double peak = 0.0;
    for (const auto& b : bins) peak = std::max(peak, std::abs(b));
    return peak;
}

uint32_t ReferenceBoundary(uint32_t frameSize, uint32_t amount) {
    // The boundary moves geometrically from a fifth of the bin count at amount 0 down to 2 at
    // amount 100. For a frame of 2048 and amount 25, q is 1025 / 5 = 205 and 2^0.25 * 205^0.75 is
    // about 64.4, cut to 64. The amount is not limited here, so callers pass 0 to 100.
    const double alpha = amount * 0.01;
    const double q = static_cast<double>((frameSize / 2 + 1) / 5);
    return static_cast<uint32_t>(std::pow(2.0, alpha) * std::pow(q, 1.0 - alpha));
}

// The envelope reshaping written out directly: peak hold and triangular
// weights summed term by term, in double precision.
Bins ReferenceReshape(const std::vector<float>& frame, double t, uint32_t amount) {
    const uint32_t l = static_cast<uint32_t>(frame.size()), half = l / 2;
    Bins bins = Dft(frame);
    // Reads outside the array count as zero, so the windows below can run past both ends without
    // special cases.
    auto at = [half](const std::vector<double>& v, long i) { return i < 0 || i >= long(half) ? 0.0 : v[i]; };
    std::vector<double> weighted(half), peak(half), smooth(half);
    // Index j stands for bin j + 1, as DC has no place in the envelope. The same shift returns
    // when the ratios are applied.
    for (uint32_t j = 0; j < half; ++j) weighted[j] = (j + 1) * std::abs(bins[j + 1]);
    for (long u = 0; u < long(half); ++u) {
        double m = 0.0;
        // The hold window reaches 8 back and 6 ahead, one place off centre. The triangle below is
        // centred on i + 1 and cancels that shift, so smooth[i] depends on i - 14 to i + 14.
        for (long o = -8; o <= 6; ++o) m = std::max(m, at(weighted, u + o));
        peak[u] = m;
    }
    for (long i = 0; i < long(half); ++i) {
        double s = 0.0;
        // The weights add up to 64 and are not divided out. The common gain nearly cancels in the
        // ratio, but it does set how large the envelope is beside the constant 0.00001.
        for (long d = -7; d <= 7; ++d) s += static_cast<double>(8 - std::labs(d)) * at(peak, i + 1 + d);
        smooth[i] = s;
    }
    const uint32_t n = ReferenceBoundary(l, amount), m = half - n;
    std::vector<float> envelope(half + 1, 0.0f), warped(half + 1, 0.0f);
    for (uint32_t j = 0; j < half; ++j) envelope[j] = static_cast<float>(smooth[j]);
    // Copying the first n values unchanged makes their ratio exactly 1, which leaves bins 1 to n
    // as they were.
    std::copy(envelope.begin(), envelope.begin() + n, warped.begin());
    // Stretching spreads a shorter stretch of envelope over the whole upper part. With half =
    // 1024, n = 64 and t = 1.5, the first 640 of the 960 values fill all 960 places.
    if (t > 1) {
        Resample(envelope.data() + n, static_cast<int32_t>(m / t), warped.data() + n, static_cast<int32_t>(m));
    } else {
        // Compression squeezes the whole upper part into fewer places and leaves zeros behind it:
        // for t = 0.5, 960 values become 480, followed by 480 zeros.
        const auto c = static_cast<int32_t>(m * t);
        Resample(envelope.data() + n, static_cast<int32_t>(m), warped.data() + n, c);
        std::fill(warped.begin() + n + c, warped.begin() + half, 0.0f);
    }
    bins[0] = 0.0;
    for (uint32_t j = 0; j < half; ++j) {
        // The small constant keeps the division defined where the envelope is zero; two zeros give
        // a ratio of 1. The ratio is real and positive, so a bin changes its magnitude but keeps
        // its phase.
        const double ratio = std::min((warped[j] + 0.00001) / (envelope[j] + 0.00001), 20.0);
        bins[j + 1] *= ratio;
    }
    return bins;
}

// A frame with a voiced structure: harmonics of a 180 Hz tone whose
// amplitudes follow two formants, plus a DC offset and a little noise.
std::vector<float> TestFrame(uint32_t length, uint32_t sampleRate, uint32_t seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<double> noise(0.0, 0.01);
    std::vector<float> frame(length);
    for (uint32_t j = 0; j < length; ++j) {
        // The offset gives bin 0 real content, so the check that reshaping clears DC has something
        // to clear.
        double v = 0.2;
        // Harmonics stop below half the sample rate so that none folds back: 22 of them at 8000
        // Hz, 122 at 44100 Hz.
        for (int h = 1; h * 180.0 < sampleRate / 2.0; ++h) {
            const double f = h * 180.0;
            const double gain = std::exp(-std::pow((f - 700.0) / 250.0, 2)) + 0.6 * std::exp(-std::pow((f - 2500.0) / 400.0, 2)) + 0.02;
            v += gain * std::sin(2 * kPi * f * j / sampleRate + 0.3 * h);
        }
        frame[j] = static_cast<float>(v + noise(generator));
    }
    return frame;
}

// The values stay within factors 0.5 to 2 and amounts 0 to 100, because the reference functions
// apply no limits of their own.
struct ReshapeCase {
    uint32_t rate;
    float factor;
    uint32_t amount;
};

class TimbreReshape : public ::testing::TestWithParam<ReshapeCase> {};

TEST_P(TimbreReshape, MatchesTheDirectEnvelopeWarp) {
    const ReshapeCase c = GetParam();
    TimbreEngine engine;
    const uint32_t l = engine.Configure(c.rate);
    engine.SetTimbreFactor(c.factor);
    engine.SetAdvancedTune(c.amount);
    // ReferenceReshape works out its own boundary, so a mismatch here would spoil the comparisons
    // that follow; the test stops at once.
    ASSERT_EQ(engine.BoundaryBin(), ReferenceBoundary(l, c.amount));

    const std::vector<float> input = TestFrame(l, c.rate, 1);
    std::vector<float> frame = input;
    // Reshape works in place, hence the copy: the untouched input is still needed for the
    // reference and for the original bins.
    engine.Reshape(frame.data());
    const Bins expected = ReferenceReshape(input, c.factor, c.amount);
    const Bins actual = Dft(frame);
    const Bins original = Dft(input);
    // Float transforms and a float envelope: errors of order 1e-6 of the
    // largest bin; the envelope ratios differ by float rounding only.
    const double tolerance = 2e-5 * Peak(original);
    const uint32_t n = engine.BoundaryBin();
    const uint32_t half = l / 2;
    EXPECT_NEAR(std::abs(actual[0]), 0.0, tolerance) << "DC";
    for (uint32_t k = 1; k <= half; ++k) {
        // The magnitude of the complex difference is tested, so a phase error fails as well as a
        // wrong gain.
        ASSERT_NEAR(std::abs(actual[k] - expected[k]), 0.0, tolerance) << "bin " << k;
        if (k <= n) {
            ASSERT_NEAR(std::abs(actual[k] - original[k]), 0.0, tolerance) << "bin " << k << " moved";
        }
        ASSERT_LE(std::abs(actual[k]), 20.0 * std::abs(original[k]) + tolerance) << "bin " << k;
    }
    if (c.factor < 1.0f) {
        // Above the compressed band there is no envelope left: the bins are
        // scaled by 0.00001 / (envelope + 0.00001).
        const uint32_t top = n + static_cast<uint32_t>((half - n) * static_cast<double>(c.factor));
        // For a factor of 0.5 at 44100 Hz with amount 25, top is 64 + 480 = 544, so bins 545 to
        // 1024 must have vanished.
        for (uint32_t k = top + 1; k <= half; ++k) ASSERT_LT(std::abs(actual[k]), tolerance) << "bin " << k;
    }
}

// Factors 1.02 and 0.98 lie just outside the values that TimbreNearUnity expects to pass as a
// plain delay.
INSTANTIATE_TEST_SUITE_P(FactorsAndAmounts, TimbreReshape,
                         ::testing::Values(ReshapeCase{44100, 1.5f, 25}, ReshapeCase{44100, 2.0f, 0},
                                           ReshapeCase{44100, 0.5f, 25}, ReshapeCase{44100, 0.7f, 100},
                                           ReshapeCase{44100, 1.02f, 50}, ReshapeCase{44100, 0.98f, 75},
                                           ReshapeCase{8000, 1.3f, 10}, ReshapeCase{8000, 0.8f, 60},
                                           ReshapeCase{96000, 1.8f, 40}));

TEST(TimbreEngine, GainOfABinIsLimitedTo20) {
    // One strong tone high up and a faint floor: stretching by 2 carries the
    // tone's envelope far above it, where the ratio would be huge.
    TimbreEngine engine;
    // The default amount of 25 puts the boundary at bin 64. The tone has 300 whole cycles per
    // frame and so sits in bin 300; stretching by 2 moves its envelope to about 64 + 2 * 236 =
    // 536, where the input holds just noise.
    const uint32_t l = engine.Configure(44100);
    engine.SetTimbreFactor(2.0f);
    std::mt19937 generator(3);
    std::normal_distribution<double> noise(0.0, 1e-4);
    std::vector<float> input(l);
    for (uint32_t j = 0; j < l; ++j) input[j] = static_cast<float>(std::sin(2 * kPi * 300.0 * j / l) + noise(generator));
    std::vector<float> frame = input;
    engine.Reshape(frame.data());
    const Bins before = Dft(input), after = Dft(frame);
    // Round-off of the float transforms, against the tone's bin of about L/2.
    const double tolerance = 2e-6 * Peak(before);
    double largest = 0.0;
    for (uint32_t k = 1; k <= l / 2; ++k) {
        ASSERT_LE(std::abs(after[k]), 20.0 * std::abs(before[k]) + tolerance) << "bin " << k;
        // The noise keeps the input bins above zero, which this division needs. Without a ratio
        // close to 20 somewhere, the upper limit alone would also pass for an engine that changes
        // nothing.
        largest = std::max(largest, std::abs(after[k]) / std::abs(before[k]));
    }
    EXPECT_GT(largest, 19.0);  // the limit is what holds it
}

struct SizeCase {
    uint32_t rate, frameSize;
};

class TimbreSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(TimbreSizes, FrameHolds40Milliseconds) {
    TimbreEngine engine;
    // This amount is set before Configure on purpose: the final expectation of 25 shows that
    // Configure replaces it.
    engine.SetAdvancedTune(70);
    EXPECT_EQ(engine.Configure(GetParam().rate), GetParam().frameSize);
    EXPECT_EQ(engine.frameSize, GetParam().frameSize);
    EXPECT_EQ(engine.halfSize, GetParam().frameSize / 2);
    EXPECT_EQ(engine.binCount, GetParam().frameSize / 2 + 1);
    EXPECT_EQ(engine.fadeOut.Length(), GetParam().frameSize / 2);
    EXPECT_EQ(engine.advancedTune, 25u);
}

// Frame sizes are 40 ms rounded up to a power of two: 44100 Hz gives 1764 samples and so 2048,
// 8000 Hz gives 320 and so 512.
INSTANTIATE_TEST_SUITE_P(Rates, TimbreSizes,
                         ::testing::Values(SizeCase{44100, 2048}, SizeCase{48000, 2048}, SizeCase{22050, 1024},
                                           SizeCase{16000, 1024}, SizeCase{11025, 512}, SizeCase{8000, 512},
                                           SizeCase{88200, 4096}, SizeCase{96000, 4096}, SizeCase{384000, 16384}));

TEST(TimbreEngine, BoundaryFollowsTheAdvancedTuneAmount) {
    TimbreEngine engine;
    engine.Configure(44100);
    // These are fixed numbers for a frame of 2048, independent of ReferenceBoundary. Amount 50,
    // for example, is the square root of 2 * 205, about 20.2, cut to 20.
    const std::pair<uint32_t, uint32_t> table[] = {{0, 205}, {10, 129}, {25, 64}, {50, 20}, {75, 6}, {100, 2},
                                                   // Out of range: limited to 100.
                                                   {101, 2}, {1000, 2}, {0xFFFFFFFFu, 2}};
    for (const auto& [amount, boundary] : table) {
        engine.SetAdvancedTune(amount);
        EXPECT_EQ(engine.BoundaryBin(), boundary) << amount;
    }
}

TEST(TimbreEngine, ConfigureResetsTheAdvancedTune) {
    TimbreEngine engine;
    engine.Configure(44100);
    engine.SetAdvancedTune(40);
    EXPECT_EQ(engine.advancedTune, 40u);
    EXPECT_EQ(engine.BoundaryBin(), ReferenceBoundary(2048, 40));
    engine.SetAdvancedTune(40);
    // The rate is the same as before, so the reset must not depend on a change of frame size. The
    // boundary has to return to 64 too, not stay at the value for 40.
    engine.Configure(44100);
    EXPECT_EQ(engine.advancedTune, 25u);
    EXPECT_EQ(engine.BoundaryBin(), 64u);
    EXPECT_EQ(engine.GetDefaultAdvancedTune(), 25);
}

class TimbreNearUnity : public ::testing::TestWithParam<float> {};

TEST_P(TimbreNearUnity, IsADelayOfHalfAFrame) {
    TimbreEngine engine;
    const uint32_t l = engine.Configure(44100);
    engine.SetTimbreFactor(GetParam());
    engine.SetAdvancedTune(60);
    std::mt19937 generator(9);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> inputs, outputs;
    std::vector<float> input(l), output(l);
    for (int block = 0; block < 6; ++block) {
        // Reshape clears bin 0, so the offset of 0.5 would be lost if these factors went through
        // the reshaping.
        for (float& s : input) s = 0.5f + uniform(generator);  // DC passes too
        engine.Process(input.data(), output.data());
        inputs.insert(inputs.end(), input.begin(), input.end());
        outputs.insert(outputs.end(), output.begin(), output.end());
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        // Nothing precedes the stream, so the first l / 2 outputs are silent; from there on,
        // output i is input i - l / 2, across block borders as well.
        const float expected = i < l / 2 ? 0.0f : inputs[i - l / 2];
        ASSERT_NEAR(outputs[i], expected, 4e-7f) << i;  // fadeOut + fadeIn = 1 within rounding
    }
}

// NaN belongs here because it takes effect as a factor of 1.
INSTANTIATE_TEST_SUITE_P(Factors, TimbreNearUnity,
                         ::testing::Values(1.0f, 0.9901f, 1.0099f, std::numeric_limits<float>::quiet_NaN()));

TEST(TimbreEngine, ProcessJoinsTwoReshapedFramesPerCall) {
    // Reference: the same reshaping applied to the frames one at a time.
    TimbreEngine engine, reference;
    const uint32_t l = engine.Configure(22050);
    reference.Configure(22050);
    for (TimbreEngine* e : {&engine, &reference}) {
        e->SetTimbreFactor(1.4f);
        e->SetAdvancedTune(30);
    }
    const uint32_t half = l / 2;
    // The fades are taken from the engine itself, so this test covers how frames are joined, not
    // the shape of the fades.
    const std::vector<float> fadeOut(engine.fadeOut.Coefficients(), engine.fadeOut.Coefficients() + half);
    const std::vector<float> fadeIn(engine.fadeIn.Coefficients(), engine.fadeIn.Coefficients() + half);
    std::vector<float> previous(l, 0.0f), previousTail(half, 0.0f), output(l);
    for (uint32_t block = 0; block < 4; ++block) {
        const std::vector<float> input = TestFrame(l, 22050, block + 20);
        engine.Process(input.data(), output.data());

        // Frames overlap by half: this one spans the second half of the previous block and the
        // first half of the current one. Before the first block the previous input counts as
        // zeros.
        std::vector<float> straddling(previous.begin() + half, previous.end());
        straddling.insert(straddling.end(), input.begin(), input.begin() + half);
        reference.Reshape(straddling.data());
        std::vector<float> whole = input;
        reference.Reshape(whole.data());
        for (uint32_t i = 0; i < half; ++i) {
            // The first half of the output fades from the tail of the last whole frame into the
            // straddling frame; the second half fades from that frame into the current whole one.
            const double first = fadeOut[i] * double(previousTail[i]) + fadeIn[i] * double(straddling[i]);
            const double second = fadeOut[i] * double(straddling[half + i]) + fadeIn[i] * double(whole[i]);
            ASSERT_NEAR(output[i], first, 1e-5) << block << ":" << i;
            ASSERT_NEAR(output[half + i], second, 1e-5) << block << ":" << half + i;
        }
        previous = input;
        // The tail is replaced after the comparison, which still needs the old one. The second
        // half of the whole frame is heard in the next call, and that is the source of the delay.
        previousTail.assign(whole.begin() + half, whole.end());
    }
}

TEST(TimbreEngine, OutOfRangeSettingsAreLimitedWhereUsed) {
    // A factor outside 0.5..2 works as the nearest limit, an amount above 100
    // as 100; NaN leaves the timbre unchanged.
    struct Case {
        float factor;
        uint32_t amount;
        float limitedFactor;
        uint32_t limitedAmount;
    };
    const Case cases[] = {{5.0f, 25, 2.0f, 25},       {std::numeric_limits<float>::infinity(), 250, 2.0f, 100},
                          {0.1f, 0xFFFFFFFFu, 0.5f, 100}, {0.0f, 101, 0.5f, 100},
                          {-3.0f, 7, 0.5f, 7},         {-std::numeric_limits<float>::infinity(), 0, 0.5f, 0}};
    for (const Case& c : cases) {
        TimbreEngine engine, limited;
        const uint32_t l = engine.Configure(44100);
        limited.Configure(44100);
        engine.SetTimbreFactor(c.factor);
        engine.SetAdvancedTune(c.amount);
        limited.SetTimbreFactor(c.limitedFactor);
        limited.SetAdvancedTune(c.limitedAmount);
        EXPECT_EQ(engine.EffectiveTimbreFactor(), c.limitedFactor);
        EXPECT_EQ(engine.EffectiveAdvancedTune(), c.limitedAmount);
        std::vector<float> out(l), limitedOut(l);
        // Several blocks are run so that the state carried between calls is compared too. Exact
        // equality is fair, as both engines should do the same arithmetic.
        for (uint32_t block = 0; block < 3; ++block) {
            const std::vector<float> input = TestFrame(l, 44100, block);
            engine.Process(input.data(), out.data());
            limited.Process(input.data(), limitedOut.data());
            ASSERT_EQ(out, limitedOut) << c.factor << " " << c.amount;
        }
    }
    TimbreEngine engine;
    engine.SetTimbreFactor(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(engine.EffectiveTimbreFactor(), 1.0f);
}

TEST(TimbreEngine, TinyFramesStayInsideTheirArrays) {
    // At the lowest rates a frame has 1..16 samples; every factor and amount
    // must keep the warp inside the envelope.
    for (uint32_t rate : {1u, 24u, 25u, 49u, 50u, 74u, 75u, 100u, 200u, 400u, 500u}) {
        for (float factor : {0.5f, 0.7f, 1.5f, 2.0f}) {
            for (uint32_t amount : {0u, 50u, 100u}) {
                TimbreEngine engine;
                const uint32_t l = engine.Configure(rate);
                engine.SetTimbreFactor(factor);
                engine.SetAdvancedTune(amount);
                // The warp covers halfSize minus the boundary bins, which must not go below zero.
                // The plain formula in ReferenceBoundary gives 2 for a frame of 2 samples at
                // amount 100, more than its half of 1.
                ASSERT_LE(engine.BoundaryBin(), engine.halfSize);
                std::vector<float> input(l, 0.3f), output(l);
                for (uint32_t j = 0; j < l; ++j) input[j] += static_cast<float>(j % 3);
                for (int block = 0; block < 3; ++block) engine.Process(input.data(), output.data());
                // The output is overwritten by each call, so the values checked are those of the
                // third block, when earlier frames already feed the overlap.
                for (float s : output) ASSERT_TRUE(std::isfinite(s)) << rate;
            }
        }
    }
}

}  // namespace
}  // namespace sondrell
