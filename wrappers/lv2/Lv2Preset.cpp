/*
 * Reads a voice preset from a section of an INI file and writes presets as Turtle, the text format
 * of LV2 bundles. ReadIniPreset fills a PresetEntry with values already brought into range;
 * PresetsTurtle and PresetManifestTurtle then write it once for each kind of plug-in. Both take
 * the subject from PresetHead, so the manifest and the presets file name the same URIs as long as
 * they get the same entries and base.
 */
#include "Lv2Preset.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <sstream>

#include "SondrellLv2.h"
#include "platform/ProfileFile.h"
#include "controls/Controls.h"
#include "plugin/StreamEngine.h"

namespace sondrell::lv2 {

namespace {
// Links a key of the INI file to the port it sets, with the range and the value used when the key
// is missing.
struct Key {
    const char* name;
    const char* symbol;  // of the plug-ins' control port
    int32_t minimum, maximum, fallback;
};
// The rows are looked up by the indices kPitch to kQuality, so their order must follow those.
constexpr Key kKeys[kPresetKeyCount] = {
    {"Pitch", "pitch", -100, 100, 0},  {"Timbre", "timbre", -100, 100, 0}, {"Adv", "advanced_tune", 0, 100, 25},
    {"PitchOn", "pitch_on", 0, 1, 1}, {"TimbreOn", "timbre_on", 0, 1, 1},   {"Quality", "quality", 0, 3, 0},
};

// A key's value as the module takes it: clamped, except Quality, whose
// values other than 1, 2 and 3 are the faithful mode (0).
int32_t Taken(uint32_t index, int32_t value) {
    if (index == kQuality) return QualityOptions(value).mode == SoundMode::Faithful ? kQualityFaithful : value;
    return std::clamp(value, kKeys[index].minimum, kKeys[index].maximum);
}

// The switches become 0 or 1, as ports hold numbers; the default case serves kQuality.
int32_t ValueOf(const VoiceControls& values, uint32_t index) {
    switch (index) {
    case kPitch: return values.pitch;
    case kTimbre: return values.timbre;
    case kAdvancedTune: return values.advancedTune;
    case kPitchOn: return values.pitchOn ? 1 : 0;
    case kTimbreOn: return values.timbreOn ? 1 : 0;
    default: return values.quality;
    }
}

// A Turtle string in double quotes cannot hold a bare quote, backslash or line break, so the first
// two get a backslash in front and a line break becomes a backslash and an n.
std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// By PluginKind. On the live pair a preset's sound mode is heard as the live mode.
const char* const kPluginSuffixes[kPluginKindCount] = {"-mono", "-stereo", "-live-mono", "-live-stereo"};
const char* const kPluginUris[kPluginKindCount] = {kMonoUri, kStereoUri, kLiveMonoUri, kLiveStereoUri};

// "<uri>\n    a pset:Preset ;\n    lv2:appliesTo <plugin> ;\n" of one preset.
void PresetHead(std::ostringstream& out, const std::string& uriBase, const PresetEntry& entry, uint32_t plugin) {
    // The suffix gives each kind of plug-in its own URI for the same preset. The statement is left
    // open after a semicolon: the caller must add more and end it with a full stop.
    out << "<" << uriBase << PresetSlug(entry.label) << kPluginSuffixes[plugin] << ">\n"
        << "    a pset:Preset ;\n"
        << "    lv2:appliesTo <" << kPluginUris[plugin] << "> ;\n";
}

const char kPrefixes[] =
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n\n";
}  // namespace

// On failure this returns false, sets error and leaves entry as it was; both pointers must be
// valid.
bool ReadIniPreset(const std::string& file, const std::string& section, PresetEntry* entry, std::string* error) {
    // The file is opened only to report one that cannot be read, because reading a key just gives
    // back the default.
    std::FILE* probe = std::fopen(file.c_str(), "rb");
    if (probe == nullptr) {
        *error = "cannot read " + file;
        return false;
    }
    std::fclose(probe);
    int32_t read[kPresetKeyCount];
    bool any = false;
    for (uint32_t i = 0; i < kPresetKeyCount; ++i) {
        // A key is missing when two different defaults both come back.
        const int32_t low = platform::ProfileGetInt(section.c_str(), kKeys[i].name, INT32_MIN, file.c_str());
        const int32_t high = platform::ProfileGetInt(section.c_str(), kKeys[i].name, INT32_MAX, file.c_str());
        const bool missing = low == INT32_MIN && high == INT32_MAX;
        any = any || !missing;
        // A Pitch of 250 becomes 100, while a missing Adv becomes 25. One key found is enough for
        // a preset.
        read[i] = missing ? kKeys[i].fallback : Taken(i, low);
    }
    if (!any) {
        *error = "section [" + section + "] of " + file + " holds none of Pitch, Timbre, Adv, PitchOn, TimbreOn, Quality";
        return false;
    }
    entry->label = section;
    entry->values.pitch = read[kPitch];
    entry->values.timbre = read[kTimbre];
    entry->values.advancedTune = read[kAdvancedTune];
    entry->values.pitchOn = read[kPitchOn] != 0;
    entry->values.timbreOn = read[kTimbreOn] != 0;
    entry->values.quality = read[kQuality];
    return true;
}

// Lower-cases ASCII letters, keeps digits, and turns each run of other bytes into one hyphen, with
// none at either end: "Deep Voice (2)" gives deep-voice-2. Non-ASCII letters count as separators,
// and a label with nothing usable gives "preset".
std::string PresetSlug(const std::string& label) {
    std::string slug;
    for (const char c : label) {
        // The cast matters: the character functions are undefined for negative values, which a
        // plain char may hold.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 && byte < 0x80) {
            slug += static_cast<char>(std::tolower(byte));
        } else if (!slug.empty() && slug.back() != '-') {
            slug += '-';
        }
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    return slug.empty() ? "preset" : slug;
}

// Each preset sets the six table ports and both semitone ports, as an LV2 host leaves ports that a
// preset does not name unchanged.
std::string PresetsTurtle(const std::vector<PresetEntry>& entries, const std::string& uriBase) {
    std::ostringstream out;
    out << kPrefixes;
    for (const PresetEntry& entry : entries) {
        for (uint32_t plugin = 0; plugin < kPluginKindCount; ++plugin) {
            PresetHead(out, uriBase, entry, plugin);
            out << "    rdfs:label \"" << Escaped(entry.label) << "\" ;\n"
                << "    lv2:port";
            for (uint32_t i = 0; i < kPresetKeyCount; ++i) {
                out << (i == 0 ? " [\n" : " , [\n") << "        lv2:symbol \"" << kKeys[i].symbol << "\" ;\n"
                    << "        pset:value " << ValueOf(entry.values, i) << ".0\n    ]";
            }
            // The same setting in semitones (exactly the amount's factor), so
            // that the preset wins over semitones moved before it.
            const double semitones[2] = {SemitonesOfAmount(entry.values.pitch, entry.values.pitchOn),
                                         SemitonesOfAmount(entry.values.timbre, entry.values.timbreOn)};
            for (uint32_t i = 0; i < 2; ++i) {
                char value[32];
                // Nine significant digits bring back the same float when read. The value is
                // written as a typed string because %g may give "3" or an exponent, which bare
                // Turtle would read as another number type.
                std::snprintf(value, sizeof value, "%.9g", static_cast<double>(static_cast<float>(semitones[i])));
                out << " , [\n        lv2:symbol \"" << (i == 0 ? "semitones" : "formant_semitones") << "\" ;\n"
                    << "        pset:value \"" << value << "\"^^xsd:float\n    ]";
            }
            out << " .\n\n";
        }
    }
    return out.str();
}

// Writes only what a host needs to list the presets; seeAlso points to the file with the port
// values, which it loads when needed. presetsFile is written as given, so a plain file name is
// taken relative to the manifest.
std::string PresetManifestTurtle(const std::vector<PresetEntry>& entries, const std::string& uriBase,
                                 const std::string& presetsFile) {
    std::ostringstream out;
    out << kPrefixes;
    for (const PresetEntry& entry : entries) {
        for (uint32_t plugin = 0; plugin < kPluginKindCount; ++plugin) {
            PresetHead(out, uriBase, entry, plugin);
            out << "    rdfs:seeAlso <" << presetsFile << "> .\n\n";
        }
    }
    return out.str();
}

}  // namespace sondrell::lv2
