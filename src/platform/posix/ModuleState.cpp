#include "platform/ModuleState.h"

#include <dlfcn.h>

namespace sondrell::platform {

// The module's own resources are compiled into it; there is no handle to name.
void* OwnResourceModule() { return nullptr; }

void* ModuleSymbol(void* module, const char* name) { return module != nullptr ? dlsym(module, name) : nullptr; }

}  // namespace sondrell::platform
