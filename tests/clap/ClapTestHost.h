#pragma once
// A CLAP host for the tests, written from the CLAP headers DPF ships: loads a
// .clap, makes instances of its one plug-in, and drives them as a host's main
// and audio threads would (here both on the test's thread).

#include <clap/entry.h>
#include <clap/events.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>
#include <clap/host.h>
#include <clap/plugin-factory.h>
#include <clap/plugin.h>
#include <clap/process.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Library.h"

namespace sondrell::clap_test {

// One parameter change for a block, at a sample offset.
struct ParamChange {
    uint32_t offset;
    clap_id id;
    double value;
};

class ClapModule {
public:
    explicit ClapModule(const std::string& path);
    ~ClapModule();
    bool Loaded() const { return factory != nullptr; }
    const std::string& Error() const { return error; }
    const clap_plugin_factory_t* Factory() const { return factory; }

private:
    platform::Library library;
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;
    std::string error;
};

class ClapInstance {
public:
    ClapInstance(const ClapModule& module, const char* pluginId);
    ~ClapInstance();
    ClapInstance(const ClapInstance&) = delete;
    ClapInstance& operator=(const ClapInstance&) = delete;

    bool Created() const { return plugin != nullptr; }
    const clap_plugin_t* Plugin() const { return plugin; }
    template <typename T>
    const T* Extension(const char* id) const {
        return static_cast<const T*>(plugin->get_extension(plugin, id));
    }

    bool Activate(double sampleRateHz, uint32_t maxBlock);
    void Deactivate();
    // Stereo in and out, blocks of maxBlock (the changes go to the block
    // holding their offset); paced no faster than twice real time, so
    // that the plug-in's worker thread keeps up as in a real host.
    std::vector<float> ProcessMono(const std::vector<float>& input, const std::vector<ParamChange>& changes = {},
                                   bool paced = true);
    // The changes through params.flush (not processing).
    void Flush(const std::vector<ParamChange>& changes);
    double Value(clap_id id) const;
    uint32_t Latency() const;
    std::vector<uint8_t> SaveState() const;
    bool LoadState(const std::vector<uint8_t>& state);

    // What the plug-in asked of the host.
    bool restartRequested = false;
    bool callbackRequested = false;
    int latencyChanges = 0;
    int resizeHintChanges = 0;
    std::vector<clap_id> timers;  // registered by the window
    // Runs the window's timers once, as a host's main loop does.
    void RunTimers();
    // Keeps the host's answers to the plug-in's requests: a restart
    // (deactivate, activate) and main-thread callbacks, as a host does
    // between blocks.
    void ServeRequests();

private:
    static const void* GetExtension(const clap_host_t* host, const char* id);
    static ClapInstance& Of(const clap_host_t* host) { return *static_cast<ClapInstance*>(host->host_data); }

    clap_host_t host{};
    const clap_plugin_t* plugin = nullptr;
    bool active = false;
    double rateHz = 0.0;
    uint32_t blockLength = 0;
    int64_t steadyTime = 0;
};

}  // namespace sondrell::clap_test
