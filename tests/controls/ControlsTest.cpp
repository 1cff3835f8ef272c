// The controls table (controls/Controls.h): its ranges and defaults, clamping,
// the semitone mapping to the chains' factors and back, the module's amounts
// in semitones, and the texts front ends show.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "controls/Controls.h"
#include "plugin/StreamEngine.h"

namespace sondrell {
namespace {

// Walks the table by index and checks the rules that the other code can lean on: position, range,
// default, symbol and kind must agree with each other.
TEST(ControlsTable, EveryControlIsWellFormed) {
    std::set<std::string> symbols;
    for (uint32_t i = 0; i < kControlCount; ++i) {
        const ControlInfo& info = InfoOf(i);
        SCOPED_TRACE(info.name);
        // An enum value can serve as an index only while each row sits at its own control's
        // number.
        EXPECT_EQ(static_cast<uint32_t>(info.control), i) << "the table is in the order of Control";
        EXPECT_LT(info.minimum, info.maximum);
        EXPECT_GE(info.defaultValue, info.minimum);
        EXPECT_LE(info.defaultValue, info.maximum);
        // Clamping must leave a default untouched, which fails if it lies between two steps.
        EXPECT_EQ(ClampControl(info.control, info.defaultValue), info.defaultValue) << "the default is on a step";
        const std::string symbol = info.symbol;
        // Must hold before symbol[0] is examined; an empty one ends the whole test, not just this
        // control's turn.
        ASSERT_FALSE(symbol.empty());
        EXPECT_TRUE(std::islower(static_cast<unsigned char>(symbol[0])));
        for (char c : symbol) EXPECT_TRUE(std::islower(static_cast<unsigned char>(c)) || std::isdigit(c) || c == '_');
        EXPECT_TRUE(symbols.insert(symbol).second) << "symbols are unique";
        // A step above zero marks the controls that round; a continuous one must not have it.
        EXPECT_EQ(info.step > 0.0f, info.kind != ControlKind::Continuous);
        EXPECT_EQ(info.choices != nullptr, info.kind == ControlKind::Choice);
        if (info.kind == ControlKind::Choice) {
            // Choices are numbered from 0, so the highest value is one less than their count.
            EXPECT_EQ(info.maximum + 1.0f, static_cast<float>(kSoundModeCount));
        }
    }
}

TEST(ControlsTable, ClampsRoundsAndDefaults) {
    struct Case {
        Control control;
        float value, expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Covers both ends of the ranges, rounding to a step and NaN, which no comparison can place
    // within a range and which gives the default, such as 25 for AdvancedTune. SoundMode 2.6
    // rounds to 3, while a Pitch of 3.3 is continuous and stays as it is.
    const Case cases[] = {
        {Control::Pitch, -20.0f, -12.0f},      {Control::Pitch, 3.3f, 3.3f},
        {Control::Pitch, nan, 0.0f},           {Control::Formant, 40.0f, 12.0f},
        {Control::AdvancedTune, 40.4f, 40.0f}, {Control::AdvancedTune, -3.0f, 0.0f},
        {Control::AdvancedTune, nan, 25.0f},   {Control::SoundMode, 2.6f, 3.0f},
        {Control::SoundMode, 9.0f, 3.0f},      {Control::Mix, 101.0f, 100.0f},
        {Control::Mix, nan, 100.0f},           {Control::OutputGain, -100.0f, -30.0f},
        {Control::Bypass, 0.7f, 1.0f},         {Control::Bypass, 0.2f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClampControl(c.control, c.value), c.expected) << InfoOf(c.control).name << " " << c.value;
}

TEST(ControlsTable, SemitonesGiveTheExactFactor) {
    struct Case {
        float semitones;
        float factor;
    };
    // The factor is 2 to the power of semitones / 12, so an octave down is 0.5 and -5 gives
    // 0.749153538.
    const Case cases[] = {{-12.0f, 0.5f}, {12.0f, 2.0f}, {0.0f, 1.0f}, {-5.0f, 0.749153538f}, {7.0f, 1.498307077f}};
    for (const Case& c : cases) {
        ControlValues values;
        values[Control::Pitch] = c.semitones;
        // Given the opposite sign so that swapped pitch and timbre factors would show: for -5,
        // pitch is about 0.7492 and timbre its inverse, about 1.3348.
        values[Control::Formant] = -c.semitones;
        const ChainSettings settings = ChainSettingsOf(values);
        EXPECT_FLOAT_EQ(settings.pitchFactor, c.factor) << c.semitones;
        EXPECT_FLOAT_EQ(settings.timbreFactor, 1.0f / c.factor) << c.semitones;
    }
    // A step of 0.125 is exact in binary, so the loop gathers no error and does reach 12.0.
    for (double s = -12.0; s <= 12.0; s += 0.125) EXPECT_NEAR(SemitonesOfFactor(FactorOfSemitones(s)), s, 1e-12);
}

TEST(ControlsTable, EveryAmountLandsOnTheModulesFactor) {
    // A preset's amount, turned into semitones and stored as a float
    // parameter, must give the chains the very factor the module makes of it.
    for (int32_t amount = -100; amount <= 100; ++amount) {
        for (bool on : {true, false}) {
            ControlValues values;
            // Narrowing to float drops digits of the semitones, and the conversion back to a
            // factor has to make up for that.
            values[Control::Pitch] = static_cast<float>(SemitonesOfAmount(amount, on));
            values[Control::Formant] = static_cast<float>(SemitonesOfAmount(amount, on));
            const ChainSettings settings = ChainSettingsOf(values);
            // Compares for exact equality, not nearness, and stops at the first amount that
            // misses.
            ASSERT_EQ(settings.pitchFactor, FactorOfAmount(amount, on ? 1 : 0)) << amount;
            ASSERT_EQ(settings.timbreFactor, FactorOfAmount(amount, on ? 1 : 0)) << amount;
        }
    }
}

// Ties each SoundMode value to the quality of the same number, so reordering either set breaks
// this test.
TEST(ControlsTable, SoundModesAreTheQualityValues) {
    for (int32_t quality = 0; quality < static_cast<int32_t>(kSoundModeCount); ++quality) {
        ControlValues values;
        values[Control::SoundMode] = static_cast<float>(quality);
        const ChainSettings settings = ChainSettingsOf(values);
        const ChainOptions expected = QualityOptions(quality);
        EXPECT_EQ(settings.options.mode, expected.mode) << quality;
        EXPECT_EQ(settings.options.keepFormants, expected.keepFormants) << quality;
        // Live latency must go with kQualityLive and with no other quality.
        EXPECT_EQ(UsesLiveLatency(values), quality == kQualityLive) << quality;
    }
    ControlValues values;
    values[Control::AdvancedTune] = 40.0f;
    EXPECT_EQ(ChainSettingsOf(values).advancedTune, 40u);
    // Untouched control values must map to default-built settings, so a default changed on one
    // side has to change on the other.
    EXPECT_EQ(ChainSettingsOf(ControlValues()), ChainSettings{}) << "the defaults are the chains' defaults";
}

TEST(ControlsTable, FormatsWhatFrontEndsShow) {
    struct Case {
        Control control;
        float value;
        const char* text;
    };
    // The pitch of 30 shows that values are clamped before they are formatted. The text for -5
    // carries the same amount three ways: semitones, the factor 0.7492 and -500 cents, at 100
    // cents a semitone.
    const Case cases[] = {
        {Control::Pitch, -5.0f, "-5.00 st (x0.7492, -500 cents)"},
        {Control::Formant, 12.0f, "+12.00 st (x2.0000, +1200 cents)"},
        {Control::Pitch, 30.0f, "+12.00 st (x2.0000, +1200 cents)"},
        {Control::SoundMode, 2.0f, "Clean, formants kept"},
        {Control::SoundMode, 3.0f, "Live"},
        {Control::Mix, 80.0f, "80 %"},
        {Control::OutputGain, -6.0f, "-6.0 dB"},
        {Control::Bypass, 1.0f, "on"},
    };
    for (const Case& c : cases) {
        char text[64];
        const std::size_t length = FormatControl(c.control, c.value, text, sizeof text);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(length, std::string(c.text).size());
    }
    char small[6];
    // Six bytes hold five characters and the terminator. The text is cut there, and the result
    // counts what was written, not the length the full text would have.
    EXPECT_EQ(FormatControl(Control::Pitch, -5.0f, small, sizeof small), 5u);
    EXPECT_STREQ(small, "-5.00");
}

TEST(ControlsTable, DecibelsAreAmplitudes) {
    EXPECT_DOUBLE_EQ(GainOfDecibels(0.0), 1.0);
    // Amplitude is 10 to the power of dB / 20, so -6 dB is about 0.501; a power ratio, dividing by
    // 10, would give about 0.251.
    EXPECT_NEAR(GainOfDecibels(-6.0), 0.501187, 1e-6);
    EXPECT_NEAR(GainOfDecibels(20.0), 10.0, 1e-12);
}

}  // namespace
}  // namespace sondrell
