#include "dsp/RaisingEngine.h"

#include <array>
#include <cmath>
#include <cstring>

#include "dsp/PhaseMath.h"
#include "dsp/VectorKernels.h"

namespace sondrell {

namespace {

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

static_assert(RaisingEngine::kArcsineSteps == kPhaseArcsineSteps, "one arcsine table");

// The table as pairs (entry i, entry i + 1), i = 0..kArcsineSteps - 1: what
// one interpolation reads, in one 8-byte load.
struct ArcsinePairArray {
    alignas(64) float values[2 * RaisingEngine::kArcsineSteps];
};

ArcsinePairArray MakeArcsinePairs(const float* table) {
    ArcsinePairArray pairs{};
    for (uint32_t i = 0; i < RaisingEngine::kArcsineSteps; ++i) {
        pairs.values[2 * i] = table[i];
        pairs.values[2 * i + 1] = table[i + 1];
    }
    return pairs;
}

const float* ArcsinePairs() {
    static const ArcsinePairArray pairs = MakeArcsinePairs(RaisingEngine::ArcsineTable());
    return pairs.values;
}

}  // namespace

const float* RaisingEngine::ArcsineTable() {
    // Initialised exactly once, thread safe (function-local static).
    static const ArcsineArray table = MakeArcsineTable();
    return table.data();
}

RaisingEngine::RaisingEngine() { (void)ArcsinePairs(); }

float RaisingEngine::PhaseOf(SCplx x, float magnitude) { return PhaseFromTable(ArcsineTable(), x, magnitude); }

void RaisingEngine::WrapPhase(float* values, uint32_t n) { WrapPhaseKernel(values, n); }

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
        analysisWindow[i] = static_cast<float>((1.0 - std::cos(kPhaseTwoPi * i / s)) / 2.0);
    }
    // Allocate zeroes: history, overlap buffer and both phase arrays start cleared.
    inputHistory.Allocate(2 * std::size_t{s});
    overlapBuffer.Allocate(s + h);
    historyStart = 0;
    overlapStart = 0;
    analysisHopCapacity = analysisHop;
    binAdvance.Allocate(s);
    for (uint32_t k = 0; k < s; ++k) {
        binAdvance[k] = static_cast<float>(kPhaseTwoPi * k * analysisHop / s);
    }
    binAdvanceHop = analysisHop;
    previousPhase.Allocate(bins);
    synthesisPhase.Allocate(bins);

    frame.Allocate(s);
    spectrum.Allocate(bins);
    magnitudes.Allocate(bins);
    increments.Allocate(bins);
    sinesAndCosines.Allocate(2 * std::size_t{bins});
    peakOfBin.Allocate(bins);
    analysed.Allocate(bins);
    lockPhases = false;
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

// From the analysed spectrum to the synthesised one: the magnitudes, the
// advance of every bin over one analysis hop, unwrapped around the advance of
// a sinusoid centred on the bin, scaled to one synthesis hop and accumulated
// into the synthesis phase, and the bins rebuilt from magnitude and phase
// (MagnitudeOne, AdvanceOnePhase and PolarToCartOne of PhaseMath.h, bin by
// bin, in one vector kernel).
void RaisingEngine::AdvancePhases() {
    PhaseAdvance step{};
    step.arcsineTable = ArcsineTable();
    step.arcsinePairs = ArcsinePairs();
    step.spectrum = spectrum.Data();
    step.magnitudes = magnitudes.Data();
    step.advance = binAdvance.Data();
    step.stretch = stretchFactor;
    step.previous = previousPhase.Data();
    step.synthesis = synthesisPhase.Data();
    step.scratch = increments.Data();
    step.trigScratch = sinesAndCosines.Data();
    step.n = transformSize / 2 + 1;
    AdvancePhasesKernel(step);
}

