/*
 * Checks how the module finds its language library: the Path attribute is read from the language
 * file, resolved against that file's directory and then loaded. Most tests run in this process,
 * each in a temporary directory of its own that becomes the current one. The directory in force at
 * load is fixed once per process, so the last tests start a separate probe through RunProbe. The
 * probe inherits the current directory, and is given a directory to change to and a word for the
 * outcome it should see.
 */
#include "ui/ModuleStartup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "TempDirectory.h"
#include "platform/ModuleState.h"
#include "platform/XmlDomReader.h"
#include "ui/LanguageFile.h"

namespace sondrell::ui {
namespace {

using test::CurrentTempDirectory;

// The test language module by an absolute name, taken before a test changes
// the current directory (under Windows the drive comes from there).
std::string TestLanguageModule() { return std::filesystem::absolute(SONDRELL_TEST_LANGUAGE_MODULE).string(); }

// rootAttributes goes straight behind the element name, so it must bring its own leading space, as
// in " Path=\"a.dll\"".
std::string LanguageFile(const std::string& rootAttributes, const std::string& content = "") {
    return "<?xml version=\"1.0\"?>\n<Language" + rootAttributes + ">" + content + "</Language>\n";
}

TEST(ReadLanguagePath, ReadsTheAttributeOfTheDocumentElement) {
    CurrentTempDirectory directory;
    // An optional keeps two results apart: an attribute with empty text gives "", while a missing
    // attribute or an unreadable file gives nullopt.
    const struct {
        const char* name;
        std::string content;
        std::optional<std::string> path;
    } cases[] = {
        {"attribute", LanguageFile(" Path=\"Russian.dll\""), "Russian.dll"},
        {"name without regard to case", LanguageFile(" pATH=\"a.dll\""), "a.dll"},
        {"first match wins", LanguageFile(" Name=\"x\" path=\"first.dll\" PATH=\"second.dll\""), "first.dll"},
        {"empty text", LanguageFile(" Path=\"\""), ""},
        {"no attribute", LanguageFile(" Name=\"Russian\""), std::nullopt},
        {"child element named Path", LanguageFile("", "<Path Value=\"Russian.dll\"/>"), std::nullopt},
        {"attribute of a child", LanguageFile("", "<Module Path=\"Russian.dll\"/>"), std::nullopt},
        {"malformed", "<Language Path=\"Russian.dll\">", std::nullopt},
        {"empty file", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        directory.Write("Language.xml", c.content);
        EXPECT_EQ(ReadLanguagePath("Language.xml"), c.path);
    }
}

TEST(ReadLanguagePath, MissingFileGivesNothing) {
    CurrentTempDirectory directory;
    EXPECT_EQ(ReadLanguagePath("Language.xml"), std::nullopt);
}

TEST(LoadLanguageModule, FailuresLeaveNoModule) {
    const std::string module = TestLanguageModule();
    CurrentTempDirectory directory;
    EXPECT_EQ(LoadLanguageModule(kLanguageFileName), nullptr) << "no language file";
    directory.Write(kLanguageFileName, LanguageFile(" Path=\"sondrell-no-such-language-module.dll\""));
    EXPECT_EQ(LoadLanguageModule(kLanguageFileName), nullptr) << "missing library";
    directory.Write(kLanguageFileName, LanguageFile(" Path=\"\""));
    EXPECT_EQ(LoadLanguageModule(kLanguageFileName), nullptr) << "empty name";
    // Names a library that can be loaded, so a null result can only come from the name standing in
    // a child element and not in the attribute.
    directory.Write(kLanguageFileName, LanguageFile("", "<Path Value=\"" + module + "\"/>"));
    EXPECT_EQ(LoadLanguageModule(kLanguageFileName), nullptr) << "child element instead of attribute";
}

TEST(LoadLanguageModule, LoadsTheNamedLibrary) {
    const std::string module = TestLanguageModule();
    CurrentTempDirectory directory;
    directory.Write(kLanguageFileName, LanguageFile(" Path=\"" + module + "\""));
    EXPECT_NE(LoadLanguageModule(kLanguageFileName), nullptr);
}

// A document element named Language with the attribute Path, holding
// elements nested so deep that the deepest element lies at depth.
std::string DeepLanguageFile(int depth) {
    // The document element counts as depth 1, so depth - 1 nested elements follow. A depth of 3
    // gives Language holding E holding E; a depth of 1 gives Language alone.
    std::string xml = "<Language Path=\"deep.dll\">";
    for (int i = 1; i < depth; ++i) xml += "<E>";
    for (int i = 1; i < depth; ++i) xml += "</E>";
    return xml + "</Language>";
}

TEST(ReadLanguagePath, DeepFilesLoadUpToTheLimitOnly) {
    CurrentTempDirectory directory;
    // Covers both sides of the limit: the deepest allowed file still gives its path, and one level
    // more gives nothing. The last case lies far beyond, where a reader without a limit could run
    // out of stack.
    const struct {
        int depth;
        std::optional<std::string> path;
    } cases[] = {{platform::kMaxXmlDepth - 1, "deep.dll"},
                 {platform::kMaxXmlDepth, "deep.dll"},
                 {platform::kMaxXmlDepth + 1, std::nullopt},
                 {100'000, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        directory.Write(kLanguageFileName, DeepLanguageFile(c.depth));
        EXPECT_EQ(ReadLanguagePath(kLanguageFileName), c.path);
    }
}

TEST(LanguageModulePath, RelativeNamesAreTakenInTheLanguageFilesDirectory) {
    CurrentTempDirectory directory;
    // An empty file will do, because the function only works out a name and loads nothing. It
    // makes "Here.dll" differ from "Elsewhere.dll": both are bare names, but only the first exists
    // beside the language file.
    directory.Write("Here.dll", "");
    const std::string here = std::filesystem::current_path().string() + "/";
    const std::string absolute = TestLanguageModule();
    const struct {
        std::string languageFile;
        std::string path;
        std::string resolved;
    } cases[] = {
        {here + "Language.xml", "lang/Russian.dll", here + "lang/Russian.dll"},
        {here + "Language.xml", "../Russian.dll", here + "../Russian.dll"},
        {here + "Language.xml", "Here.dll", here + "Here.dll"},     // a bare name found there
        {here + "Language.xml", "Elsewhere.dll", "Elsewhere.dll"},  // left to the library search
        {here + "Language.xml", absolute, absolute},
        {here + "Language.xml", "", ""},
        {"Language.xml", "lang/Russian.dll", "lang/Russian.dll"},  // no directory to take it in
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(LanguageModulePath(c.languageFile, c.path), c.resolved);
    }
}

TEST(LanguageFilePath, IsInTheDirectoryThatWasCurrentAtLoad) {
    const std::string atLoad = platform::LoadDirectory();
    ASSERT_FALSE(atLoad.empty());
    EXPECT_TRUE(platform::IsAbsolutePath(atLoad));
    CurrentTempDirectory directory;  // a later change of directory changes nothing
    EXPECT_EQ(platform::LoadDirectory(), atLoad);
    // The two parts are joined without a separator, so the load directory has to end with one.
    EXPECT_EQ(LanguageFilePath(), atLoad + kLanguageFileName);
}

// Runs the probe with the current directory as its directory at start;
// true when it exits 0.
bool RunProbe(const std::string& changeTo, const char* expected) {
    const std::string probe = std::filesystem::absolute(SONDRELL_LOAD_DIRECTORY_PROBE).string();
#ifdef _WIN32
    // A separator before the closing quote would escape it.
    std::string directory = changeTo;
    while (directory.size() > 3 && (directory.back() == '\\' || directory.back() == '/')) directory.pop_back();
    // _spawnl joins its arguments with spaces and adds no quotes, so a directory with a space in
    // its name would reach the probe as several arguments.
    const std::string quoted = "\"" + directory + "\"";
    return _spawnl(_P_WAIT, probe.c_str(), probe.c_str(), quoted.c_str(), expected, nullptr) == 0;
#else
    // posix_spawn takes non-const pointers, hence the casts, and needs the null pointer to mark
    // the end of the list.
    std::vector<char*> argv{const_cast<char*>(probe.c_str()), const_cast<char*>(changeTo.c_str()),
                            const_cast<char*>(expected), nullptr};
    pid_t child = 0;
    // Returns an error number, not -1, so any value but 0 means that no child was started and
    // there is nothing to wait for.
    if (posix_spawn(&child, probe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    // The exit code has a meaning only after a normal exit. A probe ended by a signal therefore
    // counts as a failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
}

// A host that changes directory between loading the module and its first
// settings window keeps the language of the directory it loaded from.
TEST(StartModuleAfterAChangeOfDirectory, UsesTheLanguageFileOfTheLoadDirectory) {
    const std::string module = TestLanguageModule();
    const std::string later = std::filesystem::temp_directory_path().string();
    CurrentTempDirectory atLoad;
    atLoad.Write(kLanguageFileName, LanguageFile(" Path=\"" + module + "\""));
    EXPECT_TRUE(RunProbe(later, "language"));
}

TEST(StartModuleAfterAChangeOfDirectory, ResolvesARelativeModuleNameInTheLoadDirectory) {
    const std::string module = TestLanguageModule();
    const std::string later = std::filesystem::temp_directory_path().string();
    CurrentTempDirectory atLoad;
    std::filesystem::create_directory("lang");
    // The copy lies only under the load directory, so "lang/..." can't be found from the directory
    // the probe changes to.
    std::filesystem::copy_file(module, "lang/" + std::filesystem::path(module).filename().string());
    atLoad.Write(kLanguageFileName,
                 LanguageFile(" Path=\"lang/" + std::filesystem::path(module).filename().string() + "\""));
    EXPECT_TRUE(RunProbe(later, "language"));
}

TEST(StartModuleAfterAChangeOfDirectory, IgnoresALanguageFileInTheLaterDirectory) {
    const std::string module = TestLanguageModule();
    CurrentTempDirectory later;
    later.Write(kLanguageFileName, LanguageFile(" Path=\"" + module + "\""));
    // Must be read before the next line makes another directory current. The object named later
    // stays in scope, so its language file is still there while the probe runs.
    const std::string laterPath = std::filesystem::current_path().string();
    CurrentTempDirectory atLoad;  // no Language.xml here
    EXPECT_TRUE(RunProbe(laterPath, "own"));
}

TEST(StartModuleAfterAChangeOfDirectory, DeepLanguageFileKeepsOwnResources) {
    CurrentTempDirectory atLoad;
    // The nesting is past the reader's limit, so no path comes out of the file and the probe has
    // to report the module's own resources.
    atLoad.Write(kLanguageFileName, DeepLanguageFile(100'000));
    EXPECT_TRUE(RunProbe(std::filesystem::temp_directory_path().string(), "own"));
}

}  // namespace
}  // namespace sondrell::ui
