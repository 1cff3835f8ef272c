// Language modules as shared libraries exporting SondrellLanguageCaptions.

#include <gtest/gtest.h>

#include <cstdlib>

#include "../TempDirectory.h"
#include "platform/Library.h"
#include "platform/ModuleState.h"
#include "plugin/EffectInstance.h"
#include "ui/SettingsWindow.h"
#include "ui/ModuleStartup.h"
#include "ui/ResourceTemplate.h"

namespace sondrell::ui {
namespace {

// The template must hold all three labels: what Control returns is dereferenced without a check,
// and an unknown id yields null.
void ExpectLabels(const DialogTemplate& dialog, const char* pitch, const char* timbre, const char* advancedTune) {
    EXPECT_EQ(dialog.Control(kPitchLabelId)->caption, pitch);
    EXPECT_EQ(dialog.Control(kTimbreLabelId)->caption, timbre);
    EXPECT_EQ(dialog.Control(kAdvancedTuneLabelId)->caption, advancedTune);
}

TEST(LoadDialogTemplate, OwnResourcesGiveTheOwnCopy) {
    const std::optional<DialogTemplate> dialog = LoadDialogTemplate(platform::OwnResourceModule());
    ASSERT_TRUE(dialog);
    ExpectLabels(*dialog, "Pitch", "Timbre", "Advanced Tune");
}

TEST(LoadDialogTemplate, LanguageModuleGivesItsCaptionsWithTheSameControls) {
    // Declared first, so the library object outlives the handle's use and the template read from
    // it.
    platform::Library library(SONDRELL_TEST_LANGUAGE_MODULE);
    ASSERT_TRUE(library.IsLoaded()) << library.Error();
    const std::optional<DialogTemplate> dialog = LoadDialogTemplate(library.Handle());
    ASSERT_TRUE(dialog);
    ExpectLabels(*dialog, "Высота", "Тембр", "Тонкая настройка");
    const DialogTemplate& own = OwnDialogTemplate();
    // Only the captions may differ from the built-in copy. The sizes have to match before the loop
    // indexes both lists.
    ASSERT_EQ(dialog->controls.size(), own.controls.size());
    for (std::size_t i = 0; i < own.controls.size(); ++i) {
        EXPECT_EQ(dialog->controls[i].id, own.controls[i].id);
        EXPECT_EQ(dialog->controls[i].style, own.controls[i].style);
    }
}

TEST(LoadDialogTemplate, ModuleWithoutCaptionsHoldsNoTemplate) {
    platform::Library library(SONDRELL_TEST_NO_TEMPLATE_MODULE);
    // The load must succeed first; otherwise the empty result would say nothing about the absent
    // captions.
    ASSERT_TRUE(library.IsLoaded()) << library.Error();
    EXPECT_FALSE(LoadDialogTemplate(library.Handle()));
}

// Start-up runs once per process, so each case runs in a child process.
class StartModuleTest : public ::testing::Test {
protected:
    // The threadsafe style runs the test program anew for each EXPECT_EXIT instead of only
    // forking, so the child meets start-up that has not run yet. The result comes back as an exit
    // code, 0 for success.
    static void SetUpTestSuite() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StartModuleTest, WithoutLanguageFileKeepsOwnResources) {
    EXPECT_EXIT(
        {
            test::CurrentTempDirectory directory;
            StartModule();
            std::exit(platform::CurrentResourceModule() == platform::OwnResourceModule() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The second start-up call names a file that does not exist and must not undo the first choice.
// The caption is then read inside a ScopedModuleState, as an export would do it.
TEST_F(StartModuleTest, LanguageModuleBecomesTheResourceModuleOfEveryExport) {
    EXPECT_EXIT(
        {
            test::CurrentTempDirectory directory;
            directory.Write(kLanguageFileName, "<Language Path=\"" SONDRELL_TEST_LANGUAGE_MODULE "\"/>");
            StartModuleWith(kLanguageFileName);
            StartModuleWith("no-such-file.xml");  // once only
            platform::ScopedModuleState exportCall;
            const std::optional<DialogTemplate> dialog = LoadDialogTemplate(platform::CurrentResourceModule());
            std::exit(dialog && dialog->Control(kPitchLabelId)->caption == "Высота" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The parent only has to be a non-null pointer, so the address of an int will do.
TEST_F(StartModuleTest, NoSettingsWindowOnThisPlatform) {
    EXPECT_EXIT(
        {
            test::CurrentTempDirectory directory;
            EffectInstance instance;
            int parent = 0;
            std::exit(CreateSettingsWindowFor(&parent, instance) == nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace sondrell::ui
