// LoadValues and SaveValues: the type-string walk, the choice of store, and
// each store's texts and missing-value behaviour.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "TempDir.h"
#include "platform/ProfileFile.h"
#include "settings/TextRecord.h"
#include "settings/TypedValues.h"
#include "settings/XmlSettingsDocument.h"

namespace sondrell {
namespace {

using test::ReadText;
using test::TempDir;
using test::WriteText;

// The walk pairs these by position with the type words and the pointers behind them.
const char* const kThreeNames[] = {"First", "Second", "Third"};

class ElementStoreTest : public ::testing::Test {
protected:
    // The values 1, 2 and 3 follow the order of the names, so a loaded number tells which name was
    // read.
    ElementStoreTest() : root(NewElement()) {
        SetValue(*root, "First", int32_t{1});
        SetValue(*root, "Second", int32_t{2});
        SetValue(*root, "Third", int32_t{3});
    }
    ElementPtr root;
};

struct WalkCase {
    const char* types;
    uint32_t expected[3];
};

class TypeWalkTest : public ElementStoreTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(TypeWalkTest, EachWordTakesOneNameAndOnePointer) {
    // Start values that no element holds, each different, so an untouched variable can be told
    // from one that was read or given a neighbour's value.
    uint32_t a = 90, b = 91, c = 92;
    // With file, subkey and registry root null, the element is the only store left to read from.
    LoadValues(nullptr, nullptr, nullptr, root.get(), kThreeNames, GetParam().types, &a, &b, &c);
    EXPECT_EQ(a, GetParam().expected[0]);
    EXPECT_EQ(b, GetParam().expected[1]);
    EXPECT_EQ(c, GetParam().expected[2]);
}

// A skipped word still uses up its name and pointer. In "DWORD  DWORD" the empty word between the
// blanks takes Second and b, so the last word reads Third into c: 1, 91, 3 and not 1, 2.
INSTANTIATE_TEST_SUITE_P(Cases, TypeWalkTest,
                         ::testing::Values(WalkCase{"DWORD DWORD INT ", {1, 2, 3}},
                                           WalkCase{"dword Dword INT", {1, 2, 3}},    // case, no trailing blank
                                           WalkCase{"DWORD  DWORD", {1, 91, 3}},      // empty word skips one
                                           WalkCase{"UINT ", {1, 91, 92}},            // trailing blank ends
                                           WalkCase{"DWORD BOGUS DWORD", {1, 91, 3}}, // unknown word
                                           WalkCase{" DWORD DWORD", {90, 2, 3}},      // leading empty word
                                           WalkCase{"", {90, 91, 92}}));

TEST_F(ElementStoreTest, ReadsOnlyWhatTheElementHolds) {
    ElementPtr element(NewElement());
    // Only the middle name is stored, so the two missing ones before it must be passed over
    // without shifting the rest: v[2] gets 60 and the others keep their start values.
    SetValue(*element, "Adv", uint32_t{60});
    const char* const names[] = {"Pitch", "Timbre", "Adv", "PitchOn", "TimbreOn"};
    uint32_t v[5] = {10, 11, 12, 13, 14};
    LoadValues(nullptr, nullptr, nullptr, element.get(), names, "DWORD DWORD DWORD DWORD DWORD ", &v[0], &v[1],
               &v[2], &v[3], &v[4]);
    EXPECT_EQ(v[0], 10u);
    EXPECT_EQ(v[1], 11u);
    EXPECT_EQ(v[2], 60u);
    EXPECT_EQ(v[3], 13u);
    EXPECT_EQ(v[4], 14u);
}

TEST_F(ElementStoreTest, EveryTypeRoundTrips) {
    const char* const names[] = {"U", "I", "F", "D", "S"};
    uint32_t u = 4294967295u;
    int32_t i = -30;
    float f = 1.25f;
    double d = 3.14159265;
    // Saving to an element takes the STRING argument as plain characters, while the file tests
    // below pass a text record; loading takes a record for both stores. The arguments after the
    // type string must match the words in kind and order.
    EXPECT_EQ(SaveValues(nullptr, nullptr, nullptr, root.get(), names, "UINT INT FLOAT DOUBLE STRING ", &u, &i, &f,
                         &d, "words"),
              1);
    // The unsigned value goes out as signed text: 4294967295 has all 32 bits set and becomes -1,
    // which reads back to the same bits.
    EXPECT_STREQ(TextChars(FindAttribute(*FindChild(*root, "U"), "Value")->value), "-1");
    // Six significant digits are kept, so 3.14159265 loses its tail and the loaded value is
    // compared with 3.14159, not with d.
    EXPECT_STREQ(TextChars(FindAttribute(*FindChild(*root, "D"), "Value")->value), "3.14159");
    uint32_t u2 = 0;
    int32_t i2 = 0;
    float f2 = 0;
    double d2 = 0;
    OwnedText s2;
    LoadValues(nullptr, nullptr, nullptr, root.get(), names, "UINT INT FLOAT DOUBLE STRING ", &u2, &i2, &f2, &d2,
               &s2.Record());
    EXPECT_EQ(u2, u);
    EXPECT_EQ(i2, i);
    EXPECT_EQ(f2, f);
    EXPECT_EQ(d2, 3.14159);
    EXPECT_STREQ(s2.Chars(), "words");
}

TEST_F(ElementStoreTest, LssBlockRoundTripAndMissingSize) {
    const char* const names[] = {"Curve"};
    uint8_t bytes[] = {0x01, 0x02, 0xFF};
    LssBlock block{3, bytes};
    SaveValues(nullptr, nullptr, nullptr, root.get(), names, "LSS", &block);
    // A block is stored as two children, the byte count in decimal and the bytes as two hex digits
    // each.
    EXPECT_STREQ(TextChars(FindAttribute(*FindChild(*root, "SIZE_LSS_Curve"), "Value")->value), "3");
    EXPECT_STREQ(TextChars(FindAttribute(*FindChild(*root, "DATA_LSS_Curve"), "Value")->value), "0102FF");

    LssBlock back{0, nullptr};
    // The load puts a newly allocated buffer into the block, and the caller must release it with
    // std::free.
    LoadValues(nullptr, nullptr, nullptr, root.get(), names, "lss ", &back);
    ASSERT_EQ(back.size, 3);
    ASSERT_NE(back.data, nullptr);
    EXPECT_EQ(std::memcmp(back.data, bytes, 3), 0);
    std::free(back.data);

    ElementPtr empty(NewElement());
    // Starts with a size and a pointer to a local array. The load must overwrite both without
    // freeing the old buffer, which never came from the heap.
    LssBlock missing{5, bytes};
    LoadValues(nullptr, nullptr, nullptr, empty.get(), names, "LSS ", &missing);
    EXPECT_EQ(missing.size, 0);
    EXPECT_EQ(missing.data, nullptr);
}

struct LssSizeCase {
    const char* sizeText;
    const char* dataText;
    int32_t expectedSize;
    std::vector<uint8_t> expectedBytes;
};

class LssSizeTest : public ElementStoreTest, public ::testing::WithParamInterface<LssSizeCase> {};

// The size comes from stored text, so it has to be checked before it is used to allocate or copy.
TEST_P(LssSizeTest, StoredSizesNeverCauseAHugeOrNegativeBlock) {
    const OwnedText size(GetParam().sizeText), data(GetParam().dataText);
    SetValue(*root, "SIZE_LSS_Curve", size.Record());
    SetValue(*root, "DATA_LSS_Curve", data.Record());
    const char* const names[] = {"Curve"};
    LssBlock block{0, nullptr};
    LoadValues(nullptr, nullptr, nullptr, root.get(), names, "LSS ", &block);
    EXPECT_EQ(block.size, GetParam().expectedSize);
    // For an empty block both ends of the range are the same pointer, which gives an empty vector
    // to match the empty expectation.
    EXPECT_EQ(std::vector<uint8_t>(block.data, block.data + block.size), GetParam().expectedBytes);
    std::free(block.data);
}

// The size 2147483647 is the largest an int32_t holds and gives an empty block, whereas 4 is
// accepted although only two bytes of data are there.
INSTANTIATE_TEST_SUITE_P(Cases, LssSizeTest,
                         ::testing::Values(LssSizeCase{"-1", "0102", 0, {}},
                                           LssSizeCase{"2147483647", "0102", 0, {}},
                                           LssSizeCase{"0", "0102", 0, {}},
                                           // Data shorter than the size: the rest reads as 0.
                                           LssSizeCase{"4", "0102", 4, {1, 2, 0, 0}},
                                           // Data longer than the size: cut to the size.
                                           LssSizeCase{"1", "0102", 1, {1}}));

TEST(TypedValues, WithNoStoreNothingChangesAndSaveReturns1) {
    const char* const names[] = {"A"};
    uint32_t value = 5;
    LoadValues(nullptr, nullptr, nullptr, nullptr, names, "DWORD ", &value);
    EXPECT_EQ(value, 5u);
    // Having nowhere to store counts as success; the result 0 is seen further down, where a
    // registry key cannot be created.
    EXPECT_EQ(SaveValues(nullptr, nullptr, nullptr, nullptr, names, "DWORD ", &value), 1);
}

TEST(TypedValues, AnElementWinsOverAFile) {
    TempDir dir;
    const std::string file = dir.File("untouched.ini");
    ElementPtr element(NewElement());
    const char* const names[] = {"A"};
    uint32_t value = 5;
    // Both stores are given, and the file must not even be created.
    SaveValues(file.c_str(), "S", nullptr, element.get(), names, "DWORD ", &value);
    EXPECT_FALSE(std::filesystem::exists(file));
    // The file now holds a different number under the same section and key, so reading 5 shows
    // that the element was used and not the 9.
    WriteText(file, "[S]\nA=9\n");
    uint32_t read = 0;
    LoadValues(file.c_str(), "S", nullptr, element.get(), names, "DWORD ", &read);
    EXPECT_EQ(read, 5u);
}

TEST(TypedValues, TypeStringIsCutTo1023Characters) {
    ElementPtr element(NewElement());
    SetValue(*element, "V", int32_t{4});
    const char* const names[] = {"V", "V"};
    // An unknown 1020-character word, a blank, then "INT" at 1021..1023: the
    // cut keeps "IN" only, so the second variable is not read.
    const std::string types = std::string(1020, 'X') + " INT";
    int32_t first = 0, second = 0;
    LoadValues(nullptr, nullptr, nullptr, element.get(), names, types.c_str(), &first, &second);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    // Here the string has 1018 + 1 + 3 = 1022 characters and fits, so INT stays whole. The unknown
    // word uses up the first name and variable, and the second gets 4.
    LoadValues(nullptr, nullptr, nullptr, element.get(), names, (std::string(1018, 'X') + " INT").c_str(), &first,
               &second);
    EXPECT_EQ(second, 4);
}

// ---- profile-file store ----

TEST(ProfileStore, MissingKeysFallBackAsDescribed) {
    TempDir dir;
    const std::string file = dir.File("p.ini");
    // The section exists with another key, so the keys looked for are missing while file and
    // section are not.
    WriteText(file, "[S]\nOther=1\n");
    const char* const names[] = {"F", "D", "S", "W", "I"};
    // When the key is missing, the variable's own value serves as the default but passes through
    // text with six digits, so even an unsuccessful read can change it: 0.123456789 becomes
    // 0.123457.
    float f = 0.123456789f;
    double d = 2.718281828;
    OwnedText s("old");
    uint32_t w = 77;
    int32_t i = -5;
    LoadValues(file.c_str(), "S", nullptr, nullptr, names, "FLOAT DOUBLE STRING DWORD INT ", &f, &d, &s.Record(), &w,
               &i);
    EXPECT_EQ(f, 0.123457f);  // rounded to six significant digits
    EXPECT_EQ(d, 2.71828);
    // A missing string does not fall back to the old text like the numbers do; it is emptied.
    EXPECT_STREQ(s.Chars(), "");
    EXPECT_EQ(w, 77u);
    EXPECT_EQ(i, -5);
}

struct ProfileFloatCase {
    const char* stored;
    double expected;
};

class ProfileFloatTest : public ::testing::TestWithParam<ProfileFloatCase> {};

// The stored text is converted alike on both systems: decimal numbers only.
TEST_P(ProfileFloatTest, ReadsTheDecimalNumberAtTheStart) {
    TempDir dir;
    const std::string file = dir.File("f.ini");
    // The same text is stored under both keys, so the float and the double reading are held to one
    // rule.
    WriteText(file, std::string("[S]\nF=") + GetParam().stored + "\nD=" + GetParam().stored + "\n");
    const char* const names[] = {"F", "D"};
    // No case expects 7, so a result of 0 for "abc" comes from the conversion and not from an
    // untouched variable: a key that is present never falls back.
    float f = 7;
    double d = 7;
    LoadValues(file.c_str(), "S", nullptr, nullptr, names, "FLOAT DOUBLE ", &f, &d);
    EXPECT_EQ(f, static_cast<float>(GetParam().expected));
    EXPECT_EQ(d, GetParam().expected);
}

// Reading stops at the first character that does not fit: "-2.5e3x" gives -2500, and "0x10" ends
// after its first 0, so the result is 0 and not 16.
INSTANTIATE_TEST_SUITE_P(Cases, ProfileFloatTest,
                         ::testing::Values(ProfileFloatCase{"1.25", 1.25}, ProfileFloatCase{"-2.5e3x", -2500.0},
                                           ProfileFloatCase{"abc", 0.0}, ProfileFloatCase{"inf", 0.0},
                                           ProfileFloatCase{"nan", 0.0}, ProfileFloatCase{"0x10", 0.0}));

TEST(ProfileStore, WritesTheTextsAndReadsThemBack) {
    TempDir dir;
    const std::string file = dir.File("w.ini");
    const char* const names[] = {"W", "I", "F", "D", "S", "Skip", "Curve"};
    uint32_t w = 4294967295u;
    int32_t i = -30;
    float f = 0.1f;
    double d = 3.14159265;
    OwnedText s("a text longer than the thirty-one characters of the work area");
    uint8_t bytes[] = {0x01, 0x02, 0xFF};
    LssBlock block{3, bytes};
    // NONE is not a known type, yet it takes this pointer along with the name Skip; without it the
    // block would be paired with the wrong word.
    int ignored = 0;
    EXPECT_EQ(SaveValues(file.c_str(), "S", nullptr, nullptr, names, "DWORD INT FLOAT DOUBLE STRING NONE LSS ", &w,
                         &i, &f, &d, &s.Record(), &ignored, &block),
              1);
    char text[128];
    auto stored = [&](const char* key) {
        // The default text cannot be mistaken for a stored value, so a key that was never written
        // is told apart from an empty one.
        platform::ProfileGetString("S", key, "<missing>", text, sizeof text, file.c_str());
        return std::string(text);
    };
    EXPECT_EQ(stored("W"), "-1");
    EXPECT_EQ(stored("I"), "-30");
    EXPECT_EQ(stored("F"), "0.1");
    EXPECT_EQ(stored("D"), "3.14159");
    EXPECT_EQ(stored("S"), "a text longer than the thirty-o");  // cut to 31 characters
    EXPECT_EQ(stored("Skip"), "<missing>");
    EXPECT_EQ(stored("SIZE_LSS_Curve"), "3");
    // The file store adds one byte to the data, the low byte of the sum of the others: 01 + 02 +
    // FF is 102 in hex, so 02 follows. The element store writes no such byte.
    EXPECT_EQ(stored("DATA_LSS_Curve"), "0102FF02");

    uint32_t w2 = 0;
    int32_t i2 = 0;
    float f2 = 0;
    double d2 = 0;
    OwnedText s2;
    LssBlock back{0, nullptr};
    // The section is asked for as "s" though it was saved as "S", so section names must match
    // without regard to case.
    LoadValues(file.c_str(), "s", nullptr, nullptr, names, "DWORD INT FLOAT DOUBLE STRING NONE LSS ", &w2, &i2, &f2,
               &d2, &s2.Record(), &ignored, &back);
    EXPECT_EQ(w2, w);
    EXPECT_EQ(i2, i);
    EXPECT_EQ(f2, 0.1f);
    EXPECT_EQ(d2, 3.14159);
    EXPECT_STREQ(s2.Chars(), "a text longer than the thirty-o");
    ASSERT_EQ(back.size, 3);
    // Three bytes come back, so the added sum byte is not handed out as data.
    EXPECT_EQ(std::memcmp(back.data, bytes, 3), 0);
    std::free(back.data);
}

TEST(ProfileStore, EmptyLssBlockRoundTrips) {
    TempDir dir;
    const std::string file = dir.File("e.ini");
    const char* const names[] = {"Curve"};
    LssBlock empty{0, nullptr};
    SaveValues(file.c_str(), "S", nullptr, nullptr, names, "LSS", &empty);
    char text[16];
    platform::ProfileGetString("S", "DATA_LSS_Curve", "<missing>", text, sizeof text, file.c_str());
    // With no data bytes only their sum is left, which is 0 and is written as two digits.
    EXPECT_STREQ(text, "00");
    // The size starts at 7 so that the 0 below must have been set by the load.
    LssBlock back{7, nullptr};
    LoadValues(file.c_str(), "S", nullptr, nullptr, names, "LSS", &back);
    EXPECT_EQ(back.size, 0);
    EXPECT_EQ(back.data, nullptr);
}

TEST(ProfileStore, NegativeLssSizeGivesAnEmptyBlock) {
    TempDir dir;
    const std::string file = dir.File("l.ini");
    // The data is what an empty block would store, so the negative size is the only thing wrong
    // with this entry.
    WriteText(file, "[S]\nSIZE_LSS_Curve=-4\nDATA_LSS_Curve=00\n");
    const char* const names[] = {"Curve"};
    LssBlock block{1, nullptr};
    LoadValues(file.c_str(), "S", nullptr, nullptr, names, "LSS", &block);
    EXPECT_EQ(block.size, 0);
    EXPECT_EQ(block.data, nullptr);
}

// ---- registry store ----

class RegistryStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef _WIN32
        // On other systems than Windows the registry is kept as directories below this path, so it
        // must be set before a test makes its first registry call.
        setenv("SONDRELL_REGISTRY_DIR", dir.Path().string().c_str(), 1);
#endif
        // The random directory name makes the subkey unique, so runs do not meet each other's
        // values, which matters most where the real registry is used.
        subKey = "Software\\Sondrell Tests\\" + dir.Path().filename().string();
    }
    void TearDown() override {
#ifndef _WIN32
        // Later tests must not inherit the path, because the directory is removed with the
        // fixture.
        unsetenv("SONDRELL_REGISTRY_DIR");
#endif
    }
    TempDir dir;
    std::string subKey;
};

