#pragma once
// Reading an XML file into a caller's tree, node by node, as the platform's
// XML DOM reports it.
// Windows: the DOM component (CoCreateInstance of DOMDocument, IXMLDOMDocument,
// async off, load, documentElement, attribute maps and child lists walked with
// nextNode); the calling thread must have initialised COM (this module never
// does). Comments, processing instructions and text nodes are reported;
// whitespace-only text is not (the component's default).
// POSIX: pugixml, reporting what the DOM would: elements with qualified names
// and their attributes in document order; comments, processing instructions,
// text and CDATA as non-element nodes; whitespace-only text dropped.
// On both, DTDs and external entities are never loaded. Names and values are
// delivered in the ANSI code page (Windows) or as the file's UTF-8 (POSIX).
// [any thread with COM initialised on Windows]

#include <cstdint>
#include <stdexcept>
#include <string>

namespace sondrell::platform {

// A failure of the DOM component (or of a text conversion): its 32-bit result
// code and, when the failing object offers it, its error description.
class ComError : public std::runtime_error {
public:
    ComError(int32_t resultCode, const std::string& description);
    int32_t ResultCode() const { return resultCode; }
    const std::string& Description() const { return description; }

private:
    int32_t resultCode;
    std::string description;
};

// Receives the document element and its subtree in document order. The walk
// calls Element for an element node (then Attribute for each attribute, then
// BeginChild/EndChild around each child node); a non-element child gets
// BeginChild and EndChild only.
class XmlDomSink {
public:
    virtual void Element(const char* qualifiedName) = 0;
    virtual void Attribute(const char* name, const char* value) = 0;
    virtual void BeginChild() = 0;
    virtual void EndChild() = 0;

protected:
    ~XmlDomSink() = default;
};

// The deepest element a file may hold, the document element being at depth
// 1; a deeper file does not load. Settings files nest a few levels; the limit
// keeps the DOM component's own work and every walk of the copied tree
// bounded (256 is also the default of MSXML 6 and of libxml2).
constexpr int kMaxXmlDepth = 256;

// Parses fileName and walks its document element into sink. Returns false
// (sink untouched) when the file cannot be loaded (missing, unreadable, not
// well-formed, nested deeper than kMaxXmlDepth) or has no document element.
// Windows throws ComError for failures of the component. The walk is a loop,
// never a recursion, on both systems.
bool ReadXmlFile(const char* fileName, XmlDomSink& sink);

}  // namespace sondrell::platform
