#pragma once
// Keeps the formants in place after a pitch change by p: every frame's
// spectral envelope E (a cepstral true envelope, which follows the peaks of
// the harmonics rather than the valleys between them) is replaced by
// E(p * f), the envelope the voice had before its frequencies were multiplied
// by p. Frames of about 40 ms, Hann-windowed at four-fold overlap.
// Lowered, the band above the voice's own (its edge read from the input's
// average spectrum) is taken down by 40 dB; raised, nothing below the
// voice's lowest harmonic rises further than that harmonic. A frame holding a
// click passes with its envelope as it is.
// Used by the clean-sound mode with keepFormants.
// [owner's thread] Configure while configuring; Process never allocates.

#include <cstdint>

#include "dsp/AlignedBuffer.h"
#include "dsp/Nsp.h"
#include "dsp/OnsetDetector.h"

namespace sondrell {

class FormantKeeper {
public:
    // Largest change of one bin, either way (a factor of 100, 40 dB: a
    // formant peak can move onto a valley that deep).
    static constexpr float kMaxLogGain = 4.605170186f;
    // Refinements of the true envelope v after the first cepstral smoothing,
    // each over-relaxed: v + kRelaxation (smooth(max(peaks, v)) - v). Four at
    // 1.7 come as near eight plain ones as seven or nine plain ones do.
    static constexpr uint32_t kEnvelopePasses = 4;
    static constexpr float kRelaxation = 1.7f;

    // pitchFactor: the factor by which the input's frequencies were
    // multiplied. Starts from silence. [configuring: allocates]
    void Configure(uint32_t sampleRateHz, float pitchFactor);
    // Frees everything; DelaySamples() is then 0.
    void Release();
    // In place; the output lags the input by DelaySamples(). [audio]
    void Process(float* samples, uint32_t count);

    uint32_t DelaySamples() const { return frameSize; }
    uint32_t FrameSize() const { return frameSize; }
    // The cepstral coefficients kept (quefrencies below 1.4 ms, or 2.2 ms / p
    // when lowering).
    uint32_t LifterLength() const { return lifterLength; }
    // D: the envelope is refined on every D-th bin's neighbourhood maximum.
    uint32_t GridStep() const { return decimation; }
    // Lowered, the first bin above the band the pitch change passes, whose
    // level the envelope holds from there up (K, the bin count, otherwise).
    uint32_t BandTopBin() const { return bandTopBin; }
    // The true envelope (natural log of the magnitude, bins 0..L/2) of a
    // windowed frame's spectrum, for tests; works in the keeper's scratch.
    void TrueEnvelope(const SCplx* spectrum, float* logEnvelope);

private:
    void ProcessFrame();
    // Smooths logValues (the coarse grid's L/(2D) + 1 points; with a bound,
    // max(logValues, bound) point by point) by keeping the first lifterLength
    // cepstral coefficients; result in smooth, which may be bound.
    void Lifter(const float* logValues, const float* bound, float* smooth);
    // The transform of the real, even sequence of length n = L / D that x
    // (its first n/2 + 1 values, zero from x[nonzero] up; with a bound,
    // max(x, bound) value by value) begins: result[k] for k < needed (real;
    // the transform's first n/2 + 1 values at most).
    void EvenTransform(const float* x, const float* bound, uint32_t nonzero, float* result, uint32_t needed);
    // Lowered: adds the frame's spectrum to the decaying average and returns
    // the first bin above the voice's band (binCount when not lowered).
    uint32_t TrackBandEdge();
    // Raised: the bin of the frame's lowest harmonic (logMagnitude's lowest
    // strong peak), 0 where there is none or when not raised.
    uint32_t LowestHarmonicBin() const;
    // The gains of the frame's bins (K floats) from its true envelope e
    // (logarithmic, K bins): e(k p) / e(k) within the limits, none where the
    // frame holds a click, the band above edge taken down.
    void FrameGains(const float* e, bool holdsClick, uint32_t edge, float* gains);
    // After a frame's overlap-add: the level's gain for the next frame,
    // from the input's power of the hop just completed (hopIn).
    void FollowLevel(double hopIn);

