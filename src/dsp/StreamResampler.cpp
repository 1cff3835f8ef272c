#include "dsp/StreamResampler.h"

#include <samplerate.h>

#include <cmath>
#include <new>
#include <stdexcept>
#include <vector>

namespace sondrell {

namespace {
// libsamplerate's medium converter: 90 % of the narrower band passes flat and
// what lies beyond is attenuated by about 120 dB, which keeps the clean mode's
// out-of-band energy below -76 dB on speech. The best converter keeps 97 % of
// the band (the same out-of-band figures) at a third of the speed: the whole
// clean chain then runs at 0.6 rather than 1.9 million samples a second an
// octave up at 44100 Hz.
constexpr int kConverter = SRC_SINC_MEDIUM_QUALITY;
}  // namespace

void StreamResampler::Deleter::operator()(SRC_STATE_tag* converter) const { src_delete(converter); }

StreamResampler::StreamResampler() = default;
StreamResampler::~StreamResampler() = default;

void StreamResampler::Configure(double outputPerInput) {
    ratio = outputPerInput;
    if (src_is_valid_ratio(ratio) == 0) throw std::invalid_argument("resampling ratio out of range");
    int error = 0;
    state.reset(src_new(kConverter, 1, &error));
    if (!state) throw std::bad_alloc();

    // The hold-back: how much output a stretch of silence yields short of
    // what the ratio gives for it.
    constexpr uint32_t kProbe = 8192;
    std::vector<float> silence(kProbe, 0.0f);
    std::vector<float> out(static_cast<std::size_t>(std::ceil(kProbe * ratio)) + 16);
    const uint32_t produced = Process(silence.data(), kProbe, out.data(), static_cast<uint32_t>(out.size()));
    const auto expected = static_cast<uint32_t>(std::lround(kProbe * ratio));
    holdbackSamples = expected > produced ? expected - produced : 0;
    Reset();
}

uint32_t StreamResampler::Process(const float* input, uint32_t count, float* output, uint32_t capacity) {
    uint32_t written = 0;
    while (count > 0 && written < capacity) {
        SRC_DATA data{};
        data.data_in = input;
        data.input_frames = static_cast<long>(count);
        data.data_out = output + written;
        data.output_frames = static_cast<long>(capacity - written);
        data.src_ratio = ratio;
        data.end_of_input = 0;
        if (src_process(state.get(), &data) != 0) break;
        input += data.input_frames_used;
        count -= static_cast<uint32_t>(data.input_frames_used);
        written += static_cast<uint32_t>(data.output_frames_gen);
        if (data.input_frames_used == 0 && data.output_frames_gen == 0) break;
    }
    return written;
}

void StreamResampler::SetRatio(double outputPerInput) {
    if (outputPerInput == ratio) return;
    ratio = outputPerInput;
    src_set_ratio(state.get(), ratio);
}

void StreamResampler::Reset() { src_reset(state.get()); }

}  // namespace sondrell
