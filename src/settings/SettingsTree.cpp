#include "settings/SettingsTree.h"

#include <cstdlib>

namespace sondrell {
namespace {

// Called by hosts through the table: nothing may leave it.
void SONDRELL_THISCALL DestroyPlainNode(SettingsTreeNode* self, unsigned flags) noexcept {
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

void DestructNode(SettingsTreeNode& node) noexcept {
    if (node.parent != nullptr) RemoveChild(*node.parent, &node);
    // Children go first to last, each through its own table. Before a child
    // is destroyed its own children take its place at the front of this
    // node's list, so every child meets its Destroy without children: the
    // subtree goes in the same order as by recursion, with no recursion that
    // a deep tree could take past the end of the stack.
    while (SettingsTreeNode* child = node.firstChild) {
        node.firstChild = child->nextSibling;
        if (node.firstChild == nullptr) node.lastChild = nullptr;
        if (child->firstChild != nullptr) {
            for (SettingsTreeNode* grandchild = child->firstChild; grandchild != nullptr;
                 grandchild = grandchild->nextSibling)
                grandchild->parent = &node;
            child->lastChild->nextSibling = node.firstChild;
            if (node.firstChild == nullptr) node.lastChild = child->lastChild;
            node.firstChild = child->firstChild;
            child->firstChild = nullptr;
            child->lastChild = nullptr;
        }
        child->parent = nullptr;
        child->nextSibling = nullptr;
        Destroy(child, SONDRELL_DESTROY_FREE);
    }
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
