/*
 * Holds the layout of the settings window as data: style words and window class names feed one
 * table of controls, which is handed out by reference and searched by control id.
 */
#include "ui/DialogTemplate.h"

namespace sondrell::ui {

namespace {

constexpr uint32_t kDialogStyle = 0x40000040;       // WS_CHILD | DS_SETFONT, hidden, no caption or border
constexpr uint32_t kSliderStyle = 0x50010010;       // visible child, tab stop, TBS_NOTICKS
constexpr uint32_t kTickedSliderStyle = 0x50010011;  // ... plus TBS_AUTOTICKS
constexpr uint32_t kLabelStyle = 0x50020001;        // visible child, WS_GROUP, SS_CENTER
constexpr uint32_t kSwitchStyle = 0x50010203;       // visible child, tab stop, BS_AUTOCHECKBOX, BS_RIGHT
constexpr uint32_t kRightTextStyle = 0x50020002;    // visible child, WS_GROUP, SS_RIGHT
constexpr uint32_t kHiddenStaticStyle = 0x40020000;  // child, WS_GROUP, not visible

const char kTrackbar[] = "msctls_trackbar32";
const char kStatic[] = "Static";
const char kButton[] = "Button";

}  // namespace

// The result points into controls, so it holds only while that vector is unchanged. An id that is
// not in the table gives null.
const DialogControl* DialogTemplate::Control(int id) const {
    for (const DialogControl& control : controls)
        if (control.id == id) return &control;
    return nullptr;
}

const DialogTemplate& OwnDialogTemplate() {
    // Built on the first call and shared by later ones; C++ makes that first construction safe
    // between threads. The sliders share a column: x 65 plus width 157 ends at 222, six units
    // before the switches at 228. SettingsDialog::OnInitDialog fills the empty captions of the
    // switches and of kAdvancedTuneTextId.
    static const DialogTemplate dialog{
        kDialogStyle, 0, 0, 0, 271, 75, "", 8, "MS Sans Serif",
        {
            {kPitchSliderId, kTrackbar, "Slider1", kSliderStyle, 65, 4, 157, 18},
            {kTimbreSliderId, kTrackbar, "Slider2", kTickedSliderStyle, 65, 25, 157, 18},
            {kPitchLabelId, kStatic, "Pitch", kLabelStyle, 10, 9, 40, 8},
            {kTimbreLabelId, kStatic, "Timbre", kLabelStyle, 10, 29, 40, 8},
            {kPitchSwitchId, kButton, "", kSwitchStyle, 228, 9, 36, 8},
            {kTimbreSwitchId, kButton, "", kSwitchStyle, 228, 30, 36, 8},
            {kAdvancedTuneLabelId, kStatic, "Advanced Tune", kLabelStyle, 8, 51, 53, 8},
            {kAdvancedTuneSliderId, kTrackbar, "Slider3", kSliderStyle, 65, 47, 157, 18},
            {kAdvancedTuneTextId, kStatic, "", kRightTextStyle, 225, 51, 32, 10},
            {kUnusedStaticId, kStatic, "", kHiddenStaticStyle, 23, 52, 225, 22},
        }};
    return dialog;
}

}  // namespace sondrell::ui
