#pragma once
// Reads the mono 16-bit PCM WAVE files of examples/ (no libsndfile needed, so
// the Windows build reads them too), and loops one to a given length.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace sondrell::test {

// The samples scaled to -1..1; empty when the file is not of that kind.
inline std::vector<float> ReadMonoWav(const char* path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto u32 = [&](std::size_t at) {
        uint32_t v;
        std::memcpy(&v, bytes.data() + at, sizeof v);
        return v;
    };
    auto u16 = [&](std::size_t at) {
        uint16_t v;
        std::memcpy(&v, bytes.data() + at, sizeof v);
        return v;
    };
    std::vector<float> samples;
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        return samples;
    }
    bool pcm16Mono = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = u32(at + 4);
        if (size > bytes.size() - at - 8) break;
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && size >= 16) {
            pcm16Mono = u16(at + 8) == 1 && u16(at + 10) == 1 && u16(at + 22) == 16;
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0 && pcm16Mono) {
            for (std::size_t i = 0; i + 1 < size; i += 2) {
                int16_t s;
                std::memcpy(&s, bytes.data() + at + 8 + i, sizeof s);
                samples.push_back(static_cast<float>(s) / 32768.0f);
            }
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    return samples;
}

// samples repeated until lengthSamples long; empty if samples is.
inline std::vector<float> Looped(const std::vector<float>& samples, std::size_t lengthSamples) {
    std::vector<float> looped;
    if (samples.empty()) return looped;
    looped.reserve(lengthSamples);
    while (looped.size() < lengthSamples) {
        const std::size_t run = std::min(samples.size(), lengthSamples - looped.size());
        looped.insert(looped.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(run));
    }
    return looped;
}

}  // namespace sondrell::test
