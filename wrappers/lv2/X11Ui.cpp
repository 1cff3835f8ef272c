// The plug-ins' window in LV2 hosts (ui:X11UI): DPF's LV2 UI of the DPF
// plug-ins' window (wrappers/dpf/SondrellUI.cpp), with the host's port
// indices translated both ways. DPF numbers an LV2 UI's ports as its own
// plug-in's (the audio ports, its latency and event ports, then the
// parameters in the order of controls/Controls.h); the bundle's plug-ins keep
// the order of their first release, so each parameter is mapped to its port
// here: pitch and formant to the semitone ports (the module's amounts show
// as their semitones when they were moved last, as the plug-in hears them:
// LastMoved.h), the bypass to lv2:enabled the other way
// round, the latency in samples to ms. DPF's state messages have no port
// here and are dropped; the level meters have no port and stay at rest.

// DPF's LV2 UI in this file, its entry point renamed: this file's is the
// host's.
#define lv2ui_descriptor SondrellDpfLv2UiDescriptor
#include "DistrhoUIMain.cpp"
#undef lv2ui_descriptor

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <tuple>

#include "LastMoved.h"
#include "SondrellLv2.h"
#include "SondrellPlugin.h"
#include "controls/Controls.h"

namespace sondrell::lv2 {
namespace {

const LV2UI_Descriptor& Dpf() { return DISTRHO::sLv2UiDescriptor; }

// DPF's index of its first parameter for an LV2 build of DistrhoPluginInfo.h
// (as DistrhoPluginInternal.hpp counts: audio ports, latency, event ports).
constexpr uint32_t kDpfParameterOffset = DISTRHO_PLUGIN_NUM_INPUTS + DISTRHO_PLUGIN_NUM_OUTPUTS +
                                         (DISTRHO_PLUGIN_WANT_LATENCY ? 1 : 0) + (DISTRHO_PLUGIN_WANT_STATE ? 2 : 0);
constexpr uint32_t kNoPort = UINT32_MAX;

// The port of each DPF parameter (controls/Controls.h's order, then the
// DPF plug-in's monitors).
constexpr uint32_t kPortOfParameter[dpf::kParameterCount] = {
    kSemitones, kFormantSemitones, kAdvancedTune, kQuality, kMix, kGain, kEnabled, kNoPort, kNoPort, kNoPort,
};
static_assert(static_cast<uint32_t>(sondrell::Control::Bypass) == 6 && dpf::kLatencyMs == 7, "the table's order");

struct Window {
    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    uint32_t channels;
    double sampleRateHz;
    LV2UI_Handle dpf;
    // As the plug-in decides between the amounts and the semitones (shown
    // whatever the switches pitch_on and timbre_on say, so that a knob never
    // jumps back while it is dragged).
    LastMoved pitch, formant;
};

void Write(LV2UI_Controller controller, uint32_t index, uint32_t size, uint32_t format, const void* buffer) {
    auto* window = static_cast<Window*>(controller);
    if (format != 0 || size != sizeof(float) || index < kDpfParameterOffset) return;
    const uint32_t parameter = index - kDpfParameterOffset;
    if (parameter >= dpf::kParameterCount || kPortOfParameter[parameter] == kNoPort) return;
    float value;
    std::memcpy(&value, buffer, sizeof value);
    if (kPortOfParameter[parameter] == kEnabled) value = value >= 0.5f ? 0.0f : 1.0f;
    if (kPortOfParameter[parameter] == kSemitones) window->pitch.Update(window->pitch.Amount(), value);
    if (kPortOfParameter[parameter] == kFormantSemitones) window->formant.Update(window->formant.Amount(), value);
    window->write(window->controller, ControlPort(window->channels, static_cast<Control>(kPortOfParameter[parameter])),
                  sizeof value, 0, &value);
}

void Tell(const Window& window, uint32_t parameter, float value) {
    Dpf().port_event(window.dpf, kDpfParameterOffset + parameter, sizeof value, 0, &value);
}

void PortEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
    auto* window = static_cast<Window*>(handle);
    if (format != 0 || size != sizeof(float)) return;
    float value;
    std::memcpy(&value, buffer, sizeof value);
    if (port == MonitorPort(window->channels, kLatency)) {
        Tell(*window, dpf::kLatencyMs, static_cast<float>(1000.0 * value / window->sampleRateHz));
        return;
    }
    // Pitch and formant: the amount or the semitones, whichever was moved last.
    for (const auto& [setting, amountPort, semitonesPort, control] :
         {std::tuple{&window->pitch, kPitch, kSemitones, sondrell::Control::Pitch},
          std::tuple{&window->formant, kTimbre, kFormantSemitones, sondrell::Control::Formant}}) {
        if (port == ControlPort(window->channels, amountPort)) {
            setting->Update(value, setting->SemitonesPort());
        } else if (port == ControlPort(window->channels, semitonesPort)) {
            setting->Update(setting->Amount(), value);
        } else {
            continue;
        }
        Tell(*window, static_cast<uint32_t>(control), setting->Semitones());
        return;
    }
    for (uint32_t parameter = 0; parameter < dpf::kParameterCount; ++parameter) {
        if (kPortOfParameter[parameter] == kNoPort ||
            port != ControlPort(window->channels, static_cast<Control>(kPortOfParameter[parameter])))
            continue;
        Tell(*window, parameter, kPortOfParameter[parameter] == kEnabled ? (value >= 0.5f ? 0.0f : 1.0f) : value);
    }
}

double SampleRateOf(const LV2_Feature* const* features) {
    const LV2_URID_Map* map = nullptr;
    const LV2_Options_Option* options = nullptr;
    for (const LV2_Feature* const* feature = features; feature != nullptr && *feature != nullptr; ++feature) {
        if (std::strcmp((*feature)->URI, LV2_URID__map) == 0) map = static_cast<const LV2_URID_Map*>((*feature)->data);
        if (std::strcmp((*feature)->URI, LV2_OPTIONS__options) == 0)
            options = static_cast<const LV2_Options_Option*>((*feature)->data);
    }
    if (map == nullptr || options == nullptr) return 48000.0;
    const LV2_URID rate = map->map(map->handle, LV2_PARAMETERS__sampleRate);
    const LV2_URID floatType = map->map(map->handle, LV2_ATOM__Float);
    for (const LV2_Options_Option* option = options; option->key != 0; ++option)
        if (option->key == rate && option->type == floatType && option->value != nullptr)
            return std::max(1.0, static_cast<double>(*static_cast<const float*>(option->value)));
    return 48000.0;
}

LV2UI_Handle Instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char* bundlePath,
                         LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                         const LV2_Feature* const* features) {
    constexpr const char* kUris[kPluginKindCount] = {kMonoUri, kStereoUri, kLiveMonoUri, kLiveStereoUri};
    uint32_t channels = 0;
    for (uint32_t kind = 0; kind < kPluginKindCount; ++kind)
        if (pluginUri != nullptr && std::strcmp(pluginUri, kUris[kind]) == 0)
            channels = ChannelsOf(static_cast<PluginKind>(kind));
    if (channels == 0) return nullptr;
    auto* window = new (std::nothrow) Window{write, controller, channels, SampleRateOf(features), nullptr, {}, {}};
    if (window == nullptr) return nullptr;
    window->dpf = Dpf().instantiate(&Dpf(), DISTRHO_PLUGIN_URI, bundlePath, Write, window, widget, features);
    if (window->dpf == nullptr) {
        delete window;
        return nullptr;
    }
    return window;
}

