// The vector kernels against their element-wise forms (PhaseMath.h), bit for
// bit, on every instruction-set path this processor runs: the sine and cosine
// over a dense sweep of phases (the principal range and far beyond it, as
// synthesis phases accumulate before they are wrapped) and on products that
// sit next to a float rounding boundary; the wrap, the phase step and the
// magnitudes on sweeps and on the values that need their fallbacks; the
// locked step against its bin-by-bin form; the exponential against the C
// library's and the formant keeper's logarithms against their element-wise
// form.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dsp/PhaseMath.h"
#include "dsp/RaisingEngine.h"
#include "dsp/VectorKernels.h"

namespace sondrell {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

uint32_t Bits(float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

float FromBits(uint32_t b) {
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// Index of the first element whose bits differ, or -1.
template <typename T>
long FirstDifference(const std::vector<T>& a, const std::vector<T>& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::memcmp(&a[i], &b[i], sizeof(T)) != 0) return static_cast<long>(i);
    }
    return -1;
}

// Floats from lo to hi (both finite, lo < hi) stepping through their bit
// patterns by stride: dense in every binade, whatever its scale.
void AddBitSweep(float lo, float hi, uint32_t stride, std::vector<float>* out) {
    auto ordered = [](float x) {  // bit pattern as a monotonic integer
        const int64_t b = Bits(x);
        return x < 0.0f ? -(b & 0x7fffffff) : b;
    };
    for (int64_t o = ordered(lo); o <= ordered(hi); o += stride) {
        out->push_back(o < 0 ? FromBits(static_cast<uint32_t>(-o) | 0x80000000u) : FromBits(static_cast<uint32_t>(o)));
    }
}

// count consecutive floats either side of x.
void AddNeighbours(float x, int count, std::vector<float>* out) {
    float up = x, down = x;
    out->push_back(x);
    for (int i = 0; i < count; ++i) {
        up = std::nextafter(up, kInf);
        down = std::nextafter(down, -kInf);
        out->push_back(up);
        out->push_back(down);
    }
}

// The phases the polar conversion and the wraps meet: the principal range
// densely, its ends, the zeros of sine and cosine, and accumulated phases
// far beyond, up to where the kernels leave everything to the C library.
std::vector<float> PhaseSweep() {
    std::vector<float> phases;
    AddBitSweep(-64.0f * static_cast<float>(kPhasePi), 64.0f * static_cast<float>(kPhasePi), 997, &phases);
    const int linear = 1 << 20;
    for (int i = 0; i <= linear; ++i) {
        phases.push_back(static_cast<float>(-kPhasePi + kPhaseTwoPi * i / linear));
        phases.push_back(static_cast<float>(-16.0 * kPhasePi + 32.0 * kPhasePi * i / linear));
    }
    for (int k = -64; k <= 64; ++k) AddNeighbours(static_cast<float>(k * kPhasePi / 2.0), 64, &phases);
    for (float x : {1.0e3f, 3.0e4f, 524287.0f, 524288.0f, 524289.0f, 1.0e6f, 1.0e8f, 1.0e9f, 3.0e38f}) {
        AddNeighbours(x, 8, &phases);
        AddNeighbours(-x, 8, &phases);
    }
    for (float x : {0.0f, -0.0f, 1.0e-45f, -1.0e-45f, 1.0e-38f, kInf, -kInf, kNaN, -kNaN}) phases.push_back(x);
    return phases;
}

class VectorKernels : public ::testing::TestWithParam<VectorIsa> {
protected:
    void SetUp() override {
        selectedBefore = ActiveVectorIsa();
        if (!SelectVectorIsa(GetParam())) GTEST_SKIP() << "this processor lacks " << VectorIsaName(GetParam());
    }
    void TearDown() override { SelectVectorIsa(selectedBefore); }
    VectorIsa selectedBefore = VectorIsa::Sse2;
};

TEST_P(VectorKernels, PathIsTheSelectedOne) { EXPECT_EQ(ActiveVectorIsa(), GetParam()); }

// Both polar forms against the C library: the general one on every case, the
// one for wrapped phases on the cases in its domain (|phase| <= 4 or NaN,
// magnitude +0 or more or NaN).
void ExpectPolarFormsEqualTheCLibrary(const std::vector<float>& magnitudes, const std::vector<float>& phases) {
    std::vector<float> wrappedMagnitudes, wrappedPhases;
    for (std::size_t i = 0; i < phases.size(); ++i) {
        if ((std::fabs(phases[i]) <= 4.0f || std::isnan(phases[i])) && !std::signbit(magnitudes[i])) {
            wrappedMagnitudes.push_back(magnitudes[i]);
            wrappedPhases.push_back(phases[i]);
        }
    }
    using Kernel = void (*)(const float*, const float*, SCplx*, uint32_t);
    const struct {
        const char* name;
        Kernel kernel;
        const std::vector<float>& magnitudes;
        const std::vector<float>& phases;
    } forms[] = {{"general", PolarToCartKernel, magnitudes, phases},
                 {"wrapped", WrappedPolarToCartKernel, wrappedMagnitudes, wrappedPhases}};
    for (const auto& form : forms) {
        const std::size_t n = form.phases.size();
        std::vector<SCplx> expected(n), actual(n);
        for (std::size_t i = 0; i < n; ++i) expected[i] = PolarToCartOne(form.magnitudes[i], form.phases[i]);
        form.kernel(form.magnitudes.data(), form.phases.data(), actual.data(), static_cast<uint32_t>(n));
        const long at = FirstDifference(expected, actual);
        ASSERT_EQ(at, -1) << form.name << ": magnitude " << form.magnitudes[at] << " phase " << form.phases[at]
                          << ": (" << actual[at].re << ", " << actual[at].im << ") instead of (" << expected[at].re
                          << ", " << expected[at].im << ")";
    }
}

TEST_P(VectorKernels, PolarToCartEqualsTheCLibraryOverThePhaseSweep) {
    const std::vector<float> phases = PhaseSweep();
    std::mt19937 rng(12);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float special[] = {1.0f, 0.0f, -0.0f, 1.0e-40f, 3.0e38f, kInf, kNaN, 1234.5f};
    std::vector<float> magnitudes(phases.size());
    for (std::size_t i = 0; i < magnitudes.size(); ++i) {
        // Mostly spectral magnitudes over many scales, some special values.
        magnitudes[i] = (i % 97 == 0) ? special[(i / 97) % 8] : std::ldexp(unit(rng), static_cast<int>(i % 40) - 20);
    }
    ExpectPolarFormsEqualTheCLibrary(magnitudes, phases);
}

// Magnitudes m whose product with cos(p) or sin(p) (as the C library gives
// them) lies within a 2^-21 float ulp of the midpoint between two floats:
// where a sine or cosine off by a few double ulps would round the other way.
// For each p the floats m in [1, 1.25) are tried.
struct BoundaryCase {
    float magnitude;
    float phase;
};

std::vector<BoundaryCase> BoundaryCases() {
    std::vector<BoundaryCase> cases;
    const float phases[] = {0.3f, -1.2f, 2.9f, -3.14159274f, 1.57079637f, 0.001f, -2.2f, 3.0f};
    for (float p : phases) {
        for (const double trig : {std::cos(static_cast<double>(p)), std::sin(static_cast<double>(p))}) {
            for (uint32_t mantissa = 1u << 23; mantissa < (1u << 23) + (1u << 21); ++mantissa) {
                const double m = std::ldexp(static_cast<double>(mantissa), -23);
                const double v = std::fabs(m * trig);
                uint64_t bits;
                std::memcpy(&bits, &v, sizeof bits);
                const int exponent = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
                const double ulps = std::ldexp(v, 23 - exponent);  // v in float ulps of its binade
                const double fraction = ulps - static_cast<double>(static_cast<int64_t>(ulps));
                if (std::fabs(fraction - 0.5) < 0x1p-21) cases.push_back({static_cast<float>(m), p});
            }
        }
    }
    return cases;
}

TEST_P(VectorKernels, PolarToCartEqualsTheCLibraryNextToRoundingBoundaries) {
    static const std::vector<BoundaryCase> cases = BoundaryCases();
    ASSERT_GE(cases.size(), 10u);  // the search finds about 2 for each phase and function
    std::vector<float> magnitudes, phases;
    for (const BoundaryCase& c : cases) {
        magnitudes.push_back(c.magnitude);
        phases.push_back(c.phase);
    }
    ExpectPolarFormsEqualTheCLibrary(magnitudes, phases);
}

TEST_P(VectorKernels, WrapPhaseEqualsTheElementWiseWrap) {
    std::vector<float> values = PhaseSweep();
    // Where the remainder is near 0 or 2*pi: just around the odd multiples of pi.
    for (int k = -101; k <= 101; k += 2) AddNeighbours(static_cast<float>(k * kPhasePi), 32, &values);
    AddBitSweep(9.9e7f, 1.01e8f, 1, &values);  // across the exact remainder's limit
    std::vector<float> expected(values);
    for (float& x : expected) x = WrapOne(x);
    for (uint32_t n : {static_cast<uint32_t>(values.size()), 1u, 3u, 0u}) {
        std::vector<float> actual(values.begin(), values.begin() + n);
        WrapPhaseKernel(actual.data(), n);
        const std::vector<float> want(expected.begin(), expected.begin() + n);
        const long at = FirstDifference(want, actual);
        ASSERT_EQ(at, -1) << "n " << n << ", x " << values[at] << ": " << actual[at] << " instead of " << want[at];
    }
}

// The raising engine's spectra: bins of every size and sign, on the axes, zero
// (silence), and a few non-finite ones.
std::vector<SCplx> Spectrum(uint32_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<SCplx> x(n);
    for (uint32_t k = 0; k < n; ++k) {
        const float scale = std::ldexp(1.0f, static_cast<int>(k % 30) - 15);
        x[k] = SCplx{scale * normal(rng), scale * normal(rng)};
        switch (k % 23) {
            case 1: x[k].im = 0.0f; break;
            case 2: x[k].re = 0.0f; break;
            case 3: x[k] = SCplx{0.0f, 0.0f}; break;
            case 4: x[k].im = -0.0f; x[k].re = -x[k].re; break;
            case 5: x[k].re = x[k].im; break;  // on a diagonal
            case 6: x[k].im = 1.0e-40f; break;
            default: break;
        }
    }
    if (n > 700) {
        x[600].re = kNaN;
        x[650].im = kInf;
        x[700] = SCplx{-kInf, 0.0f};
    }
    return x;
}

TEST_P(VectorKernels, PhaseStepEqualsTheElementWiseStep) {
    const float* table = RaisingEngine::ArcsineTable();
    std::vector<float> pairs(2 * kPhaseArcsineSteps);
    for (uint32_t i = 0; i < kPhaseArcsineSteps; ++i) {
        pairs[2 * i] = table[i];
        pairs[2 * i + 1] = table[i + 1];
    }
    for (uint32_t n : {1025u, 513u, 257u, 7u, 1u}) {
        const std::vector<SCplx> x = Spectrum(n, n);
        std::vector<float> advance(n), previous(n), synthesis(n);
        std::mt19937 rng(n + 1);
        std::uniform_real_distribution<float> phase(-3.5f, 3.5f);
        for (uint32_t k = 0; k < n; ++k) {
            advance[k] = static_cast<float>(kPhaseTwoPi * k * 256 / 2048);
            previous[k] = phase(rng);
            synthesis[k] = (k % 50 == 0) ? 1.0e9f : phase(rng);  // one out of the exact wrap's range now and then
        }
        for (const float stretch : {2.0f, 1.50588238f}) {
            std::vector<float> wantPrevious(previous), wantSynthesis(synthesis), wantMagnitudes(n);
            std::vector<SCplx> wantSpectrum(n);
            for (uint32_t k = 0; k < n; ++k) {
                wantMagnitudes[k] = MagnitudeOne(x[k]);
                AdvanceOnePhase(table, x[k], wantMagnitudes[k], advance[k], stretch, &wantPrevious[k],
                                &wantSynthesis[k]);
                wantSpectrum[k] = PolarToCartOne(wantMagnitudes[k], wantSynthesis[k]);
            }
            std::vector<float> gotPrevious(previous), gotSynthesis(synthesis), gotMagnitudes(n), scratch(n);
            std::vector<double> trigScratch(2 * n);
            std::vector<SCplx> gotSpectrum(x);
            PhaseAdvance step{table,          pairs.data(),      gotSpectrum.data(),  gotMagnitudes.data(),
                              advance.data(), stretch,           gotPrevious.data(), gotSynthesis.data(),
                              scratch.data(), trigScratch.data(), n};
            AdvancePhasesKernel(step);
            EXPECT_EQ(FirstDifference(wantMagnitudes, gotMagnitudes), -1) << "n " << n << " stretch " << stretch;
            EXPECT_EQ(FirstDifference(wantPrevious, gotPrevious), -1) << "n " << n << " stretch " << stretch;
            EXPECT_EQ(FirstDifference(wantSynthesis, gotSynthesis), -1) << "n " << n << " stretch " << stretch;
            EXPECT_EQ(FirstDifference(wantSpectrum, gotSpectrum), -1) << "n " << n << " stretch " << stretch;
        }
    }
}

TEST_P(VectorKernels, MagnitudesEqualTheElementWiseForm) {
    for (uint32_t n : {1025u, 5u, 1u}) {
        const std::vector<SCplx> x = Spectrum(n, 3 * n);
        std::vector<float> expected(n), actual(n);
        for (uint32_t k = 0; k < n; ++k) expected[k] = MagnitudeOne(x[k]);
        MagnitudeKernel(x.data(), actual.data(), n);
        EXPECT_EQ(FirstDifference(expected, actual), -1) << "n " << n;
    }
}

// The locked step one bin at a time, in the same float operations: each bin
// follows the last peak at or below it, or the first at or above it where its
// power rises from the bin below; the peaks' turns by the series of the
// kernel, scalar; a bin between two close peaks split between their turns.
float ReferenceAtan2(float y, float x) {
    const float ax = std::fabs(x), ay = std::fabs(y);
    const bool steep = ay > ax;
    const float big = steep ? ay : ax, small = steep ? ax : ay;
    const float t = small / (big > 0.0f ? big : 1.0f);
    const bool far = t > 0.41421356f;
    const float u = far ? (t - 1.0f) / (t + 1.0f) : t;
    const float u2 = u * u;
    const float series =
        1.0f + u2 * (-1.0f / 3 + u2 * (1.0f / 5 + u2 * (-1.0f / 7 + u2 * (1.0f / 9 + u2 * (-1.0f / 11 + u2 * (1.0f / 13 - u2 * (1.0f / 15)))))));
    float angle = (far ? 0.78539816f : 0.0f) + u * series;
    angle = steep ? 1.57079633f - angle : angle;
    angle = x < 0.0f ? 3.14159265f - angle : angle;
    return std::signbit(y) ? -angle : angle;
}

float ReferenceWrap(float a) {
    const float turns = a * static_cast<float>(1.0 / kPhaseTwoPi);
    const float rounded = turns + (turns < 0.0f ? -0.5f : 0.5f);
    return a - static_cast<float>(kPhaseTwoPi) * static_cast<float>(static_cast<int32_t>(rounded));
}

void ReferenceLockedStep(std::vector<SCplx>& bins, std::vector<SCplx>& previous, std::vector<float>& theta,
                         uint32_t s, uint32_t e, uint32_t h) {
    const auto n = static_cast<uint32_t>(bins.size());
    std::vector<float> power(n);
    for (uint32_t k = 0; k < n; ++k) power[k] = bins[k].re * bins[k].re + bins[k].im * bins[k].im;
    const float loudest = *std::max_element(power.begin(), power.end());
    std::vector<uint8_t> peak(n);
    peak[0] = power[0] >= power[1];
    for (uint32_t k = 1; k + 1 < n; ++k) peak[k] = (power[k] > power[k - 1]) & (power[k] >= power[k + 1]);
    peak[n - 1] = power[n - 1] > power[n - 2];
    std::vector<float> rotorRe(n), rotorIm(n);
    const auto stretch = static_cast<float>(static_cast<double>(h) / e - 1.0);
    const auto radiansPerStep = static_cast<float>(kPhaseTwoPi / s);
    const auto binsPerRadian = static_cast<float>(static_cast<double>(s) / (kPhaseTwoPi * e));
    std::vector<float> frequency(n);
    std::vector<uint32_t> peaks;
    for (uint32_t k = 0; k < n; ++k) {
        if (!peak[k]) continue;
        peaks.push_back(k);
        const float re = bins[k].re * previous[k].re + bins[k].im * previous[k].im;
        const float im = bins[k].im * previous[k].re - bins[k].re * previous[k].im;
        const float centre = radiansPerStep * static_cast<float>((k * e) & (s - 1));
        const float base = theta[k] + radiansPerStep * static_cast<float>((k * (h - e)) & (s - 1));
        const float deviation = ReferenceWrap(ReferenceAtan2(im, re) - centre);
        const float angle = ReferenceWrap(base + stretch * deviation);
        frequency[k] = static_cast<float>(k) + binsPerRadian * deviation;
        const float r = 0.5f * angle, r2 = r * r;
        const float c = 1.0f + r2 * (-1.0f / 2 + r2 * (1.0f / 24 + r2 * (-1.0f / 720 + r2 * (1.0f / 40320 + r2 * (-1.0f / 3628800 + r2 * (1.0f / 479001600))))));
        const float sn = r * (1.0f + r2 * (-1.0f / 6 + r2 * (1.0f / 120 + r2 * (-1.0f / 5040 + r2 * (1.0f / 362880 + r2 * (-1.0f / 39916800 + r2 * (1.0f / 6227020800.0f)))))));
        theta[k] = angle;
        rotorRe[k] = c * c - sn * sn;
        rotorIm[k] = 2.0f * sn * c;
    }
    const std::vector<SCplx> analysed = bins;
    previous = bins;
    if (peaks.empty()) return;
    const std::vector<float> peakTheta = theta;
    for (uint32_t k = 0; k < n; ++k) {
        uint32_t below = peaks.front(), above = peaks.back();
        for (uint32_t p : peaks) {
            if (p <= k) below = p;
        }
        for (auto it = peaks.rbegin(); it != peaks.rend(); ++it) {
            if (*it >= k) above = *it;
        }
        const uint32_t p = k > 0 && power[k] > power[k - 1] ? above : below;
        const SCplx x = analysed[k];
        bins[k] = SCplx{x.re * rotorRe[p] - x.im * rotorIm[p], x.re * rotorIm[p] + x.im * rotorRe[p]};
        theta[k] = peakTheta[p];
        // Between two peaks at most 3 bins apart, each within half a bin of
        // its frequency and within 60 dB of the loudest bin: each peak's
        // partial (its value along the window's lobe) takes that peak's turn,
        // the rest the bin's, where the two explain all but 0.18 of the
        // bin's power.
        if (below >= k || above <= k || above - below > 3) continue;
        if (!(power[below] > 1e-6f * loudest && power[above] > 1e-6f * loudest)) continue;
        const float dBelow = static_cast<float>(below) - frequency[below];
        const float dAbove = static_cast<float>(above) - frequency[above];
        if (!(std::fabs(dBelow) <= 0.5f && std::fabs(dAbove) <= 0.5f)) continue;
        const float gBelow = 1.0f / HannLobeOne(dBelow), gAbove = 1.0f / HannLobeOne(dAbove);
        const float vBelow = HannLobeOne(static_cast<float>(k) - frequency[below]);
        const float vAbove = HannLobeOne(static_cast<float>(k) - frequency[above]);
        const SCplx a1{analysed[below].re * gBelow * vBelow, analysed[below].im * gBelow * vBelow};
        const SCplx a2{analysed[above].re * gAbove * vAbove, analysed[above].im * gAbove * vAbove};
        const SCplx rest{x.re - a1.re - a2.re, x.im - a1.im - a2.im};
        if (rest.re * rest.re + rest.im * rest.im > 0.18f * power[k]) continue;
        bins[k] = SCplx{rest.re * rotorRe[p] - rest.im * rotorIm[p] + a1.re * rotorRe[below] - a1.im * rotorIm[below] +
                            a2.re * rotorRe[above] - a2.im * rotorIm[above],
                        rest.re * rotorIm[p] + rest.im * rotorRe[p] + a1.re * rotorIm[below] + a1.im * rotorRe[below] +
                            a2.re * rotorIm[above] + a2.im * rotorRe[above]};
    }
}

TEST_P(VectorKernels, LockedStepEqualsTheBinByBinForm) {
    struct Case {
        uint32_t transformSize, analysisHop;
        int shape;  // 0 random spectrum, 1 harmonics over a floor of equal values, 2 silence, 3 one peak at the top,
                    // 4 pairs of partials 2 to 3.5 bins apart, a faint pair among them,
                    // one bin between two peaks disturbed
    };
    for (const Case c : {Case{2048, 340, 0}, Case{2048, 256, 1}, Case{1024, 168, 0}, Case{512, 64, 2},
                         Case{512, 100, 3}, Case{2048, 508, 1}, Case{2048, 340, 4}, Case{1024, 168, 4}}) {
        const uint32_t n = c.transformSize / 2 + 1, h = c.transformSize / 4;
        std::vector<SCplx> bins = Spectrum(n, n + c.analysisHop), previous = Spectrum(n, 7 * n);
        std::vector<float> theta(n);
        for (uint32_t k = 0; k < n; ++k) theta[k] = std::sin(0.37f * static_cast<float>(k)) * 6.0f;
        for (uint32_t k = 0; k < n; ++k) {
            if (c.shape == 1) bins[k] = k % 9 == 4 ? SCplx{1.0f + 0.01f * static_cast<float>(k), -0.5f} : SCplx{0.25f, 0.0f};
            if (c.shape == 2) bins[k] = SCplx{0.0f, 0.0f};
            if (c.shape == 3) bins[k] = SCplx{0.001f * static_cast<float>(k), 0.0f};
        }
        if (c.shape == 4) {
            // Partials at these frequencies (in bins) over a faint floor, the
            // previous frame's phases one hop earlier.
            for (uint32_t k = 0; k < n; ++k) bins[k] = previous[k] = SCplx{1e-7f, 0.0f};
            struct Partial {
                double frequency, level, measured;  // bins; the frequency the two frames' phases show
            };
            // Split: 2.5 (bins 21, 22 between), 2, 3.5 and 2.5 bins apart.
            // Not split: 4 bins apart, a faint pair (-80 dB), a pair whose
            // phases show a frequency 1.2 bins off its peak.
            for (const Partial p : {Partial{20.3, 1.0, 20.3}, Partial{22.8, 1.0, 22.8}, Partial{40.4, 1.0, 40.4},
                                    Partial{42.4, 1.0, 42.4}, Partial{60.6, 1.0, 60.6}, Partial{64.1, 1.0, 64.1},
                                    Partial{100.45, 1.0, 100.45}, Partial{102.95, 1.0, 102.95}, Partial{80.1, 1.0, 80.1},
                                    Partial{84.1, 1.0, 84.1}, Partial{150.2, 1e-4, 150.2}, Partial{152.6, 1e-4, 152.6},
                                    Partial{120.3, 1.0, 121.5}, Partial{122.8, 1.0, 122.8}}) {
                const double f = p.frequency, level = p.level;
                const double advance = kPhaseTwoPi * p.measured * c.analysisHop / c.transformSize;
                for (uint32_t k = 0; k < n; ++k) {
                    const double x = static_cast<double>(k) - f, px = kPhaseTwoPi / 2 * x;
                    if (std::fabs(x) >= 2.0) continue;
                    const double lobe = std::fabs(x) < 1e-9 ? 1.0 : std::sin(px) / (px * (1.0 - x * x));
                    bins[k].re += static_cast<float>(level * lobe * std::cos(f));
                    bins[k].im += static_cast<float>(level * lobe * std::sin(f));
                    previous[k].re += static_cast<float>(level * lobe * std::cos(f - advance));
                    previous[k].im += static_cast<float>(level * lobe * std::sin(f - advance));
                }
            }
            bins[62].im += 0.3f;  // more than the two partials' parts there: keeps its turn
        }
        std::vector<SCplx> expectedBins = bins, expectedPrevious = previous;
        std::vector<float> expectedTheta = theta;
        ReferenceLockedStep(expectedBins, expectedPrevious, expectedTheta, c.transformSize, c.analysisHop, h);

        std::vector<float> power(n + 16), scratch(4 * (n + 8));
        std::vector<uint32_t> peaks(n + 8);
        std::vector<uint8_t> masks(2 * (n / 4 + 2));
        LockedAdvance step{bins.data(), previous.data(), theta.data(), power.data(), peaks.data(), masks.data(),
                           scratch.data(), n, c.transformSize, c.analysisHop, h};
        AdvanceLockedKernel(step);
        EXPECT_EQ(FirstDifference(expectedBins, bins), -1) << "size " << c.transformSize << " shape " << c.shape;
        EXPECT_EQ(FirstDifference(expectedPrevious, previous), -1) << "size " << c.transformSize;
        EXPECT_EQ(FirstDifference(expectedTheta, theta), -1) << "size " << c.transformSize << " shape " << c.shape;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, VectorKernels, ::testing::Values(VectorIsa::Sse2, VectorIsa::Avx2),
                         [](const ::testing::TestParamInfo<VectorIsa>& path) {
                             return std::string(VectorIsaName(path.param));
                         });

TEST(VectorIsaSelection, Sse2IsAlwaysAvailableAndSelectable) {
    const VectorIsa before = ActiveVectorIsa();
    EXPECT_TRUE(VectorIsaAvailable(VectorIsa::Sse2));
    EXPECT_TRUE(SelectVectorIsa(VectorIsa::Sse2));
    EXPECT_EQ(ActiveVectorIsa(), VectorIsa::Sse2);
    // A path the processor (or this build) lacks is refused and changes nothing.
    EXPECT_EQ(SelectVectorIsa(VectorIsa::Avx2), VectorIsaAvailable(VectorIsa::Avx2));
    SelectVectorIsa(before);
}

}  // namespace
}  // namespace sondrell
