// The phase-vocoder raising engine: sizes and hops, the phase estimate from
// the arcsine table, phase wrapping, and the signal it produces.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dsp/Nsp.h"
#include "dsp/RaisingEngine.h"

namespace sondrell {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

// Difference of two angles reduced to [-pi, pi].
double AngleDifference(double a, double b) { return std::remainder(a - b, kTwoPi); }

void Configure(RaisingEngine& engine, float pitchFactor, uint32_t sampleRate) {
    engine.stretchFactor = pitchFactor;
    engine.Configure(sampleRate);
}

// Runs the engine over `calls` hops of a signal given sample by sample and
// returns the concatenated output.
template <typename Signal>
std::vector<float> RunHops(RaisingEngine& engine, int calls, Signal signal) {
    std::vector<float> input(engine.analysisHop), output(engine.synthesisHop), all;
    std::size_t t = 0;
    for (int c = 0; c < calls; ++c) {
        for (float& x : input) x = static_cast<float>(signal(t++));
        engine.Process(input.data(), output.data());
        all.insert(all.end(), output.begin(), output.end());
    }
    return all;
}

// Frequency in cycles per sample from the rising zero crossings of
// samples[begin..end), each located by linear interpolation.
double ZeroCrossingFrequency(const std::vector<float>& samples, std::size_t begin, std::size_t end) {
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = begin + 1; i < end; ++i) {
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f) {
            const double at = static_cast<double>(i - 1) + samples[i - 1] / (static_cast<double>(samples[i - 1]) - samples[i]);
            if (crossings == 0) first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings < 2 ? 0.0 : (crossings - 1) / (last - first);
}

// ---- Configure: transform size by rate, hops and the realised stretch ----

struct HopCase {
    uint32_t sampleRate;
    float pitchFactor;
    uint32_t transformSize;
    uint32_t analysisHop;
    double stretch;  // the figure as written for the case, 6 digits
};

void PrintTo(const HopCase& c, std::ostream* os) {
    *os << c.sampleRate << " Hz, p " << c.pitchFactor;
}

class RaisingEngineHops : public ::testing::TestWithParam<HopCase> {};

TEST_P(RaisingEngineHops, HopAndRealisedStretch) {
    const HopCase& c = GetParam();
    RaisingEngine engine;
    engine.stretchFactor = c.pitchFactor;
    const uint32_t returned = engine.Configure(c.sampleRate);

    EXPECT_EQ(c.sampleRate, engine.sampleRate);
    EXPECT_EQ(c.transformSize, engine.transformSize);
    EXPECT_EQ(c.transformSize, 1u << engine.transformOrder);
    EXPECT_EQ(c.transformSize / 4, engine.synthesisHop);
    EXPECT_EQ(c.analysisHop, engine.analysisHop);
    EXPECT_EQ(c.analysisHop, returned);
    EXPECT_EQ(0u, engine.analysisHop % 4);
    EXPECT_EQ(static_cast<float>(static_cast<double>(engine.synthesisHop) / engine.analysisHop), engine.stretchFactor);
    EXPECT_NEAR(c.stretch, engine.stretchFactor, 1e-5);

    EXPECT_EQ(c.transformSize, engine.analysisWindow.Size());
    // The last S samples, twice over (a ring read in one piece); the hop
    // configured is the largest a later SetAnalysisHop takes.
    EXPECT_EQ(2 * c.transformSize, engine.inputHistory.Size());
    EXPECT_EQ(c.analysisHop, engine.analysisHopCapacity);
    EXPECT_EQ(c.transformSize + c.transformSize / 4, engine.overlapBuffer.Size());
    EXPECT_EQ(c.transformSize, engine.binAdvance.Size());
    EXPECT_EQ(c.transformSize / 2 + 1, engine.previousPhase.Size());
    EXPECT_EQ(c.transformSize / 2 + 1, engine.synthesisPhase.Size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, RaisingEngineHops,
    ::testing::Values(HopCase{44100, 2.0f, 2048, 256, 2.0}, HopCase{44100, 1.5f, 2048, 340, 1.50588},
                      HopCase{44100, 1.01f, 2048, 504, 1.015873}, HopCase{44100, 1.99f, 2048, 256, 2.0},
                      HopCase{8000, 1.01f, 512, 124, 1.032258}, HopCase{11025, 2.0f, 512, 64, 2.0},
                      HopCase{11026, 2.0f, 1024, 128, 2.0}, HopCase{16000, 1.5f, 1024, 168, 1.52381},
                      HopCase{22050, 1.2f, 1024, 212, 1.207547}, HopCase{22051, 2.0f, 1024, 128, 2.0},
                      HopCase{22052, 2.0f, 2048, 256, 2.0}, HopCase{32000, 1.2f, 2048, 424, 1.207547},
                      HopCase{48000, 2.0f, 2048, 256, 2.0}, HopCase{96000, 1.5f, 2048, 340, 1.50588},
                      // The smallest factor above 1: the hop is the largest multiple of 4 below S/4.
                      HopCase{44100, 1.0000001f, 2048, 508, 1.007874},
                      // Outside 1..2 (or NaN) the factor is limited to that range.
                      HopCase{44100, 1.0f, 2048, 512, 1.0}, HopCase{44100, 0.5f, 2048, 512, 1.0},
                      HopCase{44100, -3.0f, 2048, 512, 1.0},
                      HopCase{44100, std::numeric_limits<float>::quiet_NaN(), 2048, 512, 1.0},
                      HopCase{44100, 1000.0f, 2048, 256, 2.0},
                      HopCase{8000, std::numeric_limits<float>::infinity(), 512, 64, 2.0}),
    [](const ::testing::TestParamInfo<HopCase>& testInfo) { return "Case" + std::to_string(testInfo.index); });

TEST(RaisingEngine, ConfigureBuildsWindowAndBinAdvance) {
    RaisingEngine engine;
    Configure(engine, 1.5f, 44100);
    const uint32_t s = engine.transformSize;
    for (uint32_t i = 0; i < s; ++i) {
        EXPECT_EQ(static_cast<float>((1.0 - std::cos(kTwoPi * i / s)) / 2.0), engine.analysisWindow[i]) << i;
        // Periodic: symmetric about S/2, zero only at 0.
        EXPECT_EQ(engine.analysisWindow[i], engine.analysisWindow[(s - i) % s]) << i;
        EXPECT_EQ(static_cast<float>(kTwoPi * i * engine.analysisHop / s), engine.binAdvance[i]) << i;
    }
    EXPECT_EQ(0.0f, engine.analysisWindow[0]);
    EXPECT_EQ(1.0f, engine.analysisWindow[s / 2]);
}

TEST(RaisingEngine, ReconfigureStartsAgainFromZero) {
    RaisingEngine engine;
    Configure(engine, 2.0f, 44100);
    const std::vector<float> first = RunHops(engine, 12, [](std::size_t t) { return std::sin(0.05 * static_cast<double>(t)); });
    engine.stretchFactor = 2.0f;
    engine.Configure(44100);
    const std::vector<float> second = RunHops(engine, 12, [](std::size_t t) { return std::sin(0.05 * static_cast<double>(t)); });
    EXPECT_EQ(first, second);
}

// ---- Process ----

TEST(RaisingEngine, SilenceGivesExactZeros) {
    for (uint32_t rate : {8000u, 22050u, 44100u}) {
        for (float p : {1.01f, 1.5f, 2.0f}) {
            RaisingEngine engine;
    Configure(engine, p, rate);
            const std::vector<float> out = RunHops(engine, 40, [](std::size_t) { return 0.0f; });
            for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(0.0f, out[i]) << rate << " Hz, p " << p << ", " << i;
        }
    }
}

TEST(RaisingEngine, FirstTwoCallsAreExactZeros) {
    std::mt19937 generator(5);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (float p : {1.01f, 1.5f, 2.0f}) {
        RaisingEngine engine;
    Configure(engine, p, 44100);
        const std::vector<float> out = RunHops(engine, 3, [&](std::size_t) { return uniform(generator); });
        const std::size_t h = engine.synthesisHop;
        for (std::size_t i = 0; i < 2 * h; ++i) ASSERT_EQ(0.0f, out[i]) << "p " << p << ", " << i;
        bool anyNonZero = false;
        for (std::size_t i = 2 * h; i < 3 * h; ++i) anyNonZero = anyNonZero || out[i] != 0.0f;
        EXPECT_TRUE(anyNonZero) << "the third call carries the first input";
    }
}

TEST(RaisingEngine, ConsumesAnalysisHopAndWritesSynthesisHop) {
    RaisingEngine a, b;
    Configure(a, 2.0f, 44100);
    Configure(b, 2.0f, 44100);
    ASSERT_EQ(256u, a.analysisHop);
    ASSERT_EQ(512u, a.synthesisHop);
    const float guard = -12345.0f;
    std::vector<float> inputA(512), inputB(512), outputA(513, guard), outputB(513, guard);
    std::mt19937 generator(9);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (int call = 0; call < 20; ++call) {
        for (std::size_t i = 0; i < 512; ++i) {
            inputA[i] = uniform(generator);
            // Beyond the first 256 the inputs differ; the engine must not see it.
            inputB[i] = i < 256 ? inputA[i] : uniform(generator);
        }
        a.Process(inputA.data(), outputA.data());
        b.Process(inputB.data(), outputB.data());
        ASSERT_EQ(outputA, outputB) << call;
        ASSERT_EQ(guard, outputA[512]) << "wrote past synthesisHop";
    }
}

TEST(RaisingEngine, BinCentredSinusoidAdvancesByBinAdvance) {
    for (uint32_t rate : {8000u, 44100u}) {
        for (float p : {1.2f, 2.0f}) {
            RaisingEngine engine;
    Configure(engine, p, rate);
            const uint32_t s = engine.transformSize;
            const uint32_t bin = s / 16 + 3;
            const double omega = kTwoPi * bin / s;
            std::vector<float> input(engine.analysisHop), output(engine.synthesisHop);
            std::size_t t = 0;
            const int fill = static_cast<int>(s / engine.analysisHop) + 2;  // history full of the tone
            double previous = 0.0;
            for (int call = 0; call < fill + 10; ++call) {
                for (float& x : input) x = static_cast<float>(0.5 * std::cos(omega * static_cast<double>(t++) + 0.3));
                engine.Process(input.data(), output.data());
                const double phase = engine.previousPhase[bin];
                if (call > fill) {
                    // The table's interpolation error is at most 0.011 rad (see PhaseOf test).
                    EXPECT_NEAR(0.0, AngleDifference(phase - previous, engine.binAdvance[bin]), 0.025)
                        << rate << " Hz, p " << p << ", call " << call;
                }
                previous = phase;
            }
        }
    }
}

TEST(RaisingEngine, SinusoidKeepsItsFrequencyAndLevel) {
    // A steady sinusoid comes out with the same frequency; the output gain
    // 0.75 times the sum of four squared Hann windows at a quarter-frame hop
    // (3/2) gives a level of 9/8 of the input.
    struct Case {
        uint32_t sampleRate;
        float pitchFactor;
        double cyclesPerSample;
        bool binCentredAtStretchTwo;  // then the level is checked too
    };
    const Case cases[] = {{44100, 2.0f, 64.0 / 2048, true}, {44100, 1.5f, 0.01234, false},
                          {44100, 1.2f, 0.0371, false},     {22050, 2.0f, 0.02, false},
                          {22050, 2.0f, 40.0 / 1024, true}, {8000, 1.01f, 0.1, false}};
    for (const Case& c : cases) {
        RaisingEngine engine;
    Configure(engine, c.pitchFactor, c.sampleRate);
        const int calls = 80;
        const std::vector<float> out =
            RunHops(engine, calls, [&](std::size_t t) { return static_cast<float>(0.4 * std::sin(kTwoPi * c.cyclesPerSample * static_cast<double>(t))); });
        const std::size_t begin = (engine.transformSize / engine.analysisHop + 4) * engine.synthesisHop;
        const double f = ZeroCrossingFrequency(out, begin, out.size());
        EXPECT_NEAR(c.cyclesPerSample, f, 1e-3 * c.cyclesPerSample) << c.sampleRate << " Hz, p " << c.pitchFactor;

        if (c.binCentredAtStretchTwo) {
            // Bin-centred at an exact stretch of 2 the output is a clean sinusoid.
            float peak = 0.0f;
            for (std::size_t i = begin; i < out.size(); ++i) peak = std::max(peak, std::fabs(out[i]));
            EXPECT_NEAR(0.4 * 9.0 / 8.0, peak, 0.01 * 0.4) << c.sampleRate << " Hz";
        }
    }
}

TEST(RaisingEngine, OutputLastsStretchTimesTheInput) {
    // A tone that starts k analysis hops later in the input starts k
    // synthesis hops later in the output: the output is h/e times as long.
    auto onset = [](uint32_t startHops) {
        RaisingEngine engine;
        Configure(engine, 1.5f, 44100);
        const std::size_t start = std::size_t{startHops} * engine.analysisHop;
        const std::vector<float> out = RunHops(engine, 40, [&](std::size_t t) {
            return t < start ? 0.0f : static_cast<float>(0.5 * std::sin(0.07 * static_cast<double>(t - start)));
        });
        std::size_t i = 0;
        while (i < out.size() && std::fabs(out[i]) < 0.25f) ++i;
        return i;
    };
    RaisingEngine engine;
    Configure(engine, 1.5f, 44100);
    const double early = static_cast<double>(onset(2));
    const double late = static_cast<double>(onset(10));
    EXPECT_NEAR(8.0 * engine.synthesisHop, late - early, 0.125 * engine.synthesisHop);
}

TEST(RaisingEngine, InstancesOnSeveralThreadsAgree) {
    // Engines built and run at once on several threads (the arcsine table is
    // shared) give the same output as one built alone.
    constexpr int kThreads = 6;
    auto run = [] {
        RaisingEngine engine;
    Configure(engine, 1.5f, 44100);
        return RunHops(engine, 20, [](std::size_t t) { return static_cast<float>(std::sin(0.03 * static_cast<double>(t)) + 0.2 * std::sin(0.31 * static_cast<double>(t))); });
    };
    std::vector<std::vector<float>> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { results[static_cast<std::size_t>(i)] = run(); });
    for (std::thread& thread : threads) thread.join();
    const std::vector<float> alone = run();
    for (const std::vector<float>& r : results) EXPECT_EQ(alone, r);
}

// The phase vocoder's steps written out one by one, with transforms summed
// directly in double precision; only the phase estimate and the wrapping
// (checked against atan2 and fmod below) are the engine's own.
class DirectVocoder {
public:
    DirectVocoder(uint32_t transformSize, uint32_t analysisHop, float stretch)
        : s(transformSize), e(analysisHop), h(transformSize / 4), k(transformSize / 2 + 1), stretchFactor(stretch),
          cosine(s), sine(s), window(s), history(s + e, 0.0), overlap(s + h, 0.0), previous(k, 0.0f),
          synthesis(k, 0.0f) {
        for (uint32_t i = 0; i < s; ++i) {
            cosine[i] = std::cos(kTwoPi * i / s);
            sine[i] = std::sin(kTwoPi * i / s);
            window[i] = (1.0 - std::cos(kTwoPi * i / s)) / 2.0;
        }
    }

