#include "dsp/LiveEngine.h"

namespace sondrell {

uint32_t LiveEngine::DelaySamples(uint32_t sampleRateHz) {
    // 15 ms.
    return static_cast<uint32_t>(static_cast<uint64_t>(sampleRateHz) * 15 / 1000);
}

void LiveEngine::Configure(uint32_t sampleRateHz, float factor) {
    pitchFactor = factor;
    delaySamples = DelaySamples(sampleRateHz);
    line.Allocate(delaySamples);
    position = 0;
}

void LiveEngine::Release() {
    line.Release();
    delaySamples = 0;
    position = 0;
}

void LiveEngine::Process(const float* input, float* output, uint32_t count) {
    if (delaySamples == 0) {
        for (uint32_t i = 0; i < count; ++i) output[i] = input[i];
        return;
    }
    float* ring = line.Data();
    for (uint32_t i = 0; i < count; ++i) {
        const float in = input[i];
        output[i] = ring[position];
        ring[position] = in;
        if (++position == delaySamples) position = 0;
    }
}

}  // namespace sondrell
