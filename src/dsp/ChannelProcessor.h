#pragma once
// The complete processing chain of one audio channel: a time-scaling stage
// (lowering engine for p <= 1, raising engine for p > 1) resampled back to the
// frame length, followed by the timbre stage.
// [instance thread] Created, configured and destroyed by the stream engine.

#include <cstdint>

#include "dsp/AlignedBuffer.h"
#include "dsp/LoweringEngine.h"
#include "dsp/RaisingEngine.h"
#include "dsp/TimbreEngine.h"
#include "dsp/VoiceProcessor.h"

namespace sondrell {

// Base whose only virtual operation is the destructor: the face through which
// the stream engine destroys a chain.
class ChainObject {
public:
    virtual ~ChainObject() = default;
};

class ChannelProcessor final : public ChainObject, public VoiceProcessor {
public:
    static constexpr float kMinFactor = 0.5f;
    static constexpr float kMaxFactor = 2.0f;
    // Rates the chain serves, in samples per second. Above the highest a frame
    // would no longer fit the engines' fixed buffers; below the lowest the
    // frames shrink to nothing (a 30 ms frame of under 4 samples never
    // completes, and the chain's delay falls below the priming's fixed offset).
    static constexpr uint32_t kMinSampleRate = 1000;
    static constexpr uint32_t kMaxSampleRate = 384000;

    ChannelProcessor() = default;
    ~ChannelProcessor() override;

    void SetPitchFactor(float factor) override;
    void SetTimbreFactor(float factor) override;
    void SetSampleRate(uint32_t sampleRate) override;
    void Process(const float* input, float* output, uint32_t count) override;
    void SetAdvancedTune(uint32_t amount) override;
    int32_t GetDefaultAdvancedTune() override;

    bool UsesLoweringEngine() const { return static_cast<double>(inversePitchFactor) >= 1.0; }

    // Read by the stream engine for the priming length.
    float pitchFactor = 1.0f;
    float inversePitchFactor = 1.0f;
    LoweringEngine loweringEngine;
    RaisingEngine raisingEngine;
    TimbreEngine timbreEngine;
    uint32_t frameLength = 0;        // N, samples per time-scaling frame
    uint32_t timbreFrameLength = 0;  // M, samples per timbre frame
    uint32_t framePosition = 0;
    uint32_t timbrePosition = 0;

private:
    void ProcessFrame();

    AlignedBuffer<float> inputFrame;      // N
    AlignedBuffer<float> scaledFrame;     // 4N
    AlignedBuffer<float> resampledFrame;  // 4N
    AlignedBuffer<float> timbreInput;     // M
    AlignedBuffer<float> timbreOutput;    // M
};

}  // namespace sondrell
