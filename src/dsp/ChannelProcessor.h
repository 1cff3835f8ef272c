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
    // delay without it (AlignmentSamples takes it at its mean).
    uint32_t DelaySamples() const;
    // Where an offline host (the command, the Python module) finds the output
    // lined up with the input: the best constant estimate, in samples at the
    // configured rate. Not a latency: plug-ins report DelaySamples().
    // It is DelaySamples() plus, when lowering (p < 1, either sound mode),
    // the mean delay the lowering engine adds to it. In each frame that is the
    // excess E it holds back uncut after the frame, less half the frame's
    // shortening, (N - T) / 2 (each frame's T samples are stretched over N),
    // plus the span cut times the share of the frame before the cut; with the
    // cut points spread over the frames the last two cancel on average,
    // leaving E, which a steady voice spreads between 0 and its period
    // (whole periods are cut). Measured by the engine's own cuts and backlog,
    // energy-weighted: espeak's male voice 2.9-6.5 ms, its female one
    // 2.0-3.9 ms, examples/voice.wav 3.8-6.5 ms (16-48 kHz, p 0.5-0.99);
    // steady tones about half their period (0.5-5 ms, 300-110 Hz); noise
    // 3-5 ms. The constant, kLoweringBacklogSeconds, lies between the
    // voices' means (2.9, 4.4 and 5.1 ms) and those of tones and noise
    // (2.2-3.5 ms); what is left varies with the voice by up to +-3 ms, and
    // from one stretch of it to the next by up to a few hundred samples at
    // 44.1 kHz (where a cut falls in each frame). Elsewhere the value is DelaySamples(): exact
    // in the clean raising and live modes (clean raising, but for the stretch
    // after an onset, which it passes through unscaled: that comes up to
    // 4 (h - h/p) samples early, 23 ms at x2, until the hops after it take
    // the time back). The faithful raising engine's
    // 4N + S/2 is exact for its geometry (the same engine with its phases
    // locked, frame-wise resampling and all, lines up within 0.1 sample at
    // every factor), but unlocked, the bins of one harmonic drift apart in
    // phase and move a steady tone's energy within its frames: by -350 to
    // +630 samples at 44.1 kHz, the sign changing with the tone and the
    // factor (exact at 2); on noise, and on speech on average, it lines up.
    uint32_t AlignmentSamples() const;
    static constexpr double kLoweringBacklogSeconds = 0.0035;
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