TEST_F(RegistryStoreTest, IntegersRoundTripAndOtherWordsAreNotStored) {
    const char* const names[] = {"U", "I", "F", "D"};
    uint32_t u = 0xA1B2C3D4u;
    int32_t i = -30;
    float f = 1.5f;
    uint32_t d = 9;
    // The registry store takes the integer words only: DWORD, INT and UINT are written, and FLOAT
    // is passed over without making the save fail.
    EXPECT_EQ(SaveValues(nullptr, subKey.c_str(), platform::RegistryCurrentUser(), nullptr, names, "DWORD INT FLOAT UINT ",
                         &u, &i, &f, &d),
              1);
    platform::RegistryKey key = nullptr;
    ASSERT_EQ(platform::RegistryOpenKey(platform::RegistryCurrentUser(), subKey.c_str(), platform::kRegistryKeyRead, &key),
              platform::kRegistrySuccess);
    uint8_t raw[8] = {};
    uint32_t size = sizeof raw, type = 99;
    // The value was saved as "U" and is asked for as "u", so value names must match in either
    // case.
    ASSERT_EQ(platform::RegistryQueryValue(key, "u", &type, raw, &size), platform::kRegistrySuccess);
    EXPECT_EQ(size, 4u);
    // The value is stored without a type. The variable starts at 99, so the query must have filled
    // it in.
    EXPECT_EQ(type, platform::kRegistryTypeNone);
    // The bytes of 0xA1B2C3D4 lie in the order D4 C3 B2 A1, of which the first and the last are
    // checked.
    EXPECT_EQ(raw[0], 0xD4);  // low byte first
    EXPECT_EQ(raw[3], 0xA1);
    // The size goes in as the room in the buffer and comes back as the bytes read, so it must be
    // reset from 4 before the next query.
    size = sizeof raw;
    EXPECT_EQ(platform::RegistryQueryValue(key, "F", nullptr, raw, &size), platform::kRegistryFileNotFound);
    platform::RegistryCloseKey(key);

    uint32_t u2 = 0, d2 = 0;
    int32_t i2 = 0;
    float f2 = 7;
    LoadValues(nullptr, subKey.c_str(), platform::RegistryCurrentUser(), nullptr, names, "DWORD INT FLOAT UINT ", &u2,
               &i2, &f2, &d2);
    EXPECT_EQ(u2, u);
    EXPECT_EQ(i2, i);
    // The float keeps its start value, while UINT behind it still reads its own value, so the
    // skipped word used up its name and pointer.
    EXPECT_EQ(f2, 7.0f);
    EXPECT_EQ(d2, 9u);
}

