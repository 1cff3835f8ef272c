/*
 * Turns the arguments of the sondrell command into a Command and carries the chosen parameters
 * into an effect instance of the loaded module. Parsing comes first and touches no module; the
 * functions after it work through a ModuleApi. Command-line options reach an instance by a round
 * trip: the module saves its parameters to a temporary profile file, the host edits that text, and
 * the module loads it back. The same kind of temporary file serves to print what an instance holds
 * and to check what `preset save` wrote.
 */
#include "HostOptions.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "platform/ComScope.h"
#include "platform/posix/AtomicFile.h"
#include "platform/posix/ProfileText.h"
#include "settings/XmlSettingsDocument.h"

namespace sondrell::host {

namespace {

// ReadSection looks for this name in brackets as a literal of its own, so a change here must be
// made there too.
const char kHostSection[] = "sondrell";
// This spelling goes into written files, while ReadSection's map is keyed by the lower-case form.
// Quality is not in the list, so it counts neither as a sign that a preset exists nor in the
// comparison after `preset save`.
const char* const kPresetKeys[] = {"Pitch", "Timbre", "Adv", "PitchOn", "TimbreOn"};

// The five values as they stand in a section of a profile file, read by the
// module's own rules; nothing for a key the section lacks.
std::vector<std::optional<std::string>> PresetValues(const std::string& path, const std::string& section) {
    // An unreadable file gives five empty entries, the same as a missing section. A caller that
    // must tell the two apart checks access first, as CreateInstance does.
    const std::optional<std::string> content = platform::ReadWholeFile(path);
    std::vector<std::optional<std::string>> values;
    for (const char* key : kPresetKeys)
        values.push_back(content ? platform::profile::FindValue(*content, section, key) : std::nullopt);
    return values;
}

// Both limits are included: with -100..100, "-100" passes while "", "5.0" and "101" fail. On
// failure *value keeps what it held.
bool ParseAmount(const std::string& option, const char* text, int low, int high, std::optional<int>* value,
                 std::string* error) {
    // strtol sets errno on overflow but does not clear it on success, so a stale value would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    // end == text means that no number was found, and *end catches trailing text such as the x in
    // "5x". The range is tested on the long, before the narrowing cast.
    if (end == text || *end != '\0' || errno != 0 || parsed < low || parsed > high) {
        *error = option + " takes a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                 ", not '" + text + "'";
        return false;
    }
    *value = static_cast<int>(parsed);
    return true;
}

// An optional that holds 0 counts as given, so --pitch 0 or --quality faithful still replaces a
// value that came from a preset.
bool HasOverrides(const ProcessOptions& options) {
    return options.pitch || options.timbre || options.adv || options.pitchOff || options.timbreOff ||
           options.quality;
}

// A private temporary file name (the file exists, empty).
std::string TemporaryFile() {
    // An empty TMPDIR counts as unset.
    const char* directory = std::getenv("TMPDIR");
    std::string pattern =
        std::string(directory != nullptr && *directory != '\0' ? directory : "/tmp") + "/sondrell-preset-XXXXXX";
    // mkstemp replaces the XXXXXX in place, so it needs a writable buffer with a terminating zero.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) return {};
    // The file stays on disk and holds the name; it is opened again by path later.
    close(fd);
    return name.data();
}

// Owns one temporary file for the length of a scope. An empty path means it could not be created,
// which users must check. Keep it a local: a copy would share the path, and the first of the two
// to go would remove the file for both.
struct TemporaryPreset {
    std::string path = TemporaryFile();
    ~TemporaryPreset() {
        if (!path.empty()) std::remove(path.c_str());
    }
};

// The key=value lines of the host's own section of a profile file the module
// wrote (keys in lower case).
std::map<std::string, std::string> ReadSection(const std::string& path) {
    // A file that cannot be opened gives an empty map, which DescribeSettings treats like a module
    // that reported nothing.
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        // getline leaves the CR of a CR LF line end; kept, it would turn "0" into another string
        // and break the comparisons with "0".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            // Every section line sets the state anew, so keys after the next header are skipped.
            // The 10 characters include the closing bracket: [SONDRELL] matches, [sondrell2] does
            // not.
            inside = strncasecmp(line.c_str(), "[sondrell]", 10) == 0;
            continue;
        }
        const auto equals = line.find('=');
        if (!inside || equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // emplace keeps the first value of a repeated key. The value is all that follows the first
        // equals sign, spaces included.
        values.emplace(key, line.substr(equals + 1));
    }
    return values;
}

// Writes the instance's five parameters, with the options applied, to a
// section of path, as a host that stores presets in profile files would.
bool WriteParameters(const ModuleApi& api, EffectInstance* instance, const ProcessOptions& options,
                     const std::string& path) {
    // The saved values are the base, so a parameter without an option keeps what the instance
    // holds. If nothing was saved, the file ends up with just the given options.
    api.SavePreset(path.c_str(), kHostSection, 0, instance);
    std::map<std::string, std::string> values = ReadSection(path);
    auto set = [&](const char* key, int value) { values[key] = std::to_string(value); };
    // With Pitch=10 saved, --pitch 30 --pitch-off gives Pitch=30 and PitchOn=0: the amount is kept
    // beside the switch.
    if (options.pitch) set("pitch", *options.pitch);
    if (options.timbre) set("timbre", *options.timbre);
    if (options.adv) set("adv", *options.adv);
    // Options can switch a change off but not on, so a preset with PitchOn=0 stays off even when
    // --pitch is given.
    if (options.pitchOff) set("pitchon", 0);
    if (options.timbreOff) set("timbreon", 0);
    if (options.quality) set("quality", *options.quality);
    // ReadSection has closed its stream by now, so the file can be emptied and rewritten as a
    // single section.
    std::ofstream out(path, std::ios::trunc);
    out << "[" << kHostSection << "]\n";
    for (const char* name : kPresetKeys) {
        std::string key = name;
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto found = values.find(key);
        if (found != values.end()) out << name << "=" << found->second << "\n";
    }
    // The sound mode, outside the five (a module that does not know it ignores it).
    const auto quality = values.find("quality");
    if (quality != values.end()) out << "Quality=" << quality->second << "\n";
    // Flushing before the test brings a failed open or write to light here, so the caller does not
    // load a half-written file.
    return static_cast<bool>(out.flush());
}

}  // namespace