    int32_t transformOrder = 0;
    uint32_t frameSize = 0;  // L
    uint32_t hop = 0;        // L/4
    uint32_t binCount = 0;   // L/2 + 1
    uint32_t lifterLength = 0;
    uint32_t decimation = 1;       // D, bins per point of the coarse grid the envelope is refined on
    int32_t decimationOrder = 0;   // log2 D
    uint32_t position = 0;   // samples of the current hop
    float pitch = 1.0f;
    uint32_t bandTopBin = 0;  // p < 1: bins above hold no voice and are never raised
    uint32_t uncutBelowBin = 0;  // p < 1: bins below are never taken down
    uint32_t lowestVoiceBin = 0;         // where the search for the lowest harmonic starts
    uint32_t highestLowHarmonicBin = 0;  // p > 1: where it ends (0: no search)

    AlignedBuffer<float> window;       // L, periodic Hann
    AlignedBuffer<float> input;        // L, the newest input
    AlignedBuffer<float> output;       // L, overlap-add sums
    AlignedBuffer<float> frame;        // L
    AlignedBuffer<SCplx> spectrum;     // K
    AlignedBuffer<float> cepstrum;     // K
    int32_t evenOrder = 0;             // log2 of the smoothing's transforms, L / (2 D)
    AlignedBuffer<float> evenInput;    // L / (2 D): y
    AlignedBuffer<SCplx> smoothBins;   // L / (4 D) + 1: its transform
    AlignedBuffer<float> evenSines;    // L / (4 D) + 1: 2 sin(pi j / (L / 2D))
    AlignedBuffer<float> evenCosines;  // the same, cos(pi j / (L / 2D))
    AlignedBuffer<double> oddSums;     // L / (4 D): running sums of the odd outputs' steps
    AlignedBuffer<float> oddValues;    // L / (4 D): the odd outputs
    AlignedBuffer<float> splitReal;       // L / (4 D) + 4: y's real transform, real parts
    AlignedBuffer<float> splitImaginary;  // the same, imaginary parts
    // cos and sin of pi m / h, m = 0..h + 3: the twiddles that make the real
    // transform of 2h values from the complex one of h.
    struct SplitTwiddles {
        AlignedBuffer<float> cosines, sines;
        void Make(uint32_t h);  // [configuring: allocates]
    };
    SplitTwiddles evenTwiddles;        // h = L / (4 D)
    SplitTwiddles frameTwiddles;       // h = L / 2
    AlignedBuffer<SCplx> frameHalves;  // L / 2 + 1: the frame's complex transform, the inverse's input
    static constexpr uint32_t kBlocks = 4;  // running sums at once
    AlignedBuffer<float> logMagnitude; // K
    AlignedBuffer<float> working;      // K
    AlignedBuffer<float> envelope;     // K
    AlignedBuffer<float> refined;      // L / (2 D) + 1: a pass's smoothing before its relaxation
    AlignedBuffer<float> powers;       // K, scratch of the true envelope
    AlignedBuffer<uint32_t> sourceBin;     // K: floor(k p), at most K - 1
    AlignedBuffer<float> sourceFraction;   // K: k p - sourceBin[k]
    float sourcePitch = 0.0f;              // the p they were made for
    AlignedBuffer<float> bandPower;    // K, p < 1: the decaying average power spectrum of the input
    static constexpr uint32_t kHopsPerFrame = 4;
    OnsetDetector onsets;
    bool onsetInHop = false;                    // an onset in the hop being filled
    uint32_t hopsSinceClick = kHopsPerFrame + 1;  // 1 in the frame whose newest hop holds it
    float bandDecay = 0.0f;            // its factor per hop
    double levelDecay = 0.0;           // per hop, of the level's sums of squares:
    double levelIn = 0.0;              // the input's
    double levelOut = 0.0;             // the output's, without the level's gain
    double levelGain = 1.0;
    AlignedBuffer<float> coarse;       // 2 (K - 1) / D + 2: the coarse grid's maxima and envelope
};

}  // namespace sondrell
