/*
 * Sondrell language modules on Linux and other POSIX systems.
 *
 * Compiles as C (C11 and later) and as C++ (C++11 and later).
 *
 * A language module gives the settings window's labels in another language.
 * The host's "Language.xml" names it in the attribute "Path" of its document
 * element; the plug-in loads it once, before the first settings window, and
 * keeps it loaded for the life of the process.
 *
 * On Windows a language module is a resource DLL holding dialog template
 * 24900 (see README.md). On POSIX systems it is a shared library that exports
 * one object under the C name SondrellLanguageCaptions:
 *
 *     #include <sondrell/language_module.h>
 *     SONDRELL_LANGUAGE_EXPORT const SondrellDialogCaptions SondrellLanguageCaptions = {
 *         SONDRELL_LANGUAGE_FORMAT, "Высота", "Тембр", "Тонкая настройка"};
 *
 * built with  cc -shared -fPIC -o libsondrell-ru.so ru.c . The texts are
 * zero-terminated UTF-8 and must stay valid while the library is loaded. A
 * library without the object, or whose formatVersion differs from
 * SONDRELL_LANGUAGE_FORMAT, holds no dialog template: the plug-in then creates
 * no settings window.
 */
#ifndef SONDRELL_LANGUAGE_MODULE_H
#define SONDRELL_LANGUAGE_MODULE_H

#include <stdint.h>

#define SONDRELL_LANGUAGE_FORMAT 1u
#define SONDRELL_LANGUAGE_CAPTIONS_SYMBOL "SondrellLanguageCaptions"

#if defined(__cplusplus)
#define SONDRELL_LANGUAGE_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define SONDRELL_LANGUAGE_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SondrellDialogCaptions {
    uint32_t formatVersion;    /* SONDRELL_LANGUAGE_FORMAT */
    const char* pitch;         /* label 24909; "Pitch" in the plug-in's own template */
    const char* timbre;        /* label 24910; "Timbre" */
    const char* advancedTune;  /* label 24907; "Advanced Tune" */
} SondrellDialogCaptions;

#ifdef __cplusplus
}
#endif

#endif /* SONDRELL_LANGUAGE_MODULE_H */
