/*
 * Keeps one table row per control and turns control values into chain settings, display text and
 * ranges. ClampControl brings a value into its row's range, and ChainSettingsOf, UsesLiveLatency
 * and FormatControl pass values through it before they cast or index, so all three agree on what a
 * value means. The range functions read the same rows, so a changed minimum or maximum reaches
 * them too.
 */
#include "controls/Controls.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "plugin/StreamEngine.h"

namespace sondrell {

// The position is the mode's number: the table's choices, FormatControl and SoundModeWord all
// index by it, so reordering the names relabels the modes.
const char* const kSoundModeNames[kSoundModeCount] = {"Faithful", "Clean", "Clean, formants kept", "Live"};

namespace {

// Rows must stand in the order of the Control enum, because InfoOf and the ControlValues
// constructor find a row by position and do not check its control field.
const ControlInfo kControls[kControlCount] = {
    {Control::Pitch, "Pitch", "pitch_semitones", "st", ControlKind::Continuous, -12.0f, 12.0f, 0.0f, 0.0f, nullptr,
     "The pitch of the voice in semitones; the formants move with it."},
    {Control::Formant, "Formant", "formant_semitones", "st", ControlKind::Continuous, -12.0f, 12.0f, 0.0f, 0.0f,
     nullptr, "The formants alone in semitones: below 0 darker and larger, above 0 brighter and smaller."},
    {Control::AdvancedTune, "Advanced tune", "advanced_tune", "%", ControlKind::Integer, 0.0f, 100.0f, 25.0f, 1.0f,
     nullptr, "How much of the spectrum the formant change moves: 0 only the top, 100 nearly all."},
    {Control::SoundMode, "Sound mode", "sound_mode", "", ControlKind::Choice, 0.0f,
     static_cast<float>(kSoundModeCount - 1), 0.0f, 1.0f, kSoundModeNames,
     "Faithful, Clean, Clean with the formants kept, or Live (short latency)."},
    {Control::Mix, "Mix", "mix", "%", ControlKind::Continuous, 0.0f, 100.0f, 100.0f, 0.0f, nullptr,
     "The share of the changed voice; the rest is the input, delayed by the latency."},
    {Control::OutputGain, "Output gain", "output_gain", "dB", ControlKind::Continuous, -30.0f, 12.0f, 0.0f, 0.0f,
     nullptr, "The level of the output."},
    {Control::Bypass, "Bypass", "bypass", "", ControlKind::Toggle, 0.0f, 1.0f, 0.0f, 1.0f, nullptr,
     "The input, delayed by the latency, in place of the effect."},
};

// The clamp works in double and both limits are exact as floats, so narrowing cannot leave the
// range: 12 semitones give 2.0, -12 give 0.5.
float FactorInRange(double semitones) {
    return static_cast<float>(std::clamp(FactorOfSemitones(semitones), kMinFactor, kMaxFactor));
}

}  // namespace

// A number past the last row gets the first row, Pitch, so the reference is valid for any
// argument.
const ControlInfo& InfoOf(Control control) {
    const auto index = static_cast<uint32_t>(control);
    return kControls[index < kControlCount ? index : 0];
}

float ClampControl(Control control, float value) {
    const ControlInfo& info = InfoOf(control);
    // NaN must be caught first: it compares false with both limits, so std::clamp would let it
    // through.
    if (std::isnan(value)) return info.defaultValue;
    value = std::clamp(value, info.minimum, info.maximum);
    // Steps are counted from the minimum, and halves round away from zero: an advanced tune of
    // 25.5 becomes 26, a bypass of 0.4 becomes 0.
    if (info.step > 0.0f) value = info.minimum + std::round((value - info.minimum) / info.step) * info.step;
    // Keeps the last step inside the range should the range not be a whole number of steps.
    return std::min(value, info.maximum);
}

ControlValues::ControlValues() {
    for (uint32_t i = 0; i < kControlCount; ++i) values[i] = kControls[i].defaultValue;
}

ChainSettings ChainSettingsOf(const ControlValues& values) {
    ChainSettings settings;
    settings.pitchFactor = FactorInRange(ClampControl(Control::Pitch, values[Control::Pitch]));
    settings.timbreFactor = FactorInRange(ClampControl(Control::Formant, values[Control::Formant]));
    // The clamped value is already whole, so the cast cuts nothing off.
    settings.advancedTune = static_cast<uint32_t>(ClampControl(Control::AdvancedTune, values[Control::AdvancedTune]));
    settings.options = QualityOptions(static_cast<int32_t>(ClampControl(Control::SoundMode, values[Control::SoundMode])));
    return settings;
}

bool UsesLiveLatency(const ControlValues& values) {
    return static_cast<int32_t>(ClampControl(Control::SoundMode, values[Control::SoundMode])) == kQualityLive;
}

std::size_t FormatControl(Control control, float value, char* text, std::size_t capacity) {
    // With no room even for the terminating zero, text is left untouched.
    if (capacity == 0) return 0;
    value = ClampControl(control, value);
    int written = 0;
    switch (control) {
    case Control::Pitch:
    case Control::Formant: {
        // The cents are worked back from the narrowed factor, so the text shows what the chains
        // receive: 7 semitones read "+7.00 st (x1.4983, +700 cents)".
        const double factor = static_cast<double>(FactorInRange(value));
        written = std::snprintf(text, capacity, "%+.2f st (x%.4f, %+.0f cents)", static_cast<double>(value), factor,
                                100.0 * SemitonesOfFactor(factor));
        break;
    }
    case Control::SoundMode:
        written = std::snprintf(text, capacity, "%s", kSoundModeNames[static_cast<uint32_t>(value)]);
        break;
    case Control::AdvancedTune:
    case Control::Mix:
        written = std::snprintf(text, capacity, "%.0f %%", static_cast<double>(value));
        break;
    case Control::OutputGain:
        written = std::snprintf(text, capacity, "%+.1f dB", static_cast<double>(value));
        break;
    case Control::Bypass:
        written = std::snprintf(text, capacity, "%s", value >= 0.5f ? "on" : "off");
        break;
    }
    if (written < 0) return 0;
    // snprintf returns the length the whole text would need, so a cut text must be limited to what
    // fits: with a capacity of 8 the result is 7.
    return std::min(static_cast<std::size_t>(written), capacity - 1);
}

ValueRange SemitoneRange(Control control) {
    const ControlInfo& info = InfoOf(control);
    return {static_cast<double>(info.minimum), static_cast<double>(info.maximum)};
}

ValueRange CentRange(Control control) {
    const ValueRange semitones = SemitoneRange(control);
    return {kCentsPerSemitone * semitones.minimum, kCentsPerSemitone * semitones.maximum};
}

// The factor rises with the semitones, so the ends of one range map to the ends of the other:
// -12..12 gives 0.5..2.0.
ValueRange FactorRange(Control control) {
    const ValueRange semitones = SemitoneRange(control);
    return {FactorOfSemitones(semitones.minimum), FactorOfSemitones(semitones.maximum)};
}

// The words are built once, on the first call, and live in static storage, so the returned pointer
// stays valid and the caller must not free it.
const char* SoundModeWord(uint32_t quality) {
    static const auto words = [] {
        std::array<std::array<char, 16>, kSoundModeCount> lower{};
        for (uint32_t mode = 0; mode < kSoundModeCount; ++mode) {
            const char* name = kSoundModeNames[mode];
            // Stops at 15 characters so that the zero from the initialiser still ends the word;
            // only the name with the formants kept is longer, and its word is not returned.
            for (std::size_t i = 0; name[i] != 0 && i + 1 < lower[mode].size(); ++i)
                lower[mode][i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
        }
        return lower;
    }();
    if (quality >= kSoundModeCount || quality == static_cast<uint32_t>(kQualityCleanKeepingFormants)) return nullptr;
    return words[quality].data();
}

}  // namespace sondrell
