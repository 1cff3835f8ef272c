#include "platform/ModuleState.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace sondrell::platform {
namespace {

std::string CurrentDirectory() {
    std::vector<char> buffer(256);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
    std::string directory(buffer.data());
    if (directory.empty() || directory.back() != '/') directory += '/';
    return directory;
}

// Read when the module is loaded, before any host code can change directory.
const std::string loadDirectory = CurrentDirectory();

}  // namespace

// The module's own resources are compiled into it; there is no handle to name.
void* OwnResourceModule() { return nullptr; }

void* ModuleSymbol(void* module, const char* name) { return module != nullptr ? dlsym(module, name) : nullptr; }

const std::string& LoadDirectory() { return loadDirectory; }

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string DirectoryPart(const std::string& path) {
    const std::size_t last = path.rfind('/');
    return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

}  // namespace sondrell::platform
