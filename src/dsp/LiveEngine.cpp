#include "dsp/LiveEngine.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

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
// Share of a mark's distance to the energy peak near it that the mark moves
// by: marks follow the cycles' phase without taking on their jitter.
constexpr double kMarkPull = 0.3;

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
    LowPassSection(cutoffHz, sampleRate, 0.54119610, biquad[0]);
    LowPassSection(cutoffHz, sampleRate, 1.30656296, biquad[1]);
    for (auto& state : biquadState) state[0] = state[1] = 0.0;
    decimationPhase = 0;
    decimatedCount = 0;
    trackPhase = 0;
    longestLag = std::max<uint32_t>(3, static_cast<uint32_t>(std::ceil(trackerRate / kLowestPitchHz)));
    shortestLag = std::max<uint32_t>(2, static_cast<uint32_t>(trackerRate / kHighestPitchHz));
    window = std::max<uint32_t>(4, static_cast<uint32_t>(std::lround(0.012 * trackerRate)));
    trackEvery = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(0.003 * trackerRate)));
    const uint32_t span = window + longestLag + 2;
    // The marks look back past the delay and a period and a bit more.
    const uint32_t decimatedSize = PowerOfTwoAtLeast(span + 4ull * longestLag + delaySamples / decimation + 16);
    decimated.Allocate(decimatedSize);
    decimatedMask = decimatedSize - 1;
    differences.Allocate(longestLag + 2);
    energies.Allocate(decimatedSize + 1);

    // A grain reads at most a delay, a period and twice its widest window
    // (itself under the delay) behind the newest sample.
    const uint64_t longestPeriod = static_cast<uint64_t>(std::ceil(sampleRate / kLowestPitchHz));
    const uint32_t historySize = PowerOfTwoAtLeast(4ull * delaySamples + 3 * longestPeriod + 64);
    history.Allocate(historySize);
    historyMask = historySize - 1;
    const uint32_t summedSize = PowerOfTwoAtLeast(2ull * delaySamples + 64);
    summed.Allocate(summedSize);
    summedMask = summedSize - 1;
    grainSamples.Allocate(delaySamples + 8);

    voiced = false;
    periodSamples = 0.0;
    unvoicedHop = std::max(1.0, delaySamples / 5.0);
    randomState = 0x9e3779b9u;
    markValid = false;
    mark = 0.0;
    current = Grain{};
    next = Grain{};
    current.widest = 0.0;
}

void LiveEngine::SetTimbreFactor(float factor) { timbreFactor = LimitFactor(factor); }

void LiveEngine::Release() {
    history.Release();
    summed.Release();
    grainSamples.Release();
    decimated.Release();
    differences.Release();
    energies.Release();
    delaySamples = 0;
    now = 0;
}

