#pragma once
// A DialogView that keeps the state a window would show, so that tests can
// play the user (move a slider, click a switch) and read what is displayed.

#include <map>
#include <string>

#include "ui/SettingsDialog.h"

namespace sondrell::ui::test {

struct RecordedControl {
    int minimum = 0;
    int maximum = 0;
    int position = 0;
    bool enabled = true;
    int32_t check = 0;
    std::string text;
};

class RecordingView final : public DialogView {
public:
    void SetTitle(const std::string& text) override { title = text; }
    void SetSliderRange(int sliderId, int minimum, int maximum) override {
        controls[sliderId].minimum = minimum;
        controls[sliderId].maximum = maximum;
    }
    void SetSliderPosition(int sliderId, int position) override { controls[sliderId].position = position; }
    int GetSliderPosition(int sliderId) override { return controls[sliderId].position; }
    void EnableControl(int controlId, bool enabled) override { controls[controlId].enabled = enabled; }
    void SetCheck(int switchId, int32_t checked) override { controls[switchId].check = checked; }
    int32_t GetCheck(int switchId) override { return controls[switchId].check; }
    void SetControlText(int controlId, const std::string& text) override { controls[controlId].text = text; }
    void PostNotification() override { ++notifications; }

    std::string title;
    std::map<int, RecordedControl> controls;
    int notifications = 0;
};

}  // namespace sondrell::ui::test
