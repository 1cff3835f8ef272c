#include "dsp/LiveEngine.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sondrell {

namespace {
constexpr double kPi = 3.14159265358979323846;
// The tracker's copy runs at sampleRate / decimation, about this rate.
constexpr uint32_t kTrackerRateHz = 4000;
constexpr double kLowestPitchHz = 60.0;
constexpr double kHighestPitchHz = 900.0;
// Normalised-difference dip that makes a reading voiced, and the one that
// keeps it voiced once it is (hysteresis: a voice does not flicker).
constexpr double kVoicedDip = 0.2;
constexpr double kStayVoicedDip = 0.3;
constexpr double kDipMargin = 0.15;
// Share of a mark's distance to the energy peak near it that the mark moves
// by, once placed where the cycle before repeats best: enough that the marks
// do not drift off the pulses, little enough that they do not jump between
// a ringing formant's peaks (pulled by 0.3, a male voice's grains came out
// so unlike each other that most of its output read unvoiced).
constexpr double kMarkPull = 0.05;
// The ramps that end voiced grains where a gap opens between them.
constexpr double kGapRampSeconds = 0.002;
// How far before its mark a voiced grain reaches, in periods.
constexpr double kWidestBeforePulse = 0.6;
constexpr double kJitterReserve = 0.25;
// The most decimated samples a mark moves from where the period puts it
// (an eighth of the longest period at the tracker's usual rate).
constexpr int64_t kAlignReach = 10;
// The least share of its planned reach after the mark a grain keeps when it
// ends sooner for a later mark.
constexpr double kShortestReach = 0.25;
// A voiced reading whose newest period holds less than this share of the
// energy of the period before keeps the voicing and period it had: a voice
// dying away (a burst's end) reads as twice its period.
constexpr double kFadingShare = 0.5;
// The level of the fill laid in a gap between lowered grains, of the grain's:
// enough that no stretch falls silent, little enough that the cycles keep
// their contrast (at the grain's own level the output's pitch reads voiced
// in fewer frames).
constexpr double kFillLevel = 0.5;
// A cycle with less than this share of the power exactly the delay back is
// passed over for the other mark.
constexpr double kQuietShare = 0.25;
// The most a grain's level is changed by to carry the input's power.
constexpr double kLeastGain = 0.25;
constexpr double kMostGain = 4.0;

uint32_t PowerOfTwoAtLeast(uint64_t count) {
    uint32_t size = 1;
    while (size < count) size <<= 1;
    return size;
}

// Second-order Butterworth section low-passing at cutoffHz (bilinear, with
// pre-warping): b0, b1, b2, a1, a2.
void LowPassSection(double cutoffHz, double rateHz, double q, double* c) {
    const double k = std::tan(kPi * cutoffHz / rateHz);
    const double norm = 1.0 / (1.0 + k / q + k * k);
    c[0] = k * k * norm;
    c[1] = 2.0 * c[0];
    c[2] = c[0];
    c[3] = 2.0 * (k * k - 1.0) * norm;
    c[4] = (1.0 - k / q + k * k) * norm;
}

#if defined(__SSE2__)
double HorizontalSum(__m128 v) {
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v);
    return (static_cast<double>(lanes[0]) + lanes[1]) + (static_cast<double>(lanes[2]) + lanes[3]);
}
#endif

// sum a[i] b[i], sum a[i] and sum (a[i] - b[i])^2, four lanes at a time: the
// tracker's inner loops.
double DotProduct(const float* a, const float* b, uint32_t n) {
    uint32_t i = 0;
    double sum = 0.0;
#if defined(__SSE2__)
    __m128 acc0 = _mm_setzero_ps(), acc1 = _mm_setzero_ps();
    for (; i + 8 <= n; i += 8) {
        acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
        acc1 = _mm_add_ps(acc1, _mm_mul_ps(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(b + i + 4)));
    }
    sum = HorizontalSum(_mm_add_ps(acc0, acc1));
#endif
    for (; i < n; ++i) sum += static_cast<double>(a[i]) * b[i];
    return sum;
}

double Sum(const float* a, uint32_t n) {
    uint32_t i = 0;
    double sum = 0.0;
#if defined(__SSE2__)
    if (n >= 8) {
        __m128 acc0 = _mm_setzero_ps(), acc1 = _mm_setzero_ps();
        for (; i + 8 <= n; i += 8) {
            acc0 = _mm_add_ps(acc0, _mm_loadu_ps(a + i));
            acc1 = _mm_add_ps(acc1, _mm_loadu_ps(a + i + 4));
        }
        sum = HorizontalSum(_mm_add_ps(acc0, acc1));
    }
#endif
    for (; i < n; ++i) sum += a[i];
    return sum;
}

double SquaredDistance(const float* a, const float* b, uint32_t n) {
    uint32_t i = 0;
    double sum = 0.0;
#if defined(__SSE2__)
    __m128 acc0 = _mm_setzero_ps(), acc1 = _mm_setzero_ps();
    for (; i + 8 <= n; i += 8) {
        const __m128 d0 = _mm_sub_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i));
        const __m128 d1 = _mm_sub_ps(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(b + i + 4));
        acc0 = _mm_add_ps(acc0, _mm_mul_ps(d0, d0));
        acc1 = _mm_add_ps(acc1, _mm_mul_ps(d1, d1));
    }
    sum = HorizontalSum(_mm_add_ps(acc0, acc1));
#endif
    for (; i < n; ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    return sum;
}

// count samples into a ring from position `at` on.
void CopyRing(const float* from, float* ring, uint32_t at, uint32_t mask, uint32_t count) {
    for (uint32_t j = 0; j < count;) {
        const uint32_t place = (at + j) & mask;
        const uint32_t piece = std::min(count - j, mask + 1 - place);
        std::copy(from + j, from + j + piece, ring + place);
        j += piece;
    }
}

