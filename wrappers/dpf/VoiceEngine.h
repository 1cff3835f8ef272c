#pragma once
// What the DPF plug-in runs, free of DPF so that it can be tested on its own:
// the voice chains (LiveVoice) for the controls of plugin/Controls.h, the
// input delayed by the latency for the mix and the bypass, the output gain,
// and the level meters.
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
#include <vector>

#include "dsp/AlignedBuffer.h"
#include "plugin/Controls.h"
#include "plugin/LiveVoice.h"

namespace sondrell::dpf {

// A value moving linearly to its target over a fixed number of samples.
class Ramp {
public:
    void Set(float value) { current = goal = value, step = 0.0f; }
    void Target(float value, uint32_t samples);
    float Next() {
        if (current == goal) return current;
        current += step;
        if ((step > 0.0f && current >= goal) || (step < 0.0f && current <= goal)) current = goal;
        return current;
    }
    float Current() const { return current; }
    float Goal() const { return goal; }

private:
    float current = 0.0f, goal = 0.0f, step = 0.0f;
};

class VoiceEngine {
public:
    static constexpr uint32_t kMaxChannels = 2;
    // Mix, gain, bypass and the fades of a latency change.
    static constexpr double kRampSeconds = 0.010;

    // The latency the controls give at a rate. [setup: allocates]
    static uint32_t LatencySamplesFor(uint32_t sampleRateHz, bool liveMode);

    // [setup] Allocates everything; starts on the controls at once (no fade).
    VoiceEngine(uint32_t channelCount, uint32_t sampleRateHz, uint32_t chunkSamples, const ControlValues& controls);
    ~VoiceEngine();
    VoiceEngine(const VoiceEngine&) = delete;
    VoiceEngine& operator=(const VoiceEngine&) = delete;

    // [audio] The controls the next Process works towards.
    void SetControls(const ControlValues& controls) { wanted = controls; }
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
    void WriteDry(const float* const* input, uint32_t offset, uint32_t count);
    float Dry(uint32_t channel, uint32_t offset, uint32_t count, uint32_t index) const;
    static void Meter(std::atomic<float>& peak, float blockPeak, float decay);

    uint32_t channelCount;
    uint32_t sampleRateHz;
    uint32_t rampSamples;
    LiveVoice modes;  // faithful and clean modes
    LiveVoice live;   // the live mode
    LiveVoice* current;
    LiveVoice* other;
    ControlValues wanted;
    uint32_t latencySamples;

    // The input, kept for the dry signal: a ring per channel.
    std::vector<AlignedBuffer<float>> dry;
    uint32_t dryCapacity;
    uint64_t dryEnd = 0;
    std::vector<AlignedBuffer<float>> scratch;  // the block's dry samples

    Ramp mix, gain, bypass, switchGain;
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

}  // namespace sondrell::dpf
