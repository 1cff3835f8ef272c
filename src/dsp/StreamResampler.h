#pragma once
// Band-limited resampling of one continuous signal by a fixed ratio, over
// libsamplerate's windowed-sinc converter: an anti-aliasing filter when the
// ratio compresses (fewer output samples than input), an anti-imaging filter
// when it stretches. The signal is not delayed: output sample j lies at input
// position j / ratio. The converter holds back HoldbackSamples() of output
// until it has seen the input that follows them.
// [owner's thread] Configure while configuring; Process never allocates.

#include <cstdint>
#include <memory>

struct SRC_STATE_tag;

namespace sondrell {

class StreamResampler {
public:
    StreamResampler();
    ~StreamResampler();
    StreamResampler(const StreamResampler&) = delete;
    StreamResampler& operator=(const StreamResampler&) = delete;

    // ratio: output samples per input sample, 0.25..4. Starts from silence.
    // [configuring: allocates]
    void Configure(double ratio);
    // Consumes all count input samples and writes the output they complete,
    // at most capacity samples (capacity >= ceil(count * ratio) + 2 never
    // truncates); returns the number written. Allocates nothing. [audio]
    uint32_t Process(const float* input, uint32_t count, float* output, uint32_t capacity);
    // Back to silence, as after Configure. [audio]
    void Reset();

    double Ratio() const { return ratio; }
    // Changes the ratio from the next Process on, as a step (no ramp); the
    // output stays continuous. [audio]
    void SetRatio(double outputPerInput);
    // Output samples the converter keeps back at this ratio (its filter's
    // look-ahead), measured at Configure.
    uint32_t HoldbackSamples() const { return holdbackSamples; }

private:
    struct Deleter {
        void operator()(SRC_STATE_tag* state) const;
    };
    std::unique_ptr<SRC_STATE_tag, Deleter> state;
    double ratio = 1.0;
    uint32_t holdbackSamples = 0;
};

}  // namespace sondrell
