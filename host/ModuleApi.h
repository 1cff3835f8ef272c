#pragma once
// The module loaded through the platform layer, for the test programs that
// drive the built module as a host does (on both targets). The sondrell
// command has a loader of its own (CommandModule.h).

#include <string>

#include "ModuleExports.h"
#include "platform/Library.h"

namespace sondrell::host {

struct ModuleApi : ModuleExports {
    platform::Library library;
};

// Loads the module at modulePath. False with a message when the module or one
// of its exports is missing. (argv0 is not used; kept for the callers.)
bool LoadModule(const std::string& modulePath, const char* argv0, ModuleApi* api, std::string* error);

}  // namespace sondrell::host
