// The thirteen exported functions. Each makes the module state current for the
// call, and none lets a C++ exception cross into the host: an allocation
// failure makes a creating function return 0 with *out untouched.

#include <memory>
#include <new>

#include "platform/ModuleState.h"
#include "plugin/AbiChecks.h"
#include "plugin/EffectInstance.h"
#include "plugin/Presets.h"
#include "plugin/StreamEngine.h"
#include "sondrell/plugin_api.h"
#include "ui/SettingsWindow.h"

namespace {

const char kEffectName[] = "Voice Vantrel";
const char kVendorName[] = "Quorbin Ltd (CY)";

}  // namespace

extern "C" {

// The caller must set recordSize first: on a mismatch nothing is written, so a record of another
// layout is never overrun.
SONDRELL_EXPORT int SONDRELL_CALL PlugInInfo(PlugInInfoRecord* info) {
    sondrell::platform::ScopedModuleState moduleState;
    if (info->recordSize != sizeof(PlugInInfoRecord)) return 0;
    info->reserved0 = 0;
    // Both names point at static arrays of the module, so the host must not free them or use them
    // after unloading it.
    info->effectName = kEffectName;
    info->vendorName = kVendorName;
    info->version = 0x00040000u;
    info->flags = 1;
    return 1;
}

SONDRELL_EXPORT int SONDRELL_CALL Initialize(const char* file, const char* section, uint32_t ignored,
                                             EffectInstance** out) {
    sondrell::platform::ScopedModuleState moduleState;
    try {
        // Owned here until loading is done: if the load throws, the instance is freed and the host
        // gets no pointer to it.
        auto instance = std::make_unique<EffectInstance>();
        // A null file still gives a usable instance, with the values of construction.
        sondrell::LoadPresetFile(file, section, ignored, *instance);
        *out = instance.release();
        return 1;
    } catch (...) {
        return 0;
    }
}

SONDRELL_EXPORT int SONDRELL_CALL InitializeXml(XmlSettingsDocument* document, EffectInstance** out) {
    sondrell::platform::ScopedModuleState moduleState;
    try {
        auto instance = std::make_unique<EffectInstance>();
        // Elements missing from the document take the XML defaults, so Adv becomes 40 here, where
        // a profile file gives 25.
        sondrell::LoadPresetXml(document, *instance);
        *out = instance.release();
        return 1;
    } catch (...) {
        return 0;
    }
}

// Copies the callback with its context and the six preset values only. Chains, priming buffers and
// stream progress stay as constructed, so the copy has no open stream even when the source has
// one.
SONDRELL_EXPORT int SONDRELL_CALL CopySettings(EffectInstance** out, EffectInstance* source) {
    sondrell::platform::ScopedModuleState moduleState;
    try {
        auto instance = std::make_unique<EffectInstance>();
        instance->streamCallback = source->streamCallback;
        instance->callbackContext = source->callbackContext;
        instance->Pitch = source->Pitch;
        instance->Timbre = source->Timbre;
        instance->Adv = source->Adv;
        instance->PitchOn = source->PitchOn;
        instance->TimbreOn = source->TimbreOn;
        instance->Quality = source->Quality;
        *out = instance.release();
        return 1;
    } catch (...) {
        return 0;
    }
}

// Open and kept chains go with the instance through its unique_ptr arrays, so CloseStream need not
// come first; null is accepted, as delete allows it.
SONDRELL_EXPORT void SONDRELL_CALL Free(EffectInstance* instance) {
    sondrell::platform::ScopedModuleState moduleState;
    delete instance;
}

// Returns 1 even when loading fails. The values are stored only after the file has been read, so a
// read that throws leaves the old ones in place. An open stream keeps its settings until the next
// OpenStream.
SONDRELL_EXPORT int SONDRELL_CALL LoadPreset(const char* file, const char* section, uint32_t ignored,
                                             EffectInstance* instance) {
    sondrell::platform::ScopedModuleState moduleState;
    try {
        sondrell::LoadPresetFile(file, section, ignored, *instance);
    } catch (...) {
    }
    return 1;
}

SONDRELL_EXPORT int SONDRELL_CALL SavePreset(const char* file, const char* section, uint32_t ignored,
                                             EffectInstance* instance) {
    sondrell::platform::ScopedModuleState moduleState;
    try {
        // A null file counts as saved and gives 1.
        return sondrell::SavePresetFile(file, section, ignored, *instance) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

SONDRELL_EXPORT int SONDRELL_CALL SavePresetXml(XmlSettingsDocument* document, EffectInstance* instance) {
    sondrell::platform::ScopedModuleState moduleState;
    try {
        return sondrell::SavePresetXmlDocument(document, *instance);
    } catch (...) {
        return 0;
    }
}

SONDRELL_EXPORT SondrellWindow SONDRELL_CALL CreateSettingsWindow(SondrellWindow parent, EffectInstance* instance) {
    sondrell::platform::ScopedModuleState moduleState;
    try {
        return sondrell::CreateSettingsWindowFor(parent, *instance);
    } catch (...) {
        return nullptr;
    }
}

// Needs no try block, as it only assigns two fields. The next pull uses them, even in an open
// stream; a null callback pulls 0 samples, which the engine treats as the end of the input.
SONDRELL_EXPORT int SONDRELL_CALL SetStreamCallBack(StreamCallback callback, uintptr_t context,
                                                    EffectInstance* instance) {
    sondrell::platform::ScopedModuleState moduleState;
    sondrell::StreamSetCallBack(*instance, callback, context);
    return 1;
}

// Here 0 means success: 1 is a bad channel count, 2 a bad sample rate, -1 an exception. A refused
// format returns before the old stream is closed, so that stream stays open.
SONDRELL_EXPORT int SONDRELL_CALL OpenStream(EffectInstance* instance, const StreamFormat* format) {
    sondrell::platform::ScopedModuleState moduleState;
    try {
        return sondrell::StreamOpen(*instance, *format);
    } catch (...) {
        // Chains already set up move to closedChains for a later OpenStream, and ProcessStream
        // then finds no first chain and delivers 0.
        sondrell::StreamClose(*instance);  // out of memory: open nothing rather than half a stream
        return -1;
    }
}

// Returns the samples delivered, fewer than block->count once the tail runs out: with 300 left and
// a count of 512, a draining call returns 300 and the next one 0.
SONDRELL_EXPORT uint32_t SONDRELL_CALL ProcessStream(StreamBlock* block, EffectInstance* instance) {
    sondrell::platform::ScopedModuleState moduleState;
    try {
        return sondrell::StreamProcess(*instance, *block);
    } catch (...) {
        // Only the first call allocates (its priming block); without it the
        // stream cannot start, so it delivers nothing.
        block->produced = 0;
        return 0;
    }
}

// Keeps the chains for reuse instead of freeing them. A second call changes nothing, since empty
// channels leave their kept chain alone.
SONDRELL_EXPORT int SONDRELL_CALL CloseStream(EffectInstance* instance) {
    sondrell::platform::ScopedModuleState moduleState;
    sondrell::StreamClose(*instance);
    return 1;
}

}  // extern "C"
