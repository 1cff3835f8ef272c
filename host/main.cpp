// sondrell: the command-line host of the Voice Vantrel module. It loads the
// module and uses only its thirteen exports, as a host audio application does,
// and streams sound files through it with the pull callback.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CommandLine.h"
#include "CommandModule.h"
#include "OutputFile.h"
#include "Presets.h"
#include "Render.h"
#include "SoundFormats.h"

namespace {

namespace fs = std::filesystem;
using namespace sondrell::host;

// These are the process's exit codes. kFileFailed covers a batch in which even one input failed,
// and kNoModule also a module that loads but refuses its description record.
enum ExitStatus { kDone = 0, kFileFailed = 1, kBadCommandLine = 2, kNoModule = 3 };

// Everything the command writes goes to standard error (standard output may
// carry the sound), one whole line at a time, with the progress line (on a
// terminal) redrawn below the messages.
class Console {
public:
    // Elapsed time and the half-second delay count from this construction, which in RunProcess
    // comes after the batch has been planned.
    Console(int verbosity, bool showProgress)
        : level(verbosity), progress(showProgress), start(std::chrono::steady_clock::now()) {}

    // Shows text when the verbosity is at least minimumLevel. RunProcess uses 0 for failures and
    // warnings, 1 for the closing report and 2 for detail about single files.
    void Line(int minimumLevel, const std::string& text) {
        if (level < minimumLevel) return;
        const std::lock_guard<std::mutex> lock(mutex);
        // The bar is wiped so that the message takes its row, then drawn again beneath it. While
        // no bar has been drawn, current is empty and both calls do nothing.
        ClearProgress();
        std::fprintf(stderr, "sondrell: %s\n", text.c_str());
        DrawProgress();
    }
    // Drawn once the work has taken half a second: short runs stay quiet.
    void Progress(double share, std::size_t filesDone, std::size_t files) {
        // progress and start do not change after construction, so they can be read before the lock
        // is taken.
        if (!progress || std::chrono::steady_clock::now() - start < std::chrono::milliseconds(500)) return;
        const std::lock_guard<std::mutex> lock(mutex);
        const int percent = static_cast<int>(std::min(100.0, share * 100.0));
        // Redrawn for a new percent or file, and at least every second (the clock).
        const auto now = std::chrono::steady_clock::now();
        // lastPercent starts at -1, so the first call to get this far draws. These fields are
        // shared by the workers and need the lock.
        if (percent == lastPercent && filesDone == lastDone && now - lastDraw < std::chrono::seconds(1)) return;
        lastDraw = now;
        lastPercent = percent;
        lastDone = filesDone;
        char text[200];
        const int width = 30, filled = percent * width / 100;
        // At share 0.25 after 10 seconds, the time left is 10 * 0.75 / 0.25 = 30 seconds. Below
        // 0.01 the division is skipped, which also keeps a share of 0 out of it.
        const double elapsed = std::chrono::duration<double>(now - start).count();
        // Time left from the pace so far, once there is a pace to go by.
        const std::string left =
            share >= 0.01 ? Clock(elapsed * (1.0 - std::min(share, 1.0)) / share) + " left" : "--:-- left";
        int length = std::snprintf(text, sizeof text, "[%.*s%*s] %3d%%  %s elapsed, %s", filled,
                                   "##############################", width - filled, "", percent,
                                   Clock(elapsed).c_str(), left.c_str());
        // snprintf returns the length the whole text needs, even when it was cut, so the suffix is
        // added only when that length lies inside the buffer.
        if (files > 1 && length > 0 && static_cast<std::size_t>(length) < sizeof text)
            std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), "  %zu of %zu files",
                          filesDone, files);
        current = text;
        ClearProgress();
        DrawProgress();
    }
    // Emptying current matters as much as wiping the row: otherwise the closing messages would
    // draw the bar again.
    void EndProgress() {
        const std::lock_guard<std::mutex> lock(mutex);
        ClearProgress();
        current.clear();
    }

