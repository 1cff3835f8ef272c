#include "Render.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "LevelStage.h"
#include "dsp/OfflineStretch.h"
#include "OutputFile.h"
#include "Presets.h"
#include "SoundFormats.h"
#include "StreamAlignment.h"
#include "controls/Controls.h"

namespace sondrell::host {

namespace {

// Counted per channel: a full stereo block holds 8192 values.
constexpr uint32_t kBlockSamples = 4096;
constexpr unsigned kMaxChannels = 8;
// The module works at 16-bit scale: the lowering engine's search for the cut
// position truncates sample differences to whole numbers, so samples in
// +-1.0 would put every cut at position 0. The module never rescales; the
// command does, by a power of two, which is exact in both directions.
constexpr float kModuleScale = 32768.0f;

// The callback's context: the open input file and its interleaved scratch,
// and the silence fed around the input that aligns the output with it.
struct InputReader {
    SNDFILE* file = nullptr;
    uint32_t channels = 0;
    std::vector<float> interleaved;
    bool failed = false;
    bool ended = false;
    uint64_t framesRead = 0;    // of the file
    uint32_t leadLeft = 0;      // silence still to feed ahead of the file
    uint32_t trailLeft = 0;     // silence still to feed after it
};

uint32_t ReadInput(uintptr_t context, StreamBlock* block) {
    auto* reader = reinterpret_cast<InputReader*>(context);
    const auto buffers = static_cast<uint32_t>(block->buffersEnd - block->buffersBegin);
    uint32_t total = 0;
    auto silence = [&](uint32_t* left) {
        const uint32_t count = std::min(*left, block->count - total);
        for (uint32_t c = 0; c < buffers; ++c) std::fill_n(block->buffersBegin[c] + total, count, 0.0f);
        *left -= count;
        total += count;
    };
    silence(&reader->leadLeft);
    // The priming block can be larger than the scratch: read in pieces.
    while (total < block->count && !reader->ended) {
        const uint32_t want = std::min<uint32_t>(block->count - total, kBlockSamples);
        const sf_count_t got = sf_readf_float(reader->file, reader->interleaved.data(), want);
        if (got <= 0) {
            if (sf_error(reader->file) != SF_ERR_NO_ERROR) reader->failed = true;
            reader->ended = true;
            break;
        }
        for (uint32_t c = 0; c < buffers && c < reader->channels; ++c) {
            float* out = block->buffersBegin[c] + total;
            for (sf_count_t i = 0; i < got; ++i)
                out[i] = reader->interleaved[static_cast<std::size_t>(i) * reader->channels + c] * kModuleScale;
        }
        total += static_cast<uint32_t>(got);
        reader->framesRead += static_cast<uint64_t>(got);
        if (static_cast<uint32_t>(got) < want) reader->ended = true;
    }
    if (reader->ended) silence(&reader->trailLeft);
    return total;
}

struct SoundFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool CopyStream(std::FILE* from, std::FILE* to) {
    char buffer[1 << 16];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, from);
        if (got == 0) break;
        if (std::fwrite(buffer, 1, got, to) != got) return false;
    }
    // A read of 0 ends the loop on an error too, hence ferror. The flush and the seek matter
    // because libsndfile reads through the descriptor: it must find all the data in the file and
    // start at its beginning.
    return !std::ferror(from) && std::fflush(to) == 0 && std::fseek(to, 0, SEEK_SET) == 0;
}

std::string Name(const std::string& path) { return path == "-" ? "standard input" : path; }

FileResult Failure(const std::string& message) {
    FileResult result;
    result.error = message;
    return result;
}

// The module's instance, its stream and the blocks it fills.
class ModuleStream {
public:
    ModuleStream(const ModuleExports& exports, EffectInstance* effect, uint32_t channelCount)
        : module(exports), instance(effect), channels(channelCount),
          storage(std::size_t{kBlockSamples} * channelCount), buffers(channelCount) {
        // Each channel gets its own run of 4096 samples: channel 0 starts at 0, channel 1 at 4096.
        // block points into buffers and buffers into storage, so neither vector may be resized
        // afterwards.
        for (uint32_t c = 0; c < channels; ++c) buffers[c] = storage.data() + std::size_t{c} * kBlockSamples;
        block.buffersBegin = buffers.data();
        block.buffersEnd = buffers.data() + channels;
        block.buffersCapacityEnd = buffers.data() + channels;
    }
    ~ModuleStream() {
        // The object owns the instance. The stream is closed while the instance still exists, and
        // only then is the instance freed.
        module.CloseStream(instance);
        module.Free(instance);
    }
    ModuleStream(const ModuleStream&) = delete;
    ModuleStream& operator=(const ModuleStream&) = delete;

