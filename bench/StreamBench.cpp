// What ProcessStream costs per channel at 44100 Hz over the pitch amounts,
// with the timbre change off and on, measured against the transforms the
// chains perform (the FFT floor: the same transforms timed on their own
// through the signal-processing layer, in the same run); the cost at 1, 2, 4
// and 8 channels; the first call of a stream (the priming); the first
// OpenStream of the process; and the heap a chain holds per channel. The
// input is speech (examples/voice.wav, looped).

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "MonoWav.h"
#include "dsp/AlignedBuffer.h"
#include "dsp/Nsp.h"
#include "dsp/VectorKernels.h"
#include "plugin/StreamEngine.h"

namespace {

constexpr uint32_t kSampleRate = 44100;
constexpr uint32_t kBlockSamples = 1024;  // host block
constexpr int32_t kTimbreAmount = 30;     // with Adv 25, the instance's default

using Clock = std::chrono::steady_clock;

const std::vector<float>& Speech() {
    static const std::vector<float> speech =
        sondrell::test::Looped(sondrell::test::ReadMonoWav(SONDRELL_VOICE_WAV), 30 * kSampleRate);
    return speech;
}

// The host's input: the speech, repeated, the same in every channel; or it
// scaled down into the subnormal range to show what a decaying tail costs.
struct Source {
    std::vector<float> samples;
    std::size_t position = 0;
};

uint32_t SONDRELL_CALL Pull(uintptr_t context, StreamBlock* block) {
    Source& source = *reinterpret_cast<Source*>(context);
    const std::size_t channels = static_cast<std::size_t>(block->buffersEnd - block->buffersBegin);
    uint32_t done = 0;
    while (done < block->count) {
        const uint32_t run = static_cast<uint32_t>(
            std::min<std::size_t>(block->count - done, source.samples.size() - source.position));
        for (std::size_t c = 0; c < channels; ++c) {
            std::memcpy(block->buffersBegin[c] + done, source.samples.data() + source.position, sizeof(float) * run);
        }
        done += run;
        source.position = (source.position + run) % source.samples.size();
    }
    return block->count;
}

struct Stream {
    Stream(int32_t pitch, bool timbreOn, uint16_t channels, double scale)
        : buffers(channels, std::vector<float>(kBlockSamples)), pointers(channels) {
        source.samples = Speech();
        for (float& s : source.samples) s = static_cast<float>(s * scale);
        instance.Pitch = pitch;
        instance.PitchOn = 1;
        instance.Timbre = timbreOn ? kTimbreAmount : 0;
        instance.TimbreOn = timbreOn ? 1 : 0;
        sondrell::StreamSetCallBack(instance, Pull, reinterpret_cast<uintptr_t>(&source));
        for (std::size_t c = 0; c < channels; ++c) pointers[c] = buffers[c].data();
        block.buffersBegin = pointers.data();
        block.buffersEnd = pointers.data() + channels;
        block.buffersCapacityEnd = pointers.data() + channels;
        block.count = kBlockSamples;
        format.channelCount = channels;
        format.sampleRate = kSampleRate;
    }
    void Open() {
        source.position = 0;
        sondrell::StreamOpen(instance, format);
    }
    uint32_t Process() { return sondrell::StreamProcess(instance, block); }

    Source source;
    EffectInstance instance;
    std::vector<std::vector<float>> buffers;
    std::vector<float*> pointers;
    StreamBlock block{};
    StreamFormat format{};
};

std::string SettingLabel(int64_t pitch, int64_t timbreOn) {
    return "pitch " + std::to_string(pitch) + (timbreOn ? ", timbre 30" : ", timbre off");
}

// Seconds of one forward and one inverse transform of an order, through the
// signal-processing layer, on a frame of speech (the best of a few rounds,
// as the machine is shared).
struct TransformTimes {
    double forwardSeconds[sondrell::kNspMaxOrder + 1] = {};
    double inverseSeconds[sondrell::kNspMaxOrder + 1] = {};
    double inverseOverwritingSeconds[sondrell::kNspMaxOrder + 1] = {};
};

void MeasureOrder(int order, TransformTimes* times) {
    const std::size_t n = std::size_t{1} << order;
    sondrell::AlignedBuffer<float> real;
    sondrell::AlignedBuffer<sondrell::SCplx> spectrum;
    sondrell::AlignedBuffer<float> back;
    real.Allocate(n);
    spectrum.Allocate(n / 2 + 1);
    back.Allocate(n);
    for (std::size_t i = 0; i < n; ++i) real[i] = Speech()[kSampleRate + i];
    const int rounds = 15;
    const int repeats = std::max(16, static_cast<int>((1u << 20) >> order));
    double bestForward = 1e9, bestInverse = 1e9, bestOverwriting = 1e9;
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        for (int i = 0; i < repeats; ++i) {
            sondrell::nspsRealFftNip(real.Data(), spectrum.Data(), order, sondrell::kNspForward);
            benchmark::ClobberMemory();
        }
        auto middle = Clock::now();
        for (int i = 0; i < repeats; ++i) {
            sondrell::nspsCcsFftNip(spectrum.Data(), back.Data(), order, sondrell::kNspInverse);
            benchmark::ClobberMemory();
        }
        auto end = Clock::now();
        // The overwriting inverse leaves the spectrum undefined: each one gets
        // a fresh spectrum from an untimed forward transform.
        double overwritingSeconds = 0.0;
        for (int i = 0; i < repeats; ++i) {
            sondrell::nspsRealFftNip(real.Data(), spectrum.Data(), order, sondrell::kNspForward);
            const auto inverseStart = Clock::now();
            sondrell::nspsCcsFftNipOverwriting(spectrum.Data(), back.Data(), order, sondrell::kNspInverse);
            benchmark::ClobberMemory();
            overwritingSeconds += std::chrono::duration<double>(Clock::now() - inverseStart).count();
        }
        bestForward = std::min(bestForward, std::chrono::duration<double>(middle - start).count() / repeats);
        bestInverse = std::min(bestInverse, std::chrono::duration<double>(end - middle).count() / repeats);
        bestOverwriting = std::min(bestOverwriting, overwritingSeconds / repeats);
    }
    times->forwardSeconds[order] = bestForward;
    times->inverseSeconds[order] = bestInverse;
    times->inverseOverwritingSeconds[order] = bestOverwriting;
}

