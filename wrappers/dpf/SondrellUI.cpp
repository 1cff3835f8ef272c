// The plug-in's window (DPF's toolkit, NanoVG over OpenGL): knobs for pitch
// and formant labelled in semitones (with the factor the chains get and its
// cents), advanced tune, mix and gain; the sound mode as four buttons; the
// bypass; the latency in ms; input and output level meters. Drawn in a
// 640 x 360 design scaled to the window, so it can be resized freely (at
// the design's proportions).
//
// Drag a knob up or down (Shift for fine steps), scroll over it, or
// double-click it for its default; the arrows at the top step through the
// programs.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "DistrhoUI.hpp"
#include "FactoryPresets.h"
#include "SondrellPlugin.h"

START_NAMESPACE_DISTRHO

namespace {

using sondrell::Control;
using sondrell::InfoOf;
using sondrell::kControlCount;
namespace voice = sondrell::dpf;

// Everything is placed in these units: onNanoDisplay multiplies by Scale() and the mouse handlers
// divide by it, so drawing and hit tests agree at any window size.
constexpr float kDesignWidth = 640.0f;
constexpr float kDesignHeight = 360.0f;
// The radius that answers the mouse (KnobAt); the arc is drawn 6 units inside it, at radius 32.
constexpr float kKnobRadius = 38.0f;
constexpr float kPi = 3.14159265f;

// A knob holds only its control and place; its name, range and default come from InfoOf, so the
// table in the core stays the one source for them.
struct Knob {
    Control control;
    float x, y;  // centre in the design
};
constexpr Knob kKnobs[] = {
    {Control::Pitch, 80.0f, 120.0f},       {Control::Formant, 200.0f, 120.0f}, {Control::AdvancedTune, 320.0f, 120.0f},
    {Control::Mix, 440.0f, 120.0f},        {Control::OutputGain, 560.0f, 120.0f},
};
// The left and top edges belong to a box, the right and bottom ones do not: with x = 20 and w =
// 110, 20 is inside and 130 is outside.
struct Box {
    float x, y, w, h;
    bool Contains(float px, float py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};
// The position in this array is the sound mode's value, so a click on the third box sets 2. The
// order must match kSoundModeNames.
constexpr Box kModeButtons[sondrell::kSoundModeCount] = {
    {20.0f, 230.0f, 110.0f, 34.0f}, {140.0f, 230.0f, 110.0f, 34.0f}, {260.0f, 230.0f, 160.0f, 34.0f},
    {430.0f, 230.0f, 90.0f, 34.0f}};
constexpr Box kBypassButton = {530.0f, 230.0f, 90.0f, 34.0f};
constexpr Box kMeters = {20.0f, 290.0f, 600.0f, 50.0f};
// The programs, stepped through by two arrows: a program's controls are set
// as parameters, so it works in every format (DPF 1.6 gives CLAP hosts no
// preset list).
constexpr Box kPresetBack = {190.0f, 12.0f, 28.0f, 28.0f};
// A click on the name steps forward, just like the right arrow.
constexpr Box kPresetName = {222.0f, 12.0f, 216.0f, 28.0f};
constexpr Box kPresetNext = {442.0f, 12.0f, 28.0f, 28.0f};

// The window draws from values, its own copy of the parameters. Host changes come in through
// parameterChanged and programLoaded and are not sent back; the user's changes go through Set or
// Move, which store the value before passing it to the host. Each such change must lie between
// editParameter(index, true) and editParameter(index, false), so that the host sees one gesture.
class SondrellUI : public UI {
public:
    SondrellUI() : UI(DISTRHO_UI_DEFAULT_WIDTH, DISTRHO_UI_DEFAULT_HEIGHT) {
        // Loads DPF's built-in DejaVu Sans, which onNanoDisplay selects by name; the text depends
        // on it.
        loadSharedResources();
        // The smallest window is half the design; the last argument keeps the proportions.
        setGeometryConstraints(320, 180, true);
        for (uint32_t i = 0; i < kControlCount; ++i) values[i] = InfoOf(i).defaultValue;
        // The array's initial 0 would mean 0 dB, a full red bar, so the meters start at the floor
        // until the host sends a level.
        values[voice::kInputLevelDb] = values[voice::kOutputLevelDb] = voice::kMeterFloorDb;
    }

protected:
    // Takes the controls and the monitors alike; the index check keeps a foreign index from
    // writing past values.
    void parameterChanged(uint32_t index, float value) override {
        if (index >= voice::kParameterCount) return;
        values[index] = value;
        repaint();
    }
    // (Not every host sends the parameters after a program change.)
    void programLoaded(uint32_t index) override {
        // The present controls go in first, so whatever ApplyPreset leaves alone keeps its value.
        // The result only updates the window: the host made this change, so nothing is sent back.
        sondrell::ControlValues controls;
        for (uint32_t i = 0; i < kControlCount; ++i) controls.values[i] = values[i];
        voice::ApplyPreset(index, controls);
        for (uint32_t i = 0; i < kControlCount; ++i) values[i] = controls.values[i];
        preset = static_cast<int>(index);
        repaint();
    }
    void stateChanged(const char*, const char*) override {}

