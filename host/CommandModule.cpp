#include "CommandModule.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sondrell::host {

namespace {

const char kModuleFile[] = "Sondrell.so";

bool Exists(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

// The program's own file, also when it was found through PATH or started
// through a link (argv[0] names neither).
std::string ProgramDirectory() {
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return ".";
    const std::string program(buffer, static_cast<std::size_t>(length));
    const auto slash = program.find_last_of('/');
    return slash == std::string::npos ? "." : program.substr(0, slash);
}

std::string DefaultModulePath() {
    const std::string directory = ProgramDirectory();
#if defined(SONDRELL_INSTALLED_MODULE_DIR)
    const std::string installed = directory + "/" SONDRELL_INSTALLED_MODULE_DIR "/" + kModuleFile;
#else
    const std::string installed;
#endif
    // Beside the program, in the build tree, then in an installed tree.
    for (const std::string& candidate :
         {directory + "/" + kModuleFile, directory + "/../src/" + kModuleFile, installed}) {
        if (!candidate.empty() && Exists(candidate)) return candidate;
    }
    return directory + "/" + kModuleFile;
}

}  // namespace

CommandModule::~CommandModule() {
    if (handle != nullptr) dlclose(handle);
}

bool CommandModule::Load(const std::string& path, std::string* error) {
    loadedPath = path.empty() ? DefaultModulePath() : path;
    // dlopen takes a name without a slash as a search name: keep it a path.
    const std::string loadPath = loadedPath.find('/') == std::string::npos ? "./" + loadedPath : loadedPath;
    handle = dlopen(loadPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        *error = "cannot load the module " + loadedPath + ": " + (reason != nullptr ? reason : "unknown error");
        return false;
    }
    return ResolveExports([this](const char* name) { return dlsym(handle, name); }, &exports, error);
}

}  // namespace sondrell::host
