/*
 * Feeds one input to two consumers: the profile-text parser, which reads the bytes directly as
 * text, and Load, which reads them from a scratch file. The combined entry runs the parser first
 * and then Load on the same bytes. A broken write-then-read rule ends the process through abort,
 * while a rejected load is an ordinary outcome. The scratch path is created on first use and
 * shared by later inputs, so concurrent calls in one process would overwrite each other's file.
 */
#include "SettingsFuzzEntry.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/posix/ProfileText.h"
#include "settings/XmlSettingsDocument.h"

namespace sondrell::fuzz {
namespace {

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
        std::abort();
    }
}

void FuzzProfileText(std::string_view content) {
    // Names taken from the input itself reach the sections and keys it holds.
    const std::size_t cut = content.size() / 3;
    // Since cut never exceeds the size, substr cannot throw. For 36 bytes, cut is 12: the section
    // is bytes 0 to 3 and the key is bytes 12 and 13.
    const std::string_view section = content.substr(0, cut % 8);
    const std::string_view key = content.substr(cut, cut % 5);
    platform::profile::FindValue(content, section, key);
    platform::profile::ParseLeadingInt(content);
    for (const std::string_view name : {std::string_view("S"), section}) {
        // These characters are syntax in the profile text, so a name holding one could not be
        // expected to read back. An empty section name passes this filter.
        if (name.find_first_of("[]\r\n=;") != std::string_view::npos) continue;
        const std::string written = platform::profile::SetValue(content, name, "Key", "Value");
        // Written as "Key" but looked up as "key", so the check also requires lookup to ignore
        // case.
        const auto back = platform::profile::FindValue(written, name, "key");
        Require(back.has_value() && *back == "Value", "a written key reads back");
    }
}

const std::string& ScratchFile() {
    static const std::string path = [] {
        std::string pattern = "/tmp/sondrell-fuzz-XXXXXX";
        const int descriptor = mkstemp(pattern.data());
        if (descriptor >= 0) close(descriptor);
        std::atexit([] { unlink(ScratchFile().c_str()); });
        return pattern;
    }();
    return path;
}

void FuzzLoad(const uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(ScratchFile().c_str(), "wb");
    if (file == nullptr) return;
    if (size != 0) std::fwrite(data, 1, size, file);  // an empty input may come without bytes to point at
    // Closing flushes the buffered bytes, so Load sees the whole input when it opens the path.
    std::fclose(file);
    ElementPtr element(NewElement());
    if (Load(*element, ScratchFile().c_str())) {
        // Exercise the copied tree the way readers use it.
        uint32_t value = 0;
        GetValue(*element, "Value", &value);
        FindAttribute(*element, "Path");
    }
}

}  // namespace

int ProfileTextFuzzOneInput(const uint8_t* data, std::size_t size) {
    FuzzProfileText(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}

int LoadFuzzOneInput(const uint8_t* data, std::size_t size) {
    FuzzLoad(data, size);
    return 0;
}

int SettingsFuzzOneInput(const uint8_t* data, std::size_t size) {
    ProfileTextFuzzOneInput(data, size);
    LoadFuzzOneInput(data, size);
    return 0;
}

}  // namespace sondrell::fuzz
