#include "plugin/EffectInstance.h"

// Chains still held at destruction (a host that frees without CloseStream)
// are released with the instance rather than leaked.
EffectInstance::~EffectInstance() = default;

const sondrell::ChannelProcessor* EffectInstance::FirstChain() const {
    return static_cast<const sondrell::ChannelProcessor*>(channelProcessors[0].get());
}
