// sondrell-mic: a "Sondrell voice" virtual microphone as a PipeWire client.
// One filter node with an input port, fed from the default input (or
// --target), and an output port that applications record as the audio
// source "Sondrell voice". Unlike PipeWire 0.3.65's filter-chain module it
// declares its latency: the node's ProcessLatency is the live engine's
// latency, and its ports add it to the graph's latency (the capture latency
// at the output port, the playback latency at the input port), which
// PipeWire passes on to the ports linked downstream, so that a call or a
// recorder can line picture and sound up. (On 0.3.65 a stream keeps no
// ProcessLatency and its ports' latency cannot be set, and a filter's own
// latency algorithm leaves the processing latency out: hence a filter with
// its own latency handling.)
//
// A session manager links streams, not a source's input: the client links
// its input itself, from the first output port of the target node, while
// something records the source, and again whenever the target (or the
// default input) comes back or changes.
// The voice changes live with the node's Props, as the filter chain's does:
//   pw-cli set-param <id> Props '{ params = [ "pitch" 50 "timbre" -20 ] }'
// The audio thread hands a change to a worker thread, which prepares the new
// chains; the audio thread then crossfades to them (LiveVoice's changes).
#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/latency-utils.h>
#include <spa/param/props.h>
#include <spa/pod/parser.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "dsp/AlignedBuffer.h"
#include "controls/Controls.h"
#include "live/LiveVoice.h"

namespace {

using sondrell::AlignedBuffer;
using sondrell::LatencyScope;
using sondrell::LiveVoice;

constexpr uint32_t kChunkSamples = 1024;
// Silence for cycles whose input port is not linked, in pieces of this.
constexpr uint32_t kSilenceSamples = 8192;
struct Options {
    sondrell::VoiceControls controls;
    uint32_t sampleRateHz = 48000;
    std::string target;
    std::string nodeName = "sondrell_voice";
    std::string description = "Sondrell voice";
};

void Usage(FILE* out) {
    std::fputs(
        "usage: sondrell-mic [options]\n"
        "A \"Sondrell voice\" microphone: the default input (or --target) with the voice\n"
        "changed, offered to applications as an audio source that declares its latency.\n"
        "  -p, --pitch N          pitch amount -100..100 (default 0): -100 an octave down,\n"
        "                         100 an octave up\n"
        "  -s, --semitones N      the pitch in semitones (-12..12), to the nearest amount\n"
        "  -t, --timbre N         formant amount -100..100 (default 0)\n"
        "  -a, --advanced-tune N  how much of the spectrum the timbre moves, 0..100 (25)\n"
        "  -q, --quality MODE     live (default: 15 ms at 48000 Hz), faithful, clean,\n"
        "                         formants (clean keeping the formants); the other modes\n"
        "                         all run at their common latency (172 ms at 48000 Hz)\n"
        "  -r, --rate HZ          the graph's rate (48000), which the voice is set up for\n"
        "      --target NODE      the capture node to take (node.name or id; default: the\n"
        "                         session manager's default input)\n"
        "      --name NAME        the source's node.name (sondrell_voice)\n"
        "      --description TEXT the source's name in applications (Sondrell voice)\n"
        "  -h, --help             this text\n"
        "While it runs, change the voice on its node (pw-cli ls Node shows the id):\n"
        "  pw-cli set-param ID Props '{ params = [ \"pitch\" 50 \"timbre\" -20 ] }'\n"
        "(also advanced_tune, pitch_on, timbre_on).\n",
        out);
}

bool ParseInt(const char* text, long minimum, long maximum, int32_t* value) {
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed < minimum || parsed > maximum) return false;
    *value = static_cast<int32_t>(parsed);
    return true;
}

