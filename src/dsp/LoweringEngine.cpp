#include "dsp/LoweringEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <emmintrin.h>
#if SONDRELL_HAVE_AVX2_KERNELS
#include <immintrin.h>
#endif

#include "dsp/Nsp.h"
#include "dsp/VectorKernels.h"

namespace sondrell {

namespace {

struct LoweringSizes {
    uint32_t hopLength;
    uint32_t analysisLength;
    uint32_t crossfadeLength;
    uint32_t minimumPeriod;
};

LoweringSizes SizesFor(uint32_t rate) {
    // c is 1/44100 in single precision, slightly below the exact value: 300
    // samples of crossfade at 44100 Hz come out as 299.
    const double c = static_cast<double>(static_cast<float>(1.0 / 44100.0));
    const uint64_t r = rate;
    LoweringSizes sizes;
    sizes.hopLength = static_cast<uint32_t>(4 * (30 * r / 4000));
    sizes.analysisLength = static_cast<uint32_t>(4 * (80 * r / 4000));
    sizes.crossfadeLength = static_cast<uint32_t>(static_cast<double>(rate) * c * 300.0);
    sizes.minimumPeriod = rate / 500;
    return sizes;
}

// The analyser needs lags of at least 1 (below 500 Hz P is 0).
uint32_t MinimumLag(uint32_t minimumPeriod) { return std::max<uint32_t>(minimumPeriod, 1); }

// Copies count samples; the ranges may overlap. Nothing is touched for 0.
template <typename T>
void MoveSamples(const T* from, uint32_t count, T* to) {
    if (count > 0 && from != to) std::memmove(to, from, sizeof(T) * count);
}

}  // namespace

namespace {
// The sum of x[i] x[i + lag] over [from, to), in double precision.
struct ProductSum {
    uint32_t from;
    uint32_t to;
    uint32_t lag;
};

typedef double Pair __attribute__((vector_size(16)));

// Adds x[i] x[i + lag] for the block of four at y = x + i: the first two to
// a's lanes, the last two to b's.
inline void AddBlock(const float* y, uint32_t lag, Pair& a, Pair& b) {
    const __m128 u = _mm_loadu_ps(y);
    const __m128 v = _mm_loadu_ps(y + lag);
    a += Pair(_mm_cvtps_pd(u)) * Pair(_mm_cvtps_pd(v));
    b += Pair(_mm_cvtps_pd(_mm_movehl_ps(u, u))) * Pair(_mm_cvtps_pd(_mm_movehl_ps(v, v)));
}

// A sum's four partial sums: two lanes of two.
struct PairSums {
    Pair a = {}, b = {};
    void Add(const float* y, uint32_t lag) { AddBlock(y, lag, a, b); }
    double Total() const {
        const Pair sum = a + b;
        return sum[0] + sum[1];
    }
};

#if SONDRELL_HAVE_AVX2_KERNELS
// The same four in one AVX2 vector, a's lanes then b's: the same products
// and additions (none fused), so the same bits in half the instructions.
struct QuadSums {
    __m256d q;
    __attribute__((target("avx2"))) QuadSums() : q(_mm256_setzero_pd()) {}
    __attribute__((target("avx2"))) void Add(const float* y, uint32_t lag) {
        q = _mm256_add_pd(q, _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(y)), _mm256_cvtps_pd(_mm_loadu_ps(y + lag))));
    }
    __attribute__((target("avx2"))) double Total() const {
        const __m128d low = _mm256_castpd256_pd128(q), high = _mm256_extractf128_pd(q, 1);
        return (_mm_cvtsd_f64(low) + _mm_cvtsd_f64(high)) +
               (_mm_cvtsd_f64(_mm_unpackhi_pd(low, low)) + _mm_cvtsd_f64(_mm_unpackhi_pd(high, high)));
    }
};
#endif

