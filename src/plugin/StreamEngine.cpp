#include "plugin/StreamEngine.h"

#include <algorithm>
#include <cstring>

#include "dsp/FlushSubnormals.h"

namespace sondrell {

namespace {

constexpr int kOpenBadChannelCount = 1;
constexpr int kOpenBadSampleRate = 2;

std::size_t BufferCount(const StreamBlock& block) {
    if (block.buffersBegin == nullptr || block.buffersEnd == nullptr) return 0;
    return static_cast<std::size_t>(block.buffersEnd - block.buffersBegin);
}

void ZeroBuffers(StreamBlock& block, uint32_t count) {
    const std::size_t buffers = BufferCount(block);
    for (std::size_t i = 0; i < buffers; ++i) {
        std::memset(block.buffersBegin[i], 0, sizeof(float) * count);
    }
}

// Runs every chain over its buffer of the block, in place, for block.count
// samples. A buffer without a chain (a block with more buffers than the stream
// has channels) is left as it is.
void RunChains(EffectInstance& instance, StreamBlock& block) {
    [[maybe_unused]] FlushSubnormals flush;
    const std::size_t buffers = std::min(BufferCount(block), EffectInstance::kMaxChannels);
    for (std::size_t i = 0; i < buffers; ++i) {
        VoiceProcessor* chain = instance.channelInterfaces[i];
        if (chain != nullptr) chain->Process(block.buffersBegin[i], block.buffersBegin[i], block.count);
    }
}

// The input ended inside a pull of `requested` samples that gave `got`: the
// block is topped up with as much of the tail as fits.
void EndOfInput(EffectInstance& instance, StreamBlock& block, uint32_t requested, uint32_t got) {
    const uint32_t k = std::min(requested - got, instance.tailRemaining);
    block.count = got + k;
    instance.tailRemaining -= k;
    instance.draining = 1;
}

// Pulls samples into the block; a callback that claims more than it was asked
// for is taken as having delivered what was asked.
uint32_t Pull(EffectInstance& instance, StreamBlock& block) {
    if (instance.streamCallback == nullptr) return 0;
    const uint32_t requested = block.count;
    return std::min(instance.streamCallback(instance.callbackContext, &block), requested);
}

void FirstCall(EffectInstance& instance, StreamBlock& block, uint32_t requested) {
    const uint32_t n = instance.primingLength;
    // As many buffers as the host's block has, up to the most a stream runs.
    const std::size_t buffers = std::min(BufferCount(block), EffectInstance::kMaxChannels);
    for (std::size_t i = 0; i < buffers; ++i) std::fill_n(instance.primingBuffers[i], n, 0.0f);
    StreamBlock priming{};
    priming.buffersBegin = instance.primingBuffers.data();
    priming.buffersEnd = instance.primingBuffers.data() + buffers;
    priming.buffersCapacityEnd = instance.primingBuffers.data() + buffers;
    priming.count = n;
    priming.produced = 0;

    const uint32_t got = Pull(instance, priming);
    priming.count = n;
    RunChains(instance, priming);

    if (got == n) {
        instance.tailRemaining = n;
        instance.draining = 0;
        const uint32_t got2 = Pull(instance, block);
        block.count = requested;
        if (got2 < requested) EndOfInput(instance, block, requested, got2);
        RunChains(instance, block);
    } else {
        const uint32_t k = std::min(got, requested);
        instance.tailRemaining = got - k;
        instance.draining = 1;
        block.count = k;
        RunChains(instance, block);
    }
    instance.primed = 1;
}

void SteadyCall(EffectInstance& instance, StreamBlock& block, uint32_t requested) {
    const uint32_t got = Pull(instance, block);
    block.count = requested;
    if (got < requested) EndOfInput(instance, block, requested, got);
    RunChains(instance, block);
}

void DrainingCall(EffectInstance& instance, StreamBlock& block, uint32_t requested) {
    if (instance.tailRemaining == 0) {
        block.count = 0;  // nothing delivered; count is restored by the caller
        return;
    }
    const uint32_t k = std::min(instance.tailRemaining, requested);
    block.count = k;
    RunChains(instance, block);
    instance.tailRemaining -= k;
}

}  // namespace

float FactorOfAmount(int32_t amount, int32_t switchOn) {
    if (switchOn == 0) return 1.0f;
    const double shifted = static_cast<double>(static_cast<int64_t>(amount) + 100);
    if (amount >= 0) return static_cast<float>(shifted * 0.01);
    return static_cast<float>(shifted * 0.005 + 0.5);
}

ChainOptions QualityOptions(int32_t quality) {
    ChainOptions options;
    if (quality == kQualityClean || quality == kQualityCleanKeepingFormants) options.mode = SoundMode::Clean;
    options.keepFormants = quality == kQualityCleanKeepingFormants;
    if (quality == kQualityLive) options.mode = SoundMode::Live;
    return options;
}

void StreamSetCallBack(EffectInstance& instance, StreamCallback callback, uintptr_t context) {
    instance.streamCallback = callback;
    instance.callbackContext = context;
}

int StreamOpen(EffectInstance& instance, const StreamFormat& format) {
    if (format.channelCount == 0 || format.channelCount > EffectInstance::kMaxChannels) return kOpenBadChannelCount;
    if (format.sampleRate < ChannelProcessor::kMinSampleRate || format.sampleRate > ChannelProcessor::kMaxSampleRate) {
        return kOpenBadSampleRate;
    }

    StreamClose(instance);  // a stream still open would otherwise leak its chains
    const float pitch = FactorOfAmount(instance.Pitch, instance.PitchOn);
    const float timbre = FactorOfAmount(instance.Timbre, instance.TimbreOn);
    // A stored amount below 0 would otherwise turn into a huge unsigned one.
    const auto adv = static_cast<uint32_t>(std::clamp<int32_t>(instance.Adv, 0, 100));
    const ChainOptions options = QualityOptions(instance.Quality);
    for (std::size_t c = 0; c < format.channelCount; ++c) {
        // A closed stream's chain, where there is one: every buffer of the
        // same size is kept, cleared (AlignedBuffer::Allocate).
        std::unique_ptr<ChainObject> kept = std::move(instance.closedChains[c]);
        auto* chain = static_cast<ChannelProcessor*>(kept.get());
        if (chain == nullptr) {
            kept = std::make_unique<ChannelProcessor>();
            chain = static_cast<ChannelProcessor*>(kept.get());
        }
        chain->SetOptions(options);  // before SetSampleRate, which sets the mode up
        VoiceProcessor* face = chain;
        instance.channelInterfaces[c] = face;
        instance.channelProcessors[c] = std::move(kept);
        face->SetPitchFactor(pitch);
        face->SetSampleRate(format.sampleRate);
        face->SetTimbreFactor(timbre);
        face->SetAdvancedTune(adv);
    }
    const uint32_t n = instance.FirstChain()->PrimingLength();
    const std::size_t spare = format.channelCount;
    instance.primingStorage.assign((spare + 1) * std::size_t{n}, 0.0f);
    for (std::size_t c = 0; c < EffectInstance::kMaxChannels; ++c) {
        instance.primingBuffers[c] = instance.primingStorage.data() + std::min(c, spare) * n;
    }
    instance.primingLength = n;
    instance.channelCount = format.channelCount;
    instance.primed = 0;
    instance.draining = 0;
    return 0;
}

uint32_t StreamProcess(EffectInstance& instance, StreamBlock& block) {
    const uint32_t requested = block.count;
    ZeroBuffers(block, requested);
    block.produced = 0;
    if (instance.FirstChain() == nullptr) return 0;  // no open stream: nothing to deliver

    if (instance.primed == 0) {
        FirstCall(instance, block, requested);
    } else if (instance.draining == 0) {
        SteadyCall(instance, block, requested);
    } else {
        DrainingCall(instance, block, requested);
    }
    const uint32_t produced = block.count;
    block.count = requested;
    block.produced = produced;
    return produced;
}

void StreamClose(EffectInstance& instance) {
    for (std::size_t c = 0; c < EffectInstance::kMaxChannels; ++c) {
        // Kept for the next stream (which configures it afresh) unless this
        // one had none on that channel.
        if (instance.channelProcessors[c] != nullptr) instance.closedChains[c] = std::move(instance.channelProcessors[c]);
        instance.channelInterfaces[c] = nullptr;
    }
    instance.channelCount = 0;
    instance.primingStorage.clear();  // keeps its capacity for the next stream
    instance.primingBuffers.fill(nullptr);
    instance.primingLength = 0;
}

}  // namespace sondrell
