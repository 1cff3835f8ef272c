#pragma once
// Finds onsets (clicks, plosives, the attack of a note) in a stretch of
// signal: a block of about a millisecond whose mean square rises above
// kRise times that of the 20 ms before it. Used by the clean mode's engines,
// which keep what they do to the signal away from onsets (the lowering
// engine cuts elsewhere; the raising engine passes them through unscaled), so
// that a click stays one click.
// [owner's thread] Configure while configuring; Find never allocates.

#include <cstdint>

#include "dsp/AlignedBuffer.h"

namespace sondrell {

class OnsetDetector {
public:
    // A block's mean square must exceed kRise times the background's, and
    // kFloor (at the module's 16-bit scale, -150 dB: digital silence never
    // makes an onset).
    static constexpr double kRise = 30.0;
    static constexpr double kFloor = 1e-6;
    static constexpr uint32_t kBackgroundBlocks = 20;

    // Blocks of sampleRateHz / 1000 samples (at least 1); stretches of up to
    // longestCount samples. [configuring: allocates]
    void Configure(uint32_t sampleRateHz, uint32_t longestCount);
    // Samples of signal Find needs before the stretch.
    uint32_t ContextLength() const { return blockLength * kBackgroundBlocks; }
    uint32_t BlockLength() const { return blockLength; }

    // Looks at samples[0..count) (count <= the longest configured), whose
    // ContextLength() samples before are before[0..ContextLength()), in
    // blocks from its start. Returns the offset of the first onset block, or
    // count when there is none; with marks, sets marks[i] = 1 for every
    // sample of an onset block and 0 elsewhere. [audio]
    uint32_t Find(const float* before, const float* samples, uint32_t count, uint8_t* marks);

private:
    uint32_t blockLength = 1;
    AlignedBuffer<double> sums;  // running sums of squares over context and stretch
};

}  // namespace sondrell
