#pragma once
// What follows the voice chains in every plug-in: the input kept and delayed
// by the latency (the dry signal), the wet/dry mix, the output gain and the
// bypass, each moving in short ramps so that no control clicks. Bypass and
// mix 0 give the input exactly, latency samples late, so switching them
// never shifts the sound in time.
//
// Threads: [setup] constructor, Reset; [audio] the rest.

#include <cstdint>
#include <vector>

#include "dsp/AlignedBuffer.h"
#include "controls/Controls.h"

namespace sondrell {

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

class MixStage {
public:
    // Mix, gain and bypass ramps.
    static constexpr double kRampSeconds = 0.010;

    // [setup] Allocates: blocks of up to chunkSamples, dry delays up to
    // largestLatencySamples.
    MixStage(uint32_t channelCount, uint32_t sampleRateHz, uint32_t chunkSamples, uint32_t largestLatencySamples);
    uint32_t ChunkSamples() const { return chunkSamples; }
    uint32_t RampSamples() const { return rampSamples; }

    // [setup] Silence in the dry ring; mix, gain and bypass at the controls'
    // values at once.
    void Reset(const ControlValues& controls);
    // [audio] Mix, gain and bypass ramp towards the controls' values.
    void Target(const ControlValues& controls);
    // [audio] Keeps count (<= ChunkSamples) input samples of every channel
    // and takes the block's dry signal, the input latencySamples earlier.
    // Call it before the chains write an output that shares the input's
    // buffer.
    void KeepDry(const float* const* input, uint32_t count, uint32_t latencySamples);
    // [audio] The chains' output of the same block, in place: mixed with the
    // dry block, times the gain, crossfaded with the dry block by the bypass
    // and times fade's ramp when one is given (the ramps advance once a
    // sample, shared by the channels). Returns the block's peak.
    float Mix(float* const* output, uint32_t count, Ramp* fade = nullptr);
    // [audio] Whether mix, gain and bypass have reached their targets.
    bool Settled() const;

private:
    uint32_t channelCount;
    uint32_t chunkSamples;
    uint32_t rampSamples;
    std::vector<AlignedBuffer<float>> ring;     // the input, per channel
    std::vector<AlignedBuffer<float>> delayed;  // the block's dry samples
    uint32_t ringCapacity;
    uint64_t ringEnd = 0;
    Ramp mix, gain, bypass;
};

}  // namespace sondrell