TEST_F(RegistryStoreTest, MissingKeyOrValueLeavesTheVariables) {
    const char* const names[] = {"Missing"};
    uint32_t value = 42;
    // Here the key itself does not exist; the second load below finds the key but not the value.
    // Both must leave 42 in place.
    LoadValues(nullptr, (subKey + "\\Nowhere").c_str(), platform::RegistryCurrentUser(), nullptr, names, "DWORD ",
               &value);
    EXPECT_EQ(value, 42u);
    uint32_t other = 1;
    const char* const otherNames[] = {"Present"};
    SaveValues(nullptr, subKey.c_str(), platform::RegistryCurrentUser(), nullptr, otherNames, "DWORD ", &other);
    LoadValues(nullptr, subKey.c_str(), platform::RegistryCurrentUser(), nullptr, names, "DWORD ", &value);
    EXPECT_EQ(value, 42u);
}

TEST_F(RegistryStoreTest, ValuesOfOtherSizesDoNotOverrunTheVariable) {
    platform::RegistryKey key = nullptr;
    ASSERT_EQ(platform::RegistryCreateKey(platform::RegistryCurrentUser(), subKey.c_str(), platform::kRegistryKeyWrite,
                                          &key),
              platform::kRegistrySuccess);
    const uint8_t two[2] = {0x11, 0x22};
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Written directly through the platform calls, because SaveValues stores integers as four
    // bytes and could not produce these sizes.
    platform::RegistrySetValue(key, "Short", 3, two, 2);
    platform::RegistrySetValue(key, "Long", 3, eight, 8);
    platform::RegistryCloseKey(key);
    const char* const names[] = {"Short", "Long"};
    uint32_t shortValue = 0xAAAAAAAAu, longValue = 0xBBBBBBBBu;
    LoadValues(nullptr, subKey.c_str(), platform::RegistryCurrentUser(), nullptr, names, "DWORD DWORD ", &shortValue,
               &longValue);
    // Only the two stored bytes are replaced: 11 goes into the lowest byte and 22 into the next,
    // while the upper half keeps its AAAA.
    EXPECT_EQ(shortValue, 0xAAAA2211u);  // the stored bytes, low first
    // Eight bytes do not fit into the four of the variable, so nothing is copied, not even the
    // first four.
    EXPECT_EQ(longValue, 0xBBBBBBBBu);   // too large: left alone
}

