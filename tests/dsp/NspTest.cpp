// The transform layer against a slow, obviously correct DFT in double
// precision, and the vector operations on small hand-checked tables.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dsp/AlignedBuffer.h"
#include "dsp/Nsp.h"

namespace sondrell {
namespace {

// Feeds seeded random data to the FFT calls and compares each spectrum or signal with an O(N^2)
// sum over a Twiddles table, as a relative 2-norm error held below Tolerance(order). Properties
// that should not depend on rounding, namely an unchanged source, repeatable results and
// indifference to alignment, are checked bit for bit instead. The threaded test replaces the slow
// sums with a single-threaded run of the same job, and the vector operations go through one table
// of small cases. Every test builds its own buffers, so the tests share no data and can run in any
// order.
constexpr double kPi = 3.14159265358979323846;

struct Complex {
    double re;
    double im;
};

// cos/sin of 2*pi*m/N for m = 0..N-1, so the O(N^2) sums index a table.
struct Twiddles {
    // The table holds one full turn, so any exponent can be reduced mod n before the lookup. The
    // slow sums reduce with a mask of n - 1, which works only when n is a power of two. The sine
    // is stored with a positive sign, and each user applies the sign of its own direction.
    explicit Twiddles(int n) : cosine(static_cast<std::size_t>(n)), sine(static_cast<std::size_t>(n)) {
        for (int m = 0; m < n; ++m) {
            cosine[static_cast<std::size_t>(m)] = std::cos(2.0 * kPi * m / n);
            sine[static_cast<std::size_t>(m)] = std::sin(2.0 * kPi * m / n);
        }
    }
    std::vector<double> cosine;
    std::vector<double> sine;
};

// X[k] = sum_j x[j] e^(-2 pi i jk/N), k = 0..N/2.
std::vector<Complex> SlowForward(const float* x, int n, const Twiddles& t) {
    // Real input gives X[N-k] = conj(X[k]), so the bins above N/2 carry nothing new and n/2 + 1 of
    // them suffice.
    std::vector<Complex> result(static_cast<std::size_t>(n / 2 + 1));
    for (int k = 0; k <= n / 2; ++k) {
        double re = 0.0, im = 0.0;
        std::size_t m = 0;  // j*k mod N
        for (int j = 0; j < n; ++j) {
            re += x[j] * t.cosine[m];
            im -= x[j] * t.sine[m];
            // Adds k instead of multiplying j*k, and wraps by the mask. With n = 8 and k = 3, m
            // runs 0, 3, 6, 1, 4, 7, 2, 5.
            m = (m + static_cast<std::size_t>(k)) & static_cast<std::size_t>(n - 1);
        }
        result[static_cast<std::size_t>(k)] = {re, im};
    }
    return result;
}

// x[j] = (1/N) sum over the conjugate-symmetric extension of X[0..N/2],
// with the imaginary parts of bins 0 and N/2 left out.
std::vector<double> SlowInverse(const SCplx* spectrum, int n, const Twiddles& t) {
    std::vector<double> result(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
        // Bins 0 and N/2 are their own mirror images, so each enters once, not doubled. At bin N/2
        // the factor e^(pi i j) is +1 for even j and -1 for odd j, which needs no table.
        double sum = spectrum[0].re + ((j % 2 == 0) ? 1.0 : -1.0) * spectrum[n / 2].re;
        std::size_t m = static_cast<std::size_t>(j);
        for (int k = 1; k < n / 2; ++k) {
            // Bin k and its mirror N-k are conjugates, so their two terms add up to twice the real
            // part of X[k] e^(2 pi i jk/N).
            sum += 2.0 * (spectrum[k].re * t.cosine[m] - spectrum[k].im * t.sine[m]);
            m = (m + static_cast<std::size_t>(j)) & static_cast<std::size_t>(n - 1);
        }
        result[static_cast<std::size_t>(j)] = sum / n;
    }
    return result;
}

// Round-off of a single-precision radix-2 style FFT grows like
// eps * log2(N) in the relative 2-norm (Higham, Accuracy and Stability of
// Numerical Algorithms, 24.1); a factor 4 covers the twiddle error and the
// constants of the bound. The reference itself errs by ~1e-16 * sqrt(N).
double Tolerance(int order) { return 4.0 * std::numeric_limits<float>::epsilon() * order; }

// The fixed seed makes a failure repeatable. Complex buffers are filled through the same function
// as 2 floats per element, so n counts floats, not elements.
void FillRandom(float* values, std::size_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (std::size_t i = 0; i < n; ++i) values[i] = uniform(generator);
}

// The parameter is the order, the base-2 logarithm of the number of points: order 9 means 512
// points.
class TransformTest : public ::testing::TestWithParam<int> {};

TEST_P(TransformTest, ForwardMatchesSlowDftAndKeepsSource) {
    const int order = GetParam();
    const int n = 1 << order;
    const std::size_t bins = static_cast<std::size_t>(n / 2 + 1);
    AlignedBuffer<float> x(static_cast<std::size_t>(n));
    FillRandom(x.Data(), x.Size(), 100u + static_cast<unsigned>(order));
    const std::vector<float> before(x.Data(), x.Data() + n);
    AlignedBuffer<SCplx> spectrum(bins);
    // The fill lies far outside any rounding error, so a bin the transform skips shows up in the
    // error sum below.
    for (std::size_t k = 0; k < bins; ++k) spectrum[k] = {12345.0f, -54321.0f};  // must all be overwritten

    nspsRealFftNip(x.Data(), spectrum.Data(), order, kNspForward);

    // Must hold for the rest of the test to mean anything: the slow DFT below reads x after the
    // transform has run.
    EXPECT_EQ(0, std::memcmp(before.data(), x.Data(), sizeof(float) * before.size())) << "source changed";
    // For a real signal the sine terms vanish at bins 0 and N/2. The test asks for an exact zero
    // here, not one within the tolerance.
    EXPECT_EQ(0.0f, spectrum[0].im);
    EXPECT_EQ(0.0f, spectrum[bins - 1].im);

    const Twiddles twiddles(n);
    const std::vector<Complex> expected = SlowForward(x.Data(), n, twiddles);
    double errorSquared = 0.0, normSquared = 0.0;
    for (std::size_t k = 0; k < bins; ++k) {
        const double dr = spectrum[k].re - expected[k].re;
        const double di = spectrum[k].im - expected[k].im;
        errorSquared += dr * dr + di * di;
        normSquared += expected[k].re * expected[k].re + expected[k].im * expected[k].im;
    }
    // One ratio covers the whole spectrum, so a bin that happens to be tiny need not be accurate
    // relative to its own size. At order 9 the limit is about 4.3e-6, at order 14 about 6.7e-6. A
    // NaN in the output also fails, since the comparison is then false.
    EXPECT_LE(std::sqrt(errorSquared / normSquared), Tolerance(order));
}

// Runs the inverse twice on the same spectrum, first with the outer imaginary parts at zero and
// then with large values there. Identical bits from both runs show that those parts are ignored;
// the slow inverse then shows that the values themselves are right.
TEST_P(TransformTest, InverseMatchesSlowDftIgnoresOuterImaginaryPartsAndKeepsSource) {
    const int order = GetParam();
    const int n = 1 << order;
    const std::size_t bins = static_cast<std::size_t>(n / 2 + 1);
    AlignedBuffer<SCplx> spectrum(bins);
    FillRandom(reinterpret_cast<float*>(spectrum.Data()), 2 * bins, 200u + static_cast<unsigned>(order));
    spectrum[0].im = 0.0f;
    spectrum[bins - 1].im = 0.0f;
    AlignedBuffer<float> clean(static_cast<std::size_t>(n));
    nspsCcsFftNip(spectrum.Data(), clean.Data(), order, kNspInverse);

    // Garbage in the two imaginary parts that do not exist in a real signal.
    spectrum[0].im = 1.0e6f;
    spectrum[bins - 1].im = -3.5e5f;
    // Copied after the large values are written, so the source check covers them as well.
    std::vector<SCplx> before(spectrum.Data(), spectrum.Data() + bins);
    AlignedBuffer<float> y(static_cast<std::size_t>(n));
    nspsCcsFftNip(spectrum.Data(), y.Data(), order, kNspInverse);

    EXPECT_EQ(0, std::memcmp(before.data(), spectrum.Data(), sizeof(SCplx) * bins)) << "source changed";
    EXPECT_EQ(0, std::memcmp(clean.Data(), y.Data(), sizeof(float) * static_cast<std::size_t>(n)))
        << "imaginary parts of bins 0 and N/2 took part";

    const Twiddles twiddles(n);
    // The spectrum still holds the large imaginary parts; SlowInverse never reads them, so the
    // reference is unaffected.
    const std::vector<double> expected = SlowInverse(spectrum.Data(), n, twiddles);
    double errorSquared = 0.0, normSquared = 0.0;
    for (int j = 0; j < n; ++j) {
        const double d = y[static_cast<std::size_t>(j)] - expected[static_cast<std::size_t>(j)];
        errorSquared += d * d;
        normSquared += expected[static_cast<std::size_t>(j)] * expected[static_cast<std::size_t>(j)];
    }
    EXPECT_LE(std::sqrt(errorSquared / normSquared), Tolerance(order));
}

TEST_P(TransformTest, RoundTripAndRepeatsAreBitIdentical) {
    const int order = GetParam();
    const int n = 1 << order;
    const std::size_t bins = static_cast<std::size_t>(n / 2 + 1);
    AlignedBuffer<float> x(static_cast<std::size_t>(n));
    FillRandom(x.Data(), x.Size(), 300u + static_cast<unsigned>(order));
    AlignedBuffer<SCplx> first(bins), second(bins);
    AlignedBuffer<float> back(static_cast<std::size_t>(n)), backAgain(static_cast<std::size_t>(n));

    nspsRealFftNip(x.Data(), first.Data(), order, kNspForward);
    nspsRealFftNip(x.Data(), second.Data(), order, kNspForward);
    // Comparing bytes is stricter than comparing floats: it also tells 0.0 from -0.0.
    EXPECT_EQ(0, std::memcmp(first.Data(), second.Data(), sizeof(SCplx) * bins));
    nspsCcsFftNip(first.Data(), back.Data(), order, kNspInverse);
    nspsCcsFftNip(first.Data(), backAgain.Data(), order, kNspInverse);
    EXPECT_EQ(0, std::memcmp(back.Data(), backAgain.Data(), sizeof(float) * static_cast<std::size_t>(n)));

    // Forward unscaled, inverse 1/N: the round trip is the identity.
    double maxError = 0.0;
    for (int j = 0; j < n; ++j) {
        maxError = std::max(maxError, std::fabs(static_cast<double>(back[static_cast<std::size_t>(j)]) -
                                                x[static_cast<std::size_t>(j)]));
    }
    // The bound follows from the norms. Each of the two transforms may add one Tolerance relative
    // to the 2-norm of x, that norm is at most sqrt(n) because no sample exceeds 1 in magnitude,
    // and no single error can exceed the 2-norm of them all. For n = 512 this gives about 1.9e-4.
    EXPECT_LE(maxError, 2.0 * Tolerance(order) * std::sqrt(static_cast<double>(n)));
}

TEST_P(TransformTest, UnalignedBuffersGiveTheAlignedResult) {
    const int order = GetParam();
    const int n = 1 << order;
    const std::size_t bins = static_cast<std::size_t>(n / 2 + 1);
    // One element more than the transform needs, so that starting at Data() + 1 stays inside the
    // buffer.
    AlignedBuffer<float> x(static_cast<std::size_t>(n) + 1);
    FillRandom(x.Data(), x.Size(), 400u + static_cast<unsigned>(order));
    AlignedBuffer<SCplx> aligned(bins), shifted(bins + 1);
    AlignedBuffer<float> back(static_cast<std::size_t>(n)), backShifted(static_cast<std::size_t>(n) + 1);

    // Both forward calls read the same shifted input, so only the placement of the output differs
    // between them. The inverse pair below shifts source and destination together.
    nspsRealFftNip(x.Data() + 1, aligned.Data(), order, kNspForward);
    nspsRealFftNip(x.Data() + 1, shifted.Data() + 1, order, kNspForward);
    EXPECT_EQ(0, std::memcmp(aligned.Data(), shifted.Data() + 1, sizeof(SCplx) * bins));
    nspsCcsFftNip(aligned.Data(), back.Data(), order, kNspInverse);
    nspsCcsFftNip(shifted.Data() + 1, backShifted.Data() + 1, order, kNspInverse);
    EXPECT_EQ(0, std::memcmp(back.Data(), backShifted.Data() + 1, sizeof(float) * static_cast<std::size_t>(n)));
}

// Every order the chain uses: 512 points (raising engine at low rates) up to
// 16384 (pitch-period analyser at the highest rates).
INSTANTIATE_TEST_SUITE_P(Orders, TransformTest, ::testing::Range(9, 15),
                         [](const ::testing::TestParamInfo<int>& testInfo) {
                             // Test names may hold only letters, digits and underscores. Order 9
                             // gives N512.
                             return "N" + std::to_string(1 << testInfo.param);
                         });

// The complex transforms, both ways unscaled: against the slow DFT, the
// source kept, repeats and unaligned buffers bit-identical.
class ComplexTransformTest : public ::testing::TestWithParam<int> {};

// Both directions work on the same x, so each pass has to leave its first n elements as it found
// them. The reference sums are left undivided for the inverse too, unlike SlowInverse, because
// neither direction scales.
TEST_P(ComplexTransformTest, MatchesSlowDftBothWaysKeepsSourceAndIgnoresAlignment) {
    const int order = GetParam();
    const int n = 1 << order;
    const auto size = static_cast<std::size_t>(n);
    const Twiddles twiddles(n);
    AlignedBuffer<SCplx> x(size + 1);
    FillRandom(reinterpret_cast<float*>(x.Data()), 2 * (size + 1), 500u + static_cast<unsigned>(order));
    for (const int direction : {kNspForward, kNspInverse}) {
        const std::vector<SCplx> before(x.Data(), x.Data() + size);
        AlignedBuffer<SCplx> y(size), again(size), shifted(size + 1);
        nspcFftNip(x.Data(), y.Data(), order, direction);
        EXPECT_EQ(0, std::memcmp(before.data(), x.Data(), sizeof(SCplx) * size)) << "source changed";
        nspcFftNip(x.Data(), again.Data(), order, direction);
        EXPECT_EQ(0, std::memcmp(y.Data(), again.Data(), sizeof(SCplx) * size));
        // Unaligned: the same values one element on, into an unaligned output.
        std::memmove(x.Data() + 1, x.Data(), sizeof(SCplx) * size);
        nspcFftNip(x.Data() + 1, shifted.Data() + 1, order, direction);
        // Moves the values back for the slow sums below and for the next direction. The ranges
        // overlap, which memmove allows and memcpy does not.
        std::memmove(x.Data(), x.Data() + 1, sizeof(SCplx) * size);
        EXPECT_EQ(0, std::memcmp(y.Data(), shifted.Data() + 1, sizeof(SCplx) * size));

        const double sign = direction == kNspForward ? -1.0 : 1.0;
        double errorSquared = 0.0, normSquared = 0.0;
        for (std::size_t k = 0; k < size; ++k) {
            double re = 0.0, im = 0.0;
            std::size_t m = 0;  // j*k mod N
            for (std::size_t j = 0; j < size; ++j) {
                const double c = twiddles.cosine[m], s = sign * twiddles.sine[m];
                // This and the next line are the product (re + i im)(c + i s) written out; only
                // the sign of s distinguishes the two directions.
                re += x[j].re * c - x[j].im * s;
                im += x[j].re * s + x[j].im * c;
                m = (m + k) & (size - 1);
            }
            errorSquared += (y[k].re - re) * (y[k].re - re) + (y[k].im - im) * (y[k].im - im);
            normSquared += re * re + im * im;
        }
        EXPECT_LE(std::sqrt(errorSquared / normSquared), Tolerance(order)) << "direction " << direction;
    }
}

// The formant keeper's orders (64 to 512 points) and around them.
INSTANTIATE_TEST_SUITE_P(Orders, ComplexTransformTest, ::testing::Range(3, 12),
                         [](const ::testing::TestParamInfo<int>& testInfo) {
                             return "N" + std::to_string(1 << testInfo.param);
                         });

// Eight threads run the same transforms on equal inputs, and each result must equal that of one
// more run made alone.
TEST(TransformThreads, ConcurrentTransformsMatchOneThread) {
    // Run in a fresh process (one test per process under ctest), so the
    // threads also race to make the plans.
    constexpr int kThreads = 8;
    constexpr int kRepeats = 20;
    constexpr int kFirstOrder = 9;
    constexpr int kLastOrder = 14;
    // Each job owns its input and results, so whatever the threads share lies within the transform
    // calls.
    struct Job {
        AlignedBuffer<float> input;
        std::vector<std::vector<float>> forward;  // per order, the spectrum as floats
        std::vector<std::vector<float>> inverse;
    };
    // The extra job at index kThreads is the one run alone for reference.
    std::vector<Job> jobs(kThreads + 1);
    for (Job& job : jobs) {
        // Sized for the largest order, 16384 samples; smaller orders read a prefix, such as the
        // first 512 at order 9.
        job.input.Allocate(std::size_t{1} << kLastOrder);
        FillRandom(job.input.Data(), job.input.Size(), 77u);
    }

    auto run = [&](Job& job) {
        for (int repeat = 0; repeat < kRepeats; ++repeat) {
            // Each repeat replaces the results of the one before, so the comparison at the end
            // sees only the last. The earlier repeats keep the threads overlapping.
            job.forward.clear();
            job.inverse.clear();
            for (int order = kFirstOrder; order <= kLastOrder; ++order) {
                const std::size_t n = std::size_t{1} << order;
                AlignedBuffer<SCplx> spectrum(n / 2 + 1);
                AlignedBuffer<float> back(n);
                nspsRealFftNip(job.input.Data(), spectrum.Data(), order, kNspForward);
                nspsCcsFftNip(spectrum.Data(), back.Data(), order, kNspInverse);
                const float* s = reinterpret_cast<const float*>(spectrum.Data());
                // Two floats per bin: order 9 has 257 bins and so 514 floats.
                job.forward.emplace_back(s, s + 2 * (n / 2 + 1));
                job.inverse.emplace_back(back.Data(), back.Data() + n);
            }
        }
    };

    std::vector<std::thread> threads;
    // std::thread copies its arguments, so the job goes in by std::ref to have the results land in
    // jobs. The vector must not be resized while the threads run, as that would leave their
    // references dangling.
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(run, std::ref(jobs[static_cast<std::size_t>(t)]));
    for (std::thread& thread : threads) thread.join();
    Job& single = jobs[kThreads];
    // Runs after the joins. Run earlier, it would make the plans before the threads could compete
    // for them.
    run(single);

    for (int t = 0; t < kThreads; ++t) {
        const Job& job = jobs[static_cast<std::size_t>(t)];
        ASSERT_EQ(single.forward.size(), job.forward.size());
        for (std::size_t o = 0; o < job.forward.size(); ++o) {
            EXPECT_EQ(single.forward[o], job.forward[o]) << "thread " << t << ", order " << kFirstOrder + o;
            EXPECT_EQ(single.inverse[o], job.inverse[o]) << "thread " << t << ", order " << kFirstOrder + o;
        }
    }
}

// Vector operations: each case runs one operation on small operands whose
// exact results are written out by hand.
struct VectorCase {
    const char* name;
    // The callables capture the operand tables of the test by reference, so they may be called
    // only while the test body is running.
    std::function<std::vector<float>()> run;
    std::vector<float> expected;
    float tolerance;  // 0: exact
};

TEST(VectorOperations, TableOfCases) {
    const std::vector<SCplx> a = {{3.0f, 4.0f}, {-1.0f, 0.5f}, {0.0f, -2.0f}, {0.0f, 0.0f}};
    const std::vector<SCplx> b = {{1.0f, 2.0f}, {2.0f, -1.0f}, {-0.5f, 0.0f}, {7.0f, 1.0f}};
    const std::vector<float> u = {1.5f, -2.0f, 0.25f, 8.0f};
    const std::vector<float> v = {0.5f, 4.0f, -0.25f, -2.0f};
    // Interleaves re and im so that complex results fit the same float comparison: 4 elements
    // become 8 expected values.
    auto flatten = [](const std::vector<SCplx>& c) {
        std::vector<float> out;
        for (const SCplx& x : c) {
            out.push_back(x.re);
            out.push_back(x.im);
        }
        return out;
    };
    const float half = static_cast<float>(kPi / 2);

    const std::vector<VectorCase> cases = {
        {"Mag",
         [&] {
             std::vector<float> m(a.size());
             nspcbMag(a.data(), m.data(), static_cast<int>(a.size()));
             return m;
         },
         {5.0f, static_cast<float>(std::sqrt(1.25)), 2.0f, 0.0f}, 0.0f},
        {"PolarToCart",
         [&] {
             const std::vector<float> mag = {2.0f, 1.0f, 3.0f, 0.0f};
             // The float nearest pi/2 is not pi/2 itself, so its cosine is tiny but not 0; hence
             // the tolerance on this case. The last entry checks that magnitude 0 gives 0 whatever
             // the phase.
             const std::vector<float> phase = {0.0f, half, -static_cast<float>(kPi), 1.0f};
             std::vector<SCplx> c(mag.size());
             nspcbPolarToCart(mag.data(), phase.data(), c.data(), static_cast<int>(c.size()));
             return flatten(c);
         },
         {2.0f, 0.0f, 0.0f, 1.0f, -3.0f, 0.0f, 0.0f, 0.0f}, 1e-6f},
        {"Mpy2",
         [&] {
             // The second operand is also the destination, so the case works on a copy and the
             // shared table stays intact for the cases after it.
             std::vector<SCplx> d = b;
             nspcbMpy2(a.data(), d.data(), static_cast<int>(d.size()));
             return flatten(d);
         },
         // (3+4i)(1+2i), (-1+0.5i)(2-i), (-2i)(-0.5), 0
         {-5.0f, 10.0f, -1.5f, 2.0f, 0.0f, 1.0f, 0.0f, 0.0f}, 0.0f},
        {"Conj2",
         [&] {
             // Filled with 9 so that a result merely combined with the old contents, or not
             // written, would show.
             std::vector<SCplx> d(a.size(), SCplx{9.0f, 9.0f});
             nspcbConj2(a.data(), d.data(), static_cast<int>(d.size()));
             return flatten(d);
         },
         {3.0f, -4.0f, -1.0f, -0.5f, 0.0f, 2.0f, 0.0f, -0.0f}, 0.0f},
        {"Add2",
         [&] {
             std::vector<float> d = v;
             nspsbAdd2(u.data(), d.data(), static_cast<int>(d.size()));
             return d;
         },
         {2.0f, 2.0f, 0.0f, 6.0f}, 0.0f},
        {"Sub2",
         [&] {
             // The first operand is subtracted from the destination, not the reverse: 0.5 - 1.5 =
             // -1 and 4 - (-2) = 6.
             std::vector<float> d = v;
             nspsbSub2(u.data(), d.data(), static_cast<int>(d.size()));
             return d;
         },
         {-1.0f, 6.0f, -0.5f, -10.0f}, 0.0f},
        {"Mpy1",
         [&] {
             std::vector<float> d = u;
             nspsbMpy1(-0.5f, d.data(), static_cast<int>(d.size()));
             return d;
         },
         {-0.75f, 1.0f, -0.125f, -4.0f}, 0.0f},
        {"Mpy2Real",
         [&] {
             std::vector<float> d = v;
             nspsbMpy2(u.data(), d.data(), static_cast<int>(d.size()));
             return d;
         },
         {0.75f, -8.0f, -0.0625f, -16.0f}, 0.0f},
        {"Mpy3",
         [&] {
             std::vector<float> d(u.size(), 99.0f);
             nspsbMpy3(u.data(), v.data(), d.data(), static_cast<int>(d.size()));
             return d;
         },
         {0.75f, -8.0f, -0.0625f, -16.0f}, 0.0f},
        {"MinExtFirstOfTies",
         [&] {
             // The minimum -1 stands at indices 1 and 3, and the first must be reported. The index
             // starts at -1, so a call that leaves it unset fails too.
             const std::vector<float> x = {3.0f, -1.0f, 2.0f, -1.0f, 5.0f};
             int index = -1;
             const float value = nspsMinExt(x.data(), static_cast<int>(x.size()), &index);
             return std::vector<float>{value, static_cast<float>(index)};
         },
         {-1.0f, 1.0f}, 0.0f},
        {"MaxExtFirstOfTies",
         [&] {
             const std::vector<float> x = {3.0f, 5.0f, 2.0f, 5.0f, -7.0f};
             int index = -1;
             const float value = nspsMaxExt(x.data(), static_cast<int>(x.size()), &index);
             return std::vector<float>{value, static_cast<float>(index)};
         },
         {5.0f, 1.0f}, 0.0f},
        {"MaxExtSingle",
         [&] {
             const float x = -2.5f;
             int index = -1;
             const float value = nspsMaxExt(&x, 1, &index);
             return std::vector<float>{value, static_cast<float>(index)};
         },
         {-2.5f, 0.0f}, 0.0f},
    };

    for (const VectorCase& c : cases) {
        const std::vector<float> actual = c.run();
        // Guards the indexing below. A mismatch ends the whole test, so the remaining cases do not
        // run.
        ASSERT_EQ(c.expected.size(), actual.size()) << c.name;
        for (std::size_t i = 0; i < actual.size(); ++i) {
            // Exact comparison is by value, so 0.0 and -0.0 count as equal, and the -0.0f expected
            // of Conj2 does not test the sign of zero.
            if (c.tolerance == 0.0f) {
                EXPECT_EQ(c.expected[i], actual[i]) << c.name << " [" << i << "]";
            } else {
                EXPECT_NEAR(c.expected[i], actual[i], c.tolerance) << c.name << " [" << i << "]";
            }
        }
    }
}

}  // namespace
}  // namespace sondrell
