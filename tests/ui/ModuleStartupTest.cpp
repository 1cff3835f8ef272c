#include "ui/ModuleStartup.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "TempDirectory.h"
#include "ui/LanguageFile.h"

namespace sondrell::ui {
namespace {

using test::CurrentTempDirectory;

// The test language module by an absolute name, taken before a test changes
// the current directory (under Windows the drive comes from there).
std::string TestLanguageModule() { return std::filesystem::absolute(SONDRELL_TEST_LANGUAGE_MODULE).string(); }

std::string LanguageFile(const std::string& rootAttributes, const std::string& content = "") {
    return "<?xml version=\"1.0\"?>\n<Language" + rootAttributes + ">" + content + "</Language>\n";
}

TEST(ReadLanguagePath, ReadsTheAttributeOfTheDocumentElement) {
    CurrentTempDirectory directory;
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
    directory.Write(kLanguageFileName, LanguageFile("", "<Path Value=\"" + module + "\"/>"));
    EXPECT_EQ(LoadLanguageModule(kLanguageFileName), nullptr) << "child element instead of attribute";
}

TEST(LoadLanguageModule, LoadsTheNamedLibrary) {
    const std::string module = TestLanguageModule();
    CurrentTempDirectory directory;
    directory.Write(kLanguageFileName, LanguageFile(" Path=\"" + module + "\""));
    EXPECT_NE(LoadLanguageModule(kLanguageFileName), nullptr);
}

}  // namespace
}  // namespace sondrell::ui
