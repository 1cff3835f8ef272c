#pragma once
// Module start-up: choosing the resource module from the host's language file.
//
// Start-up runs lazily, once per process, before the first settings window is
// created (not in DllMain: loading a library or the XML reader under the
// loader lock is unsafe). The visible result is that of start-up at load: the
// only resource the module uses is the settings dialog template, and every
// name is resolved against the directory that was current when the module
// was loaded (platform::LoadDirectory), so a host that changes its directory
// after loading the module keeps its language.

#include <string>

namespace sondrell::ui {

constexpr char kLanguageFileName[] = "Language.xml";

// kLanguageFileName in the directory that was current at load.
std::string LanguageFilePath();

// Where the library named by the attribute "Path" of languageFileName is
// loaded from. Relative to the directory of languageFileName: a name with a
// directory part always, a bare name when such a file lies there (otherwise
// the platform's library search takes it, as it would have at load). An
// absolute or empty name is kept as it is.
std::string LanguageModulePath(const std::string& languageFileName, const std::string& path);

// Loads the library named by the attribute "Path" of the document element of
// languageFileName (see LanguageModulePath) and returns its handle, kept
// loaded for the life of the process; null when the file does not load, has
// no such attribute or the library does not load. [any thread]
void* LoadLanguageModule(const char* languageFileName);

// Start-up: makes the module named by languageFileName this module's
// resource module, or leaves the module's own resources in place. Runs once
// per process; later calls return at once, whatever file they name. Never
// throws: a start-up that fails (even for want of memory) keeps the module's
// own resources.
// [any thread]
void StartModuleWith(const char* languageFileName);
// StartModuleWith(LanguageFilePath()), as the first settings window does it.
void StartModule();

}  // namespace sondrell::ui
