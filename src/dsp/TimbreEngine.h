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

    TimbreEngine() = default;
    virtual ~TimbreEngine() = default;

    // Sizes everything for the rate, clears the held halves, sets the
    // advanced-tune amount to 25; returns L, samples per Process call.
    uint32_t Configure(uint32_t sampleRate);
    void SetTimbreFactor(float factor);
    void SetAdvancedTune(uint32_t amount);
    int32_t GetDefaultAdvancedTune() const { return static_cast<int32_t>(kDefaultAdvancedTune); }
    // Consumes L input samples and writes L output samples, delayed by L/2;
    // input and output are different buffers. Allocates nothing.
    void Process(const float* input, float* output);

    AlignedBuffer<float> frame;
    AlignedBuffer<float> heldInput;
    AlignedBuffer<float> heldTail;
    AlignedBuffer<SCplx> spectrum;
    AlignedBuffer<float> envelope;
    AlignedBuffer<float> warpedEnvelope;
    WindowBuffer fadeOut;
    WindowBuffer fadeIn;
    int32_t transformOrder = 0;
    uint32_t frameSize = 0;   // L
    uint32_t halfSize = 0;    // L/2
    uint32_t binCount = 0;    // K = L/2 + 1
    float timbreFactor = 1.0f;
    uint32_t advancedTune = kDefaultAdvancedTune;
};

}  // namespace sondrell