// Each order is timed once per run, the first time a stream needs it, so all
// settings are measured against the same figures.
const TransformTimes& TimeOrder(int order) {
    static TransformTimes times;
    static bool timed[sondrell::kNspMaxOrder + 1] = {};
    if (!timed[order]) {
        MeasureOrder(order, &times);
        timed[order] = true;
    }
    return times;
}

// The FFT floor of a stream: seconds of transforms per second of audio per
// channel, from the transforms that calls of one channel perform.
double FftFloor(Stream& stream, int calls) {
    sondrell::NspTransformCounts counts{};
    sondrell::nspCountTransforms(&counts);
    for (int i = 0; i < calls; ++i) stream.Process();
    sondrell::nspCountTransforms(nullptr);
    double seconds = 0.0;
    for (int order = 0; order <= sondrell::kNspMaxOrder; ++order) {
        if (counts.forward[order] == 0 && counts.inverse[order] == 0 && counts.inverseOverwriting[order] == 0) continue;
        const TransformTimes& times = TimeOrder(order);
        seconds += static_cast<double>(counts.forward[order]) * times.forwardSeconds[order] +
                   static_cast<double>(counts.inverse[order]) * times.inverseSeconds[order] +
                   static_cast<double>(counts.inverseOverwriting[order]) * times.inverseOverwritingSeconds[order];
    }
    const double audioSeconds = static_cast<double>(calls) * kBlockSamples / kSampleRate;
    const double channels = static_cast<double>(stream.format.channelCount);
    return seconds / audioSeconds / channels;
}

// Steady calls. Counters: samples per second per channel, the time per audio
// second per channel, and that time over the FFT floor.
void ProcessStream(benchmark::State& state, double scale) {
    const int64_t pitch = state.range(0), timbreOn = state.range(1);
    const auto channels = static_cast<uint16_t>(state.range(2));
    Stream stream(static_cast<int32_t>(pitch), timbreOn != 0, channels, scale);
    stream.Open();
    stream.Process();  // the priming call is measured on its own below
    const auto start = Clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(stream.Process());
        benchmark::ClobberMemory();
    }
    const double elapsedSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double samples = static_cast<double>(state.iterations()) * kBlockSamples;
    const double perAudioSecond = elapsedSeconds / (samples / kSampleRate) / channels;
    state.counters["samplesPerSecondPerChannel"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
    state.counters["usPerAudioSecondPerChannel"] = perAudioSecond * 1e6;
    if (scale == 1.0) {
        // Per channel, from a one-channel stream: the transforms are the same.
        Stream one(static_cast<int32_t>(pitch), timbreOn != 0, 1, scale);
        one.Open();
        one.Process();
        const double floor = FftFloor(one, 200);
        state.counters["fftFloorUsPerAudioSecond"] = floor * 1e6;
        if (floor > 0.0) state.counters["xFftFloor"] = perAudioSecond / floor;
    }
    state.SetLabel(SettingLabel(pitch, timbreOn) + ", " + std::to_string(channels) + " ch, " +
                   sondrell::VectorIsaName());
}

void BM_ProcessStream(benchmark::State& state) { ProcessStream(state, 1.0); }
// The same speech at about 1e-40: every sample, and most of the chain's
// intermediate values, are subnormal floats.
void BM_ProcessStreamSubnormal(benchmark::State& state) { ProcessStream(state, 1e-40); }

