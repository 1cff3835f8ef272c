// The clean mode's resampler beside the libraries it was chosen over, at the
// stream ratios of the pitch factors x0.5, x0.75, x1.5 and x2 (output per
// input 2, 4/3, 2/3, 1/2): million input samples per second of one
// continuous stream fed in blocks of 512 (the raising engine's hop at 44100
// Hz), and the level of what each leaves where nothing belongs, for a tone at
// 60 % of the narrower band: compressing, a tone 10 % above the output's
// Nyquist frequency and its alias; stretching, the tone's image mirrored
// about the input's Nyquist frequency (counters stopbandDb and passDb).
// Built where libsamplerate, libsoxr and libspeexdsp are found (native).

#include <benchmark/benchmark.h>

#include <samplerate.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "ToneLevel.h"
#include "dsp/StreamResampler.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kBlock = 512;
const double kRatios[] = {2.0, 4.0 / 3.0, 2.0 / 3.0, 0.5};

// One continuous stream: takes count input samples, appends its output.
using Stream = std::function<void(const float* input, uint32_t count, std::vector<float>& output)>;

// The resampler sits behind a shared_ptr because a std::function must be copyable. Copies of the
// returned closure therefore feed one and the same filter state, which is what keeps the blocks a
// single continuous stream.
Stream Own(double ratio) {
    auto resampler = std::make_shared<sondrell::StreamResampler>();
    resampler->Configure(ratio);
    return [resampler, ratio](const float* input, uint32_t count, std::vector<float>& output) {
        const std::size_t at = output.size();
        // Room for the rounded-up output plus two samples, then cut to the count Process returns.
        // At ratio 4/3 a block of 512 gives 682.67, so 683 + 2 = 685 samples are reserved.
        output.resize(at + static_cast<std::size_t>(std::ceil(count * ratio)) + 2);
        output.resize(at + resampler->Process(input, count, output.data() + at, static_cast<uint32_t>(output.size() - at)));
    };
}

// Wraps a one-channel libsamplerate converter; src_delete runs when the last copy of the closure
// goes.
Stream Samplerate(double ratio, int converter) {
    int error = 0;
    std::shared_ptr<SRC_STATE> state(src_new(converter, 1, &error), src_delete);
    return [state, ratio](const float* input, uint32_t count, std::vector<float>& output) {
        // src_process may take only part of the input, so the rest is offered again with fresh
        // output room. The zeroed SRC_DATA leaves end_of_input at 0, so the converter expects more
        // blocks and holds back its tail.
        while (count > 0) {
            const std::size_t at = output.size();
            output.resize(at + static_cast<std::size_t>(std::ceil(count * ratio)) + 16);
            SRC_DATA data{};
            data.data_in = input;
            data.input_frames = count;
            data.data_out = output.data() + at;
            data.output_frames = static_cast<long>(output.size() - at);
            data.src_ratio = ratio;
            src_process(state.get(), &data);
            output.resize(at + static_cast<std::size_t>(data.output_frames_gen));
            input += data.input_frames_used;
            count -= static_cast<uint32_t>(data.input_frames_used);
            // Without this exit a call that neither reads nor writes would repeat forever, as
            // count would stay the same.
            if (data.input_frames_used == 0 && data.output_frames_gen == 0) break;
        }
    };
}

// Input rate 1.0 and output rate ratio give soxr the quotient directly. The closure keeps the
// state between blocks, and the 64 extra samples leave room for output that soxr releases unevenly
// from call to call.
Stream Soxr(double ratio, unsigned long recipe) {
    const soxr_quality_spec_t quality = soxr_quality_spec(recipe, 0);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    std::shared_ptr<soxr> state(soxr_create(1.0, ratio, 1, nullptr, &io, &quality, nullptr), soxr_delete);
    return [state, ratio](const float* input, uint32_t count, std::vector<float>& output) {
        const std::size_t at = output.size();
        output.resize(at + static_cast<std::size_t>(std::ceil(count * ratio)) + 64);
        std::size_t used = 0, made = 0;
        soxr_process(state.get(), input, count, &used, output.data() + at, output.size() - at, &made);
        output.resize(at + made);
    };
}