// N such sums, each bit for bit as if made alone: four partial sums each,
// so that four chains of additions are in flight per sum, and the sums'
// chains interleaved over the blocks of four they all have.
template <typename Sums, std::size_t N>
inline void SumsOfProductsWith(const float* x, const ProductSum (&sums)[N], double (&totals)[N]) {
    Sums partial[N];
    uint32_t shared = std::numeric_limits<uint32_t>::max();
    for (const ProductSum& sum : sums) shared = std::min(shared, sum.to > sum.from ? (sum.to - sum.from) / 4 : 0);
    for (uint32_t k = 0; k < shared; ++k) {
#pragma GCC unroll 8
        for (std::size_t j = 0; j < N; ++j) partial[j].Add(x + sums[j].from + 4 * k, sums[j].lag);
    }
    for (std::size_t j = 0; j < N; ++j) {
        const uint32_t lag = sums[j].lag;
        const uint32_t to = sums[j].to;
        uint32_t i = sums[j].from + 4 * shared;
        for (; i + 4 <= to; i += 4) partial[j].Add(x + i, lag);
        double total = partial[j].Total();
        for (; i < to; ++i) total += static_cast<double>(x[i]) * x[i + lag];
        totals[j] = total;
    }
}

#if SONDRELL_HAVE_AVX2_KERNELS
// (flatten: the loops above and QuadSums' steps all inlined, compiled for AVX2.)
template <std::size_t N>
__attribute__((target("avx2"), flatten)) void SumsOfProductsAvx2(const float* x, const ProductSum (&sums)[N],
                                                                 double (&totals)[N]) {
    SumsOfProductsWith<QuadSums>(x, sums, totals);
}
#endif

// On the path the vector kernels take (VectorKernels.h): the same bits on either.
template <std::size_t N>
void SumsOfProducts(const float* x, const ProductSum (&sums)[N], double (&totals)[N]) {
#if SONDRELL_HAVE_AVX2_KERNELS
    if (ActiveVectorIsa() == VectorIsa::Avx2) {
        SumsOfProductsAvx2(x, sums, totals);
        return;
    }
#endif
    SumsOfProductsWith<PairSums>(x, sums, totals);
}

// A history that differs from itself a lag on by more than this (see
// Mismatch) does not repeat at that lag.
constexpr double kRepeats = 0.5;
}  // namespace

LoweringEngine::LoweringEngine() {
    accumulator.Allocate(kAccumulatorCapacity);
}

LoweringEngine::~LoweringEngine() {
    // Arrays first, then the analyser (which releases the cached transform
    // tables) and the windows, as members.
    accumulator.Release();
    onsetMarks.Release();
    marksBefore.Release();
    historyOnsets.Release();
    history.Release();
    differences.Release();
    fadeOutProduct.Release();
    fadeInProduct.Release();
}

uint32_t LoweringEngine::AccumulatorCapacityFor(uint32_t sampleRate) {
    const LoweringSizes sizes = SizesFor(sampleRate);
    const uint32_t maximumFill = PitchPeriodAnalyser::MaxLagFor(sizes.analysisLength) - 1 + sizes.hopLength;
    return std::max(kAccumulatorCapacity, maximumFill);
}

uint32_t LoweringEngine::Configure(uint32_t sampleRate) {
    rateHz = sampleRate;
    const LoweringSizes sizes = SizesFor(sampleRate);
    hopLength = sizes.hopLength;
    analysisLength = sizes.analysisLength;
    crossfadeLength = sizes.crossfadeLength;
    minimumPeriod = sizes.minimumPeriod;

    history.Allocate(analysisLength);  // zeroed: the history starts silent
    fadeOutProduct.Allocate(crossfadeLength);
    fadeInProduct.Allocate(crossfadeLength);
    centre = (analysisLength - hopLength) / 2;
    fillCount = 0;
    fadeOut.Build(crossfadeLength, WindowShape::Falling);
    fadeIn.Build(crossfadeLength, WindowShape::Rising);

    // An excess left uncut stays below the longest lag searched, so the fill
    // never exceeds MaximumFill(); at high rates that is more than the fixed
    // capacity, and the accumulator grows to it here.
    maximumLag = PitchPeriodAnalyser::MaxLagFor(analysisLength);
    const uint32_t capacity = AccumulatorCapacityFor(sampleRate);
    if (accumulator.Size() < capacity) accumulator.Allocate(capacity);
    if (hopLength > 0) {
        periodAnalyser.Prepare(analysisLength, maximumLag / MinimumLag(minimumPeriod));
        ReserveDifferences(MaximumFill() - crossfadeLength);
    }
    lastSplice = Splice{};
    spliceCount = 0;
    carryCutErrors = false;
    SetAvoidOnsets(false);
    phaseDebt = 0.0;
    lastCutError = 0.0;
    return hopLength;
}

