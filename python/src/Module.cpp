// sondrell._core: the voice chains for NumPy arrays.
//
// process() runs the stream engine exactly as the `sondrell process` command
// drives it through the module's exports: a pull callback supplies the input,
// StreamProcess delivers it processed with the chains' delay hidden. Stream
// runs the live engine the LV2 plug-in runs (settings change mid-stream),
// aligned so that its output is process()'s delayed. Either way the samples
// reach the chains at 16-bit scale (x 32768 in, / 32768 out), the scale the
// command feeds; the chains never rescale. Arithmetic on the samples runs
// with the GIL released.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/EffectInstance.h"
#include "LevelStage.h"
#include "SoundFormats.h"
#include "controls/Controls.h"
#include "controls/MusicalUnits.h"
#include "StreamAlignment.h"
#include "dsp/OfflineStretch.h"
#include "live/LiveVoice.h"
#include "plugin/StreamEngine.h"

namespace py = pybind11;

namespace {

constexpr float kSampleScale = sondrell::kFeedScale;  // the chains read 16-bit scale
constexpr uint32_t kBlockSamples = 4096;  // as the command asks for blocks

struct Amounts {
    int32_t pitch = 0;    // -100..100
    int32_t timbre = 0;   // -100..100
    int32_t adv = 25;     // 0..100
    int32_t quality = 0;  // the preset key Quality: 0 faithful, 1 clean, 2 clean keeping the formants, 3 live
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

void CheckAmounts(const Amounts& amounts) {
    CheckRange("pitch", amounts.pitch, -100, 100);
    CheckRange("timbre", amounts.timbre, -100, 100);
    CheckRange("adv", amounts.adv, 0, 100);
    CheckRange("quality", amounts.quality, sondrell::kQualityFaithful, sondrell::kQualityLive);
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

    // Appends frames of silence.
    void AppendSilence(std::size_t frames) {
        Reserve(frames);
        for (uint32_t c = 0; c < channels; ++c)
            std::fill_n(storage.data() + c * capacityFrames + storedFrames, frames, 0.0f);
        storedFrames += frames;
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
// carries its output: process() runs one per call.
class EngineStream {
public:
    EngineStream(long long sampleRateHz, long long channelCount, const Amounts& amounts)
        : sampleRate(CheckedSampleRate(sampleRateHz)), channels(CheckedChannels(channelCount)) {
        CheckAmounts(amounts);
        instance.Pitch = amounts.pitch;
        instance.Timbre = amounts.timbre;
        instance.Adv = amounts.adv;
        instance.Quality = amounts.quality;  // read by StreamOpen
        sondrell::StreamSetCallBack(instance, &InputQueue::Pull, reinterpret_cast<uintptr_t>(&input));
        outputStorage.resize(std::size_t{kBlockSamples} * channels);
        outputBuffers.resize(channels);
        for (uint32_t c = 0; c < channels; ++c)
            outputBuffers[c] = outputStorage.data() + std::size_t{c} * kBlockSamples;
        StreamFormat format{};
        format.channelCount = static_cast<uint16_t>(channels);
        format.sampleRate = sampleRate;
        if (sondrell::StreamOpen(instance, format) != 0) throw py::value_error("the stream cannot be opened");
        input.Reset(channels);
        const sondrell::ChannelProcessor* chain = instance.FirstChain();
        shift = sondrell::host::ShiftOf(chain->AlignmentSamples(), chain->PrimingLength());
    }
    ~EngineStream() { sondrell::StreamClose(instance); }
    EngineStream(const EngineStream&) = delete;
    EngineStream& operator=(const EngineStream&) = delete;

    InputQueue& Input() { return input; }
    uint32_t Channels() const { return channels; }
    // What aligns the engine's output with its input (the engine hides its
    // priming length, the chain's output lines up at AlignmentSamples()).
    const sondrell::host::StreamShift& Shift() const { return shift; }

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
    sondrell::host::StreamShift shift;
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

// Delivers `frames` samples into out (interleaved) starting at row `first`,
// after `skip` samples left out; returns how many the stream delivered.
template <typename T>
std::size_t DeliverInto(EngineStream& stream, T* out, std::size_t first, std::size_t frames, std::size_t skip = 0) {
    while (skip > 0) {
        const auto want = static_cast<uint32_t>(std::min<std::size_t>(skip, kBlockSamples));
        const uint32_t got = stream.Deliver(want);
        skip -= got;
        if (got < want) return 0;
    }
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

// The whole output changed in length by timeRatio (the core's offline
// driver, as the sondrell command runs it): round(frames x ratio) frames.
// Needs no GIL.
template <typename T>
std::vector<T> Stretched(const T* interleaved, std::size_t frames, std::size_t channels, uint32_t sampleRateHz,
                         double timeRatio) {
    sondrell::OfflineStretch stretch;
    stretch.Configure(sampleRateHz, static_cast<uint32_t>(channels), timeRatio);
    std::vector<T> out;
    out.reserve(static_cast<std::size_t>(sondrell::OfflineStretch::OutputLength(frames, timeRatio)) * channels);
    const sondrell::OfflineStretch::Sink sink = [&](const float* samples, uint32_t count) {
        out.insert(out.end(), samples, samples + std::size_t{count} * channels);
    };
    std::vector<float> block(std::size_t{kBlockSamples} * channels);
    for (std::size_t at = 0; at < frames; at += kBlockSamples) {
        const std::size_t run = std::min<std::size_t>(kBlockSamples, frames - at);
        std::copy_n(interleaved + at * channels, run * channels, block.begin());
        stretch.Write(block.data(), run, sink);
    }
    stretch.Finish(sink);
    return out;
}

template <typename T>
py::array ProcessWhole(const py::array& samples, long long sampleRateHz, const Amounts& amounts, double timeRatio) {
    const auto frames = static_cast<std::size_t>(samples.shape(0));
    const auto channels = static_cast<std::size_t>(samples.shape(1));
    const T* in = static_cast<const T*>(samples.data());
    py::array_t<T> result({frames, channels});
    T* out = result.mutable_data();
    std::size_t delivered = 0;
    std::vector<T> stretched;
    {
        // Opening the stream configures the chains: without the GIL too.
        py::gil_scoped_release release;
        EngineStream stream(sampleRateHz, samples.shape(1), amounts);
        // Silence around the input so that the output lines up with it: the
        // sondrell command feeds the module the same.
        const sondrell::host::StreamShift& shift = stream.Shift();
        stream.Input().AppendSilence(shift.leadSamples);
        AppendInput(stream, in, frames);
        stream.Input().AppendSilence(shift.dropSamples);
        delivered = DeliverInto(stream, out, 0, frames, shift.dropSamples);
        if (delivered == frames && timeRatio != 1.0) {
            stretched = Stretched(out, frames, channels, static_cast<uint32_t>(sampleRateHz), timeRatio);
        }
    }
    if (delivered != frames) {
        throw std::runtime_error("the stream delivered " + std::to_string(delivered) + " of " + std::to_string(frames) +
                                 " samples");
    }
    if (timeRatio == 1.0) return std::move(result);
    py::array_t<T> changed({stretched.size() / channels, channels});
    std::copy(stretched.begin(), stretched.end(), changed.mutable_data());
    return std::move(changed);
}

py::array Process(const py::array& samples, long long sampleRateHz, const Amounts& amounts, double timeRatio) {
    const bool isDouble = IsDouble(samples);
    CheckLayout(samples);
    if (!sondrell::OfflineStretch::RatioInRange(timeRatio)) {
        throw py::value_error("time_ratio " + std::to_string(timeRatio) + " is outside 0.25..4");
    }
    // The Python layer words this for the caller; here it only guards.
    if (timeRatio != 1.0 && amounts.quality != sondrell::kQualityClean &&
        amounts.quality != sondrell::kQualityCleanKeepingFormants) {
        throw py::value_error("time_ratio other than 1 needs a clean mode (quality 1 or 2)");
    }
    return isDouble ? ProcessWhole<double>(samples, sampleRateHz, amounts, timeRatio)
                    : ProcessWhole<float>(samples, sampleRateHz, amounts, timeRatio);
}

// Push-style streaming over the live engine that the LV2 plug-in drives
// (live/LiveVoice.h), its chains at their alignment: the output is `latency`
// samples of silence followed by exactly what Process gives for the same
// input (which is aligned with the input), and the latency is one per rate,
// whatever the settings. A stream opened in the live mode serves that mode
// alone, at its short latency (LatencyScope::LiveOnly); any other serves
// every mode. Set() changes the settings mid-stream: the change
// starts at the next sample processed, where the spare chains are configured
// and primed from the recent input on the calling thread (inside Process,
// with the GIL released) and crossfaded in as the plug-in does, without a
// gap. One change runs at a time: settings asked for during a crossfade are
// taken up where it ends, the latest of them only.
class Stream {
public:
    Stream(long long sampleRateHz, long long channelCount, const Amounts& amounts)
        : sampleRate(CheckedSampleRate(sampleRateHz)),
          channels(CheckedChannels(channelCount)),
          wanted(CheckedSettings(amounts)),
          voice(channels, sampleRate, kBlockSamples, sondrell::Alignment::Offline,
                amounts.quality == sondrell::kQualityLive ? sondrell::LatencyScope::LiveOnly
                                                          : sondrell::LatencyScope::AllModes) {
        voice.Reset(wanted);
        inputStorage.resize(std::size_t{kBlockSamples} * channels);
        outputStorage.resize(std::size_t{kBlockSamples} * channels);
        for (uint32_t c = 0; c < channels; ++c) {
            inputs[c] = inputStorage.data() + std::size_t{c} * kBlockSamples;
            outputs[c] = outputStorage.data() + std::size_t{c} * kBlockSamples;
        }
    }

    uint32_t Latency() const { return voice.LatencySamples(); }
    uint32_t Channels() const { return channels; }
    bool LiveOnly() const { return voice.Scope() == sondrell::LatencyScope::LiveOnly; }

    // Raises for out-of-range amounts, leaving the stream as it was.
    void Set(const Amounts& amounts) {
        const sondrell::ChainSettings settings = CheckedSettings(amounts);
        if (LiveOnly() && amounts.quality != sondrell::kQualityLive) {
            throw py::value_error("a stream opened in the live mode stays in it (open a new Stream for another mode)");
        }
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(busy);
        wanted = settings;
    }

    py::array ProcessBlock(const py::array& block) {
        const bool isDouble = IsDouble(block);
        CheckLayout(block);
        if (block.shape(1) != static_cast<py::ssize_t>(channels)) {
            throw py::value_error("the block has " + std::to_string(block.shape(1)) + " channels; the stream has " +
                                  std::to_string(channels));
        }
        return isDouble ? Push<double>(block) : Push<float>(block);
    }

    // The last `latency` samples of the output, as if that much silence had
    // followed the input; the stream then starts anew (empty chains) on the
    // latest settings.
    py::array Flush(const py::dtype& type) {
        if (type.equal(py::dtype::of<double>())) return Drain<double>();
        if (type.equal(py::dtype::of<float>())) return Drain<float>();
        throw py::type_error("flush gives float32 or float64, not " + TypeName(type));
    }

private:
    static sondrell::ChainSettings CheckedSettings(const Amounts& amounts) {
        CheckAmounts(amounts);
        sondrell::VoiceControls controls;
        controls.pitch = amounts.pitch;
        controls.timbre = amounts.timbre;
        controls.advancedTune = amounts.adv;
        controls.quality = amounts.quality;
        return sondrell::SettingsOf(controls);
    }

    template <typename T>
    py::array Push(const py::array& block) {
        const auto frames = static_cast<std::size_t>(block.shape(0));
        const T* in = static_cast<const T*>(block.data());
        py::array_t<T> result({frames, std::size_t{channels}});
        T* out = result.mutable_data();
        {
            // The GIL goes first: a thread waiting for the lock must not hold it.
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(busy);
            // Checked whole before any of it reaches the chains, so that a
            // bad block leaves the stream as it was.
            for (std::size_t i = 0; i < frames * channels; ++i) {
                if (!std::isfinite(static_cast<float>(in[i]) * kSampleScale)) {
                    throw py::value_error("samples must be finite (and below 1e34 in magnitude)");
                }
            }
            Run(in, out, frames);
        }
        return std::move(result);
    }

    template <typename T>
    py::array Drain() {
        const std::size_t latency = voice.LatencySamples();
        py::array_t<T> result({latency, std::size_t{channels}});
        T* out = result.mutable_data();
        {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(busy);
            Run(static_cast<const T*>(nullptr), out, latency);
            processedFrames = 0;
            started = false;
            voice.Reset(wanted);
        }
        return std::move(result);
    }

    // Runs frames interleaved samples (silence for a null in) through the
    // voice, in pieces that end where a crossfade ends so that a pending
    // change starts there, whatever the block lengths.
    template <typename T>
    void Run(const T* in, T* out, std::size_t frames) {
        const std::size_t latency = voice.LatencySamples();
        if (!started) Start();
        for (std::size_t done = 0; done < frames;) {
            StartPendingChange();
            auto count = static_cast<uint32_t>(std::min<std::size_t>(frames - done, kBlockSamples));
            if (const uint32_t fading = voice.CrossfadeSamplesLeft(); fading != 0) count = std::min(count, fading);
            for (uint32_t c = 0; c < channels; ++c) {
                float* planar = inputStorage.data() + std::size_t{c} * kBlockSamples;
                if (in == nullptr) {
                    std::fill_n(planar, count, 0.0f);
                    continue;
                }
                const T* source = in + done * channels + c;
                for (uint32_t i = 0; i < count; ++i) planar[i] = static_cast<float>(source[std::size_t{i} * channels]);
            }
            voice.Process(inputs.data(), outputs.data(), count);
            // The chains' output while they fill is what the stream engine
            // cuts: silence up to the latency.
            const std::size_t silent =
                processedFrames >= latency ? 0 : std::min<std::size_t>(count, latency - processedFrames);
            for (uint32_t c = 0; c < channels; ++c) {
                const float* planar = outputs[c];
                T* target = out + done * channels + c;
                for (uint32_t i = 0; i < count; ++i) {
                    target[std::size_t{i} * channels] = i < silent ? T{0} : static_cast<T>(planar[i]);
                }
            }
            processedFrames += count;
            done += count;
        }
    }

    // The first sample: the settings apply, and where the stream engine
    // primes longer than the chains delay (the faithful raising engine)
    // Process feeds that difference of silence ahead of the input; so does
    // the stream, unheard, so that its chains see what Process's see.
    void Start() {
        started = true;
        StartPendingChange();
        const sondrell::ChainSettings& heard = voice.Heard();
        sondrell::ChannelProcessor chain;
        chain.Configure(sampleRate, heard.pitchFactor, heard.timbreFactor, heard.advancedTune, heard.options);
        uint32_t lead = sondrell::host::ShiftOf(chain.AlignmentSamples(), chain.PrimingLength()).leadSamples;
        while (lead > 0) {
            const uint32_t count = std::min(lead, kBlockSamples);
            for (uint32_t c = 0; c < channels; ++c) std::fill_n(inputStorage.data() + std::size_t{c} * kBlockSamples, count, 0.0f);
            voice.Process(inputs.data(), outputs.data(), count);
            lead -= count;
        }
    }

    // Before any sample the chains simply take the settings; later the
    // change is prepared here and faded in from the next sample on.
    void StartPendingChange() {
        if (voice.NeedsChange(wanted)) voice.ChangeOnThisThread(wanted);
    }

    uint32_t sampleRate;
    uint32_t channels;
    sondrell::ChainSettings wanted;  // the latest settings asked for
    sondrell::LiveVoice voice;
    std::vector<float> inputStorage;   // planar, kBlockSamples per channel
    std::vector<float> outputStorage;  // the same
    std::array<const float*, EffectInstance::kMaxChannels> inputs{};
    std::array<float*, EffectInstance::kMaxChannels> outputs{};
    std::size_t processedFrames = 0;  // since the stream (re)started
    bool started = false;             // the first sample has come since the stream (re)started
    std::mutex busy;                  // one call at a time, from whichever Python thread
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
    module.attr("QUALITY_LIVE") = sondrell::kQualityLive;
    module.attr("MIN_TIME_RATIO") = sondrell::TimeStretcher::kMinRatio;
    module.attr("MAX_TIME_RATIO") = sondrell::TimeStretcher::kMaxRatio;

    module.def(
        "quantise",
        [](const py::array_t<float, py::array::c_style | py::array::forcecast>& samples, double gain, bool dither,
           int bits) {
            if (bits < 8 || bits > 32 || bits % 8 != 0) throw py::value_error("bits must be 8, 16, 24 or 32");
            py::array_t<int32_t> result(std::vector<py::ssize_t>(samples.shape(), samples.shape() + samples.ndim()));
            sondrell::host::LevelStage level(gain, dither, bits);
            {
                py::gil_scoped_release release;
                level.Apply(samples.data(), static_cast<std::size_t>(samples.size()), result.mutable_data());
            }
            return py::make_tuple(result, level.Clipped(), level.Peak());
        },
        py::arg("samples"), py::arg("gain"), py::arg("dither"), py::arg("bits"),
        "Interleaved samples (-1..1) times gain as int32 at libsndfile's int scale for an output of `bits` bits, "
        "as the sondrell command writes them (TPDF dither when asked, the nearest step, clipped at full scale): "
        "(ints, samples clipped, peak after the gain).");

    module.def(
        "output_format",
        [](int inputFormat, const std::string& inputPath, const std::string& outputPath, int channels,
           int sampleRate) {
            int format = 0;
            std::string error, note;
            if (!sondrell::host::ChooseOutputFormat(inputFormat, inputPath, outputPath, {}, channels, sampleRate,
                                                    &format, &error, &note)) {
                throw py::value_error(error);
            }
            return py::make_tuple(format, note);
        },
        py::arg("input_format"), py::arg("input_path"), py::arg("output_path"), py::arg("channels"),
        py::arg("sample_rate"),
        "The libsndfile format (type | encoding) of an output, and a note when its type cannot hold the "
        "input's encoding: the sondrell command's rule.");

    // The controls table and the ranges the keywords take, so that no range
    // or default is written twice (the sondrell command reads the same).
    module.def(
        "controls",
        [] {
            py::list rows;
            for (uint32_t i = 0; i < sondrell::kControlCount; ++i) {
                const sondrell::ControlInfo& info = sondrell::InfoOf(i);
                py::list choices;
                if (info.choices != nullptr)
                    for (uint32_t c = 0; c <= static_cast<uint32_t>(info.maximum); ++c) choices.append(info.choices[c]);
                py::dict row;
                row["name"] = info.name;
                row["symbol"] = info.symbol;
                row["unit"] = info.unit;
                row["minimum"] = static_cast<double>(info.minimum);
                row["maximum"] = static_cast<double>(info.maximum);
                row["default"] = static_cast<double>(info.defaultValue);
                row["step"] = static_cast<double>(info.step);
                row["choices"] = py::tuple(choices);
                row["description"] = info.description;
                rows.append(row);
            }
            return py::tuple(rows);
        },
        "The controls table every front end shares: one dict a control (name, symbol, unit, minimum, maximum, "
        "default, step, choices, description).");
    module.def(
        "unit_ranges",
        [](const std::string& symbol) {
            for (const sondrell::Control control : {sondrell::Control::Pitch, sondrell::Control::Formant}) {
                if (symbol != sondrell::InfoOf(control).symbol) continue;
                auto pair = [](sondrell::ValueRange range) { return py::make_tuple(range.minimum, range.maximum); };
                py::dict ranges;
                ranges["semitones"] = pair(sondrell::SemitoneRange(control));
                ranges["cents"] = pair(sondrell::CentRange(control));
                ranges["ratio"] = pair(sondrell::FactorRange(control));
                return ranges;
            }
            throw py::value_error("no pitch or formant control " + symbol);
        },
        py::arg("symbol"),
        "The (low, high) a pitch or formant control takes in semitones, cents and as a ratio, from its row.");
    module.def(
        "sound_mode_word",
        [](uint32_t quality) -> py::object {
            const char* word = sondrell::SoundModeWord(quality);
            if (word == nullptr) return py::none();
            return py::str(word);
        },
        py::arg("quality"),
        "The name a sound mode (a Quality value) is given by (\"faithful\", \"clean\", \"live\"); None for the clean "
        "mode keeping the formants, reached as clean with keep_formants.");
    module.attr("MIN_AMOUNT") = sondrell::kMinAmount;
    module.attr("MAX_AMOUNT") = sondrell::kMaxAmount;
    module.attr("FILE_GAIN_DB") = py::make_tuple(sondrell::kFileGainDb.minimum, sondrell::kFileGainDb.maximum);
    module.attr("NORMALIZE_PEAK_DB") =
        py::make_tuple(sondrell::kNormalizePeakDb.minimum, sondrell::kNormalizePeakDb.maximum);
    module.attr("DEFAULT_NORMALIZE_PEAK_DB") = sondrell::kDefaultNormalizePeakDb;

    module.def(
        "factor_of_amount", [](int32_t amount) { return sondrell::FactorOfAmount(amount, 1); }, py::arg("amount"),
        "The factor (0.5..2.0) of an amount (-100..100), as the engine computes it.");
    module.def("nearest_amount", &sondrell::NearestAmount, py::arg("ratio"),
               "The amount whose factor is nearest to ratio (0.5..2.0) in cents, the lower of a tie: the "
               "sondrell command's rule.");
    module.def("ratio_of_semitones", &sondrell::FactorOfSemitones, py::arg("semitones"),
               "The ratio of a pitch change in semitones, as the sondrell command computes it.");
    module.def("ratio_of_cents", &sondrell::FactorOfCents, py::arg("cents"),
               "The ratio of a pitch change in cents, as the sondrell command computes it.");
    module.def(
        "process",
        [](const py::array& samples, long long sampleRateHz, int32_t pitch, int32_t timbre, int32_t adv,
           int32_t quality, double timeRatio) {
            return Process(samples, sampleRateHz, MakeAmounts(pitch, timbre, adv, quality), timeRatio);
        },
        py::arg("samples"), py::arg("sample_rate"), py::arg("pitch"), py::arg("timbre"), py::arg("adv"),
        py::arg("quality") = sondrell::kQualityFaithful, py::arg("time_ratio") = 1.0,
        "Processes a C-contiguous (frames, channels) float32/float64 array; the same type out, of "
        "round(frames x time_ratio) frames (time_ratio 0.25..4, other than 1 in the clean modes only). "
        "quality: 0 faithful, 1 clean, 2 clean keeping the formants, 3 live.");

    py::class_<Stream>(module, "Stream")
        .def(py::init([](long long sampleRateHz, long long channels, int32_t pitch, int32_t timbre, int32_t adv,
                         int32_t quality) {
                 return new Stream(sampleRateHz, channels, MakeAmounts(pitch, timbre, adv, quality));
             }),
             py::arg("sample_rate"), py::arg("channels"), py::arg("pitch"), py::arg("timbre"), py::arg("adv"),
             py::arg("quality") = sondrell::kQualityFaithful)
        .def_property_readonly("latency", &Stream::Latency)
        .def_property_readonly("channels", &Stream::Channels)
        .def_property_readonly("live_only", &Stream::LiveOnly)
        .def(
            "set",
            [](Stream& stream, int32_t pitch, int32_t timbre, int32_t adv, int32_t quality) {
                stream.Set(MakeAmounts(pitch, timbre, adv, quality));
            },
            py::arg("pitch"), py::arg("timbre"), py::arg("adv"), py::arg("quality"),
            "The settings from the next sample on, crossfaded in (the chains' values, all four).")
        .def("process", &Stream::ProcessBlock, py::arg("block"))
        .def("flush", &Stream::Flush, py::arg("dtype"));
}
