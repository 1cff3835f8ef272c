// The settings window on Windows: a modeless dialog created from template
// 24900 of the resource module, whose messages drive SettingsDialog. Texts go
// through the wide-character calls so that captions of any language survive
// the ANSI code page.

#include <windows.h>

#include <commctrl.h>

#include <atomic>
#include <memory>
#include <string>

#include "ui/DialogTemplate.h"
#include "ui/SettingsWindow.h"

namespace sondrell::ui {

namespace {

// Counts objects rather than window handles: the constructor and destructor of Win32SettingsWindow
// keep it.
std::atomic<int> openWindows{0};

// Converts UTF-8 to UTF-16. The explicit source length leaves the terminator out of the count, so
// the result needs no trimming.
std::wstring Widen(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

// Connects one window to one SettingsDialog in both directions: DialogProc and Handle turn window
// messages into dialog calls, and the DialogView overrides turn the dialog's requests into control
// messages. The overrides need the window handle, which is null until WM_INITDIALOG arrives.
class Win32SettingsWindow final : public DialogView {
public:
    Win32SettingsWindow(HWND parentWindow, const DialogParameters& parameters)
        : parent(parentWindow), dialog(*this, parameters) {
        // Reached only once the dialog member is built, so a constructor that throws earlier
        // leaves the count unchanged.
        ++openWindows;
    }
    ~Win32SettingsWindow() override { --openWindows; }
    Win32SettingsWindow(const Win32SettingsWindow&) = delete;
    Win32SettingsWindow& operator=(const Win32SettingsWindow&) = delete;

    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;

    void SetTitle(const std::string& text) override { SetWindowTextW(window, Widen(text).c_str()); }
    void SetSliderRange(int sliderId, int minimum, int maximum) override {
        // FALSE holds back the redraw here; setting the maximum then redraws the slider once with
        // both limits in place.
        SendDlgItemMessageW(window, sliderId, TBM_SETRANGEMIN, FALSE, minimum);
        SendDlgItemMessageW(window, sliderId, TBM_SETRANGEMAX, TRUE, maximum);
    }
    void SetSliderPosition(int sliderId, int position) override {
        SendDlgItemMessageW(window, sliderId, TBM_SETPOS, TRUE, position);
    }
    int GetSliderPosition(int sliderId) override {
        return static_cast<int>(SendDlgItemMessageW(window, sliderId, TBM_GETPOS, 0, 0));
    }
    void EnableControl(int controlId, bool enabled) override {
        EnableWindow(GetDlgItem(window, controlId), enabled ? TRUE : FALSE);
    }
    void SetCheck(int switchId, int32_t checked) override {
        SendDlgItemMessageW(window, switchId, BM_SETCHECK, static_cast<WPARAM>(checked), 0);
    }
    int32_t GetCheck(int switchId) override {
        return static_cast<int32_t>(SendDlgItemMessageW(window, switchId, BM_GETCHECK, 0, 0));
    }
    void SetControlText(int controlId, const std::string& text) override {
        SetDlgItemTextW(window, controlId, Widen(text).c_str());
    }
    void PostNotification() override {
        // Posting queues the message and returns without waiting for the parent to handle it. The
        // window handle tells the parent which settings window it came from.
        PostMessageA(parent, SettingsDialog::kNotificationCommand, SettingsDialog::kNotificationWParam,
                     reinterpret_cast<LPARAM>(window));
    }

private:
    INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);

    HWND parent;
    HWND window = nullptr;
    // Declared last, so the handles above are initialised before the dialog receives its reference
    // to this view.
    SettingsDialog dialog;
};

// Owns the object until its window has been initialised; from then on the
// window owns it and deletes it when it is destroyed.
struct Creation {
    std::unique_ptr<Win32SettingsWindow> object;
};

// Finds the object belonging to a window and passes the message on. The pointer lives in DWLP_USER
// from WM_INITDIALOG to WM_NCDESTROY; outside that span messages get default processing.
INT_PTR CALLBACK Win32SettingsWindow::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    try {
        if (message == WM_INITDIALOG) {
            // lParam points to the Creation on the stack of CreateSettingsWindowView, which is
            // valid only during the creating call, so the object is taken out of it now.
            Win32SettingsWindow* self = reinterpret_cast<Creation*>(lParam)->object.release();
            self->window = window;
            // Stored before OnInitDialog runs, so that messages the initialisation causes already
            // find the object, and so that it is still deleted with the window if OnInitDialog
            // throws.
            SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
            return self->dialog.OnInitDialog() ? TRUE : FALSE;
        }
        auto* self = reinterpret_cast<Win32SettingsWindow*>(GetWindowLongPtrW(window, DWLP_USER));
        // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG, when no object is
        // attached yet.
        if (self == nullptr) return FALSE;
        // The last message a window receives, so nothing needs the object afterwards.
        if (message == WM_NCDESTROY) {
            SetWindowLongPtrW(window, DWLP_USER, 0);
            std::unique_ptr<Win32SettingsWindow> owned(self);  // the window's since WM_INITDIALOG
            return FALSE;
        }
        return self->Handle(message, wParam, lParam);
    } catch (...) {
        return FALSE;  // nothing may unwind into the window system
    }
}

INT_PTR Win32SettingsWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_HSCROLL:
        // lParam is the slider's handle; it is zero when the window's own scroll bar sends the
        // message. The low word of wParam is the scroll code.
        if (lParam != 0) dialog.OnSliderMoved(LOWORD(wParam), GetDlgCtrlID(reinterpret_cast<HWND>(lParam)));
        return FALSE;  // default processing follows
    case WM_COMMAND:
        // BN_CLICKED is 0, the same high word a menu command carries, so only a nonzero lParam
        // shows that a control sent this.
        if (HIWORD(wParam) == BN_CLICKED && lParam != 0) {
            dialog.OnClicked(LOWORD(wParam));
            return TRUE;
        }
        return FALSE;
    case WM_SHOWWINDOW:
        dialog.OnShowWindow(wParam != FALSE);
        return FALSE;
    default:
        return FALSE;
    }
}

}  // namespace

int OpenSettingsWindowCount() { return openWindows.load(); }

// Looks up the template first and builds the object only when there is one, so a missing resource
// returns null without touching the window count.
SondrellWindow CreateSettingsWindowView(SondrellWindow parent, const DialogParameters& parameters,
                                        void* resourceModule) {
    const auto module = static_cast<HMODULE>(resourceModule);
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(kSettingsDialogId), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
    if (resource == nullptr) return nullptr;
    HGLOBAL loaded = LoadResource(module, resource);
    // The locked resource is part of the loaded module and is not freed here; the pointer holds as
    // long as the module stays loaded.
    const auto* dialogTemplate = static_cast<const DLGTEMPLATE*>(loaded != nullptr ? LockResource(loaded) : nullptr);
    if (dialogTemplate == nullptr) return nullptr;

    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
    // Registers the slider class. Creating a dialog fails if its template names a window class
    // that is not registered.
    InitCommonControlsEx(&controls);

    Creation creation{std::make_unique<Win32SettingsWindow>(static_cast<HWND>(parent), parameters)};
    // WM_INITDIALOG is sent before this call returns, so on success creation is already empty and
    // its destructor deletes nothing.
    HWND window = CreateDialogIndirectParamW(module, dialogTemplate, static_cast<HWND>(parent),
                                             &Win32SettingsWindow::DialogProc, reinterpret_cast<LPARAM>(&creation));
    return window;  // on failure before WM_INITDIALOG, creation still owns the object and frees it
}

}  // namespace sondrell::ui
