#include "plugin/Presets.h"

// No settings window is built on this target yet: creation reports failure.
namespace sondrell {
SondrellWindow CreateSettingsWindowFor(SondrellWindow, EffectInstance&) { return nullptr; }
}  // namespace sondrell
