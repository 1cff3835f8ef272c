#pragma once
// Module start-up: choosing the resource module from the host's language file.
//
// Start-up runs lazily, once per process, before the first settings window is
// created (not in DllMain: loading a library or the XML reader under the
// loader lock is unsafe). The visible result is that of start-up at load: the
// only resource the module uses is the settings dialog template.

namespace sondrell::ui {

constexpr char kLanguageFileName[] = "Language.xml";

// Loads the library named by the attribute "Path" of the document element of
// languageFileName and returns its handle, kept loaded for the life of the
// process; null when the file does not load, has no such attribute or the
// library does not load. [any thread]
void* LoadLanguageModule(const char* languageFileName);

// Start-up: makes the module named by kLanguageFileName in the current
// directory this module's resource module, or leaves the module's own
// resources in place. Runs once; later calls return at once. [any thread]
void StartModule();

}  // namespace sondrell::ui
