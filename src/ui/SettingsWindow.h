#pragma once
// The settings window of one window system, created over the dialog's
// parameters from dialog template 24900 of a resource module.
// [window thread]

#include "sondrell/plugin_api.h"
#include "ui/SettingsDialog.h"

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
