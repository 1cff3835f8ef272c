#include "platform/LibraryC.h"

#include <dlfcn.h>
#include <string.h>

void* SondrellLibraryOpen(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

void (*SondrellLibrarySymbol(void* library, const char* name))(void) {
    /* dlsym returns an object pointer; copy its bits into a function pointer. */
    void* address = dlsym(library, name);
    void (*function)(void) = 0;
    memcpy(&function, &address, sizeof function);
    return function;
}

void SondrellLibraryClose(void* library) { dlclose(library); }
