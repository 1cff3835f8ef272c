#pragma once
// The tree operations of SettingsTreeNode over the shared layout of
// sondrell/settings_tree.h. They work on host-built nodes as well as on ours;
// nodes are only ever destroyed through their own virtual table.
// [one thread per tree]

#include "sondrell/settings_tree.h"

namespace sondrell {

// The table of plain nodes built by this module.
extern const SettingsTreeNodeVtable kSettingsTreeNodeVtable;

// All four links null, this module's table.
void ConstructNode(SettingsTreeNode& node);
// The node part of every destructor: unlinks the node from its parent, then
// destroys each child through its own table with SONDRELL_DESTROY_FREE, in
// document order, a node before its children. It moves a child's children
// up into the node before destroying the child, so it never recurses: a
// child's Destroy always finds it without children.
void DestructNode(SettingsTreeNode& node) noexcept;

SettingsTreeNode* FirstChild(const SettingsTreeNode& node);
SettingsTreeNode* NextSibling(const SettingsTreeNode& node);
// Links child under parent right behind after, or last when after is null or
// not a child of parent; a child that has a parent is first removed from it.
void InsertChild(SettingsTreeNode& parent, SettingsTreeNode* child, SettingsTreeNode* after);
// Unlinks child when it is a direct child of parent; otherwise does nothing.
void RemoveChild(SettingsTreeNode& parent, SettingsTreeNode* child);
// Destroys the node and its subtree through the node's own table.
void Destroy(SettingsTreeNode* node, unsigned flags);

}  // namespace sondrell
