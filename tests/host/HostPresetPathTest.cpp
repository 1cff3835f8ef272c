// The sondrell command given preset paths that are no regular files: each run
// ends (within a time limit: a FIFO must not make it wait) with one error line
// and a non-zero exit, and the node it was given is still what it was.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

enum class Node { Fifo, NullDevice, ZeroDevice };

struct PresetPathCase {
    const char* name;
    Node node;
    std::vector<std::string> arguments;  // "NODE" stands for the node's path
};

class HostPresetPathTest : public ::testing::TestWithParam<PresetPathCase> {
protected:
    HostPresetPathTest() {
        std::random_device random;
        directory = fs::temp_directory_path() / ("sondrell-host-preset-" + std::to_string(random()));
        fs::create_directories(directory);
    }
    ~HostPresetPathTest() override {
        std::error_code ignored;
        fs::remove_all(directory, ignored);
    }

    // The node: a FIFO, or a character device like /dev/null or /dev/zero,
    // made here when we may (root) so that a fault replaces no system node.
    std::string MakeNode(Node node) const {
        const std::string fifo = (directory / "fifo.ini").string();
        if (node == Node::Fifo) return mkfifo(fifo.c_str(), 0600) == 0 ? fifo : "";
        const bool null = node == Node::NullDevice;
        const std::string path = (directory / (null ? "null" : "zero")).string();
        if (geteuid() == 0 && mknod(path.c_str(), S_IFCHR | 0666, makedev(1, null ? 3 : 5)) == 0) return path;
        return null ? "/dev/null" : "/dev/zero";
    }

    void WriteSound() const {
        SF_INFO info{};
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        info.channels = 1;
        info.samplerate = 16000;
        SNDFILE* file = sf_open((directory / "in.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        std::vector<float> samples(1600);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<float>(0.5 * std::sin(0.05 * static_cast<double>(i)));
        sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
        sf_close(file);
    }

    fs::path directory;
};

TEST_P(HostPresetPathTest, FailsCleanlyAndLeavesTheNode) {
    const PresetPathCase& c = GetParam();
    WriteSound();
    const std::string node = MakeNode(c.node);
    ASSERT_FALSE(node.empty());
    struct stat before {};
    ASSERT_EQ(stat(node.c_str(), &before), 0);

    // timeout ends a run that hangs with status 124.
    std::string command = "cd '" + directory.string() + "' && timeout -s KILL 20 '" SONDRELL_HOST_PATH "'";
    for (const std::string& argument : c.arguments) command += " '" + (argument == "NODE" ? node : argument) + "'";
    command += " >/dev/null 2>stderr.txt";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(WEXITSTATUS(status), 124) << "did not return";
    EXPECT_NE(WEXITSTATUS(status), 137) << "did not return";
    std::ifstream in(directory / "stderr.txt");
    std::stringstream errors;
    errors << in.rdbuf();
    const std::string text = errors.str();
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one error line: " << text;
    EXPECT_FALSE(fs::exists(directory / "out.wav"));

    struct stat after {};
    ASSERT_EQ(stat(node.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, HostPresetPathTest,
    ::testing::Values(
        PresetPathCase{"ProcessWithAFifoPreset", Node::Fifo,
                       {"process", "in.wav", "out.wav", "--preset", "NODE", "--section", "a"}},
        PresetPathCase{"ProcessWithDevZeroPreset", Node::ZeroDevice,
                       {"process", "in.wav", "out.wav", "--preset", "NODE", "--section", "a"}},
        PresetPathCase{"ProcessWithDevNullPreset", Node::NullDevice,
                       {"process", "in.wav", "out.wav", "--preset", "NODE", "--section", "a"}},
        PresetPathCase{"SaveToAFifo", Node::Fifo, {"preset", "save", "NODE", "--section", "a"}},
        PresetPathCase{"SaveToDevNull", Node::NullDevice, {"preset", "save", "NODE", "--section", "a"}},
        PresetPathCase{"SaveToDevZero", Node::ZeroDevice, {"preset", "save", "NODE", "--section", "a"}}),
    [](const ::testing::TestParamInfo<PresetPathCase>& pathCase) { return std::string(pathCase.param.name); });

}  // namespace
