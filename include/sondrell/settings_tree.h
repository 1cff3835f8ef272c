/*
 * Sondrell: the binary layout of the XML settings tree that host and plug-in
 * share (see InitializeXml and SavePresetXml in sondrell/plugin_api.h).
 *
 * Compiles as C (C11 and later) and as C++ (C++11 and later). A host written
 * in C builds its own tree from these records; the plug-in reads and changes
 * it in place and appends child elements that the host destroys later.
 *
 * Every element is one XmlSettingsDocument. On the 32-bit Windows target the
 * sizes are: SettingsTreeNode 20, XmlSettingsDocument 56, AttributeList 16,
 * AttributeEntry 32, TextRecord 16 bytes, 32-bit pointers, little-endian. On
 * other targets the same fields keep their order with native pointers.
 *
 * Rules a host must follow:
 * - Links: the children of a node run from firstChild along nextSibling to
 *   lastChild (whose nextSibling is null); each child's parent is the node; a
 *   node without children has firstChild and lastChild null.
 * - Memory: nodes, entry arrays and text buffers come from malloc and go back
 *   to free of the one C run-time heap the process shares (msvcrt.dll on
 *   Windows). The plug-in frees text buffers of the host's records when it
 *   replaces them; the host frees what the plug-in appended.
 * - Texts: characters points one byte past the start of a malloc'ed buffer
 *   holding [sharing count][length characters][0]. The sharing count is 0
 *   for one holder, 1..254 for that many further holders (254: no further
 *   record may join), 255 for a buffer that must never be shared. A text is
 *   released by subtracting 1 from the count, or by freeing the buffer (from
 *   its count byte) when the count is 0 or 255. An empty text may have a null
 *   characters pointer and owns no buffer then.
 * - Destruction: every node is destroyed through its own table's Destroy,
 *   which runs the node's destructor (release name and attribute texts, free
 *   the entry array, unlink the node from its parent, destroy every child
 *   through the child's table with flags 1) and frees the node when bit 0 of
 *   flags is set. Nodes the plug-in appended carry the plug-in's table, so
 *   destroy them while the module is still loaded.
 * - Threads: the host leaves the tree alone while a plug-in call works on it.
 */
#ifndef SONDRELL_SETTINGS_TREE_H
#define SONDRELL_SETTINGS_TREE_H

#include <stddef.h>
#include <stdint.h>

/* Destroy has the member-function convention of the platform's compiler:
 * thiscall (self in ECX, flags on the stack, callee pops) on i686 Windows. */
#if defined(_WIN32) && defined(__i386__) && defined(__GNUC__)
#define SONDRELL_THISCALL __attribute__((thiscall))
#elif defined(_MSC_VER) && defined(_M_IX86)
#define SONDRELL_THISCALL __thiscall
#else
#define SONDRELL_THISCALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SettingsTreeNode SettingsTreeNode;
typedef struct XmlSettingsDocument XmlSettingsDocument;

/* Bit 0 of Destroy's flags: free the node's memory after its destructor. */
#define SONDRELL_DESTROY_FREE 1u

/* The one-entry virtual table of a node class. (GCC may warn that thiscall
 * belongs to class methods but applies it to a C function pointer all the
 * same: self in ECX, callee pops flags.) */
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
#endif
typedef struct SettingsTreeNodeVtable {
    void(SONDRELL_THISCALL* Destroy)(SettingsTreeNode* self, unsigned int flags);
} SettingsTreeNodeVtable;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

struct SettingsTreeNode {
    const SettingsTreeNodeVtable* vtable;
    SettingsTreeNode* firstChild;  /* or null */
    SettingsTreeNode* nextSibling; /* or null */
    SettingsTreeNode* parent;      /* or null for a root */
    SettingsTreeNode* lastChild;   /* or null */
};

/* A name or attribute text: 8-bit characters in the ANSI code page. */
typedef struct TextRecord {
    uint8_t unused;
    char* characters;  /* first character (sharing count at characters[-1]), or null for "" */
    uint32_t length;   /* characters, without the terminating zero */
    uint32_t capacity; /* characters the buffer has room for, without the zero */
} TextRecord;

typedef struct AttributeEntry {
    TextRecord name;
    TextRecord value;
} AttributeEntry;

/* Entries lie next to each other in the order they were added; an empty list
 * has three null pointers. Count = end - first. */
typedef struct AttributeList {
    uint8_t unused;
    AttributeEntry* first;
    AttributeEntry* end;         /* just past the last entry */
    AttributeEntry* capacityEnd; /* just past the allocated room */
} AttributeList;

/* One element; the node part comes first, so a SettingsTreeNode pointer of an
 * element converts to its XmlSettingsDocument pointer. */
struct XmlSettingsDocument {
    SettingsTreeNode node;
    AttributeList attributes;
    TextRecord name;   /* empty for a node copied from a non-element DOM node */
    uint32_t reserved; /* written 0, never read */
};

#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#ifdef __cplusplus
#define SONDRELL_LAYOUT_ASSERT(condition) static_assert(condition, #condition)
#else
#define SONDRELL_LAYOUT_ASSERT(condition) _Static_assert(condition, #condition)
#endif
SONDRELL_LAYOUT_ASSERT(sizeof(SettingsTreeNode) == 20);
SONDRELL_LAYOUT_ASSERT(offsetof(SettingsTreeNode, vtable) == 0);
SONDRELL_LAYOUT_ASSERT(offsetof(SettingsTreeNode, firstChild) == 4);
SONDRELL_LAYOUT_ASSERT(offsetof(SettingsTreeNode, nextSibling) == 8);
SONDRELL_LAYOUT_ASSERT(offsetof(SettingsTreeNode, parent) == 12);
SONDRELL_LAYOUT_ASSERT(offsetof(SettingsTreeNode, lastChild) == 16);
SONDRELL_LAYOUT_ASSERT(sizeof(TextRecord) == 16);
SONDRELL_LAYOUT_ASSERT(offsetof(TextRecord, characters) == 4);
SONDRELL_LAYOUT_ASSERT(offsetof(TextRecord, length) == 8);
SONDRELL_LAYOUT_ASSERT(offsetof(TextRecord, capacity) == 12);
SONDRELL_LAYOUT_ASSERT(sizeof(AttributeEntry) == 32);
SONDRELL_LAYOUT_ASSERT(offsetof(AttributeEntry, name) == 0);
SONDRELL_LAYOUT_ASSERT(offsetof(AttributeEntry, value) == 16);
SONDRELL_LAYOUT_ASSERT(sizeof(AttributeList) == 16);
SONDRELL_LAYOUT_ASSERT(offsetof(AttributeList, first) == 4);
SONDRELL_LAYOUT_ASSERT(offsetof(AttributeList, end) == 8);
SONDRELL_LAYOUT_ASSERT(offsetof(AttributeList, capacityEnd) == 12);
SONDRELL_LAYOUT_ASSERT(sizeof(XmlSettingsDocument) == 56);
SONDRELL_LAYOUT_ASSERT(offsetof(XmlSettingsDocument, attributes) == 20);
SONDRELL_LAYOUT_ASSERT(offsetof(XmlSettingsDocument, name) == 36);
SONDRELL_LAYOUT_ASSERT(offsetof(XmlSettingsDocument, reserved) == 52);
#undef SONDRELL_LAYOUT_ASSERT
#endif

#ifdef __cplusplus
}
#endif

#endif /* SONDRELL_SETTINGS_TREE_H */