    std::vector<double> Process(const std::vector<float>& input) {
        history.erase(history.begin(), history.begin() + e);
        history.insert(history.end(), input.begin(), input.end());
        std::vector<double> frame(s);
        for (uint32_t i = 0; i < s; ++i) frame[(i + s / 2) % s] = history[i] * window[i];

        std::vector<float> phase(k), d(k), magnitude(k);
        for (uint32_t bin = 0; bin < k; ++bin) {
            double re = 0.0, im = 0.0;
            for (uint32_t j = 0; j < s; ++j) {
                re += frame[j] * cosine[static_cast<std::size_t>((uint64_t{j} * bin) % s)];
                im -= frame[j] * sine[static_cast<std::size_t>((uint64_t{j} * bin) % s)];
            }
            magnitude[bin] = static_cast<float>(std::hypot(re, im));
            phase[bin] = RaisingEngine::PhaseOf(SCplx{static_cast<float>(re), static_cast<float>(im)}, magnitude[bin]);
            d[bin] = static_cast<float>(phase[bin] - previous[bin] - Advance(bin));
        }
        RaisingEngine::WrapPhase(d.data(), k);
        for (uint32_t bin = 0; bin < k; ++bin) {
            d[bin] = static_cast<float>(d[bin] + Advance(bin));
            previous[bin] = phase[bin];
            synthesis[bin] = static_cast<float>(synthesis[bin] + static_cast<double>(d[bin]) * stretchFactor);
        }
        RaisingEngine::WrapPhase(synthesis.data(), k);

        // Inverse over the conjugate-symmetric extension, scaled by 1/S; the
        // imaginary parts of bins 0 and S/2 drop out.
        std::vector<double> y(s);
        for (uint32_t j = 0; j < s; ++j) {
            double sum = magnitude[0] * std::cos(synthesis[0]) +
                         (j % 2 ? -1.0 : 1.0) * magnitude[k - 1] * std::cos(synthesis[k - 1]);
            for (uint32_t bin = 1; bin + 1 < k; ++bin) {
                const double re = magnitude[bin] * std::cos(synthesis[bin]);
                const double im = magnitude[bin] * std::sin(synthesis[bin]);
                sum += 2.0 * (re * cosine[static_cast<std::size_t>((uint64_t{j} * bin) % s)] - im * sine[static_cast<std::size_t>((uint64_t{j} * bin) % s)]);
            }
            y[j] = sum / s;
        }
        overlap.erase(overlap.begin(), overlap.begin() + h);
        overlap.insert(overlap.end(), h, 0.0);
        for (uint32_t i = 0; i < s; ++i) overlap[h + i] += y[(i + s / 2) % s] * window[i];
        std::vector<double> output(h);
        for (uint32_t i = 0; i < h; ++i) output[i] = 0.75 * overlap[i];
        return output;
    }

private:
    double Advance(uint32_t bin) const { return static_cast<float>(kTwoPi * bin * e / s); }

