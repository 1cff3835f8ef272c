#include "platform/XmlDomReader.h"

#include <pugixml.hpp>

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
    Walk(root, sink);
    return true;
}

}  // namespace sondrell::platform
