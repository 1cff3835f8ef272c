// The clean-sound mode of the chain: the output pitch is the factor asked for
// (to a cent, at every rate), the summed stretch follows it, a steady tone
// leaves steady, blocks and in-place processing leave no trace, p = 1 equals
// the faithful chain, and the hooks it rests on (the raising engine's varying
// hop, the formant keeper) keep what they promise.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <utility>
#include <vector>

#include "dsp/ChannelProcessor.h"
#include "dsp/FormantKeeper.h"
#include "dsp/Nsp.h"
#include "dsp/RaisingEngine.h"

namespace sondrell {
namespace {

constexpr double kPi = 3.14159265358979323846;

ChainOptions Clean(bool keepFormants = false) {
    ChainOptions options;
    options.mode = SoundMode::Clean;
    options.keepFormants = keepFormants;
    return options;
}

std::vector<float> Tone(std::size_t length, uint32_t sampleRate, double hz, double level = 0.5) {
    std::vector<float> samples(length);
    for (std::size_t t = 0; t < length; ++t) {
        samples[t] = static_cast<float>(level * std::sin(2.0 * kPi * hz * static_cast<double>(t) / sampleRate));
    }
    return samples;
}

std::vector<float> RunChain(ChannelProcessor& chain, std::vector<float> samples, uint32_t block = 512) {
    for (std::size_t at = 0; at < samples.size(); at += block) {
        const auto count = static_cast<uint32_t>(std::min<std::size_t>(block, samples.size() - at));
        chain.Process(samples.data() + at, samples.data() + at, count);
    }
    return samples;
}

// The frequency of a steady tone near `hz` in samples[from, to): the peak of
// its Hann-windowed spectrum, searched within 20 cents in steps of a tenth
// of a cent. The peak is the tone's frequency between the lowering engine's
// splices, which shift the phase but not the pitch.
double ToneFrequency(const std::vector<float>& samples, std::size_t from, std::size_t to, uint32_t rate,
                     double hz) {
    const std::size_t length = to - from;
    auto level = [&](double f) {
        std::complex<double> sum = 0.0;
        const std::complex<double> turn = std::polar(1.0, -2.0 * kPi * f / rate);
        std::complex<double> rotor = 1.0;
        for (std::size_t t = 0; t < length; ++t) {
            const double window = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(t) / static_cast<double>(length));
            sum += window * static_cast<double>(samples[from + t]) * rotor;
            rotor *= turn;
        }
        return std::abs(sum);
    };
    double best = hz, bestLevel = -1.0;
    for (double cents = -20.0; cents <= 20.0; cents += 0.1) {
        const double f = hz * std::exp2(cents / 1200.0);
        const double l = level(f);
        if (l > bestLevel) bestLevel = l, best = f;
    }
    return best;
}

double Cents(double ratio) { return 1200.0 * std::log2(ratio); }

struct PitchCase {
    uint32_t sampleRate;
    float pitchFactor;
};

class CleanPitch : public ::testing::TestWithParam<PitchCase> {};

TEST_P(CleanPitch, OutputPitchIsTheFactorToACent) {
    const PitchCase c = GetParam();
    const double hz = 220.0;
    ChannelProcessor chain;
    chain.Configure(c.sampleRate, c.pitchFactor, 1.0f, 25, Clean());
    const std::vector<float> output = RunChain(chain, Tone(3 * c.sampleRate, c.sampleRate, hz));
    const double measured = ToneFrequency(output, c.sampleRate, 3 * c.sampleRate, c.sampleRate, hz * c.pitchFactor);
    // At 0.5 the lowering engine cuts half of every frame, in spans of whole
    // samples rather than whole periods, and the crossfades that hide them
    // slow the phase a little: a few cents flat, in either mode.
    const double toleranceCents = 1.0;
    EXPECT_NEAR(Cents(measured / (hz * c.pitchFactor)), 0.0, toleranceCents) << measured << " Hz";
    // The summed stretch stays within a few samples of p times the input.
    EXPECT_NEAR(chain.Clean().RealisedStretch(), c.pitchFactor, 8.0 / (2.5 * c.sampleRate));
}

TEST_P(CleanPitch, SteadyToneLeavesSteady) {
    // A queue that ran dry or over would leave a gap or a jump in the level.
    const PitchCase c = GetParam();
    ChannelProcessor chain;
    chain.Configure(c.sampleRate, c.pitchFactor, 1.0f, 25, Clean());
    const std::vector<float> output = RunChain(chain, Tone(3 * c.sampleRate, c.sampleRate, 220.0), 97);
    const auto block = static_cast<std::size_t>(0.02 * c.sampleRate);
    std::vector<double> levels;
    for (std::size_t start = chain.DelaySamples() + c.sampleRate / 4; start + block <= output.size(); start += block) {
        double energy = 0.0;
        for (std::size_t t = start; t < start + block; ++t) energy += static_cast<double>(output[t]) * output[t];
        levels.push_back(10.0 * std::log10(energy / static_cast<double>(block) + 1e-30));
    }
    const auto [low, high] = std::minmax_element(levels.begin(), levels.end());
    EXPECT_LT(*high - *low, 3.0) << "levels " << *low << " .. " << *high << " dB";
}

INSTANTIATE_TEST_SUITE_P(CleanRates, CleanPitch,
                         ::testing::Values(PitchCase{8000, 0.5f}, PitchCase{8000, 0.755f}, PitchCase{8000, 1.5f},
                                           PitchCase{8000, 2.0f}, PitchCase{16000, 0.75f}, PitchCase{16000, 1.01f},
                                           PitchCase{16000, 1.5f}, PitchCase{44100, 0.5f}, PitchCase{44100, 0.995f},
                                           PitchCase{44100, 1.5f}, PitchCase{44100, 1.99f}, PitchCase{48000, 1.25f}),
                         [](const ::testing::TestParamInfo<PitchCase>& param) {
                             return std::to_string(param.param.sampleRate) + "Hz_x" +
                                    std::to_string(static_cast<int>(std::lround(param.param.pitchFactor * 1000)));
                         });

TEST(CleanChain, UnityPitchIsTheFaithfulChain) {
    // At p = 1 nothing is resampled, and the queue's lead is one frame, as
    // in the faithful chain: the two give the same samples.
    const std::vector<float> input = Tone(44100, 44100, 300.0);
    ChannelProcessor faithful, clean;
    faithful.Configure(44100, 1.0f, 1.3f, 40);
    clean.Configure(44100, 1.0f, 1.3f, 40, Clean());
    EXPECT_EQ(clean.DelaySamples(), faithful.DelaySamples());
    EXPECT_EQ(RunChain(clean, input), RunChain(faithful, input));
}

TEST(CleanChain, BlocksAndInPlaceLeaveNoTrace) {
    std::vector<float> input = Tone(30000, 16000, 180.0);
    for (std::size_t t = 0; t < input.size(); t += 777) input[t] += 0.3f;  // clicks
    for (const float pitch : {0.6f, 1.3f}) {
        for (const bool keep : {false, true}) {
            ChannelProcessor whole;
            whole.Configure(16000, pitch, 0.8f, 25, Clean(keep));
            const std::vector<float> reference = RunChain(whole, input, 30000);
            for (const uint32_t block : {1u, 7u, 480u, 1000u}) {
                ChannelProcessor split;
                split.Configure(16000, pitch, 0.8f, 25, Clean(keep));
                std::vector<float> separate(input.size());
                for (std::size_t at = 0; at < input.size(); at += block) {
                    const auto count = static_cast<uint32_t>(std::min<std::size_t>(block, input.size() - at));
                    split.Process(input.data() + at, separate.data() + at, count);
                }
                EXPECT_EQ(separate, reference) << "p " << pitch << " block " << block << " keep " << keep;
            }
        }
    }
}

TEST(CleanChain, RecoversFromNonFiniteAndHugeInput) {
    for (const float pitch : {0.7f, 1.6f}) {
        ChannelProcessor chain;
        chain.Configure(16000, pitch, 1.0f, 25, Clean(true));
        std::vector<float> input = Tone(4 * 16000, 16000, 200.0);
        input[1000] = std::numeric_limits<float>::quiet_NaN();
        input[2000] = std::numeric_limits<float>::infinity();
        for (std::size_t t = 3000; t < 3100; ++t) input[t] = 3.0e38f;
        const std::vector<float> output = RunChain(chain, input);
        EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](float x) { return std::isfinite(x); }));
        double energy = 0.0;
        for (std::size_t t = 3 * 16000; t < output.size(); ++t) energy += static_cast<double>(output[t]) * output[t];
        EXPECT_GT(energy / 16000.0, 0.01) << "p " << pitch << ": the tone came back";
    }
}