// The output sum into the output, limited to what a float holds, and the
// sum cleared for the next turn of its ring.
void TakeSum(double* sum, float* output, uint32_t count) {
    for (uint32_t j = 0; j < count; ++j) {
        output[j] = static_cast<float>(std::clamp(sum[j], -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
        sum[j] = 0.0;
    }
}

float LimitFactor(float factor) {
    if (!(factor == factor)) return 1.0f;
    return std::min(std::max(factor, 0.5f), 2.0f);
}
}  // namespace

uint32_t LiveEngine::DelaySamples(uint32_t sampleRateHz) {
    const uint64_t milliseconds = sampleRateHz >= 32000 ? 20 : 25;
    return static_cast<uint32_t>(static_cast<uint64_t>(sampleRateHz) * milliseconds / 1000);
}

void LiveEngine::Configure(uint32_t sampleRateHz, float factor) {
    pitchFactor = LimitFactor(factor);
    sampleRate = std::max<uint32_t>(sampleRateHz, 1);
    delaySamples = DelaySamples(sampleRate);
    now = 0;

    decimation = std::max<uint32_t>(1, sampleRate / kTrackerRateHz);
    const double trackerRate = static_cast<double>(sampleRate) / decimation;
    const double cutoffHz = std::min(1000.0, 0.25 * trackerRate);
    LowPassSection(cutoffHz, trackerRate, 0.54119610, biquad[0]);
    LowPassSection(cutoffHz, trackerRate, 1.30656296, biquad[1]);
    // The mean's centre lies (m - 1) / 2 back; the fourth-order Butterworth
    // delays low frequencies by 2.613 / (2 pi fc) more.
    copyDelay = 0.5 * (decimation - 1.0) + 2.6131259 / (2.0 * kPi * cutoffHz) * sampleRate;
    RestartTracker();
    longestLag = std::max<uint32_t>(3, static_cast<uint32_t>(std::ceil(trackerRate / kLowestPitchHz)));
    shortestLag = std::max<uint32_t>(2, static_cast<uint32_t>(trackerRate / kHighestPitchHz));
    window = std::max<uint32_t>(4, static_cast<uint32_t>(std::lround(0.012 * trackerRate)));
    // At p = 1 the grains copy the periods they lie over whatever their
    // spacing, and a period off by e moves the pitch by only e (1 - 1/t):
    // readings one and a half compared spans apart (18 ms; 12 ms cost the
    // chain the faithful one's speed when only the timbre moves), and the
    // decimated period left as it is.
    trackEvery = pitchFactor == 1.0f ? window + window / 2 : std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(0.005 * trackerRate)));
    const uint32_t spanLength = window + longestLag + 2;
    span.Allocate(spanLength);
    // The marks look back past the delay and a period and a bit more.
    const uint32_t decimatedSize = PowerOfTwoAtLeast(spanLength + 4ull * longestLag + delaySamples / decimation + 16);
    decimated.Allocate(decimatedSize);
    decimatedMask = decimatedSize - 1;
    differences.Allocate(longestLag + 2);
    normalisedDifferences.Allocate(longestLag + 2);
    energies.Allocate(decimatedSize + 1);
    aligning.Allocate(3 * static_cast<std::size_t>(longestLag) + static_cast<std::size_t>(2 * kAlignReach) + 16);

    // A grain reads at most a delay, a period and twice its widest window
    // (itself under the delay) behind the newest sample.
    const uint64_t longestPeriod = static_cast<uint64_t>(std::ceil(sampleRate / kLowestPitchHz));
    const uint32_t historySize = PowerOfTwoAtLeast(4ull * delaySamples + 3 * longestPeriod + 64);
    history.Allocate(historySize);
    historyMask = historySize - 1;
    recent.Allocate(static_cast<std::size_t>(0.006 * sampleRate + static_cast<double>(longestPeriod) + 2.0 * decimation + 16.0));
    const uint32_t summedSize = PowerOfTwoAtLeast(2ull * delaySamples + 64);
    summed.Allocate(summedSize);
    summedMask = summedSize - 1;
    // A lowered grain with the fill after it spans up to two spacings.
    grainSamples.Allocate(2 * static_cast<std::size_t>(delaySamples) + 16);
    fillSamples.Allocate(delaySamples + 8);
    // What a grain reads, read up to twice as fast.
    sourceSamples.Allocate(2 * static_cast<std::size_t>(delaySamples) + 32);

    periodSamples = 0.0;
    unvoicedHop = std::max(1.0, delaySamples / 5.0);
    randomState = 0x9e3779b9u;
    mark = 0.0;
    sourceDebt = 0.0;
    weightBefore = 0.0;
    lastPower = 0.0;
    current = Grain{};
    next = Grain{};
    passing = false;
    lastShapedEnd = 0.0;
}

void LiveEngine::SetTimbreFactor(float factor) { timbreFactor = LimitFactor(factor); }

void LiveEngine::Release() {
    history.Release();
    recent.Release();
    span.Release();
    summed.Release();
    grainSamples.Release();
    fillSamples.Release();
    sourceSamples.Release();
    decimated.Release();
    differences.Release();
    normalisedDifferences.Release();
    energies.Release();
    aligning.Release();
    delaySamples = 0;
    now = 0;
}

