// The command never destroys its input and never leaves a partial file, even
// when it is interrupted.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "HostFixture.h"

// Points the command at outputs that are its own input, and interrupts it in the middle of
// writing. The refusal suite reaches one file under several names and compares its bytes before
// and after the run. The signal suite starts the program directly instead of through Run, because
// it needs the process id: it waits until a partial file shows, sends the signal, reaps the child
// and then looks at what is left.
extern char** environ;

namespace {

using namespace sondrell::test;

struct SameFileCase {
    const char* name;
    const char* input;
    const char* output;
};

class OwnInputTest : public HostTest, public ::testing::WithParamInterface<SameFileCase> {};

TEST_P(OwnInputTest, OutputThatIsTheInputIsRefused) {
    const SameFileCase& same = GetParam();
    WriteSound("dir/same.wav", kWav16, 1, 44100, 4410);
    // The target is relative to the link's own directory, so it is "same.wav" and not
    // "dir/same.wav".
    fs::create_symlink("same.wav", Path("dir/link.wav"));
    // A hard link has no target to resolve, so comparing paths cannot reveal it; the file's
    // identity has to be compared.
    fs::create_hard_link(Path("dir/same.wav"), Path("dir/hard.wav"));
    const std::string before = ReadText("dir/same.wav");
    const Outcome outcome = Run({"process", same.input, same.output, "-p", "7"});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_NE(outcome.errors.find("refusing to overwrite it"), std::string::npos) << outcome.errors;
    EXPECT_EQ(ReadText("dir/same.wav"), before);
    // The link must not have been replaced by a regular file either.
    EXPECT_TRUE(fs::is_symlink(Path("dir/link.wav")));
    EXPECT_EQ(PartialFiles(), 0);
}

const SameFileCase kSameFiles[] = {
    {"same name", "dir/same.wav", "dir/same.wav"},
    {"dot slash", "dir/same.wav", "./dir/same.wav"},
    {"dot dot", "dir/same.wav", "dir/../dir/same.wav"},
    {"symbolic link", "dir/same.wav", "dir/link.wav"},
    {"link as input", "dir/link.wav", "dir/same.wav"},
    {"hard link", "dir/same.wav", "dir/hard.wav"},
};

INSTANTIATE_TEST_SUITE_P(Table, OwnInputTest, ::testing::ValuesIn(kSameFiles), CaseName<SameFileCase>);

TEST_F(HostTest, BatchNeverWritesOverItsInputs) {
    WriteSound("voices/a.wav", kWav16, 1, 44100, 4410);
    const std::string before = ReadText("voices/a.wav");
    // Input and output folder are the same, so voices/a.wav would be written onto itself.
    const Outcome outcome = Run({"process", "voices", "-r", "-o", "voices", "-p", "3"});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(ReadText("voices/a.wav"), before);
}

class SignalTest : public HostTest, public ::testing::WithParamInterface<int> {};

// Interrupted while it writes, the command removes its partial file and ends
// by the signal.
TEST_P(SignalTest, InterruptedRunLeavesNoPartialFile) {
    // Long enough to be still running when the signal comes (an octave up
    // is the slowest setting).
    WriteSound("long.wav", kWav16, 2, 44100, 44100 * 60);
    const std::vector<std::string> arguments = {SONDRELL_HOST_PATH, "process", Path("long.wav").string(),
                                                Path("out.wav").string(), "-q", "-p", "12"};
    std::vector<char*> argv;
    // The pointers refer into arguments, which must stay unchanged until the spawn.
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, SONDRELL_HOST_PATH, nullptr, nullptr, argv.data(), environ), 0);
    bool writing = false;
    // Waits at least 8 seconds (4000 times 2 ms) before giving up. A signal sent before the
    // partial file exists would prove nothing about its removal.
    for (int i = 0; i < 4000 && !writing; ++i) {
        writing = PartialFiles() > 0;
        if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Not an ASSERT, so the child is still signalled and reaped when this fails.
    EXPECT_TRUE(writing);
    kill(child, GetParam());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), GetParam());
    }
    EXPECT_EQ(PartialFiles(), 0);
    EXPECT_FALSE(fs::exists(Path("out.wav")));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return std::string(param.param == SIGINT ? "SIGINT"
                                                : param.param == SIGTERM ? "SIGTERM"
                                                                        : "SIGHUP");
                         });

}  // namespace
