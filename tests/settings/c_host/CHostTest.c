/*
 * A host written in C: builds its own settings tree through the documented
 * layout, with its own Destroy in its own table, hands it to the module's
 * InitializeXml and SavePresetXml, then destroys the tree, including the
 * elements the module appended, through each node's own table.
 * Usage: settings_c_host MODULE
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/LibraryC.h"
#include "sondrell/plugin_api.h"
#include "sondrell/settings_tree.h"

/* The symbol lookup returns an untyped pointer, so the compiler can't check these types against
   the module. Parameters and calling convention must be kept in step with the exports by hand. */
typedef int(SONDRELL_CALL* InitializeXmlFunction)(XmlSettingsDocument*, EffectInstance**);
typedef int(SONDRELL_CALL* SavePresetXmlFunction)(XmlSettingsDocument*, EffectInstance*);
typedef void(SONDRELL_CALL* FreeFunction)(EffectInstance*);

static int failures = 0;
/* Counts runs of HostDestroy only; elements the module made don't add to it. main sets it to 0
   before the final destruction. */
static int hostDestroyed = 0;

/* Counts a failure and goes on, so one run reports all failed checks. The do-while form makes it a
   single statement, which the unbraced loop in main relies on. */
#define CHECK(condition)                                                  \
    do {                                                                  \
        if (!(condition)) {                                               \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                   \
        }                                                                 \
    } while (0)

/* ---- texts: [count][characters][0] from malloc ---- */

static void TextSet(TextRecord* text, const char* characters) {
    /* Two extra bytes: the count in front and the terminator behind, so "60" takes four bytes. A
       count of 0 means one holder. The record's old text is not released, so this is for new
       records only; it sets each field and may therefore be given raw memory. */
    size_t length = strlen(characters);
    char* block = (char*)malloc(length + 2);
    block[0] = 0;
    memcpy(block + 1, characters, length + 1);
    text->unused = 0;
    text->characters = block + 1;
    text->length = (uint32_t)length;
    text->capacity = (uint32_t)length;
}

static void TextFree(TextRecord* text) {
    if (text->characters != NULL) {
        /* The count lies one byte before the characters, and that byte is where the block from
           malloc starts. It is read as unsigned because 255 would be -1 in a signed char and miss
           the comparison. With 0 or 255 the block is freed; other values mean that more holders
           remain, so one is taken off. */
        unsigned char* count = (unsigned char*)text->characters - 1;
        if (*count == 0 || *count == 255)
            free(count);
        else
            --*count;
    }
    /* With the pointer cleared, a second TextFree on the same record does nothing. */
    text->characters = NULL;
    text->length = text->capacity = 0;
}

static const char* TextOf(const TextRecord* text) { return text->characters != NULL ? text->characters : ""; }

/* ---- the host's own element class ---- */

static void SONDRELL_THISCALL HostDestroy(SettingsTreeNode* self, unsigned int flags);
/* Its address also serves as a mark: main compares a node's table with it to tell host elements
   from those the module made. */
static const SettingsTreeNodeVtable hostVtable = {HostDestroy};

/* The list has no backward links, so the walk carries the node before. Removing the last child
   moves lastChild back to that node, or to NULL for an only child. A node that isn't in the list
   changes nothing. */
static void Unlink(SettingsTreeNode* parent, SettingsTreeNode* child) {
    SettingsTreeNode* before = NULL;
    SettingsTreeNode* node;
    for (node = parent->firstChild; node != NULL; before = node, node = node->nextSibling) {
        if (node != child) continue;
        if (before != NULL) before->nextSibling = child->nextSibling;
        else parent->firstChild = child->nextSibling;
        if (parent->lastChild == child) parent->lastChild = before;
        child->nextSibling = NULL;
        child->parent = NULL;
        return;
    }
}

/* Releases the element's own texts and attributes, leaves the parent's list, destroys the children
   and frees itself last. That order matters: each child unlinks itself from this node while being
   destroyed, so this memory must still be there. */