private:
    // m:ss, or h:mm:ss from an hour on.
    static std::string Clock(double seconds) {
        // Rounds to the nearest second, so 59.6 shows as 1:00; 3725 seconds shows as 1:02:05.
        const long whole = static_cast<long>(seconds + 0.5);
        char text[32];
        if (whole >= 3600) {
            std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
        } else {
            std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
        }
        return text;
    }
    // The caller must hold mutex. Overwrites the row with as many spaces as current has characters
    // and returns to its first column.
    void ClearProgress() {
        if (!current.empty()) std::fprintf(stderr, "\r%*s\r", static_cast<int>(current.size()), "");
    }
    // The caller must hold mutex here too. The text has no newline, so the cursor stays on the row
    // and the next carriage return can go back over it.
    void DrawProgress() {
        if (!current.empty()) {
            std::fputs(current.c_str(), stderr);
            std::fflush(stderr);
        }
    }

    int level;
    bool progress;
    std::chrono::steady_clock::time_point start;
    // Guards the text and the last-drawn state below, and keeps output from several workers from
    // mixing within a line.
    std::mutex mutex;
    std::string current;
    int lastPercent = -1;
    std::size_t lastDone = 0;
    std::chrono::steady_clock::time_point lastDraw;
};

// What PlanBatch decides before any file is rendered. A job's position in jobs is also its index
// into results and shares in RunProcess. Failures count towards the exit status; skipped files do
// not.
struct Plan {
    std::vector<FileJob> jobs;
    std::vector<std::string> failures;  // inputs that cannot become jobs
    std::vector<std::string> skipped;   // files inside folders that are not sound files by name
};

// The jobs of `process IN... -o DIR`: files go to DIR under their own name,
// files found in a folder (with -r) under their path inside that folder.
Plan PlanBatch(const ProcessOptions& options) {
    Plan plan;
    const fs::path directory = options.outputDirectory;
    const std::string newExtension = ExtensionForType(options.format.type);
    std::set<std::string> outputs;
    // Turns one input into a job, or into a failure when its output path is already taken. The
    // first input to claim a path keeps it.
    auto add = [&](const fs::path& input, fs::path relative) {
        if (!newExtension.empty()) relative.replace_extension(newExtension);
        const fs::path output = directory / relative;
        // The key is the resolved, normalised path, so two spellings of one output are recognised
        // as the same file even before it exists.
        const std::string key = fs::weakly_canonical(output).string();
        // For example, a/x.wav and b/x.wav named as files both map to x.wav in DIR, so the second
        // is refused and cannot overwrite the first one's result.
        if (!outputs.insert(key).second) {
            plan.failures.push_back("cannot write " + output.string() + " twice (" + input.string() +
                                    " has the name of another input)");
            return;
        }
        plan.jobs.push_back({input.string(), output.string()});
    };
    std::error_code status;
    for (const std::string& input : options.inputs) {
        // A path that does not exist is not a directory either, so it becomes a job and is left
        // for RenderFile to deal with.
        if (!fs::is_directory(input, status)) {
            add(input, fs::path(input).filename());
            continue;
        }
        if (!options.recursive) {
            plan.failures.push_back("cannot read " + input + ": a directory (give -r to process the files in it)");
            continue;
        }
        std::vector<fs::path> found;
        fs::recursive_directory_iterator walk(input, fs::directory_options::skip_permission_denied, status), end;
        if (status) {
            plan.failures.push_back("cannot read " + input + ": " + status.message());
            continue;
        }
        for (; walk != end; walk.increment(status)) {
            if (status) break;
            // Never descend into the output folder when it lies inside an input.
            if (walk->is_directory() && fs::equivalent(walk->path(), directory, status)) {
                // The walk would otherwise enter this folder at its next step and queue results of
                // earlier runs as inputs.
                walk.disable_recursion_pending();
                continue;
            }
            if (!walk->is_regular_file()) continue;
            if (IsSoundFileName(walk->path().string())) {
                found.push_back(walk->path());
            } else {
                plan.skipped.push_back(walk->path().string());
            }
        }
        // Directory order is unspecified. Sorting fixes the job order, and with it which of two
        // clashing inputs gets the output name.
        std::sort(found.begin(), found.end());
        // With input in, the file in/a/b.wav keeps a/b.wav below DIR.
        for (const fs::path& file : found) add(file, file.lexically_relative(input));
    }
    return plan;
}

