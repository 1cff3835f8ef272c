/*
 * Carries the command's settings into a module instance and reads an instance's settings back,
 * with profile files as the medium. CreateInstance initialises from an XML tree, a profile section
 * or no preset at all, then applies command-line changes by a round trip: WriteParameters saves
 * the instance to a temporary file and edits the values, and LoadPreset takes them in.
 * ReadParameters goes one way through such a file, and SavePresetCommand compares two sections to
 * learn whether its save worked. ReadSection is the common parser; its keys are in lower case, so
 * lookups must be too.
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

#include "MusicalUnits.h"
#include "PresetTree.h"
#include "platform/Utf8Text.h"

namespace sondrell::host {

namespace {

const char kHostSection[] = "sondrell";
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
    // A character other than a blank exists here, so the second search finds one as well.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A profile file's bytes as UTF-8 text, read as the module reads them: a
// UTF-8 mark is dropped, and after a UTF-16 mark (FF FE little-endian, FE FF
// big-endian, as Windows editors save such files) the rest is UTF-16 (an odd
// last byte is dropped).
std::string ProfileTextAsUtf8(const std::string& bytes) {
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
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > kMaxProfileBytes)
        return values;
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    std::string text = ProfileTextAsUtf8(content.str());
    // A CR LF pair becomes two line ends; the extra empty line has no = and is skipped. Files with
    // CR alone are split correctly too.
    std::replace(text.begin(), text.end(), '\r', '\n');
    std::istringstream lines(text);
    std::string line;
    bool inside = false;
    const std::string wanted = Lower(section);
    while (std::getline(lines, line)) {
        const std::string trimmed = Trim(line);
        if (!trimmed.empty() && trimmed.front() == '[') {
            const auto close = trimmed.find(']');
            // "[ Sondrell ]" is cut to its inside, trimmed and lowered to "sondrell". A header
            // without ] ends the section before it and opens none.
            inside = close != std::string::npos && Lower(Trim(trimmed.substr(1, close - 1))) == wanted;
            continue;
        }
        const auto equals = trimmed.find('=');
        if (!inside || equals == std::string::npos) continue;
        // emplace keeps the first value of a repeated key, also when the section itself occurs
        // twice. The line is split at its first =, so "a = b=c" gives key "a" and value "b=c".
        values.emplace(Lower(Trim(trimmed.substr(0, equals))), Trim(trimmed.substr(equals + 1)));
    }
    return values;
}

// A private temporary file (it exists, empty), removed with the object.
struct TemporaryPreset {
    TemporaryPreset() {
        const char* directory = std::getenv("TMPDIR");
        std::string pattern = std::string(directory != nullptr && *directory != '\0' ? directory : "/tmp") +
                              "/sondrell-preset-XXXXXX";
        // mkstemp writes the chosen name over the X's, so it needs a writable copy with its own
        // terminator.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = mkstemp(name.data());
        // path stays empty on failure. Users of the object must test it, and the destructor then
        // has nothing to remove.
        if (fd < 0) return;
        close(fd);
        path = name.data();
    }
    ~TemporaryPreset() {
        if (!path.empty()) std::remove(path.c_str());
    }
    TemporaryPreset(const TemporaryPreset&) = delete;
    TemporaryPreset& operator=(const TemporaryPreset&) = delete;
    std::string path;
};

// Tests whether an option is present, not its value: an adv of 0 is still a change. Without
// changes the callers skip WriteParameters and LoadPreset.
bool HasChanges(const ProcessOptions& options) {
    return options.pitch.amount || options.pitch.off || options.timbre.amount || options.timbre.off || options.adv ||
           options.quality;
}

// Writes the instance's five parameters, with the changes applied, to the
// host's section of path, as a host that stores presets in profile files would.
bool WriteParameters(const ModuleExports& module, EffectInstance* instance, const ProcessOptions& options,
                     const std::string& path) {
    // Saving first supplies the values that no option changes; without it the rewritten section
    // would lack them.
    module.SavePreset(path.c_str(), kHostSection, 0, instance);
    std::map<std::string, std::string> values = ReadSection(path, kHostSection);
    auto set = [&](const char* key, int value) { values[key] = std::to_string(value); };
    if (options.pitch.amount) set("pitch", *options.pitch.amount);
    if (options.pitch.amount) set("pitchon", 1);
    // Comes after the amount so that off wins when both are given: amount 20 with off stores
    // pitch=20 and pitchon=0.
    if (options.pitch.off) set("pitchon", 0);
    if (options.timbre.amount) set("timbre", *options.timbre.amount);
    if (options.timbre.amount) set("timbreon", 1);
    if (options.timbre.off) set("timbreon", 0);
    if (options.adv) set("adv", *options.adv);
    if (options.quality) set("quality", *options.quality);
    // Truncating drops what the module saved, so the section appears once and holds just the lines
    // written below.
    std::ofstream out(path, std::ios::trunc);
    out << "[" << kHostSection << "]\n";
    for (const char* name : kPresetKeys) {
        const auto found = values.find(Lower(name));
        if (found != values.end()) out << name << "=" << found->second << "\n";
    }
    // The sound mode, beside the five (a module that does not know it ignores it).
    const auto quality = values.find("quality");
    if (quality != values.end()) out << "Quality=" << quality->second << "\n";
    // The flush makes a failed write, such as on a full disk, show up in the result; the
    // destructor would flush without reporting it.
    return static_cast<bool>(out.flush());
}

// Lists the values in the order of kPresetKeys, so that two sections compare equal whatever the
// order of their lines. The marker keeps an absent key distinct from one with an empty value.
std::vector<std::string> KeyValues(const std::map<std::string, std::string>& section) {
    std::vector<std::string> values;
    for (const char* key : kPresetKeys) {
        const auto found = section.find(Lower(key));
        values.push_back(found == section.end() ? std::string("\x01missing") : found->second);
    }
    return values;
}

}  // namespace

// The caller owns the returned instance and must release it with module.Free. Each null return has
// set error.
EffectInstance* CreateInstance(const ModuleExports& module, const ProcessOptions& options, std::string* error) {
    EffectInstance* instance = nullptr;
    if (!options.presetXml.empty()) {
        // The tree is destroyed at the end of this block, so the instance must not need it once
        // InitializeXml has returned.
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
            // One of the five keys is enough to count as a preset; a section with Quality alone is
            // refused.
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
    if (HasChanges(options)) {
        TemporaryPreset preset;
        if (preset.path.empty() || !WriteParameters(module, instance, options, preset.path)) {
            // The caller gets null and could not free the instance, so it has to go here.
            module.Free(instance);
            *error = "cannot write a temporary preset file";
            return nullptr;
        }
        // The temporary file is removed when this block ends, so the module has to read it during
        // the call.
        module.LoadPreset(preset.path.c_str(), kHostSection, 0, instance);
    }
    return instance;
}

// Saves the instance to a temporary file and parses that. When false is returned, parameters has
// not been touched.
bool ReadParameters(const ModuleExports& module, EffectInstance* instance, Parameters* parameters) {
    TemporaryPreset preset;
    if (preset.path.empty()) return false;
    module.SavePreset(preset.path.c_str(), kHostSection, 0, instance);
    const auto values = ReadSection(preset.path, kHostSection);
    if (values.size() < 5) return false;
    // atoi gives 0 for text that does not start with a number.
    auto get = [&](const char* key) { return std::atoi(values.at(key).c_str()); };
    parameters->pitch = get("pitch");
    parameters->timbre = get("timbre");
    parameters->adv = get("adv");
    parameters->pitchOn = get("pitchon") != 0;
    parameters->timbreOn = get("timbreon") != 0;
    // Any other stored value plays faithful, as the module reads it.
    const int quality = values.count("quality") != 0 ? get("quality") : 0;
    parameters->quality = quality == 1 || quality == 2 ? quality : 0;
    return true;
}

std::string DescribeParameters(const Parameters& parameters, unsigned sampleRate) {
    char text[256];
    auto change = [&](const char* what, int amount, bool on, bool raising) {
        if (!on) return std::string(what) + " off";
        const float factor = FactorOfAmount(amount);
        std::snprintf(text, sizeof text, "%s %d (factor %.4g, %+.2f semitones)", what, amount,
                      static_cast<double>(factor), SemitonesOfRatio(static_cast<double>(factor)));
        // Copied now, because the stretch below is printed into the same buffer.
        std::string line = text;
        // The clean mode realises the factor itself.
        if (raising && parameters.quality == 0 && static_cast<double>(factor) > 1.0 && sampleRate > 0) {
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
                                      : "");
}

bool SavePresetCommand(const ModuleExports& module, const ProcessOptions& options, std::string* error) {
    EffectInstance* instance = nullptr;
    if (module.Initialize(nullptr, "", 0, &instance) != 1 || instance == nullptr) {
        *error = "the module could not create an effect instance";
        return false;
    }
    // SavePreset reports nothing: afterwards the section must hold what the
    // module writes for this instance into a file of the host's own.
    TemporaryPreset expected;
    bool ok = !expected.path.empty();
    if (ok && HasChanges(options)) {
        ok = WriteParameters(module, instance, options, expected.path);
        if (ok) module.LoadPreset(expected.path.c_str(), kHostSection, 0, instance);
    }
    if (ok) {
        // Replaces what WriteParameters wrote with the module's own output after loading it. Both
        // files then come from the same instance, so a value the module alters on loading is
        // altered alike in both and does not count as a failed save.
        module.SavePreset(expected.path.c_str(), kHostSection, 0, instance);
        module.SavePreset(options.presetFile.c_str(), options.presetSection.c_str(), 0, instance);
    }
    // Both saves are done and the comparison needs just the files, so the instance goes here and
    // no return below has to free it.
    module.Free(instance);
    if (!ok) {
        *error = "cannot write a temporary preset file";
        return false;
    }
    if (KeyValues(ReadSection(options.presetFile, options.presetSection)) !=
        KeyValues(ReadSection(expected.path, kHostSection))) {
        *error = "cannot write the preset file " + options.presetFile;
        return false;
    }
    return true;
}

}  // namespace sondrell::host
