/*
 * Works out the stretch the raising engine really gives, which can differ from the factor asked
 * for.
 */
#include "MusicalUnits.h"

#include <cmath>

namespace sondrell::host {

uint32_t RaisingTransformSize(uint32_t sampleRate) {
    if (sampleRate <= 11025) return 512;
    if (sampleRate <= 22051) return 1024;
    return 2048;
}

float RealisedStretch(float factor, uint32_t sampleRate) {
    if (static_cast<double>(factor) <= 1.0) return factor;
    const uint32_t synthesisHop = RaisingTransformSize(sampleRate) / 4;
    auto analysisHop = static_cast<uint32_t>(static_cast<double>(synthesisHop) / static_cast<double>(factor));
    // With 2048 and factor 1.5, 512 / 1.5 truncates to 341, then 340: the result is about 1.5059.
    analysisHop -= analysisHop % 4;
    return static_cast<float>(static_cast<double>(synthesisHop) / static_cast<double>(analysisHop));
}

}  // namespace sondrell::host
