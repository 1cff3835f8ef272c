#pragma once
// An in-process LV2 host for the plug-in's tests: the plug-in's descriptors
// linked in, the features a real-time host offers (URID map, options with the
// largest block length, a worker), and the worker run on demand, between
// blocks, outside the "audio" part of the test.

#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "SondrellLv2.h"

namespace sondrell::lv2::test {

struct HostOptions {
    double sampleRateHz = 44100.0;
    bool worker = true;
    int32_t maxBlockLength = 0;  // 0: no options feature
    bool live = false;           // the live pair
};

class TestHost {
public:
    TestHost(uint32_t channels, const HostOptions& options) : channelCount(channels) {
        descriptor = Descriptor(options.live ? (channels == 1 ? kLiveMono : kLiveStereo) : (channels == 1 ? kMono : kStereo));
        mapFeature.URI = LV2_URID__map;
        map.handle = this;
        map.map = &TestHost::Map;
        mapFeature.data = &map;
        schedule.handle = this;
        schedule.schedule_work = &TestHost::Schedule;
        scheduleFeature.URI = LV2_WORKER__schedule;
        scheduleFeature.data = &schedule;
        blockLength = options.maxBlockLength;
        optionList[0] = {LV2_OPTIONS_INSTANCE, 0, Map(this, LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                         Map(this, "http://lv2plug.in/ns/ext/atom#Int"), &blockLength};
        optionList[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        optionsFeature.URI = LV2_OPTIONS__options;
        optionsFeature.data = optionList;
        features.push_back(&mapFeature);
        if (options.worker) features.push_back(&scheduleFeature);
        if (options.maxBlockLength > 0) features.push_back(&optionsFeature);
        features.push_back(nullptr);
        controls = {0.0f, 0.0f, 25.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 100.0f, 0.0f, 1.0f};
        handle = descriptor->instantiate(descriptor, options.sampleRateHz, "/nonexistent/", features.data());
        if (handle == nullptr) return;
        worker = static_cast<const LV2_Worker_Interface*>(descriptor->extension_data(LV2_WORKER__interface));
        for (uint32_t i = 0; i < kControlCount; ++i)
            descriptor->connect_port(handle, ControlPort(channels, static_cast<Control>(i)), &controls[i]);
        for (uint32_t i = 0; i < kMonitorCount; ++i)
            descriptor->connect_port(handle, MonitorPort(channels, static_cast<Monitor>(i)), &monitors[i]);
    }
    ~TestHost() {
        if (handle != nullptr) descriptor->cleanup(handle);
    }
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    bool Valid() const { return handle != nullptr; }
    void Activate() { descriptor->activate(handle); }
    void SetControl(Control control, float value) { controls[control] = value; }
    float MonitorValue(Monitor monitor) const { return monitors[monitor]; }
    uint32_t LatencySamples() const { return static_cast<uint32_t>(monitors[kLatency]); }

    // Called with true on entering and false on leaving what a real host
    // runs on its audio thread (run and work_response).
    void SetAudioScope(void (*scope)(bool)) { audioScope = scope; }

    // Runs one block; in and out hold one pointer per channel.
    void Run(const float* const* in, float* const* out, uint32_t count) {
        if (audioScope != nullptr) audioScope(true);
        for (uint32_t c = 0; c < channelCount; ++c) {
            descriptor->connect_port(handle, c, const_cast<float*>(in[c]));
            descriptor->connect_port(handle, channelCount + c, out[c]);
        }
        descriptor->run(handle, count);
        if (audioScope != nullptr) audioScope(false);
    }

    // Runs the scheduled work, if any, and hands the response back.
    bool PumpWorker() {
        if (!workPending) return false;
        workPending = false;
        ++workRuns;
        worker->work(handle, &TestHost::Respond, this, 1, &workByte);
        if (responsePending) {
            responsePending = false;
            if (audioScope != nullptr) audioScope(true);
            worker->work_response(handle, 1, &workByte);
            if (audioScope != nullptr) audioScope(false);
        }
        return true;
    }
    bool WorkPending() const { return workPending; }
    uint32_t WorkRuns() const { return workRuns; }
    uint32_t ScheduleRefusals() const { return refusals; }

private:
    static LV2_URID Map(LV2_URID_Map_Handle self, const char* uri) {
        auto* host = static_cast<TestHost*>(self);
        for (std::size_t i = 0; i < host->uris.size(); ++i)
            if (host->uris[i] == uri) return static_cast<LV2_URID>(i + 1);
        host->uris.emplace_back(uri);
        return static_cast<LV2_URID>(host->uris.size());
    }
    static LV2_Worker_Status Schedule(LV2_Worker_Schedule_Handle self, uint32_t size, const void* data) {
        auto* host = static_cast<TestHost*>(self);
        // One request in flight, as a host's small ring would hold.
        if (host->workPending || size != 1) {
            ++host->refusals;
            return LV2_WORKER_ERR_NO_SPACE;
        }
        std::memcpy(&host->workByte, data, 1);
        host->workPending = true;
        return LV2_WORKER_SUCCESS;
    }
    static LV2_Worker_Status Respond(LV2_Worker_Respond_Handle self, uint32_t, const void*) {
        static_cast<TestHost*>(self)->responsePending = true;
        return LV2_WORKER_SUCCESS;
    }

    uint32_t channelCount;
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;
    const LV2_Worker_Interface* worker = nullptr;
    std::vector<std::string> uris;
    LV2_URID_Map map{};
    LV2_Feature mapFeature{};
    LV2_Worker_Schedule schedule{};
    LV2_Feature scheduleFeature{};
    int32_t blockLength = 0;
    LV2_Options_Option optionList[2]{};
    LV2_Feature optionsFeature{};
    std::vector<const LV2_Feature*> features;
    std::vector<float> controls;
    float monitors[kMonitorCount] = {};
    uint8_t workByte = 0;
    bool workPending = false;
    bool responsePending = false;
    uint32_t workRuns = 0;
    uint32_t refusals = 0;
    void (*audioScope)(bool) = nullptr;
};

// Runs a whole mono signal through in blocks of blockLength, pumping the
// worker after every block; returns the output.
inline std::vector<float> RunMono(TestHost& host, const std::vector<float>& input, uint32_t blockLength) {
    std::vector<float> output(input.size(), 0.0f);
    for (std::size_t at = 0; at < input.size(); at += blockLength) {
        const auto count = static_cast<uint32_t>(std::min<std::size_t>(blockLength, input.size() - at));
        const float* in[1] = {input.data() + at};
        float* out[1] = {output.data() + at};
        host.Run(in, out, count);
        host.PumpWorker();
    }
    return output;
}

inline std::vector<float> Sine(double frequencyHz, double sampleRateHz, std::size_t length, double amplitude) {
    std::vector<float> signal(length);
    const double step = 2.0 * 3.14159265358979323846 * frequencyHz / sampleRateHz;
    for (std::size_t i = 0; i < length; ++i) signal[i] = static_cast<float>(amplitude * std::sin(step * static_cast<double>(i)));
    return signal;
}

// Eight harmonics of frequencyHz of equal amplitude (amplitude / 8 each): a
// tone with a flat spectral envelope, which keeping the formants leaves at
// its level (a lone sine is the peak of its own envelope, and moved back it
// loses tens of dB).
inline std::vector<float> Harmonics(double frequencyHz, double sampleRateHz, std::size_t length, double amplitude) {
    std::vector<float> signal(length, 0.0f);
    for (int k = 1; k <= 8; ++k) {
        const std::vector<float> partial = Sine(k * frequencyHz, sampleRateHz, length, amplitude / 8.0);
        for (std::size_t i = 0; i < length; ++i) signal[i] += partial[i];
    }
    return signal;
}

}  // namespace sondrell::lv2::test

namespace sondrell::lv2::test {

// Fundamental of a steady tone in samples[from, from + length): the lag of
// the strongest normalised autocorrelation between the two frequency limits.
inline double PitchHz(const std::vector<float>& samples, std::size_t from, std::size_t length, double sampleRateHz,
                      double lowestHz = 60.0, double highestHz = 1000.0) {
    const auto shortest = static_cast<std::size_t>(sampleRateHz / highestHz);
    const auto longest = static_cast<std::size_t>(sampleRateHz / lowestHz);
    std::vector<double> scores(longest + 2, 0.0);
    double best = 0.0;
    for (std::size_t lag = shortest; lag <= longest + 1 && lag < length; ++lag) {
        double product = 0.0, energyA = 0.0, energyB = 0.0;
        for (std::size_t i = from; i + lag < from + length; ++i) {
            product += static_cast<double>(samples[i]) * samples[i + lag];
            energyA += static_cast<double>(samples[i]) * samples[i];
            energyB += static_cast<double>(samples[i + lag]) * samples[i + lag];
        }
        scores[lag] = product / std::sqrt(energyA * energyB + 1e-30);
        best = std::max(best, scores[lag]);
    }
    // The first peak close to the best: multiples of the period score alike.
    for (std::size_t lag = shortest + 1; lag <= longest; ++lag) {
        if (scores[lag] < 0.9 * best || scores[lag] < scores[lag - 1] || scores[lag] < scores[lag + 1]) continue;
        const double curve = scores[lag - 1] - 2.0 * scores[lag] + scores[lag + 1];
        const double shift = curve < 0.0 ? 0.5 * (scores[lag - 1] - scores[lag + 1]) / curve : 0.0;
        return sampleRateHz / (static_cast<double>(lag) + shift);
    }
    return 0.0;
}

// The median of PitchHz over the pieces of samples[from, from + length) of
// 50 ms each: a live recording under load may hold a late or repeated cycle,
// which bends one piece's estimate, not the median.
inline double SteadyPitchHz(const std::vector<float>& samples, std::size_t from, std::size_t length,
                            double sampleRateHz) {
    const auto piece = static_cast<std::size_t>(0.05 * sampleRateHz);
    std::vector<double> estimates;
    for (std::size_t at = from; at + piece <= from + length; at += piece)
        estimates.push_back(PitchHz(samples, at, piece, sampleRateHz));
    if (estimates.empty()) return 0.0;
    std::nth_element(estimates.begin(), estimates.begin() + static_cast<std::ptrdiff_t>(estimates.size() / 2),
                     estimates.end());
    return estimates[estimates.size() / 2];
}

// Root mean square of samples[from, from + length).
inline double Rms(const std::vector<float>& samples, std::size_t from, std::size_t length) {
    double sum = 0.0;
    for (std::size_t i = from; i < from + length; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / static_cast<double>(length));
}

// The first sample of a recording louder than `threshold` (-60 dBFS unless
// given; samples.size() when none is): where the sound begins.
inline std::size_t Onset(const std::vector<float>& samples, float threshold = 1e-3f) {
    std::size_t at = 0;
    while (at < samples.size() && std::fabs(samples[at]) < threshold) ++at;
    return at;
}

// The lowest level of any short window (5 ms unless given) in
// samples[from, to), windows half overlapping: a gap, or a dip at a change,
// shows here.
inline double LowestShortLevel(const std::vector<float>& samples, std::size_t from, std::size_t to,
                               double sampleRateHz, double windowSeconds = 0.005) {
    const auto window = static_cast<std::size_t>(windowSeconds * sampleRateHz);
    double lowest = 1e9;
    for (std::size_t at = from; at + window < to; at += window / 2) lowest = std::min(lowest, Rms(samples, at, window));
    return lowest;
}

// Largest |x[i] - x[i - 1]| for i in [from, to).
inline double LargestStep(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    double largest = 0.0;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < to; ++i)
        largest = std::max(largest, std::fabs(static_cast<double>(samples[i]) - samples[i - 1]));
    return largest;
}

}  // namespace sondrell::lv2::test
