#pragma once
// The five parameters stored as presets: a section of a profile file, or the
// child elements of the host's XML settings element.
// [instance thread]

#include <cstdint>

#include "plugin/EffectInstance.h"

namespace sondrell {

// Reads Pitch, Timbre, Adv, PitchOn, TimbreOn from the section (defaults 0, 0,
// 25, 1, 1 for missing keys); a null file changes nothing.
void LoadPresetFile(const char* file, const char* section, uint32_t ignored, EffectInstance& instance);
// Writes the five keys with "%i"; a null file writes nothing.
void SavePresetFile(const char* file, const char* section, uint32_t ignored, const EffectInstance& instance);
// Replaces the five parameters by those the element holds (defaults 0, 0, 40, 1, 1).
void LoadPresetXml(XmlSettingsDocument* document, EffectInstance& instance);
// Writes the five parameters as child elements; returns the writer's result.
int SavePresetXmlDocument(XmlSettingsDocument* document, const EffectInstance& instance);

}  // namespace sondrell
