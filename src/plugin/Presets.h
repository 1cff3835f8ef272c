#pragma once
// The five parameters stored as presets: a section of a profile file, or the
// child elements of the host's XML settings element.
// [instance thread]

#include <cstdint>

#include "plugin/EffectInstance.h"

namespace sondrell {

// Loaded amounts are clamped to their ranges (Pitch and Timbre -100..100,
// Adv 0..100); the switches keep any value.
//
// Reads Pitch, Timbre, Adv, PitchOn, TimbreOn from the section (defaults 0, 0,
// 25, 1, 1 for missing keys, and for all of them when the file is not a
// readable regular file or the section name is refused), and in the same read
// the sixth key Quality (the sound mode, 0 to 3 as QualityOptions reads it;
// missing 0); a null file changes nothing. The save functions write Quality
// only when it is not 0 or the preset already holds it, so faithful presets
// keep their five keys.
void LoadPresetFile(const char* file, const char* section, uint32_t ignored, EffectInstance& instance);
// Writes the five keys with "%i" in one update of the file (see
// ProfileWriteStrings). False, with the file unchanged, when the section name
// is not one INI line ("[", "]", "=", CR, LF) or the file cannot be written
// (on POSIX also when it is no regular file); a null file writes nothing and
// gives true.
bool SavePresetFile(const char* file, const char* section, uint32_t ignored, const EffectInstance& instance);
// Replaces the five parameters by those the element holds (defaults 0, 0, 40, 1, 1).
void LoadPresetXml(XmlSettingsDocument* document, EffectInstance& instance);
// Writes the five parameters as child elements; returns the writer's result.
int SavePresetXmlDocument(XmlSettingsDocument* document, const EffectInstance& instance);

}  // namespace sondrell
