#pragma once
// The module state every exported function makes current on entry and
// restores on every way out. It holds the module's resource module, the
// library in which resource lookups (the settings dialog template) search:
// this module itself by default (its own HMODULE on Windows; on POSIX, null,
// meaning the resources compiled into this module), replaced once by the
// language module that start-up chooses.
// [any thread] Which state is current is per thread; the resource module is
// process-wide, set at most once at start-up and read from any thread.

#include <atomic>
#include <string>

namespace sondrell::platform {

class ModuleState {
public:
    explicit ModuleState(void* ownResources) : resourceModule(ownResources) {}
    ModuleState(const ModuleState&) = delete;
    ModuleState& operator=(const ModuleState&) = delete;

    void* ResourceModule() const { return resourceModule.load(std::memory_order_acquire); }
    void SetResourceModule(void* module) { resourceModule.store(module, std::memory_order_release); }

private:
    std::atomic<void*> resourceModule;
};

// Makes this module's state current for its lifetime and restores the state
// that was current before, on every way out of the scope.
class ScopedModuleState {
public:
    ScopedModuleState();
    ~ScopedModuleState();
    ScopedModuleState(const ScopedModuleState&) = delete;
    ScopedModuleState& operator=(const ScopedModuleState&) = delete;

private:
    ModuleState* previous;
};

// The module state current on this thread (null outside any exported call).
ModuleState* CurrentModuleState();
// This module's own state.
ModuleState& ThisModuleState();
// This module's own resources: its HMODULE on Windows, null on POSIX.
void* OwnResourceModule();
// The resource module of the current state, or of this module's own state
// when no exported call is running on this thread.
void* CurrentResourceModule();
// An exported symbol of a loaded module (GetProcAddress / dlsym), or null.
void* ModuleSymbol(void* module, const char* name);

// The host's current directory at the moment this module was loaded (read
// by a static initialiser: during dlopen, or the DLL's process attach),
// ending in a separator; empty when it could not be read. A host may change
// its directory later; files the module finds "in the current directory"
// are looked for here. [any thread]
const std::string& LoadDirectory();
// Whether path names a file without reference to a current directory or
// drive: "/..." on POSIX; "X:\...", "\\server\..." (either slash) on
// Windows.
bool IsAbsolutePath(const std::string& path);
// path up to and including its last directory separator ('/'; '\\' as well
// on Windows); empty for a bare name.
std::string DirectoryPart(const std::string& path);

}  // namespace sondrell::platform