    uint32_t s, e, h, k;
    double stretchFactor;
    std::vector<double> cosine, sine, window, history, overlap;
    std::vector<float> previous, synthesis;
};

TEST(RaisingEngine, ProcessMatchesTheDirectVocoder) {
    // A steady chord with a little noise, so every bin carries enough energy
    // for its phase to be well defined. The engine's float transforms differ
    // from the direct sums by about 1e-7 of the largest bin; that moves the
    // phases of the weakest bins by a few 1e-5 rad and the output by far less
    // than 1e-4 of its level, while a changed step (a missing wrap, another
    // rotation, gain or hop) changes samples by a tenth of the level or more.
    struct Case {
        uint32_t sampleRate;
        float pitchFactor;
    };
    for (const Case c : {Case{8000, 1.01f}, Case{8000, 2.0f}, Case{22050, 1.5f}, Case{44100, 1.2f},
                         Case{44100, 2.0f}}) {
        RaisingEngine engine;
        Configure(engine, c.pitchFactor, c.sampleRate);
        DirectVocoder direct(engine.transformSize, engine.analysisHop, engine.stretchFactor);
        std::mt19937 generator(21);
        std::uniform_real_distribution<double> noise(-0.01, 0.01);
        std::vector<float> input(engine.analysisHop), output(engine.synthesisHop);
        std::size_t t = 0;
        const int calls = static_cast<int>(engine.transformSize / engine.analysisHop) + 10;
        double worst = 0.0, peak = 0.0;
        for (int call = 0; call < calls; ++call) {
            for (float& x : input) {
                const double time = static_cast<double>(t++);
                x = static_cast<float>(0.3 * std::sin(0.031 * time) + 0.2 * std::sin(0.173 * time + 1.0) +
                                       0.1 * std::sin(0.9 * time + 2.0) + noise(generator));
            }
            engine.Process(input.data(), output.data());
            const std::vector<double> expected = direct.Process(input);
            for (uint32_t i = 0; i < engine.synthesisHop; ++i) {
                worst = std::max(worst, std::fabs(output[i] - expected[i]));
                peak = std::max(peak, std::fabs(expected[i]));
            }
        }
        EXPECT_GT(peak, 0.3) << c.sampleRate << " Hz, p " << c.pitchFactor;
        EXPECT_LT(worst, 1e-4 * peak) << c.sampleRate << " Hz, p " << c.pitchFactor;
        std::printf("%u Hz, p %g: worst difference %.3g of peak %.3g\n", c.sampleRate, c.pitchFactor, worst, peak);
    }
}

// ---- PhaseOf and WrapPhase ----

TEST(RaisingEngine, ArcsineTable) {
    const float* table = RaisingEngine::ArcsineTable();
    for (uint32_t i = 0; i <= RaisingEngine::kArcsineSteps; ++i) {
        EXPECT_EQ(static_cast<float>(std::asin(i / 1024.0)), table[i]) << i;
    }
    EXPECT_EQ(static_cast<float>(kPi / 2), table[1024]);
}

TEST(RaisingEngine, PhaseOfAxesAndDiagonals) {
    struct Case {
        SCplx x;
        double phase;
        double tolerance;  // 0: exact
    };
    // On the imaginary axis pi -/+ pi/2 is rounded twice (two float steps at most).
    const Case cases[] = {{{-1.0f, 0.0f}, -kPi, 0.0},          {{1.0f, 0.0f}, 0.0, 0.0},
                          {{-2.5f, -0.0f}, -kPi, 0.0},         {{0.0f, 0.0f}, 0.0, 0.0},
                          {{0.0f, 1.0f}, kPi / 2, 2.5e-7},     {{0.0f, -1.0f}, -kPi / 2, 2.5e-7},
                          {{0.0f, 3.0f}, kPi / 2, 2.5e-7},     {{1.0f, 1.0f}, kPi / 4, 1e-6},
                          {{-1.0f, 1.0f}, 3 * kPi / 4, 1e-6},  {{-1.0f, -1.0f}, -3 * kPi / 4, 1e-6},
                          {{1.0f, -1.0f}, -kPi / 4, 1e-6}};
    for (const Case& c : cases) {
        float m = 0.0f;
        nspcbMag(&c.x, &m, 1);
        const float phase = RaisingEngine::PhaseOf(c.x, m);
        if (c.tolerance == 0.0) {
            EXPECT_EQ(static_cast<float>(c.phase), phase) << c.x.re << ", " << c.x.im;
        } else {
            EXPECT_NEAR(c.phase, phase, c.tolerance) << c.x.re << ", " << c.x.im;
        }
    }
}

TEST(RaisingEngine, PhaseOfAgainstArctangentOverTheCircle) {
    // Linear interpolation of asin between i/1024 and (i+1)/1024 errs most in
    // the last interval, where asin(1 - t) ~ pi/2 - sqrt(2t): the chord lies
    // below the curve by at most sqrt(2/1024)/4 = 0.01105 rad (at t = 1/4096).
    // There the chord's slope is 1024 * (pi/2 - asin(1023/1024)) = 45 rad per
    // unit of s, and s carries two float roundings (of |x| and of the
    // quotient, 1.2e-7 together): 5.4e-6 more, plus < 3e-7 for rounding the
    // table and the result. Away from it (|s| <= 0.9) the interpolation error
    // is h^2/8 * max|asin''| = 1.3e-6, the rounding of s costs 2.3 * 1.2e-7.
    const double lastIntervalBound = std::sqrt(2.0 / 1024.0) / 4.0 + 6e-6;
    const double innerBound = 3e-6;
    double worst = 0.0;
    const int steps = 200000;
    for (int j = 0; j < steps; ++j) {
        const double theta = -kPi + kTwoPi * j / steps;
        for (double radius : {1e-3, 1.0, 3.0e4}) {
            const SCplx x{static_cast<float>(radius * std::cos(theta)), static_cast<float>(radius * std::sin(theta))};
            float m = 0.0f;
            nspcbMag(&x, &m, 1);
            const float phase = RaisingEngine::PhaseOf(x, m);
            ASSERT_GE(phase, -static_cast<float>(kPi));
            ASSERT_LE(phase, static_cast<float>(kPi));
            const double error = std::fabs(AngleDifference(phase, std::atan2(x.im, x.re)));
            worst = std::max(worst, error);
            ASSERT_LE(error, lastIntervalBound) << theta;
            if (std::fabs(x.im / m) <= 0.9f) {
                ASSERT_LE(error, innerBound) << theta;
            }
        }
    }
    // The bound is met, not merely a loose one: the worst case is near it.
    EXPECT_GT(worst, 0.5 * lastIntervalBound);
}

TEST(RaisingEngine, WrapPhaseAtAndAroundPi) {
    const float pi = static_cast<float>(kPi);  // just above pi
    std::vector<float> values = {0.0f,
                                 0.5f,
                                 -2.0f,
                                 3.0f,
                                 pi,
                                 -pi,
                                 std::nextafter(pi, 0.0f),
                                 std::nextafter(-pi, 0.0f),
                                 std::nextafter(pi, 4.0f),
                                 std::nextafter(-pi, -4.0f),
                                 static_cast<float>(kTwoPi),
                                 static_cast<float>(-kTwoPi),
                                 static_cast<float>(3 * kPi),
                                 static_cast<float>(-3 * kPi),
                                 7.0f,
                                 -7.0f,
                                 100.5f,
                                 -1000.25f,
                                 1608.0f};
    const std::vector<float> original = values;
    RaisingEngine::WrapPhase(values.data(), static_cast<uint32_t>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_LE(values[i], pi) << original[i];
        EXPECT_GE(values[i], -pi) << original[i];
        // Same angle, up to the rounding of the input's magnitude.
        const double tolerance = 4e-7 * std::max(1.0, std::fabs(static_cast<double>(original[i])));
        EXPECT_NEAR(0.0, AngleDifference(values[i], original[i]), tolerance) << original[i];
    }
    // Inside the range the value is kept.
    EXPECT_EQ(0.0f, values[0]);
    EXPECT_EQ(0.5f, values[1]);
    EXPECT_EQ(-2.0f, values[2]);
    EXPECT_EQ(3.0f, values[3]);
    EXPECT_EQ(std::nextafter(pi, 0.0f), values[6]);
    EXPECT_EQ(std::nextafter(-pi, 0.0f), values[7]);
    // The float nearest pi lies above pi and goes round to just above -pi;
    // the float nearest -pi lies below -pi and goes round to just below pi:
    // -pi itself belongs to +pi.
    EXPECT_LT(values[4], 0.0f);
    EXPECT_GT(values[5], 0.0f);
}

}  // namespace
}  // namespace sondrell