    void onNanoDisplay() override {
        const float scaleBy = Scale();
        scale(scaleBy, scaleBy);
        beginPath();
        rect(0.0f, 0.0f, kDesignWidth, kDesignHeight);
        fillColor(28, 30, 36);
        fill();
        fontFace(NANOVG_DEJAVU_SANS_TTF);

        fontSize(20.0f);
        textAlign(ALIGN_LEFT | ALIGN_MIDDLE);
        fillColor(230, 230, 235);
        text(20.0f, 26.0f, "Voice Vantrel", nullptr);
        char line[96];
        std::snprintf(line, sizeof line, "Latency %.1f ms", static_cast<double>(values[voice::kLatencyMs]));
        fontSize(14.0f);
        textAlign(ALIGN_RIGHT | ALIGN_MIDDLE);
        fillColor(170, 175, 185);
        text(620.0f, 26.0f, line, nullptr);

        DrawButton(kPresetBack, "<", false);
        // Before a program is chosen preset is -1, which must not index the table, so the button
        // shows a plain caption instead.
        DrawButton(kPresetName, preset < 0 ? "Programs" : voice::kFactoryPresets[preset].name, false);
        DrawButton(kPresetNext, ">", false);
        for (const Knob& knob : kKnobs) DrawKnob(knob);
        // The mode is stored as a float and is rounded before the comparison: 1.0 lights the
        // second button.
        for (uint32_t mode = 0; mode < sondrell::kSoundModeCount; ++mode)
            DrawButton(kModeButtons[mode], sondrell::kSoundModeNames[mode],
                       static_cast<uint32_t>(std::lround(values[static_cast<uint32_t>(Control::SoundMode)])) == mode);
        DrawButton(kBypassButton, "Bypass", values[static_cast<uint32_t>(Control::Bypass)] >= 0.5f);
        DrawMeter(kMeters.y, "In", values[voice::kInputLevelDb]);
        DrawMeter(kMeters.y + 28.0f, "Out", values[voice::kOutputLevelDb]);
    }

    // A press on a knob opens an edit gesture and starts a drag, which onMotion continues and the
    // release closes. Presses on the buttons are complete edits and leave dragging at -1.
    bool onMouse(const MouseEvent& event) override {
        if (event.button != 1) return false;
        const float x = static_cast<float>(event.pos.getX()) / Scale(), y = static_cast<float>(event.pos.getY()) / Scale();
        // The release is handled before any hit test, so a drag ends wherever the pointer is by
        // then, and the gesture opened for the host is closed.
        if (!event.press) {
            if (dragging >= 0) editParameter(static_cast<uint32_t>(dragging), false);
            dragging = -1;
            return true;
        }
        for (uint32_t mode = 0; mode < sondrell::kSoundModeCount; ++mode)
            if (kModeButtons[mode].Contains(x, y)) return Set(Control::SoundMode, static_cast<float>(mode));
        if (kPresetBack.Contains(x, y)) return StepPreset(-1);
        if (kPresetNext.Contains(x, y) || kPresetName.Contains(x, y)) return StepPreset(1);
        if (kBypassButton.Contains(x, y))
            return Set(Control::Bypass, values[static_cast<uint32_t>(Control::Bypass)] >= 0.5f ? 0.0f : 1.0f);
        const int knob = KnobAt(x, y);
        if (knob < 0) return false;
        const Control control = kKnobs[knob].control;
        // A second press on the same knob within 300 ms sets the default. Returning here leaves
        // dragging at -1, so moving the mouse before the release does not shift the value again.
        if (event.time - lastClickTime < 300 && lastClickKnob == knob) return Set(control, InfoOf(control).defaultValue);
        lastClickTime = event.time;
        lastClickKnob = knob;
        dragging = static_cast<int>(control);
        dragY = y;
        editParameter(static_cast<uint32_t>(control), true);
        return true;
    }

