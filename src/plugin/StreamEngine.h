#pragma once
// Pull-style streaming over the per-channel chains: priming that hides the
// chains' delay, steady pulls, and draining of the tail with silence once the
// host's input has ended.
// [instance thread] One call at a time per instance.

#include <cstdint>

#include "plugin/EffectInstance.h"

namespace sondrell {

// Factor between 0.5 and 2.0 of an amount (-100..100) and its switch.
float FactorOfAmount(int32_t amount, int32_t switchOn);

// The values of the Quality key (EffectInstance::Quality).
constexpr int32_t kQualityFaithful = 0;
constexpr int32_t kQualityClean = 1;
constexpr int32_t kQualityCleanKeepingFormants = 2;
constexpr int32_t kQualityLive = 3;
// The chain options of a Quality value; any value but 1, 2 and 3 is faithful.
ChainOptions QualityOptions(int32_t quality);

void StreamSetCallBack(EffectInstance& instance, StreamCallback callback, uintptr_t context);
// 0 on success; non-zero (nothing opened) for a channel count of 0 or above 8,
// or a sample rate outside ChannelProcessor::kMinSampleRate..kMaxSampleRate.
// Allocates everything the stream needs, the priming block included.
int StreamOpen(EffectInstance& instance, const StreamFormat& format);
// Allocates nothing, from the first call on. [audio]
uint32_t StreamProcess(EffectInstance& instance, StreamBlock& block);
void StreamClose(EffectInstance& instance);

}  // namespace sondrell
