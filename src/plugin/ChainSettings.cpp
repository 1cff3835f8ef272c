/*
 * Turns raw control values into chain settings through the same factor and quality conversions
 * that opening a stream uses.
 */
#include "plugin/ChainSettings.h"

#include <algorithm>

#include "plugin/StreamEngine.h"

namespace sondrell {

ChainSettings SettingsOf(const VoiceControls& controls) {
    ChainSettings settings;
    settings.pitchFactor = FactorOfAmount(controls.pitch, controls.pitchOn ? 1 : 0);
    settings.timbreFactor = FactorOfAmount(controls.timbre, controls.timbreOn ? 1 : 0);
    // Clamped before the cast: -1 would otherwise become 4294967295.
    settings.advancedTune = static_cast<uint32_t>(std::clamp(controls.advancedTune, 0, 100));
    settings.options = QualityOptions(controls.quality);
    return settings;
}

}  // namespace sondrell