// 0 on success, 1 to stop with success (help), 2 on a usage error.
int Parse(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "-h" || name == "--help") {
            Usage(stdout);
            return 1;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "sondrell-mic: unknown option or missing value: %s\n", name.c_str());
            return 2;
        }
        const char* value = argv[++i];
        bool good = true;
        sondrell::VoiceControls& controls = options->controls;
        if (name == "-p" || name == "--pitch") {
            good = ParseInt(value, -100, 100, &controls.pitch);
        } else if (name == "-s" || name == "--semitones") {
            char* end = nullptr;
            const double semitones = std::strtod(value, &end);
            good = end != value && *end == '\0' && std::fabs(semitones) <= 12.0;
            if (good) controls.pitch = sondrell::NearestAmount(sondrell::FactorOfSemitones(semitones));
        } else if (name == "-t" || name == "--timbre") {
            good = ParseInt(value, -100, 100, &controls.timbre);
        } else if (name == "-a" || name == "--advanced-tune") {
            good = ParseInt(value, 0, 100, &controls.advancedTune);
        } else if (name == "-q" || name == "--quality") {
            const std::string mode = value;
            const char* const modes[] = {"faithful", "clean", "formants", "live"};
            good = false;
            for (int32_t m = 0; m < 4; ++m) {
                if (mode == modes[m] || mode == std::to_string(m)) {
                    controls.quality = m;
                    good = true;
                }
            }
        } else if (name == "-r" || name == "--rate") {
            int32_t rate = 0;
            good = ParseInt(value, 8000, 384000, &rate) && LiveVoice::RateSupported(rate);
            options->sampleRateHz = static_cast<uint32_t>(rate);
        } else if (name == "--target") {
            options->target = value;
        } else if (name == "--name") {
            options->nodeName = value;
        } else if (name == "--description") {
            options->description = value;
        } else {
            std::fprintf(stderr, "sondrell-mic: unknown option %s\n", name.c_str());
            return 2;
        }
        if (!good) {
            std::fprintf(stderr, "sondrell-mic: bad value for %s: %s\n", name.c_str(), value);
            return 2;
        }
    }
    return 0;
}

// The controls in one word, for the audio thread to read whole: each value
// offset into a byte.
uint64_t Pack(const sondrell::VoiceControls& c) {
    const auto byte = [](int32_t value, int shift) { return static_cast<uint64_t>(value + 128) << shift; };
    return byte(c.pitch, 0) | byte(c.timbre, 8) | byte(c.advancedTune, 16) | byte(c.pitchOn ? 1 : 0, 24) |
           byte(c.timbreOn ? 1 : 0, 32) | byte(c.quality, 40);
}
sondrell::VoiceControls Unpack(uint64_t word) {
    const auto value = [word](int shift) { return static_cast<int32_t>((word >> shift) & 0xff) - 128; };
    sondrell::VoiceControls c;
    c.pitch = value(0);
    c.timbre = value(8);
    c.advancedTune = value(16);
    c.pitchOn = value(24) != 0;
    c.timbreOn = value(32) != 0;
    c.quality = value(40);
    return c;
}

// One control of a Props params list ("pitch" or the filter chain's
// "voice:pitch"), clamped to its range; false for a name it does not know.
bool SetControl(sondrell::VoiceControls* controls, const char* name, double value) {
    if (std::strncmp(name, "voice:", 6) == 0) name += 6;
    if (!std::isfinite(value)) return false;
    const auto amount = [value](long minimum, long maximum) {
        return static_cast<int32_t>(std::clamp(std::lround(value), minimum, maximum));
    };
    const std::string key = name;
    if (key == "pitch") {
        controls->pitch = amount(-100, 100);
    } else if (key == "timbre") {
        controls->timbre = amount(-100, 100);
    } else if (key == "advanced_tune") {
        controls->advancedTune = amount(0, 100);
    } else if (key == "pitch_on") {
        controls->pitchOn = value >= 0.5;
    } else if (key == "timbre_on") {
        controls->timbreOn = value >= 0.5;
    } else if (key == "quality") {
        controls->quality = amount(0, 3);
    } else {
        return false;
    }
    return true;
}

struct PortRecord {
    uint32_t nodeId = 0;
    uint32_t index = 0;  // port.id, the port's number on its node
    bool output = false;
};

