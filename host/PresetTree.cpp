/*
 * Copies XML presets from pugixml into the linked records the module takes, and reads such records
 * back into a map. LoadPresetTree checks the file before it builds anything, while BuildPresetTree
 * starts from key and value pairs; both make records with NewElement and link them with Append. A
 * tree is released through the table of each node, so nodes appended by the module are released
 * their own way. Records made here come from malloc and calloc and go back with free.
 */
#include "PresetTree.h"

#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>

namespace sondrell::host {

namespace {

const char* const kPresetKeys[] = {"Pitch", "Timbre", "Adv", "PitchOn", "TimbreOn"};
// A preset is a handful of lines; anything far larger is not one.
constexpr off_t kMaxPresetBytes = 1 << 20;

// A text in its own buffer: [sharing count 0][characters][0].
bool SetText(TextRecord* text, const char* characters) {
    // The old contents are overwritten without being released, so the record must be empty or
    // already released. "Pitch" takes 7 bytes: the count, five characters and the ending 0; length
    // and capacity are both 5.
    const std::size_t length = std::strlen(characters);
    *text = TextRecord{};
    // An empty text keeps a null pointer and owns no buffer; ReleaseText and PresetTreeValues both
    // accept that.
    if (length == 0) return true;
    auto* buffer = static_cast<char*>(std::malloc(length + 2));
    if (buffer == nullptr) return false;
    buffer[0] = 0;
    std::memcpy(buffer + 1, characters, length + 1);
    text->characters = buffer + 1;
    text->length = static_cast<uint32_t>(length);
    text->capacity = static_cast<uint32_t>(length);
    return true;
}

void ReleaseText(TextRecord* text) {
    if (text->characters == nullptr) return;
    // The count sits one byte before the characters, where the allocation starts, so this is the
    // address to free. A count of 0 or 255 frees the buffer; a count of 2 becomes 1 and the buffer
    // stays for its other holders.
    auto* count = reinterpret_cast<unsigned char*>(text->characters - 1);
    if (*count == 0 || *count == 255) {
        std::free(count);
    } else {
        --*count;
    }
    *text = TextRecord{};
}

void SONDRELL_THISCALL DestroyNode(SettingsTreeNode* node, unsigned int flags);
const SettingsTreeNodeVtable kNodeTable = {&DestroyNode};

// Releases the name, the attributes and the children, and takes the node out of its parent's list.
// The cast relies on the node being at the start of the record, as does the free at the end, which
// must get the address calloc returned.
void SONDRELL_THISCALL DestroyNode(SettingsTreeNode* node, unsigned int flags) {
    auto* element = reinterpret_cast<XmlSettingsDocument*>(node);
    ReleaseText(&element->name);
    for (AttributeEntry* entry = element->attributes.first; entry != element->attributes.end; ++entry) {
        ReleaseText(&entry->name);
        ReleaseText(&entry->value);
    }
    std::free(element->attributes.first);
    element->attributes = AttributeList{};
    // Walks the links rather than the nodes, so the first child and a later one are removed by the
    // same assignment. previous ends as the node before this one, or null if there is none, and
    // becomes lastChild when this was the last.
    if (SettingsTreeNode* parent = node->parent) {
        SettingsTreeNode** link = &parent->firstChild;
        SettingsTreeNode* previous = nullptr;
        while (*link != nullptr && *link != node) {
            previous = *link;
            link = &(*link)->nextSibling;
        }
        if (*link == node) *link = node->nextSibling;
        if (parent->lastChild == node) parent->lastChild = previous;
        node->parent = nullptr;
    }
    // Children (the module may have appended some) go through their own
    // table; each unlinks itself.
    while (node->firstChild != nullptr) node->firstChild->vtable->Destroy(node->firstChild, SONDRELL_DESTROY_FREE);
    // Without the flag the contents are gone but the record's own memory stays.
    if ((flags & SONDRELL_DESTROY_FREE) != 0) std::free(element);
}

// An attribute text as written in the file (entities not yet replaced):
// false when it holds a reference to an entity XML does not declare by
// itself, such as "&zz;" (pugixml would keep it as those characters, and
// the module would read them as 0).
bool OnlyKnownEntities(const char* raw) {
    static const char* const kKnown[] = {"amp;", "lt;", "gt;", "quot;", "apos;"};
    // Each & must start a known reference. "&#x41;" has digits and a closing semicolon and passes;
    // "&#;" has no digit and fails, as does a bare &.
    for (const char* at = std::strchr(raw, '&'); at != nullptr; at = std::strchr(at + 1, '&')) {
        const char* name = at + 1;
        bool known = false;
        for (const char* entity : kKnown) known = known || std::strncmp(name, entity, std::strlen(entity)) == 0;
        if (!known && name[0] == '#') {
            const bool hex = name[1] == 'x';
            const char* digit = name + (hex ? 2 : 1);
            const char* end = digit;
            while (hex ? std::isxdigit(static_cast<unsigned char>(*end)) : std::isdigit(static_cast<unsigned char>(*end)))
                ++end;
            known = end > digit && *end == ';';
        }
        if (!known) return false;
    }
    return true;
}

XmlSettingsDocument* NewElement(const char* name, const pugi::xml_node& source) {
    // calloc leaves the pointers null, so DestroyNode can take the element down at any later step,
    // however little of it is filled in.
    auto* element = static_cast<XmlSettingsDocument*>(std::calloc(1, sizeof(XmlSettingsDocument)));
    if (element == nullptr) return nullptr;
    element->node.vtable = &kNodeTable;
    bool ok = SetText(&element->name, name);
    std::size_t count = 0;
    for (pugi::xml_attribute attribute = source.first_attribute(); attribute; attribute = attribute.next_attribute())
        ++count;
    if (ok && count > 0) {
        auto* entries = static_cast<AttributeEntry*>(std::calloc(count, sizeof(AttributeEntry)));
        ok = entries != nullptr;
        if (ok) {
            element->attributes.first = entries;
            element->attributes.end = entries;
            element->attributes.capacityEnd = entries + count;
            for (pugi::xml_attribute attribute = source.first_attribute(); ok && attribute;
                 attribute = attribute.next_attribute()) {
                // The entry joins the list before its texts are made: if the value fails after the
                // name was made, DestroyNode still finds and frees the name.
                AttributeEntry* entry = element->attributes.end++;
                ok = SetText(&entry->name, attribute.name()) && SetText(&entry->value, attribute.value());
            }
        }
    }
    if (!ok) {
        DestroyNode(&element->node, SONDRELL_DESTROY_FREE);
        return nullptr;
    }
    return element;
}

// The parent's tree takes over the child. The child must be new: its nextSibling has to be null
// already, since it is not set here and ends the list.
void Append(XmlSettingsDocument* parent, XmlSettingsDocument* child) {
    SettingsTreeNode* node = &child->node;
    node->parent = &parent->node;
    if (parent->node.lastChild != nullptr) {
        parent->node.lastChild->nextSibling = node;
    } else {
        parent->node.firstChild = node;
    }
    parent->node.lastChild = node;
}

}  // namespace

void PresetTreeDeleter::operator()(XmlSettingsDocument* root) const {
    root->node.vtable->Destroy(&root->node, SONDRELL_DESTROY_FREE);
}

PresetTree LoadPresetTree(const std::string& path, std::string* error) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > kMaxPresetBytes) {
        *error = "cannot load the XML preset " + path + " (missing, not a regular file, or over 1 MB)";
        return nullptr;
    }
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_file(path.c_str());
    const pugi::xml_node top = document.document_element();
    if (!parsed || !top) {
        *error = "cannot load the XML preset " + path + " (not well-formed: " + parsed.description() + ")";
        return nullptr;
    }
    // The same file read again with its entity references as written: every
    // value must be plain text or the references XML itself defines.
    pugi::xml_document raw;
    // Clearing parse_escapes keeps "&amp;" as five characters, where the first reading has already
    // turned it into a single &.
    raw.load_file(path.c_str(), pugi::parse_default & ~pugi::parse_escapes);
    for (pugi::xml_node child = raw.document_element().first_child(); child; child = child.next_sibling()) {
        for (pugi::xml_attribute attribute = child.first_attribute(); attribute; attribute = attribute.next_attribute()) {
            if (!OnlyKnownEntities(attribute.value())) {
                *error = "cannot load the XML preset " + path + ": the value " + attribute.value() + " of <" +
                         child.name() + "> refers to an entity that is not declared";
                return nullptr;
            }
        }
    }
    bool holdsPreset = false;
    // One known key is enough, in upper or lower case; the others may be missing.
    for (pugi::xml_node child = top.first_child(); child; child = child.next_sibling()) {
        for (const char* key : kPresetKeys)
            holdsPreset = holdsPreset || (child.type() == pugi::node_element && strcasecmp(child.name(), key) == 0);
    }
    // Any other XML file would read as the defaults without a word.
    if (!holdsPreset) {
        *error = "the XML preset " + path + " holds none of Pitch, Timbre, Adv, PitchOn, TimbreOn";
        return nullptr;
    }
    // From here on, an early return releases the root and the elements appended so far.
    PresetTree root(NewElement(top.name(), top));
    if (!root) {
        *error = "out of memory reading " + path;
        return nullptr;
    }
    for (pugi::xml_node child = top.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        XmlSettingsDocument* element = NewElement(child.name(), child);
        if (element == nullptr) {
            *error = "out of memory reading " + path;
            return nullptr;
        }
        Append(root.get(), element);
    }
    return root;
}

