#pragma once
// The level of one sinusoidal component, for the resampler's tests and
// benchmark.

#include <cmath>
#include <cstddef>
#include <vector>

namespace sondrell::test {

// Level in dB (a unit sine: 0) of the component at `cycles` per sample over
// the second half of x, Hann-windowed.
inline double ComponentDb(const std::vector<float>& x, double cycles) {
    const double pi = 3.14159265358979323846;
    const std::size_t from = x.size() / 2, n = x.size() - from;
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (std::size_t t = 0; t < n; ++t) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(t) / static_cast<double>(n));
        re += w * x[from + t] * std::cos(2.0 * pi * cycles * static_cast<double>(t));
        im -= w * x[from + t] * std::sin(2.0 * pi * cycles * static_cast<double>(t));
        windowSum += w;
    }
    return 20.0 * std::log10(2.0 * std::hypot(re, im) / windowSum + 1e-300);
}

}  // namespace sondrell::test
