#pragma once
// Slow, direct measurements of a signal's spectrum for the tests: no FFT, so
// they share nothing with the code under test.

#include <cstddef>
#include <vector>

namespace sondrell::test {

// |DFT| of samples[begin, begin + length) under a Hann window at one frequency (Hz).
double MagnitudeAt(const std::vector<float>& samples, std::size_t begin, std::size_t length, double sampleRate,
                   double frequencyHz);

// The frequency (Hz) of the strongest component between lowHz and highHz,
// found on a 1 Hz grid and refined to 0.01 Hz.
double StrongestFrequency(const std::vector<float>& samples, std::size_t begin, std::size_t length, double sampleRate,
                          double lowHz, double highHz);

}  // namespace sondrell::test
