#include "platform/XmlDomReader.h"

#include <pugixml.hpp>

#include <cstring>
#include <string_view>

namespace sondrell::platform {
namespace {

bool Reported(const pugi::xml_node& node) {
    switch (node.type()) {
        case pugi::node_element:
        case pugi::node_comment:
        case pugi::node_pi:
        case pugi::node_cdata:
            return true;
        case pugi::node_pcdata: {
            for (const char* c = node.value(); *c != '\0'; ++c)
                if (*c != ' ' && *c != '\t' && *c != '\r' && *c != '\n') return true;
            return false;
        }
        default:
            return false;
    }
}

// pugixml leaves some faults of a file alone that a DOM rejects as not
// well-formed. These checks run on the file read without decoding the
// references, so every '&' and '<' is still as written.
bool IsNameStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

bool IsName(const char* name) {
    if (!IsNameStart(static_cast<unsigned char>(*name))) return false;
    for (const char* c = name + 1; *c != '\0'; ++c)
        if (!IsNameStart(static_cast<unsigned char>(*c)) && !(*c >= '0' && *c <= '9') && *c != '-' && *c != '.')
            return false;
    return true;
}

// Every '&' starts one of the five predefined entities or a character reference.
bool ReferencesValid(const char* text) {
    for (const char* amp = std::strchr(text, '&'); amp != nullptr; amp = std::strchr(amp + 1, '&')) {
        const char* end = std::strchr(amp, ';');
        if (end == nullptr) return false;
        const std::string_view reference(amp + 1, static_cast<std::size_t>(end - amp - 1));
        if (reference == "amp" || reference == "lt" || reference == "gt" || reference == "quot" || reference == "apos")
            continue;
        const bool hex = reference.size() > 2 && reference[0] == '#' && reference[1] == 'x';
        const std::string_view digits = reference.substr(hex ? 2 : 1);
        if (reference.size() < 2 || reference[0] != '#' ||
            digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string_view::npos)
            return false;
    }
    return true;
}

bool WellFormed(const pugi::xml_node& element) {
    if (!IsName(element.name())) return false;
    for (const pugi::xml_attribute& attribute : element.attributes()) {
        if (!IsName(attribute.name()) || std::strchr(attribute.value(), '<') != nullptr ||
            !ReferencesValid(attribute.value()))
            return false;
        for (pugi::xml_attribute later = attribute.next_attribute(); later; later = later.next_attribute())
            if (std::strcmp(later.name(), attribute.name()) == 0) return false;
    }
    for (const pugi::xml_node& child : element.children()) {
        if (child.type() == pugi::node_element && !WellFormed(child)) return false;
        if (child.type() == pugi::node_pcdata && !ReferencesValid(child.value())) return false;
    }
    return true;
}

void Walk(const pugi::xml_node& element, XmlDomSink& sink) {
    sink.Element(element.name());
    for (const pugi::xml_attribute& attribute : element.attributes()) sink.Attribute(attribute.name(), attribute.value());
    for (const pugi::xml_node& child : element.children()) {
        if (!Reported(child)) continue;
        sink.BeginChild();
        if (child.type() == pugi::node_element) Walk(child, sink);
        sink.EndChild();
    }
}

}  // namespace

bool ReadXmlFile(const char* fileName, XmlDomSink& sink) {
    pugi::xml_document document;
    // Comments, processing instructions and CDATA are kept so they can be
    // reported; whitespace-only text is dropped like the DOM does. pugixml
    // never loads a DTD or an external entity.
    const unsigned options = pugi::parse_default | pugi::parse_comments | pugi::parse_pi;
    const pugi::xml_parse_result result = document.load_file(fileName, options);
    if (!result) return false;
    // pugixml also accepts several top-level elements or top-level text; a
    // DOM rejects such a file as not well-formed.
    int elements = 0;
    for (const pugi::xml_node& node : document.children()) {
        if (node.type() == pugi::node_element) ++elements;
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) return false;
    }
    const pugi::xml_node root = document.document_element();
    if (!root || elements != 1) return false;
    pugi::xml_document undecoded;
    if (!undecoded.load_file(fileName, options & ~pugi::parse_escapes) || !WellFormed(undecoded.document_element()))
        return false;
    Walk(root, sink);
    return true;
}

}  // namespace sondrell::platform
