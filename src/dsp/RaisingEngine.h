#pragma once
// Time-scaling engine for pitch factors p > 1: a phase vocoder turning every
// analysisHop input samples into synthesisHop output samples, keeping the
// frequencies.
// [owner's thread] Write stretchFactor, Configure, then Process once per hop.

#include <cstdint>

#include "dsp/AlignedBuffer.h"
#include "dsp/Nsp.h"

namespace sondrell {

class RaisingEngine {
public:
    // Entries of the shared arcsine table: asin(i / kArcsineSteps), i = 0..kArcsineSteps.
    static constexpr uint32_t kArcsineSteps = 1024;
    // Output gain of the overlap-add at four-fold overlap.
    static constexpr float kOutputGain = 0.75f;
    // The same with lockPhases: the squared Hann windows at four-fold overlap
    // sum to 3/2, so frames passed through unturned give back the input
    // itself. (kOutputGain's 0.75 raised a locked chain's level by 1 dB.)
    static constexpr float kLockedOutputGain = 2.0f / 3.0f;

    // Fills the shared arcsine table if no engine has done so yet.
    RaisingEngine();
    virtual ~RaisingEngine() = default;

    // Reads stretchFactor (the pitch factor, 1 < p <= 2; a value outside
    // 1..2, or NaN, is limited to that range here), sizes every array, clears
    // the state, replaces stretchFactor by synthesisHop / analysisHop and
    // returns analysisHop. Prepares the transform plans, so Process neither
    // allocates nor locks.
    uint32_t Configure(uint32_t sampleRate);
    // The analysis hop Configure chooses for a stretch factor and a
    // synthesis hop h: h / stretch (limited to 1..2), down to a multiple of 4.
    static uint32_t AnalysisHopFor(uint32_t synthesisHop, float stretch);
    // Consumes analysisHop input samples and writes synthesisHop output
    // samples; input and output are different buffers. Allocates nothing.
    // [audio]
    void Process(const float* input, float* output);
    // Clears the accumulated phases and the overlap-add sums, as Configure
    // leaves them, keeping the input history: the way back after a frame that
    // overflowed. Allocates nothing. [audio]
    void ClearRunningState();
    // Sets the hop the next call consumes (at most the hop Configure
    // returned; a multiple of 4 keeps the stated invariant), and measures
    // that call's phase advance over the current hop, which is the distance
    // between its analysis frame and the previous one; stretchFactor follows.
    // Lets a caller vary the hop from frame to frame. Allocates nothing.
    // [audio]
    void SetAnalysisHop(uint32_t hop);

    // Angle of x = (re, im) in [-pi, pi) from the shared arcsine table and
    // the quadrant of x; magnitude = |x|. Thread safe.
    static float PhaseOf(SCplx x, float magnitude);
    // Reduces every element of values[0..n) to (-pi, pi], up to rounding.
    static void WrapPhase(float* values, uint32_t n);
    // The shared table of kArcsineSteps + 1 entries; filled on first use,
    // safely from any thread, and never changed afterwards.
    static const float* ArcsineTable();

    // Clean mode only (Configure turns it off): every bin's phase is tied to
    // that of the spectral peak whose region it lies in (identity phase
    // locking), so the bins of one partial stay in step. Without it their
    // phases drift apart and the overlap-add cancels whole harmonics, a
    // voice's fundamental among them, for tens of milliseconds. The locked
    // path takes an angle of the peaks only (a register at a time in single
    // precision, AdvanceLockedKernel, not the faithful per-bin kernel):
    // synthesisPhase then holds each bin's turn from
    // analysed to synthesised phase, previousPhase and binAdvance go unused.
    bool lockPhases = false;
    // With lockPhases: the next Process passes its spectrum through unturned
    // and starts every turn afresh from 0 (a phase reset), then clears the
    // flag. With hops equal to synthesisHop after it, the frames stay
    // unturned: the engine passes its input through, an onset as it was.
    bool resetPhases = false;

    float stretchFactor = 1.0f;
    uint32_t analysisHop = 512;    // e, samples consumed per call
    uint32_t synthesisHop = 512;   // h = S/4, samples produced per call
    uint32_t transformSize = 2048; // S
    uint32_t sampleRate = 44100;   // samples per second
    int32_t transformOrder = 11;
    AlignedBuffer<float> analysisWindow;  // S, periodic Hann
    // The last S samples received, as a ring written twice over (at j and
    // j + S), so that they always lie in order at inputHistory[historyStart..
    // historyStart + S) without being moved.
    AlignedBuffer<float> inputHistory;    // 2S
    // The overlap-add sums as a ring of five segments of h samples: the one
    // at overlapStart is the next output, the four after it (mod S + h) the
    // ones the frames still add to.
    AlignedBuffer<float> overlapBuffer;   // S + h
    uint32_t historyStart = 0;
    uint32_t overlapStart = 0;
    uint32_t analysisHopCapacity = 512;  // the largest hop SetAnalysisHop takes: Configure's
    AlignedBuffer<float> binAdvance;      // S, radians per analysis hop
    uint32_t binAdvanceHop = 512;         // the hop binAdvance holds the advances of
    AlignedBuffer<float> previousPhase;   // K = S/2 + 1, radians
    AlignedBuffer<float> synthesisPhase;  // K, radians

private:
    // Per-call scratch, sized by Configure.
    AlignedBuffer<float> frame;        // S: windowed frame, then the resynthesised one
    AlignedBuffer<SCplx> spectrum;     // K: X, then Y
    AlignedBuffer<float> magnitudes;   // K + 16 (with lockPhases: the powers)
    AlignedBuffer<float> increments;   // K, radians per hop
    AlignedBuffer<double> sinesAndCosines;  // 2K

    AlignedBuffer<uint32_t> peakList;   // K + 8, with lockPhases: the peaks' bins, in order
    AlignedBuffer<uint8_t> peakFlags;   // 2 (K / 4 + 2), with lockPhases: the peaks and rises as bits
    AlignedBuffer<SCplx> analysed;      // K, with lockPhases: the previous frame's X
    AlignedBuffer<float> lockScratch;   // 4 (K + 8), with lockPhases: the peaks' values, a pass at a time
    uint32_t lockedHop = 512;           // with lockPhases: the hop between the previous frame and this one

    void WindowAndRotate(const float* source, float* destination) const;
    void AppendToHistory(const float* input, uint32_t count);
    void OverlapAdd(const float* y);
    void AdvancePhases();
    void AdvanceLocked();
};

}  // namespace sondrell
