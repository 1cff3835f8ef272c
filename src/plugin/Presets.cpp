#include "plugin/Presets.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "platform/ProfileFile.h"
#include "settings/TypedValues.h"

namespace sondrell {
namespace {

struct PresetKey {
    const char* key;
    int32_t EffectInstance::*field;
    int32_t fileDefault;
    int32_t lowest, highest;  // a stored value is clamped to this range
};

constexpr int32_t kAny = INT32_MAX;

// The five keys in their stored order, with the profile-file defaults and
// ranges. The switches take any value (non-zero is on).
constexpr const char* kPresetNames[] = {"Pitch", "Timbre", "Adv", "PitchOn", "TimbreOn"};
constexpr PresetKey kPresetKeys[] = {
    {kPresetNames[0], &EffectInstance::Pitch, 0, -100, 100},
    {kPresetNames[1], &EffectInstance::Timbre, 0, -100, 100},
    {kPresetNames[2], &EffectInstance::Adv, 25, 0, 100},
    {kPresetNames[3], &EffectInstance::PitchOn, 1, -kAny - 1, kAny},
    {kPresetNames[4], &EffectInstance::TimbreOn, 1, -kAny - 1, kAny},
};

// Stored presets may hold anything a hand or another program wrote; the
// chains take amounts only in range (a negative Adv would turn into a huge
// unsigned advanced tune when the stream opens).
void StoreClamped(EffectInstance& instance, const PresetKey& preset, int32_t value) {
    instance.*preset.field = std::clamp(value, preset.lowest, preset.highest);
}
const char kPresetTypes[] = "DWORD DWORD DWORD DWORD DWORD ";

constexpr std::size_t kPresetTextArea = 260;

}  // namespace

void LoadPresetFile(const char* file, const char* section, uint32_t, EffectInstance& instance) {
    if (file == nullptr) return;
    platform::ProfileIntKey keys[std::size(kPresetKeys)];
    for (std::size_t i = 0; i < std::size(kPresetKeys); ++i) keys[i] = {kPresetKeys[i].key, kPresetKeys[i].fileDefault};
    int32_t values[std::size(kPresetKeys)];
    platform::ProfileGetInts(section, keys, std::size(keys), values, file);
    for (std::size_t i = 0; i < std::size(kPresetKeys); ++i) StoreClamped(instance, kPresetKeys[i], values[i]);
}

bool SavePresetFile(const char* file, const char* section, uint32_t, const EffectInstance& instance) {
    if (file == nullptr) return true;
    char texts[std::size(kPresetKeys)][kPresetTextArea];
    platform::ProfileEntry entries[std::size(kPresetKeys)];
    for (std::size_t i = 0; i < std::size(kPresetKeys); ++i) {
        std::snprintf(texts[i], sizeof texts[i], "%i", static_cast<int>(instance.*kPresetKeys[i].field));
        entries[i] = {kPresetKeys[i].key, texts[i]};
    }
    return platform::ProfileWriteStrings(section, entries, std::size(entries), file);
}

void LoadPresetXml(XmlSettingsDocument* document, EffectInstance& instance) {
    // The XML path starts Adv at 40, not at the 25 of construction.
    uint32_t pitch = 0, timbre = 0, adv = 40, pitchOn = 1, timbreOn = 1;
    LoadValues(nullptr, nullptr, nullptr, document, kPresetNames, kPresetTypes, &pitch, &timbre, &adv, &pitchOn,
               &timbreOn);
    const uint32_t loaded[] = {pitch, timbre, adv, pitchOn, timbreOn};
    for (std::size_t i = 0; i < std::size(kPresetKeys); ++i)
        StoreClamped(instance, kPresetKeys[i], static_cast<int32_t>(loaded[i]));
}

int SavePresetXmlDocument(XmlSettingsDocument* document, const EffectInstance& instance) {
    uint32_t pitch = static_cast<uint32_t>(instance.Pitch), timbre = static_cast<uint32_t>(instance.Timbre),
             adv = static_cast<uint32_t>(instance.Adv), pitchOn = static_cast<uint32_t>(instance.PitchOn),
             timbreOn = static_cast<uint32_t>(instance.TimbreOn);
    return SaveValues(nullptr, nullptr, nullptr, document, kPresetNames, kPresetTypes, &pitch, &timbre, &adv,
                      &pitchOn, &timbreOn);
}

}  // namespace sondrell
