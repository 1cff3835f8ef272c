#pragma once
// Loading a shared library and resolving its exported functions by name.
// Windows: LoadLibraryA / GetProcAddress / FreeLibrary. POSIX: dlopen (with
// RTLD_NOW | RTLD_LOCAL) / dlsym / dlclose.
// [any thread]

#include <string>

namespace sondrell::platform {

class Library {
public:
    Library() = default;
    // Loads the library at path (a name without a directory follows the
    // platform's search rules). Check IsLoaded(); Error() tells why it failed.
    explicit Library(const std::string& path);
    ~Library();
    Library(Library&& other) noexcept;
    Library& operator=(Library&& other) noexcept;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool IsLoaded() const { return handle != nullptr; }
    const std::string& Error() const { return error; }
    // The address of an exported symbol, or null.
    void* Symbol(const char* name) const;
    // Keeps the library loaded for the life of the process.
    void* Release();
    void* Handle() const { return handle; }

private:
    void* handle = nullptr;
    std::string error;
};

}  // namespace sondrell::platform
