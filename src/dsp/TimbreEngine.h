#pragma once
// Last stage of a channel: moves the spectral envelope above a boundary bin by
// the timbre factor t, frame by frame at a hop of half a frame, joining the
// reshaped frames with complementary cos^2 / sin^2 crossfades.
// [owner's thread] Configure, then SetTimbreFactor / SetAdvancedTune, then
// Process once per frame.

#include <cstdint>

#include "dsp/AlignedBuffer.h"
#include "dsp/Nsp.h"
#include "dsp/WindowBuffer.h"

namespace sondrell {

class TimbreEngine {
public:
    static constexpr uint32_t kDefaultAdvancedTune = 25;
    // The ranges the arithmetic is defined for; other values (a hand-edited
    // preset) are limited to them where they are used.
    static constexpr float kMinTimbreFactor = 0.5f;
    static constexpr float kMaxTimbreFactor = 2.0f;
    static constexpr uint32_t kMaxAdvancedTune = 100;
    // Largest factor by which one bin is amplified.
    static constexpr double kMaxBinGain = 20.0;

    TimbreEngine() = default;
    virtual ~TimbreEngine();

    // Sizes everything for the rate, clears the held halves, sets the
    // advanced-tune amount to 25; returns L, samples per Process call.
    // [configuring]
    uint32_t Configure(uint32_t sampleRate);
    // Both take effect with the next frame; any value is accepted.
    void SetTimbreFactor(float factor);
    void SetAdvancedTune(uint32_t amount);
    int32_t GetDefaultAdvancedTune() const { return static_cast<int32_t>(kDefaultAdvancedTune); }
    // Consumes L input samples and writes L output samples, delayed by L/2;
    // input and output are different buffers. Allocates nothing.
    void Process(const float* input, float* output);

    // Reshapes the spectral envelope of L samples in place (the step Process
    // runs on each of its two frames).
    void Reshape(float* samples);
    // n: bins 1..n keep their envelope; the envelope above is moved.
    uint32_t BoundaryBin() const;
    // The factor and amount in use, limited to their ranges (NaN counts as 1).
    float EffectiveTimbreFactor() const;
    uint32_t EffectiveAdvancedTune() const;

    // Process reshapes two frames per call (the held half with the first
    // input half, then the whole input).
    static constexpr uint32_t kFramesPerCall = 2;

    AlignedBuffer<float> frame;        // the first frame of a Process call
    AlignedBuffer<float> secondFrame;  // the second
    AlignedBuffer<float> heldInput;
    AlignedBuffer<float> heldTail;
    AlignedBuffer<SCplx> spectra[kFramesPerCall];    // one per frame
    AlignedBuffer<float> envelopes[kFramesPerCall];  // entry j belongs to bin j + 1
    AlignedBuffer<float> warpedEnvelope;             // same indexing
    WindowBuffer fadeOut;
    WindowBuffer fadeIn;
    int32_t transformOrder = 0;
    uint32_t frameSize = 0;   // L
    uint32_t halfSize = 0;    // L/2
    uint32_t binCount = 0;    // K = L/2 + 1
    float timbreFactor = 1.0f;
    uint32_t advancedTune = kDefaultAdvancedTune;

private:
    // Reshapes kFrames frames in place (kFrames <= kFramesPerCall), each
    // exactly as Reshape does it alone.
    template <uint32_t kFrames>
    void ReshapeFrames(float* const* samples);
    // Moves the smoothed envelope env of the bins, then the inverse transform
    // into samples.
    void ApplyEnvelope(double t, SCplx* bins, const float* env, float* samples);
    // Smooths kFrames envelopes of count entries in place.
    template <uint32_t kFrames>
    void SmoothEnvelopes(float* const* values, uint32_t count);
    // The padded peak hold of one envelope into peaks (kPad zeros around).
    void HoldPeaks(const float* values, uint32_t count, float* peaks);
    // output[0..L/2) = fadeOut * tail + fadeIn * reshaped (reshaped is
    // overwritten with its faded-in first half).
    void Join(const float* tail, float* reshaped, float* output);

    // Smoothing scratch, sized in Configure: the padded envelope, and per
    // frame the padded peaks and the forward box sums.
    AlignedBuffer<float> paddedEnvelope;                   // L/2 + 16
    AlignedBuffer<float> paddedPeaks[kFramesPerCall];  // L/2 + 16
    AlignedBuffer<float> boxSums[kFramesPerCall];      // L/2 + 32
};

}  // namespace sondrell
