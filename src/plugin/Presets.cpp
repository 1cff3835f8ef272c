#include "plugin/Presets.h"

#include <cstdint>
#include <cstdio>

#include "platform/ProfileFile.h"
#include "settings/TypedValues.h"

namespace sondrell {
namespace {

struct PresetKey {
    const char* key;
    int32_t EffectInstance::*field;
    int32_t fileDefault;
};

// The five keys in their stored order, with the profile-file defaults.
constexpr const char* kPresetNames[] = {"Pitch", "Timbre", "Adv", "PitchOn", "TimbreOn"};
constexpr PresetKey kPresetKeys[] = {
    {kPresetNames[0], &EffectInstance::Pitch, 0},   {kPresetNames[1], &EffectInstance::Timbre, 0},
    {kPresetNames[2], &EffectInstance::Adv, 25},    {kPresetNames[3], &EffectInstance::PitchOn, 1},
    {kPresetNames[4], &EffectInstance::TimbreOn, 1},
};
const char kPresetTypes[] = "DWORD DWORD DWORD DWORD DWORD ";

constexpr std::size_t kPresetTextArea = 260;

// The sixth key, the sound mode (EffectInstance::Quality), is read and written
// on its own, outside the five-value list and its type string: files written
// before it load unchanged, a missing key reads as 0 (faithful), and a preset
// gets the key only once it is not faithful, or when it already has it (so
// that a return to faithful is stored too).
const char* const kQualityNames[] = {"Quality"};
const char kQualityTypes[] = "DWORD ";
constexpr int32_t kQualityAbsent = INT32_MIN;  // a value no preset holds

}  // namespace

void LoadPresetFile(const char* file, const char* section, uint32_t, EffectInstance& instance) {
    if (file == nullptr) return;
    for (const PresetKey& preset : kPresetKeys)
        instance.*preset.field = platform::ProfileGetInt(section, preset.key, preset.fileDefault, file);
    instance.Quality = platform::ProfileGetInt(section, kQualityNames[0], 0, file);
}

void SavePresetFile(const char* file, const char* section, uint32_t, const EffectInstance& instance) {
    if (file == nullptr) return;
    for (const PresetKey& preset : kPresetKeys) {
        char text[kPresetTextArea];
        std::snprintf(text, sizeof text, "%i", static_cast<int>(instance.*preset.field));
        platform::ProfileWriteString(section, preset.key, text, file);
    }
    if (instance.Quality != 0 || platform::ProfileGetInt(section, kQualityNames[0], kQualityAbsent, file) != kQualityAbsent) {
        char text[kPresetTextArea];
        std::snprintf(text, sizeof text, "%i", static_cast<int>(instance.Quality));
        platform::ProfileWriteString(section, kQualityNames[0], text, file);
    }
}

void LoadPresetXml(XmlSettingsDocument* document, EffectInstance& instance) {
    // The XML path starts Adv at 40, not at the 25 of construction.
    uint32_t pitch = 0, timbre = 0, adv = 40, pitchOn = 1, timbreOn = 1;
    LoadValues(nullptr, nullptr, nullptr, document, kPresetNames, kPresetTypes, &pitch, &timbre, &adv, &pitchOn,
               &timbreOn);
    instance.Pitch = static_cast<int32_t>(pitch);
    instance.Timbre = static_cast<int32_t>(timbre);
    instance.Adv = static_cast<int32_t>(adv);
    instance.PitchOn = static_cast<int32_t>(pitchOn);
    instance.TimbreOn = static_cast<int32_t>(timbreOn);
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
