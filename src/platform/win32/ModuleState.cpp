#include <windows.h>

#include <vector>

#include "platform/ModuleState.h"

// The linker's symbol at the start of the image this code is linked into: the
// DLL in the module, the executable in a test that links the code statically.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace sondrell::platform {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string CurrentDirectory() {
    const DWORD length = GetCurrentDirectoryA(0, nullptr);
    if (length == 0) return {};
    std::vector<char> buffer(length);
    const DWORD written = GetCurrentDirectoryA(length, buffer.data());
    if (written == 0 || written >= length) return {};
    std::string directory(buffer.data(), written);
    if (!IsSeparator(directory.back())) directory += '\\';
    return directory;
}

// Read during the DLL's process attach (GetCurrentDirectoryA is safe under
// the loader lock), before any host code can change directory.
const std::string loadDirectory = CurrentDirectory();

}  // namespace

void* OwnResourceModule() { return reinterpret_cast<void*>(&__ImageBase); }

void* ModuleSymbol(void* module, const char* name) {
    if (module == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

const std::string& LoadDirectory() { return loadDirectory; }

bool IsAbsolutePath(const std::string& path) {
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return true;
    return path.size() >= 3 && path[1] == ':' && IsSeparator(path[2]);
}

std::string DirectoryPart(const std::string& path) {
    const std::size_t last = path.find_last_of("\\/");
    return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

}  // namespace sondrell::platform
