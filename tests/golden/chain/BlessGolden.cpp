// Regenerates the stored references: writes input.txt and one file per
// setting into the directory given. Run by scripts/bless-golden.sh.

#include <cstdio>
#include <string>

#include "GoldenChain.h"

// Writes the input first, then each case in table order, and returns 1 at the first failure. Files
// written before that point stay, so a failed run can leave a mix of new and old references.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s REFERENCE_DIR\n", argv[0]);
        return 1;
    }
    const std::string directory = argv[1];
    sondrell::host::ModuleApi api;
    std::string error;
    if (!sondrell::host::LoadModule(SONDRELL_MODULE_PATH, argv[0], &api, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // This one vector is both stored and fed to every case, which keeps input.txt consistent with
    // the outputs.
    const std::vector<float> input = sondrell::golden::VoiceSignal();
    if (!sondrell::golden::WriteSamples(directory + "/input.txt", sondrell::golden::InputHeader(), input)) {
        std::fprintf(stderr, "cannot write %s/input.txt\n", directory.c_str());
        return 1;
    }
    for (const sondrell::golden::GoldenCase& setting : sondrell::golden::kGoldenCases) {
        std::vector<float> output;
        const std::string path = directory + "/" + setting.name + ".txt";
        // Short-circuiting means a reference is written only after its case was processed
        // successfully. All cases pass the same bless.ini path.
        if (!sondrell::golden::Process(api, setting, input, directory + "/bless.ini", &output, &error) ||
            !sondrell::golden::WriteSamples(path, sondrell::golden::CaseHeader(setting), output)) {
            // An empty error is reported as a failed write.
            std::fprintf(stderr, "%s: %s\n", setting.name, error.empty() ? "cannot write" : error.c_str());
            return 1;
        }
        std::printf("%s: %zu samples\n", path.c_str(), output.size());
    }
    return 0;
}