    // The next block, interleaved at the input's scale, aligned with the
    // input: the first dropSamples of the stream are left out, and nothing
    // beyond the input's length comes out. 0 at the end.
    uint32_t Next(float* interleaved, InputReader& reader) {
        for (;;) {
            block.count = kBlockSamples;
            uint32_t produced = module.ProcessStream(&block, instance);
            if (produced == 0) return 0;
            const uint32_t skipped = std::min(produced, dropLeft);
            dropLeft -= skipped;
            // While the input lasts the stream cannot run ahead of it (it
            // holds back at least the lead); at its end the count is known.
            if (reader.ended) {
                const uint64_t room = reader.framesRead - std::min(reader.framesRead, delivered);
                produced = static_cast<uint32_t>(std::min<uint64_t>(produced, skipped + room));
            }
            const uint32_t count = produced - skipped;
            for (uint32_t i = 0; i < count; ++i)
                for (uint32_t c = 0; c < channels; ++c)
                    interleaved[std::size_t{i} * channels + c] = buffers[c][skipped + i] / kModuleScale;
            delivered += count;
            if (count > 0 || (reader.ended && delivered >= reader.framesRead)) return count;
        }
    }

    uint32_t dropLeft = 0;

    const ModuleExports& module;
    EffectInstance* instance;

private:
    uint64_t delivered = 0;
    uint32_t channels;
    std::vector<float> storage;
    std::vector<float*> buffers;
    StreamBlock block{};
};

// The stream's output with its length changed (OfflineStretch), handed out
// in blocks as the stream's own are.
class StretchedStream {
public:
    StretchedStream(ModuleStream& source, uint32_t channelCount, uint32_t sampleRateHz, double ratio)
        : stream(source), channels(channelCount), block(std::size_t{kBlockSamples} * channelCount) {
        stretch.Configure(sampleRateHz, channels, ratio);
        sink = [this](const float* interleaved, uint32_t frames) {
            ready.insert(ready.end(), interleaved, interleaved + std::size_t{frames} * channels);
        };
    }

    uint32_t Next(float* interleaved, InputReader& reader) {
        while (ready.size() - readAt < std::size_t{kBlockSamples} * channels && !finished) {
            const uint32_t got = stream.Next(block.data(), reader);
            if (reader.failed) return 0;
            if (got == 0) {
                stretch.Finish(sink);
                finished = true;
            } else {
                stretch.Write(block.data(), got, sink);
            }
        }
        const auto frames = static_cast<uint32_t>(
            std::min<std::size_t>(kBlockSamples, (ready.size() - readAt) / channels));
        std::copy_n(ready.data() + readAt, std::size_t{frames} * channels, interleaved);
        readAt += std::size_t{frames} * channels;
        if (readAt == ready.size()) {
            ready.clear();
            readAt = 0;
        }
        return frames;
    }

private:
    ModuleStream& stream;
    uint32_t channels;
    OfflineStretch stretch;
    OfflineStretch::Sink sink;
    std::vector<float> block;
    std::vector<float> ready;  // interleaved, from readAt on
    std::size_t readAt = 0;
    bool finished = false;
};

// The length's ratio a time request asks of a file of `frames` frames; false
// with a message when it cannot be had.
bool TimeRatioFor(const TimeRequest& time, uint64_t frames, unsigned sampleRateHz, double* ratio, std::string* error) {
    if (time.tempo) {
        *ratio = 1.0 / *time.tempo;
        return true;
    }
    const double wanted = std::round(*time.durationSeconds * sampleRateHz);
    if (frames == 0) {
        *error = time.givenAs + " cannot stretch an empty input";
        return false;
    }
    *ratio = wanted / static_cast<double>(frames);
    if (!OfflineStretch::RatioInRange(*ratio)) {
        char text[160];
        std::snprintf(text, sizeof text, " asks for %.3g times the input's length (%.3f s); %g to %g times it can be had",
                      *ratio, static_cast<double>(frames) / sampleRateHz, kTimeRatio.minimum, kTimeRatio.maximum);
        *error = time.givenAs + text;
        return false;
    }
    return true;
}

