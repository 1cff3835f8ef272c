// sondrell: a command-line host for the Voice Vantrel module. It loads the
// module and uses only its thirteen exports, as a host audio application does,
// and streams a sound file through it with the pull callback.

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "HostOptions.h"
#include "ModuleApi.h"

namespace {

constexpr uint32_t kBlockSamples = 4096;
// The module works at 16-bit scale: the lowering engine's search for the cut
// position truncates sample differences to whole numbers, so samples in
// +-1.0 would put every cut at position 0. The module never rescales; the
// command does, by a power of two, which is exact in both directions.
constexpr float kModuleScale = 32768.0f;

// The callback's context: the open input file and its interleaved scratch.
struct InputReader {
    SNDFILE* file = nullptr;
    uint32_t channels = 0;
    std::vector<float> interleaved;
    uint64_t framesRead = 0;
    bool failed = false;
};

uint32_t ReadInput(uintptr_t context, StreamBlock* block) {
    auto* reader = reinterpret_cast<InputReader*>(context);
    const auto buffers = static_cast<uint32_t>(block->buffersEnd - block->buffersBegin);
    uint32_t total = 0;
    // The priming block can be larger than the scratch: read in pieces.
    while (total < block->count) {
        const uint32_t want = std::min<uint32_t>(block->count - total, kBlockSamples);
        const sf_count_t got = sf_readf_float(reader->file, reader->interleaved.data(), want);
        if (got <= 0) {
            if (sf_error(reader->file) != SF_ERR_NO_ERROR) reader->failed = true;
            break;
        }
        for (uint32_t c = 0; c < buffers && c < reader->channels; ++c) {
            float* out = block->buffersBegin[c] + total;
            for (sf_count_t i = 0; i < got; ++i)
                out[i] = reader->interleaved[static_cast<std::size_t>(i) * reader->channels + c] * kModuleScale;
        }
        total += static_cast<uint32_t>(got);
        reader->framesRead += static_cast<uint64_t>(got);
        if (static_cast<uint32_t>(got) < want) break;
    }
    return total;
}

class Progress {
public:
    Progress(uint64_t totalFrames, uint32_t sampleRate)
        : total(totalFrames), enabled(isatty(STDERR_FILENO) != 0 && totalFrames > uint64_t{sampleRate} * 10) {}
    void Update(uint64_t done) {
        if (!enabled || total == 0) return;
        const int percent = static_cast<int>(std::min<uint64_t>(100, done * 100 / total));
        if (percent == last) return;
        last = percent;
        const int width = 40;
        const int filled = percent * width / 100;
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################", width - filled,
                     "", percent);
        std::fflush(stderr);
    }
    void Finish() {
        if (enabled && last >= 0) std::fprintf(stderr, "\n");
    }

private:
    uint64_t total;
    bool enabled;
    int last = -1;
};

int Fail(const std::string& message) {
    std::fprintf(stderr, "sondrell: %s\n", message.c_str());
    return 1;
}

