#include "dsp/RaisingEngine.h"

#include <array>
#include <cmath>
#include <cstring>

namespace sondrell {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

// The pitch factors the engine is built for; anything else (including NaN)
// is limited to this range so the analysis hop stays between S/8 and S/4.
constexpr double kMinStretch = 1.0;
constexpr double kMaxStretch = 2.0;

using ArcsineArray = std::array<float, RaisingEngine::kArcsineSteps + 1>;

ArcsineArray MakeArcsineTable() {
    ArcsineArray table{};
    for (uint32_t i = 0; i <= RaisingEngine::kArcsineSteps; ++i) {
        table[i] = static_cast<float>(std::asin(static_cast<double>(i) / RaisingEngine::kArcsineSteps));
    }
    return table;
}

double LimitStretch(float factor) {
    const double p = factor;
    if (!(p >= kMinStretch)) return kMinStretch;  // also NaN
    return p > kMaxStretch ? kMaxStretch : p;
}

// Branch-free choice between two values: the signs of the bins change from
// bin to bin and defeat branch prediction.
template <typename Float, typename Bits>
Float Select(bool condition, Float whenTrue, Float whenFalse) {
    static_assert(sizeof(Float) == sizeof(Bits), "same width");
    Bits t, f;
    std::memcpy(&t, &whenTrue, sizeof t);
    std::memcpy(&f, &whenFalse, sizeof f);
    const Bits mask = Bits{0} - static_cast<Bits>(condition);
    const Bits chosen = (t & mask) | (f & ~mask);
    Float result;
    std::memcpy(&result, &chosen, sizeof result);
    return result;
}

// The quadrant rules: re > 0 gives a (im >= 0) or -a; re <= 0 gives pi - a
// (im > 0) or a - pi, which is -(pi - a) exactly.
float PhaseFromTable(const float* table, SCplx x, float magnitude) {
    // With magnitude 0 the quotient is NaN and the result is discarded below.
    const float s = std::fabs(x.im / magnitude);
    const float u = static_cast<float>(RaisingEngine::kArcsineSteps) * s;
    // Written so that a NaN (also from a NaN sample) lands inside the table.
    const uint32_t last = RaisingEngine::kArcsineSteps - 1;
    const uint32_t i = (u < static_cast<float>(last)) ? static_cast<uint32_t>(u) : last;
    const double w = static_cast<double>(u) - i;
    const double a = static_cast<double>(table[i]) + w * (static_cast<double>(table[i + 1]) - table[i]);
    const bool right = x.re > 0.0f;
    const bool upper = (x.im > 0.0f) | (right & (x.im == 0.0f));
    const double base = Select<double, uint64_t>(right, a, kPi - a);
    const float phase = static_cast<float>(Select<double, uint64_t>(upper, base, -base));
    return Select<float, uint32_t>(magnitude == 0.0f, 0.0f, phase);
}

// 2*pi split as kTwoPiHigh + kTwoPiLow exactly: the high part has 26
// significant bits and lies above 2*pi, the low part 23 bits.
constexpr double kTwoPiHigh = 0x1.921fb58p+2;
constexpr double kTwoPiLow = -0x1.dde974p-25;
static_assert(kTwoPiHigh + kTwoPiLow == kTwoPi, "split of 2*pi");
// Below this |t| the quotient has at most 24 bits, so n * kTwoPiHigh and
// n * kTwoPiLow are exact products.
constexpr double kExactRemainderLimit = 1.0e8;

// Exactly std::fmod(t, 2*pi), without its bit-by-bit division. With the true
// quotient q = floor(|t| / 2pi), the rounded quotient is q or q + 1 (rounding
// is monotonic and q is representable). |t| - n * kTwoPiHigh is exact
// (Sterbenz: both within a factor 2 for n >= 1), and subtracting the exact
// n * kTwoPiLow rounds once to |t| - n * 2pi, which is representable when n
// is the true quotient. A negative result shows n = q + 1.
double RemainderTwoPi(double t) {
    const double magnitude = std::fabs(t);
    if (!(magnitude < kExactRemainderLimit)) return std::fmod(t, kTwoPi);  // also NaN and infinities
    double n = static_cast<double>(static_cast<int32_t>(magnitude / kTwoPi));
    double r = (magnitude - n * kTwoPiHigh) - n * kTwoPiLow;
    if (r < 0.0) {
        n -= 1.0;
        r = (magnitude - n * kTwoPiHigh) - n * kTwoPiLow;
    }
    return std::copysign(r, t);
}

float WrapOne(float x) {
    const double t = static_cast<double>(x) + kPi;
    const double r = RemainderTwoPi(t);  // keeps the sign of t
    const double u = r + kPi;
    return static_cast<float>(u > kPi ? u - kTwoPi : u);
}

}  // namespace

const float* RaisingEngine::ArcsineTable() {
    // Initialised exactly once, thread safe (function-local static).
    static const ArcsineArray table = MakeArcsineTable();
    return table.data();
}

RaisingEngine::RaisingEngine() { (void)ArcsineTable(); }

float RaisingEngine::PhaseOf(SCplx x, float magnitude) { return PhaseFromTable(ArcsineTable(), x, magnitude); }

void RaisingEngine::WrapPhase(float* values, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) values[k] = WrapOne(values[k]);
}

