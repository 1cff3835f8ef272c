#pragma once
// The stored references of the whole chain: a fixed voice-like input,
// processed through the module's exports with a few settings. Shared by the
// test that compares against them and by the tool that regenerates them
// (scripts/bless-golden.sh).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ModuleApi.h"

namespace sondrell::golden {

constexpr uint32_t kSampleRate = 44100;
constexpr std::size_t kLengthSamples = kSampleRate / 4;  // 0.25 s
constexpr uint32_t kBlockSamples = 1000;                 // per ProcessStream call, mono

// One stored reference: the five preset values and the file they are kept in.
struct GoldenCase {
    const char* name;  // references/<name>.txt
    int32_t pitch, timbre, adv, pitchOn, timbreOn;
};

extern const GoldenCase kGoldenCases[4];

// references/input.txt's first line, and each reference's (its settings), so a
// changed table or signal no longer matches the stored files.
std::string InputHeader();
std::string CaseHeader(const GoldenCase& setting);

// The input: a 120 Hz voice with a slight vibrato, its harmonics shaped by
// three formants, a little breath noise and a 20 ms onset; peak 0.5.
std::vector<float> VoiceSignal();

// Streams input (mono, kSampleRate, blocks of kBlockSamples) through a new
// instance loaded with setting's values from a profile file written at
// presetPath (a full path). False with a message when a call fails.
bool Process(const host::ModuleApi& api, const GoldenCase& setting, const std::vector<float>& input,
             const std::string& presetPath, std::vector<float>* output, std::string* error);

// Sample files: the header line, then one sample a line printed with "%.9g"
// (which reads back as the same float).
bool WriteSamples(const std::string& path, const std::string& header, const std::vector<float>& samples);
bool ReadSamples(const std::string& path, std::string* header, std::vector<float>* samples);

}  // namespace sondrell::golden
