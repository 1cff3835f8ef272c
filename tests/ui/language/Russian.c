/* A language module for the tests: the labels in Russian. */
#include "sondrell/language_module.h"

SONDRELL_LANGUAGE_EXPORT const SondrellDialogCaptions SondrellLanguageCaptions = {
    SONDRELL_LANGUAGE_FORMAT, "Высота", "Тембр", "Тонкая настройка"};
