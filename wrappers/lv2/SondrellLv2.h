#pragma once
// URIs and port layout of the plug-ins, shared by the plug-in, its data files
// and its tests. The URIs are stable: hosts store them in sessions.
//
// Two pairs over the same ports: mono and stereo serve every sound mode at
// the longest delay of any; the live pair serves the live mode alone, at its
// own short delay (its quality port holds the live mode only).

#include <lv2/core/lv2.h>

#include <cstdint>

namespace sondrell::lv2 {

#define SONDRELL_LV2_URI "https://sondrell.example/lv2/voice-vantrel"
constexpr const char* kMonoUri = SONDRELL_LV2_URI "/mono";
constexpr const char* kStereoUri = SONDRELL_LV2_URI "/stereo";
constexpr const char* kLiveMonoUri = SONDRELL_LV2_URI "/live-mono";
constexpr const char* kLiveStereoUri = SONDRELL_LV2_URI "/live-stereo";

constexpr uint32_t kMaxChannels = 2;

// Ports: the audio inputs, the audio outputs (one per channel each), the five
// preset controls, the read-only monitors, the sound mode, then the controls
// of the core's table that the others lack (pitch and formant in semitones,
// mix, gain, the host's bypass as lv2:enabled). Ports added later go last, so
// that the indices a host stored keep their meaning.
enum Control : uint32_t {
    kPitch,
    kTimbre,
    kAdvancedTune,
    kPitchOn,
    kTimbreOn,
    kQuality,
    kSemitones,
    kFormantSemitones,
    kMix,
    kGain,
    kEnabled,
    kControlCount
};
enum Monitor : uint32_t { kLatency, kPitchFactor, kTimbreFactor, kMonitorCount };

// The module's preset keys: the first six controls.
constexpr uint32_t kPresetKeyCount = kSemitones;

// The controls that come before the monitors.
constexpr uint32_t kLeadingControls = kQuality;

constexpr uint32_t ControlPort(uint32_t channels, Control control) {
    return 2 * channels + control + (control < kLeadingControls ? 0u : uint32_t{kMonitorCount});
}
constexpr uint32_t MonitorPort(uint32_t channels, Monitor monitor) { return 2 * channels + kLeadingControls + monitor; }
constexpr uint32_t PortCount(uint32_t channels) { return 2 * channels + kControlCount + kMonitorCount; }

// The descriptors in lv2_descriptor's order.
enum PluginKind : uint32_t { kMono, kStereo, kLiveMono, kLiveStereo, kPluginKindCount };
constexpr uint32_t ChannelsOf(PluginKind kind) { return kind == kMono || kind == kLiveMono ? 1u : 2u; }
constexpr bool IsLive(PluginKind kind) { return kind == kLiveMono || kind == kLiveStereo; }

// By PluginKind, then null.
const LV2_Descriptor* Descriptor(uint32_t index);

}  // namespace sondrell::lv2
