// A JACK client that feeds a steady tone into a plug-in host (jalv), records
// what comes back, moves a control half-way through (a command line written
// to the host's console), and checks the recording: the expected pitch before
// and after the change, and no gap anywhere after the sound has begun.
//
//   lv2_jack_probe HOST_CLIENT COMMAND_FIFO SECONDS CHANGE_AT_SECONDS
//       "COMMAND" FROM_FACTOR TO_FACTOR
//   lv2_jack_probe --wait       returns once the server answers (up to 10 s)
//   lv2_jack_probe --live HOST_CLIENT COMMAND_FIFO
//       with the live pair in the host: a tone burst's delay from the probe's
//       output back to its input is the plug-in's reported latency plus the
//       graph's own (a burst looped straight back), within 1 ms; and 20 pitch
//       changes in one second, sent through the console, leave no 10 ms
//       window more than 3 dB below, or 1 dB above, the steady outputs of
//       the settings sent about then (the voice through the live pair in
//       process, each setting kept), at the same place.
// The server is the one JACK_DEFAULT_SERVER names.
#include <fcntl.h>
#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ChangeLevel.h"
#include "EnergyCentre.h"
#include "Lv2TestHost.h"

namespace {

constexpr double kToneHz = 220.0;
constexpr double kToneAmplitude = 0.5;

struct Probe {
    jack_port_t* feed = nullptr;
    jack_port_t* record = nullptr;
    std::vector<float> recording;  // sized before activation
    std::atomic<std::size_t> recorded{0};
    double phase = 0.0;
    double phaseStep = 0.0;
    // What to feed, sample for sample beside the recording (silence after
    // its end); empty: the steady tone.
    std::vector<float> signal;
};

int Process(jack_nframes_t count, void* argument) {
    auto* probe = static_cast<Probe*>(argument);
    auto* out = static_cast<float*>(jack_port_get_buffer(probe->feed, count));
    const auto* in = static_cast<const float*>(jack_port_get_buffer(probe->record, count));
    const std::size_t at = probe->recorded.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < count; ++i) {
        if (!probe->signal.empty()) {
            out[i] = at + i < probe->signal.size() ? probe->signal[at + i] : 0.0f;
            continue;
        }
        out[i] = static_cast<float>(kToneAmplitude * std::sin(probe->phase));
        probe->phase = std::fmod(probe->phase + probe->phaseStep, 2.0 * 3.14159265358979323846);
    }
    const std::size_t room = probe->recording.size() - at;
    const std::size_t n = count < room ? count : room;
    std::memcpy(probe->recording.data() + at, in, n * sizeof(float));
    probe->recorded.store(at + n, std::memory_order_release);
    return 0;
}

