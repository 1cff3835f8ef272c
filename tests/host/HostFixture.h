#pragma once
// The sondrell program run as a user runs it, in a fresh directory per test.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace sondrell::test {

namespace fs = std::filesystem;

struct Outcome {
    int exitCode = -1;
    std::string errors;  // what the program wrote to standard error
    std::string output;  // ... and to standard output
};

struct Sound {
    SF_INFO info{};
    std::vector<float> samples;  // interleaved
    bool ok = false;
};

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

inline std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

class HostTest : public ::testing::Test {
public:
    HostTest() {
        std::random_device random;
        directory = fs::temp_directory_path() /
                    ("sondrell-host-" + std::to_string(random()) + "-" + std::to_string(random()));
        fs::create_directories(directory);
    }
    ~HostTest() override {
        std::error_code ignored;
        fs::remove_all(directory, ignored);
    }

    fs::path Path(const std::string& name) const { return directory / name; }

    // The program's command line in the test's directory (quoted).
    static std::string CommandLine(const std::vector<std::string>& arguments) {
        std::string command = Quote(SONDRELL_HOST_PATH);
        for (const std::string& argument : arguments) command += " " + Quote(argument);
        return command;
    }

    // Runs the program in the test's directory with the given arguments.
    // shellPrefix runs first in the same shell (limits, traps, a pipe into
    // the program); standard output is kept.
    Outcome Run(const std::vector<std::string>& arguments, const std::string& shellPrefix = "") const {
        const std::string command = "cd " + Quote(directory.string()) + " && " + shellPrefix + CommandLine(arguments) +
                                    " >stdout.bin 2>stderr.txt";
        const int status = std::system(command.c_str());
        Outcome outcome;
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.errors = ReadText("stderr.txt");
        outcome.output = ReadText("stdout.bin");
        fs::remove(Path("stderr.txt"));
        fs::remove(Path("stdout.bin"));
        return outcome;
    }

    std::string ReadText(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void WriteSamples(const std::string& name, int format, int channels, int sampleRate,
                      const std::vector<float>& samples) const {
        SF_INFO info{};
        info.format = format;
        info.channels = channels;
        info.samplerate = sampleRate;
        fs::create_directories(Path(name).parent_path());
        SNDFILE* file = sf_open(Path(name).c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << name << ": " << sf_strerror(nullptr);
        const auto frames = static_cast<sf_count_t>(samples.size()) / channels;
        EXPECT_EQ(sf_writef_float(file, samples.data(), frames), frames);
        sf_close(file);
    }

    // A sine of frames samples per channel in the given libsndfile format.
    void WriteSound(const std::string& name, int format, int channels, int sampleRate, int frames,
                    double amplitude = 0.5) const {
        std::vector<float> samples(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels));
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<float>(amplitude * std::sin(0.05 * static_cast<double>(i)));
        WriteSamples(name, format, channels, sampleRate, samples);
    }

    // The first seconds of examples/voice.wav, scaled to a peak at full
    // scale (the largest 16-bit value).
    void WriteFullScaleVoice(const std::string& name, double seconds) const {
        Sound voice = ReadSoundAt(SONDRELL_EXAMPLE_VOICE);
        ASSERT_TRUE(voice.ok);
        voice.samples.resize(std::min(voice.samples.size(), static_cast<std::size_t>(seconds * voice.info.samplerate)));
        double peak = 0.0;
        for (const float sample : voice.samples) peak = std::fmax(peak, std::fabs(static_cast<double>(sample)));
        for (float& sample : voice.samples) sample = static_cast<float>(sample / peak * 32767.0 / 32768.0);
        WriteSamples(name, kWav16, 1, voice.info.samplerate, voice.samples);
    }

    static Sound ReadSoundAt(const fs::path& path) {
        Sound sound;
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &sound.info);
        if (file == nullptr) return sound;
        sound.samples.resize(static_cast<std::size_t>(sound.info.frames * sound.info.channels));
        sound.ok = sf_readf_float(file, sound.samples.data(), sound.info.frames) == sound.info.frames;
        sf_close(file);
        return sound;
    }
    Sound ReadSound(const std::string& name) const { return ReadSoundAt(Path(name)); }

    void WriteText(const std::string& name, const std::string& content) const {
        fs::create_directories(Path(name).parent_path());
        std::ofstream(Path(name), std::ios::binary) << content;
    }

    // Files anywhere below the test's directory whose name marks an output
    // still being written.
    int PartialFiles() const {
        int count = 0;
        for (const auto& entry : fs::recursive_directory_iterator(directory))
            if (entry.path().filename().string().find(".partial-") != std::string::npos) ++count;
        return count;
    }

    fs::path directory;
};

// A test name from a case's name field: letters and digits, the rest '_'.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& param) {
    std::string name = param.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

inline double PeakOf(const std::vector<float>& samples) {
    double peak = 0.0;
    for (const float sample : samples) peak = std::fmax(peak, std::fabs(static_cast<double>(sample)));
    return peak;
}

}  // namespace sondrell::test
