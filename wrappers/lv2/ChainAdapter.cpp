/*
 * Sets up voice chains and works out how many samples their output lags behind the input. The
 * chains built here for that purpose are configured through ConfigureChain. The lag comes from a
 * formula when the lowering engine is in use, and otherwise from sending an impulse through a
 * throwaway chain.
 */
#include "ChainAdapter.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace sondrell::lv2 {

void ConfigureChain(ChannelProcessor& chain, uint32_t sampleRateHz, float pitchFactor, float timbreFactor,
                    uint32_t advancedTune) {
    chain.SetPitchFactor(pitchFactor);
    chain.SetSampleRate(sampleRateHz);
    chain.SetTimbreFactor(timbreFactor);
    chain.SetAdvancedTune(advancedTune);
}

namespace {
// Offset of the strongest output sample after an impulse into a fresh copy of
// the chain's configuration.
uint32_t MeasuredDelay(uint32_t sampleRateHz, float pitchFactor) {
    ChannelProcessor probe;
    ConfigureChain(probe, sampleRateHz, pitchFactor, 1.0f, 25);
    // With frame lengths of 512 (timbre) and 1024, the impulse sits at 6144 and the buffer ends at
    // 30720, which leaves room for the delayed peak.
    const uint32_t at = 4 * probe.timbreFrameLength + 4 * probe.frameLength;
    const uint32_t length = at + 16 * probe.timbreFrameLength + 16 * probe.frameLength;
    std::vector<float> signal(length, 0.0f);
    signal[at] = 32768.0f;
    probe.Process(signal.data(), signal.data(), length);
    std::size_t peak = at;
    // Starting at the impulse keeps the returned difference from going below zero; on a tie the
    // earliest sample wins.
    for (std::size_t i = at; i < length; ++i)
        if (std::fabs(signal[i]) > std::fabs(signal[peak])) peak = i;
    return static_cast<uint32_t>(peak - at);
}
}  // namespace

uint32_t ChainDelaySamples(const ChannelProcessor& chain, uint32_t sampleRateHz) {
    if (chain.UsesLoweringEngine())
        return (chain.loweringEngine.analysisLength + chain.frameLength) / 2 + 3 * chain.timbreFrameLength / 2;
    return MeasuredDelay(sampleRateHz, chain.pitchFactor);
}

uint32_t LargestChainDelaySamples(uint32_t sampleRateHz) {
    ChannelProcessor lowering;
    ConfigureChain(lowering, sampleRateHz, 1.0f, 1.0f, 25);
    uint32_t largest = ChainDelaySamples(lowering, sampleRateHz);
    for (const float factor : {1.01f, 1.5f, 2.0f}) largest = std::max(largest, MeasuredDelay(sampleRateHz, factor));
    return largest;
}

}  // namespace sondrell::lv2
