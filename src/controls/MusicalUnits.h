#pragma once
// Pitch and formant changes in the units people use (semitones, cents,
// factors) and in the module's amounts (-100..100), levels in decibels, and
// what the chain then applies: one place for every front end (the controls
// table, the command, Python, the plug-ins). An amount a gives the factor
// (a + 100) * 0.01 from 0 up and (a + 100) * 0.005 + 0.5 below 0
// (FactorOfAmount), so the amounts reach factors in steps of 1 % upwards and
// 0.5 % downwards.

#include <cstdint>

namespace sondrell {

// The factors the chains take, for pitch and for the formants.
constexpr double kMinFactor = 0.5;
constexpr double kMaxFactor = 2.0;

constexpr double kCentsPerSemitone = 100.0;

double FactorOfSemitones(double semitones);
double SemitonesOfFactor(double factor);
double FactorOfCents(double cents);
// The semitones of the module's amount (-100..100), switched on or off.
double SemitonesOfAmount(int32_t amount, bool on = true);
// The amount whose factor (FactorOfAmount) lies nearest to factor (0.5..2.0),
// nearest on a musical scale (in cents); the lower amount where two are
// equally near.
int32_t NearestAmount(double factor);
double GainOfDecibels(double decibels);

// The raising engine (factors above 1) cannot stretch by every factor: its
// synthesis hop is a quarter of its transform size and its analysis hop is
// that divided by the factor, truncated and rounded down to a multiple of 4.
// The stretch it realises, synthesis hop / analysis hop, at a sample rate.
uint32_t RaisingTransformSize(uint32_t sampleRate);
float RealisedStretch(float factor, uint32_t sampleRate);

}  // namespace sondrell
