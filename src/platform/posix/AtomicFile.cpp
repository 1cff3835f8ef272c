#include "platform/posix/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace sondrell::platform {

std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return std::nullopt;
    std::string content;
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) content.append(chunk, got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return std::nullopt;
    return content;
}

bool ReadFileForUpdate(const std::string& path, std::string* content) {
    std::optional<std::string> existing = ReadWholeFile(path);
    if (existing) {
        *content = std::move(*existing);
        return true;
    }
    content->clear();
    struct stat status {};
    return stat(path.c_str(), &status) != 0 && errno == ENOENT;
}

bool WriteFileAtomically(const std::string& link, std::string_view content) {
    // Through a symbolic link the file it names is replaced, not the link.
    std::string path = link;
    if (char* resolved = realpath(link.c_str(), nullptr); resolved != nullptr) {
        path = resolved;
        std::free(resolved);
    }
    std::string pattern = path + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int descriptor = mkstemp(name.data());
    if (descriptor < 0) return false;
    // Keep the old file's permissions; a new file gets the usual 0666 & ~umask.
    struct stat old {};
    if (stat(path.c_str(), &old) == 0) {
        fchmod(descriptor, old.st_mode & 07777);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(descriptor, 0666 & ~mask);
    }
    bool ok = true;
    std::size_t written = 0;
    while (ok && written < content.size()) {
        const ssize_t step = write(descriptor, content.data() + written, content.size() - written);
        if (step < 0 && errno == EINTR) continue;
        ok = step > 0;
        if (ok) written += static_cast<std::size_t>(step);
    }
    ok = ok && fsync(descriptor) == 0;
    ok = close(descriptor) == 0 && ok;
    ok = ok && std::rename(name.data(), path.c_str()) == 0;
    if (!ok) unlink(name.data());
    return ok;
}

}  // namespace sondrell::platform