// Speex takes whole-number rates, so the ratio is turned into a small fraction first. This covers
// the four values of kRatios; another ratio would need its own denominator.
Stream Speex(double ratio, int quality) {
    // Rates whose quotient is the ratio: 1 to 2, 3 to 4, 3 to 2, 2 to 1.
    const spx_uint32_t den = ratio == 2.0 ? 1 : ratio == 0.5 ? 2 : 3;
    // Rounding removes the floating-point error of the thirds: 4/3 times 3 gives 4 and 2/3 times 3
    // gives 2.
    const auto num = static_cast<spx_uint32_t>(std::lround(ratio * den));
    int error = 0;
    std::shared_ptr<SpeexResamplerState> state(speex_resampler_init(1, den, num, quality, &error), speex_resampler_destroy);
    // Drops the zeros the filter's delay would put at the start of the output.
    speex_resampler_skip_zeros(state.get());
    return [state, ratio](const float* input, uint32_t count, std::vector<float>& output) {
        while (count > 0) {
            const std::size_t at = output.size();
            output.resize(at + static_cast<std::size_t>(std::ceil(count * ratio)) + 16);
            // Both counts go in as what is available and come back as what was consumed and
            // written.
            spx_uint32_t used = count, made = static_cast<spx_uint32_t>(output.size() - at);
            speex_resampler_process_float(state.get(), 0, input, &used, output.data() + at, &made);
            output.resize(at + made);
            input += used;
            count -= used;
            if (used == 0 && made == 0) break;
        }
    };
}

struct Candidate {
    const char* name;
    std::function<Stream(double)> make;
};

// The order here is the meaning of range(0), so a new entry also needs its index in the
// ArgsProduct list below.
const std::vector<Candidate>& Candidates() {
    static const std::vector<Candidate> candidates = {
        {"own polyphase", [](double r) { return Own(r); }},
        {"libsamplerate medium", [](double r) { return Samplerate(r, SRC_SINC_MEDIUM_QUALITY); }},
        {"libsamplerate fastest", [](double r) { return Samplerate(r, SRC_SINC_FASTEST); }},
        {"libsoxr HQ", [](double r) { return Soxr(r, SOXR_HQ); }},
        {"libsoxr MQ", [](double r) { return Soxr(r, SOXR_MQ); }},
        {"speexdsp 10", [](double r) { return Speex(r, 10); }},
        {"speexdsp 7", [](double r) { return Speex(r, 7); }},
    };
    return candidates;
}

// The frequency is in cycles per sample, so 0.5 is the Nyquist frequency.
std::vector<float> Tone(std::size_t length, double cycles) {
    std::vector<float> tone(length);
    for (std::size_t t = 0; t < length; ++t) tone[t] = static_cast<float>(std::sin(2.0 * kPi * cycles * static_cast<double>(t)));
    return tone;
}

using sondrell::test::ComponentDb;

// Builds a new stream for each run, so no filter state carries over, and its setup is part of the
// timed work. Only whole blocks are fed and the tail is not flushed; 2^17 samples make exactly 256
// blocks.
std::vector<float> Run(const Candidate& candidate, double ratio, const std::vector<float>& input) {
    Stream stream = candidate.make(ratio);
    std::vector<float> output;
    output.reserve(static_cast<std::size_t>(static_cast<double>(input.size()) * ratio) + 1024);
    for (std::size_t at = 0; at + kBlock <= input.size(); at += kBlock) stream(input.data() + at, kBlock, output);
    return output;
}

// range(0): candidate; range(1): ratio index.
void Resampler(benchmark::State& state) {
    const Candidate& candidate = Candidates()[static_cast<std::size_t>(state.range(0))];
    const double ratio = kRatios[state.range(1)];
    // The narrower band reaches 0.5 * band cycles per input sample. At ratio 2/3 the tone lies at
    // 0.6 * 0.5 * 2/3 = 0.2.
    const double band = std::min(1.0, ratio);
    const std::vector<float> input = Tone(1u << 17, 0.6 * 0.5 * band);
    for (auto _ : state) benchmark::DoNotOptimize(Run(candidate, ratio, input).data());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
    const double passing = 0.6 * 0.5 * band;
    // Dividing by the ratio converts cycles per input sample to cycles per output sample: 0.2 at
    // ratio 2/3 becomes 0.3.
    state.counters["passDb"] = ComponentDb(Run(candidate, ratio, input), passing / ratio);
    if (ratio < 1.0) {
        // At ratio 1/2 this is 0.275 per input sample, or 0.55 per output sample, which folds to
        // the alias at 1 - 0.55 = 0.45.
        const double above = 1.1 * 0.5 * ratio;
        state.counters["stopbandDb"] = ComponentDb(Run(candidate, ratio, Tone(1u << 17, above)), 1.0 - above / ratio);
    } else {
        // The input's image lies at 1 - passing. At ratio 2 that is 1 - 0.3 = 0.7 per input
        // sample, so 0.35 per output sample.
        state.counters["stopbandDb"] = ComponentDb(Run(candidate, ratio, input), (1.0 - passing) / ratio);
    }
    state.SetLabel(candidate.name);
}

BENCHMARK(Resampler)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {0, 1, 2, 3}})->ArgNames({"candidate", "ratio"});

}  // namespace

BENCHMARK_MAIN();
