#pragma once
// Reading the host's language file. [any thread]

#include <optional>
#include <string>

namespace sondrell::ui {

// The text of the attribute "Path" (name matched without regard to case, the
// first match wins) of the document element of the XML file fileName; nothing
// when the file is missing, unreadable or malformed, or the attribute absent.
// A relative name is resolved against the process's current directory.
std::optional<std::string> ReadLanguagePath(const char* fileName);

}  // namespace sondrell::ui