    // A drag over 200 design units covers the whole range. Since y grows downwards, moving up by
    // 20 units adds 20 / 200 = 0.1 of the range, or 0.01 with Shift.
    bool onMotion(const MotionEvent& event) override {
        if (dragging < 0) return false;
        const float y = static_cast<float>(event.pos.getY()) / Scale();
        const auto control = static_cast<Control>(dragging);
        const float fine = (event.mod & kModifierShift) != 0 ? 0.1f : 1.0f;
        Move(control, (dragY - y) / 200.0f * fine);
        // Each motion counts from the last one, not from the press, so pressing or releasing Shift
        // during a drag changes the speed without a jump.
        dragY = y;
        return true;
    }

    bool onScroll(const ScrollEvent& event) override {
        const int knob =
            KnobAt(static_cast<float>(event.pos.getX()) / Scale(), static_cast<float>(event.pos.getY()) / Scale());
        if (knob < 0) return false;
        const Control control = kKnobs[knob].control;
        // Each scroll event is a whole gesture of its own; a delta of 1 moves the control by a
        // fiftieth of its range.
        editParameter(static_cast<uint32_t>(control), true);
        Move(control, static_cast<float>(event.delta.getY()) / 50.0f);
        editParameter(static_cast<uint32_t>(control), false);
        return true;
    }

private:
    float Scale() const {
        // The smaller ratio makes the whole design fit: a 1280 x 540 window gives min(2, 1.5) =
        // 1.5.
        return std::min(static_cast<float>(getWidth()) / kDesignWidth, static_cast<float>(getHeight()) / kDesignHeight);
    }

    // Returns the index into kKnobs, not the control's parameter index, or -1 when the point is
    // outside the circles.
    int KnobAt(float x, float y) const {
        for (int i = 0; i < static_cast<int>(sizeof kKnobs / sizeof kKnobs[0]); ++i) {
            const float dx = x - kKnobs[i].x, dy = y - kKnobs[i].y;
            if (dx * dx + dy * dy <= kKnobRadius * kKnobRadius) return i;
        }
        return -1;
    }

    // Moves a control by a share of its range.
    void Move(Control control, float share) {
        const sondrell::ControlInfo& info = InfoOf(control);
        const auto index = static_cast<uint32_t>(control);
        const float value = sondrell::ClampControl(control, values[index] + share * (info.maximum - info.minimum));
        // At the end of the range the clamped value stays the same, and the host is not told
        // again. The caller must have opened the gesture, as Move does not.
        if (value == values[index]) return;
        values[index] = value;
        setParameterValue(index, value);
        repaint();
    }

    bool StepPreset(int step) {
        const auto count = static_cast<int>(voice::kPresetCount);
        // Wraps at both ends: with 5 programs, back from 0 gives (0 - 1 + 5) % 5 = 4. With none
        // chosen yet, forward starts at the first and back at the last.
        preset = preset < 0 ? (step > 0 ? 0 : count - 1) : (preset + step + count) % count;
        sondrell::ControlValues controls;
        for (uint32_t i = 0; i < kControlCount; ++i) controls.values[i] = values[i];
        voice::ApplyPreset(static_cast<uint32_t>(preset), controls);
        // Only controls that the program really changes are sent, each as its own gesture, so the
        // host records no edits for the others.
        for (uint32_t i = 0; i < kControlCount; ++i)
            if (controls.values[i] != values[i]) Set(static_cast<Control>(i), controls.values[i]);
        repaint();
        return true;
    }

    // A complete edit in one step, for clicks rather than drags. It returns true so that the mouse
    // handler can pass the result on as handled.
    bool Set(Control control, float value) {
        const auto index = static_cast<uint32_t>(control);
        values[index] = sondrell::ClampControl(control, value);
        editParameter(index, true);
        setParameterValue(index, values[index]);
        editParameter(index, false);
        repaint();
        return true;
    }

