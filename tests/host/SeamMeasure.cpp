/*
 * Feeds a signal through one LoweringEngine in frames of the length Configure returns and scores
 * the cuts it makes. Before a frame goes in, the samples the cut will work on are rebuilt from the
 * engine's own buffers; afterwards the recorded splice tells which two stretches to compare.
 */
#include "SeamMeasure.h"

#include "dsp/LoweringEngine.h"

namespace sondrell::measure {

SeamFigures MeasureSeams(const std::vector<float>& samples, uint32_t sampleRate, float pitchFactor, float scale) {
    LoweringEngine engine;
    const uint32_t h = engine.Configure(sampleRate);
    const uint32_t l = engine.analysisLength;
    const uint32_t w = engine.crossfadeLength;
    const auto t = static_cast<uint32_t>(static_cast<double>(h) * static_cast<double>(pitchFactor));
    std::vector<float> frame(h), output(h), before;
    SeamFigures figures;
    double mismatchSum = 0.0;
    for (std::size_t start = 0; start < samples.size(); start += h) {
        for (uint32_t i = 0; i < h; ++i)
            frame[i] = start + i < samples.size() ? samples[start + i] * scale : 0.0f;
        // The accumulator as the cut will see it: what it holds now, followed
        // by the centre block of the history once this frame is in.
        before.assign(engine.accumulator.Data(), engine.accumulator.Data() + engine.fillCount);
        // Taking in the frame moves the history down by h, so its later index i is index i + h
        // now, or lies in the new frame from l on. With l = 16 and h = 4, i = 11 reads history[15]
        // and i = 12 reads frame[0].
        for (uint32_t i = engine.centre; i < engine.centre + h; ++i)
            before.push_back(i + h < l ? engine.history.Data()[i + h] : frame[i + h - l]);
        const uint64_t cutsBefore = engine.spliceCount;
        engine.Process(frame.data(), output.data(), t);
        // Without a new splice, lastSplice still describes an earlier frame and must not be scored
        // again.
        if (engine.spliceCount == cutsBefore || engine.lastSplice.spanLength == 0) continue;
        const uint32_t s = engine.lastSplice.position;
        const uint32_t d = engine.lastSplice.spanLength;
        double difference = 0.0, energy = 0.0;
        for (uint32_t i = 0; i < w; ++i) {
            const double a = before[s + i], b = before[s + d + i];
            difference += (a - b) * (a - b);
            energy += a * a + b * b;
        }
        ++figures.cuts;
        if (s != 0) ++figures.cutsAwayFromStart;
        // Two silent stretches still count as a cut, with mismatch 0, which avoids 0 / 0.
        if (energy > 0.0) mismatchSum += difference / energy;
    }
    if (figures.cuts > 0) figures.meanMismatch = mismatchSum / static_cast<double>(figures.cuts);
    return figures;
}

}  // namespace sondrell::measure