TEST(RaisingEngine, SettingTheSameHopChangesNothing) {
    const std::vector<float> input = Tone(40 * 340, 44100, 440.0);
    RaisingEngine plain, hooked;
    plain.stretchFactor = 1.5f;
    hooked.stretchFactor = 1.5f;
    const uint32_t e = plain.Configure(44100);
    ASSERT_EQ(hooked.Configure(44100), e);
    std::vector<float> a(plain.synthesisHop), b(hooked.synthesisHop);
    for (std::size_t call = 0; call < 40; ++call) {
        plain.Process(input.data() + call * e, a.data());
        hooked.SetAnalysisHop(e);
        hooked.Process(input.data() + call * e, b.data());
        ASSERT_EQ(a, b) << "call " << call;
    }
}

TEST(RaisingEngine, VaryingHopKeepsTheFrequency) {
    // Hops alternating between 84 and 88 (8000 Hz, S = 512): the phase
    // advance of each call is measured over the hop before it, so a tone
    // keeps its frequency while the output runs at h per hop.
    const uint32_t rate = 8000;
    const double hz = 330.0;
    const std::vector<float> input = Tone(4 * rate, rate, hz);
    RaisingEngine engine;
    engine.stretchFactor = static_cast<float>(128.0 / 90.0);
    ASSERT_EQ(engine.Configure(rate), 88u);
    std::vector<float> output;
    std::vector<float> hop(engine.synthesisHop);
    std::size_t at = 0;
    for (uint32_t call = 0; at + 88 <= input.size(); ++call) {
        const uint32_t e = call % 3 == 0 ? 88 : 84;
        engine.SetAnalysisHop(e);
        engine.Process(input.data() + at, hop.data());
        at += e;
        output.insert(output.end(), hop.begin(), hop.end());
    }
    const double measured = ToneFrequency(output, output.size() / 4, output.size(), rate, hz);
    EXPECT_NEAR(Cents(measured / hz), 0.0, 1.0) << measured << " Hz";
}

