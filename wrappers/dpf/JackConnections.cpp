// The JACK application's connections: once its ports exist, the first
// physical capture port (the default microphone) feeds both inputs and the
// outputs go to the first two physical playback ports, so that the
// application is a voice changer without a patchbay. SONDRELL_VOICE_NO_CONNECT
// set in the environment leaves the ports unconnected.
#include <jack/jack.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "DistrhoPluginInfo.h"

namespace sondrell::dpf {
namespace {

// True when every connection is made (or was there already).
bool Connect(jack_client_t* client, const std::string (&inputs)[2], const std::string (&outputs)[2]) {
    bool done = true;
    const auto made = [&done](int result) { done = done && (result == 0 || result == EEXIST); };
    if (const char** capture = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsOutput)) {
        if (capture[0] != nullptr)
            for (const std::string& input : inputs) made(jack_connect(client, capture[0], input.c_str()));
        jack_free(capture);
    }
    if (const char** playback = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput)) {
        for (int i = 0; i < 2 && playback[i] != nullptr; ++i) made(jack_connect(client, outputs[i].c_str(), playback[i]));
        jack_free(playback);
    }
    return done;
}

void ConnectPhysicalPorts() {
    jack_status_t status;
    jack_client_t* client = jack_client_open("sondrell-voice-connections", JackNoStartServer, &status);
    if (client == nullptr) return;
    const std::string name = DISTRHO_PLUGIN_NAME;
    const std::string inputs[2] = {name + ":audio_in_1", name + ":audio_in_2"};
    const std::string outputs[2] = {name + ":audio_out_1", name + ":audio_out_2"};
    // The ports appear before the application's client is active, and JACK
    // connects only active clients' ports: try for up to 10 s.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (jack_port_by_name(client, outputs[1].c_str()) != nullptr && Connect(client, inputs, outputs)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    jack_client_close(client);
}

// Runs beside DPF's own main for the life of the program.
struct Connections {
    Connections() {
        if (std::getenv("SONDRELL_VOICE_NO_CONNECT") == nullptr) worker = std::thread(ConnectPhysicalPorts);
    }
    ~Connections() {
        if (worker.joinable()) worker.join();
    }
    std::thread worker;
};
Connections connections;

}  // namespace
}  // namespace sondrell::dpf
