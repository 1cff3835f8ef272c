// Sound-file helpers of the LV2 tool tests (libsndfile):
//   lv2_wav_tool float IN OUT SCALE     IN as 32-bit float samples times SCALE
//   lv2_wav_tool stereo IN OUT          mono IN to stereo (right: IN reversed)
//   lv2_wav_tool latency FILE [PLUGIN]  the reported latency at FILE's rate of the
//                                       mono plug-in, or of PLUGIN ("mono",
//                                       "live-mono", the end of its URI)
//   lv2_wav_tool offset FILE PITCH PITCH_ON QUALITY
//                                       how far `sondrell process` output sits
//                                       off its input: the stream engine's
//                                       priming length less the chain's delay
//                                       (QUALITY as the preset key)
//   lv2_wav_tool hold-back FILE PITCH PITCH_ON QUALITY
//                                       how much more than the chain's delay
//                                       `sondrell process` removes: the
//                                       lowering engine's mean hold-back
//                                       (AlignmentSamples less DelaySamples)
//   lv2_wav_tool tone OUT RATE SECONDS HZ
//                                       a mono sine of amplitude 0.5
//   lv2_wav_tool burst OUT RATE         a harmonic tone burst (0.2 s of 300 Hz and
//                                       its overtones) in 1.5 s of silence
//   lv2_wav_tool delay IN OUT           how far OUT's energy sits after IN's
//                                       (samples, first channels)
//   lv2_wav_tool pitch FILE FROM LENGTH the pitch (Hz) in FILE's first channel
//                                       over [FROM, FROM + LENGTH) seconds
//   lv2_wav_tool heard FILE SECONDS HZ FROM_PITCH TO_PITCH PITCH_ON [PLUGIN]
//       FILE, a recording of a SECONDS long HZ tone through the plug-in with
//       the pitch amount moved from FROM_PITCH to TO_PITCH on the way, holds
//       the whole tone (no samples lost), no gap, the pitch of FROM_PITCH at
//       its start and of TO_PITCH at its end: HZ times the factor, or for the
//       live pair the pitch the plug-in gives the tone here, in process.
//   lv2_wav_tool compare A B SHIFT SCALE TOLERANCE
//       A[i + SHIFT] against B[i] * SCALE over every channel and every i that
//       both hold; prints the largest difference, fails beyond TOLERANCE.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "EnergyCentre.h"
#include "Lv2TestHost.h"
#include "dsp/ChannelProcessor.h"
#include "plugin/StreamEngine.h"

namespace {

struct Sound {
    SF_INFO info{};
    std::vector<float> samples;  // interleaved
};

bool Read(const char* path, Sound* sound) {
    SNDFILE* file = sf_open(path, SFM_READ, &sound->info);
    if (file == nullptr) {
        std::fprintf(stderr, "cannot read %s: %s\n", path, sf_strerror(nullptr));
        return false;
    }
    sound->samples.resize(static_cast<std::size_t>(sound->info.frames * sound->info.channels));
    sf_readf_float(file, sound->samples.data(), sound->info.frames);
    sf_close(file);
    return true;
}

bool WriteFloat(const char* path, int channels, int rate, const std::vector<float>& samples) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path, SFM_WRITE, &info);
    if (file == nullptr) return false;
    // Values beyond +-1.0 are kept as they are.
    sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()) / channels);
    sf_close(file);
    return true;
}

int Compare(const Sound& a, const Sound& b, long shift, double scale, double tolerance) {
    if (a.info.channels != b.info.channels) {
        std::fprintf(stderr, "channel counts differ: %d, %d\n", a.info.channels, b.info.channels);
        return 1;
    }
    const long channels = a.info.channels;
    const long frames = std::min<long>(static_cast<long>(a.info.frames) - shift, static_cast<long>(b.info.frames));
    double largest = 0.0, sumSquares = 0.0, peak = 0.0;
    for (long i = 0; i < frames; ++i) {
        for (long c = 0; c < channels; ++c) {
            const double x = a.samples[static_cast<std::size_t>((i + shift) * channels + c)];
            const double y = b.samples[static_cast<std::size_t>(i * channels + c)] * scale;
            largest = std::max(largest, std::fabs(x - y));
            sumSquares += (x - y) * (x - y);
            peak = std::max(peak, std::fabs(y));
        }
    }
    std::printf("compared %ld frames x %ld channels: largest difference %.3g, rms %.3g, peak %.3g\n", frames, channels,
                largest, std::sqrt(sumSquares / static_cast<double>(std::max(1L, frames * channels))), peak);
    if (frames < 1000 || peak < 1e-3) {
        std::fprintf(stderr, "too little signal to compare\n");
        return 1;
    }
    return largest <= tolerance ? 0 : 1;
}