TEST(FormantKeeper, AtUnityIsADelayOfOneFrame) {
    for (const uint32_t rate : {8000u, 44100u}) {
        FormantKeeper keeper;
        keeper.Configure(rate, 1.0f);
        std::vector<float> input = Tone(3 * rate, rate, 150.0);
        for (std::size_t t = 0; t < input.size(); ++t) input[t] += 0.2f * static_cast<float>(std::sin(0.37 * static_cast<double>(t)));
        std::vector<float> output = input;
        keeper.Process(output.data(), static_cast<uint32_t>(output.size()));
        const uint32_t delay = keeper.DelaySamples();
        EXPECT_EQ(delay, keeper.FrameSize());
        for (std::size_t t = 2 * delay; t < output.size(); ++t) {
            ASSERT_NEAR(output[t], input[t - delay], 2e-4) << rate << " Hz, sample " << t;
        }
    }
}

// The magnitude of x's component at hz, summed from sample `from` on.
double ToneAmplitude(const std::vector<float>& x, uint32_t rate, std::size_t from, double hz) {
    std::complex<double> sum = 0.0;
    for (std::size_t t = from; t < x.size(); ++t) {
        sum += static_cast<double>(x[t]) * std::polar(1.0, -2.0 * kPi * hz * static_cast<double>(t) / rate);
    }
    return std::abs(sum);
}

