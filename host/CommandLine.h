#pragma once
// The sondrell command line: what to run and with which settings. Parsing
// touches no file and no module.

#include <optional>
#include <string>
#include <vector>

namespace sondrell::host {

enum class CommandKind { Help, Version, Info, Process, PresetSave };

// A pitch or timbre change as the user gave it; the amount the module gets.
struct ChangeRequest {
    std::optional<int> amount;  // -100..100, from any of the units
    std::string givenAs;        // "-p -3", "--ratio 1.5", ... for messages
    bool off = false;
};

struct OutputFormat {
    std::string type;      // -t: a file type name (wav, flac, ...); empty: from the name
    int bits = 0;          // -b: 8, 16, 24, 32, 64; 0: as the input or the type's default
    std::string encoding;  // -e: "float", "signed", "unsigned"; empty: as above
};

struct LevelOptions {
    double gainDb = 0.0;                  // --gain
    std::optional<double> normalizeDb;    // --normalize[=dB]: peak level in dBFS
    bool dither = true;                   // -D / --no-dither turns it off
};

// A change of the length (the clean modes only): a tempo, or the output's
// duration, from which each file's ratio follows.
struct TimeRequest {
    std::optional<double> tempo;            // --tempo: speed factor, 0.25..4
    std::optional<double> durationSeconds;  // --duration: the output's length
    std::string givenAs;                    // "--tempo 2", for messages
    bool Given() const { return tempo.has_value() || durationSeconds.has_value(); }
};

struct ProcessOptions {
    std::vector<std::string> inputs;  // files, directories (with -r), or "-"
    std::string output;               // file or "-" (one input), else empty
    std::string outputDirectory;      // -o DIR
    bool recursive = false;
    unsigned jobs = 0;                // 0: the number of cores
    ChangeRequest pitch;
    ChangeRequest timbre;
    std::optional<int> adv;           // 0..100
    std::optional<int> quality;       // the module's Quality key: 0 faithful, 1 clean, 2 clean keeping the formants, 3 live
    TimeRequest time;
    std::string presetFile;           // profile file to load the parameters from
    std::string presetSection;        // its section
    std::string presetXml;            // XML file whose document element holds the parameters
    OutputFormat format;
    LevelOptions level;
    int verbosity = 1;                // 0 quiet, 1 normal, 2 verbose
};

struct Command {
    CommandKind kind = CommandKind::Help;
    std::string modulePath;
    ProcessOptions process;
};

const char* Usage();
// Why a length change cannot run in a sound mode (the module's Quality key),
// naming the clean modes; empty when it can.
std::string TimeChangeRefusal(const TimeRequest& time, int quality);
// False with a message for a command line that cannot run.
bool ParseCommandLine(int argc, const char* const* argv, Command* command, std::string* error);

}  // namespace sondrell::host
