#pragma once
// Finds onsets (clicks, plosives, the attack of a note) in a signal fed to it
// in pieces: a block of about a millisecond whose mean square rises above
// kRise times that of the kBackgroundBlocks blocks (20 ms) before it. Used by
// the clean mode's engines, which keep what they do to the signal away from
// onsets (the lowering engine cuts elsewhere; the raising engine passes them
// through unscaled), so that a click stays one click.
// [owner's thread] Configure while configuring; Feed never allocates.

#include <cstdint>

namespace sondrell {

class OnsetDetector {
public:
    // A block's mean square must exceed kRise times the background's, and
    // kFloor (at the module's 16-bit scale, -150 dB: digital silence never
    // makes an onset).
    static constexpr double kRise = 30.0;
    static constexpr double kFloor = 1e-6;
    static constexpr uint32_t kBackgroundBlocks = 20;

    // Blocks of sampleRateHz / 1000 samples (at least 1); starts from silence.
    void Configure(uint32_t sampleRateHz);
    uint32_t BlockLength() const { return blockLength; }

    // Takes the next count samples of the signal. Returns the offset in them
    // of the first onset block (0 when it began in an earlier call), or count
    // when none ends here; with marks, sets marks[i] = 1 for every sample
    // here of an onset block and 0 for the others. [audio]
    uint32_t Feed(const float* samples, uint32_t count, uint8_t* marks);

private:
    uint32_t blockLength = 1;
    uint32_t blockFill = 0;     // samples of the block being summed
    double blockSum = 0.0;
    double energies[kBackgroundBlocks] = {};  // the last blocks' sums of squares, a ring
    uint32_t nextEnergy = 0;
};

}  // namespace sondrell
