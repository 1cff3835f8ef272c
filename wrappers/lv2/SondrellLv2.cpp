// The LV2 face of the voice chains: a mono and a stereo plug-in for every
// sound mode and a live pair for the live mode alone, controls for the five
// preset values and the sound mode, the latency report and the realised
// factors.
//
// run() allocates nothing, takes no lock and makes no system call: a settings
// change is prepared by the host's worker (LV2 Worker) and crossfaded in.
// Without a worker (offline hosts such as lv2apply) the same preparation runs
// inside run(), which is then not real-time safe, by necessity.

#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "plugin/LiveVoice.h"
#include "SondrellLv2.h"

namespace sondrell::lv2 {
namespace {

// Samples handed to the chains at a time, whatever the host's block length.
constexpr uint32_t kDefaultChunkSamples = 1024;
constexpr uint32_t kLargestChunkSamples = 8192;

struct ControlRange {
    float minimum, maximum, fallback;
};
constexpr ControlRange kControlRanges[kControlCount] = {
    {-100.0f, 100.0f, 0.0f},  // pitch
    {-100.0f, 100.0f, 0.0f},  // timbre
    {0.0f, 100.0f, 25.0f},    // advanced tune
    {0.0f, 1.0f, 1.0f},       // pitch on
    {0.0f, 1.0f, 1.0f},       // timbre on
    {0.0f, 3.0f, 0.0f},       // quality: faithful, clean, clean keeping the formants, live
};
// The live pair's quality port holds the live mode alone.
constexpr ControlRange kLiveQualityRange = {3.0f, 3.0f, 3.0f};

class Plugin {
public:
    Plugin(uint32_t channels, uint32_t sampleRateHz, uint32_t chunkSamples, const LV2_Worker_Schedule* schedule,
           LatencyScope scope)
        : channelCount(channels),
          voice(channels, sampleRateHz, chunkSamples, Alignment::ChainDelay, scope),
          worker(schedule),
          qualityRange(scope == LatencyScope::LiveOnly ? kLiveQualityRange : kControlRanges[kQuality]) {}

    void Connect(uint32_t port, void* data) {
        if (port < channelCount) {
            inputs[port] = static_cast<const float*>(data);
            return;
        }
        if (port < 2 * channelCount) {
            outputs[port - channelCount] = static_cast<float*>(data);
            return;
        }
        for (uint32_t i = 0; i < kControlCount; ++i)
            if (port == ControlPort(channelCount, static_cast<Control>(i))) controls[i] = static_cast<const float*>(data);
        for (uint32_t i = 0; i < kMonitorCount; ++i)
            if (port == MonitorPort(channelCount, static_cast<Monitor>(i))) monitors[i] = static_cast<float*>(data);
    }

    void Activate() {
        // Ports connected by now give the first settings, so the stream
        // starts on them rather than fading over from the defaults.
        voice.Reset(SettingsOf(ReadControls()));
    }

    void Run(uint32_t count) {
        const ChainSettings wanted = SettingsOf(ReadControls());
        if (voice.NeedsChange(wanted)) StartChange(wanted);
        bool connected = true;
        for (uint32_t c = 0; c < channelCount; ++c) connected = connected && inputs[c] != nullptr && outputs[c] != nullptr;
        if (connected) voice.Process(inputs, outputs, count);
        WriteMonitors();
    }

    LV2_Worker_Status Work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle) {
        voice.PrepareChange();
        const uint8_t done = 1;
        return respond(handle, sizeof done, &done);
    }

    void WorkResponse() { voice.ChangeReady(); }

private:
    VoiceControls ReadControls() const {
        float values[kControlCount];
        for (uint32_t i = 0; i < kControlCount; ++i) values[i] = ControlValue(i);
        VoiceControls result;
        result.pitch = static_cast<int32_t>(std::lround(values[kPitch]));
        result.timbre = static_cast<int32_t>(std::lround(values[kTimbre]));
        result.advancedTune = static_cast<int32_t>(std::lround(values[kAdvancedTune]));
        result.pitchOn = values[kPitchOn] >= 0.5f;
        result.timbreOn = values[kTimbreOn] >= 0.5f;
        result.quality = static_cast<int32_t>(std::lround(values[kQuality]));
        return result;
    }

    // The control's value clamped to its range; NaN or unconnected: its default.
    float ControlValue(uint32_t index) const {
        const ControlRange& range = index == kQuality ? qualityRange : kControlRanges[index];
        if (controls[index] == nullptr) return range.fallback;
        const float value = *controls[index];
        if (std::isnan(value)) return range.fallback;
        return std::clamp(value, range.minimum, range.maximum);
    }

    void StartChange(const ChainSettings& wanted) {
        if (worker != nullptr) {
            voice.RequestChange(wanted);
            const uint8_t request = 1;
            if (worker->schedule_work(worker->handle, sizeof request, &request) != LV2_WORKER_SUCCESS) {
                voice.ChangeFailed();  // the next run asks again
            }
            return;
        }
        // No worker: an offline host.
        voice.ChangeOnThisThread(wanted);
    }

