#pragma once
// The element operations of XmlSettingsDocument over the shared layout of
// sondrell/settings_tree.h. A named value is a child element of that name
// whose attribute "Value" holds the value as text. Names match without regard
// to letter case (platform::CompareNoCase); the first match wins.
// [one thread per tree]

#include <cstdint>
#include <memory>

#include "settings/SettingsTree.h"
#include "settings/TextRecord.h"
#include "sondrell/settings_tree.h"

namespace sondrell {

// The table of elements built by this module.
extern const SettingsTreeNodeVtable kXmlSettingsDocumentVtable;

// Links null, no attributes, empty name, reserved 0, this module's table.
void ConstructElement(XmlSettingsDocument& element);
// The element part of the destructor followed by the node part.
void DestructElement(XmlSettingsDocument& element) noexcept;
// A constructed element of 56 bytes (on the Windows target) from the shared heap.
XmlSettingsDocument* NewElement();

// Destroys an element tree through its table when it goes out of scope.
struct ElementDeleter {
    void operator()(XmlSettingsDocument* element) const { Destroy(&element->node, SONDRELL_DESTROY_FREE); }
};
using ElementPtr = std::unique_ptr<XmlSettingsDocument, ElementDeleter>;

XmlSettingsDocument* FirstChildElement(const XmlSettingsDocument& element);
XmlSettingsDocument* NextSiblingElement(const XmlSettingsDocument& element);

XmlSettingsDocument* FindChild(const XmlSettingsDocument& element, const char* name);
// A new element with a copy of name, appended as last child.
XmlSettingsDocument* AddChild(XmlSettingsDocument& element, const char* name);
AttributeEntry* FindAttribute(const XmlSettingsDocument& element, const char* name);
std::size_t AttributeCount(const XmlSettingsDocument& element);

// atof of the decimal number at the start of text (blanks, sign, digits with
// an optional fraction and exponent), 0 without digits. Hexadecimal numbers,
// "inf" and "nan" read as 0, as the Windows run-time's atof reads them, so
// both systems convert a stored text alike.
double ParseDecimal(const char* text);

// Typed gets: true when the attribute was found (a text that is no number
// gives 0); the destination is untouched otherwise. Integers: atoi rules
// (decimal), wrapping modulo 2^32 like the Windows build's run-time; float and double:
// atof of a copy of at most 99 characters.
bool GetAttribute(const XmlSettingsDocument& element, const char* name, TextRecord* destination);
bool GetAttribute(const XmlSettingsDocument& element, const char* name, uint32_t* destination);
bool GetAttribute(const XmlSettingsDocument& element, const char* name, int32_t* destination);
bool GetAttribute(const XmlSettingsDocument& element, const char* name, float* destination);
bool GetAttribute(const XmlSettingsDocument& element, const char* name, double* destination);
// Hexadecimal byte pairs: stores min(length / 2, capacity) bytes and returns
// that count, 0 when the attribute is missing.
int32_t GetAttribute(const XmlSettingsDocument& element, const char* name, uint8_t* buffer, int32_t capacity);

// Typed sets: the value's text replaces the matching entry's value, or a new
// entry is appended. Integers as signed decimal (4294967295 writes "-1"),
// float "%g", double "%Lg", bytes as uppercase hexadecimal pairs.
AttributeEntry* SetAttribute(XmlSettingsDocument& element, const char* name, const TextRecord& value);
void SetAttribute(XmlSettingsDocument& element, const char* name, uint32_t value);
void SetAttribute(XmlSettingsDocument& element, const char* name, int32_t value);
void SetAttribute(XmlSettingsDocument& element, const char* name, float value);
void SetAttribute(XmlSettingsDocument& element, const char* name, double value);
void SetAttribute(XmlSettingsDocument& element, const char* name, const uint8_t* bytes, int32_t count);

extern const char kValueAttribute[];  // "Value"

// GetAttribute of "Value" on the child FindChild finds for name; false (0 for
// bytes) without such a child.
template <class... Destination>
auto GetValue(const XmlSettingsDocument& element, const char* name, Destination... destination) {
    const XmlSettingsDocument* child = FindChild(element, name);
    using Result = decltype(GetAttribute(*child, kValueAttribute, destination...));
    return child != nullptr ? GetAttribute(*child, kValueAttribute, destination...) : Result{};
}

// SetAttribute of "Value" on the child FindChild finds for name, or on a new
// last child with that name.
template <class... Value>
void SetValue(XmlSettingsDocument& element, const char* name, const Value&... value) {
    XmlSettingsDocument* child = FindChild(element, name);
    if (child == nullptr) child = AddChild(element, name);
    SetAttribute(*child, kValueAttribute, value...);
}

// Parses the XML file and copies its document element (name, attributes,
// subtree) into element, adding to what element already holds. False, with
// element unchanged, when the file cannot be loaded or has no document
// element. On Windows failures of the DOM component throw
// platform::ComError; the calling thread must have initialised COM.
bool Load(XmlSettingsDocument& element, const char* fileName);

}  // namespace sondrell
