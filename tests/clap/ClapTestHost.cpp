/*
 * Loads a CLAP module, creates an instance of a plug-in from it and plays the host's part in every
 * call the plug-in makes or receives. A ClapModule must load before an instance is made from its
 * factory, and it must outlive that instance, because its destructor calls deinit on the entry.
 * Each ClapInstance hands the plug-in a host table whose host_data points back to the instance, so
 * the static callbacks can record requests, counts and timers there. Activate comes before
 * ProcessMono, which cuts the input into blocks and gives each one its share of the parameter
 * changes. Events and state bytes cross the C interface through small structs whose ctx pointer
 * leads back to a vector.
 */
#include "ClapTestHost.h"

#include "StereoBlocks.h"

#include <algorithm>
#include <cstring>

namespace sondrell::clap_test {
namespace {

struct EventList {
    std::vector<clap_event_param_value_t> events;
    static uint32_t Size(const clap_input_events_t* list) {
        return static_cast<uint32_t>(static_cast<const EventList*>(list->ctx)->events.size());
    }
    static const clap_event_header_t* Get(const clap_input_events_t* list, uint32_t index) {
        // The pointer leads into the vector itself, so it holds only while events neither grows
        // nor goes away.
        return &static_cast<const EventList*>(list->ctx)->events[index].header;
    }
    // The list keeps a pointer to this object, not a copy, so the EventList must outlive the
    // plug-in call that reads it. The const_cast is there because ctx is a plain void pointer;
    // Size and Get only read through it.
    clap_input_events_t Input() const { return {const_cast<EventList*>(this), Size, Get}; }
};

// Answering true tells the plug-in that its event was accepted, though nothing keeps it.
bool DropOutput(const clap_output_events_t*, const clap_event_header_t*) { return true; }

clap_event_param_value_t ValueEvent(uint32_t offset, clap_id id, double value) {
    clap_event_param_value_t event{};
    event.header.size = sizeof event;
    event.header.time = offset;
    event.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    event.header.type = CLAP_EVENT_PARAM_VALUE;
    event.param_id = id;
    // In CLAP, -1 in the note, port, channel and key fields is a wildcard, so the value applies to
    // the whole parameter and not to one voice.
    event.note_id = -1;
    event.port_index = -1;
    event.channel = -1;
    event.key = -1;
    event.value = value;
    return event;
}

struct Stream {
    std::vector<uint8_t> bytes;
    std::size_t readAt = 0;
    static int64_t Write(const clap_ostream_t* stream, const void* buffer, uint64_t size) {
        auto& self = *static_cast<Stream*>(stream->ctx);
        const auto* data = static_cast<const uint8_t*>(buffer);
        self.bytes.insert(self.bytes.end(), data, data + size);
        return static_cast<int64_t>(size);
    }
    static int64_t Read(const clap_istream_t* stream, void* buffer, uint64_t size) {
        auto& self = *static_cast<Stream*>(stream->ctx);
        // Gives at most what is left: with 10 bytes stored and readAt at 8, a request for 4
        // returns 2, and the next returns 0, which CLAP reads as the end of the stream.
        const auto n = std::min<std::size_t>(static_cast<std::size_t>(size), self.bytes.size() - self.readAt);
        std::memcpy(buffer, self.bytes.data() + self.readAt, n);
        self.readAt += n;
        return static_cast<int64_t>(n);
    }
};

}  // namespace

ClapModule::ClapModule(const std::string& path) : library(path) {
    if (!library.IsLoaded()) {
        error = library.Error();
        return;
    }
    entry = static_cast<const clap_plugin_entry_t*>(library.Symbol("clap_entry"));
    if (entry == nullptr || !entry->init(path.c_str())) {
        error = "no clap_entry, or its init failed";
        // Cleared so that the destructor doesn't call deinit on an entry whose init failed.
        entry = nullptr;
        return;
    }
    factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (factory == nullptr) error = "no plug-in factory";
}

ClapModule::~ClapModule() {
    // The body runs before the members are destroyed, so library still exists while deinit
    // executes.
    if (entry != nullptr) entry->deinit();
}

ClapInstance::ClapInstance(const ClapModule& module, const char* pluginId) {
    host.clap_version = CLAP_VERSION;
    host.host_data = this;
    host.name = "sondrell-clap-test";
    host.vendor = "Sondrell";
    host.url = "";
    host.version = "1";
    host.get_extension = GetExtension;
    // Only notes the wish. The restart waits for ServeRequests, so the plug-in isn't deactivated
    // from inside one of its own calls.
    host.request_restart = [](const clap_host_t* h) { Of(h).restartRequested = true; };
    host.request_process = [](const clap_host_t*) {};
    host.request_callback = [](const clap_host_t* h) { Of(h).callbackRequested = true; };
    // The plug-in may keep the host pointer until it is destroyed, so the table is filled in first
    // and must stay at this address; that is why instances can't be copied.
    plugin = module.Factory()->create_plugin(module.Factory(), &host, pluginId);
    if (plugin != nullptr && !plugin->init(plugin)) {
        // CLAP asks the host to destroy a plug-in whose init failed. The null pointer then makes
        // Created answer false.
        plugin->destroy(plugin);
        plugin = nullptr;
    }
}

ClapInstance::~ClapInstance() {
    if (plugin == nullptr) return;
    Deactivate();
    plugin->destroy(plugin);
}

// The tables are static and shared by all instances, so their callbacks find the right one through
// Of(h). An id that matches none gets null, CLAP's answer for an extension the host lacks.
const void* ClapInstance::GetExtension(const clap_host_t*, const char* id) {
    static const clap_host_latency_t latency = {[](const clap_host_t* h) { ++Of(h).latencyChanges; }};
    static const clap_host_params_t params = {[](const clap_host_t*, clap_param_rescan_flags) {},
                                              [](const clap_host_t*, clap_id, clap_param_clear_flags) {},
                                              [](const clap_host_t*) {}};
    // Main-thread and audio-thread checks both answer true, since one thread plays both roles.
    static const clap_host_thread_check_t threads = {[](const clap_host_t*) { return true; },
                                                     [](const clap_host_t*) { return true; }};
    static const clap_host_state_t state = {[](const clap_host_t*) {}};
    static const clap_host_gui_t gui = {[](const clap_host_t* h) { ++Of(h).resizeHintChanges; },
                                        [](const clap_host_t*, uint32_t, uint32_t) { return true; },
                                        [](const clap_host_t*) { return true; },
                                        [](const clap_host_t*) { return true; },
                                        [](const clap_host_t*, bool) {}};
    static const clap_host_timer_support_t timer = {
        [](const clap_host_t* h, uint32_t, clap_id* timerId) {
            *timerId = static_cast<clap_id>(Of(h).timers.size() + 1);
            Of(h).timers.push_back(*timerId);
            return true;
        },
        [](const clap_host_t* h, clap_id timerId) {
            auto& timers = Of(h).timers;
            timers.erase(std::remove(timers.begin(), timers.end(), timerId), timers.end());
            return true;
        }};
    if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &latency;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &params;
    if (std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0) return &threads;
    if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &state;
    if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &gui;
    if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &timer;
    return nullptr;
}

bool ClapInstance::Activate(double sampleRateHz, uint32_t maxBlock) {
    // A second call changes nothing, not even the rate or block length; call Deactivate first to
    // use new ones.
    if (active) return true;
    rateHz = sampleRateHz;
    blockLength = maxBlock;
    // start_processing is valid only after a successful activate, which the && ensures. Blocks may
    // hold from 1 to maxBlock frames.
    active = plugin->activate(plugin, sampleRateHz, 1, maxBlock) && plugin->start_processing(plugin);
    return active;
}

void ClapInstance::Deactivate() {
    if (!active) return;
    // The reverse of Activate: CLAP wants processing stopped before deactivate.
    plugin->stop_processing(plugin);
    plugin->deactivate(plugin);
    active = false;
}

void ClapInstance::RunTimers() {
    const auto* timer = Extension<clap_plugin_timer_support_t>(CLAP_EXT_TIMER_SUPPORT);
    // Walks a copy, because on_timer may register or unregister timers and so change the vector
    // under the loop.
    for (clap_id id : std::vector<clap_id>(timers)) timer->on_timer(plugin, id);
}

void ClapInstance::ServeRequests() {
    if (restartRequested) {
        // Cleared before the restart, so a request the plug-in makes during it stays set for the
        // next call.
        restartRequested = false;
        Deactivate();
        Activate(rateHz, blockLength);
    }
    if (callbackRequested) {
        callbackRequested = false;
        plugin->on_main_thread(plugin);
    }
}

std::vector<float> ClapInstance::ProcessMono(const std::vector<float>& input, const std::vector<ParamChange>& changes,
                                            bool paced) {
    return test::ProcessStereoInBlocks(
        input, blockLength, rateHz, paced, [&](std::size_t at, uint32_t n, float** inputs, float** outputs) {
            EventList events;
            for (const ParamChange& change : changes)
                if (change.offset >= at && change.offset < at + n)
                    events.events.push_back(ValueEvent(static_cast<uint32_t>(change.offset - at), change.id, change.value));
            const clap_input_events_t in = events.Input();
            const clap_output_events_t out = {nullptr, DropOutput};
            clap_audio_buffer_t inBuffer{inputs, nullptr, 2, 0, 0};
            clap_audio_buffer_t outBuffer{outputs, nullptr, 2, 0, 0};
            clap_process_t process{};
            process.steady_time = steadyTime;
            process.frames_count = n;
            process.audio_inputs = &inBuffer;
            process.audio_outputs = &outBuffer;
            process.audio_inputs_count = 1;
            process.audio_outputs_count = 1;
            process.in_events = &in;
            process.out_events = &out;
            plugin->process(plugin, &process);
            // Runs on across blocks and across calls of ProcessMono, so the plug-in sees one
            // unbroken clock.
            steadyTime += n;
        });
}

void ClapInstance::Flush(const std::vector<ParamChange>& changes) {
    EventList events;
    // Outside a block there is no sample position, so each change's offset is ignored and its time
    // is 0.
    for (const ParamChange& change : changes) events.events.push_back(ValueEvent(0, change.id, change.value));
    const clap_input_events_t in = events.Input();
    const clap_output_events_t out = {nullptr, DropOutput};
    Extension<clap_plugin_params_t>(CLAP_EXT_PARAMS)->flush(plugin, &in, &out);
}

double ClapInstance::Value(clap_id id) const {
    double value = 0.0;
    Extension<clap_plugin_params_t>(CLAP_EXT_PARAMS)->get_value(plugin, id, &value);
    return value;
}

uint32_t ClapInstance::Latency() const { return Extension<clap_plugin_latency_t>(CLAP_EXT_LATENCY)->get(plugin); }

std::vector<uint8_t> ClapInstance::SaveState() const {
    Stream stream;
    const clap_ostream_t out = {&stream, Stream::Write};
    // A failed save gives an empty vector, dropping whatever was written before the failure.
    if (!Extension<clap_plugin_state_t>(CLAP_EXT_STATE)->save(plugin, &out)) return {};
    return stream.bytes;
}

bool ClapInstance::LoadState(const std::vector<uint8_t>& state) {
    Stream stream;
    // Reads from a copy starting at byte 0, so the same saved state can be loaded again.
    stream.bytes = state;
    const clap_istream_t in = {&stream, Stream::Read};
    return Extension<clap_plugin_state_t>(CLAP_EXT_STATE)->load(plugin, &in);
}

}  // namespace sondrell::clap_test
