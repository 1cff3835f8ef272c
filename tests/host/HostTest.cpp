// The sondrell program run as a user runs it, in a fresh directory per test.

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "HostFixture.h"

namespace {

using namespace sondrell::test;


// Runs the command in the fixture's directory and judges it by its exit status, its error text and
// the files it leaves. Two tests walk tables: one of inputs that must be refused, one of sound
// formats that must come through unchanged. The others follow a setting from an option or preset
// file through a run to the error output, where the run reports the values it used, or compare
// samples before and after. The last test is repeated for three text encodings and takes one
// preset file through reading, saving and reading again, so its steps depend on their order.
struct BadInput {
    const char* name;
    std::function<void(const HostTest&)> setUp;
    std::vector<std::string> arguments;
    const char* output;  // the file the command must not leave behind as a regular file
    // Shell text that goes before the command. The size-limit case ignores XFSZ, a signal that
    // would otherwise kill the process at the limit, so the write fails with an error the command
    // can report. Its 44100 stereo 16-bit frames need 176400 bytes, far more than 16 blocks.
    const char* shellPrefix = "";
    // Left empty, it matches every error text, because searching for an empty string succeeds at
    // position 0.
    const char* reason = "";  // the error line names it
};

// Every bad input: one error line naming the program, a non-zero exit, and no
// output left behind as if complete.
TEST_F(HostTest, BadInputGivesOneErrorLineAndNoOutput) {
    // Half a second of mono: 22050 frames at 44100 Hz. Cases that test something other than the
    // input use it, so that the input is not what fails.
    auto sine = [](const HostTest& test) { test.WriteSound("in.wav", kWav16, 1, 44100, 22050); };
    const BadInput cases[] = {
        {"missing input", nullptr, {"process", "missing.wav", "out.wav"}, "out.wav"},
        {"directory as input", [](const HostTest& test) { fs::create_directory(test.Path("in.wav")); },
         {"process", "in.wav", "out.wav"}, "out.wav"},
        {"not a sound file", [](const HostTest& test) { test.WriteText("in.wav", "hello\n"); },
         {"process", "in.wav", "out.wav"}, "out.wav"},
        {"nine channels", [](const HostTest& test) { test.WriteSound("in.wav", kWav16, 9, 44100, 4410); },
         {"process", "in.wav", "out.wav"}, "out.wav"},
        {"rate the module refuses", [](const HostTest& test) { test.WriteSound("in.wav", kWav16, 1, 800, 800); },
         {"process", "in.wav", "out.wav"}, "out.wav"},
        {"output in a missing directory", sine, {"process", "in.wav", "missing/out.wav"},
         "missing/out.wav"},
        {"output is a directory",
         [sine](const HostTest& test) {
             sine(test);
             // The check after the run asks only for a regular file, so the directory itself
             // passes, while a file put in its place would not.
             fs::create_directory(test.Path("out.wav"));
         },
         {"process", "in.wav", "out.wav"}, "out.wav"},
        {"output is a pipe",
         [sine](const HostTest& test) {
             sine(test);
             // A failed ASSERT returns from this lambda only; the run below would still take
             // place.
             ASSERT_EQ(mkfifo(test.Path("out.wav").c_str(), 0600), 0);
         },
         {"process", "in.wav", "out.wav"}, "out.wav"},
        {"output beyond the file size limit",
         [](const HostTest& test) { test.WriteSound("in.wav", kWav16, 2, 44100, 44100); },
         {"process", "in.wav", "out.wav", "--quiet"}, "out.wav", "trap '' XFSZ; ulimit -f 16; ", "File too large"},
        {"advanced tune above 100", sine, {"process", "in.wav", "out.wav", "--adv", "101"}, "out.wav"},
        {"pitch not a number", sine, {"process", "in.wav", "out.wav", "--pitch", "abc"}, "out.wav"},
        {"pitch without a value", sine, {"process", "in.wav", "out.wav", "--pitch"}, "out.wav"},
        {"section without a preset file", sine, {"process", "in.wav", "out.wav", "--section", "a"}, "out.wav"},
        {"section with an XML preset",
         [sine](const HostTest& test) {
             sine(test);
             // This preset is complete, which leaves its combination with --section as the thing
             // to refuse.
             test.WriteText("p.xml", "<Preset><Pitch Value=\"5\"/></Preset>");
         },
         {"process", "in.wav", "out.wav", "--preset-xml", "p.xml", "--section", "a"}, "out.wav"},
        {"missing preset file", sine,
         {"process", "in.wav", "out.wav", "--preset", "missing.ini", "--section", "a"}, "out.wav"},
        {"missing preset section",
         [sine](const HostTest& test) {
             sine(test);
             // The file and its section [a] are readable; only the section asked for, b, is
             // absent.
             test.WriteText("p.ini", "[a]\nPitch=50\n");
         },
         {"process", "in.wav", "out.wav", "--preset", "p.ini", "--section", "b"}, "out.wav"},
        {"preset section without parameters",
         [sine](const HostTest& test) {
             sine(test);
             // The section exists, so the refusal has to come from what it holds and not from a
             // failed search for its name.
             test.WriteText("p.ini", "[a]\nColour=blue\n");
         },
         {"process", "in.wav", "out.wav", "--preset", "p.ini", "--section", "a"}, "out.wav"},
        {"directory as preset file",
         [sine](const HostTest& test) {
             sine(test);
             fs::create_directory(test.Path("p.ini"));
         },
         {"process", "in.wav", "out.wav", "--preset", "p.ini", "--section", "a"}, "out.wav"},
        {"pipe as preset file",
         [sine](const HostTest& test) {
             sine(test);
             // A blocking open of a pipe that has no writer waits forever, so a command that
             // opened the file before looking at its type would hang here instead of failing.
             ASSERT_EQ(mkfifo(test.Path("p.ini").c_str(), 0600), 0);
         },
         {"process", "in.wav", "out.wav", "--preset", "p.ini", "--section", "a"}, "out.wav", "", "not a regular file"},
        {"device as XML preset", sine, {"process", "in.wav", "out.wav", "--preset-xml", "/dev/zero"}, "out.wav", "",
         "not a regular file"},
        {"malformed XML preset",
         [sine](const HostTest& test) {
             sine(test);
             // The text ends before the Pitch element and the Preset element are closed.
             test.WriteText("p.xml", "<Preset><Pitch Value=\"5\"");
         },
         {"process", "in.wav", "out.wav", "--preset-xml", "p.xml"}, "out.wav"},
        {"XML file that is no preset",
         [sine](const HostTest& test) {
             sine(test);
             // Well-formed XML, even with a Value attribute, but its root element is Language
             // instead of Preset.
             test.WriteText("p.xml", "<Language Path=\"x.dll\"><Name Value=\"5\"/></Language>");
         },
         {"process", "in.wav", "out.wav", "--preset-xml", "p.xml"}, "out.wav"},
        {"missing XML preset", sine, {"process", "in.wav", "out.wav", "--preset-xml", "missing.xml"},
         "out.wav"},
        {"preset saved into a missing directory", nullptr,
         {"preset", "save", "missing/p.ini", "--section", "a", "--pitch", "5"}, "missing/p.ini", "",
         "cannot write the preset file missing/p.ini: No such file or directory"},
        {"preset saved under a section name the module refuses", nullptr,
         {"preset", "save", "p.ini", "--section", "a]b"}, "p.ini", "", "a section name cannot hold"},
        {"preset saved onto a directory", [](const HostTest& test) { fs::create_directory(test.Path("p.ini")); },
         {"preset", "save", "p.ini", "--section", "a", "--pitch", "5"}, "p.ini", "", "not a regular file"},
        {"XML preset value of an undeclared entity",
         [sine](const HostTest& test) {
             sine(test);
             // Adv is valid on purpose: a reader that merely dropped the bad Pitch would still
             // have a usable preset and would exit with 0.
             test.WriteText("p.xml", "<Preset><Pitch Value=\"&zz;\"/><Adv Value=\"30\"/></Preset>");
         },
         {"process", "in.wav", "out.wav", "--preset-xml", "p.xml"}, "out.wav", "", "entity that is not declared"},
        {"Opus output at a rate it cannot have",
         [](const HostTest& test) { test.WriteSound("in.wav", kWav16, 1, 44100, 4410); },
         {"process", "in.wav", "out.opus"}, "out.opus"},
    };
    for (const BadInput& bad : cases) {
        SCOPED_TRACE(bad.name);
        // All cases share one test and so one directory. Without this, the directory or pipe that
        // one case makes as in.wav, out.wav or p.ini would get in the way of the next.
        for (const auto& entry : fs::directory_iterator(directory)) fs::remove_all(entry.path());
        // A case with nullptr gives an empty std::function, which tests false here; calling it
        // would throw.
        if (bad.setUp) bad.setUp(*this);
        const Outcome outcome = Run(bad.arguments, bad.shellPrefix);
        EXPECT_NE(outcome.errors.find(bad.reason), std::string::npos) << outcome.errors;
        EXPECT_NE(outcome.exitCode, 0);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(outcome.errors.rfind("sondrell: ", 0), 0u) << outcome.errors;
        // Counting newlines requires the single line to be terminated as well: a message without
        // its newline counts as 0.
        EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 1) << outcome.errors;
        // False for a missing path, a directory and a pipe alike, so one check serves every case.
        EXPECT_FALSE(fs::is_regular_file(Path(bad.output)));
        EXPECT_EQ(PartialFiles(), 0);
    }
}

