// Cost of the LV2 plug-in per block and of a control change, split into the
// worker's part (configure and prime the second chains) and the audio
// thread's (the blocks that catch up and crossfade).
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "Lv2TestHost.h"

namespace sondrell::lv2::test {
namespace {

constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 256;

std::vector<float> Voice(std::size_t length) {
    std::vector<float> voice = Sine(170.0, kRate, length, 0.3);
    const std::vector<float> overtone = Sine(510.0, kRate, length, 0.1);
    for (std::size_t i = 0; i < length; ++i) voice[i] += overtone[i];
    return voice;
}

// One block of kBlock samples per iteration, steady settings.
void Lv2Run(benchmark::State& state) {
    const auto channels = static_cast<uint32_t>(state.range(0));
    TestHost host(channels, {kRate, true, static_cast<int32_t>(kBlock)});
    host.SetControl(kPitch, static_cast<float>(state.range(1)));
    host.Activate();
    const std::vector<float> voice = Voice(1 << 16);
    std::vector<float> left(kBlock), right(kBlock);
    std::size_t at = 0;
    for (auto _ : state) {
        const float* in[2] = {voice.data() + at, voice.data() + at};
        float* out[2] = {left.data(), right.data()};
        host.Run(in, out, kBlock);
        at = (at + kBlock) % (voice.size() - kBlock);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlock * channels);
    state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / kRate,
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(Lv2Run)->ArgsProduct({{1, 2}, {-60, 0, 70}})->ArgNames({"channels", "pitch"});

// A change from pitch 0 to the amount and back, per iteration; the time is
// either the worker's (work) or the audio thread's extra over the crossfade.
void Lv2Change(benchmark::State& state, bool workerSide) {
    const auto channels = static_cast<uint32_t>(state.range(0));
    TestHost host(channels, {kRate, true, static_cast<int32_t>(kBlock)});
    host.Activate();
    const std::vector<float> voice = Voice(1 << 16);
    std::vector<float> left(kBlock), right(kBlock);
    std::size_t at = 0;
    auto block = [&] {
        const float* in[2] = {voice.data() + at, voice.data() + at};
        float* out[2] = {left.data(), right.data()};
        host.Run(in, out, kBlock);
        at = (at + kBlock) % (voice.size() - kBlock);
    };
    for (int i = 0; i < 200; ++i) block();
    // The crossfade lasts 25 ms: 5 blocks of 256 at 48 kHz, plus the first.
    const int fadeBlocks = 6;
    float amount = static_cast<float>(state.range(1));
    for (auto _ : state) {
        host.SetControl(kPitch, amount);
        amount = amount == 0.0f ? static_cast<float>(state.range(1)) : 0.0f;
        block();  // schedules the work
        const auto workStart = std::chrono::steady_clock::now();
        host.PumpWorker();
        const auto workEnd = std::chrono::steady_clock::now();
        const auto fadeStart = std::chrono::steady_clock::now();
        for (int i = 0; i < fadeBlocks; ++i) block();
        const auto fadeEnd = std::chrono::steady_clock::now();
        const auto steadyStart = std::chrono::steady_clock::now();
        for (int i = 0; i < fadeBlocks; ++i) block();
        const auto steadyEnd = std::chrono::steady_clock::now();
        const std::chrono::duration<double> work = workEnd - workStart;
        const std::chrono::duration<double> extra = (fadeEnd - fadeStart) - (steadyEnd - steadyStart);
        state.SetIterationTime(workerSide ? work.count() : extra.count());
    }
}
BENCHMARK_CAPTURE(Lv2Change, worker, true)
    ->ArgsProduct({{1, 2}, {-60, 70}})
    ->ArgNames({"channels", "pitch"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Lv2Change, audio_thread_extra, false)
    ->ArgsProduct({{1, 2}, {-60, 70}})
    ->ArgNames({"channels", "pitch"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sondrell::lv2::test

BENCHMARK_MAIN();
