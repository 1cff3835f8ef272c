/*
 * Creates effect instances from the command's options, and describes and saves what they hold.
 * Settings are changed by a round trip: the module writes an instance into an empty preset tree,
 * the values are edited in a map with lower-case keys, and a second tree made from that map
 * creates a new instance. ReadSection parses profile files separately, so a section can be checked
 * before the module loads it and after it saves it. An instance returned by CreateInstance is the
 * caller's to free.
 */
#include "Presets.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "PresetTree.h"
#include "controls/MusicalUnits.h"
#include "platform/Utf8Text.h"
#include "plugin/StreamEngine.h"

namespace sondrell::host {

namespace {

// The order matters: KeyValues returns the values in this order and SavePresetCommand lists the
// expected ones in it. Quality is handled apart, as a value that may be absent.
const char* const kPresetKeys[] = {"Pitch", "Timbre", "Adv", "PitchOn", "TimbreOn"};
// A profile file of presets is small; a larger one is not meant for us.
constexpr off_t kMaxProfileBytes = 16 << 20;

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A profile file's bytes as UTF-8 text, read as the module reads them: a
// UTF-8 mark is dropped, and after a UTF-16 mark (FF FE little-endian, FE FF
// big-endian, as Windows editors save such files) the rest is UTF-16 (an odd
// last byte is dropped).
std::string ProfileTextAsUtf8(const std::string& bytes) {
    // rfind from position 0 can match only at the start, so this tests for a prefix.
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) return bytes.substr(3);
    const bool little = bytes.rfind("\xFF\xFE", 0) == 0;
    if (!little && bytes.rfind("\xFE\xFF", 0) != 0) return bytes;
    return platform::ToUtf8(platform::DecodeUtf16(std::string_view(bytes).substr(2), !little));
}

// The key=value lines of one section of a profile file (keys in lower case,
// section matched without regard to case as the module matches it). Reads
// regular files only.
std::map<std::string, std::string> ReadSection(const std::string& path, const std::string& section) {
    std::map<std::string, std::string> values;
    struct stat status {};
    // A missing, irregular or oversized file gives an empty map, the same as an absent section; a
    // caller that must tell them apart has to look at the file first.
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > kMaxProfileBytes)
        return values;
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    std::string text = ProfileTextAsUtf8(content.str());
    // A lone carriage return ends a line too. A CR LF pair becomes two line ends, and the empty
    // line between them has no = and is skipped.
    std::replace(text.begin(), text.end(), '\r', '\n');
    std::istringstream lines(text);
    std::string line;
    bool inside = false;
    const std::string wanted = Lower(section);
    while (std::getline(lines, line)) {
        const std::string trimmed = Trim(line);
        // Each header switches reading on or off, so a section that appears twice is read in both
        // places. In "[ab]" the ] is at 3, and the name is the 2 characters from 1.
        if (!trimmed.empty() && trimmed.front() == '[') {
            const auto close = trimmed.find(']');
            inside = close != std::string::npos && Lower(Trim(trimmed.substr(1, close - 1))) == wanted;
            continue;
        }
        const auto equals = trimmed.find('=');
        if (!inside || equals == std::string::npos) continue;
        // emplace keeps the first value of a repeated key. Only the first = splits: "Pitch = 20"
        // gives pitch and 20, and a value may hold further = signs.
        values.emplace(Lower(Trim(trimmed.substr(0, equals))), Trim(trimmed.substr(equals + 1)));
    }
    return values;
}

bool HasChanges(const ProcessOptions& options) {
    // Asks whether an amount was given, not what it is: an amount of 0 is a change too.
    return options.pitch.amount || options.pitch.off || options.timbre.amount || options.timbre.off || options.adv ||
           options.quality;
}

// What an instance holds, as the module writes it into an element of ours.
bool InstanceValues(const ModuleExports& module, EffectInstance* instance, std::map<std::string, std::string>* values) {
    const PresetTree tree = BuildPresetTree({});
    if (!tree || module.SavePresetXml(tree.get(), instance) != 1) return false;
    *values = PresetTreeValues(*tree);
    return true;
}