struct GoodInput {
    const char* name;
    // The libsndfile file type and sample encoding combined in one value, compared whole with what
    // the output reports.
    int format;
    int channels;
    int sampleRate;
    // A frame holds one sample for each channel: the eight-channel case has 3000 frames, or 24000
    // samples.
    int frames;
};

// The output has the input's rate, channels, format and length.
TEST_F(HostTest, OutputKeepsTheInputsFormat) {
    const GoodInput cases[] = {
        {"16-bit mono", kWav16, 1, 44100, 22050},
        {"8-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 44100, 13230},
        {"24-bit stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 44100, 13230},
        {"float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, 9000},
        {"FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 44100, 13230},
        {"stereo at 8000 Hz", kWav16, 2, 8000, 2400},
        {"eight channels", kWav16, 8, 22050, 3000},
        {"one sample", kWav16, 1, 44100, 1},
        {"no samples", kWav16, 1, 44100, 0},
    };
    for (const GoodInput& good : cases) {
        SCOPED_TRACE(good.name);
        // WAV and FLAC cases alike use the .snd names, so the expected output type has to follow
        // from the input's content and not from a file name.
        WriteSound("in.snd", good.format, good.channels, good.sampleRate, good.frames);
        // The pitch really changes, so the equal frame count below shows that length is kept
        // through processing. With --quiet a successful run must print nothing at all.
        const Outcome outcome = Run({"process", "in.snd", "out.snd", "--quiet", "--pitch", "30"});
        EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
        EXPECT_EQ(outcome.errors, "");
        // libsndfile wants the format field zero when it opens a file for reading, except for raw
        // data.
        SF_INFO info{};
        SNDFILE* file = sf_open(Path("out.snd").c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        // The open has already filled info, so the file can be closed before the comparisons.
        sf_close(file);
        EXPECT_EQ(info.format, good.format);
        EXPECT_EQ(info.channels, good.channels);
        EXPECT_EQ(info.samplerate, good.sampleRate);
        EXPECT_EQ(info.frames, good.frames);
        EXPECT_EQ(PartialFiles(), 0);
        fs::remove(Path("in.snd"));
        // The names are used again by the next case, where an old output could pass for a new one.
        fs::remove(Path("out.snd"));
    }
}

// With both changes off the output is the input (the module hides its delay):
// the command's scaling to 16-bit scale and back loses nothing.
TEST_F(HostTest, NeutralSettingGivesTheInputBack) {
    // Float samples keep 16-bit rounding out of the files, so the tight tolerance below is
    // meaningful.
    WriteSound("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, 30000);
    const Outcome outcome = Run({"process", "in.wav", "out.wav", "--quiet", "--pitch-off", "--timbre-off"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;
    const std::vector<float> in = ReadSound("in.wav").samples;
    const std::vector<float> out = ReadSound("out.wav").samples;
    ASSERT_EQ(in.size(), out.size());
    // One 16-bit step is 1/32768, about 3e-5, so rounding to whole steps could be off by 1.5e-5
    // and would fail the 1e-6 limit. ASSERT stops at the first difference instead of reporting up
    // to 60000 of them.
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], in[i], 1e-6f) << "sample " << i;
}

// An XML preset's values are child elements matched without regard to case.
TEST_F(HostTest, XmlPresetIsUsedByProcess) {
    WriteSound("in.wav", kWav16, 1, 44100, 4410);
    WriteText("p.xml", "<Preset><pitch Value=\"-20\"/></Preset>");
    const Outcome outcome = Run({"process", "in.wav", "out.wav", "--preset-xml", "p.xml"});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
    EXPECT_NE(outcome.errors.find("pitch -20"), std::string::npos) << outcome.errors;
    // The preset has no Adv element, so the 40 reported here is the value used when nothing sets
    // it.
    EXPECT_NE(outcome.errors.find("adv 40"), std::string::npos) << outcome.errors;
}

// Started through a link (or found through PATH), the program still finds the
// module built beside it.
TEST_F(HostTest, FindsItsModuleWhenStartedThroughALink) {
    // Nothing but the link is put in this directory, so a search beside the link's own path would
    // find no module.
    fs::create_symlink(SONDRELL_HOST_PATH, Path("sondrell-link"));
    const std::string command = "cd '" + directory.string() + "' && ./sondrell-link info >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, whose exit code has meaning only after a normal exit;
    // hence the order of the two tests.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A preset that the program saved is found again, its section name matched
// without regard to case as the module matches it.
TEST_F(HostTest, SavedPresetIsUsedByProcess) {
    ASSERT_EQ(Run({"preset", "save", "p.ini", "--section", "Low", "--pitch", "-50"}).exitCode, 0);
    WriteSound("in.wav", kWav16, 1, 44100, 4410);
    const Outcome outcome = Run({"process", "in.wav", "out.wav", "--preset", "p.ini", "--section", "LOW"});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
    EXPECT_NE(outcome.errors.find("pitch -50"), std::string::npos) << outcome.errors;
    EXPECT_TRUE(fs::is_regular_file(Path("out.wav")));
}

// Preset files as Windows editors save them: the command reads the section
// (to tell a missing one) and checks what the module saved, in every encoding
// the module reads, and a saved file keeps its encoding.
struct ProfileEncoding {
    const char* name;
    // The result begins with the encoding's mark, so encoding an empty string gives the mark
    // alone; the test relies on that.
    std::string (*encode)(const std::string& utf8);  // ASCII only
};

// Turns each ASCII character into two bytes, one of them zero, after the byte order mark: P (0x50)
// becomes 00 50 big-endian and 50 00 little-endian.
std::string Utf16(const std::string& ascii, bool bigEndian) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
        // The braces build a two-character string; a string literal holding the zero byte would be
        // cut off at it.
        bytes += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return bytes;
}

// HostTest is already a gtest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class HostProfileEncoding : public HostTest, public ::testing::WithParamInterface<ProfileEncoding> {};

TEST_P(HostProfileEncoding, PresetIsReadAndSavedInTheFilesEncoding) {
    const ProfileEncoding& encoding = GetParam();
    // [Other] comes first with a different pitch, so a reader that ignored section names would
    // report 10 and not -50.
    const std::string before = encoding.encode("[Other]\r\nPitch=10\r\n[Low]\r\nPitch=-50\r\nTimbre=0\r\n");
    WriteText("p.ini", before);
    WriteSound("in.wav", kWav16, 1, 44100, 4410);
    Outcome outcome = Run({"process", "in.wav", "out.wav", "--preset", "p.ini", "--section", "low"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;
    EXPECT_NE(outcome.errors.find("pitch -50"), std::string::npos) << outcome.errors;

    outcome = Run({"preset", "save", "p.ini", "--section", "Low", "--pitch", "30"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;
    std::ifstream in(Path("p.ini"), std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string mark = encoding.encode("");
    EXPECT_EQ(after.substr(0, mark.size()), mark) << "the file's mark";
    // The mark stands only at the start of the file, so it is cut from the search text: in UTF-16,
    // Pitch=30 encodes to 18 bytes, of which 16 are searched for.
    EXPECT_NE(after.find(encoding.encode("Pitch=30").substr(mark.size())), std::string::npos)
        << "the value in the file's encoding";

    outcome = Run({"process", "in.wav", "out.wav", "--preset", "p.ini", "--section", "Low"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;
    EXPECT_NE(outcome.errors.find("pitch 30"), std::string::npos) << outcome.errors;

    // The file has just been read successfully, so this failure must name the section and not the
    // encoding.
    outcome = Run({"process", "in.wav", "out.wav", "--preset", "p.ini", "--section", "Missing"});
    EXPECT_NE(outcome.exitCode, 0);
    EXPECT_NE(outcome.errors.find("no preset in section [Missing]"), std::string::npos) << outcome.errors;
}

std::string Utf8Marked(const std::string& ascii) { return "\xEF\xBB\xBF" + ascii; }
// The test table holds one-argument function pointers, so the byte order is fixed by a wrapper for
// each.
std::string Utf16Little(const std::string& ascii) { return Utf16(ascii, false); }
std::string Utf16Big(const std::string& ascii) { return Utf16(ascii, true); }
std::string EncodingName(const ::testing::TestParamInfo<ProfileEncoding>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Encodings, HostProfileEncoding,
                         ::testing::Values(ProfileEncoding{"Utf8Mark", Utf8Marked},
                                           ProfileEncoding{"Utf16LittleEndian", Utf16Little},
                                           ProfileEncoding{"Utf16BigEndian", Utf16Big}),
                         EncodingName);

}  // namespace