class RegistrySubkeyNameTest : public RegistryStoreTest, public ::testing::WithParamInterface<const char*> {};

// A subkey may carry any name, also that of a key's own values.
TEST_P(RegistrySubkeyNameTest, SubkeyBesideTheParentsValuesKeepsItsOwn) {
    const char* const names[] = {"A"};
    // Two different numbers under the same value name, so a subkey that shared its parent's
    // storage would show up as a wrong number in one of them.
    uint32_t parentValue = 1, childValue = 2;
    const std::string child = subKey + "\\" + GetParam();
    EXPECT_EQ(SaveValues(nullptr, subKey.c_str(), platform::RegistryCurrentUser(), nullptr, names, "DWORD ",
                         &parentValue),
              1);
    EXPECT_EQ(SaveValues(nullptr, child.c_str(), platform::RegistryCurrentUser(), nullptr, names, "DWORD ",
                         &childValue),
              1);
    // Both saves are done before either load, so a later save that overwrote the other key's value
    // is noticed.
    uint32_t parentBack = 0, childBack = 0;
    LoadValues(nullptr, subKey.c_str(), platform::RegistryCurrentUser(), nullptr, names, "DWORD ", &parentBack);
    LoadValues(nullptr, child.c_str(), platform::RegistryCurrentUser(), nullptr, names, "DWORD ", &childBack);
    EXPECT_EQ(parentBack, 1u);
    EXPECT_EQ(childBack, 2u);
}

