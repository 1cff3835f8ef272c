// A JACK client that checks the JACK application: its inputs connected to the
// default capture port, a steady tone fed in and recorded back, a MIDI
// program change half-way (program 1, "Octave down") and the pitch before
// and after it.
//   dpf_standalone_probe SECONDS CHANGE_AT_SECONDS TONE_HZ
//   dpf_standalone_probe --wait      returns once the server answers (up to 10 s)
// The server is the one JACK_DEFAULT_SERVER names; the application's client
// is "Voice Vantrel".
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Tones.h"

namespace {

const std::string kApp = "Voice Vantrel";

struct Probe {
    jack_port_t* feed = nullptr;
    jack_port_t* record = nullptr;
    jack_port_t* midi = nullptr;
    std::vector<float> tone;       // sized before activation, fed in a loop
    std::vector<float> recording;  // likewise
    std::size_t fed = 0;
    std::atomic<std::size_t> recorded{0};
    std::size_t changeAt = 0;
    bool sent = false;
};

int Process(jack_nframes_t count, void* argument) {
    auto& probe = *static_cast<Probe*>(argument);
    auto* out = static_cast<float*>(jack_port_get_buffer(probe.feed, count));
    const auto* in = static_cast<const float*>(jack_port_get_buffer(probe.record, count));
    void* midi = jack_port_get_buffer(probe.midi, count);
    jack_midi_clear_buffer(midi);
    for (jack_nframes_t i = 0; i < count; ++i) out[i] = probe.tone[probe.fed++ % probe.tone.size()];
    const std::size_t at = probe.recorded.load(std::memory_order_relaxed);
    if (!probe.sent && at >= probe.changeAt) {
        const jack_midi_data_t programChange[2] = {0xC0, 1};
        probe.sent = jack_midi_event_write(midi, 0, programChange, 2) == 0;
    }
    const std::size_t n = std::min<std::size_t>(count, probe.recording.size() - at);
    std::memcpy(probe.recording.data() + at, in, n * sizeof(float));
    probe.recorded.store(at + n, std::memory_order_release);
    return 0;
}

int Fail(const char* message) {
    std::fprintf(stderr, "dpf_standalone_probe: %s\n", message);
    return 1;
}

bool Connected(jack_client_t* client, const std::string& port, const char* to) {
    jack_port_t* handle = jack_port_by_name(client, port.c_str());
    return handle != nullptr && jack_port_connected_to(handle, to) != 0;
}

jack_client_t* OpenClient(const char* name) {
    jack_status_t status;
    jack_client_t* client = nullptr;
    for (int i = 0; i < 200 && client == nullptr; ++i) {
        client = jack_client_open(name, JackNoStartServer, &status);
        if (client == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return client;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--wait") == 0) {
        jack_client_t* client = OpenClient("sondrell-standalone-wait");
        if (client == nullptr) return Fail("the JACK server did not start");
        jack_client_close(client);
        return 0;
    }
    if (argc != 4) return Fail("usage: SECONDS CHANGE_AT_SECONDS TONE_HZ");
    const double seconds = std::atof(argv[1]), changeAt = std::atof(argv[2]), toneHz = std::atof(argv[3]);
    jack_client_t* client = OpenClient("sondrell-standalone-probe");
    if (client == nullptr) return Fail("no JACK server");
    // The application connects itself once its ports are there.
    bool connected = false;
    for (int i = 0; i < 200 && !connected; ++i) {
        connected = Connected(client, kApp + ":audio_in_1", "system:capture_1") &&
                    Connected(client, kApp + ":audio_out_2", "system:playback_2");
        if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!connected) return Fail("the application did not connect the capture and playback ports");

    const double rate = jack_get_sample_rate(client);
    Probe probe;
    // A whole number of periods, so the looped tone has no seam.
    const auto periods = static_cast<std::size_t>(std::lround(toneHz));
    probe.tone = sondrell::test::SineTone(toneHz, rate, static_cast<std::size_t>(std::lround(rate * static_cast<double>(periods) / toneHz)));
    probe.recording.assign(static_cast<std::size_t>(seconds * rate), 0.0f);
    probe.changeAt = static_cast<std::size_t>(changeAt * rate);
    probe.feed = jack_port_register(client, "feed", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    probe.record = jack_port_register(client, "record", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    probe.midi = jack_port_register(client, "program", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client, Process, &probe);
    if (jack_activate(client) != 0) return Fail("cannot activate");
    if (jack_connect(client, jack_port_name(probe.feed), (kApp + ":audio_in_1").c_str()) != 0 ||
        jack_connect(client, (kApp + ":audio_out_1").c_str(), jack_port_name(probe.record)) != 0 ||
        jack_connect(client, jack_port_name(probe.midi), (kApp + ":events-in").c_str()) != 0)
        return Fail("cannot connect");
    while (probe.recorded.load(std::memory_order_acquire) < probe.recording.size())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    jack_deactivate(client);
    jack_client_close(client);
    if (!probe.sent) return Fail("the program change was not sent");

    const std::vector<float>& x = probe.recording;
    const auto span = static_cast<std::size_t>(0.4 * rate);
    // The median of five readings over the span: a cycle the dummy backend
    // dropped under load (the sanitizer tree) moves one of them, not the
    // pitch.
    const auto pitchOver = [&](std::size_t from) {
        std::vector<double> readings;
        for (std::size_t part = 0; part < 5; ++part) {
            readings.push_back(sondrell::test::ZeroCrossingHz(x, from + part * span / 5, span / 5, rate));
        }
        std::nth_element(readings.begin(), readings.begin() + 2, readings.end());
        return readings[2];
    };
    const double before = pitchOver(probe.changeAt - span);
    const double after = pitchOver(x.size() - span);
    std::printf("before %.2f Hz, after %.2f Hz\n", before, after);
    if (std::fabs(before - toneHz) > 0.01 * toneHz) return Fail("the tone did not come back unchanged at the start");
    if (std::fabs(after - toneHz / 2.0) > 0.01 * toneHz / 2.0) return Fail("the tone did not come back an octave down");
    return 0;
}
