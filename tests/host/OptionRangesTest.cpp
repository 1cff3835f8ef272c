// The command's change options as the controls table gives them: every range
// the command accepts, and every default its help shows, is the table's (a
// bound just inside passes, one just outside is refused with the table's
// range in the message), so the command cannot drift from the plug-ins.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "controls/Controls.h"

namespace sondrell::host {
namespace {

// Calls the command-line parser and the help text directly, without starting the program, and
// compares both with the values of the controls code. Cases pairs each option with a range
// obtained from that code, so a changed range changes the expectation too. Parses turns option
// strings into a full argument list, and the parameterised test feeds it both ends of each range
// and a value just beyond. The remaining tests compare the amounts that different pitch units
// reach, and the mode words and defaults.
struct RangeCase {
    const char* option;
    ValueRange range;  // from the table
    bool whole;        // whole numbers only
};

// Seventeen significant digits bring a double back exactly when parsed. With fewer, a bound and
// its nearest neighbour could print alike, and the test beyond the bound would lose its meaning.
std::string Text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Six significant digits without trailing zeros, the form in which the messages and the help are
// expected to show numbers.
std::string Short(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Puts a program name, the process command and two file names before the options, so only the
// options decide the result. The pointers in argv borrow from the options, which must outlive the
// call.
bool Parses(const std::vector<std::string>& options, Command* command, std::string* error) {
    std::vector<const char*> argv = {"sondrell", "process", "in.wav", "out.wav"};
    for (const std::string& option : options) argv.push_back(option.c_str());
    return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), command, error);
}

ValueRange RowRange(Control control) {
    const ControlInfo& info = InfoOf(control);
    return {static_cast<double>(info.minimum), static_cast<double>(info.maximum)};
}

std::vector<RangeCase> Cases() {
    const ValueRange amounts{kMinAmount, kMaxAmount};
    return {
        {"--semitones", SemitoneRange(Control::Pitch), false},
        {"--cents", CentRange(Control::Pitch), false},
        {"--ratio", FactorRange(Control::Pitch), false},
        {"--pitch", amounts, true},
        {"--timbre-semitones", SemitoneRange(Control::Formant), false},
        {"--timbre-ratio", FactorRange(Control::Formant), false},
        {"--timbre", amounts, true},
        {"--adv", RowRange(Control::AdvancedTune), true},
        {"--gain", kFileGainDb, false},
        {"--normalize", kNormalizePeakDb, false},
    };
}

class OptionRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(OptionRange, IsTheTablesAndTheHelpShowsIt) {
    const RangeCase& c = GetParam();
    const double step = c.whole ? 1.0 : 0.0;
    for (const double bound : {c.range.minimum, c.range.maximum}) {
        Command command;
        std::string error;
        // The value is joined with = because --normalize may also stand without one.
        EXPECT_TRUE(Parses({std::string(c.option) + "=" + Text(bound)}, &command, &error)) << c.option << " " << error;
        const double outside = bound == c.range.minimum ? -1.0 : 1.0;
        // Whole-number options move by 1, so a maximum of 100 is tried with 101. The others move
        // to the next representable double, the smallest step outside the range.
        const double beyond = c.whole ? bound + outside * step : std::nextafter(bound, bound + outside);
        EXPECT_FALSE(Parses({std::string(c.option) + "=" + Text(beyond)}, &command, &error)) << c.option << " " << beyond;
        // Reads the message left by the refused parse just above, so the order of these calls
        // matters.
        EXPECT_NE(error.find("from " + Short(c.range.minimum) + " to " + Short(c.range.maximum)), std::string::npos)
            << error;
    }
    const std::string usage = Usage();
    EXPECT_NE(usage.find(Short(c.range.minimum) + " .. " + Short(c.range.maximum)), std::string::npos) << c.option;
}

INSTANTIATE_TEST_SUITE_P(Table, OptionRange, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<RangeCase>& param) {
                             std::string name;
                             // Skips the two leading dashes and drops the inner ones, as gtest
                             // allows no dashes in test names: --timbre-ratio becomes timbreratio.
                             for (const char* p = param.param.option + 2; *p != 0; ++p)
                                 if (*p != '-') name += *p;
                             return name;
                         });

// The ends of each change's units reach the ends of the amounts, as the
// table's factors do.
TEST(OptionRanges, TheEndsOfEveryUnitAreTheEndsOfTheAmounts) {
    const struct {
        const char* option;
        ValueRange range;
    } units[] = {{"--semitones", SemitoneRange(Control::Pitch)},
                 {"--cents", CentRange(Control::Pitch)},
                 {"--ratio", FactorRange(Control::Pitch)}};
    for (const auto& unit : units) {
        Command low, high;
        std::string error;
        // Option and value are separate arguments here, unlike the joined form above. A failed
        // parse ends the test before the amounts are dereferenced.
        ASSERT_TRUE(Parses({unit.option, Text(unit.range.minimum)}, &low, &error)) << error;
        ASSERT_TRUE(Parses({unit.option, Text(unit.range.maximum)}, &high, &error)) << error;
        // All three units are held to the same amount, the one nearest to the lowest factor, so an
        // end that rounds differently in one unit fails under that option's name.
        EXPECT_EQ(*low.process.pitch.amount, NearestAmount(FactorRange(Control::Pitch).minimum)) << unit.option;
        EXPECT_EQ(*high.process.pitch.amount, NearestAmount(FactorRange(Control::Pitch).maximum)) << unit.option;
    }
}

// Every sound mode the table names is a --quality word giving the table's
// index, and the help's default is the table's default.
TEST(OptionRanges, SoundModesAndDefaultsAreTheTables) {
    for (uint32_t quality = 0; quality < kSoundModeCount; ++quality) {
        const char* word = SoundModeWord(quality);
        // A mode may have no word; its index is skipped, since a null pointer cannot become a
        // std::string.
        if (word == nullptr) continue;
        Command command;
        std::string error;
        ASSERT_TRUE(Parses({"--quality", word}, &command, &error)) << error;
        EXPECT_EQ(*command.process.quality, static_cast<int>(quality)) << word;
    }
    const std::string usage = Usage();
    const ControlInfo& mode = InfoOf(Control::SoundMode);
    EXPECT_NE(usage.find(std::string("(default ") + SoundModeWord(static_cast<uint32_t>(mode.defaultValue)) + ")"),
              std::string::npos);
    const ControlInfo& adv = InfoOf(Control::AdvancedTune);
    // The match includes the column spacing of the help, so realigning that line there means
    // changing this text too.
    EXPECT_NE(usage.find("--adv N         " + Short(adv.minimum) + " .. " + Short(adv.maximum) + " " + adv.unit +
                         " (default " + Short(adv.defaultValue) + "): " + adv.description),
              std::string::npos)
        << usage;
    EXPECT_NE(usage.find("(default " + Short(kDefaultNormalizePeakDb) + ")"), std::string::npos);
}

}  // namespace
}  // namespace sondrell::host