bool IsLivePlugin(const std::string& plugin) { return plugin.rfind("live-", 0) == 0; }

// The pitch of a steady tone through the live mono plug-in in process, at a
// pitch amount.
double LivePitchHz(double toneHz, double rate, int pitch, int pitchOn) {
    namespace t = sondrell::lv2::test;
    t::TestHost host(1, {rate, true, 0, true});
    host.SetControl(sondrell::lv2::kPitch, static_cast<float>(pitch));
    host.SetControl(sondrell::lv2::kPitchOn, static_cast<float>(pitchOn));
    host.Activate();
    const auto length = static_cast<std::size_t>(rate);
    const std::vector<float> out = t::RunMono(host, t::Sine(toneHz, rate, length, 0.5), 1024);
    return t::PitchHz(out, length / 2, length / 3, rate);
}

int Heard(const Sound& sound, double toneSeconds, double toneHz, int fromPitch, int toPitch, int pitchOn,
          const std::string& plugin) {
    namespace t = sondrell::lv2::test;
    const double rate = sound.info.samplerate;
    std::vector<float> x(static_cast<std::size_t>(sound.info.frames));
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = sound.samples[i * static_cast<std::size_t>(sound.info.channels)];
    // The tone's edges, a quarter of its period close: the chain's first and
    // last frames leave a faint tail (about -25 dB) for some 25 ms.
    constexpr float kEdgeThreshold = 0.1f;
    const std::size_t onset = t::Onset(x, kEdgeThreshold);
    std::size_t end = x.size();
    while (end > onset && std::fabs(x[end - 1]) < kEdgeThreshold) --end;
    const auto span = static_cast<std::size_t>(0.4 * rate);
    if (end - onset < 3 * span) {
        std::fprintf(stderr, "no sound, or too little: %.3f s\n", static_cast<double>(end - onset) / rate);
        return 1;
    }
    const double seconds = static_cast<double>(end - onset) / rate;
    // The chain delays the start and the end alike.
    const auto edge = static_cast<std::size_t>(0.02 * rate);
    const double level = t::Rms(x, onset + edge, span);
    // 10 ms windows: halfway through the crossfade at the change the old and
    // the new tone beat (at their difference frequency), and a 5 ms window
    // can sit in one null. A lost period of PipeWire's (21 ms at least) still
    // holds a whole window of silence.
    const double lowest = t::LowestShortLevel(x, onset + edge, end - edge, rate, 0.01);
    const double before = t::PitchHz(x, onset + span, span, rate);
    const double after = t::PitchHz(x, end - edge - span, span, rate);
    const bool live = IsLivePlugin(plugin);
    const double expectBefore =
        live ? LivePitchHz(toneHz, rate, fromPitch, pitchOn) : toneHz * sondrell::FactorOfAmount(fromPitch, pitchOn);
    const double expectAfter =
        live ? LivePitchHz(toneHz, rate, toPitch, pitchOn) : toneHz * sondrell::FactorOfAmount(toPitch, pitchOn);
    std::printf("sound %.3f s of %.3f s, level %.3f, lowest 10 ms level %.1f dB, pitch at the start %.1f Hz "
                "(expected %.1f), at the end %.1f Hz (expected %.1f)\n",
                seconds, toneSeconds, level, 20.0 * std::log10(lowest / level), before, expectBefore, after,
                expectAfter);
    int failures = 0;
    const auto expect = [&failures](bool holds, const char* fault) {
        if (holds) return;
        ++failures;
        std::fprintf(stderr, "%s\n", fault);
    };
    // A lost or repeated period is 21 ms at 1024 samples (85 ms in the
    // PipeWire test); the edges are found to a few ms.
    expect(std::fabs(seconds - toneSeconds) <= 0.01, "samples lost or added");
    expect(lowest >= level * std::pow(10.0, -10.0 / 20.0), "a gap in the recording");
    expect(std::fabs(before - expectBefore) <= 0.02 * expectBefore, "wrong pitch at the start");
    expect(std::fabs(after - expectAfter) <= 0.02 * expectAfter, "wrong pitch at the end");
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    Sound in;
    if (command == "float" && argc == 5 && Read(argv[2], &in)) {
        const float scale = std::strtof(argv[4], nullptr);
        for (float& sample : in.samples) sample *= scale;
        return WriteFloat(argv[3], in.info.channels, in.info.samplerate, in.samples) ? 0 : 1;
    }
    if (command == "stereo" && argc == 4 && Read(argv[2], &in) && in.info.channels == 1) {
        std::vector<float> stereo(2 * in.samples.size());
        for (std::size_t i = 0; i < in.samples.size(); ++i) {
            stereo[2 * i] = in.samples[i];
            stereo[2 * i + 1] = in.samples[in.samples.size() - 1 - i];
        }
        return WriteFloat(argv[3], 2, in.info.samplerate, stereo) ? 0 : 1;
    }
    if (command == "latency" && (argc == 3 || argc == 4) && Read(argv[2], &in)) {
        const bool live = argc == 4 && IsLivePlugin(argv[3]);
        sondrell::lv2::test::TestHost host(1, {static_cast<double>(in.info.samplerate), false, 0, live});
        if (!host.Valid()) return 1;
        host.Activate();
        float silence[1] = {0.0f};
        const float* inputs[1] = {silence};
        float* outputs[1] = {silence};
        host.Run(inputs, outputs, 1);
        std::printf("%u\n", host.LatencySamples());
        return 0;
    }
    if ((command == "offset" || command == "hold-back") && argc == 6 && Read(argv[2], &in)) {
        sondrell::ChannelProcessor chain;
        const float pitchFactor = sondrell::FactorOfAmount(std::atoi(argv[3]), std::atoi(argv[4]));
        chain.Configure(static_cast<uint32_t>(in.info.samplerate), pitchFactor, 1.0f, 25,
                        sondrell::QualityOptions(std::atoi(argv[5])));
        const uint32_t from = command == "offset" ? chain.PrimingLength() : chain.AlignmentSamples();
        std::printf("%ld\n", static_cast<long>(from) - static_cast<long>(chain.DelaySamples()));
        return 0;
    }
    if (command == "tone" && argc == 6) {
        const int rate = std::atoi(argv[3]);
        const auto length = static_cast<std::size_t>(std::atof(argv[4]) * rate);
        return WriteFloat(argv[2], 1, rate, sondrell::lv2::test::Sine(std::atof(argv[5]), rate, length, 0.5)) ? 0 : 1;
    }
    if (command == "burst" && argc == 4) {
        const int rate = std::atoi(argv[3]);
        std::vector<float> burst(static_cast<std::size_t>(1.5 * rate), 0.0f);
        const std::vector<float> tone = sondrell::lv2::test::Harmonics(300.0, rate, static_cast<std::size_t>(0.2 * rate), 0.5);
        std::copy(tone.begin(), tone.end(), burst.begin() + rate / 2);
        return WriteFloat(argv[2], 1, rate, burst) ? 0 : 1;
    }
    Sound out;
    if (command == "delay" && argc == 4 && Read(argv[2], &in) && Read(argv[3], &out)) {
        const auto first = [](const Sound& sound) {
            std::vector<float> x(static_cast<std::size_t>(sound.info.frames));
            for (std::size_t i = 0; i < x.size(); ++i) x[i] = sound.samples[i * static_cast<std::size_t>(sound.info.channels)];
            return x;
        };
        std::printf("%.1f\n", sondrell::test::EnergyCentre(first(out)) - sondrell::test::EnergyCentre(first(in)));
        return 0;
    }
    if (command == "pitch" && argc == 5 && Read(argv[2], &in)) {
        const double rate = in.info.samplerate;
        std::vector<float> first(static_cast<std::size_t>(in.info.frames));
        for (std::size_t i = 0; i < first.size(); ++i) first[i] = in.samples[i * static_cast<std::size_t>(in.info.channels)];
        const auto from = static_cast<std::size_t>(std::atof(argv[3]) * rate);
        const auto length = static_cast<std::size_t>(std::atof(argv[4]) * rate);
        if (from + length + static_cast<std::size_t>(rate / 60.0) > first.size()) return 1;
        std::printf("%.2f %.4f\n", sondrell::lv2::test::PitchHz(first, from, length, rate),
                    sondrell::lv2::test::Rms(first, from, length));
        return 0;
    }
    if (command == "heard" && (argc == 8 || argc == 9) && Read(argv[2], &in))
        return Heard(in, std::atof(argv[3]), std::atof(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]),
                     std::atoi(argv[7]), argc == 9 ? argv[8] : "mono");
    Sound b;
    if (command == "compare" && argc == 7 && Read(argv[2], &in) && Read(argv[3], &b))
        return Compare(in, b, std::strtol(argv[4], nullptr, 10), std::strtod(argv[5], nullptr),
                       std::strtod(argv[6], nullptr));
    std::fprintf(stderr, "usage: see the head of Lv2WavTool.cpp\n");
    return 2;
}