// Three spellings of one word differ only in case, since a name may clash in any of them; "Curve"
// stands for an ordinary subkey name.
INSTANTIATE_TEST_SUITE_P(Names, RegistrySubkeyNameTest, ::testing::Values("values", "Values", "VALUES", "Curve"));

#ifndef _WIN32
TEST_F(RegistryStoreTest, SaveReturns0WhenTheKeyCannotBeCreated) {
    // A file where the key's directory should be blocks its creation.
    WriteText(dir.File("HKEY_CURRENT_USER"), "not a directory");
    const char* const names[] = {"A"};
    uint32_t value = 1;
    // The key would have to be created below the path that the file occupies, so the save must
    // report 0 and not claim success.
    EXPECT_EQ(SaveValues(nullptr, "Software\\X", platform::RegistryCurrentUser(), nullptr, names, "DWORD ", &value), 0);
    // The failed save must also leave the file in the way as it was, neither replaced nor emptied.
    EXPECT_EQ(ReadText(dir.File("HKEY_CURRENT_USER")), "not a directory");
}

TEST_F(RegistryStoreTest, SubkeysMatchWithoutRegardToCase) {
    const char* const names[] = {"A"};
    uint32_t value = 3, back = 0;
    SaveValues(nullptr, "Software\\Mixed", platform::RegistryCurrentUser(), nullptr, names, "DWORD ", &value);
    // Both parts of the path are spelled differently from the save, so the case must be ignored at
    // each level and not just for the last name.
    LoadValues(nullptr, "SOFTWARE\\mixed", platform::RegistryCurrentUser(), nullptr, names, "DWORD ", &back);
    EXPECT_EQ(back, 3u);
    // The directories keep the spelling of the save that created them; the differently spelled
    // load finds them without renaming.
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "HKEY_CURRENT_USER" / "Software" / "Mixed"));
}
#endif

}  // namespace
}  // namespace sondrell
