// The command line as a table: what each one applies, prints and returns.

#include <string>
#include <vector>

#include "HostFixture.h"

namespace {

using namespace sondrell::test;

// Each row of the table becomes one test that runs the real program as a child process on a short
// generated sound, then checks its exit code, its standard error and whether the output file
// exists. The fixture's fresh directory keeps the rows independent, so the fixed names in.wav and
// out.wav can be reused. Help, version and a missing module have tests of their own, since the
// first two answer on standard output and take no files, and the last uses an exit code that no
// row has.
struct CommandCase {
    const char* name;
    // One string per argument, and Run quotes each, so "-p", "3" arrives as two arguments and
    // "--pitch=30" as one. A further file name such as "extra.wav" can stand here too.
    std::vector<std::string> options;  // after "process in.wav out.wav"
    // In the table, 2 is a command line refused for its options alone and 1 a request that fails
    // only once the input's length is known.
    int exitCode;
    const char* printed;  // standard error contains it ("" for nothing at all)
};

// HostTest already derives from ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class CommandLineTest : public HostTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandLineTest, AppliesPrintsAndExits) {
    const CommandCase& command = GetParam();
    // 4410 frames at 44100 Hz last 0.1 s, and the duration rows depend on it: --duration 0.2 is
    // length x2, and --duration 1 is 10 times the input, beyond the limit of 4.
    WriteSound("in.wav", kWav16, 1, 44100, 4410);
    std::vector<std::string> arguments = {"process", "in.wav", "out.wav"};
    arguments.insert(arguments.end(), command.options.begin(), command.options.end());
    // A program killed by a signal yields -1 or a shell status above 128, which no row expects, so
    // a crash fails every row.
    const Outcome outcome = Run(arguments);
    EXPECT_EQ(outcome.exitCode, command.exitCode) << outcome.errors;
    // An empty expectation needs its own branch: find("") succeeds in any text, so the quiet row
    // would pass whatever was printed.
    if (*command.printed == '\0') {
        EXPECT_EQ(outcome.errors, "");
    } else {
        EXPECT_NE(outcome.errors.find(command.printed), std::string::npos) << outcome.errors;
    }
    // The settings report goes to standard error even when the run succeeds.
    EXPECT_EQ(outcome.output, "");
    // A command line that cannot run writes nothing.
    EXPECT_EQ(fs::exists(Path("out.wav")), command.exitCode == 0);
}