static void SONDRELL_THISCALL HostDestroy(SettingsTreeNode* self, unsigned int flags) {
    XmlSettingsDocument* element = (XmlSettingsDocument*)self;
    AttributeEntry* entry;
    SettingsTreeNode* child;
    ++hostDestroyed;
    TextFree(&element->name);
    for (entry = element->attributes.first; entry != element->attributes.end; ++entry) {
        TextFree(&entry->value);
        TextFree(&entry->name);
    }
    free(element->attributes.first);
    element->attributes.first = element->attributes.end = element->attributes.capacityEnd = NULL;
    if (self->parent != NULL) Unlink(self->parent, self);
    child = self->firstChild;
    while (child != NULL) {
        /* Read before the call, because the child clears its link and its memory is gone
           afterwards. */
        SettingsTreeNode* next = child->nextSibling;
        /* In the preset tree some children were appended by the module and must be released by the
           module's code, not by this function. */
        child->vtable->Destroy(child, SONDRELL_DESTROY_FREE); /* the child's own table */
        child = next;
    }
    /* Without the flag the contents are released but the memory stays with the caller. */
    if (flags & SONDRELL_DESTROY_FREE) free(self);
}

static XmlSettingsDocument* NewHostElement(const char* name) {
    /* Zeroed memory gives NULL links and an empty attribute range, with first equal to end, so
       loops over attributes or children run zero times. */
    XmlSettingsDocument* element = (XmlSettingsDocument*)calloc(1, sizeof *element);
    element->node.vtable = &hostVtable;
    TextSet(&element->name, name);
    return element;
}

static void AddAttribute(XmlSettingsDocument* element, const char* name, const char* value) {
    size_t count = (size_t)(element->attributes.end - element->attributes.first);
    /* Grows by exactly one entry. The records are copied with their character pointers, so the
       texts pass to the new array and the old one is freed without TextFree; releasing the texts
       as well would leave the copies dangling. The first attribute skips memcpy because its source
       is NULL. */
    AttributeEntry* entries = (AttributeEntry*)malloc((count + 1) * sizeof *entries);
    if (count != 0) memcpy(entries, element->attributes.first, count * sizeof *entries);
    free(element->attributes.first);
    TextSet(&entries[count].name, name);
    TextSet(&entries[count].value, value);
    element->attributes.first = entries;
    element->attributes.end = entries + count + 1;
    element->attributes.capacityEnd = entries + count + 1;
}

static XmlSettingsDocument* AddHostChild(XmlSettingsDocument* parent, const char* name, const char* value) {
    XmlSettingsDocument* child = NewHostElement(name);
    child->node.parent = &parent->node;
    if (parent->node.lastChild != NULL) parent->node.lastChild->nextSibling = &child->node;
    else parent->node.firstChild = &child->node;
    parent->node.lastChild = &child->node;
    /* With a NULL value the child gets no attribute at all, which is not the same as an empty one;
       "Comment" in main is such a child. */
    if (value != NULL) AddAttribute(child, "Value", value);
    return child;
}

/* The "Value" text of the first child named name (exact case), or NULL. */
static const char* ValueOf(const XmlSettingsDocument* element, const char* name) {
    const SettingsTreeNode* node;
    for (node = element->node.firstChild; node != NULL; node = node->nextSibling) {
        const XmlSettingsDocument* child = (const XmlSettingsDocument*)node;
        const AttributeEntry* entry;
        if (strcmp(TextOf(&child->name), name) != 0) continue;
        for (entry = child->attributes.first; entry != child->attributes.end; ++entry)
            if (strcmp(TextOf(&entry->name), "Value") == 0) return TextOf(&entry->value);
        /* The first child of that name decides. Exact case lets main tell "ADV" from "Adv" in the
           same tree. */
        return NULL;
    }
    return NULL;
}

static int CountChildren(const XmlSettingsDocument* element) {
    int count = 0;
    const SettingsTreeNode* node;
    for (node = element->node.firstChild; node != NULL; node = node->nextSibling) ++count;
    return count;
}

/* Checks one level only: each child must point back to node, and lastChild must be the node the
   walk ends on. Without children both sides are NULL. */
static int CheckLinks(const SettingsTreeNode* node) {
    const SettingsTreeNode* child;
    const SettingsTreeNode* last = NULL;
    for (child = node->firstChild; child != NULL; child = child->nextSibling) {
        if (child->parent != node) return 0;
        last = child;
    }
    return node->lastChild == last;
}

