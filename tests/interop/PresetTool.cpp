// Writes and reads presets with the module's own profile-file code, so a file
// written by one build (Sondrell.so, Sondrell.dll under Wine) can be read by the
// other. Run by PresetInterop.cmake.
//
//   write FILE SECTION pitch timbre adv pitchOn timbreOn
//       Initialize with no file, LoadPreset the five values from a scratch
//       file written here with plain stdio, then SavePreset(FILE, SECTION).
//   read FILE SECTION
//       Initialize(FILE, SECTION), SavePreset into a fresh scratch file and
//       print the lines the module wrote there, as "Key=value" separated by
//       spaces.
//   write-struct FILE SECTION KEY HEX
//   read-struct FILE SECTION KEY SIZE
//       The platform layer's structure encoding (the module has no export for
//       it): writes the bytes given in hex, or reads SIZE bytes and prints them
//       in lowercase hex.
// A SECTION of "-" stands for the empty name (the keys before the first
// section header).
// Exit status: 0 done, 1 usage or failure, 2 read-struct found no valid value.
// Scratch files sit beside FILE (FILE + ".in" / ".out") and are removed.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ModuleApi.h"
#include "platform/ProfileFile.h"

namespace {

constexpr const char* kKeys[] = {"Pitch", "Timbre", "Adv", "PitchOn", "TimbreOn"};
constexpr const char kScratchSection[] = "Scratch";

int Fail(const std::string& message) {
    std::fprintf(stderr, "preset tool: %s\n", message.c_str());
    return 1;
}

struct Instance {
    const sondrell::host::ModuleApi& api;
    EffectInstance* instance = nullptr;
    ~Instance() {
        if (instance != nullptr) api.Free(instance);
    }
};

int Write(const sondrell::host::ModuleApi& api, const std::string& file, const char* section, char** values) {
    const std::string scratch = file + ".in";
    std::FILE* out = std::fopen(scratch.c_str(), "w");
    if (out == nullptr) return Fail("cannot create " + scratch);
    std::fprintf(out, "[%s]\n", kScratchSection);
    for (int i = 0; i < 5; ++i) std::fprintf(out, "%s=%s\n", kKeys[i], values[i]);
    std::fclose(out);

    Instance instance{api};
    api.Initialize(nullptr, nullptr, 0, &instance.instance);
    api.LoadPreset(scratch.c_str(), kScratchSection, 0, instance.instance);
    std::remove(scratch.c_str());
    if (api.SavePreset(file.c_str(), section, 0, instance.instance) != 1) return Fail("SavePreset wrote nothing");
    return 0;
}

int Read(const sondrell::host::ModuleApi& api, const std::string& file, const char* section) {
    Instance instance{api};
    api.Initialize(file.c_str(), section, 0, &instance.instance);
    const std::string scratch = file + ".out";
    std::remove(scratch.c_str());
    api.SavePreset(scratch.c_str(), kScratchSection, 0, instance.instance);

    std::FILE* in = std::fopen(scratch.c_str(), "r");
    if (in == nullptr) return Fail("the module wrote no " + scratch);
    std::string printed;
    char line[256];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        line[std::strcspn(line, "\r\n")] = '\0';
        if (std::strchr(line, '=') == nullptr) continue;  // the section line
        if (!printed.empty()) printed += ' ';
        printed += line;
    }
    std::fclose(in);
    std::remove(scratch.c_str());
    std::printf("%s\n", printed.c_str());
    return 0;
}

bool ParseHex(const char* text, std::vector<unsigned char>* bytes) {
    const std::size_t length = std::strlen(text);
    if (length % 2 != 0) return false;
    for (std::size_t i = 0; i < length; i += 2) {
        const char pair[3] = {text[i], text[i + 1], '\0'};
        char* end = nullptr;
        const long value = std::strtol(pair, &end, 16);
        if (*end != '\0') return false;
        bytes->push_back(static_cast<unsigned char>(value));
    }
    return true;
}

int WriteStruct(const char* file, const char* section, const char* key, const char* hex) {
    std::vector<unsigned char> bytes;
    if (!ParseHex(hex, &bytes)) return Fail(std::string("not hex bytes: ") + hex);
    const unsigned char none = 0;
    const void* data = bytes.empty() ? &none : bytes.data();
    return sondrell::platform::ProfileWriteStruct(section, key, data, static_cast<uint32_t>(bytes.size()), file)
               ? 0
               : Fail(std::string("cannot write ") + file);
}

int ReadStruct(const char* file, const char* section, const char* key, const char* sizeText) {
    const auto size = static_cast<uint32_t>(std::strtoul(sizeText, nullptr, 10));
    std::vector<unsigned char> bytes(size + 1u);  // never empty: data() is not null for size 0
    if (!sondrell::platform::ProfileGetStruct(section, key, bytes.data(), size, file)) {
        std::printf("none\n");
        return 2;
    }
    for (uint32_t i = 0; i < size; ++i) std::printf("%02x", bytes[i]);
    std::printf("\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "write-struct" && argc == 6) return WriteStruct(argv[2], argv[3], argv[4], argv[5]);
    if (command == "read-struct" && argc == 6) return ReadStruct(argv[2], argv[3], argv[4], argv[5]);
    const bool write = command == "write" && argc == 9;
    if (!write && !(command == "read" && argc == 4)) {
        return Fail(
            "usage: write FILE SECTION pitch timbre adv pitchOn timbreOn | read FILE SECTION |"
            " write-struct FILE SECTION KEY HEX | read-struct FILE SECTION KEY SIZE");
    }
    const char* section = std::strcmp(argv[3], "-") == 0 ? "" : argv[3];
    sondrell::host::ModuleApi api;
    std::string error;
    if (!sondrell::host::LoadModule(SONDRELL_MODULE_PATH, argv[0], &api, &error)) return Fail(error);
    return write ? Write(api, argv[2], section, argv + 4) : Read(api, argv[2], section);
}
