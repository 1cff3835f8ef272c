// The sixth preset key, Quality (the sound mode): read on its own beside the
// five parameters, 0 when missing, written only once it is not 0 or the
// preset already holds it, so that presets of the faithful mode stay as they
// always were.

#include <gtest/gtest.h>

#include <string>

#include "TempDir.h"
#include "plugin/EffectInstance.h"
#include "plugin/Presets.h"
#include "plugin/StreamEngine.h"
#include "settings/XmlSettingsDocument.h"

namespace sondrell {
namespace {

using test::ReadText;
using test::TempDir;
using test::WriteText;

// A section with only the five older keys stands for a preset saved without a sound mode. Pitch is
// checked too, so a load that skipped the whole section could not pass.
TEST(QualityPreset, OldSectionsLoadAsFaithfulAndKeepTheirFive) {
    TempDir dir;
    const std::string file = dir.File("old.ini");
    WriteText(file, "[Voice]\nPitch=50\nTimbre=0\nAdv=25\nPitchOn=1\nTimbreOn=1\n");
    EffectInstance instance;
    // Starts at 2 so that the 0 expected below can only come from the load: a missing key must
    // overwrite the field, not leave it as it was.
    instance.Quality = 2;
    LoadPresetFile(file.c_str(), "Voice", 0, instance);
    EXPECT_EQ(instance.Pitch, 50);
    EXPECT_EQ(instance.Quality, 0);
}

TEST(QualityPreset, ProfileRoundTripAndTheReturnToFaithful) {
    TempDir dir;
    const std::string file = dir.File("quality.ini");
    for (const int32_t quality : {1, 2, 3, 0}) {
        EffectInstance saved;
        saved.Quality = quality;
        SavePresetFile(file.c_str(), "Voice", 0, saved);
        EffectInstance loaded;
        LoadPresetFile(file.c_str(), "Voice", 0, loaded);
        EXPECT_EQ(loaded.Quality, quality);
    }
    // The key stays once written; a section that never had it never gets it.
    EXPECT_NE(ReadText(file).find("Quality=0"), std::string::npos) << ReadText(file);
    const std::string fresh = dir.File("fresh.ini");
    SavePresetFile(fresh.c_str(), "Voice", 0, EffectInstance{});
    EXPECT_EQ(ReadText(fresh).find("Quality"), std::string::npos) << ReadText(fresh);
}

int ChildCount(const XmlSettingsDocument& element) {
    int children = 0;
    for (auto* child = FirstChildElement(element); child != nullptr; child = NextSiblingElement(*child)) ++children;
    return children;
}

TEST(QualityPreset, XmlRoundTripAddsOneChildOnlyWhenNeeded) {
    ElementPtr element(NewElement());
    EffectInstance faithful;
    ASSERT_EQ(SavePresetXmlDocument(element.get(), faithful), 1);
    EXPECT_EQ(ChildCount(*element), 5);
    for (const int32_t quality : {2, 3, 1, 0}) {
        EffectInstance saved;
        saved.Quality = quality;
        ASSERT_EQ(SavePresetXmlDocument(element.get(), saved), 1);
        EXPECT_EQ(ChildCount(*element), 6);
        EffectInstance loaded;
        loaded.Quality = 7;
        LoadPresetXml(element.get(), loaded);
        EXPECT_EQ(loaded.Quality, quality);
    }
    const XmlSettingsDocument* sixth = FirstChildElement(*element);
    for (int i = 0; i < 5; ++i) sixth = NextSiblingElement(*sixth);
    EXPECT_STREQ(TextChars(sixth->name), "Quality");
}

TEST(QualityPreset, TheLiveModeLoadsFromAHandWrittenSectionAndOpensLive) {
    TempDir dir;
    const std::string file = dir.File("live.ini");
    WriteText(file, "[Call]\nPitch=-40\nQuality=3\n\n[Other]\nQuality=4\n");
    EffectInstance instance;
    LoadPresetFile(file.c_str(), "Call", 0, instance);
    EXPECT_EQ(instance.Quality, kQualityLive);
    EXPECT_EQ(instance.Pitch, -40);
    StreamFormat format{};
    format.channelCount = 2;
    format.sampleRate = 48000;
    ASSERT_EQ(StreamOpen(instance, format), 0);
    // The stream's chains run the live mode, and its priming hides exactly
    // their delay, which is short.
    const ChannelProcessor* chain = instance.FirstChain();
    ASSERT_NE(chain, nullptr);
    EXPECT_TRUE(chain->IsLive());
    EXPECT_EQ(chain->PrimingLength(), chain->DelaySamples());
    EXPECT_LE(chain->DelaySamples(), 960u);
    StreamClose(instance);
    // A value beyond the modes is kept as written and sounds faithful.
    LoadPresetFile(file.c_str(), "Other", 0, instance);
    EXPECT_EQ(instance.Quality, 4);
    EXPECT_EQ(QualityOptions(instance.Quality).mode, SoundMode::Faithful);
}

TEST(QualityPreset, ValuesGiveTheChainOptions) {
    struct Case {
        int32_t quality;
        SoundMode mode;
        bool keepFormants;
    };
    for (const Case c : {Case{0, SoundMode::Faithful, false}, Case{1, SoundMode::Clean, false},
                         Case{2, SoundMode::Clean, true}, Case{3, SoundMode::Live, false},
                         Case{4, SoundMode::Faithful, false},
                         Case{-1, SoundMode::Faithful, false}}) {
        const ChainOptions options = QualityOptions(c.quality);
        EXPECT_EQ(options.mode, c.mode) << c.quality;
        EXPECT_EQ(options.keepFormants, c.keepFormants) << c.quality;
    }
}

}  // namespace
}  // namespace sondrell
