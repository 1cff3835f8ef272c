#pragma once
// The text rules behind the POSIX profile functions (see ProfileFile.h),
// working on a file's whole content in memory. Any byte sequence is accepted.

#include <optional>
#include <string>
#include <string_view>

namespace sondrell::platform::profile {

// The trimmed value of the first matching key in the first matching section,
// quotes removed; nothing when the section or the key is missing.
std::optional<std::string> FindValue(std::string_view content, std::string_view section, std::string_view key);

// The content with the key set to value, adding the section or the key when
// missing; every other line is kept byte for byte.
std::string SetValue(std::string_view content, std::string_view section, std::string_view key,
                     std::string_view value);

// The Windows reading of a leading decimal integer (wrapping modulo 2^32).
int32_t ParseLeadingInt(std::string_view text);

}  // namespace sondrell::platform::profile
