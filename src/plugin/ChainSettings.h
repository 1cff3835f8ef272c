#pragma once
// The settings a set of voice chains is configured with, and the controls
// of the module's presets that give them: every front end (the live engine,
// the controls table, Python, the PipeWire microphone) compares and hands
// over these.

#include <cstdint>

#include "dsp/ChannelProcessor.h"

namespace sondrell {

// The five preset values and the sound mode as the controls give them.
struct VoiceControls {
    int32_t pitch = 0;          // -100..100
    int32_t timbre = 0;         // -100..100
    int32_t advancedTune = 25;  // 0..100
    bool pitchOn = true;
    bool timbreOn = true;
    int32_t quality = 0;  // the preset key Quality: 0 faithful, 1 clean, 2 clean keeping the formants, 3 live
};

// What the chains are configured with: controls that set the chains alike
// compare equal (an amount switched off is the factor 1).
struct ChainSettings {
    float pitchFactor = 1.0f;
    float timbreFactor = 1.0f;
    uint32_t advancedTune = 25;
    ChainOptions options;
    bool operator==(const ChainSettings& other) const {
        return pitchFactor == other.pitchFactor && timbreFactor == other.timbreFactor &&
               advancedTune == other.advancedTune && options.mode == other.options.mode &&
               options.keepFormants == other.options.keepFormants;
    }
    bool operator!=(const ChainSettings& other) const { return !(*this == other); }
};

ChainSettings SettingsOf(const VoiceControls& controls);

}  // namespace sondrell