// Plans the jobs, renders them on a pool of threads and reports the outcome. The workers share
// only the job counter, the per-file results and shares, and the console; totals and the exit
// status are worked out after they have joined. One failed file does not stop the others.
int RunProcess(const ModuleExports& module, const ProcessOptions& options) {
    const bool batch = !options.outputDirectory.empty();
    Plan plan;
    if (batch) {
        std::error_code status;
        // The folder has to exist before PlanBatch runs, which compares folders it walks with it.
        // The outcome is judged by the test below, not by status, so a folder that was already
        // there is fine.
        fs::create_directories(options.outputDirectory, status);
        if (!fs::is_directory(options.outputDirectory)) {
            std::fprintf(stderr, "sondrell: cannot create the output folder %s\n", options.outputDirectory.c_str());
            return kFileFailed;
        }
        plan = PlanBatch(options);
    } else {
        plan.jobs.push_back({options.inputs[0], options.output});
    }

    Console console(options.verbosity, options.verbosity > 0 && isatty(STDERR_FILENO) != 0);
    for (const std::string& failure : plan.failures) console.Line(0, failure);
    for (const std::string& skipped : plan.skipped) console.Line(2, "skipped " + skipped + " (not a sound file by name)");

    const std::size_t count = plan.jobs.size();
    // Sized once, before any thread starts, and not resized afterwards. Each worker writes only
    // the element of the job it claimed, so results needs no lock; shares does, because every
    // progress report sums all of it.
    std::vector<FileResult> results(count);
    std::vector<double> shares(count, 0.0);
    std::atomic<std::size_t> next{0}, finished{0};
    std::mutex sharesMutex;
    // The overall share is the plain mean over files, whatever their length: 1.0, 0.5, 0 and 0
    // give 0.375. sharesMutex is released before the console takes its own mutex, so the two are
    // not held together.
    auto reportProgress = [&] {
        double total = 0.0;
        {
            const std::lock_guard<std::mutex> lock(sharesMutex);
            for (const double share : shares) total += share;
        }
        console.Progress(count > 0 ? total / static_cast<double>(count) : 1.0, finished.load(), count);
    };
    auto work = [&] {
        // The atomic increment hands each index to exactly one worker. A worker stops at its first
        // index past the end, so next finishes above count.
        for (std::size_t i = next++; i < count; i = next++) {
            const FileJob& job = plan.jobs[i];
            if (batch) {
                std::error_code ignored;
                // Files found in a folder keep their path inside it, so a subfolder may have to be
                // made under DIR first.
                fs::create_directories(fs::path(job.output).parent_path(), ignored);
            }
            // i is captured by value, so the callback keeps reporting for this job's own slot.
            results[i] = RenderFile(module, options, job, [&, i](double share) {
                {
                    const std::lock_guard<std::mutex> lock(sharesMutex);
                    shares[i] = share;
                }
                reportProgress();
            });
            {
                const std::lock_guard<std::mutex> lock(sharesMutex);
                // Set whether or not the file succeeded, so that a failed file does not hold the
                // overall share below 100 percent.
                shares[i] = 1.0;
            }
            ++finished;
            const FileResult& result = results[i];
            if (!result.ok) console.Line(0, result.error);
            for (const std::string& warning : result.warnings) console.Line(0, "warning: " + warning);
            for (const std::string& note : result.notes) console.Line(2, note);
            if (result.ok && batch) console.Line(2, "wrote " + job.output);
            reportProgress();
        }
    };
    // A job count of 0 means one thread per hardware thread; hardware_concurrency may return 0
    // when it cannot tell, hence the minimum of 1.
    unsigned jobs = options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    // There are no more threads than files: 8 requested for 3 files gives 3. With no files it
    // stays at 1, and that worker finds nothing to do.
    jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, std::max<std::size_t>(count, 1)));
    std::vector<std::thread> workers;
    // Starts at 1 because the calling thread is a worker as well; a single job therefore starts no
    // thread.
    for (unsigned j = 1; j < jobs; ++j) workers.emplace_back(work);
    work();
    // Everything below reads results without a lock, which is sound only once all workers have
    // ended.
    for (std::thread& worker : workers) worker.join();
    console.EndProgress();

    std::size_t failed = plan.failures.size();
    const FileResult* first = nullptr;
    for (const FileResult& result : results) {
        if (!result.ok) ++failed;
        if (result.ok && first == nullptr) first = &result;
    }
    // In a batch the settings line comes from the first successful file in job order, not the
    // first to finish.
    if (first != nullptr) console.Line(1, first->settings);
    if (!batch && first != nullptr) {
        console.Line(1, "wrote " + (options.output == "-" ? std::string("standard output") : options.output) + " (" +
                            std::to_string(first->frames) + " samples per channel, " +
                            std::to_string(first->sampleRate) + " Hz, " + std::to_string(first->channels) +
                            (first->channels == 1 ? " channel)" : " channels)"));
    }
    if (batch) {
        // failed already includes the planning failures, which never were jobs, so they are taken
        // out again here. With 5 jobs of which 1 failed and 2 planning failures, failed is 3 and
        // the text reads 4 of 7 files written, 3 failed.
        std::string summary = std::to_string(count - (failed - plan.failures.size())) + " of " +
                              std::to_string(count + plan.failures.size()) + " files written to " +
                              options.outputDirectory;
        if (failed > 0) summary += ", " + std::to_string(failed) + " failed";
        if (!plan.skipped.empty()) summary += ", " + std::to_string(plan.skipped.size()) + " skipped (not sound files by name)";
        // A summary with failures is shown at verbosity 0 too.
        console.Line(failed > 0 ? 0 : 1, summary);
    }
    return failed > 0 ? kFileFailed : kDone;
}

