// Speed of one channel's chain in each sound mode at 44100 Hz: the faithful
// chain, the clean mode, the clean mode keeping the formants and the live
// mode (at timbre 1 and, label "live+timbre", 1.3), over the pitch factors (samples per second of one channel; divide by 44100 for the
// multiple of real time).

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "dsp/ChannelProcessor.h"

namespace {

constexpr uint32_t kSampleRate = 44100;
constexpr uint32_t kBlockSamples = 1024;

std::vector<float> Voice() {
    std::vector<float> tone(2 * kSampleRate);
    const double pi = 3.14159265358979323846;
    for (std::size_t t = 0; t < tone.size(); ++t) {
        const double x = static_cast<double>(t) / kSampleRate;
        const double phase = 2.0 * pi * (140.0 * x + 2.0 * std::sin(2.0 * pi * 3.0 * x));
        double sum = 0.0;
        for (int n = 1; n <= 12; ++n) sum += (0.3 / n) * std::sin(n * phase + 0.4 * n);
        tone[t] = static_cast<float>(sum);
    }
    return tone;
}

// range(0): pitch factor in hundredths; range(1): 0 faithful, 1 clean, 2 clean
// keeping the formants, 3 live, 4 live with the formants moved by 1.3, 5 the
// faithful chain with the same timbre factor.
void ChainSpeed(benchmark::State& state) {
    const float pitch = static_cast<float>(state.range(0)) / 100.0f;
    sondrell::ChainOptions options;
    if (state.range(1) > 0) options.mode = sondrell::SoundMode::Clean;
    if (state.range(1) == 3 || state.range(1) == 4) options.mode = sondrell::SoundMode::Live;
    if (state.range(1) == 5) options.mode = sondrell::SoundMode::Faithful;
    options.keepFormants = state.range(1) == 2;
    sondrell::ChannelProcessor chain;
    chain.Configure(kSampleRate, pitch, state.range(1) >= 4 ? 1.3f : 1.0f, 25, options);
    const std::vector<float> input = Voice();
    std::vector<float> output(kBlockSamples);
    std::size_t position = 0;
    for (auto _ : state) {
        chain.Process(input.data() + position, output.data(), kBlockSamples);
        benchmark::DoNotOptimize(output.data());
        position = (position + kBlockSamples) % (input.size() - kBlockSamples);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlockSamples);
    static const char* const kModes[] = {"faithful", "clean", "clean+formants", "live", "live+timbre",
                                          "faithful+timbre"};
    state.SetLabel(kModes[state.range(1)]);
}

BENCHMARK(ChainSpeed)->ArgsProduct({{50, 75, 100, 150, 200}, {0, 1, 2, 3, 4, 5}})->ArgNames({"pitch%", "mode"});

}  // namespace

BENCHMARK_MAIN();
