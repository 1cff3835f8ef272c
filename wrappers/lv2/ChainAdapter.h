#pragma once
// The few chain operations the live engine needs, in one place: configuring a
// chain in one call and the delay of its output against its input.
// [configuring thread] Configure allocates; the delay queries do not run audio.

#include <cstdint>

#include "dsp/ChannelProcessor.h"

namespace sondrell::lv2 {

// Configures chain for the rate and factors, discarding its state (allocates).
void ConfigureChain(ChannelProcessor& chain, uint32_t sampleRateHz, float pitchFactor, float timbreFactor,
                    uint32_t advancedTune);

// Delay of a configured chain's output against its input, in samples.
uint32_t ChainDelaySamples(const ChannelProcessor& chain, uint32_t sampleRateHz);

// The largest chain delay at the rate over every setting: the latency the
// plug-in reports, constant for the rate.
uint32_t LargestChainDelaySamples(uint32_t sampleRateHz);

}  // namespace sondrell::lv2
