#pragma once
// The complete processing chain of one audio channel: a time-scaling stage
// (lowering engine for p <= 1, raising engine for p > 1) resampled back to the
// frame length, followed by the timbre stage.
// [instance thread] Created, configured and destroyed by the stream engine or
// a wrapper; Configure allocates, Process never does.

#include <cstdint>

#include "dsp/AlignedBuffer.h"
#include "dsp/CleanScaler.h"
#include "dsp/FormantKeeper.h"
#include "dsp/LiveEngine.h"
#include "dsp/LoweringEngine.h"
#include "dsp/RaisingEngine.h"
#include "dsp/TimbreEngine.h"
#include "dsp/VoiceProcessor.h"

namespace sondrell {

// How a chain sounds. Faithful: the chain as it has always been, bit for bit
// (each time-scaled frame resampled on its own by linear interpolation, the
// realised stretch as the pitch). Clean: the time-scaled frames resampled as
// one band-limited signal, the pitch exactly the factor asked for
// (CleanScaler), and on request the formants kept where they were. Live: a
// time-domain engine of a few milliseconds' delay (LiveEngine) that keeps the
// formants by itself, for a voice heard while it is spoken.
enum class SoundMode : uint8_t { Faithful, Clean, Live };

struct ChainOptions {
    SoundMode mode = SoundMode::Faithful;
    // Clean mode only: moves the spectral envelope back by 1/p after the pitch
    // change (FormantKeeper), so the formants stay in place.
    bool keepFormants = false;
};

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

    // The whole configuration in one call: sizes every buffer for the rate
    // (kMinSampleRate..kMaxSampleRate samples per second), chooses the engine
    // from the pitch factor and starts from silence. Factors outside 0.5..2.0
    // are limited to that range (NaN counts as 1); the advanced-tune amount
    // to 0..100. [configuring: allocates]
    void Configure(uint32_t sampleRateHz, float pitchFactor, float timbreFactor, uint32_t advancedTune,
                   ChainOptions options = {});
    // The sound mode the next SetSampleRate (or Configure) sets up; the
    // stream engine calls it before SetSampleRate. [configuring]
    void SetOptions(ChainOptions chainOptions) { options = chainOptions; }
    const ChainOptions& Options() const { return options; }
    bool IsClean() const { return options.mode == SoundMode::Clean; }
    bool IsLive() const { return options.mode == SoundMode::Live; }

    // The operations through which the stream engine drives the chain, in
    // the order VoiceProcessor states.
    void SetPitchFactor(float factor) override;
    void SetTimbreFactor(float factor) override;
    void SetSampleRate(uint32_t sampleRate) override;
    void Process(const float* input, float* output, uint32_t count) override;
    void SetAdvancedTune(uint32_t amount) override;
    int32_t GetDefaultAdvancedTune() override;

    // Delay of the output against the input, in samples at the configured
    // rate: the time-scaling stage's plus the timbre stage's (see the .cpp
    // for how each is made up). With p < 1 the lowering engine holds back up
    // to one uncut excess more, which varies with the signal; this is the
    // delay without it.
    uint32_t DelaySamples() const;
    // Where an offline host (the command, the Python module) finds the output
    // lined up with the input: the best constant estimate, in samples at the
    // configured rate. It is DelaySamples() plus, when lowering (p < 1, either
    // sound mode), the mean of the excess the lowering engine holds back
    // uncut. That excess lies between 0 and about one period of the voice
    // (whole periods are cut once the excess holds one), so its mean is about
    // half the voice's period; the constant takes a 200 Hz voice's
    // (kLoweringBacklogSeconds). Measured over tones of 110-300 Hz, espeak
    // voices and noise at 16-48 kHz, the mean excess lay between -1.2 and
    // +5.9 ms, differing from swell to swell by tens of samples: a lowered
    // voice stays within about half its period of its input. Elsewhere the
    // value is DelaySamples(): exact in the clean raising and live modes; the
    // faithful raising engine's 4N + S/2 holds on noise and on speech on
    // average, but a steady harmonic tone moves by up to +-450 samples at
    // factors other than 2 (no constant corrects that: its sign changes with
    // the tone and the factor). Not a latency: plug-ins report DelaySamples().
    uint32_t AlignmentSamples() const;
    static constexpr double kLoweringBacklogSeconds = 0.0025;
    // Samples the stream engine pulls ahead on the first call of a stream:
    // the faithful chain's fixed formula, or in the clean mode exactly
    // DelaySamples().
    uint32_t PrimingLength() const;
    // The largest DelaySamples() of any pitch factor at this rate, in either
    // sound mode (with formants kept, the clean mode's longest), for a host
    // that needs one latency whatever the settings. [configuring: allocates]
    static uint32_t LargestDelaySamples(uint32_t sampleRateHz);
    // The same for one sound mode.
    static uint32_t LargestDelaySamples(uint32_t sampleRateHz, ChainOptions chainOptions);
    // The largest PrimingLength() of any pitch factor at this rate, in either
    // sound mode. [configuring: allocates]
    static uint32_t LargestPrimingLength(uint32_t sampleRateHz);

    bool UsesLoweringEngine() const { return static_cast<double>(inversePitchFactor) >= 1.0; }
    float PitchFactor() const { return pitchFactor; }
    // Samples per time-scaling frame (N) and per timbre frame (M).
    uint32_t FrameLength() const { return frameLength; }
    uint32_t TimbreFrameLength() const { return timbreFrameLength; }
    const LoweringEngine& Lowering() const { return loweringEngine; }
    const RaisingEngine& Raising() const { return raisingEngine; }
    const TimbreEngine& Timbre() const { return timbreEngine; }
    const CleanScaler& Clean() const { return cleanScaler; }
    const LiveEngine& Live() const { return liveEngine; }

private:
    void ProcessFrame();
    void ProcessClean(const float* input, float* output, uint32_t count);
    void ProcessLive(const float* input, float* output, uint32_t count);

    float pitchFactor = 1.0f;
    float inversePitchFactor = 1.0f;
    LoweringEngine loweringEngine;
    RaisingEngine raisingEngine;
    TimbreEngine timbreEngine;
    uint32_t frameLength = 0;        // N, samples per time-scaling frame
    uint32_t configuredRateHz = 0;   // the last SetSampleRate's
    uint32_t timbreFrameLength = 0;  // M, samples per timbre frame
    uint32_t framePosition = 0;
    uint32_t timbrePosition = 0;

    AlignedBuffer<float> inputFrame;      // N
    AlignedBuffer<float> scaledFrame;     // 4N
    AlignedBuffer<float> resampledFrame;  // 4N
    AlignedBuffer<float> timbreInput;     // M
    AlignedBuffer<float> timbreOutput;    // M
    uint32_t recoveryFrames = 0;  // raising frames still to silence after an overflow

    ChainOptions options;
    CleanScaler cleanScaler;      // clean mode: configured instead of the faithful frame stage
    FormantKeeper formantKeeper;  // clean mode with keepFormants
    LiveEngine liveEngine;        // live mode: the whole chain, timbre included
};

}  // namespace sondrell
