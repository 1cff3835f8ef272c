// sondrell-lv2-preset: INI preset sections to an LV2 preset bundle.
//
//   sondrell-lv2-preset FILE.ini SECTION [SECTION...] --bundle DIR.lv2
//                       [--uri-base URI] [--manifest-name NAME]
//
// Writes DIR/manifest.ttl (or NAME) and DIR/presets.ttl, one preset per
// section for the mono and the stereo plug-in. Copied into ~/.lv2, the
// bundle's presets appear in every LV2 host's preset list.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Lv2Preset.h"

namespace {

int Fail(const std::string& message) {
    std::fprintf(stderr, "sondrell-lv2-preset: %s\n", message.c_str());
    return 1;
}

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a full disk shows in the stream state tested next; left to
    // the destructor, the error would go unseen.
    out.close();
    return static_cast<bool>(out);
}

const char kUsage[] =
    "usage: sondrell-lv2-preset FILE.ini SECTION [SECTION...] --bundle DIR.lv2 [--uri-base URI] "
    "[--manifest-name NAME]";

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    std::string bundle;
    // Names the presets file written below, so the two have to change together.
    std::string uriBase = "presets.ttl#";
    std::string manifestName = "manifest.ttl";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // An option in last place has no value and falls through to the "--" test, which reports
        // it as incomplete.
        const bool hasValue = i + 1 < argc;
        if (argument == "--bundle" && hasValue) {
            bundle = argv[++i];
        } else if (argument == "--uri-base" && hasValue) {
            uriBase = argv[++i];
        } else if (argument == "--manifest-name" && hasValue) {
            manifestName = argv[++i];
        } else if (argument == "-h" || argument == "--help") {
            std::puts(kUsage);
            return 0;
        } else if (argument.rfind("--", 0) == 0) {
            return Fail("unknown or incomplete option " + argument + "\n" + kUsage);
        } else {
            // The INI file comes first and the sections follow. An argument with a single dash,
            // such as "-x", also lands here.
            positional.push_back(argument);
        }
    }
    if (positional.size() < 2 || bundle.empty()) return Fail(kUsage);

    std::vector<sondrell::lv2::PresetEntry> entries;
    // All sections are read before anything is written, so one bad section leaves the disk
    // untouched.
    for (std::size_t i = 1; i < positional.size(); ++i) {
        sondrell::lv2::PresetEntry entry;
        std::string error;
        if (!sondrell::lv2::ReadIniPreset(positional[0], positional[i], &entry, &error)) return Fail(error);
        entries.push_back(entry);
    }
    // An existing bundle is reused and its files replaced; parent directories are not created.
    // EEXIST also comes back for a plain file of that name, and then the first write fails.
    if (mkdir(bundle.c_str(), 0755) != 0 && errno != EEXIST) return Fail("cannot create " + bundle + ": " + std::strerror(errno));
    const std::string presets = bundle + "/presets.ttl";
    const std::string manifest = bundle + "/" + manifestName;
    // The presets go first, so a failure here leaves no new manifest pointing at them.
    if (!WriteText(presets, sondrell::lv2::PresetsTurtle(entries, uriBase))) return Fail("cannot write " + presets);
    if (!WriteText(manifest, sondrell::lv2::PresetManifestTurtle(entries, uriBase, "presets.ttl")))
        return Fail("cannot write " + manifest);
    return 0;
}