    void DrawKnob(const Knob& knob) {
        const sondrell::ControlInfo& info = InfoOf(knob.control);
        const float value = values[static_cast<uint32_t>(knob.control)];
        const float share = (value - info.minimum) / (info.maximum - info.minimum);
        // Angles run clockwise from the right, as y points down: the arc goes from lower left
        // (0.75 pi) over the top to lower right (2.25 pi). A share of 0.5 gives 1.5 pi, straight
        // up.
        const float start = 0.75f * kPi, sweep = 1.5f * kPi;
        beginPath();
        arc(knob.x, knob.y, kKnobRadius - 6.0f, start, start + sweep, CW);
        strokeColor(60, 64, 74);
        strokeWidth(7.0f);
        stroke();
        beginPath();
        // The lower limit keeps the arc from having no length at the minimum; the pointer below
        // uses the exact share.
        arc(knob.x, knob.y, kKnobRadius - 6.0f, start, start + std::max(0.001f, share) * sweep, CW);
        strokeColor(90, 170, 250);
        stroke();
        const float angle = start + share * sweep;
        beginPath();
        moveTo(knob.x + std::cos(angle) * 10.0f, knob.y + std::sin(angle) * 10.0f);
        lineTo(knob.x + std::cos(angle) * (kKnobRadius - 12.0f), knob.y + std::sin(angle) * (kKnobRadius - 12.0f));
        strokeColor(230, 230, 235);
        strokeWidth(3.0f);
        stroke();

        textAlign(ALIGN_CENTER | ALIGN_MIDDLE);
        fontSize(14.0f);
        fillColor(230, 230, 235);
        text(knob.x, knob.y - kKnobRadius - 12.0f, info.name, nullptr);
        char shown[64];
        sondrell::FormatControl(knob.control, value, shown, sizeof shown);
        // Pitch and formant: the semitones, then the factor and cents below.
        char* detail = std::strchr(shown, '(');
        // Ends the first line at the character before the bracket, so this relies on FormatControl
        // putting a separator there. The detail keeps its bracket and is drawn as the second line.
        if (detail != nullptr) detail[-1] = '\0';
        fontSize(13.0f);
        text(knob.x, knob.y + kKnobRadius + 10.0f, shown, nullptr);
        if (detail != nullptr) {
            fontSize(10.5f);
            fillColor(150, 155, 165);
            text(knob.x, knob.y + kKnobRadius + 25.0f, detail, nullptr);
        }
    }

    void DrawButton(const Box& box, const char* label, bool on) {
        beginPath();
        roundedRect(box.x, box.y, box.w, box.h, 5.0f);
        if (on) {
            fillColor(90, 170, 250);
        } else {
            fillColor(48, 52, 62);
        }
        fill();
        textAlign(ALIGN_CENTER | ALIGN_MIDDLE);
        fontSize(13.0f);
        if (on) {
            fillColor(20, 22, 28);
        } else {
            fillColor(220, 222, 228);
        }
        text(box.x + box.w / 2.0f, box.y + box.h / 2.0f, label, nullptr);
    }

    // Here y is the top of the bar, in design units; the label and the reading are centred on the
    // bar's height.
    void DrawMeter(float y, const char* label, float decibels) {
        // The bar runs from 60 to 550, which leaves 70 units on the right for the reading.
        const float left = kMeters.x + 40.0f, width = kMeters.w - 110.0f, height = 14.0f;
        textAlign(ALIGN_LEFT | ALIGN_MIDDLE);
        fontSize(12.0f);
        fillColor(170, 175, 185);
        text(kMeters.x, y + height / 2.0f, label, nullptr);
        beginPath();
        rect(left, y, width, height);
        fillColor(48, 52, 62);
        fill();
        // The floor maps to 0 and 0 dB to 1: -30 dB gives 30 / 60 = 0.5, a bar of 245 units.
        // Levels above 0 dB are clamped, so the bar stays in its frame while the number shows the
        // true value.
        const float share =
            std::clamp((decibels - voice::kMeterFloorDb) / (0.0f - voice::kMeterFloorDb), 0.0f, 1.0f);
        beginPath();
        rect(left, y, width * share, height);
        if (decibels > -0.1f) {
            fillColor(240, 80, 70);
        } else {
            fillColor(80, 200, 120);
        }
        fill();
        char shown[32];
        if (decibels <= voice::kMeterFloorDb) {
            std::snprintf(shown, sizeof shown, "-inf dB");
        } else {
            std::snprintf(shown, sizeof shown, "%.1f dB", static_cast<double>(decibels));
        }
        // No colour is set here, so the reading takes the bar's green or red.
        textAlign(ALIGN_RIGHT | ALIGN_MIDDLE);
        text(kMeters.x + kMeters.w, y + height / 2.0f, shown, nullptr);
    }

    // Indexed by parameter: the controls first, then the monitors.
    float values[voice::kParameterCount] = {};
    // The parameter index of the control being dragged, -1 for none; lastClickKnob, in contrast,
    // indexes kKnobs.
    int dragging = -1;
    int preset = -1;  // the program last chosen here or by the host, -1 none
    float dragY = 0.0f;
    uint lastClickTime = 0;
    int lastClickKnob = -1;

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SondrellUI)
};

}  // namespace

// DPF calls this to open the window and takes ownership of the result.
UI* createUI() { return new SondrellUI(); }

END_NAMESPACE_DISTRHO
