#include "ui/SettingsDialog.h"

#include <string>

#include "ui/DialogTemplate.h"

namespace sondrell::ui {

namespace {

// In 64 bits: amount + 100 leaves the 32-bit range at its top (a stored
// amount is never range-checked), and the result can exceed it.
int64_t PercentOf(int32_t amount) {
    const int64_t shifted = int64_t{amount} + 100;
    return amount >= 0 ? shifted : shifted / 2 + 50;
}

// "%i %%" of the value.
std::string FormatPercent(int64_t value) { return std::to_string(value) + " %"; }

}  // namespace

SettingsDialog::SettingsDialog(DialogView& dialogView, const DialogParameters& dialogParameters)
    : view(dialogView), parameters(dialogParameters) {}

std::string SettingsDialog::PercentageText(int32_t amount) { return FormatPercent(PercentOf(amount)); }

std::string SettingsDialog::AdvancedTuneText(int32_t amount) { return FormatPercent(amount); }

bool SettingsDialog::OnInitDialog() {
    view.SetTitle(kWindowTitle);
    RefreshSliders();
    view.EnableControl(kAdvancedTuneSliderId, *parameters.timbreOn != 0);
    view.SetSliderRange(kAdvancedTuneSliderId, 0, 100);
    view.SetSliderPosition(kAdvancedTuneSliderId, *parameters.adv);
    view.SetCheck(kPitchSwitchId, *parameters.pitchOn);
    view.SetControlText(kPitchSwitchId, PercentageText(*parameters.pitch));
    view.SetCheck(kTimbreSwitchId, *parameters.timbreOn);
    view.SetControlText(kTimbreSwitchId, PercentageText(*parameters.timbre));
    view.SetControlText(kAdvancedTuneTextId, AdvancedTuneText(*parameters.adv));
    return true;
}

// Positions and enabled states of the pitch and timbre sliders, from the
// parameters as they are now; a switched-off change shows its slider at 0.
void SettingsDialog::RefreshSliders() {
    const bool pitchOn = *parameters.pitchOn != 0;
    view.SetSliderRange(kPitchSliderId, -100, 100);
    view.SetSliderPosition(kPitchSliderId, pitchOn ? *parameters.pitch : 0);
    view.EnableControl(kPitchSliderId, pitchOn);

    const bool timbreOn = *parameters.timbreOn != 0;
    view.SetSliderRange(kTimbreSliderId, -100, 100);
    view.SetSliderPosition(kTimbreSliderId, timbreOn ? *parameters.timbre : 0);
    view.EnableControl(kTimbreSliderId, timbreOn);
}

void SettingsDialog::OnSliderMoved(int scrollCode, int sliderId) {
    switch (sliderId) {
    case kPitchSliderId:
        *parameters.pitch = view.GetSliderPosition(sliderId);
        view.SetControlText(kPitchSwitchId, PercentageText(*parameters.pitch));
        break;
    case kTimbreSliderId:
        *parameters.timbre = view.GetSliderPosition(sliderId);
        view.SetControlText(kTimbreSwitchId, PercentageText(*parameters.timbre));
        break;
    case kAdvancedTuneSliderId:
        *parameters.adv = view.GetSliderPosition(sliderId);
        view.SetControlText(kAdvancedTuneTextId, AdvancedTuneText(*parameters.adv));
        break;
    default:
        return;  // not one of ours: nothing changed, nothing to report
    }
    // While the thumb is dragged the parameter follows it; the host hears of
    // the change once the drag ends (and on line and page steps).
    if (scrollCode != kScrollThumbTrack) view.PostNotification();
}

void SettingsDialog::OnClicked(int controlId) {
    if (controlId == kPitchSwitchId) {
        *parameters.pitchOn = view.GetCheck(kPitchSwitchId);
        view.EnableControl(kPitchSliderId, *parameters.pitchOn != 0);
    } else if (controlId == kTimbreSwitchId) {
        *parameters.timbreOn = view.GetCheck(kTimbreSwitchId);
        view.EnableControl(kTimbreSliderId, *parameters.timbreOn != 0);
        view.EnableControl(kAdvancedTuneSliderId, *parameters.timbreOn != 0);
    } else {
        return;
    }
    view.PostNotification();
}

void SettingsDialog::OnShowWindow(bool shown) {
    if (shown) RefreshSliders();
}

}  // namespace sondrell::ui
