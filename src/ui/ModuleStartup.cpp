#include "ui/ModuleStartup.h"

#include <cstdio>
#include <mutex>
#include <optional>

#include "platform/Library.h"
#include "platform/ModuleState.h"
#include "ui/LanguageFile.h"

namespace sondrell::ui {
namespace {

bool FileExists(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

}  // namespace

std::string LanguageFilePath() { return platform::LoadDirectory() + kLanguageFileName; }

std::string LanguageModulePath(const std::string& languageFileName, const std::string& path) {
    if (path.empty() || platform::IsAbsolutePath(path)) return path;
    const std::string inDirectory = platform::DirectoryPart(languageFileName) + path;
    if (!platform::DirectoryPart(path).empty() || FileExists(inDirectory)) return inDirectory;
    return path;
}

void* LoadLanguageModule(const char* languageFileName) {
    const std::optional<std::string> path = ReadLanguagePath(languageFileName);
    if (!path) return nullptr;
    // An empty text is passed on as the empty name.
    platform::Library library(LanguageModulePath(languageFileName, *path));
    return library.Release();  // never unloaded
}

void StartModuleWith(const char* languageFileName) {
    static std::once_flag started;
    std::call_once(started, [languageFileName] {
        // Nothing may leave the callable: with MinGW's run-time a call_once
        // left by an exception never completes, and every later call waits
        // for it forever. Start-up that runs out of memory keeps the
        // module's own resources, like one that finds no language file.
        try {
            if (void* languageModule = LoadLanguageModule(languageFileName))
                platform::ThisModuleState().SetResourceModule(languageModule);
        } catch (...) {
        }
    });
}

void StartModule() { StartModuleWith(LanguageFilePath().c_str()); }

}  // namespace sondrell::ui
