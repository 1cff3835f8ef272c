/*
 * Loading a shared library from C code (hosts and test hosts written in C).
 * Windows: LoadLibraryA / GetProcAddress / FreeLibrary. POSIX: dlopen with
 * RTLD_NOW | RTLD_LOCAL / dlsym / dlclose. Compiles as C and as C++.
 * [any thread]
 */
#ifndef SONDRELL_PLATFORM_LIBRARY_C_H
#define SONDRELL_PLATFORM_LIBRARY_C_H

#ifdef __cplusplus
extern "C" {
#endif

/* The library's handle, or null when it cannot be loaded. */
void* SondrellLibraryOpen(const char* path);
/* The address of an exported function, or null. */
void (*SondrellLibrarySymbol(void* library, const char* name))(void);
void SondrellLibraryClose(void* library);

#ifdef __cplusplus
}
#endif

#endif /* SONDRELL_PLATFORM_LIBRARY_C_H */