class VoiceMicrophone {
public:
    VoiceMicrophone(const Options& options, pw_main_loop* loop)
        : mainLoop(loop),
          target(options.target),
          voice(1, options.sampleRateHz, kChunkSamples, sondrell::Alignment::ChainDelay,
                options.controls.quality == 3 ? LatencyScope::LiveOnly : LatencyScope::AllModes),
          silence(kSilenceSamples),
          controls(options.controls),
          wantedControls(Pack(options.controls)) {
        voice.Reset(sondrell::SettingsOf(options.controls));
        worker = std::thread([this] { Work(); });
        context = pw_context_new(pw_main_loop_get_loop(loop), nullptr, 0);
        if (context != nullptr) core = pw_context_connect(context, nullptr, 0);
        if (core == nullptr) return;
        pw_properties* props = pw_properties_new(
            PW_KEY_NODE_NAME, options.nodeName.c_str(), PW_KEY_NODE_DESCRIPTION, options.description.c_str(),
            PW_KEY_MEDIA_NAME, options.description.c_str(), PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY,
            "Filter", PW_KEY_MEDIA_CLASS, "Audio/Source", PW_KEY_MEDIA_ROLE, "DSP",
            // Short periods for live use (5.3 ms at 48000 Hz) where the graph
            // allows them.
            PW_KEY_NODE_LATENCY, "256/48000", nullptr);
        filter = pw_filter_new(core, options.description.c_str(), props);
        if (filter == nullptr) return;
        pw_filter_add_listener(filter, &filterListener, &filterEvents, this);
        inPort = pw_filter_add_port(filter, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
                                    pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME,
                                                      "input_MONO", PW_KEY_AUDIO_CHANNEL, "MONO", nullptr),
                                    nullptr, 0);
        outPort = pw_filter_add_port(filter, PW_DIRECTION_OUTPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
                                     pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME,
                                                       "capture_MONO", PW_KEY_AUDIO_CHANNEL, "MONO", nullptr),
                                     nullptr, 0);
        registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
        pw_registry_add_listener(registry, &registryListener, &registryEvents, this);
    }

    ~VoiceMicrophone() {
        Unlink();
        if (filter != nullptr) pw_filter_disconnect(filter);
        working.store(false, std::memory_order_release);
        worker.join();
        if (metadata != nullptr) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(metadata));
        if (registry != nullptr) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        if (filter != nullptr) pw_filter_destroy(filter);
        if (core != nullptr) pw_core_disconnect(core);
        if (context != nullptr) pw_context_destroy(context);
    }
    VoiceMicrophone(const VoiceMicrophone&) = delete;
    VoiceMicrophone& operator=(const VoiceMicrophone&) = delete;

    uint32_t LatencySamples() const { return voice.LatencySamples(); }

    bool Connect() {
        if (filter == nullptr || inPort == nullptr || outPort == nullptr) return false;
        uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        // The node's processing latency, as PipeWire's nodes declare it.
        spa_process_latency_info latency{};
        latency.rate = static_cast<int32_t>(voice.LatencySamples());
        const spa_pod* params[] = {spa_process_latency_build(&builder, SPA_PARAM_ProcessLatency, &latency)};
        const bool ok = pw_filter_connect(filter,
                                          static_cast<pw_filter_flags>(PW_FILTER_FLAG_RT_PROCESS |
                                                                       PW_FILTER_FLAG_CUSTOM_LATENCY),
                                          params, 1) == 0;
        if (ok) PublishPortLatency();
        return ok;
    }

    // [main] The graph's rate when the voice cannot run at it (0 otherwise).
    uint32_t WrongRateHz() const { return wrongRateHz.load(std::memory_order_relaxed); }