// Serves both the version and the info command. recordSize must be set before the call, as the
// module checks it and leaves the record untouched when it differs.
int RunInfo(const ModuleExports& module, const std::string& path, bool withCommand) {
    PlugInInfoRecord info{};
    info.recordSize = sizeof(info);
    if (withCommand) std::printf("sondrell %s\n", SONDRELL_COMMAND_VERSION);
    if (module.PlugInInfo(&info) != 1) {
        std::fprintf(stderr, "sondrell: the module %s refused its description record\n", path.c_str());
        return kNoModule;
    }
    std::printf("module:  %s\neffect:  %s\nvendor:  %s\nversion: 0x%08X\nflags:   %u\n", path.c_str(),
                info.effectName, info.vendorName, info.version, info.flags);
    return kDone;
}

}  // namespace

// Parses the command, loads the module and dispatches on the command's kind. Messages from parsing
// and loading go to standard error, and each outcome maps to one ExitStatus value.
int main(int argc, char** argv) {
    Command command;
    std::string error;
    if (argc < 2) {
        std::fputs(Usage(), stderr);
        return kBadCommandLine;
    }
    if (!ParseCommandLine(argc, argv, &command, &error)) {
        std::fprintf(stderr, "sondrell: %s (see sondrell --help)\n", error.c_str());
        return kBadCommandLine;
    }
    // Answered before the module is loaded, so help works without one.
    if (command.kind == CommandKind::Help) {
        std::fputs(Usage(), stdout);
        return kDone;
    }
    // Set up ahead of the work that writes output files.
    RemovePartialFilesOnSignals();
    CommandModule module;
    if (!module.Load(command.modulePath, &error)) {
        // The command's own version is still printed when the module cannot be loaded, though the
        // exit status is kNoModule.
        if (command.kind == CommandKind::Version) std::printf("sondrell %s\n", SONDRELL_COMMAND_VERSION);
        std::fprintf(stderr, "sondrell: %s\n", error.c_str());
        return kNoModule;
    }
    switch (command.kind) {
        // Help has already returned above; the label only keeps the switch complete.
        case CommandKind::Help:
        case CommandKind::Version:
            return RunInfo(module.Exports(), module.Path(), true);
        case CommandKind::Info:
            return RunInfo(module.Exports(), module.Path(), false);
        case CommandKind::Process:
            return RunProcess(module.Exports(), command.process);
        case CommandKind::PresetSave:
            if (SavePresetCommand(module.Exports(), command.process, &error)) return kDone;
            std::fprintf(stderr, "sondrell: %s\n", error.c_str());
            return kFileFailed;
    }
    // Every case above returns, so only a kind the switch does not list gets here.
    return kFileFailed;
}
