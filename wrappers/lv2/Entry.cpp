// The one symbol an LV2 host looks up in the plug-in's shared object.
#include "SondrellLv2.h"

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return sondrell::lv2::Descriptor(index);
}
