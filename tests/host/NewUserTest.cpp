// What a new user meets first: outputs whose type cannot hold the input's
// encoding, presets without temporary files, section names as typed, and
// the progress line on a terminal. Each case leaves no partial file.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "HostFixture.h"

namespace {

using namespace sondrell::test;

struct EncodingCase {
    const char* name;
    const char* output;
    int expectedFormat;     // type | encoding the output gets
    const char* verbose;    // what -v says about it ("" for nothing)
};

class EncodingTest : public HostTest, public ::testing::WithParamInterface<EncodingCase> {};

// An MP3 input: every output type takes its own usual encoding where it
// cannot hold MPEG layer III, and -v says so; an MP3 output stays MP3.
TEST_P(EncodingTest, OutputTypeTakesItsUsualEncoding) {
    const EncodingCase& test = GetParam();
    WriteSound("in.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 44100, 44100);
    const Outcome outcome = Run({"process", "in.mp3", test.output, "-v", "-p", "3"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;
    if (*test.verbose != '\0') {
        EXPECT_NE(outcome.errors.find(test.verbose), std::string::npos) << outcome.errors;
    } else {
        EXPECT_EQ(outcome.errors.find("cannot hold"), std::string::npos) << outcome.errors;
    }
    const Sound written = ReadSound(test.output);
    ASSERT_TRUE(written.ok);
    EXPECT_EQ(written.info.format, test.expectedFormat);
    EXPECT_EQ(written.info.channels, 1);
    EXPECT_EQ(PartialFiles(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Mp3Input, EncodingTest,
    ::testing::Values(EncodingCase{"wav", "out.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                   "out.wav: its type cannot hold MPEG Layer III of the input; writing Signed 16 bit PCM"},
                      EncodingCase{"flac", "out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "cannot hold"},
                      EncodingCase{"aiff", "out.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "cannot hold"},
                      EncodingCase{"mp3", "out.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, ""}),
    CaseName<EncodingCase>);

TEST_F(HostTest, Mp3InputToStandardOutputIsA16BitWav) {
    WriteSound("in.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 44100, 22050);
    const Outcome outcome = Run({"process", "in.mp3", "-", "-q"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;
    WriteText("out.wav", outcome.output);
    const Sound written = ReadSound("out.wav");
    ASSERT_TRUE(written.ok);
    EXPECT_EQ(written.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}

// Processing and saving presets need no temporary directory, and leave
// nothing in one.
TEST_F(HostTest, PresetsNeedNoTemporaryFile) {
    WriteSound("in.wav", kWav16, 1, 44100, 8820);
    fs::create_directory(Path("tmp"));
    const std::string prefix = "TMPDIR=" + Quote(Path("tmp").string()) + " ";
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"preset", "save", "p.ini", "--section", "low", "-p", "-3", "--live"},
          std::vector<std::string>{"process", "in.wav", "out.wav", "--preset", "p.ini", "--section", "low", "--adv", "40"},
          std::vector<std::string>{"process", "in.wav", "out2.wav", "-p", "2", "--timbre", "10"}}) {
        const Outcome outcome = Run(arguments, prefix);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
        EXPECT_TRUE(fs::is_empty(Path("tmp")));
    }
    EXPECT_NE(ReadText("p.ini").find("Quality=3"), std::string::npos) << ReadText("p.ini");
    // With no temporary directory at all the same works.
    const Outcome outcome = Run({"process", "in.wav", "out3.wav", "-p", "2"}, "TMPDIR=/nonexistent ");
    EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
    EXPECT_TRUE(ReadSound("out3.wav").ok);
}

// A section name is taken as the module's profile reader takes section
// headers: without the blanks around it.
TEST_F(HostTest, SectionNameIsTrimmed) {
    WriteSound("in.wav", kWav16, 1, 44100, 8820);
    WriteText("p.ini", "[p]\nPitch=-40\nTimbre=0\nAdv=25\nPitchOn=1\nTimbreOn=1\n");
    const Outcome outcome = Run({"process", "in.wav", "out.wav", "--preset", "p.ini", "--section", " p\t", "-v"});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
    EXPECT_NE(outcome.errors.find("pitch -40"), std::string::npos) << outcome.errors;
    EXPECT_EQ(Run({"process", "in.wav", "out.wav", "--preset", "p.ini", "--section", "  "}).exitCode, 2);
}

// A partial file a killed run left is removed by the next write of its name;
// one of a process that still runs stays.
TEST_F(HostTest, StalePartialFileOfAKilledRunIsRemoved) {
    WriteSound("in.wav", kWav16, 1, 44100, 8820);
    const Outcome finished = Run({"process", "in.wav", "gone.wav", "-q"}, "sh -c 'echo $$ > pid.txt' && ");
    ASSERT_EQ(finished.exitCode, 0) << finished.errors;
    const std::string deadPid = ReadText("pid.txt").substr(0, ReadText("pid.txt").find('\n'));
    WriteText("out.wav.partial-" + deadPid, std::string(4096, '\0'));
    WriteText("out.wav.partial-1", "init's");  // pid 1 always runs
    const Outcome outcome = Run({"process", "in.wav", "out.wav", "-p", "2"});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
    EXPECT_FALSE(fs::exists(Path("out.wav.partial-" + deadPid)));
    EXPECT_TRUE(fs::exists(Path("out.wav.partial-1")));
    EXPECT_TRUE(ReadSound("out.wav").ok);
}

// On a terminal the progress line shows the time taken and the time left.
TEST_F(HostTest, ProgressLineShowsElapsedAndLeft) {
    WriteSound("in.wav", kWav16, 8, 44100, 44100 * 60);
    const std::string command = CommandLine({"process", "in.wav", "out.wav", "-p", "3"});
    // script gives the command a terminal; its output is the transcript.
    const std::string shell = "cd " + Quote(directory.string()) + " && script -qec " + Quote(command + " 2>&1") +
                              " /dev/null >progress.txt";
    ASSERT_EQ(std::system(shell.c_str()), 0);
    const std::string transcript = ReadText("progress.txt");
    EXPECT_NE(transcript.find(" elapsed, "), std::string::npos) << transcript;
    EXPECT_NE(transcript.find(" left"), std::string::npos) << transcript;
    EXPECT_TRUE(ReadSound("out.wav").ok);
}

}  // namespace
