#include "plugin/Presets.h"

// Profile-file and XML presets are not wired to the platform's profile
// functions and the settings tree yet: loading leaves the instance as it is
// (apart from the XML path's starting values), saving writes nothing.
namespace sondrell {

void LoadPresetFile(const char*, const char*, uint32_t, EffectInstance&) {}

void SavePresetFile(const char*, const char*, uint32_t, const EffectInstance&) {}

void LoadPresetXml(XmlSettingsDocument*, EffectInstance& instance) {
    instance.Pitch = 0;
    instance.Timbre = 0;
    instance.Adv = 40;
    instance.PitchOn = 1;
    instance.TimbreOn = 1;
}

int SavePresetXmlDocument(XmlSettingsDocument*, const EffectInstance&) { return 1; }

}  // namespace sondrell