void LoweringEngine::SetAvoidOnsets(bool avoid) {
    avoidOnsets = avoid;
    if (!avoid) {
        onsetMarks.Release();
        marksBefore.Release();
        historyOnsets.Release();
        return;
    }
    // Zeroed: no onset yet.
    onsetMarks.Allocate(accumulator.Size());
    marksBefore.Allocate(std::size_t{MaximumFill()} + 1);
    historyOnsets.Allocate(analysisLength);
    onsets.Configure(rateHz);
    samplesSinceOnset = kLongAgo;
}

void LoweringEngine::Process(const float* input, float* output, uint32_t outputCount) {
    const uint32_t h = hopLength;
    const uint32_t l = analysisLength;
    float* hist = history.Data();
    float* acc = accumulator.Data();

    MoveSamples(hist + h, l - h, hist);
    MoveSamples(input, h, hist + (l - h));
    uint8_t* historyMarks = historyOnsets.Data();
    if (avoidOnsets) {
        // Found as they come in, so that the cuts know of an onset while it
        // is still only in the history the periods are measured on.
        MoveSamples(historyMarks + h, l - h, historyMarks);
        const bool onset = onsets.Feed(input, h, historyMarks + (l - h)) < h;
        samplesSinceOnset = onset ? 0 : std::min(samplesSinceOnset + h, kLongAgo);
    }

    MoveSamples(hist + centre, h, acc + fillCount);
    uint8_t* marks = onsetMarks.Data();
    // The blocks taken from the history follow each other: one signal.
    if (avoidOnsets) MoveSamples(historyMarks + centre, h, marks + fillCount);
    fillCount += h;

    const uint32_t excess = fillCount - outputCount;
    if (outputCount < h && excess > minimumPeriod) Shorten(excess);

    MoveSamples(acc, outputCount, output);
    MoveSamples(acc + outputCount, fillCount - outputCount, acc);
    if (avoidOnsets) MoveSamples(marks + outputCount, fillCount - outputCount, marks);
    fillCount -= outputCount;
}

void LoweringEngine::Shorten(uint32_t excess) {
    Splice splice = ChooseSplice(excess);
    lastCutError = 0.0;
    // An onset in every place: the excess waits for the next frame.
    if (splice.spanLength == 0 && avoidOnsets) return;
    if (carryCutErrors && splice.spanLength > 0) splice.spanLength = CarriedSpan(splice.spanLength, excess);
    const uint32_t d = splice.spanLength;
    const uint32_t s = splice.position;
    const uint32_t w = crossfadeLength;
    float* acc = accumulator.Data();

    Crossfade(acc + s, acc + s + d);
    MoveSamples(fadeOutProduct.Data(), w, acc + s);
    MoveSamples(acc + s + w + d, fillCount - s - w - d, acc + s + w);
    if (avoidOnsets) {
        // Only a cut forced over an onset has marks to join under its crossfade.
        uint8_t* marks = onsetMarks.Data();
        for (uint32_t i = 0; i < w; ++i) marks[s + i] = marks[s + i] | marks[s + d + i];
        MoveSamples(marks + s + w + d, fillCount - s - w - d, marks + s + w);
    }
    fillCount -= d;

    lastSplice = splice;
    ++spliceCount;
}

