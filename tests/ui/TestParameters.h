#pragma once
// The five parameters a settings window edits, as the tests hold them.

#include <cstdint>

#include "ui/SettingsDialog.h"

namespace sondrell::ui::test {

struct Parameters {
    int32_t pitch = 0;
    int32_t timbre = 0;
    int32_t adv = 25;
    int32_t pitchOn = 1;
    int32_t timbreOn = 1;

    DialogParameters View() { return {&pitch, &timbre, &adv, &pitchOn, &timbreOn}; }
};

}  // namespace sondrell::ui::test