std::string DecibelText(double level) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f dBFS", 20.0 * std::log10(level));
    return text;
}

}  // namespace

FileResult RenderFile(const ModuleExports& module, const ProcessOptions& options, const FileJob& job,
                      const ProgressCallback& progress) {
    SF_INFO inputInfo{};
    if (job.input != "-") {
        struct stat status {};
        if (stat(job.input.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
            return Failure("cannot read " + job.input + ": a directory (give -o DIR -r to process the files in it)");
    }
    // Standard input is copied to an anonymous temporary file first: most
    // types cannot be read from a pipe, and the length is known then.
    std::unique_ptr<std::FILE, FileCloser> spooledInput;
    if (job.input == "-") {
        spooledInput.reset(std::tmpfile());
        if (!spooledInput || !CopyStream(stdin, spooledInput.get()))
            return Failure("cannot read standard input into a temporary file");
    }
    SoundFile input(spooledInput ? sf_open_fd(fileno(spooledInput.get()), SFM_READ, &inputInfo, SF_FALSE)
                                 : sf_open(job.input.c_str(), SFM_READ, &inputInfo));
    if (!input) return Failure("cannot read " + Name(job.input) + ": " + sf_strerror(nullptr));
    if (inputInfo.channels < 1 || inputInfo.channels > static_cast<int>(kMaxChannels))
        return Failure(Name(job.input) + " has " + std::to_string(inputInfo.channels) +
                       " channels; at most 8 are supported");
    if (inputInfo.samplerate <= 0) return Failure(Name(job.input) + " has no valid sample rate");
    if (job.input != "-" && job.output != "-" && SameFile(job.input, job.output))
        return Failure("the output " + job.output + " is the input " + job.input + "; refusing to overwrite it");

    SF_INFO outputInfo = inputInfo;
    outputInfo.frames = 0;
    std::string error, note;
    if (!ChooseOutputFormat(inputInfo.format, job.input, job.output, options.format, inputInfo.channels,
                            inputInfo.samplerate, &outputInfo.format, &error, &note))
        return Failure(error);

    EffectInstance* instance = CreateInstance(module, options, &error);
    if (instance == nullptr) return Failure(error);
    const auto channels = static_cast<uint32_t>(inputInfo.channels);
    ModuleStream stream(module, instance, channels);
    FileResult result;
    result.sampleRate = static_cast<unsigned>(inputInfo.samplerate);
    result.channels = channels;
    if (!note.empty()) result.notes.push_back(note);
    Parameters parameters;
    // A module that does not report its settings gets its stream as it comes.
    const bool reported = ReadParameters(module, instance, &parameters);
    if (reported) result.settings = DescribeParameters(parameters, result.sampleRate);

    double timeRatio = 1.0;
    if (options.time.Given()) {
        // The mode may come from a preset: the settings as applied decide.
        const std::string refusal = TimeChangeRefusal(options.time, reported ? parameters.quality : 0);
        if (!refusal.empty()) return Failure(refusal);
        if (!TimeRatioFor(options.time, static_cast<uint64_t>(std::max<sf_count_t>(inputInfo.frames, 0)),
                          result.sampleRate, &timeRatio, &error))
            return Failure(Name(job.input) + ": " + error);
        char length[96];
        std::snprintf(length, sizeof length, ", length x%.4g (%s)", timeRatio, options.time.givenAs.c_str());
        result.settings += length;
    }

    InputReader reader;
    reader.file = input.get();
    reader.channels = channels;
    reader.interleaved.resize(std::size_t{kBlockSamples} * channels);
    module.SetStreamCallBack(&ReadInput, reinterpret_cast<uintptr_t>(&reader), instance);
    StreamFormat format{};
    format.channelCount = static_cast<uint16_t>(channels);
    format.sampleRate = static_cast<uint32_t>(inputInfo.samplerate);
    if (module.OpenStream(instance, &format) != 0)
        return Failure("the module cannot open a stream at " + std::to_string(inputInfo.samplerate) + " Hz");
    const StreamShift shift =
        reported ? ShiftForSettings(result.sampleRate, parameters.pitch, parameters.pitchOn, parameters.timbre,
                                    parameters.timbreOn, parameters.adv, parameters.quality)
                 : StreamShift{};
    reader.leadLeft = shift.leadSamples;
    reader.trailLeft = shift.dropSamples;
    stream.dropLeft = shift.dropSamples;

    const auto totalFrames = static_cast<uint64_t>(std::max<sf_count_t>(inputInfo.frames, 0));
    std::vector<float> samples(std::size_t{kBlockSamples} * channels);
    // Without a length change the stream's blocks go on as they are.
    std::unique_ptr<StretchedStream> stretched;
    if (timeRatio != 1.0)
        stretched = std::make_unique<StretchedStream>(stream, channels, result.sampleRate, timeRatio);
    auto next = [&](float* interleaved) {
        return stretched ? stretched->Next(interleaved, reader) : stream.Next(interleaved, reader);
    };
    const uint64_t outputFrames = OfflineStretch::OutputLength(totalFrames, timeRatio);
    // With --normalize the file is passed twice, each pass half the work.
    const double passWeight = options.level.normalizeDb ? 0.5 : 1.0;
    auto report = [&](double passStart, uint64_t frames) {
        if (progress && outputFrames > 0)
            progress(passStart + passWeight * static_cast<double>(frames) / static_cast<double>(outputFrames));
    };

    // --normalize needs the peak of the whole output first: the module's
    // output goes to an anonymous temporary file (gone with the process
    // whatever ends it), then through the level stage into the output.
    double gain = std::pow(10.0, options.level.gainDb / 20.0);
    std::unique_ptr<std::FILE, FileCloser> pass;
    if (options.level.normalizeDb) {
        pass.reset(std::tmpfile());
        if (!pass) return Failure("cannot create a temporary file for --normalize");
        double peak = 0.0;
        uint64_t frames = 0;
        for (;;) {
            const uint32_t produced = next(samples.data());
            if (reader.failed) return Failure("error while reading " + Name(job.input));
            if (produced == 0) break;
            const std::size_t count = std::size_t{produced} * channels;
            peak = std::max(peak, PeakOf(samples.data(), count));
            if (std::fwrite(samples.data(), sizeof(float), count, pass.get()) != count)
                return Failure("cannot write a temporary file for --normalize");
            frames += produced;
            report(0.0, frames);
        }
        std::rewind(pass.get());
        gain = peak > 0.0 ? std::pow(10.0, *options.level.normalizeDb / 20.0) / peak : 1.0;
    }

    const int bits = IntegerBits(outputInfo.format);
    const bool levelChanged = options.level.normalizeDb.has_value() || options.level.gainDb != 0.0;
    LevelStage level(gain, options.level.dither && levelChanged, bits);
    std::vector<int> quantised(bits > 0 ? samples.size() : 0);
    OutputFile output;
    if (!output.Open(job.output, outputInfo, &error)) return Failure(error);
    for (;;) {
        uint32_t produced = 0;
        if (pass) {
            produced = static_cast<uint32_t>(std::fread(samples.data(), sizeof(float) * channels, kBlockSamples, pass.get()));
        } else {
            produced = next(samples.data());
            if (reader.failed) return Failure("error while reading " + Name(job.input));
        }
        if (produced == 0) break;
        const std::size_t count = std::size_t{produced} * channels;
        bool written;
        if (bits > 0) {
            level.Apply(samples.data(), count, quantised.data());
            written = output.WriteInt(quantised.data(), produced, &error);
        } else {
            level.Apply(samples.data(), count);
            written = output.WriteFloat(samples.data(), produced, &error);
        }
        if (!written) return Failure(error);
        result.frames += produced;
        report(1.0 - passWeight, result.frames);
    }
    if (pass && std::ferror(pass.get())) return Failure("cannot read back the temporary file for --normalize");
    if (!output.Commit(&error)) return Failure(error);
    if (level.Clipped() > 0) {
        const std::string where = job.output == "-" ? "standard output" : job.output;
        // A gain that brings the peak below full scale, by up to 0.1 dB.
        const double over = 20.0 * std::log10(level.Peak());
        char advice[96];
        std::snprintf(advice, sizeof advice, "; lower the level with --gain %.1f or use --normalize",
                      options.level.gainDb - (std::floor(over * 10.0) + 1.0) / 10.0);
        const bool kept = IsFloat(outputInfo.format);
        result.warnings.push_back(where + ": " + std::to_string(level.Clipped()) +
                                  (kept ? " samples above full scale (peak " : " samples clipped at full scale (peak ") +
                                  DecibelText(level.Peak()) + (kept ? "; the float file keeps them, players clip them)" : ")") +
                                  advice);
    }
    result.ok = true;
    return result;
}

}  // namespace sondrell::host
