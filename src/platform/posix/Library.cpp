#include "platform/Library.h"

#include <dlfcn.h>

#include <utility>

namespace sondrell::platform {

Library::Library(const std::string& path) {
    // dlopen takes the empty name for the main program, which is no library
    // of that name (LoadLibraryA fails on it).
    if (path.empty()) {
        error = "cannot load a library without a name";
        return;
    }
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* message = dlerror();
        error = message != nullptr ? message : "cannot load " + path;
    }
}

Library::~Library() {
    if (handle != nullptr) dlclose(handle);
}

Library::Library(Library&& other) noexcept
    : handle(std::exchange(other.handle, nullptr)), error(std::move(other.error)) {}

Library& Library::operator=(Library&& other) noexcept {
    if (this != &other) {
        if (handle != nullptr) dlclose(handle);
        handle = std::exchange(other.handle, nullptr);
        error = std::move(other.error);
    }
    return *this;
}

void* Library::Symbol(const char* name) const { return handle != nullptr ? dlsym(handle, name) : nullptr; }

void* Library::Release() { return std::exchange(handle, nullptr); }

}  // namespace sondrell::platform
