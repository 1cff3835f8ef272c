#pragma once
// What the tests' plug-in hosts share: a mono signal fed to both channels of
// a stereo plug-in in blocks, the left output kept; paced, no faster than
// twice real time, so that a plug-in's worker thread keeps up as in a real
// host (measured from the start, so that a coarse system timer, as under
// Windows, keeps the average pace).

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace sondrell::test {

// block(at, count, inputs, outputs) processes count samples from at.
template <typename Block>
std::vector<float> ProcessStereoInBlocks(const std::vector<float>& input, uint32_t blockLength, double sampleRateHz,
                                         bool paced, Block block) {
    std::vector<float> output(input.size());
    std::vector<float> left(blockLength), right(blockLength), outLeft(blockLength), outRight(blockLength);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < input.size(); at += blockLength) {
        const auto n = static_cast<uint32_t>(std::min<std::size_t>(blockLength, input.size() - at));
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), n, left.begin());
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), n, right.begin());
        float* inputs[2] = {left.data(), right.data()};
        float* outputs[2] = {outLeft.data(), outRight.data()};
        block(at, n, inputs, outputs);
        std::copy_n(outLeft.begin(), n, output.begin() + static_cast<std::ptrdiff_t>(at));
        if (paced)
            std::this_thread::sleep_until(
                start + std::chrono::duration<double>(static_cast<double>(at + n) / sampleRateHz / 2.0));
    }
    return output;
}

}  // namespace sondrell::test
