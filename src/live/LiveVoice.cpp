#include "live/LiveVoice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/Finite.h"
#include "dsp/FlushSubnormals.h"
#include "plugin/StreamEngine.h"

namespace sondrell {

namespace {
uint64_t PowerOfTwoAtLeast(uint64_t value) {
    uint64_t power = 1;
    while (power < value) power <<= 1;
    return power;
}

// Seconds of input kept beyond what priming reads: the time the worker may
// take before the audio thread would overwrite what it still reads.
constexpr double kWorkerSlackSeconds = 2.0;
}  // namespace

InputHistory::InputHistory(uint32_t channelCount, uint32_t capacitySamples)
    : capacity(PowerOfTwoAtLeast(capacitySamples)), start(0), end(0) {
    rings.resize(channelCount);
    for (AlignedBuffer<float>& ring : rings) ring.Allocate(static_cast<std::size_t>(capacity));
    Clear();
}

void InputHistory::Clear() {
    for (AlignedBuffer<float>& ring : rings) std::memset(ring.Data(), 0, ring.Size() * sizeof(float));
    // Begin one lap in, so that reading before the first sample reads silence.
    start = capacity;
    end.store(start, std::memory_order_release);
}

void InputHistory::Append(const float* const* input, uint32_t offset, uint32_t count) {
    const uint64_t at = end.load(std::memory_order_relaxed);
    const uint64_t mask = capacity - 1;
    for (std::size_t c = 0; c < rings.size(); ++c) {
        float* ring = rings[c].Data();
        const float* source = input[c] + offset;
        for (uint32_t i = 0; i < count; ++i) {
            const float sample = source[i];
            // A NaN or infinity from the host would poison the chain's state.
            ring[(at + i) & mask] = FiniteOrZero(sample) * kFeedScale;
        }
    }
    end.store(at + count, std::memory_order_release);
}

void InputHistory::Read(uint32_t channel, uint64_t from, uint32_t count, float* destination) const {
    const float* ring = rings[channel].Data();
    const uint64_t mask = capacity - 1;
    // Both fit a size_t: first is below the capacity, contiguous at most count.
    const auto first = static_cast<std::size_t>(from & mask);
    const auto contiguous = static_cast<std::size_t>(std::min<uint64_t>(count, capacity - first));
    std::memcpy(destination, ring + first, contiguous * sizeof(float));
    std::memcpy(destination + contiguous, ring, (count - contiguous) * sizeof(float));
}

ChainSet::ChainSet(uint32_t channelCount, uint32_t chunk, Alignment outputAlignment)
    : chunkSamples(chunk), alignment(outputAlignment) {
    for (uint32_t c = 0; c < channelCount; ++c) {
        chains.push_back(std::make_unique<ChannelProcessor>());
        outputs.emplace_back(chunkSamples);
        padding.emplace_back();
    }
}

void ChainSet::Configure(uint32_t sampleRateHz, const ChainSettings& newSettings, uint32_t latencySamples,
                         uint64_t feedFrom) {
    settings = newSettings;
    for (std::unique_ptr<ChannelProcessor>& chain : chains)
        chain->Configure(sampleRateHz, settings.pitchFactor, settings.timbreFactor, settings.advancedTune,
                         settings.options);
    const ChannelProcessor& chain = *chains.front();
    const uint32_t delay = alignment == Alignment::ChainDelay ? chain.DelaySamples()
                           : alignment == Alignment::Offline  ? chain.AlignmentSamples()
                                                              : chain.PrimingLength();
    padSamples = latencySamples > delay ? latencySamples - delay : 0;
    for (AlignedBuffer<float>& ring : padding) ring.Allocate(padSamples);
    padPosition = 0;
    fedUpTo = feedFrom;
}

void ChainSet::Run(const InputHistory& history, uint32_t count) {
    for (std::size_t c = 0; c < chains.size(); ++c) {
        float* samples = outputs[c].Data();
        history.Read(static_cast<uint32_t>(c), fedUpTo, count, samples);
        chains[c]->Process(samples, samples, count);
        if (padSamples == 0) continue;
        float* ring = padding[c].Data();
        uint32_t position = padPosition;
        for (uint32_t i = 0; i < count; ++i) {
            const float delayed = ring[position];
            ring[position] = samples[i];
            samples[i] = delayed;
            if (++position == padSamples) position = 0;
        }
    }
    if (padSamples != 0) padPosition = static_cast<uint32_t>((padPosition + count) % padSamples);
    fedUpTo += count;
}

void LevelKeepingFade::Configure(uint32_t fadeSamples, uint32_t sampleRateHz) {
    shape.resize(fadeSamples);
    const double quarterTurn = 2.0 * std::atan(1.0);
    for (uint32_t i = 0; i < fadeSamples; ++i) {
        const double rising = std::sin(quarterTurn * (i + 0.5) / fadeSamples);
        shape[i] = rising * rising;
    }
    // Powers over about 3 ms, a sixth of the beat of two outputs a fifth
    // apart at 220 Hz (55 Hz), and over about 1 ms, whose gain bounds theirs.
    const auto smoothing = [sampleRateHz](double seconds) {
        return 1.0 - std::exp(-1.0 / (seconds * sampleRateHz));
    };
    slowSmoothing = smoothing(0.003);
    fastSmoothing = smoothing(0.001);
    // The steps of either output held over about 50 ms: more than a period
    // of a low voice, whose steepest part comes once a period.
    stepDecay = 1.0 - smoothing(0.050);
    Start();
}

bool LiveVoice::RateSupported(double sampleRateHz) {
    return sampleRateHz >= ChannelProcessor::kMinSampleRate && sampleRateHz <= ChannelProcessor::kMaxSampleRate &&
           sampleRateHz == std::floor(sampleRateHz);
}

uint32_t LiveVoice::LatencySamplesAt(uint32_t sampleRateHz, Alignment alignment, LatencyScope scope) {
    if (scope == LatencyScope::LiveOnly) {
        // The live chain's output starts exactly at its delay: both alignments agree.
        ChainOptions live;
        live.mode = SoundMode::Live;
        return ChannelProcessor::LargestDelaySamples(sampleRateHz, live);
    }
    return alignment == Alignment::StreamPriming ? ChannelProcessor::LargestPrimingLength(sampleRateHz)
                                                 : ChannelProcessor::LargestDelaySamples(sampleRateHz);
}

LiveVoice::LiveVoice(uint32_t channels, uint32_t rateHz, uint32_t chunkSamples, Alignment alignment,
                     LatencyScope latencyScope, double crossfadeSeconds)
    : channelCount(channels),
      sampleRateHz(rateHz),
      scope(latencyScope),
      latencySamples(LatencySamplesAt(rateHz, alignment, latencyScope)),
      // Twice the longest delay covers every frame and look-ahead the chains
      // hold, so primed chains run as if they had run all along.
      primingSamples(2 * std::max(latencySamples, ChannelProcessor::LargestDelaySamples(rateHz)) + chunkSamples),
      history(channels, static_cast<uint32_t>(primingSamples + 2 * chunkSamples +
                                              static_cast<uint64_t>(kWorkerSlackSeconds * rateHz))),
      first(channels, chunkSamples, alignment),
      second(channels, chunkSamples, alignment),
      fadeSamples(static_cast<uint32_t>(std::max(0.0, crossfadeSeconds) * rateHz)) {
    fades.resize(channels);
    for (LevelKeepingFade& fade : fades) fade.Configure(fadeSamples, rateHz);
    Reset(ChainSettings{});
}

ChainSettings LiveVoice::InScope(ChainSettings settings) const {
    if (scope == LatencyScope::LiveOnly) {
        settings.options.mode = SoundMode::Live;
        settings.options.keepFormants = false;
    }
    return settings;
}

void LiveVoice::Reset(const ChainSettings& requested) {
    const ChainSettings settings = InScope(requested);
    history.Clear();
    active = &first;
    spare = &second;
    active->Configure(sampleRateHz, settings, latencySamples, history.End());
    spare->Configure(sampleRateHz, settings, latencySamples, history.End());
    target = settings;
    state = State::Idle;
    fadePosition = 0;
}

const ChainSettings& LiveVoice::Heard() const {
    return state == State::Crossfading ? spare->Settings() : active->Settings();
}

bool LiveVoice::NeedsChange(const ChainSettings& settings) const {
    if (state == State::Crossfading && history.End() < fadeStart) return InScope(settings) != spare->Settings();
    return state == State::Idle && InScope(settings) != active->Settings();
}

void LiveVoice::RequestChange(const ChainSettings& settings) {
    target = InScope(settings);
    state = State::Preparing;
    fadeWanted = 0;
}

void LiveVoice::RequestChange(const ChainSettings& settings, uint32_t inputSamplesAgo) {
    RequestChange(settings);
    // The output sample produced with input sample n plays input n - latency.
    const uint64_t frame = history.End() - std::min<uint64_t>(inputSamplesAgo, history.End() - history.Start());
    fadeWanted = frame + latencySamples;
}

void LiveVoice::PrepareChange() {
    [[maybe_unused]] FlushSubnormals flush;
    // Prime from the newest input (before the first sample the history
    // reads as silence, a lap back), then keep up with what the audio thread
    // appends meanwhile, so that it has at most a block or two left to feed.
    spare->Configure(sampleRateHz, target, latencySamples, history.End() - primingSamples);
    const uint64_t chunk = spare->ChunkSamples();
    for (int lap = 0; lap < 8 && spare->FedUpTo() + chunk < history.End(); ++lap) {
        // A worker held up for longer than the history's slack would read
        // samples already overwritten: start again from the newest.
        if (history.End() - spare->FedUpTo() > history.CapacitySamples() - 4 * chunk)
            spare->Configure(sampleRateHz, target, latencySamples, history.End() - primingSamples);
        CatchUp(*spare);
    }
}

void LiveVoice::CatchUp(ChainSet& chains) {
    for (const uint64_t end = history.End(); chains.FedUpTo() < end;) {
        chains.Run(history, static_cast<uint32_t>(std::min<uint64_t>(chains.ChunkSamples(), end - chains.FedUpTo())));
    }
}

void LiveVoice::ApplyBeforeAudio(const ChainSettings& settings) {
    active->Configure(sampleRateHz, InScope(settings), latencySamples, history.End());
}

uint32_t LiveVoice::CrossfadeSamplesLeft() const {
    const uint64_t now = history.End();
    if (state == State::Ready) return fadeSamples + static_cast<uint32_t>(std::max(fadeWanted, now) - now);
    if (state != State::Crossfading) return 0;
    return fadeSamples - fadePosition + static_cast<uint32_t>(std::max(fadeStart, now) - now);
}

void LiveVoice::ChangeOnThisThread(const ChainSettings& settings) {
    if (Untouched()) {
        ApplyBeforeAudio(settings);
        return;
    }
    RequestChange(settings);
    PrepareChange();
    ChangeReady();
}

void LiveVoice::ChangeReady() {
    if (state == State::Preparing) state = State::Ready;
}

void LiveVoice::Process(const float* const* input, float* const* output, uint32_t count) {
    [[maybe_unused]] FlushSubnormals flush;
    const uint32_t chunk = active->ChunkSamples();
    for (uint32_t offset = 0; offset < count; offset += chunk)
        ProcessChunk(input, output, offset, std::min(chunk, count - offset));
}

void LiveVoice::ProcessChunk(const float* const* input, float* const* output, uint32_t offset, uint32_t count) {
    const uint64_t at = history.End();  // of the chunk's first sample
    if (state == State::Ready) {
        // The input that arrived while the worker primed: a few blocks.
        CatchUp(*spare);
        state = State::Crossfading;
        fadeStart = std::max(fadeWanted, at);
        fadePosition = 0;
        for (LevelKeepingFade& fade : fades) fade.Start();
    }
    history.Append(input, offset, count);
    active->Run(history, count);
    constexpr float kUnscale = 1.0f / kFeedScale;
    // The old chains alone up to the fade's start, which may lie in this chunk.
    const uint32_t alone =
        state == State::Crossfading ? static_cast<uint32_t>(std::min<uint64_t>(count, std::max(fadeStart, at) - at))
                                    : count;
    for (uint32_t c = 0; c < channelCount; ++c) {
        const float* samples = active->Output(c);
        float* out = output[c] + offset;
        for (uint32_t i = 0; i < alone; ++i) out[i] = samples[i] * kUnscale;
    }
    if (state != State::Crossfading) return;
    spare->Run(history, count);
    const uint32_t fading = std::min(count - alone, fadeSamples - fadePosition);
    for (uint32_t c = 0; c < channelCount; ++c) {
        const float* old = active->Output(c);
        const float* fresh = spare->Output(c);
        float* out = output[c] + offset;
        LevelKeepingFade& fade = fades[c];
        for (uint32_t i = alone; i < alone + fading; ++i)
            out[i] = fade.Mix(fadePosition + i - alone, old[i], fresh[i]) * kUnscale;
        for (uint32_t i = alone + fading; i < count; ++i) out[i] = fresh[i] * kUnscale;
    }
    fadePosition += fading;
    if (alone < count && fadePosition == fadeSamples) {
        std::swap(active, spare);
        state = State::Idle;
    }
}

}  // namespace sondrell
