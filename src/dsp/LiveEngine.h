#pragma once
// The live mode's time-domain pitch engine: the changed voice back within a
// few milliseconds, at one delay per sample rate whatever the factors, so a
// host can report a single latency and settings can change without the output
// moving in time. The formants stay where they were; the timbre factor moves
// them on its own.
// [instance thread] Configure allocates; Process never does.

#include <cstdint>

#include "dsp/AlignedBuffer.h"

namespace sondrell {

class LiveEngine {
public:
    // The delay of the output against the input at this rate, in samples:
    // the same for every pitch and timbre factor.
    static uint32_t DelaySamples(uint32_t sampleRateHz);

    // Sizes every buffer for the rate and starts from silence. [configuring: allocates]
    void Configure(uint32_t sampleRateHz, float pitchFactor);
    // The timbre factor (0.5..2.0), after Configure; allocates nothing.
    void SetTimbreFactor(float factor) { timbreFactor = factor; }
    // Any count; input and output may be the same buffer. [audio]
    void Process(const float* input, float* output, uint32_t count);
    void Release();

    uint32_t Delay() const { return delaySamples; }
    float PitchFactor() const { return pitchFactor; }
    float TimbreFactor() const { return timbreFactor; }

private:
    float pitchFactor = 1.0f;
    float timbreFactor = 1.0f;
    uint32_t delaySamples = 0;
    uint32_t position = 0;
    AlignedBuffer<float> line;  // delaySamples
};

}  // namespace sondrell