LoweringEngine::Splice LoweringEngine::ChooseSplice(uint32_t excess) {
    const uint32_t w = crossfadeLength;
    const uint32_t room = fillCount - w;
    // F - W grows with an excess that is carried over uncut; beyond the
    // analyser's bound its search windows would leave the transform.
    const uint32_t maxLag = std::min(room, maximumLag);

    const uint32_t* periods = nullptr;
    uint32_t count = periodAnalyser.FindPeriods(history.Data(), analysisLength, maxLag,
                                                MinimumLag(minimumPeriod), &periods);
    if (count > 2) --count;

    Splice splice;
    uint32_t longest = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (periods[i] > excess || periods[i] > room) break;
        longest = i + 1;
    }
    // Only while an onset is in the history or the accumulator (past the
    // largest fill, never reached, the marks' sums have no room).
    if (avoidOnsets && fillCount <= MaximumFill() && samplesSinceOnset < analysisLength + MaximumFill() + hopLength) {
        // Where the history does not repeat (silence, a click in it, noise)
        // no span is better than another: the longest that fits a stretch
        // clear of the onsets. Where it repeats, the longest period that has
        // a place clear of them. Failing both the cut waits while the excess
        // may still grow, and then takes the longest period wherever it fits
        // best.
        const uint8_t* marks = onsetMarks.Data();
        uint32_t* before = marksBefore.Data();
        before[0] = 0;
        for (uint32_t j = 0; j < fillCount; ++j) before[j + 1] = before[j] + marks[j];
        const uint32_t l = analysisLength;
        double mismatch[1] = {1.0};
        if (periods[0] + 1 < l) Mismatches({periods[0]}, mismatch);
        if (mismatch[0] > kRepeats) {
            splice = ClearestSplice(std::min(excess, room));
            if (splice.spanLength > 0 || excess < maximumLag) return splice;
        } else if (before[fillCount] > 0) {
            for (uint32_t i = longest; i-- > 0;) {
                const uint32_t d = periods[i];
                const uint32_t position = BestPosition(d, fillCount - d - w, false);
                if (position < fillCount - d - w) {
                    splice.spanLength = d;
                    splice.position = position;
                    return splice;
                }
            }
            if (excess < maximumLag) return splice;
        }
    }
    if (longest == 0) {
        splice.position = BestPosition(0, fillCount - w, true);
        return splice;
    }
    splice.spanLength = periods[longest - 1];
    splice.position = BestPosition(splice.spanLength, fillCount - splice.spanLength - w, true);
    return splice;
}

LoweringEngine::Splice LoweringEngine::ClearestSplice(uint32_t longest) {
    const uint8_t* marks = onsetMarks.Data();
    const uint32_t margin = onsets.BlockLength();
    const uint32_t w = crossfadeLength;
    Splice best;
    // Each stretch [a, b) without marks; the cut keeps a block clear of the
    // marks either side, and (its error carried) may take a sample more.
    for (uint32_t a = 0; a < fillCount;) {
        uint32_t b = a;
        while (b < fillCount && marks[b] == 0) ++b;
        const uint32_t start = a > 0 ? a + margin : 0;
        const uint32_t end = b < fillCount ? b - std::min(b, margin) : fillCount;
        if (end > start + w + 1) {
            const uint32_t span = std::min(longest, end - start - w - 1);
            if (span > best.spanLength) best = Splice{span, start};
        }
        a = b;
        while (a < fillCount && marks[a] != 0) ++a;
    }
    return best.spanLength >= MinimumLag(minimumPeriod) ? best : Splice{};
}

