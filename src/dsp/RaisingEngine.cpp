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

uint32_t RaisingEngine::AnalysisHopFor(uint32_t synthesisHop, float stretch) {
    const auto e = static_cast<uint32_t>(static_cast<double>(synthesisHop) / LimitStretch(stretch));
    return e - e % 4;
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
    analysisHop = AnalysisHopFor(h, stretchFactor);
    stretchFactor = static_cast<float>(static_cast<double>(h) / analysisHop);

    // The window and the advances depend on S (and the hop) alone: an engine
    // configured again for the same keeps them (no cosine per sample again).
    if (analysisWindow.Size() != s) {
        analysisWindow.Allocate(s);
        for (uint32_t i = 0; i < s; ++i) {
            analysisWindow[i] = static_cast<float>((1.0 - std::cos(kPhaseTwoPi * i / s)) / 2.0);
        }
    }
    // Allocate zeroes: history, overlap buffer and both phase arrays start cleared.
    inputHistory.Allocate(2 * std::size_t{s});
    overlapBuffer.Allocate(s + h);
    historyStart = 0;
    overlapStart = 0;
    analysisHopCapacity = analysisHop;
    if (binAdvance.Size() != s || binAdvanceHop != analysisHop) {
        binAdvance.Allocate(s);
        for (uint32_t k = 0; k < s; ++k) {
            binAdvance[k] = static_cast<float>(kPhaseTwoPi * k * analysisHop / s);
        }
        binAdvanceHop = analysisHop;
    }
    lockedHop = analysisHop;
    previousPhase.Allocate(bins);
    synthesisPhase.Allocate(bins);

    frame.Allocate(s);
    spectrum.Allocate(bins);
    magnitudes.Allocate(bins + 16);  // the locked path's powers, with room on either side
    increments.Allocate(bins);
    sinesAndCosines.Allocate(2 * std::size_t{bins});
    peakList.Allocate(bins + 8);  // room for a whole last register
    peakFlags.Allocate(2 * (bins / 4 + 2));
    analysed.Allocate(bins);
    lockScratch.Allocate(4 * (std::size_t{bins} + 8));  // four arrays, each with room for a whole last vector
    lockPhases = false;
    resetPhases = false;
    nspPrepareOrder(transformOrder);
    return analysisHop;
}

void RaisingEngine::ClearRunningState() {
    previousPhase.Clear();
    synthesisPhase.Clear();
    analysed.Clear();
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

// Identity phase locking (Laroche and Dolson) without a phase per bin: every
// bin's output is its analysed value turned by the angle theta its peak turns
// it by, Y[k] = X[k] e^(i theta[peak]). A peak's theta follows from its own
// last one and its phase advance d over the hop e (unwrapped around the
// advance w = 2 pi k e / S of a sinusoid centred on the bin): the output
// phase advances s = h/e times as far as the analysed one, so theta grows by
// (s - 1) d = 2 pi k (h - e) / S + (s - 1) (d - w), the first term taken
// modulo 2 pi in whole numbers. Only the peaks take an angle and a rotation;
// the bins between them a product. Every angle lies within 4 pi of 0, where
// a float's rounding is under 5e-7 radians, and each frame's turn starts
// afresh from the one before (no sum of errors): single precision suffices.
//
// Each bin belongs to the peak on its side of the lowest bin between two
// neighbouring peaks. Between two peaks the power falls and then rises (a
// rise before the lowest bin would make a peak of its own), so a bin whose
// power rises from the bin below belongs to the next peak and any other to
// the one before: one rule per bin, no search (it differs from the lowest
// bin's own split only on a floor of equal values, such as zeros, where a
// turn changes nothing). The kernel finds a bin's peak by its rank, from the
// count of peaks up to it; silence has no peak and turns nothing.
//
// A bin between two peaks 2 or 3 bins apart holds both partials (a chord's
// close notes at 44.1 and 48 kHz): each partial's part of it, its peak's
// value along the window's lobe, takes its own peak's turn (the kernel's
// SplitSharedBins), so the second note there does not take the first's.
void RaisingEngine::AdvanceLocked() {
    if (resetPhases) {
        resetPhases = false;
        synthesisPhase.Clear();
        std::memcpy(analysed.Data(), spectrum.Data(), sizeof(SCplx) * (transformSize / 2 + 1));
        return;
    }
    LockedAdvance step{};
    step.spectrum = spectrum.Data();
    step.previous = analysed.Data();
    step.theta = synthesisPhase.Data();
    step.power = magnitudes.Data();
    step.peaks = peakList.Data();
    step.masks = peakFlags.Data();
    step.scratch = lockScratch.Data();
    step.n = transformSize / 2 + 1;
    step.transformSize = transformSize;
    step.analysisHop = lockedHop;
    step.synthesisHop = synthesisHop;
    AdvanceLockedKernel(step);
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
    if (lockPhases) {
        AdvanceLocked();
    } else {
        AdvancePhases();  // magnitudes, phases and the new spectrum
    }
    nspsCcsFftNipOverwriting(spectrum.Data(), y, transformOrder, kNspInverse);

    OverlapAdd(y);
    const float* next = overlapBuffer.Data() + overlapStart;
    const float gain = lockPhases ? kLockedOutputGain : kOutputGain;
    for (uint32_t i = 0; i < h; ++i) output[i] = gain * next[i];
}

void RaisingEngine::SetAnalysisHop(uint32_t hop) {
    const uint32_t s = transformSize;
    const uint32_t previous = analysisHop;
    const uint32_t next = hop < analysisHopCapacity ? hop : analysisHopCapacity;
    // The hop alternates between two values: the table is rebuilt only when
    // it changes.
    // The locked path computes its advances from the hop itself.
    if (lockPhases) {
        lockedHop = previous;
    } else if (previous != binAdvanceHop) {
        for (uint32_t k = 0; k < s; ++k) binAdvance[k] = static_cast<float>(kPhaseTwoPi * k * previous / s);
        binAdvanceHop = previous;
    }
    stretchFactor = static_cast<float>(static_cast<double>(synthesisHop) / previous);
    // Process always analyses the last S samples received, whatever the hop.
    analysisHop = next;
}

}  // namespace sondrell