void Cleanup(LV2UI_Handle handle) {
    auto* window = static_cast<Window*>(handle);
    Dpf().cleanup(window->dpf);
    delete window;
}

// DPF's interfaces, called with DPF's handle.
LV2UI_Handle DpfOf(LV2UI_Handle handle) { return static_cast<Window*>(handle)->dpf; }
const void* DpfExtension(const char* uri) { return Dpf().extension_data(uri); }
int Idle(LV2UI_Handle handle) {
    return static_cast<const LV2UI_Idle_Interface*>(DpfExtension(LV2_UI__idleInterface))->idle(DpfOf(handle));
}
int Show(LV2UI_Handle handle) {
    return static_cast<const LV2UI_Show_Interface*>(DpfExtension(LV2_UI__showInterface))->show(DpfOf(handle));
}
int Hide(LV2UI_Handle handle) {
    return static_cast<const LV2UI_Show_Interface*>(DpfExtension(LV2_UI__showInterface))->hide(DpfOf(handle));
}
uint32_t GetOptions(LV2UI_Handle handle, LV2_Options_Option* options) {
    return static_cast<const LV2_Options_Interface*>(DpfExtension(LV2_OPTIONS__interface))->get(DpfOf(handle), options);
}
uint32_t SetOptions(LV2UI_Handle handle, const LV2_Options_Option* options) {
    return static_cast<const LV2_Options_Interface*>(DpfExtension(LV2_OPTIONS__interface))->set(DpfOf(handle), options);
}

const void* ExtensionData(const char* uri) {
    static const LV2UI_Idle_Interface idle = {Idle};
    static const LV2UI_Show_Interface show = {Show, Hide};
    static const LV2_Options_Interface options = {GetOptions, SetOptions};
    if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &idle;
    if (std::strcmp(uri, LV2_UI__showInterface) == 0) return &show;
    if (std::strcmp(uri, LV2_OPTIONS__interface) == 0) return &options;
    return nullptr;
}

const LV2UI_Descriptor kDescriptor = {SONDRELL_LV2_URI "/ui", Instantiate, Cleanup, PortEvent, ExtensionData};

}  // namespace
}  // namespace sondrell::lv2

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return index == 0 ? &sondrell::lv2::kDescriptor : nullptr;
}
