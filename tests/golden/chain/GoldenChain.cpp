/*
 * Builds a fixed test signal, streams it block by block through the module's exports and keeps
 * float samples in text files. VoiceSignal computes the input from constants and a seeded
 * generator, so repeated calls give the same samples. Process passes a case's settings to the
 * module through a short-lived profile file, then drains the output while PullSource feeds the
 * input from the module's callback. The header functions describe the signal and the settings in
 * text, which WriteSamples puts on the first line of a sample file and ReadSamples hands back for
 * comparison.
 */
#include "GoldenChain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sondrell::golden {

// The values follow GoldenCase's order: pitch, timbre, adv, then the two switches. The array size
// is repeated in the header's declaration, so a new row means changing both.
const GoldenCase kGoldenCases[4] = {
    {"lowering", -50, 30, 25, 1, 1},
    {"raising", 60, -40, 25, 1, 1},
    {"neutral", 0, 0, 25, 1, 1},
    {"extremes", -100, 100, 0, 1, 1},
};

namespace {

struct Formant {
    double centreHz, bandwidthHz, gain;
};
constexpr Formant kFormants[] = {{700.0, 130.0, 1.0}, {1220.0, 70.0, 0.5}, {2600.0, 160.0, 0.25}};

// Magnitude of a resonance at f: 1 at its centre, falling off with its bandwidth.
double FormantGain(double frequencyHz) {
    // The small floor keeps harmonics that lie far from all the formants faintly present.
    double gain = 0.02;
    for (const Formant& formant : kFormants) {
        // Detuning is counted in half bandwidths, so one half bandwidth off centre halves a
        // formant's share: at 765 Hz the first gives (765 - 700) / 65 = 1, hence 1 / (1 + 1) =
        // 0.5.
        const double detune = (frequencyHz - formant.centreHz) / (0.5 * formant.bandwidthHz);
        gain += formant.gain / (1.0 + detune * detune);
    }
    return gain;
}

// The read cursor behind the stream callback. It borrows the input vector, and the module holds
// its address as an integer, so both must stay alive and in place while the stream can still pull.
struct PullSource {
    const std::vector<float>* input;
    std::size_t position = 0;

    static uint32_t SONDRELL_CALL Pull(uintptr_t context, StreamBlock* block) {
        auto& source = *reinterpret_cast<PullSource*>(context);
        const std::size_t left = source.input->size() - source.position;
        // Never hands out more than remains. With requests of 1000, the 11025 input samples go out
        // as eleven full blocks, then 25, then 0, which tells the module that the input is over.
        const auto count = static_cast<uint32_t>(std::min<std::size_t>(left, block->count));
        std::memcpy(block->buffersBegin[0], source.input->data() + source.position, sizeof(float) * count);
        source.position += count;
        return count;
    }
};

}  // namespace

std::string InputHeader() {
    return "# voice: 120 Hz, vibrato, three formants, breath noise; " + std::to_string(kSampleRate) + " Hz, " +
           std::to_string(kLengthSamples) + " samples";
}

std::string CaseHeader(const GoldenCase& setting) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "# %s: Pitch=%d Timbre=%d Adv=%d PitchOn=%d TimbreOn=%d; mono, %u Hz, blocks of %u",
                  setting.name, static_cast<int>(setting.pitch), static_cast<int>(setting.timbre),
                  static_cast<int>(setting.adv), static_cast<int>(setting.pitchOn),
                  static_cast<int>(setting.timbreOn), static_cast<unsigned>(kSampleRate),
                  static_cast<unsigned>(kBlockSamples));
    return text;
}

std::vector<float> VoiceSignal() {
    const double twoPi = 2.0 * std::acos(-1.0);
    std::vector<double> voice(kLengthSamples);
    // Accumulated step by step because the vibrato changes the frequency at each sample;
    // multiplying the current frequency by the time would give a wrong phase.
    double phase = 0.0;  // of the fundamental, in cycles
    uint32_t noiseState = 20261222u;
    for (std::size_t i = 0; i < kLengthSamples; ++i) {
        const double timeSeconds = static_cast<double>(i) / kSampleRate;
        const double f0Hz = 120.0 * (1.0 + 0.02 * std::sin(twoPi * 5.0 * timeSeconds));
        double sample = 0.0;
        // Stops below 4 kHz, so the count follows the vibrato: 34 harmonics at 117.6 Hz and 32 at
        // 122.4 Hz.
        for (int harmonic = 1; harmonic * f0Hz < 4000.0; ++harmonic) {
            sample += FormantGain(harmonic * f0Hz) / harmonic * std::sin(twoPi * harmonic * phase);
        }
        // Unsigned arithmetic wraps modulo 2^32, which makes the noise sequence repeatable.
        noiseState = noiseState * 1664525u + 1013904223u;
        // The upper 24 bits become a fraction in [0, 1), so the noise stays within 0.005 of zero.
        sample += 0.01 * (static_cast<double>(noiseState >> 8) / (1 << 24) - 0.5);
        // Linear fade-in: sample 441, at 10 ms, is scaled by 0.5, and from 20 ms on the factor is
        // 1.
        voice[i] = sample * std::min(1.0, timeSeconds / 0.02);
        phase += f0Hz / kSampleRate;
        // Dropping whole cycles changes nothing audible, since each harmonic is an integer
        // multiple of the phase, and it keeps the number small and precise.
        phase -= std::floor(phase);
    }
    double peak = 0.0;
    for (double sample : voice) peak = std::max(peak, std::abs(sample));
    std::vector<float> signal(kLengthSamples);
    for (std::size_t i = 0; i < kLengthSamples; ++i) signal[i] = static_cast<float>(0.5 * voice[i] / peak);
    return signal;
}

