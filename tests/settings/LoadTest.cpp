// Load: a file's document element copied into an element object, as the
// platform's DOM reports it.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "platform/ComScope.h"
#include "platform/XmlDomReader.h"
#include "settings/XmlSettingsDocument.h"

namespace sondrell {
namespace {

using test::TempDir;
using test::WriteText;

// "name[attr=value,...]{children}" of a tree, for comparing whole results.
std::string Describe(const XmlSettingsDocument& element) {
    std::string text = TextChars(element.name);
    if (AttributeCount(element) != 0) {
        text += '[';
        for (const AttributeEntry* entry = element.attributes.first; entry != element.attributes.end; ++entry) {
            if (entry != element.attributes.first) text += ',';
            text += std::string(TextChars(entry->name)) + "=" + TextChars(entry->value);
        }
        text += ']';
    }
    if (FirstChildElement(element) != nullptr) {
        text += '{';
        for (const XmlSettingsDocument* child = FirstChildElement(element); child != nullptr;
             child = NextSiblingElement(*child)) {
            if (child != FirstChildElement(element)) text += ' ';
            text += Describe(*child);
        }
        text += '}';
    }
    return text.empty() ? "-" : text;  // "-" marks a non-element node
}

class LoadTest : public ::testing::Test {
protected:
    LoadTest() : element(NewElement()) {}
    bool LoadText(const std::string& xml, const char* name = "file.xml") {
        WriteText(dir.File(name), xml);
        return Load(*element, dir.File(name).c_str());
    }
    platform::ComScope com;
    TempDir dir;
    ElementPtr element;
};

struct LoadCase {
    const char* label;
    const char* xml;
    const char* tree;
};

class LoadCaseTest : public LoadTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadCaseTest, CopiesTheDocumentElement) {
    ASSERT_TRUE(LoadText(GetParam().xml));
    EXPECT_EQ(Describe(*element), GetParam().tree);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadCaseTest,
    ::testing::Values(
        LoadCase{"PathAndEmptyChild", "<Root Path=\"lang.dll\"><A/></Root>", "Root[Path=lang.dll]{A}"},
        LoadCase{"CommentBecomesAnEmptyChild", "<?xml version=\"1.0\"?>\n<Root>\n  <A/>\n  <!-- note -->\n  <B x=\"1\"/>\n</Root>\n",
                 "Root{A - B[x=1]}"},
        LoadCase{"MixedContent", "<Root>text<A/>more<?pi data?><![CDATA[raw]]></Root>", "Root{- A - - -}"},
        LoadCase{"ContentIsNotKept", "<Root><Pitch>1.5</Pitch></Root>", "Root{Pitch{-}}"},
        LoadCase{"WhitespaceOnlyTextDropped", "<Root>\n\t <A> </A>\n</Root>", "Root{A}"},
        LoadCase{"AttributesInDocumentOrder", "<Root z=\"1\" a=\"2\" m=\"&amp;&lt;\"/>", "Root[z=1,a=2,m=&<]"},
        LoadCase{"QualifiedNames", "<x:Root xmlns:x=\"urn:s\" x:v=\"1\"><x:A/></x:Root>",
#ifdef _WIN32
                 // Wine's DOM leaves namespace declarations out of the attribute map.
                 "x:Root[x:v=1]{x:A}"},
#else
                 "x:Root[xmlns:x=urn:s,x:v=1]{x:A}"},
#endif
        LoadCase{"DeepTree", "<R><A><B><C k=\"v\"/></B></A><D/></R>", "R{A{B{C[k=v]}} D}"},
        LoadCase{"ExternalDtdIsNotFetched",
                 "<?xml version=\"1.0\"?>\n<!DOCTYPE Root SYSTEM \"no-such-file.dtd\">\n<Root a=\"1\"/>",
                 "Root[a=1]"},
        LoadCase{"CommentBeforeTheRoot", "<!-- head --><Root/>", "Root"}),
    [](const ::testing::TestParamInfo<LoadCase>& testInfo) { return testInfo.param.label; });

