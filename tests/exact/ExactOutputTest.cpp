// The stream's output, bit for bit, against hashes of what the same build
// produced when they were recorded: 30 s of speech (examples/voice.wav,
// looped) at the five pitch amounts with the timbre change off and on, and
// the golden references' input at their settings. Faster code must leave
// every one of them unchanged.
//
// The hashes depend on the build (compiler, target, C library) and, natively,
// on the processor features FFTW picks its code by, so hashes.txt keys them by
// both; a machine without recorded hashes skips the comparison and prints its
// own. To record them: SONDRELL_EXACT_RECORD=1 exact_tests, then add the
// printed lines (without the path in parentheses) to hashes.txt.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "GoldenChain.h"
#include "MonoWav.h"
#include "dsp/VectorKernels.h"
#include "plugin/StreamEngine.h"

namespace {

constexpr uint32_t kSampleRate = 44100;
constexpr std::size_t kSpeechSamples = 30 * kSampleRate;
constexpr uint32_t kSpeechBlock = 1024;

std::vector<float> Speech() {
    return sondrell::test::Looped(sondrell::test::ReadMonoWav(SONDRELL_VOICE_WAV), kSpeechSamples);
}

struct Source {
    const std::vector<float>* samples;
    std::size_t position = 0;
};

uint32_t SONDRELL_CALL Pull(uintptr_t context, StreamBlock* block) {
    Source& source = *reinterpret_cast<Source*>(context);
    const std::size_t left = source.samples->size() - source.position;
    const uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(block->count, left));
    std::memcpy(block->buffersBegin[0], source.samples->data() + source.position, sizeof(float) * n);
    source.position += n;
    return n;
}

// The whole output of a mono stream over input, tail included.
std::vector<float> Stream(const std::vector<float>& input, uint32_t blockSamples, int32_t pitch, int32_t timbre,
                          int32_t adv, int32_t pitchOn, int32_t timbreOn) {
    EffectInstance instance;
    instance.Pitch = pitch;
    instance.Timbre = timbre;
    instance.Adv = adv;
    instance.PitchOn = pitchOn;
    instance.TimbreOn = timbreOn;
    Source source{&input};
    sondrell::StreamSetCallBack(instance, Pull, reinterpret_cast<uintptr_t>(&source));
    StreamFormat format{};
    format.channelCount = 1;
    format.sampleRate = kSampleRate;
    EXPECT_EQ(sondrell::StreamOpen(instance, format), 0);
    std::vector<float> buffer(blockSamples);
    float* pointer = buffer.data();
    std::vector<float> output;
    for (;;) {
        StreamBlock block{};
        block.buffersBegin = &pointer;
        block.buffersEnd = &pointer + 1;
        block.buffersCapacityEnd = &pointer + 1;
        block.count = blockSamples;
        const uint32_t produced = sondrell::StreamProcess(instance, block);
        if (produced == 0) break;
        output.insert(output.end(), buffer.begin(), buffer.begin() + produced);
    }
    sondrell::StreamClose(instance);
    return output;
}

