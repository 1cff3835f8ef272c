// The JACK application's connections: once its ports exist, the first
// physical capture port (the default microphone) feeds both inputs and the
// outputs go to the first two physical playback ports, so that the
// application is a voice changer without a patchbay. SONDRELL_VOICE_NO_CONNECT
// set in the environment leaves the ports unconnected.
#include <jack/jack.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "DistrhoPluginInfo.h"

namespace sondrell::dpf {
namespace {

void ConnectPhysicalPorts() {
    jack_status_t status;
    jack_client_t* client = jack_client_open("sondrell-voice-connections", JackNoStartServer, &status);
    if (client == nullptr) return;
    const std::string name = DISTRHO_PLUGIN_NAME;
    const std::string inputs[2] = {name + ":audio_in_1", name + ":audio_in_2"};
    const std::string outputs[2] = {name + ":audio_out_1", name + ":audio_out_2"};
    bool present = false;
    for (int attempt = 0; attempt < 100 && !present; ++attempt) {
        present = jack_port_by_name(client, outputs[1].c_str()) != nullptr;
        if (!present) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (present) {
        if (const char** capture = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsOutput)) {
            if (capture[0] != nullptr)
                for (const std::string& input : inputs) jack_connect(client, capture[0], input.c_str());
            jack_free(capture);
        }
        if (const char** playback = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput)) {
            for (int i = 0; i < 2 && playback[i] != nullptr; ++i) jack_connect(client, outputs[i].c_str(), playback[i]);
            jack_free(playback);
        }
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