TEST_F(LoadTest, CopiedNodesAreFindableByNameAndCarryOurTable) {
    ASSERT_TRUE(LoadText("<Root><!-- c --><Pitch Value=\"-30\"/></Root>"));
    int32_t pitch = 0;
    EXPECT_TRUE(GetValue(*element, "pitch", &pitch));
    EXPECT_EQ(pitch, -30);
    EXPECT_EQ(FindChild(*element, ""), FirstChildElement(*element));  // the comment's empty name
    EXPECT_EQ(FirstChildElement(*element)->node.vtable, &kXmlSettingsDocumentVtable);
    EXPECT_EQ(FirstChildElement(*element)->reserved, 0u);
}

struct FailureCase {
    const char* label;
    const char* xml;  // null: no file at all
};

class LoadFailureTest : public LoadTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LoadFailureTest, ReturnsFalseAndLeavesTheObject) {
    TextAssign(element->name, "Before");
    SetAttribute(*element, "Kept", int32_t{1});
    AddChild(*element, "Child");
    bool loaded = true;
    if (GetParam().xml == nullptr)
        loaded = Load(*element, dir.File("missing.xml").c_str());
    else
        loaded = LoadText(GetParam().xml);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(Describe(*element), "Before[Kept=1]{Child}");
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadFailureTest,
                         ::testing::Values(FailureCase{"MissingFile", nullptr},
                                           FailureCase{"Unclosed", "<Root><A></Root>"},
                                           FailureCase{"Garbage", "not xml at all"},
                                           FailureCase{"Empty", ""},
                                           FailureCase{"TwoRoots", "<A/><B/>"},
                                           FailureCase{"OnlyAComment", "<!-- nothing -->"},
                                           FailureCase{"DuplicateAttribute", "<Root Path=\"a\" Path=\"b\"/>"},
                                           FailureCase{"DuplicateNestedAttribute", "<Root><A x=\"1\" x=\"1\"/></Root>"},
                                           FailureCase{"UnknownEntity", "<Root Path=\"&nowhere;\"/>"},
                                           FailureCase{"BareAmpersand", "<Root>a & b</Root>"},
                                           FailureCase{"LessThanInValue", "<Root Path=\"a<b\"/>"},
                                           FailureCase{"BadNameStart", "<1Root/>"},
                                           FailureCase{"BadAttributeName", "<Root -a=\"1\"/>"},
                                           // References that name nothing, or no XML character.
                                           FailureCase{"EmptyReference", "<a>&;</a>"},
                                           FailureCase{"EmptyDecimalReference", "<a>&#;</a>"},
                                           FailureCase{"EmptyHexReference", "<a>&#x;</a>"},
                                           FailureCase{"EmptyReferenceInAttribute", "<a v=\"&;\"/>"},
                                           FailureCase{"HexDigitInDecimal", "<a>&#1a;</a>"},
                                           FailureCase{"NotAHexDigit", "<a>&#xG1;</a>"},
                                           FailureCase{"UpperCaseX", "<a>&#X41;</a>"},
                                           FailureCase{"SignedReference", "<a>&#-65;</a>"},
                                           FailureCase{"ReferenceToNul", "<a>&#0;</a>"},
                                           FailureCase{"ReferenceToAControl", "<a v=\"&#x1;\"/>"},
                                           FailureCase{"ReferenceToASurrogate", "<a>&#xD800;</a>"},
                                           FailureCase{"ReferenceBeyondUnicode", "<a>&#x110000;</a>"},
                                           FailureCase{"ReferenceOverflowing32Bits", "<a>&#4294967361;</a>"},
                                           FailureCase{"EndlessDigits", "<a>&#99999999999999999999999999;</a>"},
                                           FailureCase{"UnterminatedReference", "<a>&amp</a>"},
                                           FailureCase{"SpaceInReference", "<a>&#6 5;</a>"}),
                         [](const ::testing::TestParamInfo<FailureCase>& testInfo) { return testInfo.param.label; });

