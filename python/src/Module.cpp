// sondrell._core: the stream engine and its chains for NumPy arrays.
//
// Both entry points run the engine exactly as the `sondrell process` command
// drives it through the module's exports: a pull callback supplies the input,
// StreamProcess delivers it processed with the chains' delay hidden, and the
// samples reach the chains at 16-bit scale (x 32768 in, / 32768 out), the scale
// the command feeds. The scale belongs to this wrapper: the chains never
// rescale. Arithmetic on the samples runs with the GIL released.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/EffectInstance.h"
#include "plugin/StreamEngine.h"

namespace py = pybind11;

namespace {

constexpr float kSampleScale = 32768.0f;
constexpr uint32_t kBlockSamples = 4096;  // as the command asks for blocks

struct Amounts {
    int32_t pitch = 0;    // -100..100
    int32_t timbre = 0;   // -100..100
    int32_t adv = 25;     // 0..100
    int32_t quality = 0;  // the preset key Quality: 0 faithful, 1 clean, 2 clean keeping the formants
};

void CheckRange(const char* name, long long value, long long low, long long high) {
    if (value < low || value > high) {
        throw py::value_error(std::string(name) + " " + std::to_string(value) + " is outside " + std::to_string(low) +
                              ".." + std::to_string(high));
    }
}

uint32_t CheckedSampleRate(long long sampleRateHz) {
    CheckRange("sample_rate", sampleRateHz, sondrell::ChannelProcessor::kMinSampleRate,
               sondrell::ChannelProcessor::kMaxSampleRate);
    return static_cast<uint32_t>(sampleRateHz);
}

uint32_t CheckedChannels(long long channels) {
    if (channels < 1 || channels > static_cast<long long>(EffectInstance::kMaxChannels)) {
        throw py::value_error(std::to_string(channels) + " channels; 1 to " +
                              std::to_string(EffectInstance::kMaxChannels) + " are supported");
    }
    return static_cast<uint32_t>(channels);
}

// Planar input at the chains' scale that the pull callback hands out in order.
class InputQueue {
public:
    void Reset(uint32_t channelCount) {
        channels = channelCount;
        storedFrames = 0;
        readFrames = 0;
    }

    // Appends interleaved frames; false (nothing appended) when a scaled
    // sample is not finite.
    template <typename T>
    bool Append(const T* interleaved, std::size_t frames) {
        Reserve(frames);
        bool finite = true;
        for (uint32_t c = 0; c < channels; ++c) {
            float* out = storage.data() + c * capacityFrames + storedFrames;
            for (std::size_t i = 0; i < frames; ++i) {
                const float scaled = static_cast<float>(interleaved[i * channels + c]) * kSampleScale;
                finite = finite && std::isfinite(scaled);
                out[i] = scaled;
            }
        }
        if (finite) storedFrames += frames;
        return finite;
    }

    std::size_t PendingFrames() const { return storedFrames - readFrames; }

    // The StreamCallback: up to block->count queued samples in every buffer.
    // Fewer than asked tell the engine that the input has ended, so the
    // caller queues everything a call of StreamProcess will pull.
    static uint32_t Pull(uintptr_t context, StreamBlock* block) {
        auto* queue = reinterpret_cast<InputQueue*>(context);
        const auto count = static_cast<uint32_t>(std::min<std::size_t>(block->count, queue->PendingFrames()));
        const auto buffers = static_cast<uint32_t>(block->buffersEnd - block->buffersBegin);
        for (uint32_t c = 0; c < buffers && c < queue->channels; ++c) {
            std::copy_n(queue->storage.data() + c * queue->capacityFrames + queue->readFrames, count,
                        block->buffersBegin[c]);
        }
        queue->readFrames += count;
        return count;
    }

private:
    // Room for frames more samples per channel; everything already pulled is
    // dropped first, so the storage holds what the engine has not pulled yet.
    void Reserve(std::size_t frames) {
        if (readFrames == storedFrames) {
            storedFrames = 0;
            readFrames = 0;
        }
        if (storedFrames + frames > capacityFrames) {
            const std::size_t capacity = std::max(storedFrames + frames, capacityFrames * 2);
            std::vector<float> grown(capacity * channels);
            for (uint32_t c = 0; c < channels; ++c) {
                std::copy_n(storage.data() + c * capacityFrames + readFrames, storedFrames - readFrames,
                            grown.data() + c * capacity);
            }
            storage.swap(grown);
            capacityFrames = capacity;
            storedFrames -= readFrames;
            readFrames = 0;
        }
    }