// FNV-1a over the samples' bit patterns and their count.
std::string HashOf(const std::vector<float>& samples) {
    uint64_t hash = 14695981039346656037ull;
    auto mix = [&](uint32_t word) {
        for (int b = 0; b < 4; ++b) {
            hash ^= (word >> (8 * b)) & 0xffu;
            hash *= 1099511628211ull;
        }
    };
    for (float s : samples) {
        uint32_t bits;
        std::memcpy(&bits, &s, sizeof bits);
        mix(bits);
    }
    mix(static_cast<uint32_t>(samples.size()));
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// The build and, natively, the processor features that select FFTW's code.
std::string BuildKey() {
    std::string key;
#if defined(_WIN32)
    key = "win32";
#elif defined(__x86_64__)
    key = "native-x86_64";
#else
    key = "native-other";
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
    __builtin_cpu_init();
    key += __builtin_cpu_supports("avx512f") ? "-avx512" : __builtin_cpu_supports("avx2") ? "-avx2" : "-sse2";
#endif
    return key;
}

struct Setting {
    std::string name;
    bool speech;  // else the golden input
    int32_t pitch, timbre, adv, pitchOn, timbreOn;
};

std::vector<Setting> Settings() {
    std::vector<Setting> settings;
    for (int32_t pitch : {-100, -50, 0, 50, 100}) {
        settings.push_back({"speech_pitch" + std::to_string(pitch) + "_timbreoff", true, pitch, 0, 25, 1, 0});
        settings.push_back({"speech_pitch" + std::to_string(pitch) + "_timbre30", true, pitch, 30, 25, 1, 1});
    }
    for (const sondrell::golden::GoldenCase& c : sondrell::golden::kGoldenCases) {
        settings.push_back({std::string("golden_") + c.name, false, c.pitch, c.timbre, c.adv, c.pitchOn, c.timbreOn});
    }
    return settings;
}

// hashes.txt: "key setting hash" a line; '#' starts a comment.
std::map<std::string, std::string> RecordedHashes(const std::string& key) {
    std::map<std::string, std::string> hashes;
    std::ifstream file(SONDRELL_EXACT_HASHES);
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string lineKey, setting, hash;
        if (fields >> lineKey >> setting >> hash && lineKey == key) hashes[setting] = hash;
    }
    return hashes;
}

std::map<std::string, std::string> CurrentHashes() {
    const std::vector<float> speech = Speech();
    const std::vector<float> voice = sondrell::golden::VoiceSignal();
    std::map<std::string, std::string> hashes;
    for (const Setting& s : Settings()) {
        const std::vector<float>& input = s.speech ? speech : voice;
        const uint32_t block = s.speech ? kSpeechBlock : sondrell::golden::kBlockSamples;
        hashes[s.name] = HashOf(Stream(input, block, s.pitch, s.timbre, s.adv, s.pitchOn, s.timbreOn));
    }
    return hashes;
}

TEST(ExactOutput, SpeechInputIsRead) {
    EXPECT_EQ(Speech().size(), kSpeechSamples);
}

// Every instruction-set path of the vector kernels (forced one after the
// other) gives the same streams, and those are the recorded ones.
TEST(ExactOutput, EveryPathMatchesTheRecordedHashes) {
    const std::string key = BuildKey();
    const std::map<std::string, std::string> recorded = RecordedHashes(key);
    const sondrell::VectorIsa before = sondrell::ActiveVectorIsa();
    std::map<std::string, std::string> first;
    for (const sondrell::VectorIsa isa : {sondrell::VectorIsa::Sse2, sondrell::VectorIsa::Avx2}) {
        if (!sondrell::SelectVectorIsa(isa)) continue;
        const std::map<std::string, std::string> current = CurrentHashes();
        sondrell::SelectVectorIsa(before);
        const char* path = sondrell::VectorIsaName(isa);
        if (first.empty()) {
            first = current;
        } else {
            EXPECT_EQ(current, first) << path << " differs from sse2";
        }
        if (recorded.empty() || std::getenv("SONDRELL_EXACT_RECORD") != nullptr) {
            for (const auto& [name, hash] : current) std::printf("%s %s %s (%s)\n", key.c_str(), name.c_str(), hash.c_str(), path);
        }
        for (const auto& [name, hash] : current) {
            const auto it = recorded.find(name);
            if (it == recorded.end()) continue;
            EXPECT_EQ(hash, it->second) << name << " (" << key << ", " << path << ")";
        }
    }
    if (recorded.empty()) GTEST_SKIP() << "no hashes recorded for " << key << "; the paths agree with each other";
    for (const auto& [name, hash] : first) EXPECT_EQ(recorded.count(name), 1u) << name << " has no recorded hash";
}

}  // namespace
