#pragma once
// The one table of the controls every front end shows (plug-in parameters,
// windows): name, symbol, unit, range, default, step, and how the values
// become the chains' settings. Pitch and formant are in semitones and give the
// chains the exact factor 2^(s/12) (the module's amounts, -100..100, reach
// only steps of 9 to 17 cents; SemitonesOfAmount converts them for presets).

#include <cstddef>
#include <cstdint>

#include "controls/MusicalUnits.h"
#include "dsp/TimeStretcher.h"
#include "plugin/ChainSettings.h"

namespace sondrell {

enum class Control : uint32_t {
    Pitch,         // semitones
    Formant,       // semitones, the timbre factor
    AdvancedTune,  // %
    SoundMode,     // the Quality values 0..3
    Mix,           // % of the processed signal
    OutputGain,    // dB
    Bypass,        // 0 or 1
};
constexpr uint32_t kControlCount = 7;

enum class ControlKind : uint8_t {
    Continuous,  // any value in the range
    Integer,     // whole steps
    Choice,      // an index into the choices
    Toggle,      // 0 or 1
};

struct ControlInfo {
    Control control;
    const char* name;
    const char* symbol;  // [a-z_][a-z0-9_]*, stable: hosts store it
    const char* unit;    // "" when none
    ControlKind kind;
    float minimum, maximum, defaultValue;
    float step;                 // 0 for continuous
    const char* const* choices;  // kind Choice: maximum + 1 labels
    const char* description;
};

const ControlInfo& InfoOf(Control control);
inline const ControlInfo& InfoOf(uint32_t index) { return InfoOf(static_cast<Control>(index)); }

// The value clamped to the control's range and rounded to its step; NaN gives
// the default.
float ClampControl(Control control, float value);

// The sound modes, in the order of the Quality values.
constexpr uint32_t kSoundModeCount = 4;
extern const char* const kSoundModeNames[kSoundModeCount];

struct ControlValues {
    float values[kControlCount];
    ControlValues();  // every control at its default
    float& operator[](Control control) { return values[static_cast<uint32_t>(control)]; }
    float operator[](Control control) const { return values[static_cast<uint32_t>(control)]; }
};

// The chains' settings of the controls (clamped first). Mix, gain and bypass
// act after the chains and do not take part.
ChainSettings ChainSettingsOf(const ControlValues& values);
// Whether the live mode's own short latency applies (LatencyScope::LiveOnly).
bool UsesLiveLatency(const ControlValues& values);

// The text a front end shows for a value: "-5.00 st (x0.7492, -500 cents)"
// for pitch and formant (the factor the chains get and its cents), the mode's
// name, "80 %", "-6.0 dB", "on"/"off". Returns the length written (without
// the terminating zero), truncated to fit.
std::size_t FormatControl(Control control, float value, char* text, std::size_t capacity);

// What the offline front ends (the sondrell command, Python) accept, from
// the rows above where a row exists, so that no range repeats in host/ or
// python/.
struct ValueRange {
    double minimum, maximum;
};
// A pitch or formant change (Control::Pitch, Control::Formant) in semitones
// (the row's range), in cents (100 a semitone) and as a factor (the factors
// of the ends).
ValueRange SemitoneRange(Control control);
ValueRange CentRange(Control control);
ValueRange FactorRange(Control control);
// The module's amounts (FactorOfAmount).
constexpr int32_t kMinAmount = -100;
constexpr int32_t kMaxAmount = 100;
// A whole file's level before it is written (the command's --gain, Python's
// gain=): a level stage with dither after the module, wider than the
// plug-ins' Output gain row, which follows the chains live. --normalize and
// normalize= bring the file's peak to a level instead.
constexpr ValueRange kFileGainDb{-100.0, 40.0};
constexpr ValueRange kNormalizePeakDb{-60.0, 0.0};
constexpr double kDefaultNormalizePeakDb = -1.0;
// A change of length in the clean modes (the command's --tempo, the speed,
// and --duration; Python's time_ratio=, output length / input length): the
// time stretcher's range, the same for a tempo and for its inverse.
constexpr ValueRange kTimeRatio{TimeStretcher::kMinRatio, TimeStretcher::kMaxRatio};
// The sound modes as the offline front ends name them (the table's names in
// lower case, "faithful", "clean", "live"); nullptr for the clean mode
// keeping the formants, which they reach as the clean mode with the formants
// kept.
const char* SoundModeWord(uint32_t quality);

}  // namespace sondrell