// A new instance holding what `instance` holds with the changes applied,
// handed over in an XML element built in memory (no file); null on failure.
EffectInstance* WithChanges(const ModuleExports& module, EffectInstance* instance, const ProcessOptions& options) {
    // The instance passed in stays with the caller, who frees it whether this succeeds or not.
    std::map<std::string, std::string> values;
    if (!InstanceValues(module, instance, &values)) return nullptr;
    auto set = [&](const char* key, int value) { values[key] = std::to_string(value); };
    // An amount also switches its change on, and off comes after it so that it wins: amount 20
    // with off stores pitch 20 and pitchon 0.
    if (options.pitch.amount) set("pitch", *options.pitch.amount);
    if (options.pitch.amount) set("pitchon", 1);
    if (options.pitch.off) set("pitchon", 0);
    if (options.timbre.amount) set("timbre", *options.timbre.amount);
    if (options.timbre.amount) set("timbreon", 1);
    if (options.timbre.off) set("timbreon", 0);
    if (options.adv) set("adv", *options.adv);
    if (options.quality) set("quality", *options.quality);
    std::vector<std::pair<std::string, std::string>> keys;
    for (const char* name : kPresetKeys) {
        const auto found = values.find(Lower(name));
        if (found != values.end()) keys.emplace_back(name, found->second);
    }
    const auto quality = values.find("quality");
    if (quality != values.end()) keys.emplace_back("Quality", quality->second);
    const PresetTree tree = BuildPresetTree(keys);
    EffectInstance* changed = nullptr;
    if (!tree || module.InitializeXml(tree.get(), &changed) != 1) return nullptr;
    return changed;
}

std::vector<std::string> KeyValues(const std::map<std::string, std::string>& section) {
    std::vector<std::string> values;
    for (const char* key : kPresetKeys) {
        const auto found = section.find(Lower(key));
        // The marker for a missing key starts with a control character, so it cannot equal the
        // text of a number and the comparison in SavePresetCommand fails.
        values.push_back(found == section.end() ? std::string("\x01missing") : found->second);
    }
    return values;
}

}  // namespace

EffectInstance* CreateInstance(const ModuleExports& module, const ProcessOptions& options, std::string* error) {
    EffectInstance* instance = nullptr;
    // When both kinds of preset are given, the XML one is used and presetFile is not looked at.
    if (!options.presetXml.empty()) {
        const PresetTree tree = LoadPresetTree(options.presetXml, error);
        if (!tree) return nullptr;
        if (module.InitializeXml(tree.get(), &instance) != 1 || instance == nullptr) {
            *error = "the module could not create an effect instance";
            return nullptr;
        }
    } else {
        if (!options.presetFile.empty()) {
            struct stat status {};
            if (stat(options.presetFile.c_str(), &status) != 0 || access(options.presetFile.c_str(), R_OK) != 0) {
                *error = "cannot read the preset file " + options.presetFile + ": " + std::strerror(errno);
                return nullptr;
            }
            if (!S_ISREG(status.st_mode) || status.st_size > kMaxProfileBytes) {
                *error = "cannot read the preset file " + options.presetFile + ": not a regular file of at most 16 MB";
                return nullptr;
            }
            // The module reads a missing section as its defaults; a user who
            // names a preset that is not there must hear of it.
            const auto section = ReadSection(options.presetFile, options.presetSection);
            if (std::none_of(std::begin(kPresetKeys), std::end(kPresetKeys),
                             [&](const char* key) { return section.count(Lower(key)) > 0; })) {
                *error = "the preset file " + options.presetFile + " has no preset in section [" +
                         options.presetSection + "]";
                return nullptr;
            }
        }
        const char* file = options.presetFile.empty() ? nullptr : options.presetFile.c_str();
        if (module.Initialize(file, options.presetSection.c_str(), 0, &instance) != 1 || instance == nullptr) {
            *error = "the module could not create an effect instance";
            return nullptr;
        }
    }
    // The first instance is not needed once its values are copied, so it is freed on both
    // outcomes. On failure the caller gets null and the message.
    if (HasChanges(options)) {
        EffectInstance* changed = WithChanges(module, instance, options);
        module.Free(instance);
        if (changed == nullptr) *error = "the module could not take the settings";
        return changed;
    }
    return instance;
}

bool ReadParameters(const ModuleExports& module, EffectInstance* instance, Parameters* parameters) {
    std::map<std::string, std::string> values;
    if (!InstanceValues(module, instance, &values)) return false;
    // All five are required before anything is written, so values.at below cannot throw for them,
    // and a false result leaves parameters untouched.
    for (const char* key : kPresetKeys)
        if (values.count(Lower(key)) == 0) return false;
    auto get = [&](const char* key) { return std::atoi(values.at(key).c_str()); };
    parameters->pitch = get("pitch");
    parameters->timbre = get("timbre");
    parameters->adv = get("adv");
    parameters->pitchOn = get("pitchon") != 0;
    parameters->timbreOn = get("timbreon") != 0;
    // Any other stored value plays faithful, as the module reads it.
    const int quality = values.count("quality") != 0 ? get("quality") : 0;
    parameters->quality = quality >= 1 && quality <= 3 ? quality : 0;
    return true;
}

