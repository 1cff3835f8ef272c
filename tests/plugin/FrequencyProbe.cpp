/*
 * Correlates a windowed stretch of samples with a cosine and a sine at one frequency, and finds
 * the strongest frequency by repeating that over a coarse and then a fine grid.
 */
#include "FrequencyProbe.h"

#include <cmath>

namespace sondrell::test {

double MagnitudeAt(const std::vector<float>& samples, std::size_t begin, std::size_t length, double sampleRate,
                   double frequencyHz) {
    const double twoPi = 2.0 * std::acos(-1.0);
    double re = 0.0;
    double im = 0.0;
    // The caller must keep begin + length within samples; nothing here checks it.
    for (std::size_t i = 0; i < length; ++i) {
        const double window = 0.5 - 0.5 * std::cos(twoPi * static_cast<double>(i) / static_cast<double>(length));
        const double phase = twoPi * frequencyHz * static_cast<double>(i) / sampleRate;
        const double v = window * samples[begin + i];
        re += v * std::cos(phase);
        im -= v * std::sin(phase);
    }
    return std::sqrt(re * re + im * im);
}

double StrongestFrequency(const std::vector<float>& samples, std::size_t begin, std::size_t length, double sampleRate,
                          double lowHz, double highHz) {
    double best = lowHz;
    double bestMagnitude = -1.0;
    for (double f = lowHz; f <= highHz; f += 1.0) {
        const double m = MagnitudeAt(samples, begin, length, sampleRate, f);
        if (m > bestMagnitude) {
            bestMagnitude = m;
            best = f;
        }
    }
    const double coarse = best;
    // The centre is held in coarse because best moves during this loop. bestMagnitude carries
    // over, so a fine step wins only by being strictly stronger than the 1 Hz result.
    for (double f = coarse - 1.0; f <= coarse + 1.0; f += 0.01) {
        const double m = MagnitudeAt(samples, begin, length, sampleRate, f);
        if (m > bestMagnitude) {
            bestMagnitude = m;
            best = f;
        }
    }
    return best;
}

}  // namespace sondrell::test
