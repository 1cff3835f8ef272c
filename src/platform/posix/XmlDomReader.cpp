#include "platform/XmlDomReader.h"

#include <pugixml.hpp>

#include <cstdint>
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

// A character XML allows in a document: tab, line feed, carriage return and
// the code points from 0x20 up, without surrogates, 0xFFFE and 0xFFFF.
bool IsXmlChar(uint32_t code) {
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// "#" decimal digits or "#x" hexadecimal digits (at least one) naming an XML
// character. The value stops growing past the last code point, so a long run
// of digits cannot overflow.
bool IsCharacterReference(std::string_view reference) {
    if (reference.size() < 2 || reference[0] != '#') return false;
    const bool hex = reference[1] == 'x';
    const std::string_view digits = reference.substr(hex ? 2 : 1);
    if (digits.empty()) return false;
    uint32_t code = 0;
    for (const char c : digits) {
        uint32_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            return false;
        if (code <= 0x10FFFF) code = code * (hex ? 16u : 10u) + digit;
    }
    return IsXmlChar(code);
}

// Every '&' starts one of the five predefined entities or a character reference.
bool ReferencesValid(const char* text) {
    for (const char* amp = std::strchr(text, '&'); amp != nullptr; amp = std::strchr(amp + 1, '&')) {
        const char* end = std::strchr(amp, ';');
        if (end == nullptr) return false;
        const std::string_view reference(amp + 1, static_cast<std::size_t>(end - amp - 1));
        if (reference == "amp" || reference == "lt" || reference == "gt" || reference == "quot" || reference == "apos")
            continue;
        if (!IsCharacterReference(reference)) return false;
    }
    return true;
}

bool ElementWellFormed(const pugi::xml_node& element) {
    if (!IsName(element.name())) return false;
    for (const pugi::xml_attribute& attribute : element.attributes()) {
        if (!IsName(attribute.name()) || std::strchr(attribute.value(), '<') != nullptr ||
            !ReferencesValid(attribute.value()))
            return false;
        for (pugi::xml_attribute later = attribute.next_attribute(); later; later = later.next_attribute())
            if (std::strcmp(later.name(), attribute.name()) == 0) return false;
    }
    return true;
}

// The next node after node in document order below root: its first child,
// else the next sibling of it or of its nearest ancestor that has one. A loop,
// not a recursion, so that no depth of nesting can exhaust the stack.
pugi::xml_node NextInDocument(const pugi::xml_node& node, const pugi::xml_node& root) {
    if (pugi::xml_node child = node.first_child()) return child;
    for (pugi::xml_node at = node; at != root; at = at.parent())
        if (pugi::xml_node sibling = at.next_sibling()) return sibling;
    return {};
}

// The names, attributes and references of the whole subtree, and its depth:
// no element deeper than kMaxXmlDepth (the document element is at depth 1).
bool WellFormed(const pugi::xml_node& root) {
    int depth = 1;
    for (pugi::xml_node node = root; node;) {
        if (node.type() == pugi::node_element && (depth > kMaxXmlDepth || !ElementWellFormed(node))) return false;
        if (node.type() == pugi::node_pcdata && !ReferencesValid(node.value())) return false;
        const pugi::xml_node next = NextInDocument(node, root);
        if (next && next.parent() == node)
            ++depth;
        else if (next)
            for (pugi::xml_node at = node.parent(); at != next.parent(); at = at.parent()) --depth;
        node = next;
    }
    return true;
}

pugi::xml_node NextReported(pugi::xml_node node) {
    while (node && !Reported(node)) node = node.next_sibling();
    return node;
}

void ReportElement(const pugi::xml_node& element, XmlDomSink& sink) {
    sink.Element(element.name());
    for (const pugi::xml_attribute& attribute : element.attributes())
        sink.Attribute(attribute.name(), attribute.value());
}

// Walks the subtree of root into sink in document order, with a loop over
// the parent links in place of a recursion.
void Walk(const pugi::xml_node& root, XmlDomSink& sink) {
    ReportElement(root, sink);
    pugi::xml_node parent = root;
    pugi::xml_node child = NextReported(root.first_child());
    for (;;) {
        if (child) {
            sink.BeginChild();
            if (child.type() == pugi::node_element) {
                ReportElement(child, sink);
                if (const pugi::xml_node grandchild = NextReported(child.first_child())) {
                    parent = child;
                    child = grandchild;
                    continue;
                }
            }
            sink.EndChild();
            child = NextReported(child.next_sibling());
            continue;
        }
        if (parent == root) return;
        sink.EndChild();
        child = NextReported(parent.next_sibling());
        parent = parent.parent();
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