uint32_t LoweringEngine::BestPosition(uint32_t d, uint32_t n, bool anywhere) {
    if (n == 0) return 0;
    ReserveDifferences(n);
    const float* acc = accumulator.Data();
    float* diff = differences.Data();
    for (uint32_t j = 0; j < n; ++j) {
        const double difference = static_cast<double>(acc[j]) - static_cast<double>(acc[j + d]);
        // NB: truncated to whole numbers, so with samples within +-1.0 every
        // difference is 0 and every cut lands at position 0: callers that own
        // the scale feed the chain at 16-bit scale (+-32768).
        diff[j] = static_cast<float>(std::fabs(std::trunc(difference)));
    }
    if (!anywhere) {
        // A cut at j changes [j, j + d + W) (d + 1 once its error is carried);
        // it keeps a block clear either side.
        const uint32_t* before = marksBefore.Data();
        const uint32_t margin = onsets.BlockLength();
        const uint32_t reach = d + 1 + crossfadeLength + margin;
        bool any = false;
        for (uint32_t j = 0; j < n; ++j) {
            const uint32_t from = j > margin ? j - margin : 0;
            const uint32_t to = std::min(j + reach, fillCount);
            if (before[to] != before[from]) {
                diff[j] = std::numeric_limits<float>::max();
            } else {
                any = true;
            }
        }
        if (!any) return n;
    }
    int index = 0;
    nspsMinExt(diff, static_cast<int>(n), &index);
    return static_cast<uint32_t>(index);
}


// One minus the normalised correlation of the history with itself a lag on,
// over all it overlaps: how far it is from repeating with that period,
// measured without the autocorrelation's lean towards short lags; for each
// of the lags (each below L - 1).
template <std::size_t N>
void LoweringEngine::Mismatches(const uint32_t (&lags)[N], double (&mismatches)[N]) const {
    const uint32_t l = analysisLength;
    // The whole history's sum of squares and the products a lag on, then the
    // energies each overlapping part leaves out.
    ProductSum whole[N + 1];
    ProductSum ends[2 * N];
    whole[0] = ProductSum{0, l, 0};
    for (std::size_t j = 0; j < N; ++j) {
        whole[j + 1] = ProductSum{0, l - lags[j], lags[j]};
        ends[2 * j] = ProductSum{l - lags[j], l, 0};
        ends[2 * j + 1] = ProductSum{0, lags[j], 0};
    }
    double wholeSums[N + 1];
    double endSums[2 * N];
    SumsOfProducts(history.Data(), whole, wholeSums);
    SumsOfProducts(history.Data(), ends, endSums);
    const double energy = wholeSums[0];
    for (std::size_t j = 0; j < N; ++j) {
        const double first = energy - endSums[2 * j];
        const double second = energy - endSums[2 * j + 1];
        mismatches[j] = first > 0.0 && second > 0.0 ? 1.0 - wholeSums[j + 1] / std::sqrt(first * second) : 1.0;
    }
}

uint32_t LoweringEngine::CarriedSpan(uint32_t span, uint32_t excess) {
    const uint32_t d = span;
    const uint32_t l = analysisLength;
    // Where nothing repeats the span stays as chosen and the carry waits: it
    // is time already put back by the caller, so it must stay bounded.
    if (d < 2 || d + 1 >= l) return d;
    double around[3];
    Mismatches({d - 1, d, d + 1}, around);
    const double below = around[0], at = around[1], above = around[2];
    const double curvature = below - 2.0 * at + above;
    if (at > kRepeats || curvature <= 0.0 || at > below || at > above) return d;
    const double period = d + std::clamp(0.5 * (below - above) / curvature, -0.5, 0.5);
    // A whole-sample span is off the period by up to half a sample, which
    // moves the phase at every cut; on a steady pitch always the same way.
    // Carrying the rounding from cut to cut keeps the sum within a sample.
    const long rounded = std::lround(period - phaseDebt);
    const uint32_t longest = std::min(d + 1, excess);
    const auto chosen = static_cast<uint32_t>(std::clamp(rounded, static_cast<long>(d - 1), static_cast<long>(longest)));
    lastCutError = chosen - period;
    phaseDebt += lastCutError;
    return chosen;
}

void LoweringEngine::Crossfade(const float* a, const float* b) {
    fadeOut.ApplyTo(a, fadeOutProduct.Data());
    fadeIn.ApplyTo(b, fadeInProduct.Data());
    nspsbAdd2(fadeInProduct.Data(), fadeOutProduct.Data(), static_cast<int>(crossfadeLength));
}

void LoweringEngine::ReserveDifferences(uint32_t count) {
    if (count <= differenceCapacity) return;
    differences.Allocate(count);
    differenceCapacity = count;
}

}  // namespace sondrell
