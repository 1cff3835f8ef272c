/*
 * Turns amounts into factors and back, ratios into semitones and back, and works out the stretch a
 * factor really gets at a sample rate.
 */
#include "MusicalUnits.h"

#include <cmath>

namespace sondrell::host {

float FactorOfAmount(int amount) {
    const auto steps = static_cast<double>(amount + 100);
    return static_cast<float>(amount >= 0 ? steps * 0.01 : steps * 0.005 + 0.5);
}

int NearestAmount(double ratio) {
    int best = 0;
    double bestDistance = HUGE_VAL;
    // Searching all 201 amounts keeps the rule in one place (FactorOfAmount).
    for (int amount = -100; amount <= 100; ++amount) {
        const double distance = std::fabs(std::log2(static_cast<double>(FactorOfAmount(amount)) / ratio));
        // The margin keeps rounding noise from displacing an earlier amount, so a tie stays with
        // the lower one.
        if (distance < bestDistance - 1e-12) {
            best = amount;
            bestDistance = distance;
        }
    }
    return best;
}

double RatioOfSemitones(double semitones) { return std::exp2(semitones / 12.0); }
double SemitonesOfRatio(double ratio) { return 12.0 * std::log2(ratio); }

uint32_t RaisingTransformSize(uint32_t sampleRate) {
    if (sampleRate <= 11025) return 512;
    if (sampleRate <= 22051) return 1024;
    return 2048;
}

float RealisedStretch(float factor, uint32_t sampleRate) {
    if (static_cast<double>(factor) <= 1.0) return factor;
    const uint32_t synthesisHop = RaisingTransformSize(sampleRate) / 4;
    auto analysisHop = static_cast<uint32_t>(static_cast<double>(synthesisHop) / static_cast<double>(factor));
    // With factor 1.5 at 44100 Hz the synthesis hop is 512; 512 / 1.5 truncates to 341, this drops
    // it to 340, and the result is 512 / 340, about 1.5059.
    analysisHop -= analysisHop % 4;
    return static_cast<float>(static_cast<double>(synthesisHop) / static_cast<double>(analysisHop));
}

}  // namespace sondrell::host