bool WaitForPort(jack_client_t* client, const std::string& name) {
    for (int i = 0; i < 200; ++i) {
        if (jack_port_by_name(client, name.c_str()) != nullptr) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int Fail(const char* message) {
    std::fprintf(stderr, "lv2_jack_probe: %s\n", message);
    return 1;
}

// Feeds `signal` through the host's ports `hostIn` -> `hostOut` (straight
// back when both are empty) and records as long; each command is written to
// the console FIFO once the recording passes its sample. The client is
// active only meanwhile.
bool FeedAndRecord(jack_client_t* client, Probe& probe, const std::vector<float>& signal, const std::string& hostIn,
                   const std::string& hostOut, const char* fifo,
                   const std::vector<std::pair<std::size_t, std::string>>& commands = {}) {
    probe.signal = signal;
    probe.recording.assign(signal.size(), 0.0f);
    probe.recorded.store(0, std::memory_order_release);
    if (jack_activate(client) != 0) return Fail("cannot activate") == 0;
    const bool connected =
        hostIn.empty() ? jack_connect(client, jack_port_name(probe.feed), jack_port_name(probe.record)) == 0
                       : jack_connect(client, jack_port_name(probe.feed), hostIn.c_str()) == 0 &&
                             jack_connect(client, hostOut.c_str(), jack_port_name(probe.record)) == 0;
    if (!connected) return Fail("cannot connect") == 0;
    std::size_t sent = 0;
    while (probe.recorded.load(std::memory_order_acquire) < probe.recording.size()) {
        while (sent < commands.size() && probe.recorded.load(std::memory_order_acquire) >= commands[sent].first) {
            const std::string line = commands[sent].second + "\n";
            const int descriptor = open(fifo, O_WRONLY);
            if (descriptor < 0 || write(descriptor, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                return Fail("cannot write the command") == 0;
            close(descriptor);
            ++sent;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    jack_deactivate(client);
    return true;
}

// The pitch amounts' steady outputs: `signal` through the plug-in in
// process (the live pair or not), each amount kept from the start.
std::vector<std::vector<float>> SteadyOutputs(const std::vector<float>& signal, double rate, bool live,
                                              const std::vector<float>& amounts) {
    std::vector<std::vector<float>> steady;
    for (const float amount : amounts) {
        sondrell::lv2::test::TestHost kept(1, {rate, true, 0, live});
        kept.SetControl(sondrell::lv2::kPitch, amount);
        kept.Activate();
        steady.push_back(sondrell::lv2::test::RunMono(kept, signal, 256));
    }
    return steady;
}

// The recording's 10 ms windows (every 1 ms) starting in [from, to) against
// the steady outputs at the same place: steady[0] the setting before the
// first command, steady[k + 1] the one that command k (written at recording
// sample sentAt[k]) sends. The recording follows them by the graph's delay,
// found from `guess` (+-512) where the first setting sounds alone, over
// [matchFrom, from). A window is held between the quietest and the loudest
// of the settings that may be heard in it: sent up to 250 ms before its end
// (jalv passes a control on within some tens of ms, then the worker
// prepares it), or the last one before those.
sondrell::test::LevelExcursion AgainstSteady(const std::vector<float>& recording,
                                             const std::vector<std::vector<float>>& steady,
                                             const std::vector<std::size_t>& sentAt, long guess, std::size_t matchFrom,
                                             std::size_t from, std::size_t to, double rate, long& shift) {
    double closest = 1e300;
    for (long candidate = std::max(0L, guess - 512); candidate <= guess + 512; ++candidate) {
        double difference = 0.0;
        for (std::size_t n = matchFrom; n < from; n += 4) {
            const double d = recording[n + static_cast<std::size_t>(candidate)] - steady[0][n];
            difference += d * d;
        }
        if (difference < closest) {
            closest = difference;
            shift = candidate;
        }
    }
    std::vector<sondrell::test::PowerSums> sums;
    for (const std::vector<float>& output : steady) sums.emplace_back(output);
    const auto window = static_cast<std::size_t>(0.01 * rate), hop = static_cast<std::size_t>(0.001 * rate),
               span = static_cast<std::size_t>(0.25 * rate);
    const std::vector<float> aligned(recording.begin() + shift, recording.end());
    return sondrell::test::WindowExcursion(
        aligned, from, std::min(to, aligned.size() - window), window, hop, [&](std::size_t at, std::size_t length) {
            std::vector<std::size_t> candidates = {0};
            for (std::size_t k = 0; k < sentAt.size(); ++k) {
                // The command's sample in the steady outputs' time.
                const auto sent = static_cast<std::size_t>(std::max(0L, static_cast<long>(sentAt[k]) - shift));
                if (sent > at + length) break;
                if (sent + span < at + length) candidates.clear();
                candidates.push_back(k + 1);
            }
            return sondrell::test::SteadyBounds(sums, candidates, at, length);
        });
}

int LiveChecks(const std::string& host, const char* fifo) {
    namespace t = sondrell::lv2::test;
    jack_status_t status;
    jack_client_t* client = jack_client_open("sondrell-probe", JackNoStartServer, &status);
    if (client == nullptr) return Fail("no JACK server");
    const double rate = jack_get_sample_rate(client);
    Probe probe;
    probe.feed = jack_port_register(client, "feed", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    probe.record = jack_port_register(client, "record", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client, Process, &probe);
    if (!WaitForPort(client, host + ":in") || !WaitForPort(client, host + ":out")) return Fail("no host ports");

    // Three bursts looped straight back, then through the host; each
    // burst's delay is the difference of its energy centres in its own
    // segment, and the median of the three stands (a late cycle under load
    // moves one).
    const auto segment = static_cast<std::size_t>(0.8 * rate);
    std::vector<float> bursts(3 * segment, 0.0f);
    const std::vector<float> tone = t::Harmonics(300.0, rate, static_cast<std::size_t>(0.2 * rate), 0.5);
    for (std::size_t b = 0; b < 3; ++b)
        std::copy(tone.begin(), tone.end(), bursts.begin() + static_cast<std::ptrdiff_t>(b * segment + segment / 4));
    const auto medianDelay = [&](const std::vector<float>& recording) {
        std::vector<double> delays;
        for (std::size_t b = 0; b < 3; ++b) {
            const auto from = static_cast<std::ptrdiff_t>(b * segment), to = from + static_cast<std::ptrdiff_t>(segment);
            delays.push_back(sondrell::test::EnergyCentre({recording.begin() + from, recording.begin() + to}) -
                             sondrell::test::EnergyCentre({bursts.begin() + from, bursts.begin() + to}));
        }
        std::sort(delays.begin(), delays.end());
        return delays[1];
    };
    if (!FeedAndRecord(client, probe, bursts, "", "", fifo)) return 1;
    const double graphDelay = medianDelay(probe.recording);
    if (!FeedAndRecord(client, probe, bursts, host + ":in", host + ":out", fifo)) return 1;
    const double delay = medianDelay(probe.recording);
    t::TestHost reference(1, {rate, true, 0, true});
    reference.Activate();
    t::RunMono(reference, std::vector<float>(64, 0.0f), 64);
    const double latency = reference.LatencySamples();
    std::printf("burst delay through the host %.1f samples: the live pair's latency %.0f and the graph's own %.1f\n",
                delay, latency, graphDelay);

    // A steady voice-like tone (harmonics of 200 Hz, Schroeder's phases: a
    // 10 ms window of it is two whole periods of an even level), the pitch
    // moved every 50 ms for a second.
    std::vector<float> voice(static_cast<std::size_t>(3.0 * rate), 0.0f);
    const double turn = 8.0 * std::atan(1.0);
    for (std::size_t i = 0; i < voice.size(); ++i)
        for (int k = 1; k <= 10; ++k)
            voice[i] += static_cast<float>(0.08 * std::sin(turn * (200.0 * k * static_cast<double>(i) / rate +
                                                                    k * (k - 1) / 20.0)));
    std::vector<std::pair<std::size_t, std::string>> commands;
    const auto start = static_cast<std::size_t>(1.0 * rate), step = static_cast<std::size_t>(0.05 * rate);
    for (int k = 0; k < 20; ++k)
        commands.emplace_back(start + static_cast<std::size_t>(k) * step, "set pitch " + std::to_string(-40 + 4 * k));
    if (!FeedAndRecord(client, probe, voice, host + ":in", host + ":out", fifo, commands)) return 1;
    jack_client_close(client);
    const std::vector<float>& x = probe.recording;
    // The steady outputs: the same voice through the live pair in process,
    // at pitch 0 (before the sweep) and at each amount sent, each kept from
    // the start.
    std::vector<float> amounts = {0.0f};
    std::vector<std::size_t> sentAt;
    for (int k = 0; k < 20; ++k) {
        amounts.push_back(static_cast<float>(-40 + 4 * k));
        sentAt.push_back(start + static_cast<std::size_t>(k) * step);
    }
    long shift = 0;
    const sondrell::test::LevelExcursion moving =
        AgainstSteady(x, SteadyOutputs(voice, rate, true, amounts), sentAt, std::lround(delay - latency), start / 2,
                      start - static_cast<std::size_t>(0.1 * rate), start + 21 * step, rate, shift);
    std::printf("20 pitch changes in a second (graph delay %ld samples): 10 ms windows from %.2f dB (%.0f ms) to "
                "%+.2f dB (%.0f ms) against the steady outputs\n",
                shift, moving.dipDb, 1000.0 * static_cast<double>(moving.dipAt) / rate, moving.bumpDb,
                1000.0 * static_cast<double>(moving.bumpAt) / rate);
    int failures = 0;
    if (std::fabs(delay - (latency + graphDelay)) > 0.001 * rate) failures += Fail("the delay is not the latency");
    if (moving.dipDb < sondrell::test::kLowestDipDb) failures += Fail("a dip while the pitch moved");
    if (moving.bumpDb > sondrell::test::kHighestBumpDb) failures += Fail("a bump while the pitch moved");
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--wait") == 0) {
        for (int i = 0; i < 200; ++i) {
            jack_status_t status;
            if (jack_client_t* client = jack_client_open("sondrell-wait", JackNoStartServer, &status)) {
                jack_client_close(client);
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return Fail("the JACK server did not start");
    }
    if (argc == 4 && std::strcmp(argv[1], "--live") == 0) return LiveChecks(argv[2], argv[3]);
    if (argc != 8) return Fail("usage: HOST_CLIENT COMMAND_FIFO SECONDS CHANGE_AT \"COMMAND\" FROM_FACTOR TO_FACTOR");
    const std::string host = argv[1];
    const char* fifo = argv[2];
    const double seconds = std::atof(argv[3]);
    const double changeAt = std::atof(argv[4]);
    const std::string command = std::string(argv[5]) + "\n";
    const double fromFactor = std::atof(argv[6]);
    const double toFactor = std::atof(argv[7]);

    jack_status_t status;
    jack_client_t* client = jack_client_open("sondrell-probe", JackNoStartServer, &status);
    if (client == nullptr) return Fail("no JACK server");
    const double rate = jack_get_sample_rate(client);
    Probe probe;
    probe.phaseStep = 2.0 * 3.14159265358979323846 * kToneHz / rate;
    probe.recording.assign(static_cast<std::size_t>(seconds * rate), 0.0f);
    probe.feed = jack_port_register(client, "feed", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    probe.record = jack_port_register(client, "record", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client, Process, &probe);
    if (!WaitForPort(client, host + ":in") || !WaitForPort(client, host + ":out")) return Fail("no host ports");
    if (jack_activate(client) != 0) return Fail("cannot activate");
    if (jack_connect(client, jack_port_name(probe.feed), (host + ":in").c_str()) != 0 ||
        jack_connect(client, (host + ":out").c_str(), jack_port_name(probe.record)) != 0)
        return Fail("cannot connect");

    // The recording starts at the first cycle after the connections.
    const auto changeSample = static_cast<std::size_t>(changeAt * rate);
    bool sent = false;
    while (probe.recorded.load(std::memory_order_acquire) < probe.recording.size()) {
        if (!sent && probe.recorded.load(std::memory_order_acquire) >= changeSample) {
            const int descriptor = open(fifo, O_WRONLY);
            if (descriptor < 0 || write(descriptor, command.data(), command.size()) != static_cast<ssize_t>(command.size()))
                return Fail("cannot write the command");
            close(descriptor);
            sent = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    jack_deactivate(client);
    jack_client_close(client);

    const std::vector<float>& x = probe.recording;
    const std::size_t onset = sondrell::lv2::test::Onset(x);
    if (onset >= x.size() / 4) return Fail("no sound came back");
    // No gap: after the onset no 5 ms window falls 10 dB below the level,
    // the lower of the steady levels before and after the change (a change
    // may move the level itself: the window test's bypass switches on a gain
    // of -6 dB).
    const auto window = static_cast<std::size_t>(0.005 * rate);
    const auto span = static_cast<std::size_t>(0.3 * rate);
    const double level = std::min(sondrell::lv2::test::Rms(x, onset + window * 20, window * 100),
                                  sondrell::lv2::test::Rms(x, x.size() - span - window, span));
    const double lowest = sondrell::lv2::test::LowestShortLevel(x, onset + 4 * window, x.size(), rate);
    const double before = sondrell::lv2::test::SteadyPitchHz(x, changeSample - span - window, span, rate);
    const double after = sondrell::lv2::test::SteadyPitchHz(x, x.size() - span - window, span, rate);
    // When the new pitch is heard: the end of the first 20 ms window at it
    // after the command. (The new chains join at the same latency, so the
    // change shows at once, on input that the old chains also had.)
    std::size_t heardAt = 0;
    const auto step = static_cast<std::size_t>(0.0025 * rate);
    const auto probeLength = static_cast<std::size_t>(0.02 * rate);
    for (std::size_t at = changeSample; at + probeLength + window < x.size(); at += step) {
        const double hz = sondrell::lv2::test::PitchHz(x, at, probeLength, rate, 90.0, 400.0);
        if (std::fabs(hz - kToneHz * toFactor) < 0.03 * kToneHz * toFactor) {
            heardAt = at + probeLength - changeSample;
            break;
        }
    }
    if (std::getenv("SONDRELL_PROBE_TRACE") != nullptr)
        for (std::size_t at = changeSample - 4 * probeLength; at < changeSample + 8 * probeLength; at += probeLength / 2)
            std::printf("%+.0f ms: %.1f Hz\n", (static_cast<double>(at) - static_cast<double>(changeSample)) * 1000.0 / rate,
                        sondrell::lv2::test::PitchHz(x, at, probeLength, rate, 90.0, 400.0));
    std::printf("new pitch heard %.0f ms after the command\n", 1000.0 * static_cast<double>(heardAt) / rate);
    std::printf("onset %zu samples, level %.3f, lowest 5 ms level %.1f dB, pitch before %.1f Hz, after %.1f Hz\n", onset,
                level, 20.0 * std::log10(lowest / level), before, after);
    int failures = 0;
    // A pitch change: its 10 ms windows against the two pitches' steady
    // outputs, the tone through the plug-in in process.
    float toAmount = 0.0f;
    if (std::sscanf(command.c_str(), "set pitch %f", &toAmount) == 1) {
        long shift = 0;
        const std::vector<float> tone = sondrell::lv2::test::Sine(kToneHz, rate, x.size(), kToneAmplitude);
        const sondrell::test::LevelExcursion change =
            AgainstSteady(x, SteadyOutputs(tone, rate, false, {0.0f, toAmount}), {changeSample}, 256,
                          changeSample / 2, changeSample - span / 3, changeSample + span, rate, shift);
        std::printf("the change (graph delay %ld samples): 10 ms windows from %.2f dB (%.0f ms) to %+.2f dB (%.0f ms) "
                    "against the steady outputs\n",
                    shift, change.dipDb, 1000.0 * static_cast<double>(change.dipAt) / rate, change.bumpDb,
                    1000.0 * static_cast<double>(change.bumpAt) / rate);
        if (change.dipDb < sondrell::test::kLowestDipDb) failures += Fail("a dip at the change");
        if (change.bumpDb > sondrell::test::kHighestBumpDb) failures += Fail("a bump at the change");
    }
    if (lowest < level * std::pow(10.0, -10.0 / 20.0)) failures += Fail("a gap in the recording");
    // 100 ms from the command line to the new voice, jalv's own passing on
    // of the control included (measured: about 30 ms).
    if (heardAt == 0 || static_cast<double>(heardAt) > 0.1 * rate) failures += Fail("the change came late or never");
    if (std::fabs(before - kToneHz * fromFactor) > 0.02 * kToneHz * fromFactor) failures += Fail("wrong pitch before");
    if (std::fabs(after - kToneHz * toFactor) > 0.02 * kToneHz * toFactor) failures += Fail("wrong pitch after");
    return failures == 0 ? 0 : 1;
}
