/*
 * The public header as a host sees it: the exports held as function pointers
 * of the documented shapes, plus a pull callback. Compiled by PluginApi.c and
 * PluginApi.cpp in every language standard a host may use; a prototype that
 * drifts from its documented arguments fails to initialise its slot.
 */
#ifndef SONDRELL_TESTS_ABI_HOST_VIEW_H
#define SONDRELL_TESTS_ABI_HOST_VIEW_H

#include "exports/AbiChecks.h"
#include "sondrell/plugin_api.h"
#include "sondrell/settings_tree.h"  /* the tree a host builds; layout asserted on Windows */

struct SondrellHostView {
    int(SONDRELL_CALL* plugInInfo)(PlugInInfoRecord* info);
    int(SONDRELL_CALL* initialize)(const char* file, const char* section, uint32_t ignored, EffectInstance** out);
    int(SONDRELL_CALL* initializeXml)(XmlSettingsDocument* document, EffectInstance** out);
    int(SONDRELL_CALL* copySettings)(EffectInstance** out, EffectInstance* source);
    void(SONDRELL_CALL* free)(EffectInstance* instance);
    int(SONDRELL_CALL* loadPreset)(const char* file, const char* section, uint32_t ignored, EffectInstance* instance);
    int(SONDRELL_CALL* savePreset)(const char* file, const char* section, uint32_t ignored, EffectInstance* instance);
    int(SONDRELL_CALL* savePresetXml)(XmlSettingsDocument* document, EffectInstance* instance);
    SondrellWindow(SONDRELL_CALL* createSettingsWindow)(SondrellWindow parent, EffectInstance* instance);
    int(SONDRELL_CALL* setStreamCallBack)(StreamCallback callback, uintptr_t context, EffectInstance* instance);
    int(SONDRELL_CALL* openStream)(EffectInstance* instance, const StreamFormat* format);
    uint32_t(SONDRELL_CALL* processStream)(StreamBlock* block, EffectInstance* instance);
    int(SONDRELL_CALL* closeStream)(EffectInstance* instance);
    StreamCallback pull;
};

static uint32_t SONDRELL_CALL SondrellSilentPull(uintptr_t context, StreamBlock* block) {
    uint32_t channel;
    uint32_t i;
    const uint32_t channels = (uint32_t)(block->buffersEnd - block->buffersBegin);
    (void)context;
    for (channel = 0; channel < channels; ++channel) {
        for (i = 0; i < block->count; ++i) block->buffersBegin[channel][i] = 0.0f;
    }
    return block->count;
}

#define SONDRELL_HOST_VIEW_INITIALISER                                                                    \
    {                                                                                                     \
        PlugInInfo, Initialize, InitializeXml, CopySettings, Free, LoadPreset, SavePreset, SavePresetXml, \
            CreateSettingsWindow, SetStreamCallBack, OpenStream, ProcessStream, CloseStream,             \
            SondrellSilentPull                                                                            \
    }

#endif /* SONDRELL_TESTS_ABI_HOST_VIEW_H */
