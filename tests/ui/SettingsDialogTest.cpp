/*
 * Runs SettingsDialog without a window, against a RecordingView that stands for the user and the
 * screen at once. Open initialises the dialog; Move and Click then change the recorded control
 * first and call the handler second, which reads the control back through the view. The dialog
 * works through pointers into the fixture's Parameters, so a test writes them directly to play a
 * preset load and reads them to see what was stored. Notifications are only counted. Separate
 * tables check the percentage texts and the built-in template.
 */
#include "ui/SettingsDialog.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "RecordingView.h"
#include "TestParameters.h"
#include "ui/DialogTemplate.h"

namespace sondrell::ui {
namespace {

using test::RecordingView;

// SB_LINEDOWN, SB_THUMBPOSITION, SB_ENDSCROLL: the codes that end a step.
constexpr int kScrollLineDown = 1;
constexpr int kScrollThumbPosition = 4;
constexpr int kScrollEnd = 8;

using test::Parameters;

class SettingsDialogTest : public ::testing::Test {
protected:
    // A failed ASSERT_TRUE leaves only this helper; the calling test goes on.
    void Open() { ASSERT_TRUE(dialog.OnInitDialog()); }
    // The user moves a slider to position with the given scroll code.
    void Move(int sliderId, int position, int scrollCode) {
        // The position has to be in the view before the call: OnSliderMoved gets no position as an
        // argument.
        view.controls[sliderId].position = position;
        dialog.OnSliderMoved(scrollCode, sliderId);
    }
    // The user clicks a check box, which toggles it first.
    void Click(int switchId) {
        view.controls[switchId].check = view.controls[switchId].check != 0 ? 0 : 1;
        dialog.OnClicked(switchId);
    }
    // The map creates an entry for an id nobody has set yet: enabled, position 0, empty text. A
    // mistyped id therefore shows defaults instead of failing by itself.
    const test::RecordedControl& Shown(int id) { return view.controls[id]; }

