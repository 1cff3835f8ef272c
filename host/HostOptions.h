#pragma once
// Command line of the sondrell host, and how its parameters reach the module:
// through a preset, as a host application hands them over.

#include <cstdio>
#include <optional>
#include <string>

#include "ModuleApi.h"

namespace sondrell::host {

enum class CommandKind { Info, Process, PresetSave };

struct ProcessOptions {
    std::string inputPath;
    std::string outputPath;
    std::optional<int> pitch;   // -100..100
    std::optional<int> timbre;  // -100..100
    std::optional<int> adv;     // 0..100
    bool pitchOff = false;
    bool timbreOff = false;
    // The module's sixth preset key Quality: 0 faithful, 1 clean, 2 clean
    // keeping the formants (--quality, --clean, --keep-formants).
    std::optional<int> quality;
    std::string presetFile;     // profile file to load the parameters from
    std::string presetSection;  // its section
    std::string presetXml;      // XML file whose document element holds the parameters
    bool quiet = false;
};

struct Command {
    CommandKind kind = CommandKind::Process;
    std::string modulePath;
    ProcessOptions process;
};

const char* Usage();
// False with an empty error for --help; false with a message for bad input.
bool ParseCommandLine(int argc, char** argv, Command* command, std::string* error);

// A new instance holding the preset (if any) with the command-line options
// applied on top; null with a message on failure.
EffectInstance* CreateInstance(const ModuleApi& api, const ProcessOptions& options, std::string* error);
// Prints the parameters the instance holds, as the module reports them.
void DescribeSettings(const ModuleApi& api, EffectInstance* instance, const ProcessOptions& options, std::FILE* out);
// `preset save`: writes the parameters into a section of a profile file.
bool SavePresetCommand(const ModuleApi& api, const ProcessOptions& options, std::string* error);

}  // namespace sondrell::host