// The first call of a stream: the priming pull and its processing plus one
// host block. Opening the stream is not timed.
void BM_FirstCall(benchmark::State& state) {
    Stream stream(static_cast<int32_t>(state.range(0)), state.range(1) != 0, 1, 1.0);
    for (auto _ : state) {
        state.PauseTiming();
        stream.Open();
        state.ResumeTiming();
        benchmark::DoNotOptimize(stream.Process());
    }
    state.counters["primingSamples"] = stream.instance.FirstChain()->PrimingLength();
    state.SetLabel(SettingLabel(state.range(0), state.range(1)));
}

// A later OpenStream (the first of the process is timed in main).
void BM_OpenStream(benchmark::State& state) {
    Stream stream(static_cast<int32_t>(state.range(0)), state.range(1) != 0, 1, 1.0);
    for (auto _ : state) {
        stream.Open();
        state.PauseTiming();
        sondrell::StreamClose(stream.instance);
        state.ResumeTiming();
    }
    state.SetLabel(SettingLabel(state.range(0), state.range(1)));
}

// Heap held per channel by an open stream: the growth of the allocator's
// in-use bytes from opening one extra channel, and the priming block that the
// first call holds on top of it for its duration.
void BM_MemoryPerChannel(benchmark::State& state) {
    const int32_t pitch = static_cast<int32_t>(state.range(0));
    const bool timbreOn = state.range(1) != 0;
    double perChannel = 0.0;
    double priming = 0.0;
    for (auto _ : state) {
        // One stream first, so the transform plans (process-wide) are made.
        Stream warm(pitch, timbreOn, 1, 1.0);
        warm.Open();
        warm.Process();
        Stream one(pitch, timbreOn, 1, 1.0), two(pitch, timbreOn, 2, 1.0);
        const std::size_t before = mallinfo2().uordblks;
        one.Open();
        const std::size_t withOne = mallinfo2().uordblks;
        sondrell::StreamClose(one.instance);
        const std::size_t closed = mallinfo2().uordblks;
        two.Open();
        const std::size_t withTwo = mallinfo2().uordblks;
        sondrell::StreamClose(two.instance);
        benchmark::DoNotOptimize(before + withOne + closed + withTwo);
        perChannel = static_cast<double>(withTwo - closed) - static_cast<double>(withOne - before);
        priming = static_cast<double>(sizeof(float)) * warm.instance.FirstChain()->PrimingLength();
    }
    state.counters["bytesPerChannel"] = perChannel;
    state.counters["primingBytesPerChannel"] = priming;
    state.SetLabel(SettingLabel(state.range(0), state.range(1)));
}

void PitchAndTimbre(benchmark::internal::Benchmark* b) {
    for (int64_t pitch : {-100, -50, 0, 50, 100}) {
        for (int64_t timbre : {0, 1}) b->Args({pitch, timbre});
    }
    b->ArgNames({"pitch", "timbreOn"});
}

void PitchTimbreChannels(benchmark::internal::Benchmark* b) {
    for (int64_t pitch : {-100, -50, 0, 50, 100}) {
        for (int64_t timbre : {0, 1}) {
            for (int64_t channels : {1, 2, 4, 8}) b->Args({pitch, timbre, channels});
        }
    }
    b->ArgNames({"pitch", "timbreOn", "channels"});
}

void OneChannel(benchmark::internal::Benchmark* b) {
    for (int64_t pitch : {-100, -50, 0, 50, 100}) {
        for (int64_t timbre : {0, 1}) b->Args({pitch, timbre, 1});
    }
    b->ArgNames({"pitch", "timbreOn", "channels"});
}

BENCHMARK(BM_ProcessStream)->Apply(PitchTimbreChannels);
BENCHMARK(BM_ProcessStreamSubnormal)->Apply(OneChannel);
BENCHMARK(BM_FirstCall)->Apply(PitchAndTimbre)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenStream)->Apply(PitchAndTimbre)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemoryPerChannel)->Apply(PitchAndTimbre)->Iterations(1);

// The first OpenStream of the process, before any benchmark has made the
// transform plans: one channel raising the pitch with the timbre change on,
// then the first stream lowering it (which plans the analyser's order).
double OpenSeconds(int32_t pitch) {
    Stream stream(pitch, true, 1, 1.0);
    const auto start = Clock::now();
    stream.Open();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const double firstOpen = OpenSeconds(100);
    const double firstLowering = OpenSeconds(-100);
    benchmark::AddCustomContext("first_open_stream_ms", std::to_string(firstOpen * 1e3));
    benchmark::AddCustomContext("first_lowering_open_stream_ms", std::to_string(firstLowering * 1e3));
    benchmark::AddCustomContext("isa_path", sondrell::VectorIsaName());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