bool Process(const host::ModuleApi& api, const GoldenCase& setting, const std::vector<float>& input,
             const std::string& presetPath, std::vector<float>* output, std::string* error) {
    std::FILE* preset = std::fopen(presetPath.c_str(), "w");
    if (preset == nullptr) {
        *error = "cannot write " + presetPath;
        return false;
    }
    std::fprintf(preset, "[Golden]\nPitch=%d\nTimbre=%d\nAdv=%d\nPitchOn=%d\nTimbreOn=%d\n",
                 static_cast<int>(setting.pitch), static_cast<int>(setting.timbre), static_cast<int>(setting.adv),
                 static_cast<int>(setting.pitchOn), static_cast<int>(setting.timbreOn));
    std::fclose(preset);

    EffectInstance* instance = nullptr;
    api.Initialize(presetPath.c_str(), "Golden", 0, &instance);
    // The profile exists only around Initialize, so the module has to take its values during that
    // call.
    std::remove(presetPath.c_str());
    PullSource source{&input};
    api.SetStreamCallBack(&PullSource::Pull, reinterpret_cast<uintptr_t>(&source), instance);
    const StreamFormat format{0, 1, kSampleRate};
    if (api.OpenStream(instance, &format) != 0) {
        // No stream was opened here, so the instance is freed without CloseStream.
        api.Free(instance);
        *error = "OpenStream refused the format";
        return false;
    }
    std::vector<float> block(kBlockSamples);
    float* buffers[1] = {block.data()};
    StreamBlock streamBlock{};
    streamBlock.buffersBegin = buffers;
    streamBlock.buffersEnd = buffers + 1;
    streamBlock.buffersCapacityEnd = buffers + 1;
    output->clear();
    // The stream ends with a call that delivers nothing; the bound only stops a stream that never ends.
    const std::size_t maxCalls = 2 * (input.size() / kBlockSamples) + 32;
    // For the 11025-sample input the bound is 2 * 11 + 32 = 54 calls.
    for (std::size_t call = 0; call < maxCalls; ++call) {
        // Set again for each call because the module receives the block through a non-const
        // pointer.
        streamBlock.count = kBlockSamples;
        const uint32_t produced = api.ProcessStream(&streamBlock, instance);
        if (produced == 0) break;
        // Only the produced part is kept, as a block may come back partly filled. The count must
        // not exceed kBlockSamples, the size of the buffer.
        output->insert(output->end(), block.begin(), block.begin() + produced);
    }
    api.CloseStream(instance);
    api.Free(instance);
    return true;
}

bool WriteSamples(const std::string& path, const std::string& header, const std::vector<float>& samples) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    std::fprintf(file, "%s\n", header.c_str());
    for (float sample : samples) std::fprintf(file, "%.9g\n", static_cast<double>(sample));
    // Buffered text may reach the disk only at this point, so the result of fclose decides whether
    // the write succeeded.
    return std::fclose(file) == 0;
}

// Fails on a missing file, an empty file or a line that doesn't start with a number. The samples
// are cleared once the file is open and may be partial after a failure, so use them only when this
// returns true. A header with no samples after it is valid.
bool ReadSamples(const std::string& path, std::string* header, std::vector<float>* samples) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return false;
    char line[256];
    bool valid = std::fgets(line, sizeof line, file) != nullptr;
    if (valid) {
        line[std::strcspn(line, "\r\n")] = '\0';
        *header = line;
    }
    samples->clear();
    while (valid && std::fgets(line, sizeof line, file) != nullptr) {
        char* end = nullptr;
        const float sample = std::strtof(line, &end);
        // strtof leaves end at the start of the line when it finds no number, so a blank line also
        // ends the loop as invalid.
        valid = end != line;
        samples->push_back(sample);
    }
    std::fclose(file);
    return valid;
}

}  // namespace sondrell::golden
