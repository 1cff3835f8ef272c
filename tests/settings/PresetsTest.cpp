// The five preset parameters in a profile-file section and in the host's XML
// element.

#include <gtest/gtest.h>

#include <string>

#include "TempDir.h"
#include "platform/ProfileFile.h"
#include "plugin/EffectInstance.h"
#include "plugin/Presets.h"
#include "settings/XmlSettingsDocument.h"

namespace sondrell {
namespace {

using test::ReadText;
using test::TempDir;
using test::WriteText;

struct Parameters {
    int32_t pitch, timbre, adv, pitchOn, timbreOn;
};

void Put(EffectInstance& instance, const Parameters& p) {
    instance.Pitch = p.pitch;
    instance.Timbre = p.timbre;
    instance.Adv = p.adv;
    instance.PitchOn = p.pitchOn;
    instance.TimbreOn = p.timbreOn;
}

void ExpectParameters(const EffectInstance& instance, const Parameters& p) {
    EXPECT_EQ(instance.Pitch, p.pitch);
    EXPECT_EQ(instance.Timbre, p.timbre);
    EXPECT_EQ(instance.Adv, p.adv);
    EXPECT_EQ(instance.PitchOn, p.pitchOn);
    EXPECT_EQ(instance.TimbreOn, p.timbreOn);
}

constexpr Parameters kOdd{-77, 55, 3, 0, 0};

TEST(ProfilePresets, NullFileChangesAndWritesNothing) {
    TempDir dir;
    EffectInstance instance;
    Put(instance, kOdd);
    LoadPresetFile(nullptr, "Any", 0, instance);
    ExpectParameters(instance, kOdd);
    SavePresetFile(nullptr, "Any", 0, instance);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

struct MissingCase {
    const char* content;  // null: no file
    const char* section;
};

class ProfileMissingTest : public ::testing::TestWithParam<MissingCase> {};

TEST_P(ProfileMissingTest, EveryFieldGetsItsDefault) {
    TempDir dir;
    const std::string file = dir.File("presets.ini");
    if (GetParam().content != nullptr) WriteText(file, GetParam().content);
    EffectInstance instance;
    Put(instance, kOdd);
    LoadPresetFile(file.c_str(), GetParam().section, 0, instance);
    ExpectParameters(instance, {0, 0, 25, 1, 1});
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileMissingTest,
                         ::testing::Values(MissingCase{nullptr, "Voice"},
                                           MissingCase{"[Other]\nPitch=5\nAdv=90\n", "Voice"},
                                           MissingCase{"[Voice]\n; nothing yet\n", "Voice"}));

TEST(ProfilePresets, PartialSectionMixesValuesAndDefaults) {
    TempDir dir;
    const std::string file = dir.File("partial.ini");
    WriteText(file, "[Voice]\nadv=70\nTIMBRE=-12\n");
    EffectInstance instance;
    Put(instance, kOdd);
    LoadPresetFile(file.c_str(), "voice", 0, instance);
    ExpectParameters(instance, {0, -12, 70, 1, 1});
}

class ProfileRoundTripTest : public ::testing::TestWithParam<Parameters> {};

TEST_P(ProfileRoundTripTest, SaveThenLoadReproducesAllFive) {
    TempDir dir;
    const std::string file = dir.File("round.ini");
    EffectInstance saved;
    Put(saved, GetParam());
    SavePresetFile(file.c_str(), "Preset 1", 0, saved);
    EffectInstance loaded;
    LoadPresetFile(file.c_str(), "Preset 1", 0, loaded);
    ExpectParameters(loaded, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileRoundTripTest,
                         ::testing::Values(Parameters{-30, 12, 25, 1, 1}, Parameters{-100, -100, 0, 0, 0},
                                           Parameters{100, 100, 100, 1, 0}, Parameters{0, 0, 25, 1, 1}));

TEST(ProfilePresets, SaveWritesAllFiveKeysInOrderAsDecimalText) {
    TempDir dir;
    const std::string file = dir.File("text.ini");
    EffectInstance instance;
    Put(instance, {-30, 12, 25, 1, 1});
    SavePresetFile(file.c_str(), "Voice", 0, instance);
    const std::string text = ReadText(file);
    std::size_t position = text.find("[Voice]");
    ASSERT_NE(position, std::string::npos) << text;
    for (const char* line : {"Pitch=-30", "Timbre=12", "Adv=25", "PitchOn=1", "TimbreOn=1"}) {
        const std::size_t found = text.find(line, position);
        ASSERT_NE(found, std::string::npos) << line << " after " << position << " in\n" << text;
        position = found + 1;
    }
#ifndef _WIN32
    EXPECT_EQ(text, "[Voice]\nPitch=-30\nTimbre=12\nAdv=25\nPitchOn=1\nTimbreOn=1\n");
#endif
}

TEST(XmlPresets, EmptyElementGivesTheXmlDefaults) {
    ElementPtr element(NewElement());
    EffectInstance instance;
    Put(instance, kOdd);
    LoadPresetXml(element.get(), instance);
    ExpectParameters(instance, {0, 0, 40, 1, 1});
}

class XmlRoundTripTest : public ::testing::TestWithParam<Parameters> {};

TEST_P(XmlRoundTripTest, SaveThenLoadOnTheSameElementReproducesAllFive) {
    ElementPtr element(NewElement());
    EffectInstance saved;
    Put(saved, GetParam());
    EXPECT_EQ(SavePresetXmlDocument(element.get(), saved), 1);
    EXPECT_EQ(SavePresetXmlDocument(element.get(), saved), 1);  // replaces, adds nothing
    int children = 0;
    for (auto* child = FirstChildElement(*element); child != nullptr; child = NextSiblingElement(*child)) ++children;
    EXPECT_EQ(children, 5);
    EffectInstance loaded;
    LoadPresetXml(element.get(), loaded);
    ExpectParameters(loaded, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, XmlRoundTripTest,
                         ::testing::Values(Parameters{-30, 12, 25, 1, 1}, Parameters{-100, -1, 0, 0, 0},
                                           Parameters{100, 100, 100, 1, 0}));

TEST(XmlPresets, SavedTextsAreSignedDecimal) {
    ElementPtr element(NewElement());
    EffectInstance instance;
    Put(instance, {-30, 12, 40, 0, 1});
    SavePresetXmlDocument(element.get(), instance);
    const char* expected[][2] = {{"Pitch", "-30"}, {"Timbre", "12"}, {"Adv", "40"}, {"PitchOn", "0"}, {"TimbreOn", "1"}};
    const XmlSettingsDocument* child = FirstChildElement(*element);
    for (const auto& pair : expected) {
        ASSERT_NE(child, nullptr);
        EXPECT_STREQ(TextChars(child->name), pair[0]);
        EXPECT_STREQ(TextChars(FindAttribute(*child, "Value")->value), pair[1]);
        child = NextSiblingElement(*child);
    }
}

}  // namespace
}  // namespace sondrell
