#pragma once
// Profile-file (INI) preset sections turned into LV2 presets for every
// plug-in of the bundle: the Turtle of a preset bundle that LV2 hosts list.

#include <string>
#include <vector>

#include "live/LiveVoice.h"

namespace sondrell::lv2 {

struct PresetEntry {
    std::string label;  // shown by hosts; the section name
    VoiceControls values;
};

// Reads the five keys and Quality of a section as the module reads them
// (missing keys take the module's defaults, values clamped to their ranges,
// a Quality other than 1, 2 or 3 faithful). False, with a message, when the file
// is unreadable or the section holds none of the keys.
bool ReadIniPreset(const std::string& file, const std::string& section, PresetEntry* entry, std::string* error);

// "Deeper voice" -> "deeper-voice": letters and digits, the rest as dashes.
std::string PresetSlug(const std::string& label);

// Each preset is described once per plug-in, under uriBase + slug + "-mono",
// "-stereo", "-live-mono" or "-live-stereo". uriBase "presets.ttl#" keeps the URIs relative to the bundle.
std::string PresetsTurtle(const std::vector<PresetEntry>& entries, const std::string& uriBase);
// The manifest entries that point hosts at presetsFile.
std::string PresetManifestTurtle(const std::vector<PresetEntry>& entries, const std::string& uriBase,
                                 const std::string& presetsFile);

}  // namespace sondrell::lv2
