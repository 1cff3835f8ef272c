// A stand-in for the module that passes its input through unchanged and
// records the largest sample it was given: the command's scaling seen from
// the module's side. It writes the peak (decimal) to the file named by
// SONDRELL_PROBE_FILE when the stream closes.

#define SONDRELL_BUILDING_MODULE
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "sondrell/plugin_api.h"

// Exports the module's C interface over a heap instance that Initialize creates, directly or
// through its two wrappers, and Free deletes. SetStreamCallBack stores the source of samples and
// has to come before the first ProcessStream. OpenStream clears the peak, each ProcessStream pulls
// one block from the callback and measures it, and CloseStream writes the result.
struct EffectInstance {
    StreamCallback callback = nullptr;
    uintptr_t context = 0;
    double peak = 0.0;
    bool ended = false;
};

extern "C" {

SONDRELL_EXPORT int PlugInInfo(PlugInInfoRecord* info) {
    info->effectName = "Scale probe";
    info->vendorName = "tests";
    info->version = 1;
    info->flags = 1;
    return 1;
}
SONDRELL_EXPORT int Initialize(const char*, const char*, uint32_t, EffectInstance** out) {
    *out = new EffectInstance;
    return 1;
}
SONDRELL_EXPORT int InitializeXml(XmlSettingsDocument*, EffectInstance** out) { return Initialize("", "", 0, out); }
SONDRELL_EXPORT int CopySettings(EffectInstance** out, EffectInstance*) { return Initialize("", "", 0, out); }
SONDRELL_EXPORT void Free(EffectInstance* instance) { delete instance; }
SONDRELL_EXPORT int LoadPreset(const char*, const char*, uint32_t, EffectInstance*) { return 1; }
SONDRELL_EXPORT int SavePreset(const char*, const char*, uint32_t, EffectInstance*) { return 1; }
SONDRELL_EXPORT int SavePresetXml(XmlSettingsDocument*, EffectInstance*) { return 1; }
SONDRELL_EXPORT SondrellWindow CreateSettingsWindow(SondrellWindow, EffectInstance*) { return nullptr; }
SONDRELL_EXPORT int SetStreamCallBack(StreamCallback callback, uintptr_t context, EffectInstance* instance) {
    instance->callback = callback;
    instance->context = context;
    return 1;
}
SONDRELL_EXPORT int OpenStream(EffectInstance* instance, const StreamFormat*) {
    // Starts each stream afresh, while the callback and its context stay set.
    instance->peak = 0.0;
    instance->ended = false;
    return 0;
}
SONDRELL_EXPORT uint32_t ProcessStream(StreamBlock* block, EffectInstance* instance) {
    // Once the source has run out it is not called again.
    if (instance->ended) return 0;
    const uint32_t got = instance->callback(instance->context, block);
    // A short block marks the end: 100 samples for a count of 512 end the stream, but those 100
    // are still measured and returned.
    instance->ended = got < block->count;
    // The callback fills the block's own buffers, so passing the sound through needs no copy. Only
    // the first got samples of each channel are valid.
    for (float** buffer = block->buffersBegin; buffer != block->buffersEnd; ++buffer)
        for (uint32_t i = 0; i < got; ++i) instance->peak = std::fmax(instance->peak, std::fabs((*buffer)[i]));
    block->produced = got;
    return got;
}
SONDRELL_EXPORT int CloseStream(EffectInstance* instance) {
    if (const char* path = std::getenv("SONDRELL_PROBE_FILE")) {
        if (std::FILE* file = std::fopen(path, "w")) {
            // Nine significant digits are enough to tell neighbouring float values apart.
            std::fprintf(file, "%.9g\n", instance->peak);
            std::fclose(file);
        }
    }
    return 1;
}

}  // extern "C"