// Writes the output next to its final name and renames it into place only
// when the whole stream has been written.
class OutputFile {
public:
    ~OutputFile() { Discard(); }
    bool Open(const std::string& finalPath, SF_INFO info, std::string* error) {
        // The finished file is renamed over finalPath: a device or a directory
        // there would be replaced or fail only after the whole stream.
        struct stat status {};
        if (stat(finalPath.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
            *error = "cannot write " + finalPath + ": not a regular file";
            return false;
        }
        path = finalPath;
        temporaryPath = finalPath + ".partial-" + std::to_string(static_cast<long>(getpid()));
        file = sf_open(temporaryPath.c_str(), SFM_WRITE, &info);
        if (file == nullptr) {
            *error = "cannot write " + finalPath + ": " + sf_strerror(nullptr);
            return false;
        }
        sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        return true;
    }
    bool Write(const float* interleaved, sf_count_t frames, std::string* error) {
        if (sf_writef_float(file, interleaved, frames) == frames) return true;
        *error = "cannot write " + path + ": " + sf_strerror(file);
        return false;
    }
    bool Commit(std::string* error) {
        const int closed = sf_close(file);
        file = nullptr;
        if (closed != 0 || std::rename(temporaryPath.c_str(), path.c_str()) != 0) {
            *error = "cannot write " + path + ": " + std::strerror(errno);
            std::remove(temporaryPath.c_str());
            return false;
        }
        temporaryPath.clear();
        return true;
    }
    void Discard() {
        if (file != nullptr) sf_close(file);
        file = nullptr;
        if (!temporaryPath.empty()) std::remove(temporaryPath.c_str());
        temporaryPath.clear();
    }

private:
    SNDFILE* file = nullptr;
    std::string path;
    std::string temporaryPath;
};

int RunInfo(const sondrell::host::ModuleApi& api) {
    PlugInInfoRecord info{};
    info.recordSize = sizeof(info);
    if (api.PlugInInfo(&info) != 1) return Fail("the module refused its description record");
    std::printf("effect:  %s\nvendor:  %s\nversion: 0x%08X\nflags:   %u\n", info.effectName, info.vendorName,
                info.version, info.flags);
    return 0;
}

int RunProcess(const sondrell::host::ModuleApi& api, const sondrell::host::ProcessOptions& options) {
    SF_INFO inputInfo{};
    SNDFILE* input = sf_open(options.inputPath.c_str(), SFM_READ, &inputInfo);
    if (input == nullptr) return Fail("cannot read " + options.inputPath + ": " + sf_strerror(nullptr));
    struct Closer {
        SNDFILE* file;
        ~Closer() { sf_close(file); }
    } closeInput{input};
    if (inputInfo.channels < 1 || inputInfo.channels > 8) {
        return Fail(options.inputPath + " has " + std::to_string(inputInfo.channels) +
                    " channels; at most 8 are supported");
    }
    if (inputInfo.samplerate <= 0) return Fail(options.inputPath + " has no valid sample rate");

    std::string error;
    EffectInstance* instance = sondrell::host::CreateInstance(api, options, &error);
    if (instance == nullptr) return Fail(error);
    struct InstanceFree {
        const sondrell::host::ModuleApi& api;
        EffectInstance* instance;
        ~InstanceFree() {
            api.CloseStream(instance);
            api.Free(instance);
        }
    } freeInstance{api, instance};

    const auto channels = static_cast<uint32_t>(inputInfo.channels);
    InputReader reader;
    reader.file = input;
    reader.channels = channels;
    reader.interleaved.resize(std::size_t{kBlockSamples} * channels);
    api.SetStreamCallBack(&ReadInput, reinterpret_cast<uintptr_t>(&reader), instance);

    StreamFormat format{};
    format.channelCount = static_cast<uint16_t>(channels);
    format.sampleRate = static_cast<uint32_t>(inputInfo.samplerate);
    if (api.OpenStream(instance, &format) != 0) {
        return Fail("the module cannot open a stream at " + std::to_string(inputInfo.samplerate) + " Hz");
    }

    OutputFile output;
    SF_INFO outputInfo = inputInfo;
    outputInfo.frames = 0;
    if (!output.Open(options.outputPath, outputInfo, &error)) return Fail(error);
    // Only once the stream can run, so that a bad input gets one line: its error.
    if (!options.quiet) sondrell::host::DescribeSettings(api, instance, options, stderr);

    std::vector<float> storage(std::size_t{kBlockSamples} * channels);
    std::vector<float*> buffers(channels);
    for (uint32_t c = 0; c < channels; ++c) buffers[c] = storage.data() + std::size_t{c} * kBlockSamples;
    StreamBlock block{};
    block.buffersBegin = buffers.data();
    block.buffersEnd = buffers.data() + channels;
    block.buffersCapacityEnd = buffers.data() + channels;

    Progress progress(static_cast<uint64_t>(inputInfo.frames), format.sampleRate);
    std::vector<float> interleaved(std::size_t{kBlockSamples} * channels);
    uint64_t written = 0;
    for (;;) {
        block.count = kBlockSamples;
        const uint32_t produced = api.ProcessStream(&block, instance);
        if (reader.failed) return Fail("error while reading " + options.inputPath);
        if (produced == 0) break;
        for (uint32_t i = 0; i < produced; ++i) {
            for (uint32_t c = 0; c < channels; ++c) interleaved[std::size_t{i} * channels + c] = buffers[c][i] / kModuleScale;
        }
        if (!output.Write(interleaved.data(), produced, &error)) return Fail(error);
        written += produced;
        progress.Update(written);
    }
    progress.Finish();
    if (!output.Commit(&error)) return Fail(error);
    if (!options.quiet) {
        std::fprintf(stderr, "sondrell: wrote %s (%llu samples per channel, %u Hz, %u channel%s)\n",
                     options.outputPath.c_str(), static_cast<unsigned long long>(written), format.sampleRate, channels,
                     channels == 1 ? "" : "s");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    sondrell::host::Command command;
    std::string error;
    if (argc < 2) {
        std::fputs(sondrell::host::Usage(), stderr);
        return 2;
    }
    if (!sondrell::host::ParseCommandLine(argc, argv, &command, &error)) {
        if (error.empty()) {
            std::fputs(sondrell::host::Usage(), stdout);
            return 0;
        }
        Fail(error + " (see sondrell --help)");
        return 2;
    }
    sondrell::host::ModuleApi api;
    if (!sondrell::host::LoadModule(command.modulePath, argv[0], &api, &error)) return Fail(error);
    switch (command.kind) {
        case sondrell::host::CommandKind::Info:
            return RunInfo(api);
        case sondrell::host::CommandKind::Process:
            return RunProcess(api, command.process);
        case sondrell::host::CommandKind::PresetSave:
            return sondrell::host::SavePresetCommand(api, command.process, &error) ? 0 : Fail(error);
    }
    return 1;
}
