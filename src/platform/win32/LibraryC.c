/*
 * Gives C callers plain functions to load a DLL, look up a symbol in it and unload it.
 */
#include "platform/LibraryC.h"

#include <windows.h>

void* SondrellLibraryOpen(const char* path) { return (void*)LoadLibraryA(path); }

void (*SondrellLibrarySymbol(void* library, const char* name))(void) {
    return (void (*)(void))GetProcAddress((HMODULE)library, name);
}

void SondrellLibraryClose(void* library) { FreeLibrary((HMODULE)library); }
