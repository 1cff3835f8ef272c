// The clean modes' time stretcher: input samples per second (counter
// samplesPerSecond, one channel, and the real-time factor at the rate) at
// tempo 0.5, 1.5 and 2 (ratios 2, 2/3 and 1/2), at 16000 and 44100 Hz, on
// the example voice fed in blocks of 4096 as the offline driver feeds it.

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <vector>

#include "dsp/OfflineStretch.h"

namespace {

std::vector<float> Voice(uint32_t rate) {
    // The example voice, repeated to 10 s; read at its own rate and taken as
    // the benchmark's (the speed does not depend on what the samples hold).
    SF_INFO info{};
    SNDFILE* file = sf_open(SONDRELL_VOICE_WAV, SFM_READ, &info);
    std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
    if (file != nullptr) {
        sf_readf_float(file, frames.data(), info.frames);
        sf_close(file);
    }
    std::vector<float> mono;
    for (std::size_t i = 0; i < frames.size(); i += static_cast<std::size_t>(info.channels)) mono.push_back(frames[i]);
    std::vector<float> voice;
    while (!mono.empty() && voice.size() < 10 * std::size_t{rate}) voice.insert(voice.end(), mono.begin(), mono.end());
    voice.resize(10 * std::size_t{rate});
    return voice;
}

void Stretch(benchmark::State& state) {
    const double tempo = static_cast<double>(state.range(0)) / 100.0;
    const auto rate = static_cast<uint32_t>(state.range(1));
    const std::vector<float> voice = Voice(rate);
    std::size_t produced = 0;
    for (auto _ : state) {
        sondrell::OfflineStretch driver;
        driver.Configure(rate, 1, 1.0 / tempo);
        const sondrell::OfflineStretch::Sink sink = [&](const float*, uint32_t frames) { produced += frames; };
        driver.Write(voice.data(), voice.size(), sink);
        driver.Finish(sink);
    }
    benchmark::DoNotOptimize(produced);
    const auto samples = static_cast<double>(voice.size()) * static_cast<double>(state.iterations());
    state.counters["samplesPerSecond"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
    state.counters["realTime"] = benchmark::Counter(samples / rate, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(Stretch)
    ->ArgNames({"tempo%", "rate"})
    ->ArgsProduct({{50, 150, 200}, {16000, 44100}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
