#pragma once
// Whole-file reads and atomic whole-file writes for the POSIX stores.

#include <optional>
#include <string>
#include <string_view>

namespace sondrell::platform {

// The file's content, or nothing when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Writes content to a temporary file in the same directory and renames it
// over path (over the file it names when path is a symbolic link), so
// readers see the old or the new file, never a part. Returns false (leaving
// the old file) when any step fails.
bool WriteFileAtomically(const std::string& path, std::string_view content);

}  // namespace sondrell::platform
