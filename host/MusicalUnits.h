#pragma once
// Pitch and formant changes in the units people use (semitones, cents,
// ratios) and in the module's amounts (-100..100), and what the chain then
// applies. The rules are the module's: an amount a gives the factor
// (a + 100) * 0.01 from 0 up and (a + 100) * 0.005 + 0.5 below 0, so the
// amounts reach factors in steps of 1 % upwards and 0.5 % downwards.

#include <cstdint>

namespace sondrell::host {

constexpr double kMinRatio = 0.5;
constexpr double kMaxRatio = 2.0;

// The factor the module makes of an amount, as the chain receives it (a
// float formed in double precision).
float FactorOfAmount(int amount);
// The amount whose factor lies nearest to ratio (0.5..2.0), nearest on a
// musical scale (in cents); the lower amount where two are equally near.
int NearestAmount(double ratio);
double RatioOfSemitones(double semitones);
double SemitonesOfRatio(double ratio);

// The raising engine (factors above 1) cannot stretch by every factor: its
// synthesis hop is a quarter of its transform size and its analysis hop is
// that divided by the factor, truncated and rounded down to a multiple of 4.
// The stretch it realises, synthesis hop / analysis hop, at a sample rate.
uint32_t RaisingTransformSize(uint32_t sampleRate);
float RealisedStretch(float factor, uint32_t sampleRate);

}  // namespace sondrell::host