uint32_t RaisingEngine::Configure(uint32_t rate) {
    sampleRate = rate;
    if (rate <= 11025) {
        transformOrder = 9;
    } else if (rate <= 22051) {
        transformOrder = 10;
    } else {
        transformOrder = 11;
    }
    transformSize = 1u << transformOrder;
    const uint32_t s = transformSize;
    const uint32_t bins = s / 2 + 1;

    synthesisHop = s / 4;
    const uint32_t h = synthesisHop;
    const uint32_t e = static_cast<uint32_t>(static_cast<double>(h) / LimitStretch(stretchFactor));
    analysisHop = e - e % 4;
    stretchFactor = static_cast<float>(static_cast<double>(h) / analysisHop);

    analysisWindow.Allocate(s);
    for (uint32_t i = 0; i < s; ++i) {
        analysisWindow[i] = static_cast<float>((1.0 - std::cos(kTwoPi * i / s)) / 2.0);
    }
    // Allocate zeroes: history, overlap buffer and both phase arrays start cleared.
    inputHistory.Allocate(s + analysisHop);
    overlapBuffer.Allocate(s + h);
    binAdvance.Allocate(s);
    for (uint32_t k = 0; k < s; ++k) {
        binAdvance[k] = static_cast<float>(kTwoPi * k * analysisHop / s);
    }
    previousPhase.Allocate(bins);
    synthesisPhase.Allocate(bins);

    frame.Allocate(s);
    spectrum.Allocate(bins);
    magnitudes.Allocate(bins);
    phases.Allocate(bins);
    increments.Allocate(bins);
    nspPrepareOrder(transformOrder);
    return analysisHop;
}

void RaisingEngine::ClearRunningState() {
    previousPhase.Clear();
    synthesisPhase.Clear();
    overlapBuffer.Clear();
}

// destination[i] = source[j] * window[j], j = (i + S/2) mod S: the windowed
// frame rotated so that the window's centre sits at index 0.
void RaisingEngine::WindowAndRotate(const float* source, float* destination) const {
    const uint32_t half = transformSize / 2;
    const float* window = analysisWindow.Data();
    for (uint32_t i = 0; i < half; ++i) {
        destination[i] = source[i + half] * window[i + half];
        destination[i + half] = source[i] * window[i];
    }
}

// Turns the analysis phases into the synthesis phases: the advance of every
// bin over one analysis hop, unwrapped around the advance of a sinusoid
// centred on the bin, scaled to one synthesis hop and accumulated.
void RaisingEngine::AdvancePhases() {
    const uint32_t bins = transformSize / 2 + 1;
    const float* table = ArcsineTable();
    const SCplx* x = spectrum.Data();
    const float* mag = magnitudes.Data();
    const float* advance = binAdvance.Data();
    float* phase = phases.Data();
    float* previous = previousPhase.Data();
    float* d = increments.Data();
    float* synthesis = synthesisPhase.Data();
    const float stretch = stretchFactor;  // a local: the arrays cannot alias it

    for (uint32_t k = 0; k < bins; ++k) {
        phase[k] = PhaseFromTable(table, x[k], mag[k]);
        d[k] = static_cast<float>(static_cast<double>(phase[k]) - previous[k] - advance[k]);
    }
    WrapPhase(d, bins);
    for (uint32_t k = 0; k < bins; ++k) {
        d[k] += advance[k];
        previous[k] = phase[k];
        d[k] *= stretch;
        synthesis[k] += d[k];
    }
    WrapPhase(synthesis, bins);
}

void RaisingEngine::Process(const float* input, float* output) {
    const uint32_t s = transformSize;
    const uint32_t half = s / 2;
    const uint32_t e = analysisHop;
    const uint32_t h = synthesisHop;
    const int bins = static_cast<int>(half + 1);
    float* history = inputHistory.Data();
    float* overlap = overlapBuffer.Data();
    float* y = frame.Data();

    // The frame analysed now is the S samples received before this call.
    std::memmove(history, history + e, sizeof(float) * s);
    std::memcpy(history + s, input, sizeof(float) * e);
    WindowAndRotate(history, frame.Data());

    nspsRealFftNip(frame.Data(), spectrum.Data(), transformOrder, kNspForward);
    nspcbMag(spectrum.Data(), magnitudes.Data(), bins);
    AdvancePhases();
    nspcbPolarToCart(magnitudes.Data(), synthesisPhase.Data(), spectrum.Data(), bins);
    nspsCcsFftNipOverwriting(spectrum.Data(), y, transformOrder, kNspInverse);

    // Rotate back by S/2, window, and overlap-add h samples further on.
    std::memmove(overlap, overlap + h, sizeof(float) * s);
    std::memset(overlap + s, 0, sizeof(float) * h);
    const float* window = analysisWindow.Data();
    float* tail = overlap + h;
    for (uint32_t i = 0; i < half; ++i) {
        tail[i] += y[i + half] * window[i];
        tail[i + half] += y[i] * window[i + half];
    }
    for (uint32_t i = 0; i < h; ++i) output[i] = kOutputGain * overlap[i];
}

void RaisingEngine::SetAnalysisHop(uint32_t hop) {
    const uint32_t s = transformSize;
    const uint32_t capacity = static_cast<uint32_t>(inputHistory.Size()) - s;
    const uint32_t previous = analysisHop;
    const uint32_t next = hop < capacity ? hop : capacity;
    for (uint32_t k = 0; k < s; ++k) binAdvance[k] = static_cast<float>(kTwoPi * k * previous / s);
    stretchFactor = static_cast<float>(static_cast<double>(synthesisHop) / previous);
    // Process drops the first analysisHop samples of the history: the last S
    // samples received must then start at the new hop, not the old one.
    if (next != previous) {
        float* history = inputHistory.Data();
        std::memmove(history + next, history + previous, sizeof(float) * s);
    }
    analysisHop = next;
}

}  // namespace sondrell
