#include "OutputFile.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace sondrell::host {

namespace {

// The partial files now being written, for the signal handler: it may only
// read these atomics and call unlink. A slot's name is written before its
// pointer is published and stays in place after it is withdrawn, so the
// handler never reads freed memory.
constexpr std::size_t kSlots = 256;
constexpr std::size_t kNameRoom = 4096;
std::array<std::atomic<const char*>, kSlots> partialFiles{};
char partialNames[kSlots][kNameRoom];
std::mutex slotsMutex;

int Register(const std::string& path) {
    if (path.size() >= kNameRoom) return -1;
    const std::lock_guard<std::mutex> lock(slotsMutex);
    for (std::size_t i = 0; i < kSlots; ++i) {
        if (partialFiles[i].load() != nullptr) continue;
        std::memcpy(partialNames[i], path.c_str(), path.size() + 1);
        partialFiles[i].store(partialNames[i]);
        return static_cast<int>(i);
    }
    return -1;  // more files open than slots: never, with at most 256 jobs
}

void Unregister(int slot) {
    if (slot < 0) return;
    const std::lock_guard<std::mutex> lock(slotsMutex);
    partialFiles[static_cast<std::size_t>(slot)].store(nullptr);
}

extern "C" void RemovePartialFilesAndDie(int signalNumber) {
    for (auto& entry : partialFiles) {
        const char* name = entry.load();
        if (name != nullptr) unlink(name);
    }
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

// Partial files of finalPath that earlier runs left when they were killed
// outright (SIGKILL gives no chance to clean up): those whose process no
// longer exists go before this run writes its own.
void RemoveStalePartials(const std::string& finalPath) {
    namespace fs = std::filesystem;
    const fs::path target(finalPath);
    const std::string prefix = target.filename().string() + ".partial-";
    std::error_code status;
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    for (fs::directory_iterator entry(folder, status), end; !status && entry != end; entry.increment(status)) {
        const std::string name = entry->path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = name.substr(prefix.size());
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
        const long pid = std::stol(digits);
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            std::error_code ignored;
            fs::remove(entry->path(), ignored);
        }
    }
}

void PrepareForWriting(SNDFILE* file) {
    // Encodings that libsndfile converts from floats itself (u-law, ADPCM,
    // Vorbis, ...) would wrap around beyond full scale instead of clipping.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // The PEAK chunk of float files holds the time of writing: without it
    // the same input and settings give the same bytes on every run.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

}  // namespace

void RemovePartialFilesOnSignals() {
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction action {};
        action.sa_handler = &RemovePartialFilesAndDie;
        sigemptyset(&action.sa_mask);
        sigaction(signalNumber, &action, nullptr);
    }
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {}, second {};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& finalPath, const SF_INFO& info, std::string* error) {
    path = finalPath;
    SF_INFO format = info;
    if (finalPath == "-") {
        // Most types need to seek back to their header: the file is made in
        // an anonymous temporary file and copied out when complete.
        spool = std::tmpfile();
        file = spool != nullptr ? sf_open_fd(fileno(spool), SFM_WRITE, &format, SF_FALSE) : nullptr;
        if (file == nullptr) {
            *error = std::string("cannot write standard output: ") + sf_strerror(nullptr);
            return false;
        }
        PrepareForWriting(file);
        return true;
    }
    // The finished file is renamed over finalPath: a device or a directory
    // there would be replaced or fail only after the whole stream.
    struct stat status {};
    if (stat(finalPath.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        *error = "cannot write " + finalPath + ": not a regular file";
        return false;
    }
    RemoveStalePartials(finalPath);
    temporaryPath = finalPath + ".partial-" + std::to_string(static_cast<long>(getpid()));
    slot = Register(temporaryPath);
    file = sf_open(temporaryPath.c_str(), SFM_WRITE, &format);
    if (file == nullptr) {
        *error = "cannot write " + finalPath + ": " + sf_strerror(nullptr);
        // libsndfile has created the file before it refuses the format.
        std::remove(temporaryPath.c_str());
        Unregister(slot);
        slot = -1;
        temporaryPath.clear();
        return false;
    }
    PrepareForWriting(file);
    return true;
}

bool OutputFile::Written(sf_count_t written, sf_count_t frames, std::string* error) {
    if (written == frames) return true;
    *error = "cannot write " + (path == "-" ? std::string("standard output") : path) + ": " + sf_strerror(file);
    return false;
}

bool OutputFile::WriteFloat(const float* interleaved, sf_count_t frames, std::string* error) {
    return Written(sf_writef_float(file, interleaved, frames), frames, error);
}

bool OutputFile::WriteInt(const int* interleaved, sf_count_t frames, std::string* error) {
    return Written(sf_writef_int(file, interleaved, frames), frames, error);
}

bool OutputFile::Commit(std::string* error) {
    const int closed = sf_close(file);
    file = nullptr;
    if (path == "-") {
        bool copied = closed == 0 && std::fseek(spool, 0, SEEK_SET) == 0;
        char buffer[1 << 16];
        while (copied) {
            const std::size_t got = std::fread(buffer, 1, sizeof buffer, spool);
            if (got == 0) break;
            copied = std::fwrite(buffer, 1, got, stdout) == got;
        }
        copied = copied && !std::ferror(spool) && std::fflush(stdout) == 0;
        Discard();
        if (!copied) *error = "cannot write standard output";
        return copied;
    }
    if (closed != 0 || std::rename(temporaryPath.c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        Discard();
        return false;
    }
    Unregister(slot);
    slot = -1;
    temporaryPath.clear();
    return true;
}

void OutputFile::Discard() {
    if (file != nullptr) sf_close(file);
    file = nullptr;
    if (spool != nullptr) std::fclose(spool);
    spool = nullptr;
    if (!temporaryPath.empty()) std::remove(temporaryPath.c_str());
    temporaryPath.clear();
    Unregister(slot);
    slot = -1;
}

}  // namespace sondrell::host
