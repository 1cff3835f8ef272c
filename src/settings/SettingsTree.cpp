#include "settings/SettingsTree.h"

#include <cstdlib>

namespace sondrell {
namespace {

void SONDRELL_THISCALL DestroyPlainNode(SettingsTreeNode* self, unsigned flags) {
    DestructNode(*self);
    if ((flags & SONDRELL_DESTROY_FREE) != 0) std::free(self);
}

}  // namespace

const SettingsTreeNodeVtable kSettingsTreeNodeVtable = {&DestroyPlainNode};

void ConstructNode(SettingsTreeNode& node) {
    node.vtable = &kSettingsTreeNodeVtable;
    node.firstChild = nullptr;
    node.nextSibling = nullptr;
    node.parent = nullptr;
    node.lastChild = nullptr;
}

void DestructNode(SettingsTreeNode& node) {
    if (node.parent != nullptr) RemoveChild(*node.parent, &node);
    SettingsTreeNode* child = node.firstChild;
    while (child != nullptr) {
        SettingsTreeNode* next = child->nextSibling;  // read before the child goes
        Destroy(child, SONDRELL_DESTROY_FREE);
        child = next;
    }
    node.firstChild = nullptr;
    node.lastChild = nullptr;
}

SettingsTreeNode* FirstChild(const SettingsTreeNode& node) { return node.firstChild; }

SettingsTreeNode* NextSibling(const SettingsTreeNode& node) { return node.nextSibling; }

void InsertChild(SettingsTreeNode& parent, SettingsTreeNode* child, SettingsTreeNode* after) {
    if (child == nullptr) return;
    if (child->parent != nullptr) RemoveChild(*child->parent, child);
    child->parent = &parent;
    child->nextSibling = nullptr;
    if (parent.firstChild == nullptr) {
        parent.firstChild = child;
        parent.lastChild = child;
        return;
    }
    if (after != nullptr) {
        for (SettingsTreeNode* node = parent.firstChild; node != nullptr; node = node->nextSibling) {
            if (node != after) continue;
            child->nextSibling = after->nextSibling;
            after->nextSibling = child;
            if (parent.lastChild == after) parent.lastChild = child;
            return;
        }
    }
    parent.lastChild->nextSibling = child;
    parent.lastChild = child;
}

void RemoveChild(SettingsTreeNode& parent, SettingsTreeNode* child) {
    if (child == nullptr) return;
    SettingsTreeNode* before = nullptr;
    for (SettingsTreeNode* node = parent.firstChild; node != nullptr; before = node, node = node->nextSibling) {
        if (node != child) continue;
        if (before != nullptr)
            before->nextSibling = child->nextSibling;
        else
            parent.firstChild = child->nextSibling;
        if (parent.lastChild == child) parent.lastChild = before;
        child->nextSibling = nullptr;
        child->parent = nullptr;
        return;
    }
}

void Destroy(SettingsTreeNode* node, unsigned flags) { node->vtable->Destroy(node, flags); }

}  // namespace sondrell
