#include <windows.h>

#include "platform/ModuleState.h"

// The linker's symbol at the start of the image this code is linked into: the
// DLL in the module, the executable in a test that links the code statically.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace sondrell::platform {

void* OwnResourceModule() { return reinterpret_cast<void*>(&__ImageBase); }

void* ModuleSymbol(void* module, const char* name) {
    if (module == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

}  // namespace sondrell::platform
