#pragma once
// An output sound file that appears under its final name only when it is
// complete: it is written beside that name and renamed into place. Partial
// files are removed on every failure and when the process is ended by
// SIGINT, SIGTERM, SIGHUP or SIGPIPE; one left by a run that was killed
// outright is removed by the next write of that name. "-" writes standard
// output.

#include <sndfile.h>

#include <cstdio>
#include <string>

namespace sondrell::host {

// Installs the handlers that remove partial files before the process ends.
void RemovePartialFilesOnSignals();

// True when both paths name the same file (device and inode, after links):
// writing one would replace the other. False when either does not exist.
bool SameFile(const std::string& a, const std::string& b);

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool Open(const std::string& finalPath, const SF_INFO& info, std::string* error);
    bool WriteFloat(const float* interleaved, sf_count_t frames, std::string* error);
    // Whole-scale integers (libsndfile's int scale: full scale at 2^31).
    bool WriteInt(const int* interleaved, sf_count_t frames, std::string* error);
    bool Commit(std::string* error);
    void Discard();

private:
    bool Written(sf_count_t written, sf_count_t frames, std::string* error);

    SNDFILE* file = nullptr;
    std::FILE* spool = nullptr;  // standard output's file until it is complete
    std::string path;
    std::string temporaryPath;
    int slot = -1;  // in the signal handler's list
};

}  // namespace sondrell::host
