#pragma once
// The text rules behind the POSIX profile functions (see ProfileFile.h),
// working on a file's whole content in memory. Any byte sequence is accepted.
// The content is the file's bytes: a UTF-8 byte-order mark is skipped, and a
// UTF-16 mark (FF FE little-endian, FE FF big-endian) makes the rest UTF-16,
// whose names and values are UTF-8 here. A rewritten file keeps its mark,
// its encoding and its line ends.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sondrell::platform::profile {

// The value of the first matching key in the first matching section, quotes
// removed; nothing when the section or the key is missing or the key has no
// "=". An empty (or blank) section names the lines before the first header.
std::optional<std::string> FindValue(std::string_view content, std::string_view section, std::string_view key);

struct KeyValue {
    std::string_view key;
    std::string_view value;
};

// The content with every key of the list set to its value in one pass,
// adding the section (at the end) or the keys (after the section's last
// non-blank line, in list order) when missing; every other line is kept byte
// for byte, the mark and the encoding too.
std::string SetValues(std::string_view content, std::string_view section, const KeyValue* values,
                      std::size_t count);

// The content with one key set.
inline std::string SetValue(std::string_view content, std::string_view section, std::string_view key,
                            std::string_view value) {
    const KeyValue one{key, value};
    return SetValues(content, section, &one, 1);
}

// The Windows reading of an integer value (GetPrivateProfileIntA): only the
// first 29 characters count (its 30-character buffer); blanks, a sign, then a
// 0x, 0o or 0b prefix (lowercase) choosing base 16, 8 or 2, else base 10;
// digits up to the first that is not one, wrapping modulo 2^32.
int32_t ParseLeadingInt(std::string_view text);

}  // namespace sondrell::platform::profile
