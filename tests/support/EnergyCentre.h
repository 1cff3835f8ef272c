#pragma once
// Where a burst's energy lies on average (in samples): the delay of a burst
// through a chain is the difference of its centres out and in, whatever the
// chain does to its edges.

#include <cstddef>
#include <vector>

namespace sondrell::test {

inline double EnergyCentre(const std::vector<float>& x) {
    double weighted = 0.0, total = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        weighted += static_cast<double>(i) * x[i] * x[i];
        total += static_cast<double>(x[i]) * x[i];
    }
    return weighted / total;
}

}  // namespace sondrell::test
