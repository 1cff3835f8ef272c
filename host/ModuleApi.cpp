#include "ModuleApi.h"

namespace sondrell::host {

bool LoadModule(const std::string& modulePath, const char* /*argv0*/, ModuleApi* api, std::string* error) {
    // A name without a slash would be a search name: keep it a path.
    const std::string loadPath = modulePath.find_first_of("/\\") == std::string::npos ? "./" + modulePath : modulePath;
    api->library = platform::Library(loadPath);
    if (!api->library.IsLoaded()) {
        *error = "cannot load the module " + modulePath + ": " + api->library.Error();
        return false;
    }
    const platform::Library& library = api->library;
    return ResolveExports([&](const char* name) { return library.Symbol(name); }, api, error);
}

}  // namespace sondrell::host
