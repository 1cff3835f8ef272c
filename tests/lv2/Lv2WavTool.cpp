// Sound-file helpers of the LV2 tool tests (libsndfile):
//   lv2_wav_tool float IN OUT SCALE     IN as 32-bit float samples times SCALE
//   lv2_wav_tool stereo IN OUT          mono IN to stereo (right: IN reversed)
//   lv2_wav_tool latency FILE           the plug-in's reported latency at FILE's rate
//   lv2_wav_tool offset FILE PITCH PITCH_ON QUALITY
//                                       how far `sondrell process` output sits
//                                       off its input: the stream engine's
//                                       priming length less the chain's delay
//                                       (QUALITY as the preset key)
//   lv2_wav_tool tone OUT RATE SECONDS HZ
//                                       a mono sine of amplitude 0.5
//   lv2_wav_tool pitch FILE FROM LENGTH the pitch (Hz) in FILE's first channel
//                                       over [FROM, FROM + LENGTH) seconds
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
    if (command == "latency" && argc == 3 && Read(argv[2], &in)) {
        sondrell::lv2::test::TestHost host(1, {static_cast<double>(in.info.samplerate), false, 0});
        if (!host.Valid()) return 1;
        host.Activate();
        float silence[1] = {0.0f};
        const float* inputs[1] = {silence};
        float* outputs[1] = {silence};
        host.Run(inputs, outputs, 1);
        std::printf("%u\n", host.LatencySamples());
        return 0;
    }
    if (command == "offset" && argc == 6 && Read(argv[2], &in)) {
        sondrell::ChannelProcessor chain;
        const float pitchFactor = sondrell::FactorOfAmount(std::atoi(argv[3]), std::atoi(argv[4]));
        chain.Configure(static_cast<uint32_t>(in.info.samplerate), pitchFactor, 1.0f, 25,
                        sondrell::QualityOptions(std::atoi(argv[5])));
        std::printf("%ld\n", static_cast<long>(chain.PrimingLength()) - static_cast<long>(chain.DelaySamples()));
        return 0;
    }
    if (command == "tone" && argc == 6) {
        const int rate = std::atoi(argv[3]);
        const auto length = static_cast<std::size_t>(std::atof(argv[4]) * rate);
        return WriteFloat(argv[2], 1, rate, sondrell::lv2::test::Sine(std::atof(argv[5]), rate, length, 0.5)) ? 0 : 1;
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
    Sound b;
    if (command == "compare" && argc == 7 && Read(argv[2], &in) && Read(argv[3], &b))
        return Compare(in, b, std::strtol(argv[4], nullptr, 10), std::strtod(argv[5], nullptr),
                       std::strtod(argv[6], nullptr));
    std::fprintf(stderr, "usage: see the head of Lv2WavTool.cpp\n");
    return 2;
}