    Parameters parameters;
    RecordingView view;
    // Has to stay the last member, since it is built from the other two and is destroyed before
    // them.
    SettingsDialog dialog{view, parameters.View()};
};

// The rows below zero fit 50 + (amount + 100) / 2 with the half dropped: -99 gives 50 + 0 and -51
// gives 50 + 24 = 74. From zero up each step is a whole percent, 100 + amount. So -100 halves, 100
// doubles, and -99 shares its text with -100.
TEST(PercentageText, IsTheFactorInPercentTruncated) {
    const struct {
        int32_t amount;
        const char* text;
    } cases[] = {{-100, "50 %"}, {-99, "50 %"}, {-98, "51 %"}, {-51, "74 %"}, {-1, "99 %"},
                 {0, "100 %"},   {1, "101 %"},  {50, "150 %"}, {99, "199 %"}, {100, "200 %"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount);
        EXPECT_EQ(SettingsDialog::PercentageText(c.amount), c.text);
    }
}

// Stored amounts are never range-checked: the text is exact over all 32 bits.
TEST(PercentageText, IsExactForEveryThirtyTwoBitAmount) {
    // Division goes toward zero, so -101 gives 50 + (-1 / 2) = 50, the same text as -100, and only
    // -102 reaches 49. INT32_MAX + 100 is 2147483747, which no longer fits 32 bits, so the sum
    // needs a wider type.
    const struct {
        int32_t amount;
        const char* text;
    } cases[] = {{INT32_MIN, "-1073741724 %"}, {INT32_MIN + 1, "-1073741723 %"}, {-101, "50 %"},
                 {-102, "49 %"},           {101, "201 %"},                     {INT32_MAX - 100, "2147483647 %"},
                 {INT32_MAX, "2147483747 %"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount);
        EXPECT_EQ(SettingsDialog::PercentageText(c.amount), c.text);
    }
}

TEST(PercentageText, AdvancedTuneShowsTheAmount) {
    EXPECT_EQ(SettingsDialog::AdvancedTuneText(0), "0 %");
    EXPECT_EQ(SettingsDialog::AdvancedTuneText(25), "25 %");
    EXPECT_EQ(SettingsDialog::AdvancedTuneText(100), "100 %");
}

TEST_F(SettingsDialogTest, InitialisationShowsTheParameters) {
    // Assigns new values into the same object, so the pointers the dialog already holds stay
    // valid.
    parameters = {-40, 60, 70, 1, 1};
    Open();
    EXPECT_EQ(view.title, "Sondrell_A1BFEAAB_8377_459F_9E5A_9C29AE613751");
    for (int id : {kPitchSliderId, kTimbreSliderId}) {
        EXPECT_EQ(Shown(id).minimum, -100);
        EXPECT_EQ(Shown(id).maximum, 100);
        EXPECT_TRUE(Shown(id).enabled);
    }
    EXPECT_EQ(Shown(kPitchSliderId).position, -40);
    EXPECT_EQ(Shown(kTimbreSliderId).position, 60);
    EXPECT_EQ(Shown(kAdvancedTuneSliderId).minimum, 0);
    EXPECT_EQ(Shown(kAdvancedTuneSliderId).maximum, 100);
    EXPECT_EQ(Shown(kAdvancedTuneSliderId).position, 70);
    EXPECT_TRUE(Shown(kAdvancedTuneSliderId).enabled);
    EXPECT_EQ(Shown(kPitchSwitchId).check, 1);
    EXPECT_EQ(Shown(kTimbreSwitchId).check, 1);
    // -40 is shown as 50 + 60 / 2 = 80, while 60 is shown as 100 + 60 = 160.
    EXPECT_EQ(Shown(kPitchSwitchId).text, "80 %");
    EXPECT_EQ(Shown(kTimbreSwitchId).text, "160 %");
    EXPECT_EQ(Shown(kAdvancedTuneTextId).text, "70 %");
    // Filling the controls must not reach the host as if the user had changed something.
    EXPECT_EQ(view.notifications, 0);
}

TEST_F(SettingsDialogTest, SwitchedOffChangeShowsZeroOnDisabledSliderAndKeepsItsPercentage) {
    parameters = {-60, 30, 40, 0, 0};
    Open();
    EXPECT_EQ(Shown(kPitchSliderId).position, 0);
    EXPECT_FALSE(Shown(kPitchSliderId).enabled);
    EXPECT_EQ(Shown(kPitchSwitchId).check, 0);
    EXPECT_EQ(Shown(kPitchSwitchId).text, "70 %");
    EXPECT_EQ(Shown(kTimbreSliderId).position, 0);
    EXPECT_FALSE(Shown(kTimbreSliderId).enabled);
    EXPECT_EQ(Shown(kTimbreSwitchId).text, "130 %");
    // The advanced-tune slider keeps its position but follows the timbre switch.
    EXPECT_EQ(Shown(kAdvancedTuneSliderId).position, 40);
    EXPECT_FALSE(Shown(kAdvancedTuneSliderId).enabled);
    // The 0 on the slider is for display only; the stored amount has to survive so that it is
    // still there when the switch goes on again.
    EXPECT_EQ(parameters.pitch, -60);
}

TEST_F(SettingsDialogTest, TimbreSwitchEnablesBothTimbreSliders) {
    Open();
    Click(kTimbreSwitchId);
    EXPECT_EQ(parameters.timbreOn, 0);
    EXPECT_FALSE(Shown(kTimbreSliderId).enabled);
    EXPECT_FALSE(Shown(kAdvancedTuneSliderId).enabled);
    EXPECT_TRUE(Shown(kPitchSliderId).enabled);
    EXPECT_EQ(view.notifications, 1);
    Click(kTimbreSwitchId);
    EXPECT_EQ(parameters.timbreOn, 1);
    EXPECT_TRUE(Shown(kTimbreSliderId).enabled);
    EXPECT_TRUE(Shown(kAdvancedTuneSliderId).enabled);
    EXPECT_EQ(view.notifications, 2);
}

TEST_F(SettingsDialogTest, PitchSwitchEnablesOnlyThePitchSliderAndLeavesPositionAndCaption) {
    parameters.pitch = 20;
    Open();
    Click(kPitchSwitchId);
    EXPECT_EQ(parameters.pitchOn, 0);
    EXPECT_FALSE(Shown(kPitchSliderId).enabled);
    EXPECT_TRUE(Shown(kTimbreSliderId).enabled);
    EXPECT_TRUE(Shown(kAdvancedTuneSliderId).enabled);
    // Unlike opening with the switch off, a click leaves the slider where it is instead of showing
    // 0.
    EXPECT_EQ(Shown(kPitchSliderId).position, 20);
    EXPECT_EQ(Shown(kPitchSwitchId).text, "120 %");
    EXPECT_EQ(parameters.pitch, 20);
    EXPECT_EQ(view.notifications, 1);
}

TEST_F(SettingsDialogTest, SliderStoresItsPositionAndShowsThePercentage) {
    Open();
    const struct {
        int sliderId;
        int position;
        // A member pointer lets one loop check whichever parameter the row's slider should write.
        int32_t Parameters::*field;
        int textId;
        const char* text;
    } cases[] = {
        {kTimbreSliderId, -99, &Parameters::timbre, kTimbreSwitchId, "50 %"},
        {kTimbreSliderId, 1, &Parameters::timbre, kTimbreSwitchId, "101 %"},
        {kPitchSliderId, -100, &Parameters::pitch, kPitchSwitchId, "50 %"},
        {kPitchSliderId, 100, &Parameters::pitch, kPitchSwitchId, "200 %"},
        {kAdvancedTuneSliderId, 0, &Parameters::adv, kAdvancedTuneTextId, "0 %"},
        {kAdvancedTuneSliderId, 100, &Parameters::adv, kAdvancedTuneTextId, "100 %"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        // The cases share one dialog and its counter, so each row measures its own increase.
        const int before = view.notifications;
        Move(c.sliderId, c.position, kScrollEnd);
        EXPECT_EQ(parameters.*c.field, c.position);
        EXPECT_EQ(Shown(c.textId).text, c.text);
        EXPECT_EQ(view.notifications, before + 1);
    }
}

TEST_F(SettingsDialogTest, ThumbDragFollowsEveryStepAndNotifiesOnlyAtTheEnd) {
    Open();
    for (int position = 1; position <= 30; ++position) {
        // A tracking step stores and displays at once but holds the notification back.
        Move(kPitchSliderId, position, kScrollThumbTrack);
        ASSERT_EQ(parameters.pitch, position);
        ASSERT_EQ(Shown(kPitchSwitchId).text, SettingsDialog::PercentageText(position));
    }
    EXPECT_EQ(view.notifications, 0);
    Move(kPitchSliderId, 30, kScrollThumbPosition);
    EXPECT_EQ(view.notifications, 1);
    // Each ending code notifies by itself, even when the position has not changed since the last
    // one.
    Move(kPitchSliderId, 30, kScrollEnd);
    EXPECT_EQ(view.notifications, 2);
    Move(kPitchSliderId, 31, kScrollLineDown);
    EXPECT_EQ(parameters.pitch, 31);
    EXPECT_EQ(view.notifications, 3);
}

TEST_F(SettingsDialogTest, ShowingRefreshesOnlyThePitchAndTimbreSliders) {
    Open();
    // The host loads a preset while the window is hidden.
    parameters = {-80, 45, 90, 1, 0};
    dialog.OnShowWindow(false);
    // Hiding refreshes nothing: the slider still has the 0 from Open, not -80.
    EXPECT_EQ(Shown(kPitchSliderId).position, 0);
    dialog.OnShowWindow(true);
    EXPECT_EQ(Shown(kPitchSliderId).position, -80);
    EXPECT_TRUE(Shown(kPitchSliderId).enabled);
    // The new timbre is 45, but its switch is now off, so the refresh shows 0 and disables the
    // slider.
    EXPECT_EQ(Shown(kTimbreSliderId).position, 0);
    EXPECT_FALSE(Shown(kTimbreSliderId).enabled);
    // Not refreshed: the advanced-tune slider, the switches and the texts.
    EXPECT_EQ(Shown(kAdvancedTuneSliderId).position, 25);
    // Still enabled although timbreOn is now 0, because only a click or a new initialisation
    // updates it.
    EXPECT_TRUE(Shown(kAdvancedTuneSliderId).enabled);
    EXPECT_EQ(Shown(kTimbreSwitchId).check, 1);
    EXPECT_EQ(Shown(kPitchSwitchId).text, "100 %");
    EXPECT_EQ(view.notifications, 0);
}

TEST_F(SettingsDialogTest, OtherControlsChangeNothing) {
    Open();
    const Parameters before = parameters;
    // A label and a text field are passed where a switch and a slider belong; the handlers have to
    // ignore ids they do not serve.
    dialog.OnClicked(kPitchLabelId);
    dialog.OnSliderMoved(kScrollEnd, kAdvancedTuneTextId);
    EXPECT_EQ(parameters.pitch, before.pitch);
    EXPECT_EQ(parameters.adv, before.adv);
    EXPECT_EQ(view.notifications, 0);
}

TEST(OwnDialogTemplate, HoldsTheTenControlsInTabOrder) {
    const DialogTemplate& dialog = OwnDialogTemplate();
    EXPECT_EQ(dialog.style, 0x40000040u);
    EXPECT_EQ(dialog.width, 271);
    EXPECT_EQ(dialog.height, 75);
    EXPECT_EQ(dialog.title, "");
    const int order[] = {24901, 24902, 24909, 24910, 24903, 24904, 24907, 24905, 24906, 24908};
    // Fatal on purpose, because the loop indexes controls by the length of order.
    ASSERT_EQ(dialog.controls.size(), std::size(order));
    for (std::size_t i = 0; i < std::size(order); ++i) EXPECT_EQ(dialog.controls[i].id, order[i]);
    EXPECT_EQ(dialog.Control(kPitchLabelId)->caption, "Pitch");
    EXPECT_EQ(dialog.Control(kTimbreLabelId)->caption, "Timbre");
    EXPECT_EQ(dialog.Control(kAdvancedTuneLabelId)->caption, "Advanced Tune");
    EXPECT_EQ(dialog.Control(kUnusedStaticId)->style & 0x10000000u, 0u);  // never visible
    EXPECT_EQ(dialog.Control(12345), nullptr);
}

}  // namespace
}  // namespace sondrell::ui
