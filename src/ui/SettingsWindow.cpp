/*
 * Ties a settings window to one effect instance: the dialog parameters carry the addresses of the
 * instance's own five fields, not copies of their values.
 */
#include "ui/SettingsWindow.h"

#include "platform/ModuleState.h"
#include "ui/ModuleStartup.h"

namespace sondrell {

SondrellWindow CreateSettingsWindowFor(SondrellWindow parent, EffectInstance& instance) {
    ui::StartModule();
    const ui::DialogParameters parameters{&instance.Pitch, &instance.Timbre, &instance.Adv, &instance.PitchOn,
                                          &instance.TimbreOn};
    return ui::CreateSettingsWindowView(parent, parameters, platform::CurrentResourceModule());
}

}  // namespace sondrell