private:
    // [audio] One cycle through the voice. An unlinked input is silence, so
    // that the voice's timing holds.
    static void OnProcess(void* data, spa_io_position* position) {
        auto* self = static_cast<VoiceMicrophone*>(data);
        const uint32_t count = static_cast<uint32_t>(position->clock.duration);
        auto* output = static_cast<float*>(pw_filter_get_dsp_buffer(self->outPort, count));
        if (output == nullptr) return;
        if (position->clock.rate.denom != self->voice.SampleRateHz()) {
            self->wrongRateHz.store(position->clock.rate.denom, std::memory_order_relaxed);
            std::fill(output, output + count, 0.0f);
            return;
        }
        self->FollowControls();
        const auto* input = static_cast<const float*>(pw_filter_get_dsp_buffer(self->inPort, count));
        for (uint32_t done = 0; done < count;) {
            const uint32_t piece = input != nullptr ? count : std::min(count - done, kSilenceSamples);
            const float* inputs[1] = {input != nullptr ? input : self->silence.Data()};
            float* outputs[1] = {output + done};
            self->voice.Process(inputs, outputs, piece);
            done += piece;
        }
    }

    // [main] Each port reports both directions: the output port the latency
    // from upstream plus the voice's, the input port the latency to
    // downstream plus the voice's; the other direction as the graph gave it.
    void PublishPortLatency() {
        spa_latency_info fromUpstream = upstream, toDownstream = downstream;
        spa_process_latency_info processing{};
        processing.rate = static_cast<int32_t>(voice.LatencySamples());
        spa_process_latency_info_add(&processing, &fromUpstream);
        spa_process_latency_info_add(&processing, &toDownstream);
        uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* outParams[] = {spa_latency_build(&builder, SPA_PARAM_Latency, &fromUpstream),
                                      spa_latency_build(&builder, SPA_PARAM_Latency, &downstream)};
        const spa_pod* inParams[] = {spa_latency_build(&builder, SPA_PARAM_Latency, &upstream),
                                     spa_latency_build(&builder, SPA_PARAM_Latency, &toDownstream)};
        pw_filter_update_params(filter, outPort, outParams, 2);
        pw_filter_update_params(filter, inPort, inParams, 2);
    }

    // [main] The graph's latency at a port: upstream's at the input port,
    // downstream's at the output port. PipeWire 0.3.65 also sets the other
    // direction of a port when it links it (to 0), over this client's own
    // value, which is then published again.
    static void OnParamChanged(void* data, void* port, uint32_t id, const spa_pod* param) {
        auto* self = static_cast<VoiceMicrophone*>(data);
        spa_latency_info info{};
        if (id == SPA_PARAM_Props && port == nullptr && param != nullptr) {
            self->OnProps(param);
            return;
        }
        if (id != SPA_PARAM_Latency || param == nullptr || port == nullptr || spa_latency_parse(param, &info) < 0)
            return;
        if (port == self->inPort && info.direction == SPA_DIRECTION_OUTPUT) {
            self->upstream = info;
        } else if (port == self->outPort && info.direction == SPA_DIRECTION_INPUT) {
            self->downstream = info;
        }
        self->PublishPortLatency();
    }

    // [audio] Starts a change to the latest controls, or lets a prepared one in.
    void FollowControls() {
        if (changePrepared.load(std::memory_order_acquire)) {
            changePrepared.store(false, std::memory_order_relaxed);
            voice.ChangeReady();
        }
        if (changeRequested.load(std::memory_order_acquire)) return;
        const uint64_t word = wantedControls.load(std::memory_order_acquire);
        const sondrell::ChainSettings wanted = sondrell::SettingsOf(Unpack(word));
        if (!voice.NeedsChange(wanted)) return;
        voice.RequestChange(wanted);
        requestedControls.store(word, std::memory_order_relaxed);
        changeRequested.store(true, std::memory_order_release);
    }

    // [worker] Prepares each requested change. It polls, so that the audio
    // thread hands a change over without a system call.
    void Work() {
        while (working.load(std::memory_order_acquire)) {
            if (changeRequested.load(std::memory_order_acquire) && !changePrepared.load(std::memory_order_acquire)) {
                voice.PrepareChange();
                changeRequested.store(false, std::memory_order_relaxed);
                changePrepared.store(true, std::memory_order_release);
                const sondrell::ChainSettings next =
                    sondrell::SettingsOf(Unpack(requestedControls.load(std::memory_order_relaxed)));
                std::printf("sondrell-mic: changing to pitch x%.3f, timbre x%.3f\n",
                            static_cast<double>(next.pitchFactor), static_cast<double>(next.timbreFactor));
                std::fflush(stdout);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // [main] New control values from the node's Props: a params list of
    // names and numbers.
    void OnProps(const spa_pod* param) {
        const spa_pod_prop* prop = spa_pod_find_prop(param, nullptr, SPA_PROP_params);
        if (prop == nullptr || !spa_pod_is_struct(&prop->value)) return;
        spa_pod_parser parser;
        spa_pod_frame frame;
        spa_pod_parser_pod(&parser, &prop->value);
        if (spa_pod_parser_push_struct(&parser, &frame) < 0) return;
        bool changed = false;
        for (;;) {
            const char* name = nullptr;
            if (spa_pod_parser_get_string(&parser, &name) < 0) break;
            spa_pod* value = spa_pod_parser_next(&parser);
            if (value == nullptr) break;
            double number = NAN;
            float f = 0.0f;
            int32_t i = 0;
            int64_t l = 0;
            bool b = false;
            if (spa_pod_get_double(value, &number) < 0) {
                if (spa_pod_get_float(value, &f) == 0) number = f;
                else if (spa_pod_get_int(value, &i) == 0) number = i;
                else if (spa_pod_get_long(value, &l) == 0) number = static_cast<double>(l);
                else if (spa_pod_get_bool(value, &b) == 0) number = b ? 1.0 : 0.0;
            }
            changed = SetControl(&controls, name, number) || changed;
        }
        if (changed) wantedControls.store(Pack(controls), std::memory_order_release);
    }

    static void OnStateChanged(void* data, pw_filter_state, pw_filter_state state, const char* error) {
        auto* self = static_cast<VoiceMicrophone*>(data);
        if (state == PW_FILTER_STATE_ERROR) {
            std::fprintf(stderr, "sondrell-mic: %s\n", error != nullptr ? error : "filter error");
            pw_main_loop_quit(self->mainLoop);
        }
        self->TryLink();
    }

    static void OnGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
        auto* self = static_cast<VoiceMicrophone*>(data);
        if (props == nullptr) return;
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
            const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
            if (name != nullptr) self->nodeNames[id] = name;
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
            const char* node = spa_dict_lookup(props, PW_KEY_NODE_ID);
            const char* index = spa_dict_lookup(props, PW_KEY_PORT_ID);
            const char* direction = spa_dict_lookup(props, PW_KEY_PORT_DIRECTION);
            const char* monitor = spa_dict_lookup(props, PW_KEY_PORT_MONITOR);
            if (node == nullptr || index == nullptr || direction == nullptr) return;
            if (monitor != nullptr && std::strcmp(monitor, "true") == 0) return;
            PortRecord port;
            port.nodeId = static_cast<uint32_t>(std::strtoul(node, nullptr, 10));
            port.index = static_cast<uint32_t>(std::strtoul(index, nullptr, 10));
            port.output = std::strcmp(direction, "out") == 0;
            self->ports[id] = port;
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
            const char* from = spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE);
            if (from != nullptr && self->filter != nullptr &&
                std::strtoul(from, nullptr, 10) == pw_filter_get_node_id(self->filter))
                self->consumers.insert(id);
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 && self->metadata == nullptr) {
            const char* name = spa_dict_lookup(props, PW_KEY_METADATA_NAME);
            if (name == nullptr || std::strcmp(name, "default") != 0) return;
            self->metadata = static_cast<pw_metadata*>(
                pw_registry_bind(self->registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
            if (self->metadata != nullptr)
                pw_metadata_add_listener(self->metadata, &self->metadataListener, &self->metadataEvents, self);
        }
        self->TryLink();
    }

    static void OnGlobalRemove(void* data, uint32_t id) {
        auto* self = static_cast<VoiceMicrophone*>(data);
        self->nodeNames.erase(id);
        self->ports.erase(id);
        const bool lastConsumer = self->consumers.erase(id) == 1 && self->consumers.empty();
        if (lastConsumer || id == self->linkedFrom || id == self->linkedTo) self->Unlink();
        self->TryLink();
    }

    // The session manager's default input, as {"name":"..."}.
    static int OnMetadata(void* data, uint32_t subject, const char* key, const char*, const char* value) {
        auto* self = static_cast<VoiceMicrophone*>(data);
        if (subject != PW_ID_CORE || key == nullptr || std::strcmp(key, "default.audio.source") != 0) return 0;
        std::string name;
        const char* start = value != nullptr ? std::strstr(value, "\"name\"") : nullptr;
        if (start != nullptr) start = std::strchr(start + 6, '"');
        const char* end = start != nullptr ? std::strchr(start + 1, '"') : nullptr;
        if (end != nullptr) name.assign(start + 1, end);
        if (name != self->defaultSource) {
            self->defaultSource = name;
            if (self->target.empty()) self->Unlink();
        }
        self->TryLink();
        return 0;
    }

    // The id of the node to take the voice from, or SPA_ID_INVALID.
    uint32_t TargetNode() const {
        const std::string& wanted = target.empty() ? defaultSource : target;
        if (wanted.empty()) return SPA_ID_INVALID;
        for (const auto& [id, name] : nodeNames)
            if (name == wanted || std::to_string(id) == wanted) return id;
        return SPA_ID_INVALID;
    }

    // [main] Links the target's first output port to the input port, once
    // all of them are known and someone records the voice (as a passive
    // node: the microphone runs only then). PipeWire 0.3.65 never feeds an
    // input linked before any output of the node.
    void TryLink() {
        if (link != nullptr || filter == nullptr || consumers.empty()) return;
        const uint32_t self = pw_filter_get_node_id(filter);
        const uint32_t from = TargetNode();
        if (self == SPA_ID_INVALID || from == SPA_ID_INVALID || from == self) return;
        uint32_t outputId = SPA_ID_INVALID, inputId = SPA_ID_INVALID, lowest = UINT32_MAX;
        for (const auto& [id, port] : ports) {
            if (port.nodeId == from && port.output && port.index < lowest) {
                outputId = id;
                lowest = port.index;
            }
            if (port.nodeId == self && !port.output) inputId = id;
        }
        if (outputId == SPA_ID_INVALID || inputId == SPA_ID_INVALID) return;
        pw_properties* props = pw_properties_new(nullptr, nullptr);
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", from);
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", outputId);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", self);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", inputId);
        link = static_cast<pw_proxy*>(
            pw_core_create_object(core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
        pw_properties_free(props);
        linkedFrom = outputId;
        linkedTo = inputId;
    }

    void Unlink() {
        if (link != nullptr) pw_proxy_destroy(link);
        link = nullptr;
    }

    static pw_filter_events MakeFilterEvents() {
        pw_filter_events events{};
        events.version = PW_VERSION_FILTER_EVENTS;
        events.state_changed = OnStateChanged;
        events.process = OnProcess;
        events.param_changed = OnParamChanged;
        return events;
    }
    static pw_registry_events MakeRegistryEvents() {
        pw_registry_events events{};
        events.version = PW_VERSION_REGISTRY_EVENTS;
        events.global = OnGlobal;
        events.global_remove = OnGlobalRemove;
        return events;
    }
    static pw_metadata_events MakeMetadataEvents() {
        pw_metadata_events events{};
        events.version = PW_VERSION_METADATA_EVENTS;
        events.property = OnMetadata;
        return events;
    }

    pw_main_loop* mainLoop;
    std::string target;
    // PipeWire keeps pointers to these.
    const pw_filter_events filterEvents = MakeFilterEvents();
    const pw_registry_events registryEvents = MakeRegistryEvents();
    const pw_metadata_events metadataEvents = MakeMetadataEvents();
    spa_hook filterListener{};
    spa_hook registryListener{};
    spa_hook metadataListener{};
    LiveVoice voice;
    AlignedBuffer<float> silence;
    // A port's latency in the output direction is the capture latency, from
    // the sources upstream; in the input direction the playback latency, to
    // the sinks downstream.
    spa_latency_info upstream = SPA_LATENCY_INFO(SPA_DIRECTION_OUTPUT);
    spa_latency_info downstream = SPA_LATENCY_INFO(SPA_DIRECTION_INPUT);
    std::atomic<uint32_t> wrongRateHz{0};
    sondrell::VoiceControls controls;  // [main] the latest values
    std::atomic<uint64_t> wantedControls;
    std::atomic<uint64_t> requestedControls{0};  // what the worker prepares
    std::atomic<bool> changeRequested{false};
    std::atomic<bool> changePrepared{false};
    std::atomic<bool> working{true};
    std::thread worker;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_filter* filter = nullptr;
    void* inPort = nullptr;
    void* outPort = nullptr;
    pw_registry* registry = nullptr;
    pw_metadata* metadata = nullptr;
    std::map<uint32_t, std::string> nodeNames;
    std::map<uint32_t, PortRecord> ports;
    std::set<uint32_t> consumers;  // the links from the output port
    std::string defaultSource;
    pw_proxy* link = nullptr;
    uint32_t linkedFrom = SPA_ID_INVALID, linkedTo = SPA_ID_INVALID;
};

struct Session {
    pw_main_loop* loop = nullptr;
    VoiceMicrophone* microphone = nullptr;
    int status = 0;
};

void Quit(void* data, int) { pw_main_loop_quit(static_cast<Session*>(data)->loop); }

// The voice is configured for one rate: a graph at another is an error to
// restart with --rate (the output stays silent meanwhile).
void CheckRate(void* data, uint64_t) {
    auto* session = static_cast<Session*>(data);
    const uint32_t graphRateHz = session->microphone->WrongRateHz();
    if (graphRateHz == 0) return;
    std::fprintf(stderr, "sondrell-mic: the graph runs at %u Hz; start with --rate %u\n", graphRateHz, graphRateHz);
    session->status = 1;
    pw_main_loop_quit(session->loop);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    options.controls.quality = 3;
    const int parsed = Parse(argc, argv, &options);
    if (parsed != 0) return parsed == 1 ? 0 : 2;
    pw_init(&argc, &argv);
    Session session;
    session.loop = pw_main_loop_new(nullptr);
    if (session.loop == nullptr) {
        std::fprintf(stderr, "sondrell-mic: cannot create a PipeWire loop\n");
        return 1;
    }
    pw_loop* loop = pw_main_loop_get_loop(session.loop);
    pw_loop_add_signal(loop, SIGINT, Quit, &session);
    pw_loop_add_signal(loop, SIGTERM, Quit, &session);
    {
        auto microphone = std::make_unique<VoiceMicrophone>(options, session.loop);
        session.microphone = microphone.get();
        if (!microphone->Connect()) {
            std::fprintf(stderr, "sondrell-mic: cannot connect to PipeWire\n");
            session.status = 1;
        } else {
            spa_source* timer = pw_loop_add_timer(loop, CheckRate, &session);
            timespec second{1, 0};
            pw_loop_update_timer(loop, timer, &second, &second, false);
            const sondrell::ChainSettings settings = sondrell::SettingsOf(options.controls);
            std::printf("sondrell-mic: \"%s\" (%s), pitch x%.3f, timbre x%.3f, latency %u samples at %u Hz\n",
                        options.description.c_str(), options.nodeName.c_str(), static_cast<double>(settings.pitchFactor),
                        static_cast<double>(settings.timbreFactor), microphone->LatencySamples(), options.sampleRateHz);
            std::fflush(stdout);
            pw_main_loop_run(session.loop);
        }
    }
    pw_main_loop_destroy(session.loop);
    pw_deinit();
    return session.status;
}