int main(int argc, char** argv) {
    void* module;
    InitializeXmlFunction initializeXml;
    SavePresetXmlFunction savePresetXml;
    FreeFunction freeInstance;
    XmlSettingsDocument* preset;
    XmlSettingsDocument* copy;
    EffectInstance* instance = NULL;
    const SettingsTreeNode* node;

    /* Exit code 2 means the test couldn't run (no argument, no module, missing export), and 1
       means that checks failed. */
    if (argc < 2) {
        fprintf(stderr, "usage: %s MODULE\n", argv[0]);
        return 2;
    }
    module = SondrellLibraryOpen(argv[1]);
    if (module == NULL) {
        fprintf(stderr, "cannot load %s\n", argv[1]);
        return 2;
    }
    initializeXml = (InitializeXmlFunction)SondrellLibrarySymbol(module, "InitializeXml");
    savePresetXml = (SavePresetXmlFunction)SondrellLibrarySymbol(module, "SavePresetXml");
    freeInstance = (FreeFunction)SondrellLibrarySymbol(module, "Free");
    if (initializeXml == NULL || savePresetXml == NULL || freeInstance == NULL) {
        fprintf(stderr, "missing exports\n");
        return 2;
    }

    /* Names in any case; the first of two "Adv" children counts. */
    preset = NewHostElement("Preset");
    AddHostChild(preset, "pitch", "-30");
    AddHostChild(preset, "ADV", "60");
    AddHostChild(preset, "Adv", "99");
    AddHostChild(preset, "Comment", NULL);

    CHECK(initializeXml(preset, &instance) == 1);
    CHECK(instance != NULL);

    /* Saving into a fresh host element shows what the instance read. */
    copy = NewHostElement("Copy");
    CHECK(savePresetXml(copy, instance) == 1);
    /* The five are Pitch, Timbre, Adv, PitchOn and TimbreOn. The preset has no Timbre, PitchOn or
       TimbreOn, so 0, 1 and 1 are what the instance holds when they are missing. */
    CHECK(CountChildren(copy) == 5);
    CHECK(ValueOf(copy, "Pitch") != NULL && strcmp(ValueOf(copy, "Pitch"), "-30") == 0);
    CHECK(ValueOf(copy, "Timbre") != NULL && strcmp(ValueOf(copy, "Timbre"), "0") == 0);
    CHECK(ValueOf(copy, "Adv") != NULL && strcmp(ValueOf(copy, "Adv"), "60") == 0);
    CHECK(ValueOf(copy, "PitchOn") != NULL && strcmp(ValueOf(copy, "PitchOn"), "1") == 0);
    CHECK(ValueOf(copy, "TimbreOn") != NULL && strcmp(ValueOf(copy, "TimbreOn"), "1") == 0);
    CHECK(CheckLinks(&copy->node));
    for (node = copy->node.firstChild; node != NULL; node = node->nextSibling)
        CHECK(node->vtable != &hostVtable); /* the module's own elements */

    /* Saving into the host's tree replaces the host's value texts (freeing
     * the host's buffers) and appends the missing children. */
    CHECK(savePresetXml(preset, instance) == 1);
    /* Four host children plus the appended Timbre, PitchOn and TimbreOn. The saved Pitch and Adv
       go into the existing "pitch" and "ADV", while the second "Adv" keeps its 99. */
    CHECK(CountChildren(preset) == 7);
    CHECK(ValueOf(preset, "pitch") != NULL && strcmp(ValueOf(preset, "pitch"), "-30") == 0);
    CHECK(ValueOf(preset, "ADV") != NULL && strcmp(ValueOf(preset, "ADV"), "60") == 0);
    CHECK(ValueOf(preset, "Adv") != NULL && strcmp(ValueOf(preset, "Adv"), "99") == 0);
    CHECK(ValueOf(preset, "Timbre") != NULL && strcmp(ValueOf(preset, "Timbre"), "0") == 0);
    CHECK(preset->node.firstChild->vtable == &hostVtable);
    CHECK(preset->node.lastChild->vtable != &hostVtable);
    CHECK(CheckLinks(&preset->node));

    freeInstance(instance);

    /* Destroy both trees through their tables: 1 + 4 host nodes in preset,
     * 1 in copy; the module's nodes run the module's Destroy. */
    hostDestroyed = 0;
    preset->node.vtable->Destroy(&preset->node, SONDRELL_DESTROY_FREE);
    copy->node.vtable->Destroy(&copy->node, SONDRELL_DESTROY_FREE);
    /* The preset's root and four children make 5, and the root of copy makes 6. */
    CHECK(hostDestroyed == 6);

    /* Comes after both trees are gone: the appended elements run Destroy code that lies in the
       module, so closing it earlier would leave their tables pointing at unloaded memory. */
    SondrellLibraryClose(module);
    if (failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("C host: all checks passed\n");
    return 0;
}
