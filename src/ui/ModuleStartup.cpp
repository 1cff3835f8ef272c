#include "ui/ModuleStartup.h"

#include <mutex>

#include "platform/Library.h"
#include "platform/ModuleState.h"
#include "ui/LanguageFile.h"

namespace sondrell::ui {

void* LoadLanguageModule(const char* languageFileName) {
    const std::optional<std::string> path = ReadLanguagePath(languageFileName);
    if (!path) return nullptr;
    platform::Library library(*path);  // an empty text is passed on as the empty name
    return library.Release();          // never unloaded
}

void StartModule() {
    static std::once_flag started;
    std::call_once(started, [] {
        if (void* languageModule = LoadLanguageModule(kLanguageFileName))
            platform::ThisModuleState().SetResourceModule(languageModule);
    });
}

}  // namespace sondrell::ui