TEST(FormantKeeper, MovesTheEnvelopeByTheFactor) {
    // A pulse train through one resonance at 1200 Hz: the keeper for p = 1.5
    // gives bin k the envelope of bin 1.5k, so the resonance moves to 800 Hz.
    const uint32_t rate = 16000;
    std::vector<float> pulses(2 * rate, 0.0f);
    for (std::size_t t = 0; t < pulses.size(); t += 160) pulses[t] = 1.0f;  // 100 Hz
    const double r = 0.97, theta = 2.0 * kPi * 1200.0 / rate;
    std::vector<float> voice(pulses.size());
    double y1 = 0.0, y2 = 0.0;
    for (std::size_t t = 0; t < pulses.size(); ++t) {
        const double y = pulses[t] + 2.0 * r * std::cos(theta) * y1 - r * r * y2;
        voice[t] = static_cast<float>(0.05 * y);
        y2 = y1;
        y1 = y;
    }
    FormantKeeper keeper;
    keeper.Configure(rate, 1.5f);
    std::vector<float> output = voice;
    keeper.Process(output.data(), static_cast<uint32_t>(output.size()));
    // Level of each harmonic in the second half, where both are steady.
    auto harmonicLevel = [&](const std::vector<float>& x, double hz) { return ToneAmplitude(x, rate, rate, hz); };
    double inPeak = 0.0, outPeak = 0.0, inPeakHz = 0.0, outPeakHz = 0.0;
    for (double hz = 100.0; hz < 3000.0; hz += 100.0) {
        const double a = harmonicLevel(voice, hz), b = harmonicLevel(output, hz);
        if (a > inPeak) inPeak = a, inPeakHz = hz;
        if (b > outPeak) outPeak = b, outPeakHz = hz;
    }
    EXPECT_EQ(inPeakHz, 1200.0);
    EXPECT_NEAR(outPeakHz, 800.0, 100.0);
}

// Three seconds at 16 kHz of steady sines (frequency, amplitude) through a
// keeper for a pitch factor; levels in dB over the last second.
struct KeptTones {
    static constexpr uint32_t kRate = 16000;
    KeptTones(const std::vector<std::pair<double, double>>& tones, float pitchFactor) : input(3 * kRate, 0.0f) {
        for (std::size_t t = 0; t < input.size(); ++t) {
            double sum = 0.0;
            for (const auto& [hz, amplitude] : tones) sum += amplitude * std::sin(2.0 * kPi * hz * static_cast<double>(t) / kRate);
            input[t] = static_cast<float>(sum);
        }
        FormantKeeper keeper;
        keeper.Configure(kRate, pitchFactor);
        output = input;
        keeper.Process(output.data(), static_cast<uint32_t>(output.size()));
    }
    static double Db(const std::vector<float>& x, double hz) {
        return 20.0 * std::log10(ToneAmplitude(x, kRate, 2 * kRate, hz) + 1e-30);
    }
    double InputDb(double hz) const { return Db(input, hz); }
    double OutputDb(double hz) const { return Db(output, hz); }
    std::vector<float> input, output;
};

TEST(FormantKeeper, ConfiguredAgainIsAFreshKeeper) {
    // A keeper configured again keeps the tables made for the same size and
    // factor (a stream opened again computes none of them) and makes the
    // others anew: its output is a fresh keeper's, bit for bit.
    struct Change {
        uint32_t rate;
        float before, after;
    };
    for (const Change c : {Change{16000, 2.0f, 0.5f}, Change{16000, 1.5f, 2.0f}, Change{44100, 0.75f, 0.75f},
                           Change{8000, 0.5f, 1.5f}, Change{44100, 2.0f, 1.0f}}) {
        std::vector<float> voice = Tone(c.rate, c.rate, 180.0, 0.3);
        for (std::size_t t = 0; t < voice.size(); ++t) voice[t] += 0.1f * static_cast<float>(std::sin(0.37 * static_cast<double>(t)));
        FormantKeeper reused;
        reused.Configure(c.rate, c.before);
        std::vector<float> first = voice;
        reused.Process(first.data(), static_cast<uint32_t>(first.size()));
        reused.Configure(c.rate, c.after);
        FormantKeeper fresh;
        fresh.Configure(c.rate, c.after);
        std::vector<float> again = voice, expected = voice;
        reused.Process(again.data(), static_cast<uint32_t>(again.size()));
        fresh.Process(expected.data(), static_cast<uint32_t>(expected.size()));
        EXPECT_EQ(again, expected) << c.rate << " Hz, x" << c.before << " then x" << c.after;
    }
}

