#include "dsp/LoweringEngine.h"

#include <cstring>

// Placeholder until the lowering engine lands: sizes are real, Process only
// delays by the centre offset and cuts nothing.
namespace sondrell {
LoweringEngine::LoweringEngine() { accumulator.Allocate(kAccumulatorCapacity); }
uint32_t LoweringEngine::Configure(uint32_t rate) {
    hopLength = 4 * (30 * rate / 4000);
    analysisLength = 4 * (80 * rate / 4000);
    history.Allocate(analysisLength);
    centre = (analysisLength - hopLength) / 2;
    fillCount = 0;
    minimumPeriod = rate / 500;
    return hopLength;
}
void LoweringEngine::Process(const float* input, float* output, uint32_t outputCount) {
    const uint32_t h = hopLength, l = analysisLength;
    std::memmove(history.Data(), history.Data() + h, sizeof(float) * (l - h));
    std::memcpy(history.Data() + (l - h), input, sizeof(float) * h);
    std::memcpy(accumulator.Data() + fillCount, history.Data() + centre, sizeof(float) * h);
    fillCount += h;
    std::memcpy(output, accumulator.Data(), sizeof(float) * outputCount);
    std::memmove(accumulator.Data(), accumulator.Data() + outputCount, sizeof(float) * (fillCount - outputCount));
    fillCount -= outputCount;
}
void LoweringEngine::Shorten(uint32_t) {}
void LoweringEngine::ChooseSplice(uint32_t, uint32_t*, uint32_t*) {}
void LoweringEngine::Crossfade(const float*, const float*) {}
}  // namespace sondrell
