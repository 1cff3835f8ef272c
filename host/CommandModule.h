#pragma once
// The sondrell command's own loader of the module (POSIX: the command is
// built natively only). The command uses the module only through its
// thirteen exports.

#include <string>

#include "ModuleExports.h"

namespace sondrell::host {

class CommandModule {
public:
    CommandModule() = default;
    ~CommandModule();
    CommandModule(const CommandModule&) = delete;
    CommandModule& operator=(const CommandModule&) = delete;

    // Loads the module at path, or, when it is empty, the module next to the
    // running program (its directory, its ../src, then where an installed
    // tree keeps it). False with a message.
    bool Load(const std::string& path, std::string* error);
    const ModuleExports& Exports() const { return exports; }
    const std::string& Path() const { return loadedPath; }

private:
    void* handle = nullptr;
    ModuleExports exports;
    std::string loadedPath;
};

}  // namespace sondrell::host
