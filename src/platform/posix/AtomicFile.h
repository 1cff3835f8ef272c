#pragma once
// Whole-file reads and atomic whole-file replaces for the POSIX stores.
//
// Only regular files are read or replaced: a directory, a device, a FIFO or a
// socket is refused without reading from or writing to it (a FIFO is opened
// without blocking, so nothing waits for a writer), and so is a file larger
// than kMaxStoreFileBytes. A symbolic link is followed to the file it names,
// which is replaced; the link stays.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sondrell::platform {

// The largest store file read, 16 MiB (some 200,000 preset sections).
constexpr std::size_t kMaxStoreFileBytes = 16u * 1024u * 1024u;

enum class FileRead {
    Read,     // content holds the file
    Missing,  // no file of that name (content empty)
    Refused,  // not a regular file, too large, or unreadable
};

FileRead ReadStoreFile(const std::string& path, std::string* content);

// The file's content, or nothing when it is missing or refused.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Reads the file an update is about to replace: true with its content (empty
// when there is no file yet), false when it is refused, so an update never
// replaces what it could not read.
bool ReadFileForUpdate(const std::string& path, std::string* content);

// Computes the new content from the current one (empty when there is no file
// yet) and replaces the file with it, as one step towards other processes
// that update the same file this way: the read-modify-write runs under an
// exclusive advisory lock (flock) of the file's directory, held only for
// this. The new content goes to a temporary file beside the target (one
// fixed name per file, so a temporary left by a killed writer is replaced by
// the next update), is flushed to disk, renamed over the target, and the
// directory is flushed so the new entry survives a crash. Readers see the old
// or the new file, never a part. Returns false, leaving the old file and no
// temporary, when the file is refused, update returns nothing, or any step
// fails.
bool UpdateFileAtomically(const std::string& path,
                          const std::function<std::optional<std::string>(const std::string&)>& update);

// Replaces the file with content in the same way.
bool WriteFileAtomically(const std::string& path, std::string_view content);

}  // namespace sondrell::platform
