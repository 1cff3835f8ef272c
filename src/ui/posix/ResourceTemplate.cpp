/*
 * Supplies the dialog template, either the built-in one or a copy whose three labels take their
 * captions from a language module. A module counts only if it exports the captions symbol with the
 * expected format version; otherwise there is no template at all.
 */
#include "ui/ResourceTemplate.h"

#include "platform/ModuleState.h"
#include "sondrell/language_module.h"

namespace sondrell::ui {

namespace {

// A null caption becomes empty text, and an id that no control has changes nothing.
void SetCaption(DialogTemplate& dialog, int controlId, const char* caption) {
    for (DialogControl& control : dialog.controls)
        if (control.id == controlId) control.caption = caption != nullptr ? caption : "";
}

}  // namespace

std::optional<DialogTemplate> LoadDialogTemplate(void* resourceModule) {
    if (resourceModule == nullptr) return OwnDialogTemplate();
    const auto* captions = static_cast<const SondrellDialogCaptions*>(
        platform::ModuleSymbol(resourceModule, SONDRELL_LANGUAGE_CAPTIONS_SYMBOL));
    if (captions == nullptr || captions->formatVersion != SONDRELL_LANGUAGE_FORMAT) return std::nullopt;
    DialogTemplate dialog = OwnDialogTemplate();
    SetCaption(dialog, kPitchLabelId, captions->pitch);
    SetCaption(dialog, kTimbreLabelId, captions->timbre);
    SetCaption(dialog, kAdvancedTuneLabelId, captions->advancedTune);
    return dialog;
}

}  // namespace sondrell::ui