// Semitones, cents and ratios are expected as the nearest whole amount, then reported from that
// amount: 3 semitones is a ratio of 1.189, so amount 19, factor 1.19 and +3.01 semitones. Below
// zero an amount counts half as much: -32 gives 1 - 32/200 = 0.84. Matching is by substring, so a
// row may stop early, while a closing \n pins the line's end: "clean\n" does not match "clean
// keeping the formants". Where a conflict message is given in full, the later option comes first.
const CommandCase kCommands[] = {
    {"octave down in semitones", {"-p", "-12"}, 0, "pitch -100 (factor 0.5, -12.00 semitones)"},
    {"three semitones up", {"-p", "3"}, 0, "pitch 19 (factor 1.19, +3.01 semitones) [realised stretch 1.1963 at 44100 Hz]"},
    {"three semitones down", {"--semitones", "-3"}, 0, "pitch -32 (factor 0.84, -3.02 semitones)"},
    {"a fifth up, --opt=N", {"--semitones=7"}, 0, "pitch 50 (factor 1.5, +7.02 semitones) [realised stretch 1.5059"},
    {"fractional semitones", {"-p", "0.5"}, 0, "pitch 3 (factor 1.03"},
    {"cents as sox's pitch", {"--cents", "300"}, 0, "pitch 19 (factor 1.19"},
    {"cents down an octave", {"--cents=-1200"}, 0, "pitch -100 (factor 0.5"},
    {"ratio", {"-f", "0.75"}, 0, "pitch -50 (factor 0.75"},
    {"ratio an octave up", {"--ratio=2"}, 0, "pitch 100 (factor 2, +12.00 semitones) [realised stretch 2.0000"},
    {"amount", {"--pitch", "30"}, 0, "pitch 30 (factor 1.3"},
    {"amount, --opt=N", {"--pitch=30"}, 0, "pitch 30 (factor 1.3"},
    {"formants in semitones", {"--timbre-semitones", "-2"}, 0, "timbre -22 (factor 0.89"},
    {"formants as a ratio", {"--timbre-ratio=1.25"}, 0, "timbre 25 (factor 1.25"},
    {"formant amount and adv", {"--timbre", "-40", "--adv=60"}, 0, "timbre -40 (factor 0.8, -3.86 semitones), adv 60"},
    {"pitch switched off", {"--pitch-off"}, 0, "pitch off"},
    {"quiet", {"-q", "-p", "5"}, 0, ""},
    {"clean mode, no realised stretch", {"-p", "7", "--clean"}, 0, "(factor 1.5, +7.02 semitones), timbre 0"},
    {"clean mode by name", {"--quality=clean", "-p", "7"}, 0, "adv 25, clean\n"},
    {"formants kept", {"--keep-formants", "-p", "-5"}, 0, "adv 25, clean keeping the formants"},
    {"faithful by name", {"--quality", "faithful", "-p", "7"}, 0, "[realised stretch 1.5059"},
    {"unknown sound mode", {"--quality", "best"}, 2, "--quality takes faithful, clean or live, not 'best'"},
    {"live mode", {"--live", "-p", "7"}, 0, "adv 25, live\n"},
    {"live mode by name", {"--quality", "live", "--live", "-p", "-5"}, 0, "adv 25, live\n"},
    {"clean then formants kept", {"--clean", "--keep-formants"}, 0, "clean keeping the formants"},
    {"formants kept, then clean by name", {"--keep-formants", "--quality=clean"}, 0, "clean keeping the formants"},
    {"formants kept but faithful", {"--keep-formants", "--quality", "faithful"}, 2,
     "--quality faithful and --keep-formants ask for different sound modes; give one"},
    {"faithful then clean", {"--quality=faithful", "--clean"}, 2, "--clean and --quality faithful ask for different"},
    {"live and clean", {"--live", "--clean"}, 2, "--clean and --live ask for different sound modes"},
    {"live and formants kept", {"--quality", "live", "--keep-formants"}, 2, "ask for different sound modes"},
    {"semitones out of range", {"-p", "12.5"}, 2, "-p takes a number from -12 to 12, not '12.5'"},
    {"cents out of range", {"--cents", "1300"}, 2, "--cents takes a number from -1200 to 1200"},
    {"ratio out of range", {"--ratio", "3"}, 2, "--ratio takes a number from 0.5 to 2"},
    {"amount out of range", {"--pitch=101"}, 2, "--pitch takes a whole number from -100 to 100, not '101'"},
    {"not a number", {"-p", "up"}, 2, "-p takes a number"},
    {"missing value", {"--semitones"}, 2, "--semitones needs a value"},
    {"value for a switch", {"--pitch-off=1"}, 2, "--pitch-off takes no value"},
    {"unknown option", {"--octave", "1"}, 2, "unknown option --octave"},
    {"unknown short option", {"-x"}, 2, "unknown option -x"},
    {"semitones with an amount", {"--semitones", "2", "--pitch", "10"}, 2,
     "--pitch and --semitones 2 both set the pitch; give one"},
    {"ratio with cents", {"-f", "1.5", "--cents", "100"}, 2, "both set the pitch"},
    {"semitones with pitch off", {"-p", "2", "--pitch-off"}, 2, "both set the pitch"},
    {"two formant changes", {"--timbre-ratio", "1.1", "--timbre", "5"}, 2, "both set the formant change"},
    {"no jobs", {"-j", "0"}, 2, "-j takes a whole number from 1 to 256"},
    {"many files without -o", {"extra.wav"}, 2, "for many files give -o DIR"},
    {"bad encoding", {"-e", "mu-law"}, 2, "-e takes signed, unsigned or float"},
    {"tempo in the clean mode", {"--clean", "--tempo", "2"}, 0, "adv 25, clean, length x0.5 (--tempo 2)\n"},
    {"duration with formants kept", {"--duration=0.2", "--keep-formants", "-p", "3"}, 0,
     "clean keeping the formants, length x2 (--duration 0.2)\n"},
    {"tempo in the faithful mode", {"--tempo", "2"}, 2,
     "--tempo 2 changes the length in the clean modes only: give --clean or --keep-formants (the sound mode is "
     "faithful)"},
    {"duration in the faithful mode by name", {"--quality=faithful", "--duration", "0.2"}, 2,
     "--duration 0.2 changes the length in the clean modes only"},
    {"tempo in the live mode", {"--live", "--tempo=0.5"}, 2, "give --clean or --keep-formants in place of --live"},
    {"tempo out of range", {"--clean", "--tempo", "5"}, 2, "--tempo takes a number from 0.25 to 4, not '5'"},
    {"tempo and duration", {"--clean", "--tempo", "2", "--duration", "1"}, 2,
     "--duration and --tempo 2 both set the length; give one"},
    {"duration beyond four times", {"--clean", "--duration", "1"}, 1,
     "in.wav: --duration 1 asks for 10 times the input's length (0.100 s); 0.25 to 4 times it can be had"},
};

// CaseName turns every character but letters and digits into '_', so "amount, --opt=N" becomes
// amount____opt_N. Row names must still differ after that, as GoogleTest rejects duplicates.
INSTANTIATE_TEST_SUITE_P(Table, CommandLineTest, ::testing::ValuesIn(kCommands), CaseName<CommandCase>);

// No sound is written first, so help has to work without any input file.
TEST_F(HostTest, HelpGoesToStandardOutput) {
    for (const char* option : {"-h", "--help"}) {
        const Outcome outcome = Run({option});
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_NE(outcome.output.find("--semitones"), std::string::npos);
        EXPECT_EQ(outcome.errors, "");
    }
}

TEST_F(HostTest, VersionNamesTheCommandAndTheModule) {
    for (const char* option : {"-V", "--version"}) {
        const Outcome outcome = Run({option});
        EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(outcome.output.rfind("sondrell ", 0), 0u) << outcome.output;
        EXPECT_NE(outcome.output.find("effect:  Voice Vantrel"), std::string::npos) << outcome.output;
        EXPECT_NE(outcome.output.find("vendor:  Quorbin Ltd (CY)"), std::string::npos) << outcome.output;
        // Only the 0x prefix is checked, so a module with another version number still passes.
        EXPECT_NE(outcome.output.find("version: 0x"), std::string::npos) << outcome.output;
    }
}

TEST_F(HostTest, MissingModuleExitsWithThree) {
    // The input exists, so the module is the only thing missing and the exit code cannot come from
    // an unreadable sound.
    WriteSound("in.wav", kWav16, 1, 44100, 441);
    const Outcome outcome = Run({"process", "in.wav", "out.wav", "--module", "missing.so"});
    EXPECT_EQ(outcome.exitCode, 3);
    EXPECT_NE(outcome.errors.find("cannot load the module missing.so"), std::string::npos) << outcome.errors;
}

}  // namespace
