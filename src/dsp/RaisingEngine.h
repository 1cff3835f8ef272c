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
    RaisingEngine();
    virtual ~RaisingEngine() = default;

    // Reads stretchFactor (the pitch factor, 1 < p <= 2), sizes every array,
    // clears the state, replaces stretchFactor by synthesisHop / analysisHop
    // and returns analysisHop.
    uint32_t Configure(uint32_t sampleRate);
    // Consumes analysisHop input samples and writes synthesisHop output
    // samples; input and output are different buffers. Allocates nothing.
    void Process(const float* input, float* output);

    // Angle of (re, im) in [-pi, pi) from the shared arcsine table, m = |X|.
    static float PhaseOf(SCplx x, float magnitude);
    // Reduces every element of values[0..n) to (-pi, pi].
    static void WrapPhase(float* values, uint32_t n);

    float stretchFactor = 1.0f;
    uint32_t analysisHop = 512;    // e, samples consumed per call
    uint32_t synthesisHop = 512;   // h = S/4, samples produced per call
    uint32_t transformSize = 2048; // S
    uint32_t sampleRate = 44100;
    int32_t transformOrder = 11;
    AlignedBuffer<float> analysisWindow;
    AlignedBuffer<float> inputHistory;
    AlignedBuffer<float> overlapBuffer;
    AlignedBuffer<float> binAdvance;
    AlignedBuffer<float> previousPhase;
    AlignedBuffer<float> synthesisPhase;
};

}  // namespace sondrell
