/*
 * Blends processed audio with a delayed copy of its input, one block at a time. Target turns the
 * controls into ramp goals, KeepDry writes the input into a ring per channel and copies out the
 * delayed samples, and Mix combines that copy with the processed output. Mix reads whatever
 * KeepDry left behind, so the two run in that order with the same count.
 */
#include "live/MixStage.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "dsp/Finite.h"

namespace sondrell {

namespace {
float WetShareOf(const ControlValues& controls) { return ClampControl(Control::Mix, controls[Control::Mix]) / 100.0f; }
float GainOf(const ControlValues& controls) {
    return static_cast<float>(GainOfDecibels(ClampControl(Control::OutputGain, controls[Control::OutputGain])));
}
float BypassOf(const ControlValues& controls) {
    return ClampControl(Control::Bypass, controls[Control::Bypass]) >= 0.5f ? 1.0f : 0.0f;
}
}  // namespace

void Ramp::Target(float value, uint32_t samples) {
    // An unchanged goal leaves a running ramp alone, so calling this for every block does not
    // stretch it.
    if (value == goal) return;
    goal = value;
    step = (goal - current) / static_cast<float>(std::max<uint32_t>(1, samples));
    // A difference too small to divide rounds the step to zero, and Next would then never arrive.
    if (step == 0.0f) current = goal;
}

MixStage::MixStage(uint32_t channels, uint32_t sampleRateHz, uint32_t chunk, uint32_t largestLatencySamples)
    : channelCount(channels),
      chunkSamples(std::max<uint32_t>(1, chunk)),
      rampSamples(std::max<uint32_t>(1, static_cast<uint32_t>(kRampSeconds * sampleRateHz))),
      ringCapacity(largestLatencySamples + chunkSamples + 1) {
    ring.resize(channelCount);
    delayed.resize(channelCount);
    for (uint32_t c = 0; c < channelCount; ++c) {
        ring[c].Allocate(ringCapacity);
        delayed[c].Allocate(chunkSamples);
    }
    Reset(ControlValues());
}

void MixStage::Reset(const ControlValues& controls) {
    for (AlignedBuffer<float>& samples : ring) std::fill_n(samples.Data(), ringCapacity, 0.0f);
    // Positions start a whole ring in, so that reading behind the start reads
    // the ring's silence.
    ringEnd = ringCapacity;
    mix.Set(WetShareOf(controls));
    gain.Set(GainOf(controls));
    bypass.Set(BypassOf(controls));
}

void MixStage::Target(const ControlValues& controls) {
    mix.Target(WetShareOf(controls), rampSamples);
    gain.Target(GainOf(controls), rampSamples);
    bypass.Target(BypassOf(controls), rampSamples);
}

void MixStage::KeepDry(const float* const* input, uint32_t count, uint32_t latencySamples) {
    const uint64_t latency = std::min(latencySamples, ringCapacity - chunkSamples - 1);
    for (uint32_t c = 0; c < channelCount; ++c) {
        float* samples = ring[c].Data();
        float* dry = delayed[c].Data();
        for (uint32_t i = 0; i < count; ++i) {
            // Both below the capacity, a uint32_t.
            const auto at = static_cast<std::size_t>((ringEnd + i) % ringCapacity);
            // With a largest latency of 100 and a chunk of 64 the capacity is 165. The first input
            // sample goes to slot 0; 100 frames later ringEnd + i is 265, and (265 - 100) % 165
            // reads slot 0 again. Writing first lets a latency of 0 read the sample just stored.
            const auto from = static_cast<std::size_t>((ringEnd + i - latency) % ringCapacity);
            samples[at] = FiniteOrZero(input[c][i]);
            dry[i] = samples[from];
        }
    }
    ringEnd += count;
}

float MixStage::Mix(float* const* output, uint32_t count, Ramp* fade) {
    float peak = 0.0f;
    for (uint32_t i = 0; i < count; ++i) {
        const float wetShare = mix.Next(), level = gain.Next(), bypassed = bypass.Next();
        const float faded = fade != nullptr ? fade->Next() : 1.0f;
        for (uint32_t c = 0; c < channelCount; ++c) {
            const float d = delayed[c].Data()[i];
            const float effect = (output[c][i] * wetShare + d * (1.0f - wetShare)) * level;
            // The bypass blends after the gain, so a full bypass ignores the output gain, while
            // the fade still applies to it.
            const float y = (effect * (1.0f - bypassed) + d * bypassed) * faded;
            output[c][i] = y;
            peak = std::max(peak, std::fabs(y));
        }
    }
    return peak;
}

bool MixStage::Settled() const {
    return mix.Current() == mix.Goal() && gain.Current() == gain.Goal() && bypass.Current() == bypass.Goal();
}

}  // namespace sondrell
