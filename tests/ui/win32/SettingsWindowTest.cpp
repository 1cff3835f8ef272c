// The settings window under Windows: real windows, real messages, and the
// template as the resource holds it.

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "../TempDirectory.h"
#include "../TestParameters.h"
#if defined(SONDRELL_MODULE_PATH)
#include "ModuleApi.h"
#endif
#include "platform/ComScope.h"
#include "platform/ModuleState.h"
#include "ui/LanguageFile.h"
#include "ui/DialogTemplate.h"
#include "ui/ModuleStartup.h"
#include "ui/SettingsWindow.h"

namespace sondrell::ui {
namespace {

// The language file is read through COM, which the host initialises.
class ComEnvironment : public ::testing::Environment {
public:
    // COM is initialised per thread. This scope covers the thread that runs the tests, and no
    // other thread gets COM from it.
    void SetUp() override { com = std::make_unique<platform::ComScope>(); }
    void TearDown() override { com.reset(); }

private:
    std::unique_ptr<platform::ComScope> com;
};
// Registers the environment during static initialisation, before the tests run. GoogleTest takes
// ownership of the object and deletes it, so nothing here may do so.
const auto* const comEnvironment = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

std::wstring Widen(const std::string& text) {
    // With -1 as the input length the count includes the terminating zero: "80 %" gives 5. The
    // text is converted with it and the last place is cut off afterwards, so an empty string gives
    // 1 and ends up empty.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), length);
    wide.resize(static_cast<std::size_t>(length - 1));
    return wide;
}

std::wstring WindowText(HWND window) {
    // Room for 255 characters and the terminating zero; longer texts come back cut.
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

std::wstring ClassOf(HWND window) {
    // Returns the name in the spelling the class was registered with. Window class names ignore
    // case, so callers compare without regard to it.
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

// Dialog creation converts the origin and the size of a control each on its
// own (rounding each), so the far edge is not the converted far edge.
RECT DialogUnitsToPixels(HWND dialog, int x, int y, int width, int height) {
    // With 7 pixels to 4 horizontal units, x 3 and width 3 become 5 + 5 = 10, while their sum 6
    // converted at once would become 11.
    RECT origin{x, y, 0, 0};
    RECT size{width, height, 0, 0};
    MapDialogRect(dialog, &origin);
    MapDialogRect(dialog, &size);
    return RECT{origin.left, origin.top, origin.left + size.left, origin.top + size.top};
}

RECT RectInParent(HWND control) {
    RECT rect;
    GetWindowRect(control, &rect);
    // A RECT has the layout of two POINTs, so both corners are converted from screen coordinates
    // to the parent's client area in one call.
    MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// --- The dialog template as stored in a resource (DLGTEMPLATE layout). ---

class TemplateReader {
public:
    // Walks forward only and knows no end, so the caller has to read the fields in exactly the
    // order in which they are stored.
    explicit TemplateReader(const void* data) : at(static_cast<const uint8_t*>(data)) {}
    template <typename T>
    T Read() {
        T value;
        // Copied instead of read through a cast pointer, so the position needs no particular
        // alignment for T.
        std::memcpy(&value, at, sizeof value);
        at += sizeof value;
        return value;
    }
    // A string or ordinal field; ordinals come back as "#n".
    std::wstring ReadName() {
        // The word 0xFFFF announces an ordinal in the next word: FFFF 0080 comes back as "#128".
        // Anything else is already the first character of a string, which is why the word is
        // looked at before it is consumed.
        if (Peek() == 0xFFFF) {
            at += 2;
            return L"#" + std::to_wstring(Read<uint16_t>());
        }
        std::wstring text;
        // Consumes the terminating zero as well, leaving the reader at the next field. An absent
        // name is a single zero word and gives an empty string.
        for (uint16_t c; (c = Read<uint16_t>()) != 0;) text += static_cast<wchar_t>(c);
        return text;
    }
    void AlignTo4(const void* base) {
        // Counted from the start of the template. Offset 26 advances by 2 to 28; at 28 the inner
        // result is 4, and the outer remainder turns it into 0, so an aligned position stays put.
        const auto offset = static_cast<std::size_t>(at - static_cast<const uint8_t*>(base));
        at += (4 - offset % 4) % 4;
    }

private:
    uint16_t Peek() const {
        uint16_t value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }
    const uint8_t* at;
};

struct StoredControl {
    uint32_t style, extendedStyle;
    int x, y, width, height, id;
    std::wstring className, caption;
};

struct StoredTemplate {
    uint32_t style, extendedStyle;
    int x, y, width, height;
    std::wstring menu, className, title, fontName;
    int fontPointSize;
    std::vector<StoredControl> controls;
};

StoredTemplate ReadTemplate(HMODULE module, WORD language) {
    HRSRC resource = FindResourceExW(module, MAKEINTRESOURCEW(5), MAKEINTRESOURCEW(kSettingsDialogId), language);
    EXPECT_NE(resource, nullptr);
    // A function that returns a value cannot use ASSERT, so a missing resource is recorded as a
    // failure and an empty template goes back, which the layout check then rejects too.
    if (resource == nullptr) return {};
    // Points into the loaded module and needs no release, but the module must stay loaded until
    // reading is done. The result holds copies and may outlive it.
    const void* base = LockResource(LoadResource(module, resource));
    TemplateReader reader(base);
    StoredTemplate stored;
    stored.style = reader.Read<uint32_t>();
    stored.extendedStyle = reader.Read<uint32_t>();
    // The count comes between the styles and the position, long before the controls it counts, so
    // it is kept for the loop.
    const uint16_t count = reader.Read<uint16_t>();
    stored.x = reader.Read<int16_t>();
    stored.y = reader.Read<int16_t>();
    stored.width = reader.Read<int16_t>();
    stored.height = reader.Read<int16_t>();
    stored.menu = reader.ReadName();
    stored.className = reader.ReadName();
    stored.title = reader.ReadName();
    // Read unconditionally, so this reader only suits templates that carry a font. Without one,
    // these bytes would already belong to the first control.
    stored.fontPointSize = reader.Read<uint16_t>();
    stored.fontName = reader.ReadName();
    for (uint16_t i = 0; i < count; ++i) {
        // Every control record starts on a 4-byte boundary, but the strings before it can end on
        // any even offset. Without this step the styles would be read from the padding.
        reader.AlignTo4(base);
        StoredControl control;
        control.style = reader.Read<uint32_t>();
        control.extendedStyle = reader.Read<uint32_t>();
        control.x = reader.Read<int16_t>();
        control.y = reader.Read<int16_t>();
        control.width = reader.Read<int16_t>();
        control.height = reader.Read<int16_t>();
        control.id = reader.Read<uint16_t>();
        control.className = reader.ReadName();
        control.caption = reader.ReadName();
        // The number of extra bytes that follow the caption. They are stepped over, and with 0 the
        // next record follows directly.
        const uint16_t extra = reader.Read<uint16_t>();
        for (uint16_t skip = 0; skip < extra; ++skip) reader.Read<uint8_t>();
        stored.controls.push_back(control);
    }
    return stored;
}

// Primary language 25 plus sublanguage 1 shifted left by 10 bits, 1024 + 25 = 1049.
constexpr WORD kRussian = MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT);

// Compares everything except the captions, so the built-in copy and a language module can share
// it. A different number of controls ends only this helper, before the loop would index past the
// shorter list.
void ExpectTemplateLayout(const StoredTemplate& stored) {
    const DialogTemplate& own = OwnDialogTemplate();
    EXPECT_EQ(stored.style, own.style);
    EXPECT_EQ(stored.extendedStyle, 0u);
    EXPECT_EQ(stored.x, 0);
    EXPECT_EQ(stored.y, 0);
    EXPECT_EQ(stored.width, 271);
    EXPECT_EQ(stored.height, 75);
    EXPECT_EQ(stored.menu, L"");
    EXPECT_EQ(stored.className, L"");
    EXPECT_EQ(stored.title, L"");
    EXPECT_EQ(stored.fontPointSize, 8);
    EXPECT_EQ(stored.fontName, L"MS Sans Serif");
    ASSERT_EQ(stored.controls.size(), own.controls.size());
    for (std::size_t i = 0; i < own.controls.size(); ++i) {
        const StoredControl& control = stored.controls[i];
        const DialogControl& expected = own.controls[i];
        SCOPED_TRACE(expected.id);
        EXPECT_EQ(control.id, expected.id);
        EXPECT_EQ(_wcsicmp(control.className.c_str(), Widen(expected.className).c_str()), 0);
        EXPECT_EQ(control.style, expected.style);
        EXPECT_EQ(control.extendedStyle, 0u);
        EXPECT_EQ(control.x, expected.x);
        EXPECT_EQ(control.y, expected.y);
        EXPECT_EQ(control.width, expected.width);
        EXPECT_EQ(control.height, expected.height);
    }
}

TEST(DialogResource, OwnCopyIsStoredUnderLanguage1049WithTheTemplateLayout) {
    const StoredTemplate stored = ReadTemplate(static_cast<HMODULE>(platform::OwnResourceModule()), kRussian);
    ExpectTemplateLayout(stored);
    for (std::size_t i = 0; i < stored.controls.size(); ++i)
        EXPECT_EQ(stored.controls[i].caption, Widen(OwnDialogTemplate().controls[i].caption));
}

TEST(DialogResource, TestLanguageModuleKeepsTheLayout) {
    // An absolute path keeps the library search order from picking another file of the same name.
    HMODULE module = LoadLibraryA(std::filesystem::absolute(SONDRELL_TEST_LANGUAGE_MODULE).string().c_str());
    ASSERT_NE(module, nullptr);
    // The template is read and compared before the module is released, because the resource lies
    // in its image.
    ExpectTemplateLayout(ReadTemplate(module, kRussian));
    FreeLibrary(module);
}

// --- Real windows. ---

struct Notification {
    WPARAM wParam;
    LPARAM lParam;
    bool sent;
};

// Global because a window procedure has no access to the fixture; SetUp empties it so that each
// test counts from zero.
std::vector<Notification> received;

LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The host creates no controls of its own, so a WM_COMMAND arriving here comes from the
    // settings window.
    if (message == WM_COMMAND) received.push_back({wParam, lParam, InSendMessage() != FALSE});
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND CreateHostWindow() {
    // Registered once per process and reused by later tests, since a second registration under the
    // same name would fail.
    static const ATOM hostClass = [] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = HostWindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"SondrellTestHost";
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        return RegisterClassW(&windowClass);
    }();
    EXPECT_NE(hostClass, 0);
    return CreateWindowExW(0, L"SondrellTestHost", L"Host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 560, 200,
                           nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

// Delivers what is waiting in this thread's queue.
void Pump() {
    MSG message;
    // No window is given, so messages for the host, the settings window and its controls are all
    // fetched. It returns once the queue is empty. Posted notifications reach the host only
    // through this loop, which lets tests tell them from sent ones.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

using test::Parameters;

class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = CreateHostWindow();
        ASSERT_NE(host, nullptr);
        // Drops whatever an earlier test or the creation of this host left behind.
        received.clear();
    }
    void TearDown() override {
        if (host != nullptr) DestroyWindow(host);  // destroys the settings window with it
        // Drains the queue while no host exists, so nothing left over is delivered during the next
        // test.
        Pump();
    }
    // Does not fill in settings: the test has to assign the result itself before it uses Item,
    // Position, Move or Click. The window works on the fixture's parameters, which outlive it
    // because TearDown runs before the members are destroyed.
    HWND Create(void* resourceModule = platform::OwnResourceModule()) {
        return static_cast<HWND>(CreateSettingsWindowView(host, parameters.View(), resourceModule));
    }
    HWND Item(int id) const { return GetDlgItem(settings, id); }
    int Position(int sliderId) const { return static_cast<int>(SendMessageW(Item(sliderId), TBM_GETPOS, 0, 0)); }
    // The user moves a slider: the track bar moves, then tells its dialog.
    void Move(int sliderId, int position, int scrollCode) {
        // Setting the position does not tell the dialog, so the scroll message follows by hand,
        // and in this order, so that the bar already stands at its new place. The message's high
        // word has 16 bits; -99 travels as 65437.
        SendMessageW(Item(sliderId), TBM_SETPOS, TRUE, position);
        SendMessageW(settings, WM_HSCROLL, MAKEWPARAM(scrollCode, position), reinterpret_cast<LPARAM>(Item(sliderId)));
    }
    // The user clicks a check box: it toggles and reports BN_CLICKED.
    void Click(int switchId) {
        const LRESULT checked = SendMessageW(Item(switchId), BM_GETCHECK, 0, 0);
        // BM_SETCHECK raises no BN_CLICKED, so the command is sent separately, after the new state
        // is in place for the dialog to read.
        SendMessageW(Item(switchId), BM_SETCHECK, checked == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
        SendMessageW(settings, WM_COMMAND, MAKEWPARAM(switchId, BN_CLICKED), reinterpret_cast<LPARAM>(Item(switchId)));
    }

    Parameters parameters;
    HWND host = nullptr;
    HWND settings = nullptr;
};

TEST_F(SettingsWindowTest, CreatesAHiddenChildAsTheTemplateDescribes) {
    settings = Create();
    ASSERT_NE(settings, nullptr);
    EXPECT_FALSE(IsWindowVisible(settings));
    EXPECT_EQ(GetParent(settings), host);
    EXPECT_EQ(WindowText(settings), L"Sondrell_A1BFEAAB_8377_459F_9E5A_9C29AE613751");
    // The window system adds DS_3DLOOK to every dialog of a current application.
    EXPECT_EQ(static_cast<uint32_t>(GetWindowLongW(settings, GWL_STYLE)) & ~static_cast<uint32_t>(DS_3DLOOK),
              0x40000040u);
    // Masked out so that the check holds whether or not the window system has set this bit on the
    // dialog.
    EXPECT_EQ(GetWindowLongW(settings, GWL_EXSTYLE) & ~WS_EX_CONTROLPARENT, 0);

    RECT client;
    GetClientRect(settings, &client);
    EXPECT_TRUE(SameRect(client, DialogUnitsToPixels(settings, 0, 0, 271, 75)));

    const DialogTemplate& own = OwnDialogTemplate();
    // A dialog creates its controls in template order, and walking the siblings from the first
    // child gives that order back.
    HWND child = GetWindow(settings, GW_CHILD);
    for (const DialogControl& control : own.controls) {
        SCOPED_TRACE(control.id);
        ASSERT_NE(child, nullptr) << "controls in creation and tab order";
        EXPECT_EQ(GetDlgCtrlID(child), control.id);
        EXPECT_EQ(_wcsicmp(ClassOf(child).c_str(), Widen(control.className).c_str()), 0);
        EXPECT_EQ(static_cast<uint32_t>(GetWindowLongW(child, GWL_STYLE)), control.style);
        const RECT actual = RectInParent(child);
        const RECT expected = DialogUnitsToPixels(settings, control.x, control.y, control.width, control.height);
        EXPECT_TRUE(SameRect(actual, expected)) << actual.left << "," << actual.top << "," << actual.right << ","
                                                << actual.bottom << " instead of " << expected.left << ","
                                                << expected.top << "," << expected.right << "," << expected.bottom;
        child = GetWindow(child, GW_HWNDNEXT);
    }
    // After the last expected control there must be no further child.
    EXPECT_EQ(child, nullptr);
    EXPECT_EQ(WindowText(Item(kPitchLabelId)), L"Pitch");
    EXPECT_EQ(WindowText(Item(kTimbreLabelId)), L"Timbre");
    EXPECT_EQ(WindowText(Item(kAdvancedTuneLabelId)), L"Advanced Tune");
    EXPECT_EQ(WindowText(Item(kUnusedStaticId)), L"");
    EXPECT_FALSE(IsWindowVisible(Item(kUnusedStaticId)));
    EXPECT_EQ(WindowText(Item(kPitchSwitchId)), L"100 %");
    EXPECT_EQ(WindowText(Item(kAdvancedTuneTextId)), L"25 %");
    EXPECT_EQ(Position(kAdvancedTuneSliderId), 25);
    EXPECT_EQ(SendMessageW(Item(kPitchSliderId), TBM_GETRANGEMIN, 0, 0), -100);
    EXPECT_EQ(SendMessageW(Item(kPitchSliderId), TBM_GETRANGEMAX, 0, 0), 100);
}

TEST_F(SettingsWindowTest, SwitchedOffPitchShowsZeroOnADisabledSliderAndKeepsItsPercentage) {
    parameters.pitch = -60;
    parameters.pitchOn = 0;
    settings = Create();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(Position(kPitchSliderId), 0);
    EXPECT_FALSE(IsWindowEnabled(Item(kPitchSliderId)));
    EXPECT_EQ(SendMessageW(Item(kPitchSwitchId), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    // The text still follows the stored amount, 50 + 40 / 2 = 70, although the slider shows 0.
    EXPECT_EQ(WindowText(Item(kPitchSwitchId)), L"70 %");
}

TEST_F(SettingsWindowTest, TimbreSwitchDisablesAndEnablesBothTimbreSliders) {
    settings = Create();
    ASSERT_NE(settings, nullptr);
    Click(kTimbreSwitchId);
    EXPECT_EQ(parameters.timbreOn, 0);
    EXPECT_FALSE(IsWindowEnabled(Item(kTimbreSliderId)));
    EXPECT_FALSE(IsWindowEnabled(Item(kAdvancedTuneSliderId)));
    EXPECT_TRUE(IsWindowEnabled(Item(kPitchSliderId)));
    Click(kTimbreSwitchId);
    EXPECT_EQ(parameters.timbreOn, 1);
    EXPECT_TRUE(IsWindowEnabled(Item(kTimbreSliderId)));
    EXPECT_TRUE(IsWindowEnabled(Item(kAdvancedTuneSliderId)));
    // The two notifications are posted, so none is counted before the queue is emptied.
    Pump();
    EXPECT_EQ(received.size(), 2u);
}

TEST_F(SettingsWindowTest, TimbreSliderStoresItsPositionAndShowsThePercentage) {
    settings = Create();
    ASSERT_NE(settings, nullptr);
    Move(kTimbreSliderId, -99, SB_ENDSCROLL);
    EXPECT_EQ(parameters.timbre, -99);
    EXPECT_EQ(WindowText(Item(kTimbreSwitchId)), L"50 %");
    Move(kTimbreSliderId, 1, SB_ENDSCROLL);
    EXPECT_EQ(parameters.timbre, 1);
    EXPECT_EQ(WindowText(Item(kTimbreSwitchId)), L"101 %");
    // A line step ends a movement just as SB_ENDSCROLL does; the advanced-tune text shows the
    // amount itself.
    Move(kAdvancedTuneSliderId, 70, SB_LINEDOWN);
    EXPECT_EQ(parameters.adv, 70);
    EXPECT_EQ(WindowText(Item(kAdvancedTuneTextId)), L"70 %");
}

TEST_F(SettingsWindowTest, ThumbDragFollowsEveryStepAndPostsOnlyOnRelease) {
    settings = Create();
    ASSERT_NE(settings, nullptr);
    // Runs through negative amounts, where neighbours can share a text: -39 and -40 both show "80
    // %".
    for (int position = -1; position >= -40; --position) {
        Move(kPitchSliderId, position, SB_THUMBTRACK);
        ASSERT_EQ(parameters.pitch, position);
        ASSERT_EQ(WindowText(Item(kPitchSwitchId)), Widen(SettingsDialog::PercentageText(position)));
    }
    // Empties the queue first, so the next check proves that the drag posted nothing, not merely
    // that nothing has arrived yet.
    Pump();
    EXPECT_TRUE(received.empty());
    Move(kPitchSliderId, -40, SB_THUMBPOSITION);
    EXPECT_TRUE(received.empty()) << "posted, not sent";
    Pump();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].wParam, 0x04000000u);
    // The host learns from lParam which settings window has changed.
    EXPECT_EQ(received[0].lParam, reinterpret_cast<LPARAM>(settings));
    EXPECT_FALSE(received[0].sent);
}

TEST_F(SettingsWindowTest, ShowingAfterAPresetLoadMovesTheTwoSliders) {
    settings = Create();
    ASSERT_NE(settings, nullptr);
    // Written behind the back of the existing window, which learns of it only when it is shown.
    parameters = {-80, 45, 90, 1, 1};
    ShowWindow(settings, SW_SHOW);
    EXPECT_EQ(Position(kPitchSliderId), -80);
    EXPECT_EQ(Position(kTimbreSliderId), 45);
    EXPECT_EQ(Position(kAdvancedTuneSliderId), 25);
    // Still the text from creation; -80 would read "60 %". The advanced-tune slider likewise keeps
    // 25 instead of 90.
    EXPECT_EQ(WindowText(Item(kPitchSwitchId)), L"100 %");
}

TEST_F(SettingsWindowTest, DestroyingTheWindowFreesItsObject) {
    // Compared with a starting value, so the test does not depend on the count being zero here.
    const int before = OpenSettingsWindowCount();
    settings = Create();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(OpenSettingsWindowCount(), before + 1);
    DestroyWindow(settings);
    EXPECT_FALSE(IsWindow(settings));
    // Destruction is complete when DestroyWindow returns, so the count has dropped without pumping
    // messages.
    EXPECT_EQ(OpenSettingsWindowCount(), before);
}

TEST_F(SettingsWindowTest, ModuleWithoutTheTemplateCreatesNothing) {
    HMODULE module = LoadLibraryA(std::filesystem::absolute(SONDRELL_TEST_NO_TEMPLATE_MODULE).string().c_str());
    ASSERT_NE(module, nullptr);
    const int before = OpenSettingsWindowCount();
    EXPECT_EQ(Create(module), nullptr);
    // A failed creation must not leave its object behind either.
    EXPECT_EQ(OpenSettingsWindowCount(), before);
    FreeLibrary(module);
}

TEST_F(SettingsWindowTest, LanguageModuleGivesItsCaptionsWithTheSameBehaviour) {
    HMODULE module = LoadLibraryA(std::filesystem::absolute(SONDRELL_TEST_LANGUAGE_MODULE).string().c_str());
    ASSERT_NE(module, nullptr);
    settings = Create(module);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(WindowText(Item(kPitchLabelId)), L"Высота");
    EXPECT_EQ(WindowText(Item(kTimbreLabelId)), L"Тембр");
    EXPECT_EQ(WindowText(Item(kAdvancedTuneLabelId)), L"Тонкая настройка");
    Move(kPitchSliderId, 100, SB_ENDSCROLL);
    EXPECT_EQ(WindowText(Item(kPitchSwitchId)), L"200 %");
    // Done here and not left to TearDown, because the module that supplied the template is
    // unloaded on the next line.
    DestroyWindow(settings);
    FreeLibrary(module);
}

#if defined(SONDRELL_MODULE_PATH)
// Through the module's exports: the template comes from the module's own
// resources, not from the image that calls it.
TEST_F(SettingsWindowTest, ExportCreatesTheWindowFromTheModulesOwnTemplate) {
    host::ModuleApi module;
    std::string error;
    ASSERT_TRUE(host::LoadModule(SONDRELL_MODULE_PATH, nullptr, &module, &error)) << error;
    EffectInstance* instance = nullptr;
    ASSERT_EQ(module.Initialize(nullptr, "", 0, &instance), 1);
    {
        // Current only while the window is created, so a language file elsewhere cannot change the
        // captions expected below.
        test::CurrentTempDirectory directory;  // no Language.xml here
        settings = static_cast<HWND>(module.CreateSettingsWindow(host, instance));
    }
    ASSERT_NE(settings, nullptr);
    EXPECT_FALSE(IsWindowVisible(settings));
    EXPECT_EQ(WindowText(Item(kPitchLabelId)), L"Pitch");
    EXPECT_EQ(WindowText(Item(kAdvancedTuneTextId)), L"25 %");
    Move(kPitchSliderId, 50, SB_ENDSCROLL);
    Pump();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].lParam, reinterpret_cast<LPARAM>(settings));
    // The window goes before the instance it was created for.
    DestroyWindow(settings);
    module.Free(instance);
}
#endif

TEST(ReadLanguagePath, ThreadWithoutComKeepsOwnResources) {
    test::CurrentTempDirectory directory;
    directory.Write(kLanguageFileName, "<Language Path=\"Russian.dll\"/>");
    // Reading works on this thread, which proves the file itself is good; the second thread
    // differs only in having no COM.
    ASSERT_EQ(ReadLanguagePath(kLanguageFileName), std::optional<std::string>("Russian.dll"));
    // Starts with a value, so the nullopt expected below must come from the thread's own read.
    std::optional<std::string> withoutCom = "not read";
    std::thread([&] { withoutCom = ReadLanguagePath(kLanguageFileName); }).join();
    EXPECT_EQ(withoutCom, std::nullopt);
}

// Start-up runs once per process: each case runs in a child process.
class StartModuleTest : public SettingsWindowTest {
protected:
    // Each child is a new run of the test program that repeats SetUp and so has its own host
    // window. What it assigns to settings never reaches the parent process, whose TearDown
    // destroys only the parent's host.
    static void SetUpTestSuite() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StartModuleTest, LanguageFileChoosesTheResourceModule) {
    // Made absolute before the child changes its current directory; a relative path would then be
    // resolved from the temporary one.
    const std::string module = std::filesystem::absolute(SONDRELL_TEST_LANGUAGE_MODULE).string();
    EXPECT_EXIT(
        {
            platform::ComScope com;
            test::CurrentTempDirectory directory;
            directory.Write(kLanguageFileName, "<Language Path=\"" + module + "\"/>");
            StartModuleWith(kLanguageFileName);
            platform::ScopedModuleState exportCall;
            settings = Create(platform::CurrentResourceModule());
            std::exit(settings != nullptr && WindowText(Item(kPitchLabelId)) == L"Высота" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The language file exists and can be read, but the library it names cannot be loaded. Start-up
// has to fall back to the built-in template, recognised by its "Pitch" label.
TEST_F(StartModuleTest, MissingLibraryKeepsOwnResources) {
    EXPECT_EXIT(
        {
            platform::ComScope com;
            test::CurrentTempDirectory directory;
            directory.Write(kLanguageFileName, "<Language Path=\"sondrell-no-such-module.dll\"/>");
            StartModuleWith(kLanguageFileName);
            settings = Create(platform::CurrentResourceModule());
            std::exit(settings != nullptr && WindowText(Item(kPitchLabelId)) == L"Pitch" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace sondrell::ui
