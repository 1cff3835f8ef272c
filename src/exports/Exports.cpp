// The thirteen exported functions. Each runs its body through Guarded: the
// module state is current for the call, and no C++ exception crosses into the
// host (on either system); whatever throws inside (an allocation failure, a
// failure of the XML DOM component) ends in the function's failure result, and
// a creating function leaves *out untouched.

#include <memory>
#include <new>

#include "platform/ModuleState.h"
#include "exports/AbiChecks.h"
#include "plugin/EffectInstance.h"
#include "plugin/Presets.h"
#include "plugin/StreamEngine.h"
#include "sondrell/plugin_api.h"
#include "ui/SettingsWindow.h"

namespace {

const char kEffectName[] = "Voice Vantrel";
const char kVendorName[] = "Quorbin Ltd (CY)";

// Runs body with this module's state current and returns its result; when
// anything is thrown, returns what failure gives instead (failure itself
// must not throw).
template <class Body, class Failure>
auto Guarded(Body body, Failure failure) noexcept -> decltype(body()) {
    sondrell::platform::ScopedModuleState moduleState;
    try {
        return body();
    } catch (...) {
        return failure();
    }
}

// A new instance that setUp prepares, handed to *out: 1; 0 with *out
// untouched when anything throws.
template <class SetUp>
int CreateInstance(EffectInstance** out, SetUp setUp) noexcept {
    return Guarded(
        [&] {
            auto instance = std::make_unique<EffectInstance>();
            setUp(*instance);
            *out = instance.release();
            return 1;
        },
        [] { return 0; });
}

}  // namespace

extern "C" {

SONDRELL_EXPORT int SONDRELL_CALL PlugInInfo(PlugInInfoRecord* info) {
    return Guarded(
        [&] {
            if (info->recordSize != sizeof(PlugInInfoRecord)) return 0;
            info->reserved0 = 0;
            info->effectName = kEffectName;
            info->vendorName = kVendorName;
            info->version = 0x00040000u;
            info->flags = 1;
            return 1;
        },
        [] { return 0; });
}

SONDRELL_EXPORT int SONDRELL_CALL Initialize(const char* file, const char* section, uint32_t ignored,
                                             EffectInstance** out) {
    return CreateInstance(out, [&](EffectInstance& instance) {
        sondrell::LoadPresetFile(file, section, ignored, instance);
    });
}

SONDRELL_EXPORT int SONDRELL_CALL InitializeXml(XmlSettingsDocument* document, EffectInstance** out) {
    return CreateInstance(out, [&](EffectInstance& instance) { sondrell::LoadPresetXml(document, instance); });
}

SONDRELL_EXPORT int SONDRELL_CALL CopySettings(EffectInstance** out, EffectInstance* source) {
    return CreateInstance(out, [&](EffectInstance& instance) {
        instance.streamCallback = source->streamCallback;
        instance.callbackContext = source->callbackContext;
        instance.Pitch = source->Pitch;
        instance.Timbre = source->Timbre;
        instance.Adv = source->Adv;
        instance.PitchOn = source->PitchOn;
        instance.TimbreOn = source->TimbreOn;
        instance.Quality = source->Quality;
    });
}

SONDRELL_EXPORT void SONDRELL_CALL Free(EffectInstance* instance) {
    Guarded([&] { delete instance; }, [] {});
}

// LoadPreset reports success whatever happens inside; SavePreset reports
// whether the section was written.
SONDRELL_EXPORT int SONDRELL_CALL LoadPreset(const char* file, const char* section, uint32_t ignored,
                                             EffectInstance* instance) {
    return Guarded(
        [&] {
            sondrell::LoadPresetFile(file, section, ignored, *instance);
            return 1;
        },
        [] { return 1; });
}

SONDRELL_EXPORT int SONDRELL_CALL SavePreset(const char* file, const char* section, uint32_t ignored,
                                             EffectInstance* instance) {
    return Guarded([&] { return sondrell::SavePresetFile(file, section, ignored, *instance) ? 1 : 0; },
                   [] { return 0; });
}

SONDRELL_EXPORT int SONDRELL_CALL SavePresetXml(XmlSettingsDocument* document, EffectInstance* instance) {
    return Guarded([&] { return sondrell::SavePresetXmlDocument(document, *instance); }, [] { return 0; });
}

SONDRELL_EXPORT SondrellWindow SONDRELL_CALL CreateSettingsWindow(SondrellWindow parent, EffectInstance* instance) {
    return Guarded([&] { return sondrell::CreateSettingsWindowFor(parent, *instance); },
                   []() -> SondrellWindow { return nullptr; });
}

SONDRELL_EXPORT int SONDRELL_CALL SetStreamCallBack(StreamCallback callback, uintptr_t context,
                                                    EffectInstance* instance) {
    return Guarded(
        [&] {
            sondrell::StreamSetCallBack(*instance, callback, context);
            return 1;
        },
        [] { return 0; });
}

SONDRELL_EXPORT int SONDRELL_CALL OpenStream(EffectInstance* instance, const StreamFormat* format) {
    return Guarded([&] { return sondrell::StreamOpen(*instance, *format); },
                   [&] {
                       sondrell::StreamClose(*instance);  // out of memory: open nothing rather than half a stream
                       return -1;
                   });
}

SONDRELL_EXPORT uint32_t SONDRELL_CALL ProcessStream(StreamBlock* block, EffectInstance* instance) {
    return Guarded([&] { return sondrell::StreamProcess(*instance, *block); },
                   [&] {
                       // Only the first call allocates (its priming block); without it the
                       // stream cannot start, so it delivers nothing.
                       block->produced = 0;
                       return uint32_t{0};
                   });
}

SONDRELL_EXPORT int SONDRELL_CALL CloseStream(EffectInstance* instance) {
    return Guarded(
        [&] {
            sondrell::StreamClose(*instance);
            return 1;
        },
        [] { return 0; });
}

}  // extern "C"
