#include "ui/SettingsWindow.h"

namespace sondrell::ui {

// No window system is built on this platform yet; the dialog's behaviour is
// there for one to drive through DialogView.
SondrellWindow CreateSettingsWindowView(SondrellWindow, const DialogParameters&, void*) { return nullptr; }

int OpenSettingsWindowCount() { return 0; }

}  // namespace sondrell::ui
