// The musical units every front end shares (controls/MusicalUnits.h): amounts
// and factors against the chain's own arithmetic.

#include <gtest/gtest.h>

#include <cmath>

#include "controls/MusicalUnits.h"
#include "dsp/RaisingEngine.h"
#include "plugin/StreamEngine.h"

namespace {

using namespace sondrell;

float FactorOf(int amount) { return FactorOfAmount(amount, 1); }

// The stretch the command prints is the one the raising engine configures,
// for every amount above 0 at the rates of each transform size.
TEST(MusicalUnitsTest, RealisedStretchIsTheRaisingEngines) {
    for (const uint32_t rate : {8000u, 11025u, 11026u, 16000u, 22050u, 22051u, 22052u, 44100u, 48000u, 96000u}) {
        for (int amount = 1; amount <= 100; ++amount) {
            sondrell::RaisingEngine engine;
            engine.stretchFactor = FactorOf(amount);
            engine.Configure(rate);
            EXPECT_EQ(RealisedStretch(FactorOf(amount), rate), engine.stretchFactor)
                << "amount " << amount << " at " << rate << " Hz";
            EXPECT_EQ(RaisingTransformSize(rate), engine.transformSize);
        }
    }
    EXPECT_NEAR(RealisedStretch(1.5f, 44100), 1.50588, 1e-5);
}

TEST(MusicalUnitsTest, FactorsOfAmountsAreTheModules) {
    EXPECT_EQ(FactorOf(-100), 0.5f);
    EXPECT_EQ(FactorOf(-50), 0.75f);
    EXPECT_EQ(FactorOf(0), 1.0f);
    EXPECT_EQ(FactorOf(50), 1.5f);
    EXPECT_EQ(FactorOf(100), 2.0f);
}

// The nearest amount is nearest in pitch: no other amount is closer in cents,
// and every amount is its own nearest.
TEST(MusicalUnitsTest, NearestAmountIsNearestInPitch) {
    for (double semitones = -12.0; semitones <= 12.0; semitones += 0.05) {
        const double ratio = FactorOfSemitones(semitones);
        const int amount = NearestAmount(ratio);
        const double distance = std::fabs(std::log2(FactorOf(amount) / ratio));
        for (int other = -100; other <= 100; ++other)
            EXPECT_LE(distance, std::fabs(std::log2(FactorOf(other) / ratio)) + 1e-12) << semitones;
    }
    for (int amount = -100; amount <= 100; ++amount) EXPECT_EQ(NearestAmount(FactorOf(amount)), amount);
}

}  // namespace
