#pragma once
// The settings window's behaviour over the five parameters of one effect
// instance, written once for every window system. A view (the Win32 dialog, or
// a recording view in the tests) forwards the window's messages to the
// handlers below and carries out the calls of DialogView.
// [window thread] Handlers write the parameters one 32-bit value at a time and
// take no lock; the stream engine reads them only in OpenStream.

#include <cstdint>
#include <string>

namespace sondrell::ui {

// What the dialog asks of its window. Control ids are those of DialogTemplate.h.
class DialogView {
public:
    virtual ~DialogView() = default;
    virtual void SetTitle(const std::string& text) = 0;
    virtual void SetSliderRange(int sliderId, int minimum, int maximum) = 0;  // redraws
    virtual void SetSliderPosition(int sliderId, int position) = 0;            // redraws
    virtual int GetSliderPosition(int sliderId) = 0;
    virtual void EnableControl(int controlId, bool enabled) = 0;
    virtual void SetCheck(int switchId, int32_t checked) = 0;
    virtual int32_t GetCheck(int switchId) = 0;
    virtual void SetControlText(int controlId, const std::string& text) = 0;  // UTF-8
    // Posts WM_COMMAND (wParam 0x04000000, lParam = this window) to the host
    // window; never sends it.
    virtual void PostNotification() = 0;
};

// The parameters the window edits; none owned, all outliving the window.
struct DialogParameters {
    int32_t* pitch;     // -100..100
    int32_t* timbre;    // -100..100
    int32_t* adv;       // 0..100
    int32_t* pitchOn;   // 0 = off
    int32_t* timbreOn;  // 0 = off
};

// Scroll code of WM_HSCROLL while the thumb is being dragged.
constexpr int kScrollThumbTrack = 5;

class SettingsDialog {
public:
    static constexpr char kWindowTitle[] = "Sondrell_A1BFEAAB_8377_459F_9E5A_9C29AE613751";
    // Notification the host receives: WM_COMMAND with this wParam.
    static constexpr uint32_t kNotificationCommand = 0x0111;
    static constexpr uint32_t kNotificationWParam = 0x04000000;

    SettingsDialog(DialogView& view, const DialogParameters& parameters);

    // WM_INITDIALOG; returns TRUE so that the window system sets the focus.
    bool OnInitDialog();
    // WM_HSCROLL from one of the three sliders.
    void OnSliderMoved(int scrollCode, int sliderId);
    // BN_CLICKED from a control.
    void OnClicked(int controlId);
    // WM_SHOWWINDOW; shown is its wParam.
    void OnShowWindow(bool shown);

    // The factor an amount of -100..100 gives, in percent, truncated:
    // -100 -> "50 %", -1 -> "99 %", 0 -> "100 %", 100 -> "200 %"; exact for
    // every 32-bit amount (2147483647 -> "2147483747 %").
    static std::string PercentageText(int32_t amount);
    // The advanced-tune amount as "%i %%".
    static std::string AdvancedTuneText(int32_t amount);

private:
    void RefreshSliders();

    DialogView& view;
    DialogParameters parameters;
};

}  // namespace sondrell::ui