const char* Usage() {
    return "usage:\n"
           "  sondrell process IN OUT [--pitch N] [--timbre N] [--adv N] [--pitch-off] [--timbre-off]\n"
           "                          [--clean | --quality faithful|clean] [--keep-formants]\n"
           "                          [--preset FILE.ini --section NAME] [--preset-xml FILE.xml] [--quiet]\n"
           "  sondrell preset save FILE.ini --section NAME [--pitch N] [--timbre N] [--adv N]\n"
           "                          [--pitch-off] [--timbre-off]\n"
           "  sondrell info\n"
           "options:\n"
           "  --pitch N    pitch amount, -100 (an octave down) .. 100 (an octave up); default 0\n"
           "  --timbre N   timbre amount, -100 .. 100 (formants down or up); default 0\n"
           "  --adv N      advanced tune, 0 .. 100: how much of the spectrum the timbre moves; default 25\n"
           "  --pitch-off, --timbre-off   switch a change off\n"
           "  --quality faithful|clean, --clean   the sound mode; default faithful\n"
           "  --keep-formants   clean mode with the formants kept in place while the pitch moves\n"
           "  --module PATH   the module to load (default: the one built beside this program)\n";
}

// Walks the arguments once, storing options as they come and setting the other words aside, so
// options may stand before, between or after the command words. The verb and the rules between
// options are checked afterwards. A repeated amount or path takes the last value. After false,
// *command may be partly filled.
bool ParseCommandLine(int argc, char** argv, Command* command, std::string* error) {
    std::vector<std::string> positional;
    ProcessOptions& options = command->process;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves i past the value, so it is not examined as an option itself. That is how "--pitch
        // -30" works although -30 starts with a dash.
        auto next = [&](const char** value) {
            if (i + 1 >= argc) {
                *error = arg + " needs a value";
                return false;
            }
            *value = argv[++i];
            return true;
        };
        const char* value = nullptr;
        if (arg == "--help" || arg == "-h") {
            // Parsing ends here, so an error in an earlier argument is reported before help is
            // reached, and a later one goes unnoticed.
            error->clear();
            return false;
        } else if (arg == "--pitch") {
            if (!next(&value) || !ParseAmount(arg, value, -100, 100, &options.pitch, error)) return false;
        } else if (arg == "--timbre") {
            if (!next(&value) || !ParseAmount(arg, value, -100, 100, &options.timbre, error)) return false;
        } else if (arg == "--adv") {
            if (!next(&value) || !ParseAmount(arg, value, 0, 100, &options.adv, error)) return false;
        } else if (arg == "--pitch-off") {
            options.pitchOff = true;
        } else if (arg == "--timbre-off") {
            options.timbreOff = true;
        } else if (arg == "--clean" || arg == "--keep-formants") {
            // The condition groups as (keep-formants or already 2) ? 2 : 1. Thus --clean after
            // --keep-formants leaves 2, and the two options give the same result in either order.
            options.quality = arg == "--keep-formants" || options.quality == 2 ? 2 : 1;
        } else if (arg == "--quality") {
            if (!next(&value)) return false;
            const std::string mode = value;
            if (mode != "faithful" && mode != "clean") {
                *error = "--quality takes faithful or clean, not '" + mode + "'";
                return false;
            }
            // faithful resets the mode to 0 whatever came before, while clean keeps an earlier 2.
            // "--keep-formants --quality faithful --clean" goes 2, 0, 1.
            options.quality = mode == "faithful" ? 0 : (options.quality == 2 ? 2 : 1);
        } else if (arg == "--preset") {
            if (!next(&value)) return false;
            options.presetFile = value;
        } else if (arg == "--section") {
            if (!next(&value)) return false;
            options.presetSection = value;
        } else if (arg == "--preset-xml") {
            if (!next(&value)) return false;
            options.presetXml = value;
        } else if (arg == "--module") {
            if (!next(&value)) return false;
            command->modulePath = value;
        } else if (arg == "--quiet" || arg == "-q") {
            options.quiet = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option " + arg;
            return false;
        } else {
            // A lone "-" also lands here, because the option test asks for more than one
            // character.
            positional.push_back(arg);
        }
    }
    if (positional.empty()) {
        *error = "no command given";
        return false;
    }
    const std::string verb = positional[0];
    if (verb == "info" && positional.size() == 1) {
        command->kind = CommandKind::Info;
    } else if (verb == "process" && positional.size() == 3) {
        command->kind = CommandKind::Process;
        options.inputPath = positional[1];
        options.outputPath = positional[2];
        if (options.inputPath == options.outputPath) {
            *error = "the output must not overwrite the input";
            return false;
        }
    } else if (verb == "preset" && positional.size() == 3 && positional[1] == "save") {
        command->kind = CommandKind::PresetSave;
        options.presetFile = positional[2];
        if (options.presetSection.empty()) {
            *error = "preset save needs --section NAME";
            return false;
        }
        // Here presetFile is the file to write, so the checks below, which concern a preset to
        // read, do not apply.
        return true;
    } else {
        *error = "unknown command or wrong number of arguments: " + verb;
        return false;
    }
    // A profile preset is named by file and section together; this check and the next refuse
    // either one alone.
    if (!options.presetFile.empty() && options.presetSection.empty()) {
        *error = "--preset needs --section NAME";
        return false;
    }
    if (options.presetFile.empty() && !options.presetSection.empty()) {
        *error = "--section names a section of a --preset FILE, and none was given";
        return false;
    }
    if (!options.presetFile.empty() && !options.presetXml.empty()) {
        *error = "--preset and --preset-xml cannot be combined";
        return false;
    }
    return true;
}

