#include "ModuleApi.h"

#include <sys/stat.h>
#if defined(__linux__)
#include <unistd.h>
#endif

namespace sondrell::host {

namespace {

#if defined(_WIN32)
const char kModuleFile[] = "Sondrell.dll";
#else
const char kModuleFile[] = "Sondrell.so";
#endif

bool Exists(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

// The program's own file. argv[0] names it only when the program was started
// by its path: not when it was found through PATH or started through a link.
std::string ProgramPath(const char* argv0) {
#if defined(__linux__)
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof buffer)
        return std::string(buffer, static_cast<std::size_t>(length));
#endif
    return argv0 != nullptr ? argv0 : "";
}

std::string DefaultModulePath(const char* argv0) {
    const std::string program = ProgramPath(argv0);
    const auto slash = program.find_last_of("/\\");
    const std::string directory = slash == std::string::npos ? "." : program.substr(0, slash);
#if defined(SONDRELL_INSTALLED_MODULE_DIR)
    const std::string installed = directory + "/" SONDRELL_INSTALLED_MODULE_DIR "/" + kModuleFile;
#else
    const std::string installed;
#endif
    // Beside the program, in the build tree, then in an installed tree.
    for (const std::string& candidate :
         {directory + "/" + kModuleFile, directory + "/../src/" + kModuleFile, installed}) {
        if (candidate.empty()) continue;
        if (Exists(candidate)) return candidate;
    }
    return directory + "/" + kModuleFile;
}

template <typename Function>
bool Resolve(const platform::Library& library, const char* name, Function* function, std::string* error) {
    *function = reinterpret_cast<Function>(library.Symbol(name));
    if (*function == nullptr) {
        *error = std::string("the module does not export ") + name;
        return false;
    }
    return true;
}

}  // namespace

bool LoadModule(const std::string& modulePath, const char* argv0, ModuleApi* api, std::string* error) {
    const std::string path = modulePath.empty() ? DefaultModulePath(argv0) : modulePath;
    // dlopen treats a name without a slash as a search name: keep it a path.
    const std::string loadPath = path.find('/') == std::string::npos ? "./" + path : path;
    api->library = platform::Library(loadPath);
    if (!api->library.IsLoaded()) {
        *error = "cannot load the module " + path + ": " + api->library.Error();
        return false;
    }
    const platform::Library& lib = api->library;
    return Resolve(lib, "PlugInInfo", &api->PlugInInfo, error) && Resolve(lib, "Initialize", &api->Initialize, error) &&
           Resolve(lib, "InitializeXml", &api->InitializeXml, error) &&
           Resolve(lib, "CopySettings", &api->CopySettings, error) && Resolve(lib, "Free", &api->Free, error) &&
           Resolve(lib, "LoadPreset", &api->LoadPreset, error) && Resolve(lib, "SavePreset", &api->SavePreset, error) &&
           Resolve(lib, "SavePresetXml", &api->SavePresetXml, error) &&
           Resolve(lib, "CreateSettingsWindow", &api->CreateSettingsWindow, error) &&
           Resolve(lib, "SetStreamCallBack", &api->SetStreamCallBack, error) &&
           Resolve(lib, "OpenStream", &api->OpenStream, error) &&
           Resolve(lib, "ProcessStream", &api->ProcessStream, error) &&
           Resolve(lib, "CloseStream", &api->CloseStream, error);
}

}  // namespace sondrell::host
