#include "dsp/RaisingEngine.h"

#include <cstring>

// Placeholder until the raising engine lands: sizes are real, Process outputs silence.
namespace sondrell {
RaisingEngine::RaisingEngine() = default;
uint32_t RaisingEngine::Configure(uint32_t rate) {
    sampleRate = rate;
    transformSize = rate <= 11025 ? 512 : (rate <= 22051 ? 1024 : 2048);
    transformOrder = rate <= 11025 ? 9 : (rate <= 22051 ? 10 : 11);
    synthesisHop = transformSize / 4;
    uint32_t e = static_cast<uint32_t>(static_cast<double>(synthesisHop) / static_cast<double>(stretchFactor));
    analysisHop = e - e % 4;
    stretchFactor = static_cast<float>(static_cast<double>(synthesisHop) / analysisHop);
    return analysisHop;
}
void RaisingEngine::Process(const float*, float* output) { std::memset(output, 0, sizeof(float) * synthesisHop); }
float RaisingEngine::PhaseOf(SCplx, float) { return 0.0f; }
void RaisingEngine::WrapPhase(float*, uint32_t) {}
}  // namespace sondrell