    std::vector<float> storage;  // channels x capacityFrames
    std::size_t capacityFrames = 0;
    std::size_t storedFrames = 0;
    std::size_t readFrames = 0;
    uint32_t channels = 0;
};

// An instance with an open stream fed from an InputQueue, and the block that
// carries its output.
class EngineStream {
public:
    EngineStream(long long sampleRateHz, long long channelCount, const Amounts& amounts)
        : sampleRate(CheckedSampleRate(sampleRateHz)), channels(CheckedChannels(channelCount)) {
        CheckRange("pitch", amounts.pitch, -100, 100);
        CheckRange("timbre", amounts.timbre, -100, 100);
        CheckRange("adv", amounts.adv, 0, 100);
        CheckRange("quality", amounts.quality, sondrell::kQualityFaithful, sondrell::kQualityCleanKeepingFormants);
        instance.Pitch = amounts.pitch;
        instance.Timbre = amounts.timbre;
        instance.Adv = amounts.adv;
        instance.Quality = amounts.quality;  // read by StreamOpen
        sondrell::StreamSetCallBack(instance, &InputQueue::Pull, reinterpret_cast<uintptr_t>(&input));
        outputStorage.resize(std::size_t{kBlockSamples} * channels);
        outputBuffers.resize(channels);
        for (uint32_t c = 0; c < channels; ++c)
            outputBuffers[c] = outputStorage.data() + std::size_t{c} * kBlockSamples;
        Open();
    }
    ~EngineStream() { sondrell::StreamClose(instance); }
    EngineStream(const EngineStream&) = delete;
    EngineStream& operator=(const EngineStream&) = delete;

    // A new stream on the same settings: no input, nothing inside the chains.
    void Open() {
        StreamFormat format{};
        format.channelCount = static_cast<uint16_t>(channels);
        format.sampleRate = sampleRate;
        if (sondrell::StreamOpen(instance, format) != 0) throw py::value_error("the stream cannot be opened");
        input.Reset(channels);
        latencySamples = instance.FirstChain()->PrimingLength();
    }

    InputQueue& Input() { return input; }
    uint32_t Channels() const { return channels; }
    uint32_t LatencySamples() const { return latencySamples; }

    // Runs StreamProcess for up to kBlockSamples samples; the result stays in
    // the output buffers until the next call.
    uint32_t Deliver(uint32_t count) {
        StreamBlock block{};
        block.buffersBegin = outputBuffers.data();
        block.buffersEnd = outputBuffers.data() + channels;
        block.buffersCapacityEnd = block.buffersEnd;
        block.count = std::min(count, kBlockSamples);
        return sondrell::StreamProcess(instance, block);
    }

