#pragma once
// Where the lowering engine cuts, and how well the two stretches it
// crossfades at each cut match: run over a whole signal at a chosen scale.

#include <cstdint>
#include <vector>

namespace sondrell::measure {

struct SeamFigures {
    uint64_t cuts = 0;            // cuts that removed a span (D > 0)
    uint64_t cutsAwayFromStart = 0;  // ... of which not at position 0
    // Mean over the cuts of sum (a - b)^2 / sum (a^2 + b^2) over the W samples
    // crossfaded, a fading out and b fading in: 0 where the waveform matches
    // itself exactly, 1 for unrelated stretches, 2 for opposite ones.
    double meanMismatch = 0.0;

    double ShareAwayFromStart() const { return cuts == 0 ? 0.0 : static_cast<double>(cutsAwayFromStart) / static_cast<double>(cuts); }
};

// Drives the lowering engine frame by frame, as the channel chain does at
// pitch factor pitchFactor (<= 1), over samples multiplied by scale.
SeamFigures MeasureSeams(const std::vector<float>& samples, uint32_t sampleRate, float pitchFactor, float scale);

}  // namespace sondrell::measure
