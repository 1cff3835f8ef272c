#include "dsp/OfflineStretch.h"

#include <algorithm>
#include <cmath>

namespace sondrell {

uint64_t OfflineStretch::OutputLength(uint64_t frames, double timeRatio) {
    return static_cast<uint64_t>(std::llround(static_cast<double>(frames) * timeRatio));
}

bool OfflineStretch::RatioInRange(double timeRatio) {
    return timeRatio >= TimeStretcher::kMinRatio && timeRatio <= TimeStretcher::kMaxRatio;
}

void OfflineStretch::Configure(uint32_t sampleRateHz, uint32_t channelCount, double timeRatio) {
    stretcher.Configure(sampleRateHz, channelCount, timeRatio);
    channels = std::clamp<uint32_t>(channelCount, 1, TimeStretcher::kMaxChannels);
    ratio = timeRatio;
    inputFrames = 0;
    outputFrames = 0;
    delayLeft = stretcher.DelaySamples();
    planarIn.assign(std::size_t{channels} * kBlockFrames, 0.0f);
    planarOut.assign(std::size_t{channels} * kBlockFrames, 0.0f);
    pending.clear();
    framesRecorded = 0;
    // What the stretcher can get ahead of the ratio by, catching up after
    // onsets (about a transform), is held here until the length is known.
    pending.reserve(std::size_t{channels} * (4 * std::size_t{stretcher.TransformSize()} + kBlockFrames));
}

void OfflineStretch::Write(const float* interleaved, std::size_t frames, const Sink& sink) {
    while (frames > 0) {
        const auto run = static_cast<uint32_t>(std::min<std::size_t>(frames, kBlockFrames));
        Feed(interleaved, run);
        inputFrames += run;
        interleaved += std::size_t{run} * channels;
        frames -= run;
        // Never more than the shortest output this input can end in.
        Deliver(static_cast<uint64_t>(std::floor(static_cast<double>(inputFrames) * ratio)), sink);
    }
}

void OfflineStretch::Finish(const Sink& sink) {
    const uint64_t total = OutputLength(inputFrames, ratio);
    // Silence until the last input sample's output (and its frames' tails)
    // has come out.
    while (outputFrames + pending.size() / channels < total) Feed(nullptr, kBlockFrames);
    Deliver(total, sink);
}

// Runs frames of input (silence for null) through the stretcher and keeps
// what comes out, past the delay, in `pending`.
void OfflineStretch::Feed(const float* interleaved, uint32_t frames) {
    float* ins[TimeStretcher::kMaxChannels];
    float* outs[TimeStretcher::kMaxChannels];
    for (uint32_t c = 0; c < channels; ++c) {
        ins[c] = planarIn.data() + std::size_t{c} * kBlockFrames;
        outs[c] = planarOut.data() + std::size_t{c} * kBlockFrames;
        for (uint32_t i = 0; i < frames; ++i)
            ins[c][i] = interleaved != nullptr ? interleaved[std::size_t{i} * channels + c] : 0.0f;
    }
    uint32_t written = 0;
    while (written < frames) {
        const float* from[TimeStretcher::kMaxChannels];
        for (uint32_t c = 0; c < channels; ++c) from[c] = ins[c] + written;
        written += stretcher.Write(from, frames - written);
        RecordFrames();
        for (uint32_t got = stretcher.Read(outs, kBlockFrames); got > 0; got = stretcher.Read(outs, kBlockFrames)) {
            const auto skip = static_cast<uint32_t>(std::min<uint64_t>(delayLeft, got));
            delayLeft -= skip;
            RecordFrames();
            for (uint32_t i = skip; i < got; ++i)
                for (uint32_t c = 0; c < channels; ++c) pending.push_back(outs[c][i]);
        }
    }
}

void OfflineStretch::RecordFrames() {
    if (timeMap == nullptr) return;
    const double synthesisStart =
        static_cast<double>(stretcher.TransformSize()) / 2.0 - static_cast<double>(stretcher.DelaySamples());
    for (; framesRecorded < stretcher.FramesRun(); ++framesRecorded) {
        timeMap->push_back({static_cast<double>(stretcher.AnalysisCentreOf(framesRecorded)),
                            synthesisStart + static_cast<double>(framesRecorded * stretcher.SynthesisHop())});
    }
}

// Hands on pending output while the total stays within limit.
void OfflineStretch::Deliver(uint64_t limit, const Sink& sink) {
    const std::size_t ready = pending.size() / channels;
    const auto count = static_cast<std::size_t>(std::min<uint64_t>(ready, limit - std::min(limit, outputFrames)));
    for (std::size_t done = 0; done < count;) {
        const auto run = static_cast<uint32_t>(std::min<std::size_t>(count - done, kBlockFrames));
        sink(pending.data() + done * channels, run);
        done += run;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(count * channels));
    outputFrames += count;
}

}  // namespace sondrell
