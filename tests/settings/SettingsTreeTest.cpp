// Links of the tree: insertion (with and without after), moves, removal and
// destruction of whole subtrees.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/XmlSettingsDocument.h"

namespace sondrell {
namespace {

// Names come back in sibling order, so one comparison with a list checks the count, the order and
// the absence of stray children.
std::vector<std::string> ChildNames(const XmlSettingsDocument& element) {
    std::vector<std::string> names;
    for (XmlSettingsDocument* child = FirstChildElement(element); child != nullptr; child = NextSiblingElement(*child))
        names.push_back(TextChars(child->name));
    return names;
}

// Checks every link invariant of the node's child list.
void ExpectConsistent(const SettingsTreeNode& node) {
    // Stays null when the list is empty, so the final check then demands a null lastChild as well.
    const SettingsTreeNode* last = nullptr;
    for (const SettingsTreeNode* child = node.firstChild; child != nullptr; child = child->nextSibling) {
        EXPECT_EQ(child->parent, &node);
        last = child;
    }
    // Nodes link forward only, so the walk itself has to find the true last child before lastChild
    // can be compared with it.
    EXPECT_EQ(node.lastChild, last);
}

// Each test starts with a fresh Root holding A, B and C. The ElementPtr owns the root, and
// whatever is still linked below it at the end goes with it.
class SettingsTreeTest : public ::testing::Test {
protected:
    SettingsTreeTest() : root(NewElement()) {
        TextAssign(root->name, "Root");
        for (const char* name : {"A", "B", "C"}) AddChild(*root, name);
    }
    // Looks among the direct children of the root; the tests use the result at once, so the name
    // must be present at that moment.
    XmlSettingsDocument* Child(const char* name) { return FindChild(*root, name); }
    ElementPtr root;
};

TEST_F(SettingsTreeTest, ConstructedElementIsEmpty) {
    ElementPtr element(NewElement());
    EXPECT_EQ(element->node.firstChild, nullptr);
    EXPECT_EQ(element->node.lastChild, nullptr);
    EXPECT_EQ(element->node.parent, nullptr);
    EXPECT_EQ(element->node.nextSibling, nullptr);
    EXPECT_EQ(element->attributes.first, nullptr);
    EXPECT_EQ(element->name.characters, nullptr);
    EXPECT_EQ(element->reserved, 0u);
    // The address itself is compared, since this pointer decides which Destroy runs for the node.
    EXPECT_EQ(element->node.vtable, &kXmlSettingsDocumentVtable);
}

TEST_F(SettingsTreeTest, AddChildAppendsInOrder) {
    EXPECT_EQ(ChildNames(*root), (std::vector<std::string>{"A", "B", "C"}));
    ExpectConsistent(root->node);
}

struct InsertCase {
    const char* after;  // name of the child to insert behind, "" for none, "X" for a stranger
    std::vector<std::string> expected;
};

class InsertChildTest : public SettingsTreeTest, public ::testing::WithParamInterface<InsertCase> {};

TEST_P(InsertChildTest, LinksBehindAfterOrLast) {
    ElementPtr stranger(NewElement());
    // A raw pointer, because the insertion hands the node to the tree and root destroys it; an
    // ElementPtr here would destroy it a second time.
    XmlSettingsDocument* child = NewElement();
    TextAssign(child->name, "N");
    const std::string after = GetParam().after;
    // An empty name gives null, and "X" gives a node that is not among the children of root; other
    // names are looked up in root.
    SettingsTreeNode* afterNode = after.empty() ? nullptr : after == "X" ? &stranger->node : &Child(after.c_str())->node;
    InsertChild(root->node, &child->node, afterNode);
    EXPECT_EQ(ChildNames(*root), GetParam().expected);
    ExpectConsistent(root->node);
}

// Behind A only sibling links change, while behind C lastChild must move to N as well. A stranger
// as the position counts like none, so N goes to the end.
INSTANTIATE_TEST_SUITE_P(Cases, InsertChildTest,
                         ::testing::Values(InsertCase{"", {"A", "B", "C", "N"}},
                                           InsertCase{"A", {"A", "N", "B", "C"}},
                                           InsertCase{"C", {"A", "B", "C", "N"}},
                                           InsertCase{"X", {"A", "B", "C", "N"}}));

TEST_F(SettingsTreeTest, InsertingANodeWithAParentMovesIt) {
    // A has to leave the front before it is linked behind C, so this one call changes both
    // firstChild and lastChild: A B C becomes B C A.
    InsertChild(root->node, &Child("A")->node, &Child("C")->node);  // within the same parent
    EXPECT_EQ(ChildNames(*root), (std::vector<std::string>{"B", "C", "A"}));
    ExpectConsistent(root->node);

    XmlSettingsDocument* b = Child("B");
    // A move edits two lists, so both parents are checked afterwards: B must be gone from root and
    // be the only child of C.
    InsertChild(Child("C")->node, &b->node, nullptr);  // to another parent
    EXPECT_EQ(ChildNames(*root), (std::vector<std::string>{"C", "A"}));
    EXPECT_EQ(ChildNames(*Child("C")), (std::vector<std::string>{"B"}));
    ExpectConsistent(root->node);
    ExpectConsistent(Child("C")->node);
}

TEST_F(SettingsTreeTest, InsertOfNullDoesNothing) {
    InsertChild(root->node, nullptr, nullptr);
    EXPECT_EQ(ChildNames(*root).size(), 3u);
}

struct RemoveCase {
    const char* removed;
    std::vector<std::string> expected;
};

class RemoveChildTest : public SettingsTreeTest, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(RemoveChildTest, UnlinksAndClearsTheChildsLinks) {
    // Takes ownership while the child is still linked. RemoveChild only unlinks, so this pointer
    // destroys the child at the end of the test, and root must no longer reach it by then.
    ElementPtr removed(Child(GetParam().removed));
    RemoveChild(root->node, &removed->node);
    EXPECT_EQ(ChildNames(*root), GetParam().expected);
    EXPECT_EQ(removed->node.parent, nullptr);
    EXPECT_EQ(removed->node.nextSibling, nullptr);
    ExpectConsistent(root->node);
}

// The three positions touch different links: removing A moves firstChild, removing B joins A to C,
// and removing C moves lastChild back to B.
INSTANTIATE_TEST_SUITE_P(Cases, RemoveChildTest,
                         ::testing::Values(RemoveCase{"A", {"B", "C"}}, RemoveCase{"B", {"A", "C"}},
                                           RemoveCase{"C", {"A", "B"}}));

TEST_F(SettingsTreeTest, RemovingTheOnlyChildEmptiesTheList) {
    ElementPtr parent(NewElement());
    XmlSettingsDocument* only = AddChild(*parent, "Only");
    RemoveChild(parent->node, &only->node);
    EXPECT_EQ(parent->node.firstChild, nullptr);
    EXPECT_EQ(parent->node.lastChild, nullptr);
    // After the removal no parent owns the node, so the test must destroy and free it itself.
    Destroy(&only->node, SONDRELL_DESTROY_FREE);
}

TEST_F(SettingsTreeTest, RemovingAStrangerOrNullDoesNothing) {
    ElementPtr stranger(NewElement());
    XmlSettingsDocument* grandchild = AddChild(*Child("A"), "G");
    RemoveChild(root->node, &stranger->node);
    // G lies below root but its parent is A, so the call must go by the parent and leave G linked
    // there.
    RemoveChild(root->node, &grandchild->node);  // not a direct child
    RemoveChild(root->node, nullptr);
    EXPECT_EQ(ChildNames(*root), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(grandchild->node.parent, &Child("A")->node);
}

// Counts destructions through a table of our own wrapped around the module's.
int destroyedCount = 0;
// Counts first and then hands the node on with the same flags, so it is still torn down and freed
// as usual.
void SONDRELL_THISCALL CountingDestroy(SettingsTreeNode* self, unsigned flags) {
    ++destroyedCount;
    kXmlSettingsDocumentVtable.Destroy(self, flags);
}
const SettingsTreeNodeVtable kCountingVtable = {&CountingDestroy};

TEST_F(SettingsTreeTest, DestroyingAChildDetachesItAndDestroysItsSubtree) {
    XmlSettingsDocument* c = Child("C");
    XmlSettingsDocument* grandchild = AddChild(*c, "G");
    // Only GG and H get the counting table while G between them keeps the module's own, so the
    // expected 2 also shows that GG is reached through G.
    AddChild(*grandchild, "GG")->node.vtable = &kCountingVtable;
    AddChild(*c, "H")->node.vtable = &kCountingVtable;
    SetAttribute(*c, "Value", int32_t{3});
    // The counter is shared by the whole program, so it is set back just before the call that is
    // measured.
    destroyedCount = 0;
    Destroy(&c->node, SONDRELL_DESTROY_FREE);
    EXPECT_EQ(destroyedCount, 2);  // each descendant through its own table
    EXPECT_EQ(ChildNames(*root), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(&Child("B")->node, root->node.lastChild);  // lastChild moved back
    ExpectConsistent(root->node);
}

// Records the name of every element destroyed through this table, and the
// children it still had when its Destroy ran.
std::vector<std::string> destroyedNames;
bool destroyedWithChildren = false;
void SONDRELL_THISCALL RecordingDestroy(SettingsTreeNode* self, unsigned flags) {
    // The name must be read before the module's Destroy runs, because that call releases the text
    // and may free the node.
    destroyedNames.push_back(TextChars(reinterpret_cast<XmlSettingsDocument*>(self)->name));
    // Once true it stays true, so a single node that still had children is enough to fail the
    // test.
    destroyedWithChildren = destroyedWithChildren || self->firstChild != nullptr;
    kXmlSettingsDocumentVtable.Destroy(self, flags);
}
const SettingsTreeNodeVtable kRecordingVtable = {&RecordingDestroy};

TEST_F(SettingsTreeTest, SubtreeGoesInDocumentOrderEachNodeThroughItsOwnTable) {
    // C{G{GG GH} H{HG}}: every descendant of C records its destruction.
    XmlSettingsDocument* c = Child("C");
    XmlSettingsDocument* g = AddChild(*c, "G");
    XmlSettingsDocument* h = AddChild(*c, "H");
    // The entries of a braced list are evaluated from left to right, so GG is linked before GH and
    // the tree has the shape drawn above.
    for (XmlSettingsDocument* node : {g, AddChild(*g, "GG"), AddChild(*g, "GH"), h, AddChild(*h, "HG")})
        node->node.vtable = &kRecordingVtable;
    destroyedNames.clear();
    destroyedWithChildren = false;
    Destroy(&c->node, SONDRELL_DESTROY_FREE);
    // A parent comes before its children, and a whole branch before the next sibling. C is missing
    // from the list because it kept the module's table.
    EXPECT_EQ(destroyedNames, (std::vector<std::string>{"G", "GG", "GH", "H", "HG"}));
    EXPECT_FALSE(destroyedWithChildren);  // children moved up first: no recursion
    EXPECT_EQ(ChildNames(*root), (std::vector<std::string>{"A", "B"}));
    ExpectConsistent(root->node);
}

// A chain this deep took the recursive destructor past the end of the stack.
TEST(SettingsTreeDepth, DestroyingAVeryDeepChainDoesNotRecurse) {
    constexpr int kDepth = 200'000;
    ElementPtr root(NewElement());
    XmlSettingsDocument* leaf = root.get();
    // Each new child becomes the parent of the next, so every node has at most one child and the
    // depth equals the number of nodes below the root.
    for (int i = 0; i < kDepth; ++i) leaf = AddChild(*leaf, "N");
    root.reset();  // LeakSanitizer checks that every node went
}

TEST(SettingsTreeDepth, DestroyingADeepNodeDetachesItFromItsParent) {
    ElementPtr root(NewElement());
    XmlSettingsDocument* middle = root.get();
    for (int i = 0; i < 1000; ++i) middle = AddChild(*middle, "N");
    // The parent link points to a node, not an element; the cast back relies on the node lying at
    // the very start of its element.
    XmlSettingsDocument* parent = reinterpret_cast<XmlSettingsDocument*>(middle->node.parent);
    // Gives the node many direct children too, so the destruction meets a long sibling list at the
    // bottom of a deep chain.
    for (int i = 0; i < 1000; ++i) AddChild(*middle, "Leaf");
    // Only middle and its leaves go. The parent still belongs to root, so it can be read
    // afterwards and must show an empty list.
    Destroy(&middle->node, SONDRELL_DESTROY_FREE);
    EXPECT_EQ(parent->node.firstChild, nullptr);
    EXPECT_EQ(parent->node.lastChild, nullptr);
}

TEST_F(SettingsTreeTest, DestroyWithoutFreeRunsOnlyTheDestructor) {
    XmlSettingsDocument element;
    // The object lies on the stack, so its fields are set up by this call and not by NewElement,
    // which goes with a later free.
    ConstructElement(element);
    AddChild(element, "Child");
    TextAssign(element.name, "Stack");
    Destroy(&element.node, 0);  // must not free the object itself
    // Reading the element after its destruction is allowed here because the memory belongs to the
    // test; the list and the text must both have been cleared.
    EXPECT_EQ(element.node.firstChild, nullptr);
    EXPECT_EQ(element.name.characters, nullptr);
}

}  // namespace
}  // namespace sondrell
