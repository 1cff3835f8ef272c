/*
 * Converts between semitones, cents, amounts, decibels and factors, with 12 semitones doubling the
 * factor, and works out the stretch that remains once the raising engine's hops are rounded.
 */
#include "controls/MusicalUnits.h"

#include <cmath>

#include "plugin/StreamEngine.h"

namespace sondrell {

double FactorOfSemitones(double semitones) { return std::exp2(semitones / 12.0); }
double SemitonesOfFactor(double factor) { return 12.0 * std::log2(factor); }
double FactorOfCents(double cents) { return FactorOfSemitones(cents / kCentsPerSemitone); }
double SemitonesOfAmount(int32_t amount, bool on) {
    return SemitonesOfFactor(static_cast<double>(FactorOfAmount(amount, on ? 1 : 0)));
}
int32_t NearestAmount(double factor) {
    int32_t best = 0;
    double bestDistance = HUGE_VAL;
    // Searching all 201 amounts keeps the rule in one place (FactorOfAmount).
    for (int32_t amount = -100; amount <= 100; ++amount) {
        // The log of the ratio measures musical distance, so a factor twice too large counts the
        // same as one half as large.
        const double distance = std::fabs(std::log2(static_cast<double>(FactorOfAmount(amount, 1)) / factor));
        // The small margin keeps rounding noise from replacing the earlier, lower amount in a tie.
        if (distance < bestDistance - 1e-12) {
            best = amount;
            bestDistance = distance;
        }
    }
    return best;
}
double GainOfDecibels(double decibels) { return std::pow(10.0, decibels / 20.0); }

uint32_t RaisingTransformSize(uint32_t sampleRate) {
    if (sampleRate <= 11025) return 512;
    if (sampleRate <= 22051) return 1024;
    return 2048;
}

float RealisedStretch(float factor, uint32_t sampleRate) {
    if (static_cast<double>(factor) <= 1.0) return factor;
    const uint32_t synthesisHop = RaisingTransformSize(sampleRate) / 4;
    // At 48000 Hz with a factor of 1.5, 512 / 1.5 is cut to 341 and then to 340, giving a stretch
    // of about 1.506.
    auto analysisHop = static_cast<uint32_t>(static_cast<double>(synthesisHop) / static_cast<double>(factor));
    analysisHop -= analysisHop % 4;
    return static_cast<float>(static_cast<double>(synthesisHop) / static_cast<double>(analysisHop));
}

}  // namespace sondrell