void LiveEngine::Process(const float* input, float* output, uint32_t count) {
    if (history.Size() == 0) {
        for (uint32_t i = 0; i < count; ++i) output[i] = input[i];
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // input[i] is read before output[i] is written: in place is exact.
        const float sample = input[i];
        history[static_cast<uint32_t>(now) & historyMask] = sample;
        Decimate(sample);
        while (current.centre - current.left <= static_cast<double>(now)) {
            PlanNext();
            LayGrain(GrainSource());
            current = next;
        }
        double& out = summed[static_cast<uint32_t>(now) & summedMask];
        output[i] = static_cast<float>(std::clamp(out, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
        out = 0.0;
        ++now;
    }
}

void LiveEngine::Decimate(float sample) {
    double x = sample;
    for (int s = 0; s < 2; ++s) {
        const double* c = biquad[s];
        double* z = biquadState[s];
        const double y = c[0] * x + z[0];
        z[0] = c[1] * x - c[3] * y + z[1];
        z[1] = c[2] * x - c[4] * y;
        x = y;
    }
    if (++decimationPhase < decimation) return;
    decimationPhase = 0;
    // Limited so that huge finite input keeps every square and sum finite.
    decimated[static_cast<uint32_t>(decimatedCount) & decimatedMask] =
        static_cast<float>(std::clamp(x, -1.0e30, 1.0e30));
    ++decimatedCount;
    if (++trackPhase < trackEvery) return;
    trackPhase = 0;
    Track();
}

// The normalised difference of the newest `window` decimated samples against
// those each lag earlier; the first clear dip is the period.
void LiveEngine::Track() {
    const uint32_t span = window + longestLag;
    if (decimatedCount < span) return;
    const uint64_t first = decimatedCount - span;
    auto at = [&](uint32_t j) { return static_cast<double>(decimated[static_cast<uint32_t>(first + j) & decimatedMask]); };
    double* e = energies.Data();
    e[0] = 0.0;
    for (uint32_t j = 0; j < span; ++j) e[j + 1] = e[j] + at(j) * at(j);
    const uint32_t ref = span - window;
    const double eRef = e[span] - e[ref];
    if (!(eRef > 1e-20 * window)) {
        voiced = false;
        return;
    }
    double* d = differences.Data();
    double running = 0.0;
    uint32_t best = 0;
    const double dip = voiced ? kStayVoicedDip : kVoicedDip;
    // The first lag whose cumulative-mean-normalised difference,
    // d[lag] * lag / sum(d[1..lag]), dips below the threshold.
    d[0] = 0.0;
    for (uint32_t lag = 1; lag <= longestLag; ++lag) {
        double cross = 0.0;
        for (uint32_t j = ref; j < span; ++j) cross += at(j) * at(j - lag);
        const double eLag = e[span - lag] - e[ref - lag];
        d[lag] = std::max(0.0, eRef + eLag - 2.0 * cross);
        running += d[lag];
        if (lag < shortestLag || best != 0) continue;
        const double normalised = running > 0.0 ? d[lag] * lag / running : 1.0;
        if (normalised < dip) best = lag;
    }
    if (best == 0) {
        voiced = false;
        return;
    }
    // Down to the dip's bottom (the normalisation's running sum changes
    // little across a dip, so the raw difference decides).
    while (best + 1 < longestLag && d[best + 1] < d[best]) ++best;
    double lag = best;
    if (best > 1 && best < longestLag) {
        const double curvature = d[best - 1] - 2.0 * d[best] + d[best + 1];
        if (curvature > 0.0) lag += std::clamp(0.5 * (d[best - 1] - d[best + 1]) / curvature, -0.5, 0.5);
    }
    voiced = true;
    periodSamples = RefinePeriod(lag * decimation);
}

// The full-rate difference of the newest samples against those `lag` earlier.
double LiveEngine::Difference(uint32_t lag, uint32_t length) const {
    const float* x = history.Data();
    const auto end = static_cast<uint32_t>(now) + 1;
    double sum = 0.0;
    for (uint32_t n = end - length; n != end; ++n) {
        const double step = static_cast<double>(x[n & historyMask]) - x[(n - lag) & historyMask];
        sum += step * step;
    }
    return sum;
}

// The decimated period put on the full-rate grid: down the full-rate
// difference from the nearest whole lag, then a parabola through the bottom.
double LiveEngine::RefinePeriod(double lag) const {
    if (decimation == 1) return lag;
    const auto length = static_cast<uint32_t>(
        std::clamp<double>(std::min(lag, 0.006 * sampleRate), 8.0, static_cast<double>(historyMask / 4)));
    auto whole = static_cast<uint32_t>(std::lround(lag));
    double centre = Difference(whole, length);
    double below = Difference(whole - 1, length);
    double above = Difference(whole + 1, length);
    for (uint32_t steps = 0; steps <= decimation; ++steps) {
        if (below < centre && whole > 2) {
            --whole;
            above = centre;
            centre = below;
            below = Difference(whole - 1, length);
        } else if (above < centre) {
            ++whole;
            below = centre;
            centre = above;
            above = Difference(whole + 1, length);
        } else {
            break;
        }
    }
    const double curvature = below - 2.0 * centre + above;
    const double shift = curvature > 0.0 ? std::clamp(0.5 * (below - above) / curvature, -0.5, 0.5) : 0.0;
    return whole + shift;
}

// The input time of the strongest cycle peak of the tracker's copy within
// halfSpan of `at` (what of it is at hand); `at` itself where none is.
double LiveEngine::PulseNear(double at, double halfSpan) const {
    const double m = decimation;
    // Decimated sample i holds input time i * m + m - 1.
    const double lowest = std::max(std::ceil((at - halfSpan - (m - 1.0)) / m),
                                   static_cast<double>(decimatedCount) - decimatedMask + 1.0);
    const double highest = std::min(std::floor((at + halfSpan - (m - 1.0)) / m), static_cast<double>(decimatedCount) - 2.0);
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
    return static_cast<double>(best) * m + m - 1.0;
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
    next.voiced = voiced && !identity;
    next.period = periodSamples;
    next.spacing = next.voiced ? next.period / p : static_cast<double>(RandomHop());
    next.centre = current.centre + next.spacing;
    const double jitter = next.voiced && p != 1.0f ? 0.5 * next.period : 0.0;
    double widest = std::max((static_cast<double>(delaySamples) - 3.0 - jitter) / (1.0 + t), 1.0);
    if (next.voiced) widest = std::min(widest, next.period / t);
    next.widest = widest;
    // A voiced grain spans up to two periods (over t) whatever the spacing:
    // lowered, gaps open between grains; raised, several overlap. Unvoiced
    // grains reach their neighbours' centres, where two such windows sum to
    // one.
    if (current.voiced) {
        current.right = std::min(current.widest, current.spacing);
    } else {
        current.right = std::min({next.spacing, current.widest, next.voiced ? current.widest : next.widest});
    }
    next.left = std::min(next.spacing, next.widest);
    if (!next.voiced && !current.voiced) next.left = current.right;
}

// Where in the input the current grain is centred. Unvoiced, and at p = 1,
// exactly the delay back; voiced, the analysis mark nearest that, so that
// successive grains lie whole periods apart in the input.
double LiveEngine::GrainSource() {
    const double target = current.centre - delaySamples;
    const double latest = current.centre - current.left - timbreFactor * current.right - 2.0;
    if (!current.voiced || pitchFactor == 1.0f) {
        markValid = false;
        return std::min(target, latest);
    }
    const double period = current.period;
    auto pulled = [&](double predicted) {
        return predicted + kMarkPull * (PulseNear(predicted, period / 8.0) - predicted);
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
    const double towardsAfter = (target - mark) / std::max(after - mark, 1.0);
    const double source = Random() < towardsAfter && after <= latest ? after : mark;
    return std::min(source, latest);
}

// Adds the current grain into the output: window halves of its half-widths
// (unvoiced ones sum to one where they meet), the source read t times faster
// than it was recorded (cubic Hermite between samples). A grain that changes
// the pitch or the formants is scaled to the input's power where it was cut
// (see Gain); one that passes the input through is left as it is.
void LiveEngine::LayGrain(double source) {
    const Grain& g = current;
    const double t = timbreFactor;
    const float* x = history.Data();
    auto read = [&](double position) {
        const double floorPos = std::floor(position);
        const double f = position - floorPos;
        const auto i = static_cast<uint32_t>(static_cast<int64_t>(floorPos));
        const double x1 = x[i & historyMask];
        if (f == 0.0) return x1;
        const double x0 = x[(i - 1) & historyMask], x2 = x[(i + 1) & historyMask], x3 = x[(i + 2) & historyMask];
        const double c1 = 0.5 * (x2 - x0);
        const double c2 = x0 - 2.5 * x1 + 2.0 * x2 - 0.5 * x3;
        const double c3 = 0.5 * (x3 - x0) + 1.5 * (x1 - x2);
        return ((c3 * f + c2) * f + c1) * f + x1;
    };
    const double firstN = std::max(std::ceil(g.centre - g.left), static_cast<double>(now));
    const double endN = g.centre + g.right;
    if (firstN >= endN) return;
    double* values = grainSamples.Data();
    const auto capacity = static_cast<uint32_t>(grainSamples.Size());
    uint32_t count = 0;
    double energy = 0.0;
    auto half = [&](double from, double to, double halfWidth) {
        // Samples with from <= n - centre < to, window 0.5 (1 + cos(pi (n - centre) / halfWidth)).
        if (halfWidth <= 0.0) return;
        const double start = std::max(std::ceil(g.centre + from), firstN);
        const double step = kPi / halfWidth;
        const double angle = (start - g.centre) * step;
        double c = std::cos(angle), s = std::sin(angle);
        const double cs = std::cos(step), ss = std::sin(step);
        for (double n = start; n < g.centre + to && count < capacity; n += 1.0) {
            const double v = 0.5 * (1.0 + c) * read(source + t * (n - g.centre));
            values[count++] = v;
            energy += v * v;
            const double nc = c * cs - s * ss;
            s = s * cs + c * ss;
            c = nc;
        }
    };
    half(-g.left, 0.0, g.left);
    half(0.0, g.right, g.right);

    double gain = 1.0;
    if (g.voiced || t != 1.0) {
        // The power the grain should carry: the input's mean power over one
        // period at its source (over its own source span when unvoiced),
        // times the output samples the grain stands for.
        const double span = g.voiced ? g.period : t * (g.left + g.right);
        const double from = g.voiced ? source - 0.5 * g.period : source - t * g.left;
        double power = 0.0;
        const auto first = static_cast<int64_t>(std::ceil(from));
        const auto last = static_cast<int64_t>(std::floor(from + span));
        for (int64_t n = first; n < last; ++n) {
            const double v = x[static_cast<uint32_t>(n) & historyMask];
            power += v * v;
        }
        power /= std::max(1.0, static_cast<double>(last - first));
        const double stands = g.voiced ? g.period / pitchFactor : 0.5 * (g.left + g.right);
        if (energy > 0.0) gain = std::clamp(std::sqrt(power * stands / energy), 0.25, 4.0);
    }
    double* out = summed.Data();
    auto n = static_cast<uint64_t>(firstN);
    for (uint32_t i = 0; i < count; ++i, ++n) out[static_cast<uint32_t>(n) & summedMask] += gain * values[i];
}

}  // namespace sondrell
