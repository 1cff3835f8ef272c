// The LV2 face of the voice chains: a mono and a stereo plug-in for every
// sound mode and a live pair for the live mode alone, controls for the five
// preset values and the sound mode, the table's controls in semitones, mix,
// gain and bypass (the core's MixStage), the latency report and the realised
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

#include "controls/Controls.h"
#include "live/LiveVoice.h"
#include "live/MixStage.h"
#include "plugin/StreamEngine.h"
#include "LastMoved.h"
#include "SondrellLv2.h"

namespace sondrell::lv2 {
namespace {

// Samples handed to the chains at a time, whatever the host's block length.
constexpr uint32_t kDefaultChunkSamples = 1024;
constexpr uint32_t kLargestChunkSamples = 8192;

// The value a port holds when it is not connected.
constexpr float kUnconnected[kControlCount] = {0.0f, 0.0f, 25.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 100.0f, 0.0f, 1.0f};

class Plugin {
public:
    Plugin(uint32_t channels, uint32_t sampleRateHz, uint32_t chunkSamples, const LV2_Worker_Schedule* schedule,
           LatencyScope scope)
        : channelCount(channels),
          voice(channels, sampleRateHz, chunkSamples, Alignment::ChainDelay, scope),
          mixStage(channels, sampleRateHz, chunkSamples, voice.LatencySamples()),
          worker(schedule),
          liveOnly(scope == LatencyScope::LiveOnly) {}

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
        pitch.Start(Port(kPitch), Port(kSemitones));
        formant.Start(Port(kTimbre), Port(kFormantSemitones));
        const ControlValues values = ReadControls();
        voice.Reset(ChainSettingsOf(values));
        mixStage.Reset(values);
    }

    void Run(uint32_t count) {
        pitch.Update(Port(kPitch), Port(kSemitones));
        formant.Update(Port(kTimbre), Port(kFormantSemitones));
        const ControlValues values = ReadControls();
        const ChainSettings wanted = ChainSettingsOf(values);
        if (voice.NeedsChange(wanted)) StartChange(wanted);
        mixStage.Target(values);
        bool connected = true;
        for (uint32_t c = 0; c < channelCount; ++c) connected = connected && inputs[c] != nullptr && outputs[c] != nullptr;
        if (connected) Process(count);
        WriteMonitors();
    }

    LV2_Worker_Status Work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle) {
        voice.PrepareChange();
        const uint8_t done = 1;
        return respond(handle, sizeof done, &done);
    }

    void WorkResponse() { voice.ChangeReady(); }

private:
    float Port(uint32_t index) const { return controls[index] != nullptr ? *controls[index] : kUnconnected[index]; }

    // The ports as the core's controls (clamped and defaulted there).
    ControlValues ReadControls() const {
        ControlValues values;
        values[sondrell::Control::Pitch] = pitch.Semitones(Port(kPitchOn) >= 0.5f);
        values[sondrell::Control::Formant] = formant.Semitones(Port(kTimbreOn) >= 0.5f);
        values[sondrell::Control::AdvancedTune] = Port(kAdvancedTune);
        // The live pair sounds the live mode whatever its port says.
        values[sondrell::Control::SoundMode] = liveOnly ? static_cast<float>(kQualityLive) : Port(kQuality);
        values[sondrell::Control::Mix] = Port(kMix);
        values[sondrell::Control::OutputGain] = Port(kGain);
        const float enabled = Port(kEnabled);
        values[sondrell::Control::Bypass] = std::isnan(enabled) || enabled >= 0.5f ? 0.0f : 1.0f;
        return values;
    }

    // In pieces of the chunk: the dry signal is kept before the chains write
    // an output that may share the input's buffer.
    void Process(uint32_t count) {
        const uint32_t chunk = mixStage.ChunkSamples();
        for (uint32_t offset = 0; offset < count;) {
            const uint32_t n = std::min(chunk, count - offset);
            const float* in[kMaxChannels];
            float* out[kMaxChannels];
            for (uint32_t c = 0; c < channelCount; ++c) {
                in[c] = inputs[c] + offset;
                out[c] = outputs[c] + offset;
            }
            mixStage.KeepDry(in, n, voice.LatencySamples());
            voice.Process(in, out, n);
            mixStage.Mix(out, n);
            offset += n;
        }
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
    MixStage mixStage;
    const LV2_Worker_Schedule* worker;
    bool liveOnly;
    LastMoved pitch, formant;
    const float* inputs[kMaxChannels] = {};
    float* outputs[kMaxChannels] = {};
    const float* controls[kControlCount] = {};
    float* monitors[kMonitorCount] = {};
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