void LiveEngine::Process(const float* input, float* output, uint32_t count) {
    if (history.Size() == 0) {
        for (uint32_t i = 0; i < count; ++i) output[i] = input[i];
        return;
    }
    uint32_t i = 0;
    while (i < count) {
        const bool identity = pitchFactor == 1.0f && timbreFactor == 1.0f;
        if (passing && !identity) {
            // Back to grains: the first starts here, at its window's top, so
            // its samples continue the delayed input.
            passing = false;
            std::fill(summed.Data(), summed.Data() + summed.Size(), 0.0);
            RecopyFromHistory();
            current = Grain{};
            weightBefore = 0.0;
            lastPower = 0.0;
            current.centre = static_cast<double>(now);
            current.widestLeft = current.widestRight =
                std::max(1.0, (static_cast<double>(delaySamples) - 3.0) / (1.0 + timbreFactor));
        } else if (!passing && identity && static_cast<double>(now) >= lastShapedEnd) {
            // Only grains cut exactly the delay back and read at the input's
            // pace remain, and their windows sum to one: that is the input
            // delayed, which a copy gives exactly and at once.
            passing = true;
        }
        if (passing) {
            // The rest of the call at once. The tracker rests; when the
            // factors move again, its copy is made afresh from the history.
            // In pieces no longer than the delay, so that what a piece
            // writes into the history never covers what it reads.
            const uint32_t run = std::min(count - i, delaySamples);
            CopyRing(input + i, history.Data(), static_cast<uint32_t>(now), historyMask, run);
            const auto from = static_cast<uint32_t>(now - delaySamples);
            for (uint32_t j = 0; j < run;) {
                const uint32_t at = (from + j) & historyMask;
                const uint32_t piece = std::min(run - j, historyMask + 1 - at);
                std::copy(history.Data() + at, history.Data() + at + piece, output + i + j);
                j += piece;
            }
            now += run;
            i += run;
            continue;
        }
        // Up to the next sample at which a grain starts: nothing but the
        // copying and the tracker's copy happen there.
        const double grainStart = current.centre - current.left;
        if (grainStart > static_cast<double>(now) + 1.0) {
            const auto beforeGrain = static_cast<uint64_t>(std::ceil(grainStart)) - now - 1;
            // No longer than the delay, so that the run's input, all read
            // before any of its output is written (in place is exact), never
            // covers the output it takes from the sum.
            const auto run = static_cast<uint32_t>(std::min<uint64_t>({count - i, beforeGrain, delaySamples}));
            if (run > 0) {
                CopyRing(input + i, history.Data(), static_cast<uint32_t>(now), historyMask, run);
                // The tracker's copy sample by sample in order, so that any
                // split into blocks sums the same.
                for (uint32_t j = 0; j < run;) {
                    const uint32_t take = std::min(run - j, decimation - decimationPhase);
                    double sum = boxSum;
                    for (uint32_t k = 0; k < take; ++k) sum += input[i + j + k];
                    boxSum = sum;
                    decimationPhase += take;
                    j += take;
                    if (decimationPhase == decimation) Decimate(now + j - 1);
                }
                const auto from = static_cast<uint32_t>(now);
                for (uint32_t j = 0; j < run;) {
                    const uint32_t at = (from + j) & summedMask;
                    const uint32_t piece = std::min(run - j, summedMask + 1 - at);
                    TakeSum(summed.Data() + at, output + i + j, piece);
                    j += piece;
                }
                now += run;
                i += run;
                continue;
            }
        }
        // input[i] is read before output[i] is written: in place is exact.
        const float sample = input[i];
        history[static_cast<uint32_t>(now) & historyMask] = sample;
        boxSum += sample;
        if (++decimationPhase == decimation) Decimate(now);
        while (current.centre - current.left <= static_cast<double>(now)) {
            PlanNext();
            LayGrain(GrainSource());
            current = next;
        }
        double& out = summed[static_cast<uint32_t>(now) & summedMask];
        output[i] = static_cast<float>(std::clamp(out, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
        out = 0.0;
        ++now;
        ++i;
    }
}

void LiveEngine::RestartTracker() {
    for (auto& state : biquadState) state[0] = state[1] = 0.0;
    boxSum = 0.0;
    decimationPhase = 0;
    decimatedCount = 0;
    trackPhase = 0;
    voiced = false;
    markValid = false;
    readingCount = 0;
}

void LiveEngine::RecopyFromHistory() {
    RestartTracker();
    const uint64_t reach = std::min<uint64_t>({now, static_cast<uint64_t>(decimatedMask + 1) * decimation, historyMask});
    passing = true;  // no readings while the copy is refilled
    for (uint64_t t = now - reach; t < now;) {
        const uint32_t at = static_cast<uint32_t>(t) & historyMask;
        const auto piece = static_cast<uint32_t>(std::min<uint64_t>(now - t, historyMask + 1 - at));
        AddToCopy(history.Data() + at, piece, t);
        t += piece;
    }
    passing = false;
    if (decimatedCount > 0) Track(now - 1);
}

void LiveEngine::AddToCopy(const float* samples, uint32_t count, uint64_t firstTime) {
    for (uint32_t i = 0; i < count;) {
        const uint32_t take = std::min(count - i, decimation - decimationPhase);
        boxSum += Sum(samples + i, take);
        decimationPhase += take;
        i += take;
        if (decimationPhase == decimation) Decimate(firstTime + i - 1);
    }
}

void LiveEngine::Decimate(uint64_t newest) {
    decimationPhase = 0;
    // Limited so that huge finite input keeps every square and sum finite.
    double x = std::clamp(boxSum / decimation, -1.0e30, 1.0e30);
    boxSum = 0.0;
    for (int s = 0; s < 2; ++s) {
        const double* c = biquad[s];
        double* z = biquadState[s];
        const double y = c[0] * x + z[0];
        z[0] = c[1] * x - c[3] * y + z[1];
        z[1] = c[2] * x - c[4] * y;
        x = y;
    }
    decimated[static_cast<uint32_t>(decimatedCount) & decimatedMask] = static_cast<float>(x);
    ++decimatedCount;
    if (++trackPhase < trackEvery || passing) return;
    trackPhase = 0;
    Track(newest);
    // Kept with the input time the compared span's middle speaks for, so
    // that a grain takes the reading of where it is cut from.
    Reading& r = readings[readingCount % kReadings];
    r.at = static_cast<double>(newest) - copyDelay - 0.5 * window * decimation;
    r.voiced = voiced;
    r.period = periodSamples;
    ++readingCount;
}

// The tracker's reading whose span's middle lies nearest `at` (input time).
LiveEngine::Reading LiveEngine::ReadingNear(double at) const {
    Reading nearest{0.0, periodSamples, voiced};
    double distance = 1e300;
    const uint32_t kept = std::min<uint32_t>(readingCount, kReadings);
    for (uint32_t k = 1; k <= kept; ++k) {
        const Reading& r = readings[(readingCount - k) % kReadings];
        const double d = std::fabs(r.at - at);
        if (d >= distance) break;
        distance = d;
        nearest = r;
    }
    return nearest;
}

// The normalised difference of the newest `window` decimated samples against
// those each lag earlier; the first clear dip is the period.
void LiveEngine::Track(uint64_t newest) {
    const uint32_t length = window + longestLag;
    if (decimatedCount < length) return;
    const uint64_t first = decimatedCount - length;
    float* x = span.Data();
    for (uint32_t j = 0; j < length; ++j) x[j] = decimated[static_cast<uint32_t>(first + j) & decimatedMask];
    double* e = energies.Data();
    e[0] = 0.0;
    for (uint32_t j = 0; j < length; ++j) e[j + 1] = e[j] + static_cast<double>(x[j]) * x[j];
    const uint32_t ref = length - window;
    const double eRef = e[length] - e[ref];
    if (!(eRef > 1e-20 * window)) {
        voiced = false;
        return;
    }
    // The newest period's energy against the one before it (whole periods,
    // so a low voice's pulses do not read as a fade).
    const auto cycle = static_cast<uint32_t>(std::clamp(std::lround(periodSamples / decimation), 2l, static_cast<long>(length / 2)));
    const double eNewest = e[length] - e[length - cycle];
    const double eBefore = e[length - cycle] - e[length - 2 * cycle];
    if (voiced && eNewest < kFadingShare * eBefore) return;
    double* d = differences.Data();
    double* normalised = normalisedDifferences.Data();
    double running = 0.0;
    // The cumulative-mean-normalised difference, d[lag] * lag / sum(d[1..lag]).
    d[0] = 0.0;
    double deepest = 1e300;
    for (uint32_t lag = 1; lag <= longestLag; ++lag) {
        const double cross = DotProduct(x + ref, x + ref - lag, window);
        const double eLag = e[length - lag] - e[ref - lag];
        d[lag] = std::max(0.0, eRef + eLag - 2.0 * cross);
        running += d[lag];
        normalised[lag] = running > 0.0 ? d[lag] * lag / running : 1.0;
        if (lag >= shortestLag) deepest = std::min(deepest, normalised[lag]);
    }
    // The first lag below the threshold, but no shallower than the deepest
    // dip by more than a margin: a voice whose first formant rings strongly
    // repeats nearly after a few of its cycles, short of the period. Then
    // on to the dip's bottom (the raw difference decides, kept for the
    // parabola).
    const double dip = std::min(voiced ? kStayVoicedDip : kVoicedDip, deepest + kDipMargin);
    uint32_t deepestLag = shortestLag;
    for (uint32_t lag = shortestLag; lag <= longestLag; ++lag) {
        if (normalised[lag] < normalised[deepestLag]) deepestLag = lag;
    }
    // A period repeats at each of its multiples, and the deepest dip lies at
    // one of them: a dip short of the deepest whose multiples up to there do
    // not all dip too, or that does not divide it, is a formant ringing (its
    // cycles do not line up with the pulses), not the period.
    auto repeats = [&](uint32_t lag) {
        double fine = lag;
        if (lag > 1 && lag < longestLag) {
            const double curvature = d[lag - 1] - 2.0 * d[lag] + d[lag + 1];
            if (curvature > 0.0) fine += std::clamp(0.5 * (d[lag - 1] - d[lag + 1]) / curvature, -0.5, 0.5);
        }
        for (uint32_t k = 2; k * fine <= deepestLag + 1.5; ++k) {
            const auto at = static_cast<uint32_t>(std::lround(k * fine));
            double lowest = 1e300;
            for (uint32_t l = at - 1; l <= std::min(at + 1, longestLag); ++l) lowest = std::min(lowest, normalised[l]);
            if (!(lowest < std::max(dip, normalised[lag] + kDipMargin))) return false;
        }
        const double multiple = std::max(1.0, std::round(deepestLag / fine));
        return std::fabs(deepestLag - multiple * fine) <= 1.5;
    };
    // A voiced reading keeps its period while that dips under kStayVoicedDip
    // (and repeats), even where it is shallower than the deepest dip by more
    // than the margin: a voice whose cycles alternate dips deeper at twice
    // its period, and read an octave low in bursts (espeak's female voice at
    // 3.2 s).
    const double previousLag = voiced ? periodSamples / decimation : -100.0;
    uint32_t best = 0;
    for (uint32_t lag = shortestLag; lag <= longestLag; ++lag) {
        const bool held = std::fabs(lag - previousLag) <= 1.0 + 0.05 * lag;
        if (normalised[lag] < (held ? kStayVoicedDip : dip)) {
            uint32_t bottom = lag;
            while (bottom + 1 <= longestLag && d[bottom + 1] < d[bottom]) ++bottom;
            if (repeats(bottom)) {
                best = bottom;
                break;
            }
            lag = bottom;
        }
    }
    if (best == 0) {
        voiced = false;
        return;
    }
    double lag = best;
    if (best > 1 && best < longestLag) {
        const double curvature = d[best - 1] - 2.0 * d[best] + d[best + 1];
        if (curvature > 0.0) lag += std::clamp(0.5 * (d[best - 1] - d[best + 1]) / curvature, -0.5, 0.5);
    }
    voiced = true;
    periodSamples = pitchFactor == 1.0f ? lag * decimation : RefinePeriod(lag * decimation, newest);
}

// The decimated period put on the full-rate grid: down the full-rate
// difference of the newest samples against those a lag earlier from the
// nearest whole lag, then a parabola through the bottom.
double LiveEngine::RefinePeriod(double lag, uint64_t newest) {
    if (decimation == 1) return lag;
    const auto longest = static_cast<uint32_t>(recent.Size());
    const auto length = static_cast<uint32_t>(std::clamp(std::min(lag, 0.006 * sampleRate), 8.0, 0.006 * sampleRate + 8.0));
    auto whole = static_cast<uint32_t>(std::lround(lag));
    const uint32_t reach = std::min(longest, length + whole + decimation + 3);
    // recent[i] holds the input `reach - i - 1` samples before the newest.
    float* x = recent.Data();
    const auto end = static_cast<uint32_t>(newest) + 1;
    for (uint32_t i = 0; i < reach; ++i) x[i] = history[(end - reach + i) & historyMask];
    const float* latest = x + reach - length;
    auto difference = [&](uint32_t l) {
        return l + length <= reach ? SquaredDistance(latest, latest - l, length) : 1e300;
    };
    double centre = difference(whole);
    double below = difference(whole - 1);
    double above = difference(whole + 1);
    for (uint32_t steps = 0; steps <= decimation; ++steps) {
        if (below < centre && whole > 2) {
            --whole;
            above = centre;
            centre = below;
            below = difference(whole - 1);
        } else if (above < centre) {
            ++whole;
            below = centre;
            centre = above;
            above = difference(whole + 1);
        } else {
            break;
        }
    }
    if (!(above < 1e300)) return whole;
    const double curvature = below - 2.0 * centre + above;
    const double shift = curvature > 0.0 ? std::clamp(0.5 * (below - above) / curvature, -0.5, 0.5) : 0.0;
    return whole + shift;
}

// The input time of the strongest cycle peak of the tracker's copy within
// halfSpan of `at` (what of it is at hand); `at` itself where none is.
double LiveEngine::PulseNear(double at, double halfSpan) const {
    const double m = decimation;
    // Decimated sample i speaks for input time i * m + m - 1 - copyDelay.
    const double offset = m - 1.0 - copyDelay;
    const double lowest = std::max(std::ceil((at - halfSpan - offset) / m),
                                   static_cast<double>(decimatedCount) - decimatedMask + 1.0);
    const double highest = std::min(std::floor((at + halfSpan - offset) / m), static_cast<double>(decimatedCount) - 2.0);
    if (!(lowest <= highest) || lowest < 1.0) return at;
    auto power = [&](uint64_t i) {
        const double v = decimated[static_cast<uint32_t>(i) & decimatedMask];
        return v * v;
    };
    double bestPower = -1.0;
    uint64_t best = 0;
    for (auto i = static_cast<uint64_t>(lowest); i <= static_cast<uint64_t>(highest); ++i) {
        const double p = power(i - 1) + power(i) + power(i + 1);
        if (p > bestPower) bestPower = p, best = i;
    }
    return static_cast<double>(best) * m + offset;
}

// The mark one cycle after `previous`: near `predicted` (within an eighth
// of a period), where the tracker's copy best repeats the cycle around
// `previous`, so that successive marks keep one phase of the waveform.
double LiveEngine::AlignedMark(double previous, double predicted, double period) {
    const double m = decimation;
    const double offset = m - 1.0 - copyDelay;
    const auto length = static_cast<int64_t>(std::max(4.0, std::round(period / m)));
    const auto reach = std::min(kAlignReach, static_cast<int64_t>(std::max(1.0, std::round(period / (8.0 * m)))));
    const int64_t reference = std::llround((previous - offset) / m) - length / 2;
    const int64_t centre = std::llround((predicted - offset) / m) - length / 2;
    const auto oldest = static_cast<int64_t>(decimatedCount) - static_cast<int64_t>(decimatedMask) + 1;
    const auto newest = static_cast<int64_t>(decimatedCount) - 1;
    const int64_t searched = length + 2 * reach + 2;
    if (reference < oldest || centre - reach - 1 < oldest || centre + reach + 1 + length > newest ||
        length + searched > static_cast<int64_t>(aligning.Size())) {
        return predicted;
    }
    // The cycle around `previous`, then the stretch it is looked for in.
    float* x = aligning.Data();
    for (int64_t j = 0; j < length; ++j) x[j] = decimated[static_cast<uint32_t>(reference + j) & decimatedMask];
    float* y = x + length;
    for (int64_t j = 0; j < searched; ++j) y[j] = decimated[static_cast<uint32_t>(centre - reach - 1 + j) & decimatedMask];
    const auto n = static_cast<uint32_t>(length);
    const double eRef = DotProduct(x, x, n);
    if (!(eRef > 0.0)) return predicted;
    // scores[k]: the match shifted by k - reach - 1 from `predicted`.
    double scores[2 * kAlignReach + 3];
    double energy = DotProduct(y, y, n);
    for (int64_t k = 0; k < 2 * reach + 3; ++k) {
        if (k > 0) energy += static_cast<double>(y[k + length - 1]) * y[k + length - 1] - static_cast<double>(y[k - 1]) * y[k - 1];
        scores[k] = energy > 0.0 ? DotProduct(x, y + k, n) / std::sqrt(eRef * energy) : -1.0;
    }
    int64_t best = 1;
    for (int64_t k = 1; k <= 2 * reach + 1; ++k) {
        if (scores[k] > scores[best]) best = k;
    }
    const double below = scores[best - 1], here = scores[best], above = scores[best + 1];
    const double curvature = below - 2.0 * here + above;
    const double shift = curvature < 0.0 ? std::clamp(0.5 * (below - above) / curvature, -0.5, 0.5) : 0.0;
    return previous + (static_cast<double>(centre + best - reach - 1 - reference) + shift) * m;
}

// The input's mean power over [from, from + length), sample n standing for
// [n, n + 1): the samples at either end count by how much of them lies
// inside, so that a span of a period holds exactly one of a voice's pulses.
double LiveEngine::MeanPower(double from, double length) const {
    if (!(length > 0.0)) return 0.0;
    const double to = from + length;
    const auto first = static_cast<int64_t>(std::floor(from));
    const auto last = static_cast<int64_t>(std::ceil(to));
    double power = 0.0;
    for (int64_t n = first; n < last; ++n) {
        const double v = history[static_cast<uint32_t>(n) & historyMask];
        const double inside = std::min(to, static_cast<double>(n) + 1.0) - std::max(from, static_cast<double>(n));
        power += inside * v * v;
    }
    return power / length;
}

// The input's power around `at` (input time) under a triangle of the given
// half-width: for a voice of that period the same whatever its pulses'
// phase, and between pulses it interpolates their energies, so that power
// read at a point follows the voice's envelope there.
double LiveEngine::HatPower(double at, double halfWidth) const {
    // Rising from at - halfWidth up to at, falling after: on either side the
    // weighted sum is the sum of squares and their first moment about the
    // triangle's foot.
    const double foot = at - halfWidth, top = at + halfWidth;
    const auto first = static_cast<int64_t>(std::floor(foot)) + 1;
    const auto middle = static_cast<int64_t>(std::floor(at)) + 1;
    const auto last = static_cast<int64_t>(std::ceil(top));
    auto moments = [&](int64_t from, int64_t to, double& sum, double& moment) {
        // sum of v^2 and of (n - from) v^2 over [from, to), in the ring's
        // pieces, two samples at a time
        double s0[2] = {0.0, 0.0}, s1[2] = {0.0, 0.0};
        const float* x = history.Data();
        auto index = static_cast<uint32_t>(from) & historyMask;
        double j = 0.0;
        for (auto left = static_cast<uint32_t>(std::max<int64_t>(to - from, 0)); left > 0;) {
            const uint32_t piece = std::min(left, historyMask + 1 - index);
            const float* v = x + index;
            uint32_t k = 0;
#if defined(__SSE2__)
            __m128d sums = _mm_setzero_pd(), moments01 = _mm_setzero_pd(), moments23 = _mm_setzero_pd();
            __m128d j01 = _mm_set_pd(j + 1.0, j), j23 = _mm_set_pd(j + 3.0, j + 2.0);
            const __m128d four = _mm_set1_pd(4.0);
            for (; k + 4 <= piece; k += 4, j += 4.0) {
                const __m128 four32 = _mm_loadu_ps(v + k);
                const __m128d a = _mm_cvtps_pd(four32), b = _mm_cvtps_pd(_mm_movehl_ps(four32, four32));
                const __m128d a2 = _mm_mul_pd(a, a), b2 = _mm_mul_pd(b, b);
                sums = _mm_add_pd(sums, _mm_add_pd(a2, b2));
                moments01 = _mm_add_pd(moments01, _mm_mul_pd(j01, a2));
                moments23 = _mm_add_pd(moments23, _mm_mul_pd(j23, b2));
                j01 = _mm_add_pd(j01, four);
                j23 = _mm_add_pd(j23, four);
            }
            alignas(16) double lanes[2];
            _mm_store_pd(lanes, sums);
            s0[0] += lanes[0];
            s0[1] += lanes[1];
            _mm_store_pd(lanes, _mm_add_pd(moments01, moments23));
            s1[0] += lanes[0];
            s1[1] += lanes[1];
#endif
            for (; k + 2 <= piece; k += 2, j += 2.0) {
                const double a = static_cast<double>(v[k]) * v[k], b = static_cast<double>(v[k + 1]) * v[k + 1];
                s0[0] += a;
                s0[1] += b;
                s1[0] += j * a;
                s1[1] += (j + 1.0) * b;
            }
            if (k < piece) {
                const double a = static_cast<double>(v[k]) * v[k];
                s0[0] += a;
                s1[0] += j * a;
                j += 1.0;
            }
            left -= piece;
            index = 0;
        }
        sum = s0[0] + s0[1];
        moment = s1[0] + s1[1];
    };
    double risingSum = 0.0, risingMoment = 0.0, fallingSum = 0.0, fallingMoment = 0.0;
    moments(first, middle, risingSum, risingMoment);
    moments(middle, last, fallingSum, fallingMoment);
    const double rising = risingMoment + (static_cast<double>(first) - foot) * risingSum;
    const double falling = (top - static_cast<double>(middle)) * fallingSum - fallingMoment;
    return (rising + falling) / (halfWidth * halfWidth);
}

// The input's power the delay before `at` (output time), under a triangle
// of the given half-width (a voiced grain's period), from what has come in.
double LiveEngine::PowerAtDelay(double at, double halfWidth) const {
    const double width = std::max(1.0, halfWidth);
    return HatPower(std::min(at - delaySamples, static_cast<double>(now) - width), width);
}

// Before the grain is cut, where its weight will lie: between voiced grains
// about half the windows' difference after the centre.
double LiveEngine::ExpectedWeightAt() const {
    const Grain& g = current;
    return g.centre + 0.5 * (g.afterUnvoiced ? g.standsRight - g.standsLeft : g.right - g.left);
}

double LiveEngine::Random() {
    randomState ^= randomState << 13;
    randomState ^= randomState >> 17;
    randomState ^= randomState << 5;
    return static_cast<double>(randomState >> 8) / 16777216.0;  // [0, 1)
}

uint32_t LiveEngine::RandomHop() {
    return static_cast<uint32_t>(std::max(1.0, std::floor(unvoicedHop * (0.6 + 0.8 * Random()))));
}

// The grain after the current one: its place, and the windows' meeting.
// Every grain must be read whole by the time its window starts: its source
// lies up to half a period before the delay, so its window's left half-width
// plus t times its right one stays within the delay less that.
void LiveEngine::PlanNext() {
    const double p = pitchFactor, t = timbreFactor;
    const bool identity = p == 1.0f && t == 1.0f;
    next = Grain{};
    // The reading of where the grain will be cut from, about the delay back.
    const Reading reading = ReadingNear(current.centre + (voiced ? periodSamples / p : unvoicedHop) - delaySamples);
    next.voiced = reading.voiced && !identity;
    next.period = reading.period;
    next.spacing = next.voiced ? next.period / p : static_cast<double>(RandomHop());
    next.centre = current.centre + next.spacing;
    const double jitter = next.voiced && p != 1.0f ? kJitterReserve * next.period : 0.0;
    // Left half-width plus t times the right one.
    const double budget = std::max(static_cast<double>(delaySamples) - 3.0 - jitter, 2.0);
    if (next.voiced) {
        // Up to a period (over t) after the mark, the cycle's response to its
        // pulse, and some of the quiet before it: never as far as the pulse
        // before, which would bring the old period back. Where the delay
        // allows less, the left side gives way first, down to a quarter.
        const double ideal = next.period / t;
        next.widestRight = std::max(1.0, std::min(ideal, (budget - 0.25 * ideal) / t));
        next.widestLeft = std::max(1.0, std::min(kWidestBeforePulse * ideal, budget - t * next.widestRight));
    } else {
        next.widestLeft = next.widestRight = std::max(1.0, budget / (1.0 + t));
    }
    // Where the two windows can overlap between the centres, one falls
    // while the other rises across all of it and they sum to one (raised,
    // across the whole spacing; lowered, in the quiet before the next
    // pulse, the waveform kept whole up to there). Where they cannot, a gap
    // opens between them, and each ends in a short ramp so that the grain
    // keeps its cycle's tail at full level.
    const double from = std::max(current.centre, next.centre - next.widestLeft);
    const double to = std::min(next.centre, current.centre + current.widestRight);
    if (to - from >= 1.0) {
        current.right = to - current.centre;
        current.fadeOut = to - from;
        next.left = next.centre - from;
        next.fadeIn = to - from;
    } else {
        const double ramp = std::max(1.0, std::min(kGapRampSeconds * sampleRate, 0.25 * next.period / timbreFactor));
        current.right = current.widestRight;
        current.fadeOut = std::min(ramp, current.right);
        next.left = next.widestLeft;
        next.fadeIn = std::min(ramp, next.left);
    }
    const double meet = to - from >= 1.0 ? 0.5 * (from + to)
                                         : 0.5 * (current.centre + current.right + next.centre - next.left);
    current.standsRight = meet - current.centre;
    next.standsLeft = next.centre - meet;
    next.afterUnvoiced = !current.voiced;
}

// Where in the input the current grain is centred. Unvoiced, and at p = 1,
// exactly the delay back; voiced, the analysis mark nearest that, so that
// successive grains lie whole periods apart in the input.
double LiveEngine::GrainSource() {
    // A voiced window reaches further after its mark than before it, so the
    // grain's weight lies after its centre; read t times faster (voiced or
    // not), its middle (output time) also stands for its source span's
    // middle (input time), off by (1 - t) times half the windows' difference. Both are taken back
    // here so that the voice keeps its delay: the first by half that
    // difference, as the tone bursts measure it (half again overshoots).
    // (A grain that starts at its top, where the copy hands over, continues
    // the delayed input exactly.)
    const double weightAfter = current.voiced && pitchFactor != 1.0f ? 0.5 : 0.0;
    const double offCentre = current.left > 0.0 ? 0.5 * (current.right - current.left) : 0.0;
    const double target = current.centre - delaySamples + (weightAfter + 1.0 - timbreFactor) * offCentre;
    const double latest = current.centre - current.left - timbreFactor * current.right - 2.0;
    if (!current.voiced || pitchFactor == 1.0f) {
        markValid = false;
        sourceDebt = 0.0;
        return std::min(target, latest);
    }
    const double period = current.period;
    auto pulled = [&](double predicted) {
        const double aligned = AlignedMark(predicted - period, predicted, period);
        return aligned + kMarkPull * (PulseNear(aligned, period / 8.0) - aligned);
    };
    if (!markValid) {
        mark = PulseNear(target, 0.5 * period);
        if (mark > target) mark -= period;
        markValid = true;
    }
    // `mark` stays the last mark at or before the target.
    double after = pulled(mark + period);
    while (after <= target) {
        mark = after;
        after = pulled(mark + period);
    }
    // Between the marks either side, by chance in proportion to nearness:
    // on average the grain comes from exactly the delay back, even where the
    // pitch locks the marks' phase to the grains' (at p = 0.5 every grain
    // would otherwise come from the same side).
    // What earlier choices left over, early or late, leans the chance
    // against it, so that chance alone does not drift the delay either.
    const double between = std::max(after - mark, 1.0);
    const double towardsAfter = std::clamp((target - mark - 0.5 * sourceDebt) / between, 0.0, 1.0);
    double source = mark;
    // Where one of the two cycles is all but silent and the delay's is not
    // (a burst's edge), the other serves: a silent grain would leave its
    // whole spacing silent.
    const double wanted = PowerAtDelay(ExpectedWeightAt(), period);
    const bool afterQuiet = MeanPower(after, period) < kQuietShare * wanted;
    const bool markQuiet = MeanPower(mark, period) < kQuietShare * wanted;
    if (markQuiet && afterQuiet && MeanPower(mark - period, period) >= kQuietShare * wanted) {
        // Both past a burst's end: the last cycle there was.
        sourceDebt = 0.0;
        return std::min(mark - period, latest);
    }
    const bool takeAfter = markQuiet != afterQuiet ? markQuiet : Random() < towardsAfter;
    if (takeAfter) {
        // The later mark may lie past what the window lets the grain read
        // in time; the grain then ends sooner (in a short ramp), unless that
        // would leave it under half its reach, where the earlier mark serves.
        const double reach = (current.centre - current.left - after - 2.0) / timbreFactor;
        if (after <= latest) {
            source = after;
        } else if (reach >= kShortestReach * current.right) {
            source = after;
            current.right = reach;
            current.fadeOut = std::min(std::max(1.0, std::min(kGapRampSeconds * sampleRate, 0.25 * period / timbreFactor)), reach);
        }
    }
    sourceDebt = std::clamp(sourceDebt + source - target, -2.0 * between, 2.0 * between);
    return std::min(source, current.centre - current.left - timbreFactor * current.right - 2.0);
}

// Adds the current grain into the output: window halves of its half-widths
// (unvoiced ones sum to one where they meet), the source read t times faster
// than it was recorded (cubic Hermite between samples). A grain that changes
// the pitch or the formants is scaled to the input's power where it was cut
// (see Gain); one that passes the input through is left as it is.
void LiveEngine::LayGrain(double source) {
    const Grain& g = current;
    const double t = timbreFactor;
    Cut cut;
    CutGrain(g, source, grainSamples, cut);
    if (cut.count == 0) return;
    double endN = g.centre + g.right;
    // Lowered, where the delay leaves the windows too short to meet, the gap
    // between them is filled with the quiet before the next pulse again: the
    // end of the grain's own span, read once more from further back, rising
    // as the grain falls and falling as the next one rises. (A silent gap
    // reads as a spectral jump at every cycle.) The fill is part of what the
    // grain adds: its energy and weight count in the grain's, under one gain.
    if (Filled()) {
        Grain fill;
        fill.centre = g.centre + g.right;
        fill.left = fill.fadeIn = g.fadeOut;
        fill.right = next.centre - next.left + next.fadeIn - fill.centre;
        fill.fadeOut = next.fadeIn;
        Cut fillCut;
        CutGrain(fill, source + t * (g.right - fill.right), fillSamples, fillCut);
        AddFill(cut, fillCut);
        endN = std::max(endN, static_cast<double>(cut.first + cut.count));
    }
    const auto firstN = static_cast<double>(cut.first);
    const uint32_t count = cut.count;
    const double energy = cut.energy, weighted = cut.weighted;
    double gain = 1.0;
    if (g.voiced || t != 1.0) {
        lastShapedEnd = std::max(lastShapedEnd, endN);
        // The energy the grain adds to the output is its own and twice its
        // product with what the grains before left where they overlap: a
        // quadratic in the gain, whose weight in time lies where both lie.
        // So what overlapping grains add or cancel moves neither the level
        // nor the output's energy in time.
        // The grains before end by this one's centre: only up to there is
        // there anything to overlap.
        double overlap = 0.0, weightedOverlap = 0.0;
        const auto overlapping = static_cast<uint32_t>(std::clamp(std::ceil(g.centre - firstN) + 1.0, 0.0, static_cast<double>(count)));
        ForSummed(static_cast<uint64_t>(firstN), overlapping, [&](double* sum, const double* v, uint32_t length, uint32_t offset) {
            double o = 0.0, wo = 0.0;
            uint32_t i = 0;
#if defined(__SSE2__)
            __m128d o2 = _mm_setzero_pd(), wo2 = _mm_setzero_pd();
            __m128d positions = _mm_set_pd(offset + 1.0, offset);
            const __m128d two = _mm_set1_pd(2.0);
            for (; i + 2 <= length; i += 2) {
                const __m128d product = _mm_mul_pd(_mm_loadu_pd(v + i), _mm_loadu_pd(sum + i));
                o2 = _mm_add_pd(o2, product);
                wo2 = _mm_add_pd(wo2, _mm_mul_pd(positions, product));
                positions = _mm_add_pd(positions, two);
            }
            alignas(16) double lanes[2];
            _mm_store_pd(lanes, o2);
            o = lanes[0] + lanes[1];
            _mm_store_pd(lanes, wo2);
            wo = lanes[0] + lanes[1];
#endif
            for (; i < length; ++i) {
                const double product = v[i] * sum[i];
                o += product;
                wo += (offset + i) * product;
            }
            overlap += o;
            weightedOverlap += wo;
        });
        // The grain stands for the output between the weight points either
        // side (the next one's taken a spacing on): under a triangle over
        // them, the grains' shares sum to one and their weight points to
        // the time, so the output's energy centre is the input's exactly
        // the delay later. The input's power is read the delay before the
        // triangle's centroid, under a triangle of a period when voiced (the
        // same whatever the pulses' phase), of 0.7 of the share's width when
        // not (the narrowest that keeps a rectangular burst's edges in place
        // read t times faster or slower: 0.5 left them 1 ms off), and scaled
        // by its area. After grains that passed the input as it is, the
        // share starts where their windows meet this one's.
        auto before = [&](double weightAt) {
            return g.afterUnvoiced && t == 1.0 ? 2.0 * (g.centre - g.standsLeft) - weightAt
                   : weightBefore > 0.0        ? std::min(weightBefore, weightAt)
                                               : weightAt - g.spacing;
        };
        auto after = [&](double weightAt) { return weightAt + std::max(next.centre - g.centre, 1.0); };
        auto powerAt = [&](double weightAt) {
            const double width = after(weightAt) - before(weightAt);
            return PowerAtDelay((before(weightAt) + weightAt + after(weightAt)) / 3.0, g.voiced ? g.period : 0.7 * width);
        };
        auto wantedAt = [&](double weightAt, double power) { return power * 0.5 * (after(weightAt) - before(weightAt)); };
        auto gainFor = [&](double wanted) {
            return std::clamp((std::sqrt(overlap * overlap + energy * wanted) - overlap) / energy, kLeastGain, kMostGain);
        };
        if (energy > 0.0) {
            // Where what it adds lies depends on the gain a little: taken
            // from the power the grain before carried, then read there.
            const double own = firstN + weighted / energy;
            gain = gainFor(wantedAt(own, lastPower > 0.0 ? lastPower : powerAt(own)));
            const double added = gain * gain * energy + 2.0 * gain * overlap;
            const double addedWeight = gain * gain * weighted + 2.0 * gain * weightedOverlap;
            const double weightAt = added > 0.0 ? std::clamp(firstN + addedWeight / added, firstN, endN) : own;
            lastPower = powerAt(weightAt);
            const double wanted = wantedAt(weightAt, lastPower);
            gain = gainFor(wanted);
            // A grain that cannot carry its share (nearly silent at a
            // burst's edge read t times faster or slower) leaves the rest to
            // the next one; one that carries more takes it from the next.
            const double carried = wanted > 0.0 ? std::clamp((gain * gain * energy + 2.0 * gain * overlap) / wanted, 0.0, 1.0) : 1.0;
            weightBefore = before(weightAt) + carried * (weightAt - before(weightAt));
        } else {
            weightBefore = g.centre;
        }
    }
    ForSummed(static_cast<uint64_t>(firstN), count, [gain](double* sum, const double* v, uint32_t length, uint32_t) {
        for (uint32_t i = 0; i < length; ++i) sum[i] += gain * v[i];
    });
}

// Whether a gap opens between the current grain and the next, both voiced.
bool LiveEngine::Filled() const {
    return current.voiced && next.voiced && next.centre - next.left - (current.centre + current.right) >= 1.0;
}

// Cuts a grain from the input into `buffer` (what it covers, its energy and
// first moment in `cut`).
void LiveEngine::CutGrain(const Grain& g, double source, AlignedBuffer<double>& buffer, Cut& cut) {
    const double t = timbreFactor;
    const float* x = history.Data();
    const double firstN = std::max(std::ceil(g.centre - g.left), static_cast<double>(now));
    const double endN = g.centre + g.right;
    cut.first = static_cast<uint64_t>(firstN);
    cut.count = 0;
    cut.energy = cut.weighted = 0.0;
    if (firstN >= endN) return;
    double* values = buffer.Data();
    const auto capacity = static_cast<uint32_t>(buffer.Size());
    uint32_t count = 0;
    // The grain's energy, and its first moment about its first sample.
    double energy = 0.0, weighted = 0.0;
    auto segment = [&](double from, double to, double angleAtFrom, double step) {
        // Samples with from <= n - centre < to, window 0.5 (1 + cos(angle)),
        // the angle angleAtFrom at `from` and `step` more each sample.
        if (to <= from) return;
        const double start = std::max(std::ceil(g.centre + from), firstN);
        const double angle = angleAtFrom + (start - g.centre - from) * step;
        // (The flat middle needs no sines.)
        double c = 1.0, s = 0.0, cs = 1.0, ss = 0.0;
        if (step != 0.0 || angle != 0.0) {
            c = std::cos(angle);
            s = std::sin(angle);
            cs = std::cos(step);
            ss = std::sin(step);
        }
        const double end = g.centre + to;
        if (t == 1.0) {
            // Read at the input's pace: the same fraction between samples
            // throughout, so the interpolation is four fixed weights.
            const double position = source + (start - g.centre);
            const double floorPos = std::floor(position);
            const double f = position - floorPos;
            const double w0 = ((-0.5 * f + 1.0) * f - 0.5) * f, w1 = (1.5 * f - 2.5) * f * f + 1.0;
            const double w2 = ((-1.5 * f + 2.0) * f + 0.5) * f, w3 = (0.5 * f - 0.5) * f * f;
            auto i = static_cast<uint32_t>(static_cast<int64_t>(floorPos));
            for (double n = start; n < end && count < capacity; n += 1.0, ++i) {
                const double sample = w0 * x[(i - 1) & historyMask] + w1 * x[i & historyMask] +
                                      w2 * x[(i + 1) & historyMask] + w3 * x[(i + 2) & historyMask];
                const double v = 0.5 * (1.0 + c) * sample;
                energy += v * v;
                weighted += count * (v * v);
                values[count++] = v;
                const double nc = c * cs - s * ss;
                s = s * cs + c * ss;
                c = nc;
            }
            return;
        }
        // t samples on per output sample: the whole index and the fraction
        // carried along (no floor per sample). Two samples at a time, each
        // with its own window rotation by twice the step, so that neither
        // chain waits on the other.
        const double position = source + t * (start - g.centre);
        const double floorPos = std::floor(position);
        const double length = std::ceil(end - start);
        const auto samples = static_cast<uint32_t>(std::min(std::max(length, 0.0), static_cast<double>(capacity - count)));
        auto i0 = static_cast<uint32_t>(static_cast<int64_t>(floorPos));
        double f0 = position - floorPos;
        uint32_t i1 = i0;
        double f1 = f0 + t;
        const auto carry1 = static_cast<uint32_t>(f1);
        i1 += carry1;
        f1 -= carry1;
        auto read = [&](uint32_t i, double f) {
            const double x0 = x[(i - 1) & historyMask], x1 = x[i & historyMask];
            const double x2 = x[(i + 1) & historyMask], x3 = x[(i + 2) & historyMask];
            const double k1 = 0.5 * (x2 - x0);
            const double k2 = x0 - 2.5 * x1 + 2.0 * x2 - 0.5 * x3;
            const double k3 = 0.5 * (x3 - x0) + 1.5 * (x1 - x2);
            return ((k3 * f + k2) * f + k1) * f + x1;
        };
        const double twoT = 2.0 * t;
        auto advance = [&] {
            f0 += twoT;
            f1 += twoT;
            const auto whole0 = static_cast<uint32_t>(f0), whole1 = static_cast<uint32_t>(f1);
            i0 += whole0;
            f0 -= whole0;
            i1 += whole1;
            f1 -= whole1;
        };
        double c1 = c * cs - s * ss, s1 = s * cs + c * ss;
        const double cs2 = cs * cs - ss * ss, ss2 = 2.0 * ss * cs;
        double energy0 = 0.0, energy1 = 0.0;
        double* into = values + count;
        uint32_t k = 0;
#if defined(__SSE2__)
        if (samples >= 2) {
            // The source span in one piece, as doubles: each pair of
            // neighbours one load.
            const uint32_t firstIndex = i0 - 1;
            const auto spanLength = std::min(static_cast<uint32_t>(t * samples) + 8, static_cast<uint32_t>(sourceSamples.Size()));
            double* copied = sourceSamples.Data();
            for (uint32_t j = 0; j < spanLength; ++j) copied[j] = x[(firstIndex + j) & historyMask];
            // The two samples side by side: sample k in the low lane.
            __m128d cosines = _mm_set_pd(c1, c), sines = _mm_set_pd(s1, s);
            const __m128d rotateCos = _mm_set1_pd(cs2), rotateSin = _mm_set1_pd(ss2);
            const __m128d half = _mm_set1_pd(0.5), one = _mm_set1_pd(1.0);
            const __m128d two = _mm_set1_pd(2.0), twoAndHalf = _mm_set1_pd(2.5), oneAndHalf = _mm_set1_pd(1.5);
            __m128d laneEnergies = _mm_setzero_pd(), laneWeighted = _mm_setzero_pd();
            __m128d positions = _mm_set_pd(count + 1.0, count + 0.0);
            const __m128d twoSamples = _mm_set1_pd(2.0);
            for (; k + 2 <= samples; k += 2) {
                const double* at0 = copied + (i0 - firstIndex - 1);
                const double* at1 = copied + (i1 - firstIndex - 1);
                const __m128d low0 = _mm_loadu_pd(at0), low1 = _mm_loadu_pd(at1);
                const __m128d high0 = _mm_loadu_pd(at0 + 2), high1 = _mm_loadu_pd(at1 + 2);
                const __m128d x0 = _mm_unpacklo_pd(low0, low1), x1 = _mm_unpackhi_pd(low0, low1);
                const __m128d x2 = _mm_unpacklo_pd(high0, high1), x3 = _mm_unpackhi_pd(high0, high1);
                const __m128d f = _mm_set_pd(f1, f0);
                const __m128d k1 = _mm_mul_pd(half, _mm_sub_pd(x2, x0));
                const __m128d k2 = _mm_sub_pd(_mm_add_pd(_mm_sub_pd(x0, _mm_mul_pd(twoAndHalf, x1)), _mm_mul_pd(two, x2)),
                                              _mm_mul_pd(half, x3));
                const __m128d k3 = _mm_add_pd(_mm_mul_pd(half, _mm_sub_pd(x3, x0)), _mm_mul_pd(oneAndHalf, _mm_sub_pd(x1, x2)));
                const __m128d read2 = _mm_add_pd(
                    _mm_mul_pd(_mm_add_pd(_mm_mul_pd(_mm_add_pd(_mm_mul_pd(k3, f), k2), f), k1), f), x1);
                const __m128d v = _mm_mul_pd(_mm_mul_pd(half, _mm_add_pd(one, cosines)), read2);
                _mm_storeu_pd(into + k, v);
                const __m128d square = _mm_mul_pd(v, v);
                laneEnergies = _mm_add_pd(laneEnergies, square);
                laneWeighted = _mm_add_pd(laneWeighted, _mm_mul_pd(positions, square));
                positions = _mm_add_pd(positions, twoSamples);
                const __m128d nextCos = _mm_sub_pd(_mm_mul_pd(cosines, rotateCos), _mm_mul_pd(sines, rotateSin));
                sines = _mm_add_pd(_mm_mul_pd(sines, rotateCos), _mm_mul_pd(cosines, rotateSin));
                cosines = nextCos;
                advance();
            }
            alignas(16) double lanes[2];
            _mm_store_pd(lanes, laneEnergies);
            energy0 = lanes[0];
            energy1 = lanes[1];
            _mm_store_pd(lanes, laneWeighted);
            weighted += lanes[0] + lanes[1];
            _mm_store_pd(lanes, cosines);
            c = lanes[0];
        }
#endif
        for (; k + 2 <= samples; k += 2) {
            const double v0 = 0.5 * (1.0 + c) * read(i0, f0);
            const double v1 = 0.5 * (1.0 + c1) * read(i1, f1);
            into[k] = v0;
            into[k + 1] = v1;
            energy0 += v0 * v0;
            energy1 += v1 * v1;
            weighted += (count + k) * (v0 * v0) + (count + k + 1.0) * (v1 * v1);
            const double nc = c * cs2 - s * ss2;
            s = s * cs2 + c * ss2;
            c = nc;
            const double nc1 = c1 * cs2 - s1 * ss2;
            s1 = s1 * cs2 + c1 * ss2;
            c1 = nc1;
            advance();
        }
        if (k < samples) {
            const double v0 = 0.5 * (1.0 + c) * read(i0, f0);
            weighted += (count + k) * (v0 * v0);
            into[k++] = v0;
            energy0 += v0 * v0;
        }
        count += samples;
        energy += energy0 + energy1;
    };
    const double fadeIn = std::max(g.fadeIn, 1e-9), fadeOut = std::max(g.fadeOut, 1e-9);
    segment(-g.left, fadeIn - g.left, -kPi, kPi / fadeIn);
    segment(fadeIn - g.left, g.right - fadeOut, 0.0, 0.0);
    segment(g.right - fadeOut, g.right, 0.0, kPi / fadeOut);
    cut.count = count;
    cut.energy = energy;
    cut.weighted = weighted;
}

// Adds the fill, at kFillLevel, into the grain's cut (after which it lies),
// the cut's energy and first moment following.
void LiveEngine::AddFill(Cut& cut, const Cut& fillCut) {
    double* values = grainSamples.Data();
    const double* fill = fillSamples.Data();
    const auto capacity = static_cast<uint32_t>(grainSamples.Size());
    if (fillCut.count == 0 || fillCut.first < cut.first || fillCut.first - cut.first >= capacity) return;
    const auto offset = static_cast<uint32_t>(fillCut.first - cut.first);
    for (uint32_t i = cut.count; i < offset; ++i) values[i] = 0.0;
    const uint32_t end = std::min(offset + fillCut.count, capacity);
    for (uint32_t i = offset; i < end; ++i) {
        const double before = i < cut.count ? values[i] : 0.0;
        const double after = before + kFillLevel * fill[i - offset];
        const double added = after * after - before * before;
        cut.energy += added;
        cut.weighted += i * added;
        values[i] = after;
    }
    cut.count = std::max(cut.count, end);
}


// Calls what(sum, values, length, offset) over the output sum from output
// time `first` on, for `count` of the grain's samples, in the ring's pieces.
template <typename What>
void LiveEngine::ForSummed(uint64_t first, uint32_t count, What what) {
    double* sum = summed.Data();
    const double* values = grainSamples.Data();
    auto at = static_cast<uint32_t>(first) & summedMask;
    for (uint32_t done = 0; done < count;) {
        const uint32_t piece = std::min(count - done, summedMask + 1 - at);
        what(sum + at, values + done, piece, done);
        done += piece;
        at = 0;
    }
}

}  // namespace sondrell