    void WriteMonitors() {
        const ChainSettings& heard = voice.Heard();
        const float values[kMonitorCount] = {static_cast<float>(voice.LatencySamples()), heard.pitchFactor,
                                             heard.timbreFactor};
        for (uint32_t i = 0; i < kMonitorCount; ++i)
            if (monitors[i] != nullptr) *monitors[i] = values[i];
    }

    uint32_t channelCount;
    LiveVoice voice;
    const LV2_Worker_Schedule* worker;
    const float* inputs[kMaxChannels] = {};
    float* outputs[kMaxChannels] = {};
    const float* controls[kControlCount] = {};
    float* monitors[kMonitorCount] = {};
    ControlRange qualityRange;
};

uint32_t ChunkFromOptions(const LV2_Options_Option* options, const LV2_URID_Map* map) {
    if (options == nullptr || map == nullptr) return kDefaultChunkSamples;
    const LV2_URID maxBlock = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID intType = map->map(map->handle, "http://lv2plug.in/ns/ext/atom#Int");
    for (const LV2_Options_Option* option = options; option->key != 0; ++option) {
        if (option->key == maxBlock && option->type == intType && option->size == sizeof(int32_t) &&
            option->value != nullptr) {
            const int32_t length = *static_cast<const int32_t*>(option->value);
            // Blocks of the host's largest length go through in one piece.
            if (length > 0) return std::min<uint32_t>(static_cast<uint32_t>(length), kLargestChunkSamples);
        }
    }
    return kDefaultChunkSamples;
}

template <PluginKind Kind>
LV2_Handle Instantiate(const LV2_Descriptor*, double sampleRateHz, const char*, const LV2_Feature* const* features) {
    if (!LiveVoice::RateSupported(sampleRateHz)) return nullptr;
    const LV2_Worker_Schedule* schedule = nullptr;
    const LV2_Options_Option* options = nullptr;
    const LV2_URID_Map* map = nullptr;
    for (const LV2_Feature* const* feature = features; feature != nullptr && *feature != nullptr; ++feature) {
        const char* uri = (*feature)->URI;
        if (std::strcmp(uri, LV2_WORKER__schedule) == 0) schedule = static_cast<const LV2_Worker_Schedule*>((*feature)->data);
        if (std::strcmp(uri, LV2_OPTIONS__options) == 0) options = static_cast<const LV2_Options_Option*>((*feature)->data);
        if (std::strcmp(uri, LV2_URID__map) == 0) map = static_cast<const LV2_URID_Map*>((*feature)->data);
    }
    try {
        return new Plugin(ChannelsOf(Kind), static_cast<uint32_t>(sampleRateHz), ChunkFromOptions(options, map), schedule,
                          IsLive(Kind) ? LatencyScope::LiveOnly : LatencyScope::AllModes);
    } catch (const std::exception&) {
        return nullptr;  // out of memory: the host sees a failed instantiation
    }
}

Plugin* Of(LV2_Handle handle) { return static_cast<Plugin*>(handle); }

void ConnectPort(LV2_Handle handle, uint32_t port, void* data) { Of(handle)->Connect(port, data); }
void Activate(LV2_Handle handle) { Of(handle)->Activate(); }
void Run(LV2_Handle handle, uint32_t count) { Of(handle)->Run(count); }
void Cleanup(LV2_Handle handle) { delete Of(handle); }

LV2_Worker_Status Work(LV2_Handle handle, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle respondHandle,
                       uint32_t, const void*) {
    return Of(handle)->Work(respond, respondHandle);
}
LV2_Worker_Status WorkResponse(LV2_Handle handle, uint32_t, const void*) {
    Of(handle)->WorkResponse();
    return LV2_WORKER_SUCCESS;
}

const LV2_Worker_Interface kWorkerInterface = {Work, WorkResponse, nullptr};

const void* ExtensionData(const char* uri) {
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &kWorkerInterface;
    return nullptr;
}

const LV2_Descriptor kDescriptors[kPluginKindCount] = {
    {kMonoUri, Instantiate<kMono>, ConnectPort, Activate, Run, nullptr, Cleanup, ExtensionData},
    {kStereoUri, Instantiate<kStereo>, ConnectPort, Activate, Run, nullptr, Cleanup, ExtensionData},
    {kLiveMonoUri, Instantiate<kLiveMono>, ConnectPort, Activate, Run, nullptr, Cleanup, ExtensionData},
    {kLiveStereoUri, Instantiate<kLiveStereo>, ConnectPort, Activate, Run, nullptr, Cleanup, ExtensionData},
};

}  // namespace

const LV2_Descriptor* Descriptor(uint32_t index) {
    return index < kPluginKindCount ? &kDescriptors[index] : nullptr;
}

}  // namespace sondrell::lv2
