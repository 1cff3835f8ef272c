// The profile-file rules. The case tables run against our POSIX
// implementation and, in the Windows build, against the Windows functions,
// so the two agree.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "CaseName.h"
#include "TempDir.h"
#include "platform/ProfileFile.h"

namespace sondrell::platform {
namespace {

using test::ReadText;
using test::TempDir;
using test::WriteText;

// Each test puts a small INI file into a directory of its own, calls the ProfileFile functions on
// it by full path, and compares the answer with a literal expectation. Most checks come from
// tables: a case struct holds the input and the expected result, a TEST_P body runs once per row,
// and an INSTANTIATE_TEST_SUITE_P supplies the rows. Write tests look at the result twice, once
// through the reading functions and once as raw text from ReadText. Comparisons of the exact text
// after a successful write are mostly left out of the Windows build, where only the values read
// back have to agree. Tests share nothing but constant input text, so they can run in any order.
const char kFile[] =
    "; presets kept by hand\n"
    "[First]\n"
    "Pitch=-30\n"
    "  Timbre  =  12  \n"
    "Empty=\n"
    "Digits=42abc\n"
    "Words=abc\n"
    "Plus=+7\n"
    "Big=4294967295\n"
    "Quoted=\"a b\"\n"
    "Half=\"a b\n"
    "Same=first\n"
    "SAME=second\n"
    "; Commented=1\n"
    "[ Second ]\n"
    "Pitch=5\n"
    "[first]\n"
    "Late=1\n";

// One integer lookup. In the tables the default differs from any number stored under the name
// asked for, so a result equal to the default shows that the lookup found no usable value.
struct IntCase {
    const char* section;
    const char* key;
    int32_t defaultValue;
    int32_t expected;
};

class ProfileIntTest : public ::testing::TestWithParam<IntCase> {};

// The file also holds names that must not match. "Late=1" sits under a second "[first]" and ";
// Commented=1" is a comment line, so reading either by mistake would give 1 instead of the default
// 9.
TEST_P(ProfileIntTest, ReadsTheLeadingDecimalOrTheDefault) {
    TempDir dir;
    WriteText(dir.File("p.ini"), kFile);
    const IntCase& c = GetParam();
    EXPECT_EQ(ProfileGetInt(c.section, c.key, c.defaultValue, dir.File("p.ini").c_str()), c.expected);
}

// An empty value and a value without digits differ: "Empty=" gives the default 9, while
// "Words=abc" gives 0. Same checks two rules at once, since the first of two equal keys wins and
// its text "first" then reads as 0. Big is 4294967295, which is 2^32 - 1 and so becomes -1 as a
// signed 32-bit number.
INSTANTIATE_TEST_SUITE_P(Cases, ProfileIntTest,
                         ::testing::Values(IntCase{"First", "Pitch", 9, -30},      // negative
                                           IntCase{"FIRST", "pitch", 9, -30},      // names ignore case
                                           IntCase{"First", "Timbre", 9, 12},      // blanks trimmed
                                           IntCase{"First", "Empty", 9, 9},        // empty value: default
                                           IntCase{"First", "Digits", 9, 42},      // leading digits
                                           IntCase{"First", "Words", 9, 0},        // no digits: 0
                                           IntCase{"First", "Plus", 9, 7},         // plus sign
                                           IntCase{"First", "Big", 9, -1},         // wraps modulo 2^32
                                           IntCase{"First", "Same", 9, 0},         // "first" has no digits
                                           IntCase{"First", "Missing", -4, -4},    // missing key
                                           IntCase{"First", "Late", 9, 9},         // second [first] never read
                                           IntCase{"First", "Commented", 9, 9},    // comment is no key
                                           IntCase{"Second", "Pitch", 9, 5},       // trimmed section name
                                           IntCase{" First ", "\tPitch ", 9, -30}, // names trimmed
                                           IntCase{"Third", "Pitch", 11, 11}));    // missing section

// Header lines that lack their closing bracket start no section: the keys
// under them stay in the section before.
const char kBrokenHeaders[] =
    "[A]\n"
    "K=1\n"
    "[B\n"
    "X=5\n"
    "[C] trailing words\n"
    "Y=6\n";

// Takes the same case type as ProfileIntTest but needs a fixture of its own, because GoogleTest
// runs every row of a suite through every TEST_P of that suite, and these rows only fit
// kBrokenHeaders.
class ProfileHeaderTest : public ::testing::TestWithParam<IntCase> {};

// Runs the lookup before and after a write, to show that creating the real section "B" does not
// disturb what the other sections return.
TEST_P(ProfileHeaderTest, OnlyAClosedHeaderStartsASection) {
    TempDir dir;
    const std::string file = dir.File("h.ini");
    WriteText(file, kBrokenHeaders);
    const IntCase& c = GetParam();
    EXPECT_EQ(ProfileGetInt(c.section, c.key, c.defaultValue, file.c_str()), c.expected);
    // A write to the unclosed name makes a section of its own.
    ASSERT_TRUE(ProfileWriteString("B", "X", "8", file.c_str()));
    // Before the write this key read as the default, because "[B" opened no section and its "X=5"
    // belongs to A. Now the new section answers with 8.
    EXPECT_EQ(ProfileGetInt("B", "X", 0, file.c_str()), 8);
    // The B row is left out here because its expected value, the default 9, held only until the
    // write above. For the row A/X the answer must still be 5, not the 8 just stored under B.
    if (std::string(c.section) != "B") {
        EXPECT_EQ(ProfileGetInt(c.section, c.key, c.defaultValue, file.c_str()), c.expected);
    }
}

// "[C] trailing words" does have its closing bracket, so it starts section C and Y is found there.
// Only "[B" fails to start one, which is why X is found in A and missing in B.
INSTANTIATE_TEST_SUITE_P(Cases, ProfileHeaderTest,
                         ::testing::Values(IntCase{"A", "K", 9, 1}, IntCase{"A", "X", 9, 5},
                                           IntCase{"B", "X", 9, 9}, IntCase{"C", "Y", 9, 6}));

struct StringCase {
    const char* key;
    const char* defaultValue;
    // Buffer size passed to ProfileGetString, counting the terminating null: a size of 4 leaves
    // room for three characters.
    uint32_t size;
    const char* expected;
};

class ProfileStringTest : public ::testing::TestWithParam<StringCase> {};

// The section is asked for as "first" while the file spells it "[First]", so each row also relies
// on section names ignoring case.
TEST_P(ProfileStringTest, ReadsTheTrimmedValueCutToTheBuffer) {
    TempDir dir;
    WriteText(dir.File("p.ini"), kFile);
    const StringCase& c = GetParam();
    // One byte more than the function is told about. The extra '#' at index c.size is a guard that
    // any write past the stated size would overwrite.
    std::vector<char> buffer(c.size + 1, '#');
    const uint32_t copied = ProfileGetString("first", c.key, c.defaultValue, buffer.data(), c.size,
                                             dir.File("p.ini").c_str());
    EXPECT_STREQ(buffer.data(), c.expected);
    // The returned count leaves out the terminating null. For a value cut to fit it is the number
    // of characters copied, not the full length: "-30" in a buffer of 3 gives "-3" and 2.
    EXPECT_EQ(copied, std::strlen(c.expected));
    EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer";
}

// Quotes are removed only as a pair: "a b" in quotes loses them, while Half has just the opening
// quote and keeps it. Empty gives an empty string and not the default, unlike ProfileGetInt, which
// falls back to the default there. Cutting applies to the default too, so "fallback" in a buffer
// of 4 becomes "fal".
INSTANTIATE_TEST_SUITE_P(Cases, ProfileStringTest,
                         ::testing::Values(StringCase{"Timbre", "x", 64, "12"},
                                           StringCase{"Same", "x", 64, "first"},
                                           StringCase{"Quoted", "x", 64, "a b"},
                                           StringCase{"Half", "x", 64, "\"a b"},
                                           StringCase{"Empty", "x", 64, ""},
                                           StringCase{"Missing", "fallback", 64, "fallback"},
                                           StringCase{"Pitch", "x", 3, "-3"},
                                           StringCase{"Missing", "fallback", 4, "fal"}));

TEST(ProfileFile, MissingFileGivesDefaults) {
    TempDir dir;
    const std::string file = dir.File("absent.ini");
    EXPECT_EQ(ProfileGetInt("S", "K", 77, file.c_str()), 77);
    char buffer[16];
    EXPECT_EQ(ProfileGetString("S", "K", "d", buffer, sizeof buffer, file.c_str()), 1u);
    EXPECT_STREQ(buffer, "d");
    // Filled with a value other than zero, so that the check below can tell an untouched buffer
    // from one that was cleared when the read failed.
    unsigned char bytes[2] = {9, 9};
    EXPECT_FALSE(ProfileGetStruct("S", "K", bytes, 2, file.c_str()));
    EXPECT_EQ(bytes[0], 9);
}

// The first write has to create the file, the second adds a key to an existing section, the third
// adds a section, and the fourth must find the first key again although section and key are
// spelled in capitals.
TEST(ProfileFile, WriteCreatesFileSectionAndKeyAndReplacesInPlace) {
    TempDir dir;
    const std::string file = dir.File("new.ini");
    ASSERT_TRUE(ProfileWriteString("Preset", "Pitch", "-30", file.c_str()));
    ASSERT_TRUE(ProfileWriteString("Preset", "Timbre", "12", file.c_str()));
    ASSERT_TRUE(ProfileWriteString("Other", "Adv", "25", file.c_str()));
    ASSERT_TRUE(ProfileWriteString("PRESET", "PITCH", "7", file.c_str()));  // replaces, any case
    EXPECT_EQ(ProfileGetInt("Preset", "Pitch", 0, file.c_str()), 7);
    EXPECT_EQ(ProfileGetInt("Preset", "Timbre", 0, file.c_str()), 12);
    EXPECT_EQ(ProfileGetInt("Other", "Adv", 0, file.c_str()), 25);
    const std::string text = ReadText(file);
    EXPECT_NE(text.find("Pitch=7"), std::string::npos) << text;  // the key keeps its spelling
    // Together with the check above this shows a replacement. Had the new line been added beside
    // the old one, the old text would still be here.
    EXPECT_EQ(text.find("Pitch=-30"), std::string::npos) << text;
    // Nothing but the file itself is left in the directory.
    std::size_t entries = 0;
    // The loop only counts, so the entry itself is never used; the attribute keeps the compiler
    // from warning about that. A temporary file left behind by a write would raise the count above
    // 1.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>

// A file that is there but cannot be read must not be replaced by one holding
// only the new key. (Root reads every file, so this needs an ordinary user.)
TEST(ProfileFile, WriteRefusesAFileItCannotRead) {
    if (geteuid() == 0) GTEST_SKIP() << "root can read every file";
    TempDir dir;
    const std::string file = dir.File("locked.ini");
    WriteText(file, kFile);
    // Mode 0200 lets the owner write but not read. Opening the file for writing would therefore
    // work, and only the failed read can tell the function to stop.
    ASSERT_EQ(chmod(file.c_str(), 0200), 0);
    EXPECT_FALSE(ProfileWriteString("First", "Pitch", "1", file.c_str()));
    // Read permission has to come back before ReadText can check that the content is unchanged.
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    EXPECT_EQ(ReadText(file), kFile);
}
#endif

TEST(ProfileFile, WriteKeepsEveryOtherLineAndComment) {
    TempDir dir;
    const std::string file = dir.File("kept.ini");
    WriteText(file, kFile);
    ASSERT_TRUE(ProfileWriteString("First", "Timbre", "99", file.c_str()));
    // This key is new to its section, so it takes the insertion path, while the write before it
    // replaces an existing line.
    ASSERT_TRUE(ProfileWriteString("Second", "Added", "1", file.c_str()));
    const std::string text = ReadText(file);
    EXPECT_NE(text.find("; presets kept by hand"), std::string::npos);
    EXPECT_NE(text.find("; Commented=1"), std::string::npos);
    EXPECT_EQ(ProfileGetInt("First", "Timbre", 0, file.c_str()), 99);
    EXPECT_EQ(ProfileGetInt("Second", "Added", 0, file.c_str()), 1);
    EXPECT_EQ(ProfileGetInt("Second", "Pitch", 0, file.c_str()), 5);
    EXPECT_EQ(ProfileGetInt("First", "Pitch", 0, file.c_str()), -30);
#ifndef _WIN32
    // Our implementation changes exactly the lines it writes.
    std::string expected = kFile;
    // 18 is the length of the old line with its blanks and line feed. The blanks around the name
    // and value are not kept: the whole line is written anew as key, equals sign and value.
    expected.replace(expected.find("  Timbre  =  12  \n"), 18, "Timbre=99\n");
    // The first "Pitch=5" with a line feed is the one in Second, since First holds -30. The new
    // key goes after the last key of its section, and so before the "[first]" header that follows.
    expected.replace(expected.find("Pitch=5\n"), 8, "Pitch=5\nAdded=1\n");
    EXPECT_EQ(text, expected);
#endif
}

#ifndef _WIN32
enum class LinkKind { Relative, Absolute, Chain };

class ProfileLinkTest : public ::testing::TestWithParam<LinkKind> {};

// A profile file reached through a symbolic link is written where the link
// points; the link stays.
TEST_P(ProfileLinkTest, WriteThroughALinkChangesTheLinkedFile) {
    TempDir dir;
    const std::filesystem::path target = dir.File("target.ini");
    WriteText(target.string(), "; kept\n[A]\nX=1\n");
    const std::filesystem::path link = dir.File("link.ini");
    switch (GetParam()) {
        case LinkKind::Relative:
            // The link stores only the bare name, which is relative to the directory holding the
            // link. Resolving it against the process's working directory would miss the target.
            std::filesystem::create_symlink("target.ini", link);
            break;
        case LinkKind::Absolute:
            std::filesystem::create_symlink(target, link);
            break;
        case LinkKind::Chain:
            // Two links must be followed here: link.ini leads to middle.ini, and that leads to
            // target.ini. Stopping after one step would end at middle.ini, which is itself a link.
            std::filesystem::create_symlink("target.ini", dir.File("middle.ini"));
            std::filesystem::create_symlink("middle.ini", link);
            break;
    }
    // path::c_str() gives char text on POSIX but wide characters on Windows, so this call compiles
    // only in the non-Windows build.
    ASSERT_TRUE(ProfileWriteString("A", "Y", "2", link.c_str()));
    // A write that put a new file at the link's own path would fail here, even though reading
    // through that path would then give the right value.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadText(target.string()), "; kept\n[A]\nX=1\nY=2\n");
    EXPECT_EQ(ProfileGetInt("A", "Y", 0, link.c_str()), 2);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProfileLinkTest,
                         ::testing::Values(LinkKind::Relative, LinkKind::Absolute, LinkKind::Chain));

// Covers both an added key and an added section. The new lines, header included, must take the
// CRLF ends already in the file, and the new section follows directly with no blank line between.
TEST(ProfileFile, KeepsCarriageReturnLineEnds) {
    TempDir dir;
    const std::string file = dir.File("crlf.ini");
    WriteText(file, "[A]\r\nX=1\r\n");
    ASSERT_TRUE(ProfileWriteString("A", "Y", "2", file.c_str()));
    ASSERT_TRUE(ProfileWriteString("B", "Z", "3", file.c_str()));
    EXPECT_EQ(ReadText(file), "[A]\r\nX=1\r\nY=2\r\n[B]\r\nZ=3\r\n");
    EXPECT_EQ(ProfileGetInt("A", "X", 0, file.c_str()), 1);
}
#endif

// A binary block and the text stored for it: two hex digits for each byte, then two for a
// checksum, which is the sum of the bytes modulo 256. A block of n bytes therefore takes 2n + 2
// digits.
struct StructCase {
    std::vector<unsigned char> bytes;
    const char* text;
};

class ProfileStructTest : public ::testing::TestWithParam<StructCase> {};

TEST_P(ProfileStructTest, UsesTheWindowsEncodingBothWays) {
    TempDir dir;
    const std::string file = dir.File("s.ini");
    const StructCase& c = GetParam();
    const unsigned char none = 0;  // never null: a null block deletes the key on Windows
    const unsigned char* data = c.bytes.empty() ? &none : c.bytes.data();
    ASSERT_TRUE(ProfileWriteStruct("S", "Block", data, static_cast<uint32_t>(c.bytes.size()), file.c_str()));
    char text[64];
    // Reads the block back as a plain string, so the stored text itself is compared and not just
    // the round trip.
    ProfileGetString("S", "Block", "", text, sizeof text, file.c_str());
    EXPECT_STREQ(text, c.text);
    // The one extra element keeps data() a usable pointer when the block is empty. It is taken off
    // again before the comparison, so that both vectors have the same length.
    std::vector<unsigned char> back(c.bytes.size() + 1, 0xEE);
    ASSERT_TRUE(ProfileGetStruct("S", "Block", back.data(), static_cast<uint32_t>(c.bytes.size()), file.c_str()));
    back.pop_back();
    EXPECT_EQ(back, c.bytes);
}

// The sums show the wrap to one byte: 01 + 02 + FF is 0x102 and gives 02, 00 + AB + 7F is 0x12A
// and gives 2A, and 80 + 80 is 0x100 and gives 00. An empty block is still written as a checksum
// of "00".
INSTANTIATE_TEST_SUITE_P(Cases, ProfileStructTest,
                         ::testing::Values(StructCase{{0x01, 0x02, 0xFF}, "0102FF02"},
                                           StructCase{{0x00, 0xAB, 0x7F}, "00AB7F2A"},
                                           StructCase{{0x80, 0x80}, "808000"},
                                           StructCase{{}, "00"}));

struct BadStructCase {
    const char* stored;
    // Number of bytes the caller asks for, without the checksum. It must match the stored block
    // exactly; a longer block is not cut to fit.
    uint32_t size;
};

class ProfileBadStructTest : public ::testing::TestWithParam<BadStructCase> {};

TEST_P(ProfileBadStructTest, RejectsWrongLengthAndChecksum) {
    TempDir dir;
    const std::string file = dir.File("bad.ini");
    WriteText(file, std::string("[S]\nBlock=") + GetParam().stored + "\n");
    unsigned char bytes[8] = {};
    EXPECT_FALSE(ProfileGetStruct("S", "Block", bytes, GetParam().size, file.c_str()));
}

// Three bytes need 8 digits, so "0102FF02" is right only for size 3: size 2 would need 6 digits
// and size 4 would need 10. Even size 0 needs the two checksum digits, so an empty value fails.
INSTANTIATE_TEST_SUITE_P(Cases, ProfileBadStructTest,
                         ::testing::Values(BadStructCase{"0102FF03", 3},    // checksum off by one
                                           BadStructCase{"0102FF02", 2},    // stored block longer
                                           BadStructCase{"0102FF02", 4},    // stored block shorter
                                           BadStructCase{"", 0}));          // no checksum at all

// ProfileWriteStruct writes capital digits, so a round trip would never reach this case; the text
// is therefore written by hand. The byte checked is AB, which consists of letters only.
TEST(ProfileFile, StructReadsLowercaseDigits) {
    TempDir dir;
    const std::string file = dir.File("lower.ini");
    WriteText(file, "[S]\nBlock=00ab7f2a\n");
    unsigned char bytes[3] = {};
    ASSERT_TRUE(ProfileGetStruct("S", "Block", bytes, 3, file.c_str()));
    EXPECT_EQ(bytes[1], 0xAB);
}

// ---- files written by Windows editors ----
// The same table runs in the Windows build against the Windows functions
// (under Wine), so both builds read these files alike.

std::string Utf16(const std::string& ascii, bool bigEndian) {
    // The first two bytes are the byte-order mark, FE FF for big-endian and FF FE for
    // little-endian. Each ASCII character then becomes two bytes, with the zero byte first in
    // big-endian and last in little-endian: '[' is 00 5B or 5B 00.
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char c : ascii) {
        if (bigEndian) bytes += '\0';
        bytes += c;
        if (!bigEndian) bytes += '\0';
    }
    return bytes;
}

std::string Utf16Le(const std::string& ascii) { return Utf16(ascii, false); }
std::string Utf16Be(const std::string& ascii) { return Utf16(ascii, true); }

struct FormatCase {
    const char* name;
    // A std::string and not a char pointer, because UTF-16 text is full of zero bytes that would
    // end a C string early.
    std::string content;
    const char* section;
    const char* key;
    int32_t expected;  // with the default 77
};

class ProfileFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ProfileFormatTest, ReadsAsTheWindowsFunctions) {
    TempDir dir;
    const std::string file = dir.File("f.ini");
    WriteText(file, GetParam().content);
    // The default 77 is stored in none of the files, so an expected 77 means that the lookup must
    // find nothing usable.
    EXPECT_EQ(ProfileGetInt(GetParam().section, GetParam().key, 77, file.c_str()), GetParam().expected);
}

// One file serves all the number cases, each under a key of its own.
const std::string kPrefixes =
    "[S]\nHex=0x10\nOctal=0o17\nBinary=0b101\nUpperX=0X10\nNegativeHex=-0x10\nAllOnes=0xFFFFFFFF\n"
    "BadBinary=0b2\nBareX=0x\nBeyond32=4294967297\nBeyond64=99999999999999999999999\n"
    "Minus64=-99999999999999999999999\nOver29=000000000000000000000000000000042\n"
    "Under29=0000000000000000000000000042\nDigits29=12345678901234567890123456789\n"
    "Digits30=123456789012345678901234567891\nExponent=1e3\n";

// Utf16LeWithoutMark drops the two mark bytes with substr(2), and the text is then not recognized.
// An empty or blank section name means the keys before the first header, not a section written
// "[]". Beyond32 is 2^32 + 1 and wraps to 1. Only the first 29 characters of a number count, so
// Digits30 gives the same result as Digits29, and Over29 gives 0 because its 42 comes later. The
// literal in CtrlZBeforeAKey is split since the A of "Adv" would otherwise be read as part of the
// hex escape.
INSTANTIATE_TEST_SUITE_P(
    Files, ProfileFormatTest,
    ::testing::Values(
        FormatCase{"Utf8Mark", "\xEF\xBB\xBF[S]\r\nPitch=4\r\n", "S", "Pitch", 4},
        FormatCase{"Utf8MarkBeforeKeys", "\xEF\xBB\xBFPitch=9\n[S]\nPitch=4\n", "", "Pitch", 9},
        FormatCase{"Utf16Le", Utf16Le("[S]\r\nPitch=22\r\n"), "s", "PITCH", 22},
        FormatCase{"Utf16Be", Utf16Be("[S]\nPitch=23"), "S", "Pitch", 23},
        FormatCase{"Utf16LeWithoutMark", Utf16Le("[S]\r\nPitch=24\r\n").substr(2), "S", "Pitch", 77},
        FormatCase{"CarriageReturnsOnly", "[S]\rPitch=5\rTimbre=6\r", "S", "Timbre", 6},
        FormatCase{"Crlf", "[T]\r\nTimbre=1\r\n\r\n[S]\r\nTimbre=7\r\n", "S", "Timbre", 7},
        FormatCase{"KeysBeforeTheFirstSection", "Pitch=1\nTimbre=2\n[S]\nPitch=3\n", "", "Timbre", 2},
        FormatCase{"KeysBeforeTheFirstSectionBlankName", "Pitch=1\nTimbre=2\n[S]\nPitch=3\n", " ", "Pitch", 1},
        FormatCase{"SectionAfterKeysBeforeIt", "Pitch=1\nTimbre=2\n[S]\nPitch=3\n", "S", "Pitch", 3},
        FormatCase{"EmptyNameOnlyBeforeTheFirstSection", "[S]\nPitch=3\n[]\nPitch=4\n", "", "Pitch", 77},
        FormatCase{"HeaderEndsAtTheLastBracket", "[a]b]\nPitch=7\n", "a", "Pitch", 77},
        FormatCase{"WordsAfterTheHeader", "[e] tail\nPitch=9\n", "e", "Pitch", 9},
        FormatCase{"BlanksInsideTheHeader", "[ c d ]\nPitch=8\n", "c d", "Pitch", 8},
        FormatCase{"KeyWithoutEqualsHidesTheNext", "[S]\nPitch\nPitch=12\n", "S", "Pitch", 77},
        FormatCase{"SemicolonLineIsAKey", "[S]\n;Pitch=1\n", "S", "Pitch", 77},
        FormatCase{"CtrlZIsBlank", "[S]\n\tPitch\t=\t16 \x1A\n", "S", "Pitch", 16},
        FormatCase{"CtrlZBeforeAKey", "[S]\n\x1A" "Adv=17\n", "S", "Adv", 17},
        FormatCase{"QuotedWithBlanks", "[S]\nTimbre = \" 18 \"\n", "S", "Timbre", 18},
        FormatCase{"EmptyQuotes", "[S]\nTimbre=\"\"\n", "S", "Timbre", 77},
        FormatCase{"SecondSectionOfTheSameName", "[S]\nPitch=13\n[s]\nAdv=15\n", "S", "Adv", 77},
        FormatCase{"HexPrefix", kPrefixes, "S", "Hex", 16},
        FormatCase{"OctalPrefix", kPrefixes, "S", "Octal", 15},
        FormatCase{"BinaryPrefix", kPrefixes, "S", "Binary", 5},
        FormatCase{"UppercaseXIsNoPrefix", kPrefixes, "S", "UpperX", 0},
        FormatCase{"NegativeHex", kPrefixes, "S", "NegativeHex", -16},
        FormatCase{"HexAllOnes", kPrefixes, "S", "AllOnes", -1},
        FormatCase{"DigitOutsideTheBase", kPrefixes, "S", "BadBinary", 0},
        FormatCase{"PrefixWithoutDigits", kPrefixes, "S", "BareX", 0},
        FormatCase{"Beyond32BitsWraps", kPrefixes, "S", "Beyond32", 1},
        FormatCase{"Beyond64BitsWraps", kPrefixes, "S", "Beyond64", -159383553},
        FormatCase{"NegativeBeyond64BitsWraps", kPrefixes, "S", "Minus64", 159383553},
        FormatCase{"Only29CharactersCount", kPrefixes, "S", "Over29", 0},
        FormatCase{"LeadingZeros", kPrefixes, "S", "Under29", 42},
        FormatCase{"TwentyNineDigits", kPrefixes, "S", "Digits29", 1849262357},
        FormatCase{"ThirtiethDigitIgnored", kPrefixes, "S", "Digits30", 1849262357},
        FormatCase{"NoExponent", kPrefixes, "S", "Exponent", 1}),
    test::CaseName<FormatCase>);

struct UpdateCase {
    const char* name;
    std::string before;
    const char* section;
    // Compared byte for byte outside Windows. The Windows build compares only its first two bytes,
    // next to the values read back.
    std::string after;  // what our implementation writes
};

class ProfileUpdateTest : public ::testing::TestWithParam<UpdateCase> {};

// Pitch is replaced and Adv added, in one write: the file keeps its mark,
// encoding and line ends, and holds the section once.
TEST_P(ProfileUpdateTest, UpdatesInPlace) {
    TempDir dir;
    const std::string file = dir.File("u.ini");
    const UpdateCase& c = GetParam();
    WriteText(file, c.before);
    // One key that most of the files already hold and one that none of them does, so a single call
    // has to replace a line and insert another.
    const ProfileEntry entries[] = {{"Pitch", "5"}, {"Adv", "9"}};
    ASSERT_TRUE(ProfileWriteStrings(c.section, entries, 2, file.c_str()));
    EXPECT_EQ(ProfileGetInt(c.section, "Pitch", 0, file.c_str()), 5);
    EXPECT_EQ(ProfileGetInt(c.section, "Adv", 0, file.c_str()), 9);
    const std::string text = ReadText(file);
    // Two bytes hold a whole UTF-16 mark. In a file without a mark this compares the first two
    // characters, which the update must not move either.
    EXPECT_EQ(text.substr(0, 2), c.after.substr(0, 2)) << "the byte-order mark changed";
#ifndef _WIN32
    EXPECT_EQ(text, c.after);
#endif
}

// A replaced line keeps its own line end, while an added one follows the file: in
// EachLineKeepsItsEnd, Pitch stays with LF and Adv gets CRLF like the first line. Adv goes in
// before the blank line that closes a section, as CarriageReturnsOnly shows. If the last line has
// no end, it gets one first so that the new key does not run into it. A bare "Pitch" line counts
// as the key and becomes "Pitch=5".
INSTANTIATE_TEST_SUITE_P(
    Files, ProfileUpdateTest,
    ::testing::Values(
        UpdateCase{"Utf8Mark", "\xEF\xBB\xBF[S]\r\nPitch=1\r\n", "S", "\xEF\xBB\xBF[S]\r\nPitch=5\r\nAdv=9\r\n"},
        UpdateCase{"Utf16Le", Utf16Le("[S]\r\nPitch=1\r\n[T]\r\nX=1\r\n"), "S",
                   Utf16Le("[S]\r\nPitch=5\r\nAdv=9\r\n[T]\r\nX=1\r\n")},
        UpdateCase{"Utf16Be", Utf16Be("[S]\nPitch=1\n"), "S", Utf16Be("[S]\nPitch=5\nAdv=9\n")},
        UpdateCase{"CarriageReturnsOnly", "[S]\rPitch=1\r\r[T]\rX=1\r", "S", "[S]\rPitch=5\rAdv=9\r\r[T]\rX=1\r"},
        UpdateCase{"Crlf", "[S]\r\nPitch=1\r\n", "S", "[S]\r\nPitch=5\r\nAdv=9\r\n"},
        UpdateCase{"EachLineKeepsItsEnd", "[T]\r\nX=1\r\n[S]\nPitch=1\n", "S", "[T]\r\nX=1\r\n[S]\nPitch=5\nAdv=9\r\n"},
        UpdateCase{"NoLineEndAtTheEnd", "[S]\nPitch=1", "S", "[S]\nPitch=5\nAdv=9\n"},
        UpdateCase{"NewSectionInAUtf16File", Utf16Le("[T]\r\nX=1"), "S",
                   Utf16Le("[T]\r\nX=1\r\n[S]\r\nPitch=5\r\nAdv=9\r\n")},
        UpdateCase{"KeysBeforeTheFirstSection", "Pitch=1\n[S]\nPitch=3\n", "", "Pitch=5\nAdv=9\n[S]\nPitch=3\n"},
        UpdateCase{"KeyWithoutEquals", "[S]\nPitch\nTimbre=1\n", "S", "[S]\nPitch=5\nTimbre=1\nAdv=9\n"}),
    test::CaseName<UpdateCase>);

// ---- names that are not one INI line ----

const char kNamedSections[] = "[S]\nPitch=1\n[a]b]\nPitch=7\n[a=b]\nPitch=8\n[a[b]\nPitch=9\n";

struct BadNameCase {
    const char* name;
    const char* section;
    const char* key;
    const char* value;
};

class ProfileBadNameTest : public ::testing::TestWithParam<BadNameCase> {};

TEST_P(ProfileBadNameTest, IsRefusedAndChangesNothing) {
    TempDir dir;
    const std::string file = dir.File("n.ini");
    WriteText(file, kNamedSections);
    const BadNameCase& c = GetParam();
    EXPECT_FALSE(ProfileWriteString(c.section, c.key, c.value, file.c_str()));
    // The first entry is valid on its own and the second carries the fault wherever the section is
    // sound. The call must check all entries before it writes, or Timbre would be left in the
    // file.
    const ProfileEntry entries[] = {{"Timbre", "1"}, {c.key, c.value}};
    EXPECT_FALSE(ProfileWriteStrings(c.section, entries, 2, file.c_str()));
    EXPECT_EQ(ReadText(file), kNamedSections);
    // Rows with a bad value use the sound names S and Pitch, for which a read rightly finds the
    // stored 1, so the checks for missing values do not apply to them.
    if (std::string(c.value) == "1") {  // the names are the fault: reads find nothing
        EXPECT_EQ(ProfileGetInt(c.section, c.key, 77, file.c_str()), 77);
        char text[8];
        EXPECT_EQ(ProfileGetString(c.section, c.key, "d", text, sizeof text, file.c_str()), 1u);
        EXPECT_STREQ(text, "d");
        unsigned char byte = 0;
        // The block itself is sound, one zero byte, so only the names can cause the refusal.
        EXPECT_FALSE(ProfileWriteStruct(c.section, c.key, &byte, 1, file.c_str()));
        EXPECT_FALSE(ProfileGetStruct(c.section, c.key, &byte, 1, file.c_str()));
        EXPECT_EQ(ReadText(file), kNamedSections);
    }
}

// Written out as they stand, these would change the structure of the file. "x]\n[keep" would give
// two headers, the key "[T]" would make a line that reads as a header, and "Pitch=2" with the
// value 1 would give "Pitch=2=1", which reads back as the key Pitch. A line end in a value would
// start another line in the same way.
INSTANTIATE_TEST_SUITE_P(
    Names, ProfileBadNameTest,
    ::testing::Values(BadNameCase{"InjectedSection", "x]\n[keep", "Pitch", "1"},
                      BadNameCase{"ClosingBracket", "a]b", "Pitch", "1"},
                      BadNameCase{"TrailingBracket", "S]", "Pitch", "1"},
                      BadNameCase{"OpeningBracket", "a[b", "Pitch", "1"},
                      BadNameCase{"Equals", "a=b", "Pitch", "1"},
                      BadNameCase{"LineFeed", "S\nT", "Pitch", "1"},
                      BadNameCase{"CarriageReturn", "S\rT", "Pitch", "1"},
                      BadNameCase{"KeyWithEquals", "S", "Pitch=2", "1"},
                      BadNameCase{"KeyAsHeader", "S", "[T]", "1"},
                      BadNameCase{"KeyWithLineFeed", "S", "Pitch\n[T]", "1"},
                      BadNameCase{"EmptyKey", "S", "", "1"},
                      BadNameCase{"ValueWithLineFeed", "S", "Pitch", "1\n[T]"},
                      BadNameCase{"ValueWithCarriageReturn", "S", "Pitch", "1\rX=2"}),
    test::CaseName<BadNameCase>);

}  // namespace
}  // namespace sondrell::platform
