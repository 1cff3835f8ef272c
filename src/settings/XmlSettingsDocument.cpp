/*
 * Keeps a tree of named elements whose attributes are stored as text, with typed reads and writes
 * on top. Elements come from malloc in NewElement and end through a function table whose entry
 * destructs them and, if asked, frees them. Typed reads find the entry by name and convert its
 * text; typed writes format the value, then replace the matching entry or append a new one. Load
 * feeds a DOM walk into a sink that fills the target element in place. An attribute array moves
 * when it grows, so an AttributeEntry pointer must not be kept across an append to the same
 * element.
 */
#include "settings/XmlSettingsDocument.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "platform/TextCompare.h"
#include "platform/XmlDomReader.h"

namespace sondrell {
namespace {

constexpr std::size_t kNumberWorkArea = 100;  // 99 characters and the zero

// Called by hosts through the table: nothing may leave it.
void SONDRELL_THISCALL DestroyElement(SettingsTreeNode* self, unsigned flags) noexcept {
    // The cast needs node to lie at the very start of XmlSettingsDocument, so that both share one
    // address. Without the free flag only the contents go, which suits an element whose storage
    // belongs to the caller.
    DestructElement(*reinterpret_cast<XmlSettingsDocument*>(self));
    if ((flags & SONDRELL_DESTROY_FREE) != 0) std::free(self);
}

// A null node stays null through the cast, which is what ends the sibling walk in FindChild.
XmlSettingsDocument* AsElement(SettingsTreeNode* node) { return reinterpret_cast<XmlSettingsDocument*>(node); }

bool NameMatches(const TextRecord& text, const char* name) {
    return platform::CompareNoCase(TextChars(text), name) == 0;
}

// Appends (name, value) to the list, moving the entries to a larger array
// when the room is full. Entries are plain records, so a move is a copy. The
// old array is freed only after the copy of value, which may be one of its
// entries.
void AppendEntry(AttributeList& list, const char* name, const TextRecord& value) {
    struct FreedOnExit {
        void* block = nullptr;
        ~FreedOnExit() { std::free(block); }
    } oldEntries;
    if (list.end == list.capacityEnd) {
        const std::size_t count = static_cast<std::size_t>(list.end - list.first);
        // Room goes 4, 8, 16 and so on: with 4 entries in a room of 4, the fifth append allocates
        // 8.
        const std::size_t room = count == 0 ? 4 : count * 2;
        auto* entries = static_cast<AttributeEntry*>(std::malloc(room * sizeof(AttributeEntry)));
        if (entries == nullptr) throw std::bad_alloc();
        if (count != 0) std::memcpy(static_cast<void*>(entries), list.first, count * sizeof(AttributeEntry));
        // Handed to the guard rather than freed here, so that a throw from the text copies below
        // frees it as well.
        oldEntries.block = list.first;
        list.first = entries;
        list.end = entries + count;
        list.capacityEnd = entries + room;
    }
    AttributeEntry& entry = *list.end;
    TextInit(entry.name);
    TextInit(entry.value);
    TextAssign(entry.name, name);
    TextAssignCopy(entry.value, value);
    // Moves last: if a text copy above throws, the half-filled entry stays outside the list, and
    // lookups and DestructElement do not see it.
    ++list.end;
}

// atof of the found entry's text, copied into the number work area and cut
// to 99 characters there.
template <class Floating>
bool GetFloating(const XmlSettingsDocument& element, const char* name, Floating* destination) {
    const AttributeEntry* entry = FindAttribute(element, name);
    if (entry == nullptr) return false;
    char workArea[kNumberWorkArea];
    // strncpy writes no zero when the text has 99 characters or more, so the next line sets it.
    std::strncpy(workArea, TextChars(entry->value), kNumberWorkArea - 1);
    workArea[kNumberWorkArea - 1] = '\0';
    *destination = static_cast<Floating>(ParseDecimal(workArea));
    return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// atoi's reading (blanks, sign, decimal digits), wrapping modulo 2^32 as the
// Windows build's run-time (msvcrt) does, so both builds read a stored
// number alike.
int32_t ParseInt32(const char* text) {
    const char* c = text;
    while (*c == ' ' || (*c >= '\t' && *c <= '\r')) ++c;
    const bool negative = *c == '-';
    if (*c == '+' || *c == '-') ++c;
    // Unsigned arithmetic wraps where signed arithmetic would be undefined: "4294967295" ends as
    // -1 and "4294967296" as 0. Reading stops at the first character that is no digit, so "12ab"
    // gives 12 and a text without digits 0.
    uint32_t magnitude = 0;
    for (; IsDigit(*c); ++c) magnitude = magnitude * 10u + static_cast<uint32_t>(*c - '0');
    return static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
}

// The entry gets its own copy through TextAssignCopy, so the temporary record is released here
// both after success and after a throw.
void SetAttributeText(XmlSettingsDocument& element, const char* name, const char* characters) {
    TextRecord text;
    TextInit(text);
    TextAssign(text, characters);
    try {
        SetAttribute(element, name, text);
    } catch (...) {
        TextRelease(text);
        throw;
    }
    TextRelease(text);
}

// '0' is 48, and 55 is 'A' minus 10. The mask makes lower case work too: 'a' is 97, 97 - 55 = 42 =
// 0x2A, and the low half is 10. Other characters are not rejected; they yield some value from 0 to
// 15.
int HexHalf(char c) { return (c >= '0' && c <= '9' ? c - 48 : c - 55) & 0x0F; }

// Builds the copied tree as the DOM walk reports it.
class CopyElementSink final : public platform::XmlDomSink {
public:
    explicit CopyElementSink(XmlSettingsDocument& target) : path{&target} {}

    void Element(const char* qualifiedName) override {
        XmlSettingsDocument& target = *path.back();
        TextAssign(target.name, qualifiedName);
        target.reserved = 0;
    }
    void Attribute(const char* name, const char* value) override {
        TextRecord text;
        TextInit(text);
        TextAssign(text, value);
        try {
            // Appends without looking for an equal name. When Load runs on an element that already
            // has the attribute, both entries stay and FindAttribute returns the older one.
            AppendEntry(path.back()->attributes, name, text);
        } catch (...) {
            TextRelease(text);
            throw;
        }
        TextRelease(text);
    }
    void BeginChild() override {
        XmlSettingsDocument* child = NewElement();
        // Linked before it is pushed, so that if push_back throws the child already belongs to the
        // tree and is not lost.
        InsertChild(path.back()->node, &child->node, nullptr);
        path.push_back(child);
    }
    void EndChild() override { path.pop_back(); }

private:
    // The elements open at this point of the walk, outermost first; the last one is being filled.
    // The pointers own nothing: the first is the caller's element, the others hang in its tree.
    std::vector<XmlSettingsDocument*> path;
};

}  // namespace

const SettingsTreeNodeVtable kXmlSettingsDocumentVtable = {&DestroyElement};
const char kValueAttribute[] = "Value";

void ConstructElement(XmlSettingsDocument& element) {
    ConstructNode(element.node);
    // Set after ConstructNode, so that this module's table stands whatever the node part stored
    // there.
    element.node.vtable = &kXmlSettingsDocumentVtable;
    element.attributes.unused = 0;
    element.attributes.first = nullptr;
    element.attributes.end = nullptr;
    element.attributes.capacityEnd = nullptr;
    TextInit(element.name);
    element.reserved = 0;
}

void DestructElement(XmlSettingsDocument& element) noexcept {
    TextRelease(element.name);
    AttributeList& list = element.attributes;
    // Entries are plain records, so their texts must be released by hand before the array goes.
    // The room between end and capacityEnd holds nothing to release.
    for (AttributeEntry* entry = list.first; entry != list.end; ++entry) {
        TextRelease(entry->value);
        TextRelease(entry->name);
    }
    std::free(list.first);
    list.first = nullptr;
    list.end = nullptr;
    list.capacityEnd = nullptr;
    DestructNode(element.node);
}

XmlSettingsDocument* NewElement() {
    // malloc pairs with the std::free in DestroyElement; storage from operator new must not be
    // destroyed with the free flag.
    auto* element = static_cast<XmlSettingsDocument*>(std::malloc(sizeof(XmlSettingsDocument)));
    if (element == nullptr) throw std::bad_alloc();
    ConstructElement(*element);
    return element;
}

XmlSettingsDocument* FirstChildElement(const XmlSettingsDocument& element) {
    return AsElement(FirstChild(element.node));
}

XmlSettingsDocument* NextSiblingElement(const XmlSettingsDocument& element) {
    return AsElement(NextSibling(element.node));
}

XmlSettingsDocument* FindChild(const XmlSettingsDocument& element, const char* name) {
    for (XmlSettingsDocument* child = FirstChildElement(element); child != nullptr; child = NextSiblingElement(*child))
        if (NameMatches(child->name, name)) return child;
    return nullptr;
}

XmlSettingsDocument* AddChild(XmlSettingsDocument& element, const char* name) {
    XmlSettingsDocument* child = NewElement();
    try {
        // Named while still unlinked, so that after a throw the child can be destroyed without
        // touching the children of element.
        TextAssign(child->name, name);
    } catch (...) {
        Destroy(&child->node, SONDRELL_DESTROY_FREE);
        throw;
    }
    InsertChild(element.node, &child->node, nullptr);
    return child;
}

AttributeEntry* FindAttribute(const XmlSettingsDocument& element, const char* name) {
    // Without attributes first and end are both null, so the loop does not run.
    for (AttributeEntry* entry = element.attributes.first; entry != element.attributes.end; ++entry)
        if (NameMatches(entry->name, name)) return entry;
    return nullptr;
}

std::size_t AttributeCount(const XmlSettingsDocument& element) {
    return static_cast<std::size_t>(element.attributes.end - element.attributes.first);
}

// Marks off the decimal number by hand and gives atof only that piece, because a standard atof
// would also accept hexadecimal, "inf" and "nan". "0x10" is cut to "0", and "-1.5e3kg" to
// "-1.5e3", which gives -1500.
double ParseDecimal(const char* text) {
    const char* start = text;
    while (*start == ' ' || (*start >= '\t' && *start <= '\r')) ++start;
    const char* end = start;
    if (*end == '+' || *end == '-') ++end;
    const char* digits = end;
    while (IsDigit(*end)) ++end;
    bool any = end != digits;
    if (*end == '.') {
        ++end;
        while (IsDigit(*end)) ++end;
        // The comparison runs only when no digit came before the point, so digits is the point
        // itself: "." leaves end at digits + 1 and counts as no number, while ".5" passes.
        any = any || end != digits + 1;
    }
    if (!any) return 0.0;
    if (*end == 'e' || *end == 'E') {
        const char* exponent = end + 1;
        if (*exponent == '+' || *exponent == '-') ++exponent;
        // An exponent counts only if a digit follows it: "2e" and "2e+" are both cut to "2".
        if (IsDigit(*exponent)) {
            while (IsDigit(*exponent)) ++exponent;
            end = exponent;
        }
    }
    return std::atof(std::string(start, end).c_str());
}

bool GetAttribute(const XmlSettingsDocument& element, const char* name, TextRecord* destination) {
    const AttributeEntry* entry = FindAttribute(element, name);
    if (entry == nullptr) return false;
    TextAssignCopy(*destination, entry->value);
    return true;
}

// Casting the signed reading back restores large values: the "-1" stored for 4294967295 is read as
// 4294967295 again.
bool GetAttribute(const XmlSettingsDocument& element, const char* name, uint32_t* destination) {
    const AttributeEntry* entry = FindAttribute(element, name);
    if (entry == nullptr) return false;
    *destination = static_cast<uint32_t>(ParseInt32(TextChars(entry->value)));
    return true;
}

bool GetAttribute(const XmlSettingsDocument& element, const char* name, int32_t* destination) {
    const AttributeEntry* entry = FindAttribute(element, name);
    if (entry == nullptr) return false;
    *destination = ParseInt32(TextChars(entry->value));
    return true;
}

bool GetAttribute(const XmlSettingsDocument& element, const char* name, float* destination) {
    return GetFloating(element, name, destination);
}

bool GetAttribute(const XmlSettingsDocument& element, const char* name, double* destination) {
    return GetFloating(element, name, destination);
}

int32_t GetAttribute(const XmlSettingsDocument& element, const char* name, uint8_t* buffer, int32_t capacity) {
    const AttributeEntry* entry = FindAttribute(element, name);
    if (entry == nullptr) return 0;
    const char* text = TextChars(entry->value);
    // An odd last character is dropped: "A1F" holds one pair and gives the byte 0xA1. The signed
    // 64-bit type keeps a negative capacity negative in the comparison below, so nothing is
    // written and the result is 0.
    const int64_t pairs = static_cast<int64_t>(entry->value.length / 2u);
    const int32_t count = static_cast<int32_t>(pairs < capacity ? pairs : capacity);
    for (int32_t i = 0; i < count; ++i)
        buffer[i] = static_cast<uint8_t>(HexHalf(text[2 * i]) << 4 | HexHalf(text[2 * i + 1]));
    return count > 0 ? count : 0;
}

AttributeEntry* SetAttribute(XmlSettingsDocument& element, const char* name, const TextRecord& value) {
    if (AttributeEntry* entry = FindAttribute(element, name)) {
        TextAssignCopy(entry->value, value);
        return entry;
    }
    AppendEntry(element.attributes, name, value);
    // Taken from the list afresh, since AppendEntry may have moved the array.
    return element.attributes.end - 1;
}

void SetAttribute(XmlSettingsDocument& element, const char* name, int32_t value) {
    // The longest text, "-2147483648", needs 11 characters and the zero.
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    SetAttributeText(element, name, text);
}

void SetAttribute(XmlSettingsDocument& element, const char* name, uint32_t value) {
    SetAttribute(element, name, static_cast<int32_t>(value));
}

void SetAttribute(XmlSettingsDocument& element, const char* name, float value) {
    char text[64];
    // %g keeps six significant digits, so 0.12345678 is stored as "0.123457" and reads back as
    // that.
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    SetAttributeText(element, name, text);
}

void SetAttribute(XmlSettingsDocument& element, const char* name, double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%Lg", static_cast<long double>(value));
    SetAttributeText(element, name, text);
}

void SetAttribute(XmlSettingsDocument& element, const char* name, const uint8_t* bytes, int32_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // High half first, as the byte-reading GetAttribute expects: 0x0A, 0xFF become "0AFF". A count
    // of 0 or less skips the loop and stores an empty text.
    for (int32_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    SetAttributeText(element, name, text.c_str());
}

bool Load(XmlSettingsDocument& element, const char* fileName) {
    // The sink writes straight into element and undoes nothing, so whatever the walk reported
    // before an exception remains there.
    CopyElementSink sink(element);
    return platform::ReadXmlFile(fileName, sink);
}

}  // namespace sondrell
