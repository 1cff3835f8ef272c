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

// The sixth key, the sound mode (EffectInstance::Quality), stands outside the
// five-value list and its type string: files written before it load
// unchanged, a missing key reads as 0 (faithful), and a preset gets the key
// only once it is not faithful, or when it already has it (so that a return
// to faithful is stored too).
const char* const kQualityNames[] = {"Quality"};
const char kQualityTypes[] = "DWORD ";
constexpr int32_t kQualityAbsent = INT32_MIN;  // a value no preset holds

}  // namespace

void LoadPresetFile(const char* file, const char* section, uint32_t, EffectInstance& instance) {
    if (file == nullptr) return;
    // The five and Quality in one read of the file.
    constexpr std::size_t kCount = std::size(kPresetKeys) + 1;
    platform::ProfileIntKey keys[kCount];
    for (std::size_t i = 0; i < std::size(kPresetKeys); ++i) keys[i] = {kPresetKeys[i].key, kPresetKeys[i].fileDefault};
    keys[kCount - 1] = {kQualityNames[0], 0};
    int32_t values[kCount];
    platform::ProfileGetInts(section, keys, kCount, values, file);
    for (std::size_t i = 0; i < std::size(kPresetKeys); ++i) StoreClamped(instance, kPresetKeys[i], values[i]);
    instance.Quality = values[kCount - 1];
}

bool SavePresetFile(const char* file, const char* section, uint32_t, const EffectInstance& instance) {
    if (file == nullptr) return true;
    constexpr std::size_t kCount = std::size(kPresetKeys) + 1;
    char texts[kCount][kPresetTextArea];
    platform::ProfileEntry entries[kCount];
    for (std::size_t i = 0; i < std::size(kPresetKeys); ++i) {
        std::snprintf(texts[i], sizeof texts[i], "%i", static_cast<int>(instance.*kPresetKeys[i].field));
        entries[i] = {kPresetKeys[i].key, texts[i]};
    }
    std::size_t count = std::size(kPresetKeys);
    if (instance.Quality != 0 ||
        platform::ProfileGetInt(section, kQualityNames[0], kQualityAbsent, file) != kQualityAbsent) {
        std::snprintf(texts[count], sizeof texts[count], "%i", static_cast<int>(instance.Quality));
        entries[count] = {kQualityNames[0], texts[count]};
        ++count;
    }
    return platform::ProfileWriteStrings(section, entries, count, file);
}

void LoadPresetXml(XmlSettingsDocument* document, EffectInstance& instance) {
    // The XML path starts Adv at 40, not at the 25 of construction.
    uint32_t pitch = 0, timbre = 0, adv = 40, pitchOn = 1, timbreOn = 1;
    LoadValues(nullptr, nullptr, nullptr, document, kPresetNames, kPresetTypes, &pitch, &timbre, &adv, &pitchOn,
               &timbreOn);
    const uint32_t loaded[] = {pitch, timbre, adv, pitchOn, timbreOn};
    for (std::size_t i = 0; i < std::size(kPresetKeys); ++i)
        StoreClamped(instance, kPresetKeys[i], static_cast<int32_t>(loaded[i]));
    uint32_t quality = 0;
    LoadValues(nullptr, nullptr, nullptr, document, kQualityNames, kQualityTypes, &quality);
    instance.Quality = static_cast<int32_t>(quality);
}

int SavePresetXmlDocument(XmlSettingsDocument* document, const EffectInstance& instance) {
    uint32_t pitch = static_cast<uint32_t>(instance.Pitch), timbre = static_cast<uint32_t>(instance.Timbre),
             adv = static_cast<uint32_t>(instance.Adv), pitchOn = static_cast<uint32_t>(instance.PitchOn),
             timbreOn = static_cast<uint32_t>(instance.TimbreOn);
    const int result = SaveValues(nullptr, nullptr, nullptr, document, kPresetNames, kPresetTypes, &pitch, &timbre,
                                  &adv, &pitchOn, &timbreOn);
    auto stored = static_cast<uint32_t>(kQualityAbsent);
    LoadValues(nullptr, nullptr, nullptr, document, kQualityNames, kQualityTypes, &stored);
    if (instance.Quality != 0 || stored != static_cast<uint32_t>(kQualityAbsent)) {
        auto quality = static_cast<uint32_t>(instance.Quality);
        SaveValues(nullptr, nullptr, nullptr, document, kQualityNames, kQualityTypes, &quality);
    }
    return result;
}

}  // namespace sondrell
