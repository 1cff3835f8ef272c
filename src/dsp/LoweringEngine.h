#pragma once
// Time-scaling engine for pitch factors p <= 1: every frame of H input samples
// delivers T = trunc(H * p) samples, shortening the signal by cutting spans of
// whole pitch periods, each cut hidden under a W-sample crossfade.
// [owner's thread] Configure while configuring, then Process once per frame.

#include <cstdint>
#include <vector>

#include "dsp/AlignedBuffer.h"
#include "dsp/PitchPeriodAnalyser.h"
#include "dsp/WindowBuffer.h"

namespace sondrell {

class LoweringEngine {
public:
    static constexpr uint32_t kAccumulatorCapacity = 44100;  // samples, at every rate

    LoweringEngine();
    virtual ~LoweringEngine() = default;

    // Sizes everything for the rate (samples per second), clears the history
    // and empties the accumulator; returns H.
    uint32_t Configure(uint32_t sampleRate);
    // Consumes H samples of input and writes outputCount (T <= H) samples.
    void Process(const float* input, float* output, uint32_t outputCount);

    AlignedBuffer<float> accumulator;
    AlignedBuffer<float> history;
    uint32_t centre = 0;
    AlignedBuffer<float> fadeOutProduct;
    AlignedBuffer<float> fadeInProduct;
    WindowBuffer fadeOut;
    WindowBuffer fadeIn;
    uint32_t hopLength = 0;        // H, samples per frame
    uint32_t analysisLength = 0;   // L, samples of history the periods are measured on
    uint32_t crossfadeLength = 0;  // W, samples per crossfade
    uint32_t fillCount = 0;        // F, samples held in the accumulator
    PitchPeriodAnalyser periodAnalyser;
    uint32_t minimumPeriod = 0;    // P, samples: shortest lag searched, largest excess left uncut
    uint32_t differenceCapacity = 0;
    AlignedBuffer<float> differences;

private:
    void Shorten(uint32_t excess);
    void ChooseSplice(uint32_t excess, uint32_t* spanLength, uint32_t* position);
    void Crossfade(const float* a, const float* b);
};

}  // namespace sondrell