TEST_F(LoadTest, CharacterReferencesAreDecoded) {
    ASSERT_TRUE(LoadText("<Root v=\"&#65;&#x42;&#x6a;&#0000067;&lt;&amp;\">&#x10FFFF;&#9;</Root>"));
    EXPECT_EQ(Describe(*element), "Root[v=ABjC<&]{-}");
}

// Elements nested depth deep; the deepest holds text when withText.
std::string Nested(int depth, bool withText = false) {
    std::string xml;
    xml.reserve(static_cast<std::size_t>(depth) * 7 + 8);
    for (int i = 0; i < depth; ++i) xml += "<E>";
    if (withText) xml += "text";
    for (int i = 0; i < depth; ++i) xml += "</E>";
    return xml;
}

// The depth of the copied tree, walked with a loop.
int DepthOf(const XmlSettingsDocument& root) {
    int depth = 0;
    for (const XmlSettingsDocument* node = &root; node != nullptr; node = FirstChildElement(*node)) ++depth;
    return depth;
}

struct DepthCase {
    const char* label;
    std::string xml;
    bool loads;
    int depth;  // of the copied tree when it loads
};

class LoadDepthTest : public LoadTest, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(LoadDepthTest, LoadsUpToTheLimitAndRefusesBeyondIt) {
    TextAssign(element->name, "Before");
    EXPECT_EQ(LoadText(GetParam().xml), GetParam().loads);
    if (GetParam().loads)
        EXPECT_EQ(DepthOf(*element), GetParam().depth);
    else
        EXPECT_EQ(Describe(*element), "Before");
}

constexpr int kLimit = platform::kMaxXmlDepth;

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadDepthTest,
    ::testing::Values(
        DepthCase{"JustUnderTheLimit", Nested(kLimit - 1), true, kLimit - 1},
        DepthCase{"AtTheLimit", Nested(kLimit), true, kLimit},
        // Text is no element: the deepest element may hold it.
        DepthCase{"AtTheLimitWithText", Nested(kLimit, true), true, kLimit + 1},
        DepthCase{"JustOverTheLimit", Nested(kLimit + 1), false, 0},
        // The depth falls back after a deep branch and counts again in the next.
        DepthCase{"TwoBranchesAtTheLimit", "<R>" + Nested(kLimit - 1) + Nested(kLimit - 1) + "</R>", true, kLimit},
        DepthCase{"SecondBranchOverTheLimit", "<R>" + Nested(kLimit - 1) + Nested(kLimit) + "</R>", false, 0},
        DepthCase{"SixtyThousand", Nested(60'000), false, 0},
        DepthCase{"HundredThousand", Nested(100'000, true), false, 0}),
    [](const ::testing::TestParamInfo<DepthCase>& testInfo) { return testInfo.param.label; });

TEST_F(LoadTest, LoadingTwiceReplacesTheNameAndAppends) {
    ASSERT_TRUE(LoadText("<First a=\"1\"><A/></First>", "one.xml"));
    ASSERT_TRUE(LoadText("<Second a=\"2\" b=\"3\"><B/><A/></Second>", "two.xml"));
    EXPECT_EQ(Describe(*element), "Second[a=1,a=2,b=3]{A B A}");
    int32_t a = 0;
    EXPECT_TRUE(GetAttribute(*element, "A", &a));
    EXPECT_EQ(a, 1);  // the first of the duplicates
}

#ifdef _WIN32
TEST_F(LoadTest, WithoutComOnTheThreadLoadThrowsTheResultCode) {
    WriteText(dir.File("ok.xml"), "<Root/>");
    int32_t resultCode = 0;
    bool threw = false;
    // A new thread has no COM apartment; Load never initialises one itself.
    std::thread([&] {
        try {
            Load(*element, dir.File("ok.xml").c_str());
        } catch (const platform::ComError& failure) {
            threw = true;
            resultCode = failure.ResultCode();
        }
    }).join();
    EXPECT_TRUE(threw);
    EXPECT_EQ(static_cast<uint32_t>(resultCode), 0x800401F0u);  // CO_E_NOTINITIALIZED
    EXPECT_EQ(Describe(*element), "-");
}
#endif

}  // namespace
}  // namespace sondrell
