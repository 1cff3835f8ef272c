// Element operations: name matching, duplicates, and the five typed forms
// with their exact texts and conversions.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "settings/XmlSettingsDocument.h"

namespace sondrell {
namespace {

// Base for the suites here: gtest builds a new fixture for each test, so each test starts with its
// own childless root and can't see another test's children.
class ElementTest : public ::testing::Test {
protected:
    ElementTest() : root(NewElement()) {}
    // A child of that name whose "Value" attribute holds text.
    XmlSettingsDocument* AddValue(const char* name, const char* attribute, const char* text) {
        // The attribute name is the caller's, so a test can store "value" and still read it as
        // "Value". AddChild appends without looking for an earlier child of the same name, which
        // is how tests get duplicates. The local OwnedText ends with this function; the attribute
        // lives on with its own share of the text.
        XmlSettingsDocument* child = AddChild(*root, name);
        const OwnedText value(text);
        SetAttribute(*child, attribute, value.Record());
        return child;
    }
    // Gives marker texts in place of a null dereference, so a missing child or attribute fails the
    // comparison with a readable message. The markers also keep "no attribute" apart from an
    // attribute whose text is empty, which the NoBytes case expects.
    std::string ValueText(const char* name) {
        const XmlSettingsDocument* child = FindChild(*root, name);
        if (child == nullptr) return "<no child>";
        const AttributeEntry* entry = FindAttribute(*child, "Value");
        return entry != nullptr ? TextChars(entry->value) : "<no value>";
    }
    ElementPtr root;
};

TEST_F(ElementTest, NamesMatchWithoutRegardToCase) {
    // Both lookups have to ignore case here: "Pitch" must find the child "pitch", and the
    // attribute is stored as "value" while the typed forms look for "Value".
    AddValue("pitch", "value", "1.5");
    float pitch = 0;
    EXPECT_TRUE(GetValue(*root, "Pitch", &pitch));
    EXPECT_EQ(pitch, 1.5f);
    EXPECT_STREQ(TextChars(FindChild(*root, "PITCH")->name), "pitch");  // keeps its spelling
}

TEST_F(ElementTest, TheFirstOfDuplicatesIsReadAndWritten) {
    AddValue("Adv", "Value", "10");
    // The second AddChild makes a sibling although "Adv" is there already. Reading "adv" then
    // gives 10, and writing 30 changes that same first child, so the sibling still holds 20.
    AddValue("ADV", "Value", "20");
    int32_t adv = 0;
    EXPECT_TRUE(GetValue(*root, "adv", &adv));
    EXPECT_EQ(adv, 10);
    SetValue(*root, "adv", int32_t{30});
    EXPECT_STREQ(TextChars(FindAttribute(*FirstChildElement(*root), "Value")->value), "30");
    EXPECT_STREQ(TextChars(FindAttribute(*NextSiblingElement(*FirstChildElement(*root)), "Value")->value), "20");
}

TEST_F(ElementTest, DuplicateAttributesAnswerTheFirst) {
    XmlSettingsDocument* child = AddChild(*root, "X");
    const OwnedText one("1"), two("2");
    SetAttribute(*child, "Value", one.Record());
    // A second attribute of the same name only arises from a file; build it
    // through a differently spelt name and rename it.
    SetAttribute(*child, "Other", two.Record());
    // Renames the second entry in place. A SetAttribute call with "VALUE" would have matched the
    // first entry and replaced its text, leaving one attribute instead of two.
    TextAssign((child->attributes.first + 1)->name, "VALUE");
    int32_t value = 0;
    EXPECT_TRUE(GetAttribute(*child, "value", &value));
    EXPECT_EQ(value, 1);
}

TEST_F(ElementTest, SetValueAppendsOnceThenReplacesInPlace) {
    // An earlier child makes the append visible: Timbre must become the last child behind Pitch,
    // and the final count of 2 shows that the second SetValue added nothing.
    AddChild(*root, "Pitch");
    SetValue(*root, "Timbre", 1.25f);
    XmlSettingsDocument* timbre = FindChild(*root, "Timbre");
    ASSERT_NE(timbre, nullptr);
    EXPECT_EQ(&timbre->node, root->node.lastChild);
    EXPECT_EQ(AttributeCount(*timbre), 1u);
    EXPECT_STREQ(TextChars(timbre->attributes.first->name), "Value");
    EXPECT_EQ(ValueText("Timbre"), "1.25");
    SetValue(*root, "TIMBRE", 0.5f);
    // The same address means the element was kept and not removed and made again, so pointers a
    // caller holds to it stay good across SetValue.
    EXPECT_EQ(FindChild(*root, "Timbre"), timbre);
    EXPECT_EQ(AttributeCount(*timbre), 1u);
    EXPECT_EQ(ValueText("Timbre"), "0.5");
    int children = 0;
    for (auto* c = FirstChildElement(*root); c != nullptr; c = NextSiblingElement(*c)) ++children;
    EXPECT_EQ(children, 2);
}

TEST_F(ElementTest, SetAttributeKeepsTheEntrysPlaceAndSpelling) {
    XmlSettingsDocument* child = AddChild(*root, "X");
    SetAttribute(*child, "first", int32_t{1});
    SetAttribute(*child, "second", int32_t{2});
    // "FIRST" matches the entry "first", so three writes leave two entries. Entry 0 keeps its name
    // and place and only its text goes from "1" to "3".
    SetAttribute(*child, "FIRST", int32_t{3});
    ASSERT_EQ(AttributeCount(*child), 2u);
    EXPECT_STREQ(TextChars(child->attributes.first[0].name), "first");
    EXPECT_STREQ(TextChars(child->attributes.first[0].value), "3");
}

TEST_F(ElementTest, ManyAttributesGrowTheArray) {
    XmlSettingsDocument* child = AddChild(*root, "X");
    // Names are written as a0 to a39 and read back as A0 to A39, so each entry has to survive the
    // array's growth and still match without regard to case.
    for (int32_t i = 0; i < 40; ++i) SetAttribute(*child, ("a" + std::to_string(i)).c_str(), i);
    ASSERT_EQ(AttributeCount(*child), 40u);
    for (int32_t i = 0; i < 40; ++i) {
        // Starts at -1, a value that no entry holds, so a read that stores nothing can't pass for
        // the expected index, not even for 0.
        int32_t value = -1;
        EXPECT_TRUE(GetAttribute(*child, ("A" + std::to_string(i)).c_str(), &value));
        EXPECT_EQ(value, i);
    }
}

// The text to append may be one of the element's own entries, which the
// array's growth moves.
TEST_F(ElementTest, AnEntrysOwnTextCanBeAppendedWhileTheArrayGrows) {
    XmlSettingsDocument* child = AddChild(*root, "X");
    SetAttribute(*child, "Copy1", OwnedText("source").Record());
    // Enough appends to fill and move the array more than once.
    for (std::size_t count = 2; count <= 17; ++count) {
        SCOPED_TRACE(count);
        // FindAttribute's result points into the array that this call may move. SetAttribute
        // therefore has to secure the text before it gives up the old entries; otherwise it would
        // read from released memory.
        SetAttribute(*child, ("Copy" + std::to_string(count)).c_str(), FindAttribute(*child, "Copy1")->value);
        ASSERT_EQ(AttributeCount(*child), count);
        // The entry just before end is the newest one, so each round checks the append that may
        // have moved the array.
        EXPECT_STREQ(TextChars(child->attributes.end[-1].value), "source");
    }
}

TEST_F(ElementTest, TextFormSharesTheCallersBuffer) {
    const OwnedText text("hello");
    SetValue(*root, "Name", text.Record());
    // Compares the character pointers, not the texts: a copy with equal characters would fail
    // here.
    EXPECT_EQ(FindAttribute(*FindChild(*root, "Name"), "Value")->value.characters, text.Record().characters);
    OwnedText back;
    EXPECT_TRUE(GetValue(*root, "name", &back.Record()));
    EXPECT_STREQ(back.Chars(), "hello");
    // Three records hold the buffer by now: text, the attribute and back. The count leaves out the
    // first holder, so it reads 2.
    EXPECT_EQ(TextSharingCount(text.Record()), 2);
}

// One typed write and the text it must leave. The setter is a plain function pointer, so the
// lambdas in the table can't capture anything; the argument type inside each one picks the
// SetValue overload.
struct WriteCase {
    const char* label;
    void (*set)(XmlSettingsDocument&);
    const char* text;
};

class TypedWriteTest : public ElementTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(TypedWriteTest, WritesTheExactText) {
    GetParam().set(*root);
    EXPECT_EQ(ValueText("V"), GetParam().text);
}

// Picked for the hexadecimal form: 0x00 must keep both zeros, 0xAB must give capital letters, and
// 0x7F mixes a digit with a letter.
const uint8_t kBytes[] = {0x00, 0xAB, 0x7F};

// Unsigned values are written as signed ones, so 4294967295 becomes "-1". Floating values keep six
// significant digits: 1234567 rounds to 1.23457e+06. The exponent form starts below 0.0001, so
// 1e-5 uses it and 0.0001 doesn't. Zero bytes still write the attribute, with an empty text.
INSTANTIATE_TEST_SUITE_P(
    Cases, TypedWriteTest,
    ::testing::Values(
        WriteCase{"UnsignedMax", [](XmlSettingsDocument& e) { SetValue(e, "V", uint32_t{4294967295u}); }, "-1"},
        WriteCase{"Unsigned", [](XmlSettingsDocument& e) { SetValue(e, "V", uint32_t{40}); }, "40"},
        WriteCase{"SignedMin", [](XmlSettingsDocument& e) { SetValue(e, "V", int32_t{INT32_MIN}); }, "-2147483648"},
        WriteCase{"Signed", [](XmlSettingsDocument& e) { SetValue(e, "V", int32_t{-30}); }, "-30"},
        WriteCase{"FloatTenth", [](XmlSettingsDocument& e) { SetValue(e, "V", 0.1f); }, "0.1"},
        WriteCase{"FloatLarge", [](XmlSettingsDocument& e) { SetValue(e, "V", 1234567.0f); }, "1.23457e+06"},
        WriteCase{"FloatSmall", [](XmlSettingsDocument& e) { SetValue(e, "V", 0.0001f); }, "0.0001"},
        WriteCase{"DoublePi", [](XmlSettingsDocument& e) { SetValue(e, "V", 3.14159265); }, "3.14159"},
        WriteCase{"DoubleTiny", [](XmlSettingsDocument& e) { SetValue(e, "V", 1e-5); }, "1e-05"},
        WriteCase{"Bytes", [](XmlSettingsDocument& e) { SetValue(e, "V", kBytes, 3); }, "00AB7F"},
        WriteCase{"NoBytes", [](XmlSettingsDocument& e) { SetValue(e, "V", kBytes, 0); }, ""}),
    [](const ::testing::TestParamInfo<WriteCase>& testInfo) { return testInfo.param.label; });

// The expected value is held unsigned and serves both reads: the signed result is cast to
// unsigned, so the 32 bits are compared.
struct IntReadCase {
    const char* text;
    uint32_t expected;
};

class IntegerReadTest : public ElementTest, public ::testing::WithParamInterface<IntReadCase> {};

TEST_P(IntegerReadTest, ConvertsWithAtoiRules) {
    AddValue("V", "Value", GetParam().text);
    // No case expects 12345, so an untouched destination would show. The call returns true even
    // for "abc" or an empty text: finding the attribute decides the result, not whether its text
    // is a number.
    uint32_t value = 12345;
    EXPECT_TRUE(GetValue(*root, "V", &value));
    EXPECT_EQ(value, GetParam().expected);
    int32_t signedValue = 12345;
    EXPECT_TRUE(GetValue(*root, "V", &signedValue));
    EXPECT_EQ(static_cast<uint32_t>(signedValue), GetParam().expected);
}

// Worked example: 99999999999 less 23 times 4294967296 leaves 1215752191. The negative text gives
// 4294967296 - 1215752191 = 3079215105. Reading stops at the first character that can't go on the
// number, so "0x10" gives 0.
INSTANTIATE_TEST_SUITE_P(Cases, IntegerReadTest,
                         ::testing::Values(IntReadCase{"-1", 4294967295u}, IntReadCase{"  42xyz", 42},
                                           IntReadCase{"abc", 0}, IntReadCase{"", 0}, IntReadCase{"+7", 7},
                                           IntReadCase{"-30", static_cast<uint32_t>(-30)},
                                           // Beyond 32 bits: modulo 2^32, as the Windows
                                           // build's atoi (msvcrt) reads them.
                                           IntReadCase{"99999999999", 1215752191u},
                                           IntReadCase{"-99999999999", 3079215105u},
                                           IntReadCase{"4294967297", 1u},
                                           IntReadCase{"2147483648", 0x80000000u},
                                           IntReadCase{"0x10", 0u}));

struct FloatReadCase {
    const char* text;
    double expected;
};

class FloatingReadTest : public ElementTest, public ::testing::WithParamInterface<FloatReadCase> {};

TEST_P(FloatingReadTest, ConvertsWithAtofRules) {
    AddValue("V", "Value", GetParam().text);
    float f = -9;
    double d = -9;
    EXPECT_TRUE(GetValue(*root, "V", &f));
    EXPECT_TRUE(GetValue(*root, "V", &d));
    // Exact comparison is right here: the text must convert to the same double as the literal, and
    // the float form to that double rounded to float.
    EXPECT_EQ(f, static_cast<float>(GetParam().expected));
    EXPECT_EQ(d, GetParam().expected);
}

// An exponent without digits is dropped and the number before it stands, so "1e" is 1 and "2e+x"
// is 2.
INSTANTIATE_TEST_SUITE_P(Cases, FloatingReadTest,
                         ::testing::Values(FloatReadCase{"1.5", 1.5}, FloatReadCase{"3.14159", 3.14159},
                                           FloatReadCase{" -2.5e3", -2500.0}, FloatReadCase{"1.25abc", 1.25},
                                           FloatReadCase{"abc", 0.0}, FloatReadCase{"", 0.0},
                                           FloatReadCase{"-.5", -0.5}, FloatReadCase{"5.", 5.0},
                                           FloatReadCase{"1e", 1.0}, FloatReadCase{"2e+x", 2.0},
                                           // Texts without decimal digits, and hexadecimal ones,
                                           // read as the Windows run-time reads them.
                                           FloatReadCase{"inf", 0.0}, FloatReadCase{"-infinity", 0.0},
                                           FloatReadCase{"nan", 0.0}, FloatReadCase{"0x10", 0.0},
                                           FloatReadCase{"0x1p3", 0.0}, FloatReadCase{".", 0.0}));

TEST_F(ElementTest, FloatingReadConvertsOnlyThe99CharacterCopy) {
    // 98 zeros, then '1': inside the copy; one zero more pushes the '1' out.
    const std::string inside = "0." + std::string(96, '0') + "1";
    // The first text has 2 + 96 + 1 = 99 characters, so its final 1 is still copied and gives
    // 1e-97. This one has 100; cut to 99 it holds only zeros and reads as 0.
    const std::string outside = "0." + std::string(97, '0') + "1";
    AddValue("In", "Value", inside.c_str());
    AddValue("Out", "Value", outside.c_str());
    double in = -1, out = -1;
    EXPECT_TRUE(GetValue(*root, "In", &in));
    EXPECT_TRUE(GetValue(*root, "Out", &out));
    EXPECT_GT(in, 0.0);
    EXPECT_EQ(out, 0.0);
}

// The capacity counts bytes, not hexadecimal characters, and expected is the number of bytes the
// call reports as stored.
struct BytesReadCase {
    const char* text;
    int32_t capacity;
    int32_t expected;
    std::vector<uint8_t> bytes;  // the buffer afterwards (starts all 0xEE)
};

class BytesReadTest : public ElementTest, public ::testing::WithParamInterface<BytesReadCase> {};

TEST_P(BytesReadTest, ReadsHexadecimalPairsUpToTheCapacity) {
    AddValue("V", "Value", GetParam().text);
    // The filler shows how far the call wrote: bytes past the reported count must still be 0xEE.
    // Capacities in the table stay within these four bytes.
    std::vector<uint8_t> buffer(4, 0xEE);
    EXPECT_EQ(GetValue(*root, "V", buffer.data(), GetParam().capacity), GetParam().expected);
    EXPECT_EQ(buffer, GetParam().bytes);
}

// An odd last digit is dropped, so "ABC" stores only AB, and a negative capacity acts like 0. For
// "GZ", G gives 71 - 55 = 16, low bits 0, and Z gives 90 - 55 = 35, low bits 3, hence 0x03.
INSTANTIATE_TEST_SUITE_P(Cases, BytesReadTest,
                         ::testing::Values(BytesReadCase{"00AB7F", 4, 3, {0x00, 0xAB, 0x7F, 0xEE}},
                                           BytesReadCase{"00ab7f", 4, 3, {0x00, 0xAB, 0x7F, 0xEE}},
                                           BytesReadCase{"00AB7F", 2, 2, {0x00, 0xAB, 0xEE, 0xEE}},
                                           BytesReadCase{"ABC", 4, 1, {0xAB, 0xEE, 0xEE, 0xEE}},
                                           BytesReadCase{"", 4, 0, {0xEE, 0xEE, 0xEE, 0xEE}},
                                           BytesReadCase{"00AB", 0, 0, {0xEE, 0xEE, 0xEE, 0xEE}},
                                           BytesReadCase{"00AB", -3, 0, {0xEE, 0xEE, 0xEE, 0xEE}},
                                           // Non-hex characters give c - 55, low four bits kept.
                                           BytesReadCase{"GZ", 4, 1, {0x03, 0xEE, 0xEE, 0xEE}}));

TEST_F(ElementTest, MissingChildOrAttributeLeavesTheDestination) {
    // Gives the loop its second kind of failure: this child exists but has no "Value", while
    // "Missing" has no child at all. Both must return false and store nothing.
    AddChild(*root, "NoValue");
    uint32_t u = 7;
    int32_t i = 7;
    float f = 7;
    double d = 7;
    OwnedText text("keep");
    uint8_t bytes[2] = {7, 7};
    for (const char* name : {"Missing", "NoValue"}) {
        EXPECT_FALSE(GetValue(*root, name, &u));
        EXPECT_FALSE(GetValue(*root, name, &i));
        EXPECT_FALSE(GetValue(*root, name, &f));
        EXPECT_FALSE(GetValue(*root, name, &d));
        EXPECT_FALSE(GetValue(*root, name, &text.Record()));
        // The byte form reports a count in place of true or false, so a missing value gives 0 just
        // as an empty text does.
        EXPECT_EQ(GetValue(*root, name, bytes, 2), 0);
    }
    EXPECT_EQ(u, 7u);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(f, 7.0f);
    EXPECT_EQ(d, 7.0);
    EXPECT_STREQ(text.Chars(), "keep");
    EXPECT_EQ(bytes[0], 7);
}

TEST_F(ElementTest, RoundTripsOfTheTypedForms) {
    // Stored as "-1"; reading takes that modulo 2^32 and so gets 4294967295 back.
    SetValue(*root, "U", uint32_t{4294967295u});
    uint32_t u = 0;
    EXPECT_TRUE(GetValue(*root, "U", &u));
    EXPECT_EQ(u, 4294967295u);
    SetValue(*root, "D", 3.14159265);
    double d = 0;
    EXPECT_TRUE(GetValue(*root, "D", &d));
    EXPECT_EQ(d, 3.14159);  // six significant digits
    SetValue(*root, "B", kBytes, 3);
    uint8_t back[3] = {};
    EXPECT_EQ(GetValue(*root, "B", back, 3), 3);
    EXPECT_EQ(std::memcmp(back, kBytes, 3), 0);
}

}  // namespace
}  // namespace sondrell
