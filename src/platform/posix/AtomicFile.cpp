#include "platform/posix/AtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace sondrell::platform {
namespace {

// Closes a descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int descriptor) : value(descriptor) {}
    ~Descriptor() {
        if (value >= 0) close(value);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return value; }
    bool Close() {
        const int closing = value;
        value = -1;
        return close(closing) == 0;
    }

private:
    int value;
};

bool Acceptable(const struct stat& status) {
    return S_ISREG(status.st_mode) && static_cast<unsigned long long>(status.st_size) <= kMaxStoreFileBytes;
}

// The file a path names after its symbolic links, or nothing when that is no
// usable target (a dangling link: replacing it would turn the link into a file).
std::optional<std::string> Target(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return path;
        return std::nullopt;
    }
    if (!S_ISLNK(status.st_mode)) return path;
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string target = resolved;
    std::free(resolved);
    return target;
}

bool WriteAll(int descriptor, std::string_view content) {
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t step = write(descriptor, content.data() + written, content.size() - written);
        if (step < 0 && errno == EINTR) continue;
        if (step <= 0) return false;
        written += static_cast<std::size_t>(step);
    }
    return true;
}

}  // namespace

FileRead ReadStoreFile(const std::string& path, std::string* content) {
    content->clear();
    struct stat status {};
    // Look before opening: opening some devices has effects of its own.
    if (stat(path.c_str(), &status) != 0) return errno == ENOENT ? FileRead::Missing : FileRead::Refused;
    if (!Acceptable(status)) return FileRead::Refused;
    // Non-blocking, so a FIFO swapped in after the look cannot make us wait.
    const Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.Get() < 0) return errno == ENOENT ? FileRead::Missing : FileRead::Refused;
    if (fstat(file.Get(), &status) != 0 || !Acceptable(status)) return FileRead::Refused;
    char chunk[65536];
    for (;;) {
        const ssize_t got = read(file.Get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return FileRead::Refused;
        if (got == 0) break;
        content->append(chunk, static_cast<std::size_t>(got));
        if (content->size() > kMaxStoreFileBytes) return FileRead::Refused;  // grew while read
    }
    return FileRead::Read;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::string content;
    if (ReadStoreFile(path, &content) != FileRead::Read) return std::nullopt;
    return content;
}

bool ReadFileForUpdate(const std::string& path, std::string* content) {
    return ReadStoreFile(path, content) != FileRead::Refused;
}

bool UpdateFileAtomically(const std::string& path,
                          const std::function<std::optional<std::string>(const std::string&)>& update) {
    const std::optional<std::string> target = Target(path);
    if (!target) return false;
    const std::size_t slash = target->rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : target->substr(0, slash);
    const std::string name = slash == std::string::npos ? *target : target->substr(slash + 1);
    if (name.empty()) return false;

    // The lock is on the directory, which a rename does not replace (a lock
    // on the file itself would be left on the old inode by the rename).
    const Descriptor lock(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (lock.Get() < 0) return false;
    while (flock(lock.Get(), LOCK_EX) != 0)
        if (errno != EINTR) return false;

    std::string content;
    const FileRead read = ReadStoreFile(*target, &content);
    if (read == FileRead::Refused) return false;
    const std::optional<std::string> replacement = update(content);
    if (!replacement) return false;

    // One fixed temporary per file: the lock makes it ours, and one left by
    // a writer that was killed is removed here instead of piling up.
    const std::string temporary = directory + "/." + name + ".sondrell-save";
    if (unlink(temporary.c_str()) != 0 && errno != ENOENT) return false;
    struct stat old {};
    const bool existed = read == FileRead::Read && stat(target->c_str(), &old) == 0;
    // A new file gets the usual 0666 & ~umask; a replaced one keeps its mode.
    Descriptor file(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.Get() < 0) return false;
    bool ok = !existed || fchmod(file.Get(), old.st_mode & 07777) == 0;
    ok = ok && WriteAll(file.Get(), *replacement);
    ok = ok && fsync(file.Get()) == 0;
    ok = file.Close() && ok;
    ok = ok && std::rename(temporary.c_str(), target->c_str()) == 0;
    if (!ok) {
        unlink(temporary.c_str());
        return false;
    }
    // The rename is done; a failed flush of the directory only means the
    // new entry might not survive a crash, so it is not reported.
    fsync(lock.Get());
    return true;
}

bool WriteFileAtomically(const std::string& path, std::string_view content) {
    return UpdateFileAtomically(path, [&](const std::string&) { return std::optional<std::string>(content); });
}

}  // namespace sondrell::platform
