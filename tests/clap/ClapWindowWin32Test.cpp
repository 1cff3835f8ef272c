// The CLAP plug-in's window on Windows, drawn: embedded in a host's window,
// at its size of 640 x 360, and held open while window-under-wine.sh (its
// own CTest entry, on a display that draws: Wine's X11 driver on Xvfb, not
// the null driver the other tests run on) takes its picture. The handshake
// is two files in the folder SONDRELL_WINDOW_HANDSHAKE names: this test
// writes "ready" once the window is drawn, the script writes "taken".
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "ClapTestHost.h"

namespace sondrell::clap_test {
namespace {

constexpr char kPluginId[] = "example.sondrell.voice-vantrel";
constexpr int kWidth = 640;
constexpr int kHeight = 360;

// Messages and the plug-in's timers, as a host's main loop runs them, for a
// while or until done() holds.
template <typename Done>
void RunMainLoop(ClapInstance& instance, std::chrono::milliseconds longest, Done done) {
    const auto end = std::chrono::steady_clock::now() + longest;
    while (std::chrono::steady_clock::now() < end && !done()) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        instance.RunTimers();
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

TEST(ClapWindowWin32, DrawsInAHostWindow) {
    const char* handshake = std::getenv("SONDRELL_WINDOW_HANDSHAKE");
    if (handshake == nullptr) GTEST_SKIP() << "needs a display that draws (window-under-wine.sh)";
    const std::string ready = std::string(handshake) + "/ready", taken = std::string(handshake) + "/taken";
    ClapModule module(SONDRELL_CLAP_PATH);
    ASSERT_TRUE(module.Loaded()) << module.Error();

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"SondrellTestHost";
    ASSERT_NE(RegisterClassExW(&windowClass), 0);
    HWND parent = CreateWindowExW(0, windowClass.lpszClassName, L"Sondrell test host", WS_POPUP | WS_VISIBLE, 0, 0,
                                  kWidth, kHeight, nullptr, nullptr, windowClass.hInstance, nullptr);
    ASSERT_NE(parent, nullptr);
    {
        ClapInstance instance(module, kPluginId);
        const auto* gui = instance.Extension<clap_plugin_gui_t>(CLAP_EXT_GUI);
        ASSERT_NE(gui, nullptr);
        ASSERT_TRUE(gui->create(instance.Plugin(), CLAP_WINDOW_API_WIN32, false));
        clap_window_t window{};
        window.api = CLAP_WINDOW_API_WIN32;
        window.win32 = parent;
        ASSERT_TRUE(gui->set_parent(instance.Plugin(), &window));
        ASSERT_TRUE(gui->show(instance.Plugin()));
        const auto never = [] { return false; };
        RunMainLoop(instance, std::chrono::milliseconds(1000), never);

        uint32_t width = 0, height = 0;
        ASSERT_TRUE(gui->get_size(instance.Plugin(), &width, &height));
        EXPECT_EQ(width, static_cast<uint32_t>(kWidth));
        EXPECT_EQ(height, static_cast<uint32_t>(kHeight));
        HWND view = GetWindow(parent, GW_CHILD);
        ASSERT_NE(view, nullptr) << "the plug-in's window is not a child of the host's";
        RECT area{};
        ASSERT_TRUE(GetWindowRect(view, &area));
        EXPECT_EQ(area.right - area.left, kWidth);
        EXPECT_EQ(area.bottom - area.top, kHeight);
        EXPECT_TRUE(IsWindowVisible(view));

        // Drawn once more with the host's window on the screen, then held
        // until the picture is taken.
        RedrawWindow(view, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        RunMainLoop(instance, std::chrono::milliseconds(500), never);
        std::ofstream(ready) << "ready\n";
        RunMainLoop(instance, std::chrono::seconds(60), [&] { return Exists(taken); });
        EXPECT_TRUE(Exists(taken)) << "no picture was taken";

        gui->hide(instance.Plugin());
        gui->destroy(instance.Plugin());
    }
    DestroyWindow(parent);
}

}  // namespace
}  // namespace sondrell::clap_test