PresetTree BuildPresetTree(const std::vector<std::pair<std::string, std::string>>& values) {
    // The pugixml document only serves as a source for NewElement, which copies the texts, so the
    // returned tree does not point into it.
    pugi::xml_document document;
    pugi::xml_node top = document.append_child("sondrell");
    PresetTree root(NewElement(top.name(), top));
    if (!root) return nullptr;
    for (const auto& [key, value] : values) {
        pugi::xml_node child = top.append_child(key.c_str());
        child.append_attribute("Value") = value.c_str();
        XmlSettingsDocument* element = NewElement(key.c_str(), child);
        if (element == nullptr) return nullptr;
        Append(root.get(), element);
    }
    return root;
}

std::map<std::string, std::string> PresetTreeValues(const XmlSettingsDocument& root) {
    auto text = [](const TextRecord& record) {
        return record.characters == nullptr ? std::string() : std::string(record.characters, record.length);
    };
    std::map<std::string, std::string> values;
    for (const SettingsTreeNode* node = root.node.firstChild; node != nullptr; node = node->nextSibling) {
        const auto* element = reinterpret_cast<const XmlSettingsDocument*>(node);
        std::string name = text(element->name);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const AttributeEntry* entry = element->attributes.first; entry != element->attributes.end; ++entry) {
            // When a child or its Value is repeated, the later one wins. A child without a Value
            // gives no entry.
            if (strcasecmp(text(entry->name).c_str(), "Value") == 0) values[name] = text(entry->value);
        }
    }
    return values;
}

}  // namespace sondrell::host