void RaisingEngine::LockPhasesToPeaks() {
    const uint32_t n = transformSize / 2 + 1;
    const float* magnitude = magnitudes.Data();
    uint32_t* peak = peakOfBin.Data();
    // Each bin belongs to the peak on its side of the lowest bin between two
    // neighbouring peaks.
    uint32_t previousPeak = n;
    uint32_t valley = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const bool isPeak = (k == 0 || magnitude[k] > magnitude[k - 1]) && (k + 1 == n || magnitude[k] >= magnitude[k + 1]);
        if (!isPeak) continue;
        if (previousPeak == n) {
            for (uint32_t j = 0; j < k; ++j) peak[j] = k;
        } else {
            valley = previousPeak;
            for (uint32_t j = previousPeak + 1; j < k; ++j) {
                if (magnitude[j] < magnitude[valley]) valley = j;
            }
            for (uint32_t j = previousPeak + 1; j <= valley; ++j) peak[j] = previousPeak;
            for (uint32_t j = valley + 1; j < k; ++j) peak[j] = k;
        }
        peak[k] = k;
        previousPeak = k;
    }
    if (previousPeak == n) return;  // silence: no peak to lock to
    for (uint32_t j = previousPeak + 1; j < n; ++j) peak[j] = previousPeak;

    // The synthesis phase of a bin is its peak's, plus the difference their
    // analysis phases had: the bin's analysed value turned by the angle its
    // peak turned, Y[p] X[p]* / |X[p]|^2 (no trigonometry).
    const float* analysis = previousPhase.Data();
    float* synthesis = synthesisPhase.Data();
    const SCplx* x = analysed.Data();
    SCplx* bins = spectrum.Data();
    uint32_t rotorPeak = n;
    double rotorRe = 1.0, rotorIm = 0.0;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t p = peak[k];
        if (p == k) continue;
        if (p != rotorPeak) {
            rotorPeak = p;
            const double power = static_cast<double>(x[p].re) * x[p].re + static_cast<double>(x[p].im) * x[p].im;
            if (power > 0.0) {
                rotorRe = (static_cast<double>(bins[p].re) * x[p].re + static_cast<double>(bins[p].im) * x[p].im) / power;
                rotorIm = (static_cast<double>(bins[p].im) * x[p].re - static_cast<double>(bins[p].re) * x[p].im) / power;
            } else {
                rotorRe = 1.0;
                rotorIm = 0.0;
            }
        }
        synthesis[k] = WrapOne(static_cast<float>(static_cast<double>(synthesis[p]) + analysis[k] - analysis[p]));
        bins[k] = SCplx{static_cast<float>(x[k].re * rotorRe - x[k].im * rotorIm),
                        static_cast<float>(x[k].re * rotorIm + x[k].im * rotorRe)};
    }
}

namespace {

// sums[i] += a[i] * b[i]; the three arrays are separate (so it vectorises).
void AddProducts(const float* __restrict a, const float* __restrict b, float* __restrict sums, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) sums[i] += a[i] * b[i];
}

}  // namespace

// Appends count <= S samples to the history ring, each at its place and S
// further on.
void RaisingEngine::AppendToHistory(const float* input, uint32_t count) {
    const uint32_t s = transformSize;
    float* history = inputHistory.Data();
    const uint32_t first = count < s - historyStart ? count : s - historyStart;
    std::memcpy(history + historyStart, input, sizeof(float) * first);
    std::memcpy(history + historyStart + s, input, sizeof(float) * first);
    std::memcpy(history, input + first, sizeof(float) * (count - first));
    std::memcpy(history + s, input + first, sizeof(float) * (count - first));
    historyStart = (historyStart + count) % s;
}

// Rotates the resynthesised frame back by S/2, windows it and adds it to the
// four segments after the next output one; the segment output last call
// becomes the newest, cleared first. Sample t of the frame's S lands in
// segment t / h, the same sums in the same order as in one linear array.
void RaisingEngine::OverlapAdd(const float* y) {
    const uint32_t s = transformSize;
    const uint32_t half = s / 2;
    const uint32_t h = synthesisHop;
    const uint32_t ring = s + h;
    float* overlap = overlapBuffer.Data();
    std::memset(overlap + overlapStart, 0, sizeof(float) * h);
    overlapStart = (overlapStart + h) % ring;
    const float* window = analysisWindow.Data();
    for (uint32_t segment = 0; segment < 4; ++segment) {
        float* sums = overlap + (overlapStart + (segment + 1) * h) % ring;
        const uint32_t t0 = segment * h;
        // The first half of the frame comes from y's second half, and back.
        const float* source = t0 < half ? y + t0 + half : y + t0 - half;
        AddProducts(source, window + t0, sums, h);
    }
}

void RaisingEngine::Process(const float* input, float* output) {
    const uint32_t h = synthesisHop;
    float* y = frame.Data();

    // The frame analysed now is the S samples received before this call.
    WindowAndRotate(inputHistory.Data() + historyStart, y);
    AppendToHistory(input, analysisHop);

    nspsRealFftNip(y, spectrum.Data(), transformOrder, kNspForward);
    if (lockPhases) std::memcpy(analysed.Data(), spectrum.Data(), sizeof(SCplx) * (transformSize / 2 + 1));
    AdvancePhases();  // magnitudes, phases and the new spectrum
    if (lockPhases) LockPhasesToPeaks();
    nspsCcsFftNipOverwriting(spectrum.Data(), y, transformOrder, kNspInverse);

    OverlapAdd(y);
    const float* next = overlapBuffer.Data() + overlapStart;
    for (uint32_t i = 0; i < h; ++i) output[i] = kOutputGain * next[i];
}

void RaisingEngine::SetAnalysisHop(uint32_t hop) {
    const uint32_t s = transformSize;
    const uint32_t previous = analysisHop;
    const uint32_t next = hop < analysisHopCapacity ? hop : analysisHopCapacity;
    // The hop alternates between two values: the table is rebuilt only when
    // it changes.
    if (previous != binAdvanceHop) {
        for (uint32_t k = 0; k < s; ++k) binAdvance[k] = static_cast<float>(kPhaseTwoPi * k * previous / s);
        binAdvanceHop = previous;
    }
    stretchFactor = static_cast<float>(static_cast<double>(synthesisHop) / previous);
    // Process always analyses the last S samples received, whatever the hop.
    analysisHop = next;
}

}  // namespace sondrell
