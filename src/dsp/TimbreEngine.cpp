#include "dsp/TimbreEngine.h"

#include <cstring>

#include "dsp/Resample.h"

// Placeholder until the timbre engine lands: a delay of L/2 samples.
namespace sondrell {
uint32_t TimbreEngine::Configure(uint32_t rate) {
    transformOrder = FftOrder(40 * rate / 1000);
    frameSize = 1u << transformOrder;
    halfSize = frameSize / 2;
    binCount = halfSize + 1;
    heldInput.Allocate(halfSize);
    advancedTune = kDefaultAdvancedTune;
    return frameSize;
}
void TimbreEngine::SetTimbreFactor(float factor) { timbreFactor = factor; }
void TimbreEngine::SetAdvancedTune(uint32_t amount) { advancedTune = amount; }
void TimbreEngine::Process(const float* input, float* output) {
    std::memcpy(output, heldInput.Data(), sizeof(float) * halfSize);
    std::memcpy(output + halfSize, input, sizeof(float) * halfSize);
    std::memcpy(heldInput.Data(), input + halfSize, sizeof(float) * halfSize);
}
}  // namespace sondrell