namespace sondrell {
namespace {

// The wrap as written with std::fmod, the reference for the exact remainder
// the engine computes without it.
float WrapWithFmod(float x) {
    const double t = static_cast<double>(x) + kPi;
    const double r = std::fmod(t, kTwoPi);
    const double u = r + kPi;
    return static_cast<float>(u > kPi ? u - kTwoPi : u);
}

TEST(RaisingEngine, WrapPhaseIsBitIdenticalToTheFmodFormula) {
    std::vector<float> values;
    std::mt19937 generator(21);
    // Every magnitude from tiny to beyond the range where the quotient is
    // small, both signs; near multiples of pi, where the quotient rounds.
    for (int exponent = -30; exponent <= 40; ++exponent) {
        std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
        for (int j = 0; j < 2000; ++j) {
            const float x = std::ldexp(mantissa(generator), exponent);
            values.push_back(x);
            values.push_back(-x);
        }
    }
    for (int m = -2000; m <= 2000; ++m) {
        const float multiple = static_cast<float>(m * kPi);
        values.push_back(multiple);
        values.push_back(std::nextafter(multiple, 1e9f));
        values.push_back(std::nextafter(multiple, -1e9f));
    }
    values.push_back(std::numeric_limits<float>::infinity());
    values.push_back(-std::numeric_limits<float>::infinity());
    values.push_back(std::numeric_limits<float>::max());
    values.push_back(std::numeric_limits<float>::denorm_min());

    std::vector<float> wrapped = values;
    RaisingEngine::WrapPhase(wrapped.data(), static_cast<uint32_t>(wrapped.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        const float expected = WrapWithFmod(values[i]);
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(wrapped[i])) << values[i];
        } else {
            ASSERT_EQ(0, std::memcmp(&expected, &wrapped[i], sizeof(float))) << values[i];
        }
    }
    float nan = std::numeric_limits<float>::quiet_NaN();
    RaisingEngine::WrapPhase(&nan, 1);
    EXPECT_TRUE(std::isnan(nan));
}

}  // namespace
}  // namespace sondrell