namespace {

// An instance made by InitializeXml from the document element of the file,
// which the host loads into its own settings tree.
EffectInstance* CreateInstanceFromXml(const ModuleApi& api, const std::string& path, std::string* error) {
    // An exception from building the tree or from the call inside becomes a message and a null
    // result.
    try {
        // Declared before document, so it is destroyed after it and the element is released within
        // the scope.
        const platform::ComScope com;
        const ElementPtr document(NewElement());
        if (!Load(*document, path.c_str())) {
            *error = "cannot load the XML preset " + path + " (missing, unreadable or not well-formed)";
            return nullptr;
        }
        // Any other XML file would read as the defaults without a word.
        if (std::none_of(std::begin(kPresetKeys), std::end(kPresetKeys),
                         [&](const char* key) { return FindChild(*document, key) != nullptr; })) {
            *error = "the XML preset " + path + " holds none of Pitch, Timbre, Adv, PitchOn, TimbreOn";
            return nullptr;
        }
        EffectInstance* instance = nullptr;
        if (api.InitializeXml(document.get(), &instance) != 1 || instance == nullptr) {
            *error = "the module could not create an effect instance";
            return nullptr;
        }
        return instance;
    } catch (const std::exception& failure) {
        *error = "cannot load the XML preset " + path + ": " + failure.what();
        return nullptr;
    }
}

}  // namespace

