#include "ui/LanguageFile.h"

#include <strings.h>

#include <pugixml.hpp>

namespace sondrell::ui {

std::optional<std::string> ReadLanguagePath(const char* fileName) {
    pugi::xml_document document;
    if (!document.load_file(fileName)) return std::nullopt;
    const pugi::xml_node root = document.document_element();
    for (const pugi::xml_attribute& attribute : root.attributes())
        if (strcasecmp(attribute.name(), "Path") == 0) return std::string(attribute.value());
    return std::nullopt;
}

}  // namespace sondrell::ui
