// Output formats: by the output's extension, by -t/-b/-e, and through
// standard input and output.

#include <string>
#include <vector>

#include "HostFixture.h"

namespace {

using namespace sondrell::test;

// One row of the table: an output name with options, and the resulting libsndfile format, which is
// a container and an encoding combined with OR.
struct FormatCase {
    const char* name;
    const char* output;
    std::vector<std::string> options;
    int format;  // what the output must be
};

// Runs once per row of kFormats, each time in a fresh directory.
class FormatTest : public HostTest, public ::testing::WithParamInterface<FormatCase> {};

// Converts one stereo sound per row and checks the result as libsndfile reads it back. The peak
// may lie between 0.35 and 0.65, which leaves room for the pitch change and for lossy encoding
// while still catching silence or a wrong scale.
TEST_P(FormatTest, OutputHasTheFormatAskedFor) {
    const FormatCase& wanted = GetParam();
    // The 24-bit input differs from the common 16 bits, so rows without options show that the
    // encoding is taken from the input.
    WriteSound("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 44100, 6000);
    std::vector<std::string> arguments = {"process", "in.wav", wanted.output, "-q", "-p", "2"};
    arguments.insert(arguments.end(), wanted.options.begin(), wanted.options.end());
    const Outcome outcome = Run(arguments);
    // Stops here on failure, since the checks below need a written file.
    ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;
    const Sound out = ReadSound(wanted.output);
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.info.format, wanted.format);
    EXPECT_EQ(out.info.channels, 2);
    EXPECT_EQ(out.info.samplerate, 44100);
    // libsndfile counts frames per channel, so the stereo file holds 12000 samples.
    EXPECT_EQ(out.info.frames, 6000);
    // The sound itself arrives: a level near the input's (0.5 peak).
    EXPECT_NEAR(PeakOf(out.samples), 0.5, 0.15);
}

// Rows without -b or -e inherit 24 bits where the container can hold them, while Ogg gets Vorbis.
// "OUT.AIF" shows that the case of the extension doesn't matter, and "out.snd" that -t decides
// before the name does. Float means 32 bits unless -b 64 is given. Eight bits expect the unsigned
// encoding because WAV stores 8-bit samples that way.
const FormatCase kFormats[] = {
    {"wav keeps the input's 24 bits", "out.wav", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
    {"flac by extension", "out.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
    {"ogg by extension", "out.ogg", {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    {"aiff by extension", "out.aiff", {}, SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
    {"aif by extension", "OUT.AIF", {}, SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
    {"16 bits", "out.wav", {"-b", "16"}, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    {"32-bit integer", "out.wav", {"-b", "32", "-e", "signed"}, SF_FORMAT_WAV | SF_FORMAT_PCM_32},
    {"float", "out.wav", {"-e", "float"}, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
    {"64-bit float", "out.wav", {"-e", "float", "-b", "64"}, SF_FORMAT_WAV | SF_FORMAT_DOUBLE},
    {"8-bit wav is unsigned", "out.wav", {"-b", "8"}, SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
    {"16-bit flac", "out.flac", {"--bits=16"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    {"type overrides the name", "out.snd", {"-t", "flac"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
    {"float aiff", "out.aiff", {"-e", "float"}, SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
};

INSTANTIATE_TEST_SUITE_P(Table, FormatTest, ::testing::ValuesIn(kFormats), CaseName<FormatCase>);

// The input is valid in each case, so the failure comes from the requested output. These end with
// exit code 1, and none may leave a partly written file.
TEST_F(HostTest, FormatErrorsNameTheProblem) {
    WriteSound("in.wav", kWav16, 1, 44100, 441);
    struct {
        std::vector<std::string> arguments;
        const char* reason;
    } cases[] = {
        {{"process", "in.wav", "out.xyz"}, "cannot tell the file type of out.xyz from its name; give -t TYPE"},
        {{"process", "in.wav", "out.wav", "-t", "xyz"}, "unknown file type 'xyz'"},
        {{"process", "in.wav", "out.ogg", "-b", "24"}, "cannot hold the encoding asked for"},
    };
    for (const auto& bad : cases) {
        const Outcome outcome = Run(bad.arguments);
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_NE(outcome.errors.find(bad.reason), std::string::npos) << outcome.errors;
        // The cases share one directory, so a leftover from an earlier case would be noticed here
        // too.
        EXPECT_EQ(PartialFiles(), 0);
    }
}

// Standard input to standard output through a pipe: the sound on standard
// output is the only thing there, and equals what a file would hold.
TEST_F(HostTest, StandardInputToStandardOutputThroughAPipe) {
    WriteSound("in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 44100, 9000);
    // The same conversion between named files provides the reference for the piped run.
    ASSERT_EQ(Run({"process", "in.flac", "file.wav", "-q", "-p", "-5"}).exitCode, 0);
    // Run without -q on purpose: the messages must appear on standard error and not mix with the
    // sound. The exit code is that of the program, as it is the last command in the pipe.
    const Outcome piped = Run({"process", "-", "-", "-p", "-5"}, "cat in.flac | ");
    ASSERT_EQ(piped.exitCode, 0) << piped.errors;
    EXPECT_NE(piped.errors.find("wrote standard output"), std::string::npos) << piped.errors;
    // "-" without -t gives WAV, in the input's encoding.
    WriteText("piped.wav", piped.output);
    const Sound fromPipe = ReadSound("piped.wav");
    ASSERT_TRUE(fromPipe.ok);
    EXPECT_EQ(fromPipe.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(fromPipe.samples, ReadSound("file.wav").samples);
    // Stricter than comparing samples: the WAV header must match as well, including its size
    // fields, although a pipe can't be rewound to fill them in later.
    EXPECT_EQ(piped.output, ReadText("file.wav"));

    const Outcome typed = Run({"process", "-", "-", "-q", "-t", "flac"}, "cat in.flac | ");
    ASSERT_EQ(typed.exitCode, 0) << typed.errors;
    // A FLAC stream begins with these four bytes, so -t also applies to standard output.
    EXPECT_EQ(typed.output.substr(0, 4), "fLaC");
    // A "-" must mean the standard streams and never create a file of that name.
    EXPECT_FALSE(fs::exists(Path("-")));
}

// Text instead of a sound has to fail before anything is written, so that the next program in a
// pipe receives no partial output.
TEST_F(HostTest, BadStandardInputIsOneError) {
    const Outcome outcome = Run({"process", "-", "-"}, "echo hello | ");
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.output, "");
    EXPECT_NE(outcome.errors.find("cannot read standard input"), std::string::npos) << outcome.errors;
}

}  // namespace