TEST(FormantKeeper, LoweredTakesDownWhatLiesAboveTheVoicesBand) {
    // Lowered by 0.5 at 16 kHz, a voice of harmonics up to 3 kHz and two weak
    // tones above its band (60 dB under a harmonic): the envelope there is
    // the voice's at half the frequency, which would lift the tones by up to
    // 40 dB; they are taken down instead, the voice kept.
    std::vector<std::pair<double, double>> tones;
    for (double hz = 100.0; hz <= 3000.0; hz += 100.0) tones.emplace_back(hz, 0.02);
    for (const double hz : {4510.0, 6010.0}) tones.emplace_back(hz, 2e-5);
    const KeptTones kept(tones, 0.5f);
    // Each frame keeps its power: the harmonics near the band's top are
    // raised by the moved envelope, the others give way (1.6 dB).
    EXPECT_NEAR(kept.OutputDb(1000.0), kept.InputDb(1000.0), 2.0);
    for (const double hz : {4510.0, 6010.0}) EXPECT_LT(kept.OutputDb(hz), kept.InputDb(hz) - 30.0) << hz << " Hz";
}

TEST(FormantKeeper, RaisedLeavesTheFloorBelowTheVoiceDown) {
    // Raised by 2 at 16 kHz, a voice of harmonics of 400 Hz and, 40 dB under
    // its fundamental, a weak tone at 210 Hz (the floor the raising leaves
    // there). The envelope below the lowest harmonic falls away, so moved
    // back by 2 it would lift the tone above the fundamental (the voice then
    // reads an octave low); it stays far under it. (The frame keeps its
    // power, so every bin may rise a little as the harmonics give way.)
    std::vector<std::pair<double, double>> tones{{210.0, 2e-4}};
    for (double hz = 400.0; hz <= 4000.0; hz += 400.0) tones.emplace_back(hz, 0.02 * 400.0 / hz);
    const KeptTones kept(tones, 2.0f);
    EXPECT_LT(kept.OutputDb(210.0), kept.OutputDb(400.0) - 25.0);
}

// The true envelope as the keeper defines it, its smoothing done the plain
// way: the log spectrum's complex-to-real inverse transform, the lifter, and a
// forward transform of the whole coarse grid; everything else in double
// precision.
std::vector<double> PlainTrueEnvelope(const FormantKeeper& keeper, const std::vector<SCplx>& bins) {
    const uint32_t count = static_cast<uint32_t>(bins.size());
    const uint32_t d = keeper.GridStep(), lifter = keeper.LifterLength();
    std::vector<double> log(count);
    double loudest = 0.0;
    for (uint32_t k = 0; k < count; ++k) loudest = std::max(loudest, std::norm(std::complex<double>(bins[k].re, bins[k].im)));
    const double floor = std::max(std::sqrt(loudest) * 1e-4, 1e-20);
    const uint32_t top = std::min(keeper.BandTopBin(), count);
    for (uint32_t k = 0; k < count; ++k) {
        const double magnitude = std::abs(std::complex<double>(bins[k].re, bins[k].im));
        log[k] = k < top ? std::log(std::max(magnitude, floor)) : 0.0;
    }
    for (uint32_t k = top; k < count; ++k) log[k] = log[top - 1];
    const uint32_t points = (count - 1) / d + 1, size = 2 * (points - 1);
    int order = 0;
    while ((1u << order) < size) ++order;
    std::vector<float> peaks(points);
    for (uint32_t j = 0; j < points; ++j) {
        const uint32_t from = j * d >= d / 2 ? j * d - d / 2 : 0, to = std::max(from + 1, std::min(j * d + d / 2, count));
        peaks[j] = static_cast<float>(*std::max_element(log.begin() + from, log.begin() + to));
    }
    std::vector<SCplx> spectrum(points), smoothBins(points);
    std::vector<float> cepstrum(size), smooth(points), working = peaks;
    for (uint32_t pass = 0; pass <= FormantKeeper::kEnvelopePasses; ++pass) {
        for (uint32_t j = 0; j < points; ++j) spectrum[j] = SCplx{pass == 0 ? peaks[j] : std::max(peaks[j], smooth[j]), 0.0f};
        nspsCcsFftNip(spectrum.data(), cepstrum.data(), order, kNspInverse);
        std::fill(cepstrum.begin() + lifter, cepstrum.begin() + (size - lifter + 1), 0.0f);
        nspsRealFftNip(cepstrum.data(), smoothBins.data(), order, kNspForward);
        for (uint32_t j = 0; j < points; ++j) {
            smooth[j] = pass == 0 ? smoothBins[j].re : smooth[j] + FormantKeeper::kRelaxation * (smoothBins[j].re - smooth[j]);
        }
    }
    std::vector<double> envelope(count);
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t j = std::min(k / d, points - 2);
        envelope[k] = smooth[j] + (static_cast<double>(k) - j * d) / d * (smooth[j + 1] - smooth[j]);
    }
    return envelope;
}

