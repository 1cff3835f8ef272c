#include "ui/LanguageFile.h"

#include "platform/XmlDomReader.h"
#include "settings/TextRecord.h"
#include "settings/XmlSettingsDocument.h"

namespace sondrell::ui {

std::optional<std::string> ReadLanguagePath(const char* fileName) {
    const ElementPtr document(NewElement());
    try {
        if (!Load(*document, fileName)) return std::nullopt;
    } catch (const platform::ComError&) {
        // The DOM component is missing or COM is not initialised on this
        // thread: start-up keeps the module's own resources, as for a file
        // that does not load.
        return std::nullopt;
    }
    OwnedText path;
    if (!GetAttribute(*document, "Path", &path.Record())) return std::nullopt;
    return std::string(path.Chars());
}

}  // namespace sondrell::ui