    // Writes delivered samples, back at the caller's scale, interleaved.
    template <typename T>
    void CopyOut(T* interleaved, uint32_t frames) const {
        for (uint32_t c = 0; c < channels; ++c) {
            const float* in = outputBuffers[c];
            for (uint32_t i = 0; i < frames; ++i) {
                interleaved[std::size_t{i} * channels + c] = static_cast<T>(in[i] / kSampleScale);
            }
        }
    }

private:
    EffectInstance instance;
    InputQueue input;
    std::vector<float> outputStorage;
    std::vector<float*> outputBuffers;
    uint32_t sampleRate;
    uint32_t channels;
    uint32_t latencySamples = 0;
};

std::string TypeName(const py::dtype& type) {
    return py::str(static_cast<const py::handle&>(type)).cast<std::string>();
}

// The extension takes C-contiguous (frames, channels) arrays of float32 or
// float64 in native byte order; the Python layer brings other forms into it.
// True for float64; raises for other types.
bool IsDouble(const py::array& samples) {
    const py::dtype type = samples.dtype();
    if (type.is(py::dtype::of<float>())) return false;
    if (type.is(py::dtype::of<double>())) return true;
    if (type.equal(py::dtype::of<float>())) return false;
    if (type.equal(py::dtype::of<double>())) return true;
    throw py::type_error("samples must be float32 or float64, not " + TypeName(type));
}

void CheckLayout(const py::array& samples) {
    if (samples.ndim() != 2) throw py::value_error("samples must be a 2-D array (frames, channels)");
    if ((samples.flags() & py::array::c_style) == 0) throw py::value_error("samples must be C-contiguous");
}

// Appends frames of interleaved samples to the stream's input; raises (with
// nothing appended) for a sample that is not finite at the chains' scale.
// Needs no GIL.
template <typename T>
void AppendInput(EngineStream& stream, const T* interleaved, std::size_t frames) {
    if (!stream.Input().Append(interleaved, frames)) {
        throw py::value_error("samples must be finite (and below 1e34 in magnitude)");
    }
}

// Delivers `frames` samples into out (interleaved) starting at row `first`;
// returns how many the stream delivered.
template <typename T>
std::size_t DeliverInto(EngineStream& stream, T* out, std::size_t first, std::size_t frames) {
    std::size_t done = 0;
    while (done < frames) {
        const auto want = static_cast<uint32_t>(std::min<std::size_t>(frames - done, kBlockSamples));
        const uint32_t got = stream.Deliver(want);
        stream.CopyOut(out + (first + done) * stream.Channels(), got);
        done += got;
        if (got < want) break;
    }
    return done;
}

template <typename T>
py::array ProcessWhole(const py::array& samples, long long sampleRateHz, const Amounts& amounts) {
    const auto frames = static_cast<std::size_t>(samples.shape(0));
    EngineStream stream(sampleRateHz, samples.shape(1), amounts);
    const uint32_t channels = stream.Channels();
    const T* in = static_cast<const T*>(samples.data());
    py::array_t<T> result({frames, std::size_t{channels}});
    T* out = result.mutable_data();
    std::size_t delivered = 0;
    {
        py::gil_scoped_release release;
        AppendInput(stream, in, frames);
        delivered = DeliverInto(stream, out, 0, frames);
    }
    if (delivered != frames) {
        throw std::runtime_error("the stream delivered " + std::to_string(delivered) + " of " + std::to_string(frames) +
                                 " samples");
    }
    return std::move(result);
}

py::array Process(const py::array& samples, long long sampleRateHz, const Amounts& amounts) {
    const bool isDouble = IsDouble(samples);
    CheckLayout(samples);
    return isDouble ? ProcessWhole<double>(samples, sampleRateHz, amounts)
                    : ProcessWhole<float>(samples, sampleRateHz, amounts);
}

// Push-style streaming over the pull engine. Every block's samples are queued
// for the callback; once more than `latency` samples have arrived, each call
// asks the engine for as many samples as the stream is past its latency (the
// first call of the engine pulls its priming and then those). The output is
// therefore `latency` samples of silence followed by exactly what Process
// gives for the same input.
class Stream {
public:
    Stream(long long sampleRateHz, long long channels, const Amounts& amounts)
        : engine(sampleRateHz, channels, amounts) {}

    uint32_t Latency() const { return engine.LatencySamples(); }
    uint32_t Channels() const { return engine.Channels(); }

    py::array ProcessBlock(const py::array& block) {
        const bool isDouble = IsDouble(block);
        CheckLayout(block);
        if (block.shape(1) != static_cast<py::ssize_t>(engine.Channels())) {
            throw py::value_error("the block has " + std::to_string(block.shape(1)) + " channels; the stream has " +
                                  std::to_string(engine.Channels()));
        }
        return isDouble ? Push<double>(block) : Push<float>(block);
    }

