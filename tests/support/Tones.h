#pragma once
// Steady tones for the plug-in tests, and their pitch measured back from the
// rising zero crossings (placed between samples), which for a near-sinusoid
// is exact to a fraction of a cent over a few hundred periods.

#include <cmath>
#include <cstddef>
#include <vector>

namespace sondrell::test {

inline std::vector<float> SineTone(double hz, double sampleRateHz, std::size_t length, double amplitude = 0.4) {
    std::vector<float> x(length);
    const double step = 2.0 * 3.14159265358979323846 * hz / sampleRateHz;
    for (std::size_t i = 0; i < length; ++i) x[i] = static_cast<float>(amplitude * std::sin(step * static_cast<double>(i)));
    return x;
}

inline double ZeroCrossingHz(const std::vector<float>& x, std::size_t from, std::size_t length, double sampleRateHz) {
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = from + 1; i < from + length && i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double at = static_cast<double>(i - 1) + x[i - 1] / static_cast<double>(x[i - 1] - x[i]);
            if (first < 0.0) first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2) return 0.0;
    return (crossings - 1) * sampleRateHz / (last - first);
}

}  // namespace sondrell::test
