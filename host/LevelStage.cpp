/*
 * Applies the gain and, for integer outputs, dithers, rounds and clamps to the output's steps.
 * Peak, clip count and noise state carry over between calls, so use one object per output.
 */
#include "LevelStage.h"

#include <cmath>

namespace sondrell::host {

// For 16 bits fullScale is 32768 and shift is 16.
LevelStage::LevelStage(double gainFactor, bool ditherOn, int integerBits)
    : gain(gainFactor), dither(ditherOn && integerBits > 0), bits(integerBits),
      fullScale(integerBits > 0 ? std::ldexp(1.0, integerBits - 1) : 1.0), shift(integerBits > 0 ? 32 - integerBits : 0) {}

// Triangular noise of +-1 step of the output's resolution: the sum of two
// independent uniform values, which makes the quantisation error independent
// of the signal (noise, not distortion).
double LevelStage::Dither() {
    // An xorshift generator, whose state must not be zero; the top 53 bits are scaled to 0 up to,
    // but not including, 1.
    auto next = [this] {
        random ^= random << 13;
        random ^= random >> 7;
        random ^= random << 17;
        return static_cast<double>(random >> 11) * 0x1.0p-53;
    };
    return next() - next();
}

void LevelStage::Apply(float* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const double value = static_cast<double>(samples[i]) * gain;
        const double magnitude = std::fabs(value);
        if (magnitude > peak) peak = magnitude;
        // Counted but not clamped: floats can hold values beyond 1.0.
        if (magnitude > 1.0) ++clipped;
        samples[i] = static_cast<float>(value);
    }
}

void LevelStage::Apply(const float* samples, std::size_t count, int* quantised) {
    const double highest = fullScale - 1.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double value = static_cast<double>(samples[i]) * gain;
        const double magnitude = std::fabs(value);
        if (magnitude > peak) peak = magnitude;
        double step = std::nearbyint(value * fullScale + (dither ? Dither() : 0.0));
        // At 16 bits without dither, 1.0 gives 32768, which is clamped to 32767 and counted; -1.0
        // gives -32768 and fits.
        if (step > highest || step < -fullScale) {
            ++clipped;
            step = step > highest ? highest : -fullScale;
        }
        quantised[i] = static_cast<int>(static_cast<int64_t>(step) * (int64_t{1} << shift));
    }
}

double PeakOf(const float* samples, std::size_t count) {
    double peak = 0.0;
    for (std::size_t i = 0; i < count; ++i) peak = std::fmax(peak, std::fabs(static_cast<double>(samples[i])));
    return peak;
}

}  // namespace sondrell::host
