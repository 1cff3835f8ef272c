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

    AlignedBuffer<float> frame;
    AlignedBuffer<float> heldInput;
    AlignedBuffer<float> heldTail;
    AlignedBuffer<SCplx> spectrum;
    AlignedBuffer<float> envelope;        // entry j belongs to bin j + 1
    AlignedBuffer<float> warpedEnvelope;  // same indexing
    WindowBuffer fadeOut;
    WindowBuffer fadeIn;
    int32_t transformOrder = 0;
    uint32_t frameSize = 0;   // L
    uint32_t halfSize = 0;    // L/2
    uint32_t binCount = 0;    // K = L/2 + 1
    float timbreFactor = 1.0f;
    uint32_t advancedTune = kDefaultAdvancedTune;

private:
    void SmoothEnvelope(float* values, uint32_t count);
    // output[0..L/2) = fadeOut * heldTail + fadeIn * frame.
    void Join(float* output);

    // SmoothEnvelope scratch, sized in Configure: the padded envelope, the
    // padded peaks and the forward box sums.
    AlignedBuffer<float> paddedEnvelope;  // L/2 + 16
    AlignedBuffer<float> paddedPeaks;     // L/2 + 16
    AlignedBuffer<float> boxSums;         // L/2 + 32
};

}  // namespace sondrell
