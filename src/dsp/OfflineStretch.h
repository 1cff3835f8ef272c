#pragma once
// The time stretcher over a whole signal, for the offline hosts (the sondrell
// command and the Python module): the stretcher's delay left out, its tail
// flushed with silence, and exactly OutputLength(n, ratio) frames out for n
// in. Input and output are interleaved at any scale (the stretcher is
// linear but for its onset detector's floor, set for full scale 1).
// [one thread] Configure allocates; Write and Finish hand the output to the
// sink as it comes, in blocks of at most kBlockFrames.

#include <cstdint>
#include <functional>
#include <vector>

#include "dsp/TimeStretcher.h"

namespace sondrell {

class OfflineStretch {
public:
    static constexpr uint32_t kBlockFrames = 4096;
    using Sink = std::function<void(const float* interleaved, uint32_t frames)>;

    // round(inputFrames * ratio), halves up: the output's length.
    static uint64_t OutputLength(uint64_t inputFrames, double ratio);
    // True for a ratio the stretcher takes (kMinRatio..kMaxRatio).
    static bool RatioInRange(double ratio);

    // ratio: output length / input length, in range. [configuring: allocates]
    void Configure(uint32_t sampleRateHz, uint32_t channelCount, double ratio);
    // The next frames of the input.
    void Write(const float* interleaved, std::size_t frames, const Sink& sink);
    // The input has ended: the rest of the output, up to exactly
    // OutputLength(frames written, ratio) frames in all. Configure again
    // before another signal.
    void Finish(const Sink& sink);

    // Where the frames took their input from, as (input frame, output frame)
    // pairs in the order of the frames, when asked before the first Write:
    // the stretch's real timing, for measurements (tests, figures).
    struct TimePoint {
        double inputFrame;
        double outputFrame;
    };
    void RecordTimeMap(std::vector<TimePoint>* map) { timeMap = map; }

    uint64_t InputFrames() const { return inputFrames; }
    const TimeStretcher& Stretcher() const { return stretcher; }

private:
    void Feed(const float* interleaved, uint32_t frames);
    void Deliver(uint64_t limit, const Sink& sink);
    void RecordFrames();

    TimeStretcher stretcher;
    uint32_t channels = 0;
    double ratio = 1.0;
    uint64_t inputFrames = 0;
    uint64_t outputFrames = 0;    // handed to the sink
    uint64_t delayLeft = 0;       // stretcher output still to leave out
    std::vector<float> planarIn;  // channels x kBlockFrames
    std::vector<float> planarOut;
    std::vector<float> pending;   // interleaved output not yet handed on (the limit below)
    std::vector<TimePoint>* timeMap = nullptr;
    uint64_t framesRecorded = 0;
};

}  // namespace sondrell
