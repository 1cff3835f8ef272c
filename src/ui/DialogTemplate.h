#pragma once
// Dialog template 24900, the settings window: its ids and the module's own
// copy of the template, written once for every view. The Windows resource
// script (Sondrell.rc) holds the same template as a resource; the tests hold
// the two to each other.

#include <cstdint>
#include <string>
#include <vector>

namespace sondrell::ui {

constexpr int kSettingsDialogId = 24900;
constexpr int kPitchSliderId = 24901;
constexpr int kTimbreSliderId = 24902;
constexpr int kPitchSwitchId = 24903;
constexpr int kTimbreSwitchId = 24904;
constexpr int kAdvancedTuneSliderId = 24905;
constexpr int kAdvancedTuneTextId = 24906;
constexpr int kAdvancedTuneLabelId = 24907;
constexpr int kUnusedStaticId = 24908;  // never shown, carries no text
constexpr int kPitchLabelId = 24909;
constexpr int kTimbreLabelId = 24910;

// Language of the module's own copy of the template (Russian, 0x0419).
constexpr uint16_t kOwnTemplateLanguage = 1049;

struct DialogControl {
    int id;
    std::string className;  // Win32 window class
    std::string caption;    // UTF-8
    uint32_t style;
    int x, y, width, height;  // dialog units
};

struct DialogTemplate {
    uint32_t style;
    uint32_t extendedStyle;
    int x, y, width, height;  // dialog units
    std::string title;
    int fontPointSize;
    std::string fontName;
    std::vector<DialogControl> controls;  // creation and tab order

    const DialogControl* Control(int id) const;
};

// The module's own copy: captions "Pitch", "Timbre", "Advanced Tune".
const DialogTemplate& OwnDialogTemplate();

}  // namespace sondrell::ui