TEST(FormantKeeper, TrueEnvelopeEqualsThePlainSmoothing) {
    // The keeper smooths by half-length real transforms of the even log
    // spectrum, only the outputs it keeps: the same envelope as the plain
    // transforms to float rounding, on every grid (lowered: longer lifters,
    // a finer grid) and for voices, a lone tone, noise and a click. The
    // reference over-relaxes its passes as the keeper does. (Float rounding
    // through five smoothings: up to 8.6e-6 of the envelope's largest
    // magnitude, 0.0004 dB on a 5.5 range.)
    struct Frame {
        const char* name;
        double f0Hz;  // harmonics of f0 under one resonance; 0: see below
        int kind;     // 0 voice, 1 lone tone, 2 noise, 3 click
    };
    const Frame frames[] = {{"voice 110 Hz", 110.0, 0}, {"voice 240 Hz", 240.0, 0}, {"tone 1 kHz", 1000.0, 1},
                            {"noise", 0.0, 2}, {"click", 0.0, 3}};
    for (const uint32_t rate : {16000u, 44100u}) {
        for (const float pitch : {0.5f, 0.75f, 1.5f, 2.0f}) {
            FormantKeeper keeper;
            keeper.Configure(rate, pitch);
            const uint32_t size = keeper.FrameSize();
            for (const Frame& f : frames) {
                std::vector<float> frame(size, 0.0f);
                uint32_t seed = 12345;
                for (uint32_t t = 0; t < size; ++t) {
                    double x = 0.0;
                    const double time = static_cast<double>(t) / rate;
                    if (f.kind == 0) {
                        for (double hz = f.f0Hz; hz < 0.45 * rate; hz += f.f0Hz) {
                            x += std::sin(2.0 * kPi * hz * time + hz) / (1.0 + std::pow((hz - 700.0) / 300.0, 2.0));
                        }
                    } else if (f.kind == 1) {
                        x = std::sin(2.0 * kPi * f.f0Hz * time);
                    } else if (f.kind == 2) {
                        seed = seed * 1664525u + 1013904223u;
                        x = static_cast<double>(seed >> 8) / (1u << 24) - 0.5;
                    } else {
                        x = t == size / 2 ? 1.0 : 0.0;
                    }
                    frame[t] = static_cast<float>(x * (0.5 - 0.5 * std::cos(2.0 * kPi * t / size)));
                }
                std::vector<SCplx> bins(size / 2 + 1);
                int order = 0;
                while ((1u << order) < size) ++order;
                nspsRealFftNip(frame.data(), bins.data(), order, kNspForward);
                std::vector<float> envelope(bins.size());
                keeper.TrueEnvelope(bins.data(), envelope.data());
                const std::vector<double> plain = PlainTrueEnvelope(keeper, bins);
                double worst = 0.0, range = 1.0;
                for (std::size_t k = 0; k < bins.size(); ++k) {
                    worst = std::max(worst, std::abs(envelope[k] - plain[k]));
                    range = std::max(range, std::abs(plain[k]));
                }
                EXPECT_LT(worst, 4e-5 * range) << f.name << ", " << rate << " Hz, x" << pitch;
            }
        }
    }
}

}  // namespace
}  // namespace sondrell
