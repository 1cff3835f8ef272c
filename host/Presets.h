#pragma once
// How the command's settings reach the module: through presets, as a host
// application hands them over (Initialize, InitializeXml, LoadPreset), and
// how it reads back what an instance holds (SavePresetXml), all in memory.

#include <cstdio>
#include <string>

#include "CommandLine.h"
#include "ModuleExports.h"

namespace sondrell::host {

// The five parameters of an instance as the module reports them.
struct Parameters {
    int pitch = 0;
    int timbre = 0;
    int adv = 25;
    bool pitchOn = true;
    bool timbreOn = true;
    int quality = 0;  // the sixth key, Quality: 0 faithful, 1 clean, 2 clean keeping the formants, 3 live
};

// A new instance holding the preset (if any) with the command-line changes
// applied on top; null with a message on failure.
EffectInstance* CreateInstance(const ModuleExports& module, const ProcessOptions& options, std::string* error);
// What the instance holds; false when the module does not report it.
bool ReadParameters(const ModuleExports& module, EffectInstance* instance, Parameters* parameters);
// One line: the amounts, the factors they give and, for a raising pitch
// factor, the stretch realised at sampleRate (0: not known yet).
std::string DescribeParameters(const Parameters& parameters, unsigned sampleRate);
// `preset save`: writes the parameters into a section of a profile file.
bool SavePresetCommand(const ModuleExports& module, const ProcessOptions& options, std::string* error);

}  // namespace sondrell::host
