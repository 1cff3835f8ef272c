#pragma once
// Whole-file reads and atomic whole-file writes for the POSIX stores.

#include <optional>
#include <string>
#include <string_view>

namespace sondrell::platform {

// The file's content, or nothing when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Reads the file an update is about to replace: true with its content (empty
// when there is no file yet), false when a file is there that cannot be read,
// so an update never replaces what it could not read.
bool ReadFileForUpdate(const std::string& path, std::string* content);

// Writes content to a temporary file in the same directory and renames it
// over path (over the file it names when path is a symbolic link), so
// readers see the old or the new file, never a part. Returns false (leaving
// the old file) when any step fails.
bool WriteFileAtomically(const std::string& path, std::string_view content);

}  // namespace sondrell::platform
