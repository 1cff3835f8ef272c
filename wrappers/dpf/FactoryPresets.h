#pragma once
// The programs: the controls' defaults, then the LV2 bundle's factory
// presets (made from wrappers/lv2/factory-presets.ini by FactoryPresets.cmake),
// in the module's amounts.

#include <cstdint>

#include "controls/Controls.h"

namespace sondrell::dpf {

struct FactoryPreset {
    const char* name;
    int32_t pitch, timbre, adv, pitchOn, timbreOn, quality;
};

// First the defaults: DPF's JACK application and some hosts load program 0
// at the start.
constexpr FactoryPreset kFactoryPresets[] = {
    {"Default", 0, 0, 25, 1, 1, 0},
#include "FactoryPresets.inc"
};
constexpr uint32_t kPresetCount = sizeof kFactoryPresets / sizeof kFactoryPresets[0];

// Sets the voice's four controls of a program; mix, gain and bypass stay.
inline void ApplyPreset(uint32_t index, ControlValues& controls) {
    if (index >= kPresetCount) return;
    const FactoryPreset& preset = kFactoryPresets[index];
    controls[Control::Pitch] = static_cast<float>(SemitonesOfAmount(preset.pitch, preset.pitchOn != 0));
    controls[Control::Formant] = static_cast<float>(SemitonesOfAmount(preset.timbre, preset.timbreOn != 0));
    controls[Control::AdvancedTune] = static_cast<float>(preset.adv);
    controls[Control::SoundMode] =
        preset.quality >= 0 && preset.quality < static_cast<int32_t>(kSoundModeCount) ? static_cast<float>(preset.quality)
                                                                                    : 0.0f;
}

}  // namespace sondrell::dpf
