#pragma once
// What the DPF plug-ins (VST3, CLAP, the JACK application) run, free of any
// plug-in framework so that it can be tested on its own:
// the voice chains (LiveVoice) for the controls of controls/Controls.h, the
// core's MixStage after them (the input delayed by the latency for the mix
// and the bypass, the output gain), and the level meters.
//
// Two voices: one serving the faithful and clean modes at their common
// latency, one the live mode at its own short latency. Changes within a voice
// crossfade (LiveVoice); a change between the two is a latency change: the
// output fades out, the other voice (reset meanwhile by the worker) takes
// over, and the output fades in once its delay has filled.
//
// Threads: [setup] constructor, destructor; [audio] SetControls, Process and
// the readers; the engine's own worker thread prepares every change, handed
// over through one atomic job word, so Process never allocates, locks or
// calls the system.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "controls/Controls.h"
#include "live/LiveVoice.h"
#include "live/MixStage.h"

namespace sondrell {

class VoiceEngine {
public:
    static constexpr uint32_t kMaxChannels = 2;
    // The fades of a latency change, as long as the mix's ramps.
    static constexpr double kRampSeconds = MixStage::kRampSeconds;

    // The latency the controls give at a rate. [setup: allocates]
    static uint32_t LatencySamplesFor(uint32_t sampleRateHz, bool liveMode);

    // [setup] Allocates everything; starts on the controls at once (no fade).
    VoiceEngine(uint32_t channelCount, uint32_t sampleRateHz, uint32_t chunkSamples, const ControlValues& controls);
    ~VoiceEngine();
    VoiceEngine(const VoiceEngine&) = delete;
    VoiceEngine& operator=(const VoiceEngine&) = delete;

    // [audio] The controls the next Process works towards. A change of the
    // voice's settings belongs to the next input frame: its crossfade starts
    // where that frame is heard, the latency later (LiveVoice::RequestChange).
    void SetControls(const ControlValues& controls);
    // [audio] Any count; input and output may be the same buffers.
    void Process(const float* const* input, float* const* output, uint32_t count);

    // [audio] The latency now reported: it changes when the output switches
    // between the live voice and the other.
    uint32_t LatencySamples() const { return latencySamples; }
    // [any thread] Peak levels (linear, decaying by 20 dB a second).
    float InputPeak() const { return inputPeak.load(std::memory_order_relaxed); }
    float OutputPeak() const { return outputPeak.load(std::memory_order_relaxed); }
    // [audio] The settings the output converges to, and whether it is there
    // with nothing pending (for tests and hosts that wait).
    const ChainSettings& Heard() const { return current->Heard(); }
    bool Settled() const;

private:
    enum Job : int { kNone, kPrepare, kResetOther, kDone, kFailed };
    enum class Switch { None, FadingOut, Filling, FadingIn };

    void WorkerLoop();
    void StartWork();
    void FinishWork();
    static void Meter(std::atomic<float>& peak, float blockPeak, float decay);

    uint32_t channelCount;
    uint32_t sampleRateHz;
    LiveVoice modes;  // faithful and clean modes
    LiveVoice live;   // the live mode
    LiveVoice* current;
    LiveVoice* other;
    ControlValues wanted;
    uint64_t framesIn = 0;      // input frames processed
    uint64_t wantedSince = 0;   // the frame the wanted settings came at
    uint32_t latencySamples;

    MixStage mixStage;
    Ramp switchGain;
    Switch switching = Switch::None;
    uint32_t fillLeft = 0;
    ChainSettings resetTo;
    int started = kNone;  // the job last handed to the worker
    float peakDecayPerSample;
    std::atomic<float> inputPeak{0.0f};
    std::atomic<float> outputPeak{0.0f};

    std::atomic<int> job{kNone};
    std::atomic<bool> stop{false};
    std::thread worker;
};

}  // namespace sondrell
