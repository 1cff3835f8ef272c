#pragma once
// One sound file through the module: read, stream through an instance,
// level, write.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "ModuleExports.h"

namespace sondrell::host {

struct FileJob {
    std::string input;   // path or "-"
    std::string output;  // path or "-"
};

struct FileResult {
    bool ok = false;
    std::string error;                  // why it failed
    std::vector<std::string> warnings;  // clipping, ...
    std::vector<std::string> notes;     // for -v: the encoding chosen, ...
    std::string settings;               // the parameters as applied, for the first file's message
    uint64_t frames = 0;
    unsigned sampleRate = 0;
    unsigned channels = 0;
};

// Called now and then with the share of the file done (0..1).
using ProgressCallback = std::function<void(double)>;

FileResult RenderFile(const ModuleExports& module, const ProcessOptions& options, const FileJob& job,
                      const ProgressCallback& progress);

}  // namespace sondrell::host