    // The last `latency` samples of the output, as if that much silence had
    // followed the input; the stream then starts anew (empty chains).
    py::array Flush(const py::dtype& type) {
        if (type.equal(py::dtype::of<double>())) return Drain<double>();
        if (type.equal(py::dtype::of<float>())) return Drain<float>();
        throw py::type_error("flush gives float32 or float64, not " + TypeName(type));
    }

private:
    template <typename T>
    py::array Push(const py::array& block) {
        const auto frames = static_cast<std::size_t>(block.shape(0));
        const T* in = static_cast<const T*>(block.data());
        py::array_t<T> result({frames, std::size_t{engine.Channels()}});
        T* out = result.mutable_data();
        {
            // The GIL goes first: a thread waiting for the lock must not hold it.
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(busy);
            AppendInput(engine, in, frames);
            // Output positions below the latency are silence.
            const std::size_t latency = engine.LatencySamples();
            const std::size_t silent = receivedFrames >= latency ? 0 : std::min(frames, latency - receivedFrames);
            receivedFrames += frames;
            std::fill_n(out, silent * engine.Channels(), T{0});
            DeliverInto(engine, out, silent, frames - silent);
        }
        return std::move(result);
    }

    template <typename T>
    py::array Drain() {
        const std::size_t latency = engine.LatencySamples();
        py::array_t<T> result({latency, std::size_t{engine.Channels()}});
        T* out = result.mutable_data();
        {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(busy);
            // An input shorter than the latency still owes silence before its samples.
            const std::size_t silent = receivedFrames < latency ? latency - receivedFrames : 0;
            std::fill_n(out, silent * engine.Channels(), T{0});
            DeliverInto(engine, out, silent, latency - silent);
            receivedFrames = 0;
            engine.Open();
        }
        return std::move(result);
    }

    EngineStream engine;
    std::size_t receivedFrames = 0;
    std::mutex busy;  // one block at a time, from whichever Python thread
};

Amounts MakeAmounts(int32_t pitch, int32_t timbre, int32_t adv, int32_t quality) {
    Amounts amounts;
    amounts.pitch = pitch;
    amounts.timbre = timbre;
    amounts.adv = adv;
    amounts.quality = quality;
    return amounts;
}

}  // namespace

PYBIND11_MODULE(_core, module) {
    module.doc() = "The Voice Vantrel chains over NumPy arrays (use the sondrell package, not this module).";
    module.attr("MAX_CHANNELS") = EffectInstance::kMaxChannels;
    module.attr("MIN_SAMPLE_RATE") = sondrell::ChannelProcessor::kMinSampleRate;
    module.attr("MAX_SAMPLE_RATE") = sondrell::ChannelProcessor::kMaxSampleRate;
    module.attr("SAMPLE_SCALE") = kSampleScale;
    module.attr("QUALITY_FAITHFUL") = sondrell::kQualityFaithful;
    module.attr("QUALITY_CLEAN") = sondrell::kQualityClean;
    module.attr("QUALITY_CLEAN_KEEPING_FORMANTS") = sondrell::kQualityCleanKeepingFormants;

    module.def(
        "factor_of_amount", [](int32_t amount) { return sondrell::FactorOfAmount(amount, 1); }, py::arg("amount"),
        "The factor (0.5..2.0) of an amount (-100..100), as the engine computes it.");
    module.def(
        "process",
        [](const py::array& samples, long long sampleRateHz, int32_t pitch, int32_t timbre, int32_t adv,
           int32_t quality) { return Process(samples, sampleRateHz, MakeAmounts(pitch, timbre, adv, quality)); },
        py::arg("samples"), py::arg("sample_rate"), py::arg("pitch"), py::arg("timbre"), py::arg("adv"),
        py::arg("quality") = sondrell::kQualityFaithful,
        "Processes a C-contiguous (frames, channels) float32/float64 array; same shape and type out. "
        "quality: 0 faithful, 1 clean, 2 clean keeping the formants.");

    py::class_<Stream>(module, "Stream")
        .def(py::init([](long long sampleRateHz, long long channels, int32_t pitch, int32_t timbre, int32_t adv,
                         int32_t quality) {
                 return new Stream(sampleRateHz, channels, MakeAmounts(pitch, timbre, adv, quality));
             }),
             py::arg("sample_rate"), py::arg("channels"), py::arg("pitch"), py::arg("timbre"), py::arg("adv"),
             py::arg("quality") = sondrell::kQualityFaithful)
        .def_property_readonly("latency", &Stream::Latency)
        .def_property_readonly("channels", &Stream::Channels)
        .def("process", &Stream::ProcessBlock, py::arg("block"))
        .def("flush", &Stream::Flush, py::arg("dtype"));
}
