#pragma once
// The settings dialog template held by a resource module, on platforms whose
// language modules are shared libraries (sondrell/language_module.h).
// [any thread]

#include <optional>

#include "ui/DialogTemplate.h"

namespace sondrell::ui {

// Null names the module's own resources (OwnDialogTemplate); a language
// module gives its captions to the three labels. Nothing when the module
// exports no captions of the supported format.
std::optional<DialogTemplate> LoadDialogTemplate(void* resourceModule);

}  // namespace sondrell::ui
