// The five preset parameters in a profile-file section and in the host's XML
// element.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "CaseName.h"
#include "TempDir.h"
#include "platform/ProfileFile.h"
#include "plugin/EffectInstance.h"
#include "plugin/Presets.h"
#include "settings/XmlSettingsDocument.h"

namespace sondrell {
namespace {

using test::ReadText;
using test::TempDir;
using test::WriteText;

// The field order matters: the tests fill this with bare braces, so {0, 0, 25, 1, 1} means Adv 25
// with both switches on.
struct Parameters {
    int32_t pitch, timbre, adv, pitchOn, timbreOn;
};

void Put(EffectInstance& instance, const Parameters& p) {
    instance.Pitch = p.pitch;
    instance.Timbre = p.timbre;
    instance.Adv = p.adv;
    instance.PitchOn = p.pitchOn;
    instance.TimbreOn = p.timbreOn;
}

// Uses non-fatal checks, so one run reports each field that differs.
void ExpectParameters(const EffectInstance& instance, const Parameters& p) {
    EXPECT_EQ(instance.Pitch, p.pitch);
    EXPECT_EQ(instance.Timbre, p.timbre);
    EXPECT_EQ(instance.Adv, p.adv);
    EXPECT_EQ(instance.PitchOn, p.pitchOn);
    EXPECT_EQ(instance.TimbreOn, p.timbreOn);
}

// Differs in each field from both sets of defaults, {0, 0, 25, 1, 1} for files and {0, 0, 40, 1,
// 1} for XML, so a field that a load left untouched shows up.
constexpr Parameters kOdd{-77, 55, 3, 0, 0};

// A null file name is not treated like a missing file: the load leaves the instance as it was
// instead of setting defaults, and the save reports success without writing to the directory.
TEST(ProfilePresets, NullFileChangesAndWritesNothing) {
    TempDir dir;
    EffectInstance instance;
    Put(instance, kOdd);
    LoadPresetFile(nullptr, "Any", 0, instance);
    ExpectParameters(instance, kOdd);
    EXPECT_TRUE(SavePresetFile(nullptr, "Any", 0, instance));
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

struct MissingCase {
    const char* content;  // null: no file
    const char* section;
};

class ProfileMissingTest : public ::testing::TestWithParam<MissingCase> {};

// Covers no file, no such section and a section without keys. Starting from kOdd proves that the
// load writes the defaults itself and does not rely on a fresh instance.
TEST_P(ProfileMissingTest, EveryFieldGetsItsDefault) {
    TempDir dir;
    const std::string file = dir.File("presets.ini");
    if (GetParam().content != nullptr) WriteText(file, GetParam().content);
    EffectInstance instance;
    Put(instance, kOdd);
    LoadPresetFile(file.c_str(), GetParam().section, 0, instance);
    ExpectParameters(instance, {0, 0, 25, 1, 1});
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileMissingTest,
                         ::testing::Values(MissingCase{nullptr, "Voice"},
                                           MissingCase{"[Other]\nPitch=5\nAdv=90\n", "Voice"},
                                           MissingCase{"[Voice]\n; nothing yet\n", "Voice"}));

// Section and key names match without regard to case: "voice" finds [Voice], and adv and TIMBRE
// are read. Pitch and the switches are absent and fall back to 0, 1 and 1.
TEST(ProfilePresets, PartialSectionMixesValuesAndDefaults) {
    TempDir dir;
    const std::string file = dir.File("partial.ini");
    WriteText(file, "[Voice]\nadv=70\nTIMBRE=-12\n");
    EffectInstance instance;
    Put(instance, kOdd);
    LoadPresetFile(file.c_str(), "voice", 0, instance);
    ExpectParameters(instance, {0, -12, 70, 1, 1});
}

class ProfileRoundTripTest : public ::testing::TestWithParam<Parameters> {};

TEST_P(ProfileRoundTripTest, SaveThenLoadReproducesAllFive) {
    TempDir dir;
    const std::string file = dir.File("round.ini");
    EffectInstance saved;
    Put(saved, GetParam());
    EXPECT_TRUE(SavePresetFile(file.c_str(), "Preset 1", 0, saved));
    EffectInstance loaded;
    LoadPresetFile(file.c_str(), "Preset 1", 0, loaded);
    ExpectParameters(loaded, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileRoundTripTest,
                         ::testing::Values(Parameters{-30, 12, 25, 1, 1}, Parameters{-100, -100, 0, 0, 0},
                                           Parameters{100, 100, 100, 1, 0}, Parameters{0, 0, 25, 1, 1}));

TEST(ProfilePresets, SaveWritesAllFiveKeysInOrderAsDecimalText) {
    TempDir dir;
    const std::string file = dir.File("text.ini");
    EffectInstance instance;
    Put(instance, {-30, 12, 25, 1, 1});
    SavePresetFile(file.c_str(), "Voice", 0, instance);
    const std::string text = ReadText(file);
    std::size_t position = text.find("[Voice]");
    ASSERT_NE(position, std::string::npos) << text;
    for (const char* line : {"Pitch=-30", "Timbre=12", "Adv=25", "PitchOn=1", "TimbreOn=1"}) {
        const std::size_t found = text.find(line, position);
        ASSERT_NE(found, std::string::npos) << line << " after " << position << " in\n" << text;
        // Searching on from just past the last match makes the loop check the order of the keys as
        // well as their presence.
        position = found + 1;
    }
#ifndef _WIN32
    // The exact bytes, line ends included, are compared only off Windows; the search above holds
    // on both.
    EXPECT_EQ(text, "[Voice]\nPitch=-30\nTimbre=12\nAdv=25\nPitchOn=1\nTimbreOn=1\n");
#endif
}

TEST(XmlPresets, EmptyElementGivesTheXmlDefaults) {
    ElementPtr element(NewElement());
    EffectInstance instance;
    Put(instance, kOdd);
    LoadPresetXml(element.get(), instance);
    // Adv defaults to 40 here but to 25 in a profile file, so the two loaders cannot share one set
    // of defaults.
    ExpectParameters(instance, {0, 0, 40, 1, 1});
}

class XmlRoundTripTest : public ::testing::TestWithParam<Parameters> {};

// Saving twice into one element must overwrite the five children. If the second save appended
// instead, the count below would be 10.
TEST_P(XmlRoundTripTest, SaveThenLoadOnTheSameElementReproducesAllFive) {
    ElementPtr element(NewElement());
    EffectInstance saved;
    Put(saved, GetParam());
    EXPECT_EQ(SavePresetXmlDocument(element.get(), saved), 1);
    EXPECT_EQ(SavePresetXmlDocument(element.get(), saved), 1);  // replaces, adds nothing
    int children = 0;
    for (auto* child = FirstChildElement(*element); child != nullptr; child = NextSiblingElement(*child)) ++children;
    EXPECT_EQ(children, 5);
    EffectInstance loaded;
    LoadPresetXml(element.get(), loaded);
    ExpectParameters(loaded, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, XmlRoundTripTest,
                         ::testing::Values(Parameters{-30, 12, 25, 1, 1}, Parameters{-100, -1, 0, 0, 0},
                                           Parameters{100, 100, 100, 1, 0}));

TEST(XmlPresets, SavedTextsAreSignedDecimal) {
    ElementPtr element(NewElement());
    EffectInstance instance;
    Put(instance, {-30, 12, 40, 0, 1});
    SavePresetXmlDocument(element.get(), instance);
    // The children are walked in step with this table, so it fixes their order as well as their
    // signed decimal texts.
    const char* expected[][2] = {{"Pitch", "-30"}, {"Timbre", "12"}, {"Adv", "40"}, {"PitchOn", "0"}, {"TimbreOn", "1"}};
    const XmlSettingsDocument* child = FirstChildElement(*element);
    for (const auto& pair : expected) {
        ASSERT_NE(child, nullptr);
        EXPECT_STREQ(TextChars(child->name), pair[0]);
        EXPECT_STREQ(TextChars(FindAttribute(*child, "Value")->value), pair[1]);
        child = NextSiblingElement(*child);
    }
}

// ---- values out of range ----

struct ClampCase {
    const char* name;
    const char* section;  // the [Voice] section's lines, or the XML children's values
    Parameters expected;
};

class ProfileClampTest : public ::testing::TestWithParam<ClampCase> {};

// A hand-edited preset may hold any integer; the amounts are clamped to their
// ranges as they are loaded (a negative Adv would otherwise reach the chain as
// a huge unsigned tune), the switches are kept.
TEST_P(ProfileClampTest, LoadedAmountsAreClamped) {
    TempDir dir;
    const std::string file = dir.File("clamp.ini");
    WriteText(file, std::string("[Voice]\n") + GetParam().section);
    EffectInstance instance;
    LoadPresetFile(file.c_str(), "Voice", 0, instance);
    ExpectParameters(instance, GetParam().expected);
}

// AdvWrappingNegative shows 32-bit wrapping before the clamp: 4294967291 is 2^32 - 5, which
// becomes -5 and is then raised to 0. Amounts shows that hexadecimal is read too: 0x7fffffff is
// 2147483647, cut to 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileClampTest,
    ::testing::Values(ClampCase{"NegativeAdv", "Adv=-5\n", {0, 0, 0, 1, 1}},
                      ClampCase{"LargeAdv", "Adv=101\n", {0, 0, 100, 1, 1}},
                      ClampCase{"AdvWrappingNegative", "Adv=4294967291\n", {0, 0, 0, 1, 1}},
                      ClampCase{"Amounts", "Pitch=-1000\nTimbre=0x7fffffff\n", {-100, 100, 25, 1, 1}},
                      ClampCase{"InRange", "Pitch=-100\nTimbre=100\nAdv=100\n", {-100, 100, 100, 1, 1}},
                      ClampCase{"SwitchesKept", "PitchOn=-7\nTimbreOn=9\n", {0, 0, 25, -7, 9}}),
    test::CaseName<ClampCase>);

// The XML loader clamps like the file loader: 500 becomes 100, -101 becomes -100 and -5 becomes 0.
// PitchOn keeps its 3, and TimbreOn, which is not set, gets its default 1.
TEST(XmlPresets, LoadedAmountsAreClamped) {
    ElementPtr element(NewElement());
    SetValue(*element, "Pitch", int32_t{500});
    SetValue(*element, "Timbre", int32_t{-101});
    SetValue(*element, "Adv", int32_t{-5});
    SetValue(*element, "PitchOn", int32_t{3});
    EffectInstance instance;
    LoadPresetXml(element.get(), instance);
    ExpectParameters(instance, {100, -100, 0, 3, 1});
    // Setting Adv again replaces the earlier -5, this time from an unsigned value; 250 is cut to
    // 100.
    SetValue(*element, "Adv", uint32_t{250});
    LoadPresetXml(element.get(), instance);
    EXPECT_EQ(instance.Adv, 100);
}

// ---- section names that are not one INI line ----

class PresetSectionNameTest : public ::testing::TestWithParam<const char*> {};

// The content already holds sections that such names could hit, [a=b] and [a[b] among them. A
// refused save must leave each byte alone, and a load with the same name must give the defaults,
// not the values 3 or 4 stored there.
TEST_P(PresetSectionNameTest, SaveIsRefusedAndTheFileKeepsEveryByte) {
    TempDir dir;
    const std::string file = dir.File("names.ini");
    const std::string content = "[x]\nPitch=1\n[keep]\nPitch=2\n[a=b]\nPitch=3\n[a[b]\nPitch=4\n";
    WriteText(file, content);
    EffectInstance instance;
    Put(instance, kOdd);
    EXPECT_FALSE(SavePresetFile(file.c_str(), GetParam(), 0, instance));
    EXPECT_EQ(ReadText(file), content);
    LoadPresetFile(file.c_str(), GetParam(), 0, instance);
    ExpectParameters(instance, {0, 0, 25, 1, 1});
}

// Put between brackets, the first name would read "[x]" and "[keep]" on two lines and so reach
// into another section. The others hold a bracket, an equals sign or a line break.
INSTANTIATE_TEST_SUITE_P(Names, PresetSectionNameTest,
                         ::testing::Values("x]\n[keep", "x]", "a[b", "[x", "a=b", "x\nkeep", "x\r", "\nx"));

}  // namespace
}  // namespace sondrell

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>
#include <tuple>

#include "platform/posix/AtomicFile.h"

namespace sondrell {
namespace {

using test::ReadText;
using test::TempDir;
using test::WriteText;

// Runs body in a child process; true when it exits with status 0 within the
// time limit (a child still running then is killed: a hang fails the test
// instead of stopping the suite).
template <class Body>
bool RunsInChild(Body&& body, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const pid_t child = fork();
    // _exit skips destructors and exit handlers, so the child neither deletes the parent's TempDir
    // nor flushes copied output buffers. Checks that fail inside the child do not reach the
    // parent's test result, so body must report through its return value.
    if (child == 0) _exit(body() ? 0 : 1);
    if (child < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs, so the loop polls every 2 ms
    // until it ends or the deadline passes.
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            // Collects the killed child so that it does not stay behind as a zombie.
            waitpid(child, &status, 0);
            ADD_FAILURE() << "still running after " << limit.count() << " ms";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A child ended by a signal, such as a crash, also counts as failure: WIFEXITED is false for
    // it.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> Entries(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives no fixed order, so the names are sorted to make two listings
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// What may not change: the node itself (device, inode, type and mode,
// device numbers), its size and its modification time.
using NodeState = std::tuple<dev_t, ino_t, mode_t, dev_t, off_t, time_t, long>;

NodeState Observe(const std::string& path) {
    struct stat status {};
    // lstat describes a symbolic link itself, not its target, so a dangling link can be observed
    // and a replaced link is noticed.
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return {status.st_dev,  status.st_ino,          status.st_mode,         status.st_rdev,
            status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
}

// The order must match kNames in BadPathName, which is indexed by these values.
enum class BadPath { NullDevice, ZeroDevice, Fifo, Directory, OverTheLimit, DanglingLink };

// A character device like /dev/null or /dev/zero: made in the test's
// directory when we may (root), so a fault replaces no system node; the
// system's own otherwise (which an ordinary user cannot replace anyway).
std::string CharacterDevice(const TempDir& dir, const char* name, unsigned minor) {
    const std::string path = dir.File(name);
    // On Linux, major number 1 with minor 3 is the null device and with minor 5 the zero device.
    // When mknod fails even for root, the system's own node is used.
    if (geteuid() == 0 && mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0) return path;
    return std::string("/dev/") + name;
}

std::string MakeBadPath(const TempDir& dir, BadPath kind) {
    switch (kind) {
        case BadPath::NullDevice:
            return CharacterDevice(dir, "null", 3);
        case BadPath::ZeroDevice:
            return CharacterDevice(dir, "zero", 5);
        // Opening a FIFO for reading normally blocks until a writer appears, which is the kind of
        // hang RunsInChild turns into a failure.
        case BadPath::Fifo: {
            const std::string path = dir.File("fifo.ini");
            EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
            return path;
        }
        case BadPath::Directory: {
            const std::string path = dir.File("folder.ini");
            std::filesystem::create_directory(path);
            return path;
        }
        case BadPath::OverTheLimit: {
            // A preset the reader would find, in a (sparse) file one byte too large.
            const std::string path = dir.File("large.ini");
            WriteText(path, "[Voice]\nPitch=5\n");
            // Growing the file keeps the valid [Voice] section at its start, so only the size can
            // be the reason that Pitch=5 is not loaded.
            std::filesystem::resize_file(path, platform::kMaxStoreFileBytes + 1);
            return path;
        }
        case BadPath::DanglingLink: {
            const std::string path = dir.File("link.ini");
            // The target's folder does not exist either, and the listing compared afterwards shows
            // that the save created neither.
            std::filesystem::create_symlink("missing/target.ini", path);
            return path;
        }
    }
    return {};
}

class PresetBadPathTest : public ::testing::TestWithParam<BadPath> {};

// Hosts pass any path: reading one that is no regular file (or too large)
// gives the defaults at once, saving to it is refused, and the node and its
// directory stay as they were.
TEST_P(PresetBadPathTest, LoadGivesDefaultsAndSaveIsRefused) {
    TempDir dir;
    const std::string path = MakeBadPath(dir, GetParam());
    const NodeState before = Observe(path);
    const std::vector<std::string> entries = Entries(dir.Path());
    // Load and save run in a child because a device or FIFO could block them for ever. The result
    // comes back as the exit status, while the parent compares the file system itself.
    EXPECT_TRUE(RunsInChild([&] {
        EffectInstance instance;
        Put(instance, kOdd);
        LoadPresetFile(path.c_str(), "Voice", 0, instance);
        const bool defaults = instance.Pitch == 0 && instance.Timbre == 0 && instance.Adv == 25 &&
                              instance.PitchOn == 1 && instance.TimbreOn == 1;
        Put(instance, kOdd);
        return defaults && !SavePresetFile(path.c_str(), "Voice", 0, instance);
    }));
    EXPECT_EQ(Observe(path), before);
    EXPECT_EQ(Entries(dir.Path()), entries);
}

std::string BadPathName(const ::testing::TestParamInfo<BadPath>& info) {
    static const char* const kNames[] = {"NullDevice", "ZeroDevice", "Fifo", "Directory", "OverTheLimit",
                                         "DanglingLink"};
    return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Kinds, PresetBadPathTest,
                         ::testing::Values(BadPath::NullDevice, BadPath::ZeroDevice, BadPath::Fifo,
                                           BadPath::Directory, BadPath::OverTheLimit, BadPath::DanglingLink),
                         BadPathName);

// The save must change the file behind the link and leave the link in place; renaming a new file
// over the link's own path would destroy it. The missing section is added after the existing text.
TEST(PresetFiles, ALinkToARegularFileIsSavedThroughAndKept) {
    TempDir dir;
    WriteText(dir.File("target.ini"), "[Other]\nX=1\n");
    std::filesystem::create_symlink("target.ini", dir.File("link.ini"));
    EffectInstance instance;
    Put(instance, kOdd);
    ASSERT_TRUE(SavePresetFile(dir.File("link.ini").c_str(), "Voice", 0, instance));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.ini")));
    EXPECT_EQ(ReadText(dir.File("target.ini")),
              "[Other]\nX=1\n[Voice]\nPitch=-77\nTimbre=55\nAdv=3\nPitchOn=0\nTimbreOn=0\n");
}

// ---- concurrent and interrupted saves ----

// The parameters of save number i, tied to each other so that a section mixed
// from two saves shows.
Parameters SaveNumber(int i) {
    // All values stay within the clamped ranges, so a load returns them unchanged. Save 59 gives
    // Pitch 59, Timbre -59, Adv 413 % 101 = 9, and both switches 1.
    const int v = i % 100;
    return {v, -v, (v * 7) % 101, v % 2, (v / 2) % 2};
}

// Pitch is the save number modulo 100, so the other four values can be worked out from it.
// Defaults fail the test as well: Pitch 0 calls for Adv 0, not 25.
bool IsSomeSave(const EffectInstance& instance) {
    const Parameters p = SaveNumber(instance.Pitch);
    return instance.Pitch >= 0 && instance.Timbre == p.timbre && instance.Adv == p.adv &&
           instance.PitchOn == p.pitchOn && instance.TimbreOn == p.timbreOn;
}

// Both processes rewrite the same file, so a save that started from an old copy would drop the
// other's section. The last save of each must survive, together with [Keep].
TEST(PresetFiles, TwoProcessesSavingTheirOwnSectionsLoseNoUpdate) {
    TempDir dir;
    const std::string file = dir.File("shared.ini");
    WriteText(file, "; shared\n[Keep]\nPitch=9\n");
    constexpr int kSaves = 60;
    auto saver = [&](const char* section, int offset) {
        return [=] {
            bool ok = true;
            for (int i = 0; i < kSaves; ++i) {
                EffectInstance instance;
                Put(instance, SaveNumber(i + offset));
                // The save stands before && so that it still runs after an earlier one has failed.
                ok = SavePresetFile(file.c_str(), section, 0, instance) && ok;
            }
            return ok;
        };
    };
    const auto a = saver("A", 0);
    // The offset gives B other values than A in the same round: B ends with save 89, Pitch 89 and
    // Adv 17, and A with save 59.
    const auto b = saver("B", 30);
    const pid_t first = fork();
    if (first == 0) _exit(a() ? 0 : 1);
    // The parent saves B while the child saves A, and waits for the child only afterwards; waiting
    // first would remove the overlap.
    const bool second = b();
    int status = 0;
    waitpid(first, &status, 0);
    EXPECT_TRUE(second);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EffectInstance loaded;
    LoadPresetFile(file.c_str(), "A", 0, loaded);
    ExpectParameters(loaded, SaveNumber(kSaves - 1));
    LoadPresetFile(file.c_str(), "B", 0, loaded);
    ExpectParameters(loaded, SaveNumber(kSaves - 1 + 30));
    LoadPresetFile(file.c_str(), "Keep", 0, loaded);
    EXPECT_EQ(loaded.Pitch, 9);
    const std::string text = ReadText(file);
    // First and last match are the same only if [A] occurs once, so repeated saves replaced the
    // section and did not add copies.
    EXPECT_EQ(text.find("[A]"), text.rfind("[A]")) << text;
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"shared.ini"});
}

TEST(PresetFiles, ALoadDuringSavesGetsTheFiveValuesOfOneSave) {
    TempDir dir;
    const std::string file = dir.File("busy.ini");
    std::string content = "[Other]\nPitch=1\n";
    for (int s = 0; s < 100; ++s) content += "[S" + std::to_string(s) + "]\nPitch=0\n";
    WriteText(file, content);
    EffectInstance first;
    Put(first, SaveNumber(0));
    // Saved once before the fork, so even the first load finds a complete section instead of
    // defaults.
    ASSERT_TRUE(SavePresetFile(file.c_str(), "Voice", 0, first));
    const pid_t child = fork();
    if (child == 0) {
        // Never ends by itself: the parent kills the child, which therefore never returns into the
        // test framework.
        for (int i = 1;; ++i) {
            EffectInstance instance;
            Put(instance, SaveNumber(i));
            SavePresetFile(file.c_str(), "Voice", 0, instance);
        }
    }
    int changes = 0;
    int last = 0;
    for (int load = 0; load < 300; ++load) {
        EffectInstance loaded;
        LoadPresetFile(file.c_str(), "Voice", 0, loaded);
        // Non-fatal on purpose of control flow: a fatal check would leave the test before the kill
        // below and the child would go on saving.
        EXPECT_TRUE(IsSomeSave(loaded)) << "load " << load << ": Pitch " << loaded.Pitch << " Timbre "
                                        << loaded.Timbre << " Adv " << loaded.Adv;
        changes += loaded.Pitch != last;
        last = loaded.Pitch;
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // Without a change of Pitch between loads, no overlap with the saves was shown and the checks
    // above would prove little.
    EXPECT_GT(changes, 0) << "no save was seen";
}

TEST(PresetFiles, ASaveKilledAtAnyMomentLeavesTheOldOrTheNewSection) {
    TempDir dir;
    const std::string file = dir.File("many.ini");
    std::string content;
    for (int s = 0; s < 400; ++s)
        content += "[S" + std::to_string(s) + "]\nPitch=0\nTimbre=0\nAdv=0\nPitchOn=0\nTimbreOn=0\n";
    WriteText(file, content);
    // How long one save takes here, to aim the kills inside saves.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        EffectInstance instance;
        Put(instance, SaveNumber(0));
        ASSERT_TRUE(SavePresetFile(file.c_str(), "S200", 0, instance));
    }
    // The average of five saves, at least 1 so that the remainder taken below never divides by
    // zero.
    const auto saveMicroseconds = std::max<long long>(
        1, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count() /
               5);
    // The fixed seed repeats the same sequence of random numbers in each run, though the moments
    // the kills hit still depend on timing.
    std::mt19937 random(12345);
    for (int trial = 0; trial < 25; ++trial) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        if (child == 0) {
            // Each trial starts at a number that is 1 modulo 100, so its first save writes Pitch 1
            // and the following ones count up from there.
            for (int i = trial * 1000 + 1;; ++i) {
                EffectInstance instance;
                Put(instance, SaveNumber(i));
                SavePresetFile(file.c_str(), "S200", 0, instance);
                if (i == trial * 1000 + 1) (void)!write(ready[1], "s", 1);  // one save done: saving from now on
            }
        }
        // With the parent's write end closed, a child that dies before its first save makes read
        // return 0, and the assertion fails instead of waiting for ever.
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        // Waits from 0 to just under three save times; at 400 microseconds a save, that is 0 to
        // 1199.
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(random()) % (3 * saveMicroseconds)));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        EffectInstance loaded;
        LoadPresetFile(file.c_str(), "S200", 0, loaded);
        EXPECT_TRUE(IsSomeSave(loaded)) << "trial " << trial << ": Pitch " << loaded.Pitch << " Timbre "
                                        << loaded.Timbre << " Adv " << loaded.Adv;
        // S399 is the last section of the file and all zeros. Had a kill left the file cut short,
        // the load would give the defaults 25, 1 and 1 for the last three values.
        LoadPresetFile(file.c_str(), "S399", 0, loaded);
        ExpectParameters(loaded, {0, 0, 0, 0, 0});
        // The bound stays at 2 through all 25 trials, so leftovers of killed saves must not pile
        // up.
        EXPECT_LE(Entries(dir.Path()).size(), 2u);  // the file, and perhaps one temporary
    }
    EffectInstance instance;
    Put(instance, SaveNumber(7));
    ASSERT_TRUE(SavePresetFile(file.c_str(), "S200", 0, instance));
    // One save that runs to its end also clears away a temporary file left by a killed one.
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"many.ini"});
}

}  // namespace
}  // namespace sondrell
#endif