// The named preset is checked before anything is created, and options are laid on last, so an
// option beats the preset's value. The caller owns the returned instance and ends it with
// api.Free.
EffectInstance* CreateInstance(const ModuleApi& api, const ProcessOptions& options, std::string* error) {
    if (!options.presetFile.empty() && access(options.presetFile.c_str(), R_OK) != 0) {
        *error = "cannot read the preset file " + options.presetFile + ": " + std::strerror(errno);
        return nullptr;
    }
    // The module reads a missing section as its defaults; a user who names a
    // preset that is not there must hear of it.
    if (!options.presetFile.empty()) {
        const auto values = PresetValues(options.presetFile, options.presetSection);
        // One key is enough: a section with just Pitch passes, while one with none of the five is
        // treated as absent.
        if (std::none_of(values.begin(), values.end(), [](const auto& value) { return value.has_value(); })) {
            *error = "the preset file " + options.presetFile + " has no preset in section [" + options.presetSection +
                     "]";
            return nullptr;
        }
    }
    EffectInstance* instance = nullptr;
    if (!options.presetXml.empty()) {
        instance = CreateInstanceFromXml(api, options.presetXml, error);
        if (instance == nullptr) return nullptr;
    } else {
        const char* file = options.presetFile.empty() ? nullptr : options.presetFile.c_str();
        if (api.Initialize(file, options.presetSection.c_str(), 0, &instance) != 1 || instance == nullptr) {
            *error = "the module could not create an effect instance";
            return nullptr;
        }
    }
    if (HasOverrides(options)) {
        // Lives to the end of this block, so the file is removed after LoadPreset has returned.
        TemporaryPreset preset;
        if (preset.path.empty() || !WriteParameters(api, instance, options, preset.path)) {
            // The caller gets null and so has no handle to release the instance by; it must be
            // freed here.
            api.Free(instance);
            *error = "cannot write a temporary preset file";
            return nullptr;
        }
        api.LoadPreset(preset.path.c_str(), kHostSection, 0, instance);
    }
    return instance;
}

// Prints what the module saves for the instance rather than what the options asked for, so the
// line shows the values that arrived. A key missing from the saved section prints as "?".
void DescribeSettings(const ModuleApi& api, EffectInstance* instance, const ProcessOptions& options, std::FILE* out) {
    TemporaryPreset preset;
    if (!preset.path.empty()) api.SavePreset(preset.path.c_str(), kHostSection, 0, instance);
    const auto values = ReadSection(preset.path);
    if (values.empty()) {
        std::fprintf(out, "sondrell: this module does not report its presets; %s\n",
                     HasOverrides(options) || !options.presetFile.empty()
                         ? "the options may not have reached it (it runs with the construction defaults)"
                         : "it runs with the construction defaults");
        return;
    }
    auto get = [&](const char* key) {
        const auto found = values.find(key);
        return found == values.end() ? std::string("?") : found->second;
    };
    // A module that does not write the key is shown like mode 0, without a suffix.
    const std::string quality = values.count("quality") != 0 ? get("quality") : "0";
    // The strings returned by get live until fprintf returns, so their c_str() pointers stay
    // valid. A pitch of 30 with pitchon 0 prints as "pitch 30 (off)".
    std::fprintf(out, "sondrell: pitch %s%s, timbre %s%s, adv %s%s\n", get("pitch").c_str(),
                 get("pitchon") == "0" ? " (off)" : "", get("timbre").c_str(), get("timbreon") == "0" ? " (off)" : "",
                 get("adv").c_str(),
                 quality == "1" ? ", clean" : quality == "2" ? ", clean keeping the formants" : "");
}

// Starts from an instance made without a preset file, applies the options as CreateInstance does,
// and has the module write the target.
bool SavePresetCommand(const ModuleApi& api, const ProcessOptions& options, std::string* error) {
    EffectInstance* instance = nullptr;
    if (api.Initialize(nullptr, "", 0, &instance) != 1 || instance == nullptr) {
        *error = "the module could not create an effect instance";
        return false;
    }
    // SavePreset reports nothing: afterwards the section must hold what the
    // module writes for this instance into a file of the host's own.
    TemporaryPreset expected;
    bool ok = !expected.path.empty();
    if (ok && HasOverrides(options)) {
        ok = WriteParameters(api, instance, options, expected.path);
        if (ok) api.LoadPreset(expected.path.c_str(), kHostSection, 0, instance);
    }
    if (ok) {
        // Replaces the host's edited text with the module's own, so both sides of the later
        // comparison come from the module and a value it spells differently does not count as a
        // failure.
        api.SavePreset(expected.path.c_str(), kHostSection, 0, instance);
        api.SavePreset(options.presetFile.c_str(), options.presetSection.c_str(), 0, instance);
    }
    // Runs on success and failure alike; the comparison below reads the files and needs no
    // instance.
    api.Free(instance);
    if (!ok) {
        *error = "cannot write a temporary preset file";
        return false;
    }
    // The values are compared key by key as text, and a key present on one side alone counts as a
    // difference.
    if (PresetValues(options.presetFile, options.presetSection) != PresetValues(expected.path, kHostSection)) {
        *error = "cannot write the preset file " + options.presetFile;
        return false;
    }
    return true;
}

}  // namespace sondrell::host
