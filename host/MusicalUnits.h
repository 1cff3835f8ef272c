#pragma once
// Pitch and formant changes in the units people use (semitones, cents,
// ratios) and in the module's amounts (-100..100), and what the chain then
// applies. The rules are the module's: an amount a gives the factor
// (a + 100) * 0.01 from 0 up and (a + 100) * 0.005 + 0.5 below 0, so the
// amounts reach factors in steps of 1 % upwards and 0.5 % downwards.

#include <cstdint>

#include "plugin/Controls.h"
#include "plugin/StreamEngine.h"

namespace sondrell::host {

constexpr double kMinRatio = 0.5;
constexpr double kMaxRatio = 2.0;

// The factor the module makes of an amount, as the chain receives it (a
// float formed in double precision).
inline float FactorOfAmount(int amount) { return sondrell::FactorOfAmount(amount, 1); }
// The amount nearest to a ratio, in cents (the core's rule).
using sondrell::NearestAmount;
inline double RatioOfSemitones(double semitones) { return FactorOfSemitones(semitones); }
inline double SemitonesOfRatio(double ratio) { return SemitonesOfFactor(ratio); }

// The raising engine (factors above 1) cannot stretch by every factor: its
// synthesis hop is a quarter of its transform size and its analysis hop is
// that divided by the factor, truncated and rounded down to a multiple of 4.
// The stretch it realises, synthesis hop / analysis hop, at a sample rate.
uint32_t RaisingTransformSize(uint32_t sampleRate);
float RealisedStretch(float factor, uint32_t sampleRate);

}  // namespace sondrell::host
