// Start-up in a process of its own, as a host does it: the process starts
// (and so loads the start-up code) in one directory, changes to the directory
// argv[1], and only then runs start-up. Exits 0 when the resource module it
// ends with is the one argv[2] names ("language" or "own"), 1 when it is the
// other, 2 on bad arguments.

#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/ComScope.h"
#include "platform/ModuleState.h"
#include "ui/ModuleStartup.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::error_code failed;
    std::filesystem::current_path(argv[1], failed);
    if (failed) return 2;
    sondrell::platform::ComScope com;  // as a host does before the first window
    sondrell::ui::StartModule();
    sondrell::platform::ScopedModuleState exportCall;  // as every export sees it
    const bool own = sondrell::platform::CurrentResourceModule() == sondrell::platform::OwnResourceModule();
    return own == (std::strcmp(argv[2], "own") == 0) ? 0 : 1;
}
