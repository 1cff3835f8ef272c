#pragma once
// The object the host receives from Initialize, InitializeXml or CopySettings.
// [instance thread] The host makes one call at a time per instance; the
// settings window may write the five parameters from the window thread, which
// only the next OpenStream, SavePreset or SavePresetXml reads.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/ChannelProcessor.h"
#include "sondrell/plugin_api.h"

struct EffectInstance {
    static constexpr std::size_t kMaxChannels = 8;

    EffectInstance() = default;
    virtual ~EffectInstance();
    EffectInstance(const EffectInstance&) = delete;
    EffectInstance& operator=(const EffectInstance&) = delete;

    StreamCallback streamCallback = nullptr;
    uintptr_t callbackContext = 0;
    std::array<std::unique_ptr<sondrell::ChainObject>, kMaxChannels> channelProcessors{};
    std::array<sondrell::VoiceProcessor*, kMaxChannels> channelInterfaces{};
    // The chains of the last stream closed, kept for the next OpenStream:
    // configured again for the same rate and mode, they keep their buffers
    // (no allocation, no page to fault in). Freed with the instance.
    std::array<std::unique_ptr<sondrell::ChainObject>, kMaxChannels> closedChains{};
    int32_t Pitch = 0;     // -100..100
    int32_t Timbre = 0;    // -100..100
    int32_t Adv = 25;      // 0..100
    int32_t PitchOn = 1;   // 0 = off
    int32_t TimbreOn = 1;  // 0 = off
    // The sixth preset key, "Quality": how the chains sound (QualityOptions).
    // 0 faithful, the default and what a missing key gives; 1 clean; 2 clean
    // with the formants kept in place; 3 live (the short-delay mode). Only
    // OpenStream reads it.
    int32_t Quality = 0;
    uint8_t primed = 0;
    uint8_t draining = 0;
    uint32_t tailRemaining = 0;
    uint32_t channelCount = 0;  // chains of the open stream

    // The priming block of the open stream, made by OpenStream so that no
    // ProcessStream allocates: one buffer of primingLength samples per chain
    // and a spare that every further buffer of the host's block shares (what
    // the callback writes there is never read).
    std::vector<float> primingStorage;
    std::array<float*, kMaxChannels> primingBuffers{};
    uint32_t primingLength = 0;

    // The first chain of the open stream, or null.
    const sondrell::ChannelProcessor* FirstChain() const;
};
