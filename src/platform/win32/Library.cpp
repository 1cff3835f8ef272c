/*
 * Owns one loaded DLL through handle, where null means there is nothing to free and lookups give
 * null. A failed load does not throw but leaves its message in error. Moving empties the source,
 * so two objects never free the same load.
 */
#include "platform/Library.h"

#include <windows.h>

#include <utility>

namespace sondrell::platform {

Library::Library(const std::string& path) {
    handle = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
    if (handle == nullptr) error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
}

Library::~Library() {
    if (handle != nullptr) FreeLibrary(static_cast<HMODULE>(handle));
}

Library::Library(Library&& other) noexcept
    : handle(std::exchange(other.handle, nullptr)), error(std::move(other.error)) {}

Library& Library::operator=(Library&& other) noexcept {
    if (this != &other) {
        if (handle != nullptr) FreeLibrary(static_cast<HMODULE>(handle));
        handle = std::exchange(other.handle, nullptr);
        error = std::move(other.error);
    }
    return *this;
}

void* Library::Symbol(const char* name) const {
    if (handle == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

// Passes the duty to free to the caller: the destructor then does nothing.
void* Library::Release() { return std::exchange(handle, nullptr); }

}  // namespace sondrell::platform
