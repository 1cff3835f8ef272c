#pragma once
// The level of an output while its controls move, against what it would be
// without the change's transition: each 10 ms window of the output against
// the same window of the outputs without it. A crossfade from one set of
// chains to another should sound at the power of the two interpolated along
// its course; where a test drives the engine itself it has the two chains'
// own outputs and the course, and the reference is that interpolation sample
// by sample (InterpolatedPower); through a host (its own timing, chains of
// its own) the window is held between the quietest and the loudest of the
// steady outputs, the input through each setting that may be heard then
// (SteadyBounds). Either way the steady output's own window-to-window
// variation is in the reference, not in the excursion.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace sondrell::test {

// The lowest and the highest window against its reference, in dB, and
// where those windows start.
struct LevelExcursion {
    double dipDb = 0.0;
    double bumpDb = -100.0;
    std::size_t dipAt = 0, bumpAt = 0;
};

// Mean power of any span of a signal, from its running sum of squares.
class PowerSums {
public:
    PowerSums() = default;
    template <typename Sample>
    explicit PowerSums(const std::vector<Sample>& samples, bool squared = false) : sums(samples.size() + 1, 0.0) {
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double x = static_cast<double>(samples[i]);
            sums[i + 1] = sums[i] + (squared ? x : x * x);
        }
    }
    double Mean(std::size_t from, std::size_t length) const {
        return (sums[from + length] - sums[from]) / static_cast<double>(length);
    }
    std::size_t Size() const { return sums.empty() ? 0 : sums.size() - 1; }

private:
    std::vector<double> sums;
};

// Where a crossfade ran: its first sample and its length.
struct Crossfade {
    std::size_t start, length;
};

// The power the output should have at each sample, from the output of the
// same changes heard at once (`heard`: each new set of chains alone from the
// start of its crossfade) and, for each crossfade, the output that kept its
// old chains on past its start (`held`): outside the crossfades the chains
// heard, over each the two powers interpolated along a raised cosine.
inline std::vector<double> InterpolatedPower(const std::vector<float>& heard, const std::vector<Crossfade>& fades,
                                             const std::vector<std::vector<float>>& held) {
    std::vector<double> power(heard.size());
    for (std::size_t i = 0; i < heard.size(); ++i) power[i] = static_cast<double>(heard[i]) * heard[i];
    const double quarterTurn = 2.0 * std::atan(1.0);
    for (std::size_t k = 0; k < fades.size(); ++k) {
        const Crossfade& fade = fades[k];
        for (std::size_t i = 0; i < fade.length && fade.start + i < heard.size(); ++i) {
            const double rising = std::sin(quarterTurn * (static_cast<double>(i) + 0.5) / static_cast<double>(fade.length));
            const double in = rising * rising, old = held[k][fade.start + i];
            power[fade.start + i] = (1.0 - in) * old * old + in * power[fade.start + i];
        }
    }
    return power;
}

// The quietest and the loudest of the steady outputs `candidates` over a
// window: the bounds of a fade among them whose course is not known.
struct PowerBounds {
    double lowest, highest;
};

inline PowerBounds SteadyBounds(const std::vector<PowerSums>& steady, const std::vector<std::size_t>& candidates,
                                std::size_t from, std::size_t length) {
    PowerBounds bounds{1e300, 0.0};
    for (const std::size_t which : candidates) {
        const double power = steady[which].Mean(from, length);
        bounds.lowest = std::min(bounds.lowest, power);
        bounds.highest = std::max(bounds.highest, power);
    }
    return bounds;
}

// Every window of `window` samples starting in [from, to) every `hop`
// samples: the output's power against bounds(from, length), a PowerBounds.
template <typename Bounds>
LevelExcursion WindowExcursion(const std::vector<float>& output, std::size_t from, std::size_t to, std::size_t window,
                               std::size_t hop, Bounds bounds) {
    const PowerSums sums(output);
    LevelExcursion result;
    for (std::size_t at = from; at < to && at + window <= output.size(); at += hop) {
        const double power = sums.Mean(at, window) + 1e-30;
        const PowerBounds reference = bounds(at, window);
        const double dip = 10.0 * std::log10(power / (reference.lowest + 1e-30));
        const double bump = 10.0 * std::log10(power / (reference.highest + 1e-30));
        if (dip < result.dipDb) result.dipAt = at;
        if (bump > result.bumpDb) result.bumpAt = at;
        result.dipDb = std::min(result.dipDb, dip);
        result.bumpDb = std::max(result.bumpDb, bump);
    }
    return result;
}

// The same against a sample-by-sample reference power.
inline LevelExcursion WindowExcursion(const std::vector<float>& output, const std::vector<double>& referencePower,
                                      std::size_t from, std::size_t to, std::size_t window, std::size_t hop) {
    const PowerSums reference(referencePower, true);
    return WindowExcursion(output, from, to, window, hop, [&](std::size_t at, std::size_t length) {
        const double power = reference.Mean(at, length);
        return PowerBounds{power, power};
    });
}

// The limits a change must keep: no window more than 3 dB below its
// reference, none more than 1 dB above.
constexpr double kLowestDipDb = -3.0;
constexpr double kHighestBumpDb = 1.0;

}  // namespace sondrell::test
