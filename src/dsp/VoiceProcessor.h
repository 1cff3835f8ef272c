#pragma once
// The face through which the stream engine drives one channel's chain.
// [instance thread] Call order: SetPitchFactor, SetSampleRate, SetTimbreFactor,
// SetAdvancedTune, then Process for every block. A SetPitchFactor that moves
// the factor across 1.0 needs a new SetSampleRate before the next Process.

#include <cstdint>

namespace sondrell {

class VoiceProcessor {
public:
    // Pitch factor p, 0.5..2.0 (values outside are limited to that range).
    virtual void SetPitchFactor(float factor) = 0;
    // Timbre factor t, 0.5..2.0 (values outside are limited to that range).
    virtual void SetTimbreFactor(float factor) = 0;
    // Chooses the engine from the pitch factor, sizes every buffer and resets
    // the chain; sampleRate in samples per second, kMinSampleRate..kMaxSampleRate of ChannelProcessor.
    virtual void SetSampleRate(uint32_t sampleRate) = 0;
    // Processes count samples; input and output may be the same buffer.
    // [audio: allocates nothing, takes no lock]
    virtual void Process(const float* input, float* output, uint32_t count) = 0;
    // Advanced-tune amount, 0..100; call after SetSampleRate.
    virtual void SetAdvancedTune(uint32_t amount) = 0;
    // The default advanced-tune amount, 25.
    virtual int32_t GetDefaultAdvancedTune() = 0;

protected:
    ~VoiceProcessor() = default;  // chains are destroyed through ChannelProcessor
};

}  // namespace sondrell
