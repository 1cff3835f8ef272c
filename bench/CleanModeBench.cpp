// Speed of one channel's chain in each sound mode at 44100 Hz: the faithful
// chain, the clean mode, the clean mode keeping the formants and the live
// mode (at timbre 1 and, label "live+timbre", 1.3), over the pitch factors
// (samples per second of one channel; divide by 44100 for the multiple of
// real time), and the same for the faithful and clean modes on speech; the
// formant keeper alone over the same factors.
// Then, through the stream engine, a later OpenStream and the first
// ProcessStream of a stream (its priming) in each mode, at 1 and 8 channels.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "MonoWav.h"
#include "dsp/ChannelProcessor.h"
#include "dsp/FormantKeeper.h"
#include "plugin/EffectInstance.h"
#include "plugin/StreamEngine.h"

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
void RunChain(benchmark::State& state, const std::vector<float>& input) {
    const float pitch = static_cast<float>(state.range(0)) / 100.0f;
    sondrell::ChainOptions options;
    if (state.range(1) > 0) options.mode = sondrell::SoundMode::Clean;
    if (state.range(1) == 3 || state.range(1) == 4) options.mode = sondrell::SoundMode::Live;
    if (state.range(1) == 5) options.mode = sondrell::SoundMode::Faithful;
    options.keepFormants = state.range(1) == 2;
    sondrell::ChannelProcessor chain;
    chain.Configure(kSampleRate, pitch, state.range(1) >= 4 ? 1.3f : 1.0f, 25, options);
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

void ChainSpeed(benchmark::State& state) {
    static const std::vector<float> tone = Voice();
    RunChain(state, tone);
}

// The same on speech (examples/voice.wav, looped to 10 s).
void ChainSpeedSpeech(benchmark::State& state) {
    static const std::vector<float> speech =
        sondrell::test::Looped(sondrell::test::ReadMonoWav(SONDRELL_VOICE_WAV), 10 * kSampleRate);
    RunChain(state, speech);
}

BENCHMARK(ChainSpeed)->ArgsProduct({{50, 75, 100, 150, 200}, {0, 1, 2, 3, 4, 5}})->ArgNames({"pitch%", "mode"});
BENCHMARK(ChainSpeedSpeech)->ArgsProduct({{50, 75, 150, 200}, {0, 1, 2}})->ArgNames({"pitch%", "mode"});

// The formant keeper alone (the part of the clean mode keeping the formants
// that the clean mode without it lacks), configured for the pitch factor, on
// the tone: samples per second.
void KeeperSpeed(benchmark::State& state) {
    static const std::vector<float> tone = Voice();
    sondrell::FormantKeeper keeper;
    keeper.Configure(kSampleRate, static_cast<float>(state.range(0)) / 100.0f);
    std::vector<float> block(kBlockSamples);
    std::size_t position = 0;
    for (auto _ : state) {
        std::copy(tone.begin() + static_cast<std::ptrdiff_t>(position),
                  tone.begin() + static_cast<std::ptrdiff_t>(position + kBlockSamples), block.begin());
        keeper.Process(block.data(), kBlockSamples);
        benchmark::DoNotOptimize(block.data());
        position = (position + kBlockSamples) % (tone.size() - kBlockSamples);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlockSamples);
}
BENCHMARK(KeeperSpeed)->Arg(50)->Arg(75)->Arg(150)->Arg(200)->ArgName("pitch%");

// A stream of the instance's API over the tone, looped.
struct ModeStream {
    ModeStream(int32_t pitch, int32_t quality, uint16_t channels)
        : tone(Voice()), buffers(channels, std::vector<float>(kBlockSamples)), pointers(channels) {
        instance.Pitch = pitch;
        instance.PitchOn = 1;
        instance.Quality = quality;
        sondrell::StreamSetCallBack(instance, &ModeStream::Pull, reinterpret_cast<uintptr_t>(this));
        for (std::size_t c = 0; c < channels; ++c) pointers[c] = buffers[c].data();
        block.buffersBegin = pointers.data();
        block.buffersEnd = pointers.data() + channels;
        block.buffersCapacityEnd = block.buffersEnd;
        block.count = kBlockSamples;
        format.channelCount = channels;
        format.sampleRate = kSampleRate;
    }
    static uint32_t SONDRELL_CALL Pull(uintptr_t context, StreamBlock* request) {
        auto& self = *reinterpret_cast<ModeStream*>(context);
        for (uint32_t i = 0; i < request->count; ++i) {
            for (float** b = request->buffersBegin; b != request->buffersEnd; ++b) (*b)[i] = 8000.0f * self.tone[self.at];
            self.at = (self.at + 1) % self.tone.size();
        }
        return request->count;
    }
    std::vector<float> tone;
    std::size_t at = 0;
    EffectInstance instance;
    std::vector<std::vector<float>> buffers;
    std::vector<float*> pointers;
    StreamBlock block{};
    StreamFormat format{};
};

// range(0): pitch amount (-100..100); range(1): Quality (0 faithful, 1 clean,
// 2 clean keeping the formants, 3 live); range(2): channels. A stream of the same
// settings was opened before, so the filters and plans are made.
void OpenStreamByMode(benchmark::State& state) {
    ModeStream stream(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)),
                      static_cast<uint16_t>(state.range(2)));
    sondrell::StreamOpen(stream.instance, stream.format);
    sondrell::StreamClose(stream.instance);
    for (auto _ : state) {
        sondrell::StreamOpen(stream.instance, stream.format);
        state.PauseTiming();
        sondrell::StreamClose(stream.instance);
        state.ResumeTiming();
    }
}

// The first ProcessStream: the priming pull and one block (opening not timed).
void FirstCallByMode(benchmark::State& state) {
    ModeStream stream(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)),
                      static_cast<uint16_t>(state.range(2)));
    for (auto _ : state) {
        state.PauseTiming();
        sondrell::StreamOpen(stream.instance, stream.format);
        state.ResumeTiming();
        benchmark::DoNotOptimize(sondrell::StreamProcess(stream.instance, stream.block));
    }
    state.counters["usPerChannel"] = benchmark::Counter(
        static_cast<double>(state.range(2)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["primingSamples"] = stream.instance.FirstChain()->PrimingLength();
}

void ModesAndChannels(benchmark::internal::Benchmark* b) {
    for (int64_t pitch : {-100, -50, 50, 100}) {
        for (int64_t quality : {0, 1, 2, 3}) {
            for (int64_t channels : {1, 8}) b->Args({pitch, quality, channels});
        }
    }
    b->ArgNames({"pitch", "quality", "channels"});
}

BENCHMARK(OpenStreamByMode)->Apply(ModesAndChannels)->Unit(benchmark::kMicrosecond);
BENCHMARK(FirstCallByMode)->Apply(ModesAndChannels)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