std::string DescribeParameters(const Parameters& parameters, unsigned sampleRate) {
    char text[256];
    // Both calls share the buffer, which works because each returns a string of its own. Pitch
    // amount 20 reads as "pitch 20 (factor 1.2, +3.16 semitones)".
    auto change = [&](const char* what, int amount, bool on, bool raising) {
        if (!on) return std::string(what) + " off";
        const float factor = FactorOfAmount(amount, 1);
        std::snprintf(text, sizeof text, "%s %d (factor %.4g, %+.2f semitones)", what, amount,
                      static_cast<double>(factor), SemitonesOfFactor(static_cast<double>(factor)));
        std::string line = text;
        // The clean mode realises the factor itself.
        if (raising && parameters.quality == 0 && static_cast<double>(factor) > 1.0 && sampleRate > 0) {
            // For factor 1.2 at 44100 Hz the hop 512 / 1.2 is cut to 424, and 512 / 424 prints as
            // 1.2075. Only pitch passes raising as true, so timbre never gets this part.
            std::snprintf(text, sizeof text, " [realised stretch %.4f at %u Hz]",
                          static_cast<double>(RealisedStretch(factor, sampleRate)), sampleRate);
            line += text;
        }
        return line;
    };
    return change("pitch", parameters.pitch, parameters.pitchOn, true) + ", " +
           change("timbre", parameters.timbre, parameters.timbreOn, false) + ", adv " + std::to_string(parameters.adv) +
           (parameters.quality == 1   ? ", clean"
            : parameters.quality == 2 ? ", clean keeping the formants"
            : parameters.quality == 3 ? ", live"
                                      : "");
}

bool SavePresetCommand(const ModuleExports& module, const ProcessOptions& options, std::string* error) {
    const std::string& path = options.presetFile;
    // ReadSection ends a name at the first ] and a line at each line break, so a name holding
    // these could not be found again when the save is checked.
    if (options.presetSection.find_first_of("[]=\r\n") != std::string::npos) {
        *error = "a section name cannot hold [, ], = or a line break: '" + options.presetSection + "'";
        return false;
    }
    EffectInstance* instance = nullptr;
    if (module.Initialize(nullptr, "", 0, &instance) != 1 || instance == nullptr) {
        *error = "the module could not create an effect instance";
        return false;
    }
    if (HasChanges(options)) {
        EffectInstance* changed = WithChanges(module, instance, options);
        module.Free(instance);
        instance = changed;
        if (instance == nullptr) {
            *error = "the module could not take the settings";
            return false;
        }
    }
    // Read now because the instance is freed before the check. If this fails the save still goes
    // ahead, and only the comparison is left out.
    Parameters expected;
    const bool known = ReadParameters(module, instance, &expected);
    // Cleared so that a value left by an earlier call is not taken for the reason, and copied
    // right after the save because Free may change it.
    errno = 0;
    const int saved = module.SavePreset(path.c_str(), options.presetSection.c_str(), 0, instance);
    const int reason = errno;
    module.Free(instance);
    std::string why;
    if (saved != 1) {
        // The module's save replaces the file atomically beside it: what
        // stopped it is the folder or the file (or the disk).
        const auto slash = path.find_last_of('/');
        // "a.ini" gives ".", "/a.ini" gives "/" and "x/a.ini" gives "x".
        const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
        struct stat status {};
        // The causes are tried in order: what stands at the path, then the errno of the save, then
        // the access rights, where the failing call sets errno afresh.
        if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
            why = "not a regular file";
        } else if (reason != 0) {
            why = std::strerror(reason);
        } else if (access(folder.c_str(), W_OK) != 0 || (stat(path.c_str(), &status) == 0 && access(path.c_str(), W_OK) != 0)) {
            why = std::strerror(errno);
        } else {
            why = "the module wrote nothing";
        }
    } else if (known) {
        // A result of 1 is not taken as proof: the file is read again and the five values are
        // compared as text, so a pitch of -12 must stand there as "-12".
        const auto section = ReadSection(path, options.presetSection);
        const std::vector<std::string> wanted = {std::to_string(expected.pitch), std::to_string(expected.timbre),
                                                 std::to_string(expected.adv), expected.pitchOn ? "1" : "0",
                                                 expected.timbreOn ? "1" : "0"};
        if (KeyValues(section) != wanted) why = "the file does not hold the values afterwards";
    }
    if (!why.empty()) {
        *error = "cannot write the preset file " + path + ": " + why;
        return false;
    }
    return true;
}

}  // namespace sondrell::host
