// Throughput of ProcessStream per channel at 44100 Hz over the pitch amounts
// and with the timbre change off and on, the cost of the first call of a
// stream (the priming), and the heap a chain holds per channel.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "plugin/StreamEngine.h"

namespace {

constexpr uint32_t kSampleRate = 44100;
constexpr uint32_t kBlockSamples = 1024;  // host block
constexpr int32_t kTimbreAmount = 30;

// The host's input: a harmonic tone (a few seconds, repeated), or the same
// tone scaled down into the subnormal range to show what a decaying tail
// costs.
struct Source {
    std::vector<float> tone;
    std::size_t position = 0;
};

std::vector<float> MakeTone(double scale) {
    std::vector<float> tone(4 * kSampleRate);
    const double pi = 3.14159265358979323846;
    for (std::size_t t = 0; t < tone.size(); ++t) {
        double sum = 0.0;
        for (int n = 1; n <= 8; ++n) sum += (0.25 / n) * std::sin(2.0 * pi * 180.0 * n * t / kSampleRate + 0.3 * n);
        tone[t] = static_cast<float>(scale * sum);
    }
    return tone;
}

uint32_t SONDRELL_CALL Pull(uintptr_t context, StreamBlock* block) {
    Source& source = *reinterpret_cast<Source*>(context);
    const std::size_t channels = static_cast<std::size_t>(block->buffersEnd - block->buffersBegin);
    uint32_t done = 0;
    while (done < block->count) {
        const uint32_t run = static_cast<uint32_t>(
            std::min<std::size_t>(block->count - done, source.tone.size() - source.position));
        for (std::size_t c = 0; c < channels; ++c) {
            std::memcpy(block->buffersBegin[c] + done, source.tone.data() + source.position, sizeof(float) * run);
        }
        done += run;
        source.position = (source.position + run) % source.tone.size();
    }
    return block->count;
}

struct Stream {
    Stream(int32_t pitch, bool timbreOn, uint16_t channels, double scale)
        : buffers(channels, std::vector<float>(kBlockSamples)), pointers(channels) {
        source.tone = MakeTone(scale);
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

void SetLabel(benchmark::State& state) {
    state.SetLabel("pitch " + std::to_string(state.range(0)) + (state.range(1) ? ", timbre 30" : ", timbre off"));
}

// Steady calls: samples per second per channel.
void ProcessStream(benchmark::State& state, double scale) {
    Stream stream(static_cast<int32_t>(state.range(0)), state.range(1) != 0, 1, scale);
    stream.Open();
    stream.Process();  // the priming call is measured on its own below
    for (auto _ : state) {
        benchmark::DoNotOptimize(stream.Process());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlockSamples);
    SetLabel(state);
}

void BM_ProcessStream(benchmark::State& state) { ProcessStream(state, 1.0); }
// The same tone at about 1e-40: every sample, and most of the chain's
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
    SetLabel(state);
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
    SetLabel(state);
}

void PitchAndTimbre(benchmark::internal::Benchmark* b) {
    for (int64_t pitch : {-100, -50, 0, 50, 100}) {
        for (int64_t timbre : {0, 1}) b->Args({pitch, timbre});
    }
    b->ArgNames({"pitch", "timbreOn"});
}

BENCHMARK(BM_ProcessStream)->Apply(PitchAndTimbre);
BENCHMARK(BM_ProcessStreamSubnormal)->Apply(PitchAndTimbre);
BENCHMARK(BM_FirstCall)->Apply(PitchAndTimbre)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemoryPerChannel)->Apply(PitchAndTimbre)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
