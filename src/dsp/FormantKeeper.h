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
    // Refinements of the true envelope after the first cepstral smoothing.
    static constexpr uint32_t kEnvelopePasses = 8;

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
    // The true envelope (natural log of the magnitude, bins 0..L/2) of a
    // windowed frame's spectrum, for tests; works in the keeper's scratch.
    void TrueEnvelope(const SCplx* spectrum, float* logEnvelope);

private:
    void ProcessFrame();
    // Smooths logValues (bins 0..L/2) by keeping the first lifterLength
    // cepstral coefficients; result in smooth.
    void Lifter(const float* logValues, float* smooth);
    // Lowered: adds the frame's spectrum to the decaying average and returns
    // the first bin above the voice's band (binCount when not lowered).
    uint32_t TrackBandEdge();
    // Raised: the bin of the frame's lowest harmonic (logMagnitude's lowest
    // strong peak), 0 where there is none or when not raised.
    uint32_t LowestHarmonicBin() const;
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
    AlignedBuffer<SCplx> cepstrumIn;   // K, scratch of the smoothing
    AlignedBuffer<float> cepstrum;     // L
    AlignedBuffer<SCplx> smoothBins;   // K
    AlignedBuffer<float> logMagnitude; // K
    AlignedBuffer<float> working;      // K
    AlignedBuffer<float> envelope;     // K
    AlignedBuffer<double> powers;      // K, scratch of the true envelope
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
