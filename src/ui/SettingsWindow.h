#pragma once
// The settings window of one window system, created over the dialog's
// parameters from dialog template 24900 of a resource module.
// [window thread]

#include "plugin/EffectInstance.h"
#include "sondrell/plugin_api.h"
#include "ui/SettingsDialog.h"

namespace sondrell {

// The settings window over the instance's five parameters, a hidden child of
// parent; null when it cannot be created. [window thread]
SondrellWindow CreateSettingsWindowFor(SondrellWindow parent, EffectInstance& instance);

}  // namespace sondrell

namespace sondrell::ui {

// A hidden child of parent driven by SettingsDialog, which deletes its object
// when the window is destroyed; null when the window cannot be created (the
// resource module lacks the template, or no window system is built).
SondrellWindow CreateSettingsWindowView(SondrellWindow parent, const DialogParameters& parameters,
                                        void* resourceModule);

// Settings window objects alive now: created and not yet destroyed with their
// windows.
int OpenSettingsWindowCount();

}  // namespace sondrell::ui
