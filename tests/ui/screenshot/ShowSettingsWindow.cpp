// Shows the settings window inside a host window for a while, so that a
// screenshot can be taken of it: ShowSettingsWindow [milliseconds].

#include <windows.h>

#include <cstdlib>

#include "platform/ModuleState.h"
#include "ui/SettingsWindow.h"

namespace {

// The host needs no behaviour of its own; notifications from the settings window end in the
// default handling.
LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
    // An argument that is not a number becomes 0, which ends the wait at once.
    const DWORD showMilliseconds = argc > 1 ? static_cast<DWORD>(std::atoi(argv[1])) : 5000;
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = HostWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"SondrellScreenshotHost";
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    RegisterClassW(&windowClass);

    RECT client{0, 0, 474, 122};  // the dialog's 271 x 75 dialog units at the default font
    // Grows the client area to the outer size and can make left and top negative, so the creation
    // below uses differences.
    AdjustWindowRect(&client, WS_OVERLAPPED | WS_CAPTION, FALSE);
    HWND host = CreateWindowExW(0, windowClass.lpszClassName, L"Voice Vantrel", WS_OVERLAPPED | WS_CAPTION, 0, 0,
                                client.right - client.left, client.bottom - client.top, nullptr, nullptr,
                                windowClass.hInstance, nullptr);
    if (host == nullptr) return 1;

    int32_t pitch = -40, timbre = 30, adv = 25, pitchOn = 1, timbreOn = 1;
    // Holds the addresses of these locals, which live until after the host is destroyed.
    const sondrell::ui::DialogParameters parameters{&pitch, &timbre, &adv, &pitchOn, &timbreOn};
    HWND settings = static_cast<HWND>(
        sondrell::ui::CreateSettingsWindowView(host, parameters, sondrell::platform::OwnResourceModule()));
    if (settings == nullptr) return 2;
    ShowWindow(host, SW_SHOWNORMAL);
    // The settings window is created hidden, so showing the host is not enough.
    ShowWindow(settings, SW_SHOW);
    UpdateWindow(host);

    const DWORD end = GetTickCount() + showMilliseconds;
    while (GetTickCount() < end) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            // Handles Tab and arrow keys and dispatches what it takes, so such a message must not
            // be dispatched again.
            if (!IsDialogMessageW(settings, &message)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
        Sleep(20);
    }
    // Destroys the child settings window too.
    DestroyWindow(host);
    return 0;
}
