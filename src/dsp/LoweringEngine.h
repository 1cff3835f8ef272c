#pragma once
// Time-scaling engine for pitch factors p <= 1: every frame of H input samples
// delivers T = trunc(H * p) samples, shortening the signal by cutting spans of
// whole pitch periods, each cut hidden under a W-sample crossfade.
// [owner's thread] Configure while configuring, then Process once per frame.

#include <cstddef>
#include <cstdint>

#include "dsp/AlignedBuffer.h"
#include "dsp/OnsetDetector.h"
#include "dsp/PitchPeriodAnalyser.h"
#include "dsp/WindowBuffer.h"

namespace sondrell {

class LoweringEngine {
public:
    // Samples; the accumulator holds at least this many at every rate, more
    // where the rate's largest fill needs it (see AccumulatorCapacityFor).
    static constexpr uint32_t kAccumulatorCapacity = 44100;

    // One cut: spanLength (D) samples removed after position (s).
    struct Splice {
        uint32_t spanLength = 0;
        uint32_t position = 0;
    };

    LoweringEngine();
    virtual ~LoweringEngine();

    // Sizes everything for the rate (samples per second), clears the history
    // and empties the accumulator; returns H. [configuring]
    uint32_t Configure(uint32_t sampleRate);
    // Consumes H samples of input and writes outputCount samples T, with
    // H / 2 <= T <= H (pitch factors 0.5..1). Allocates nothing.
    void Process(const float* input, float* output, uint32_t outputCount);

    // The longest lag the period search is given: the analyser's bound for a
    // history of L samples.
    uint32_t MaximumLag() const { return maximumLag; }
    // The most samples the accumulator can ever hold at this configuration:
    // an uncut excess stays below the maximum lag, and one frame adds H.
    uint32_t MaximumFill() const { return maximumLag - 1 + hopLength; }
    static uint32_t AccumulatorCapacityFor(uint32_t sampleRate);

    AlignedBuffer<float> accumulator;
    AlignedBuffer<float> history;
    uint32_t centre = 0;           // (L - H) / 2: start of the history block moved into the accumulator
    AlignedBuffer<float> fadeOutProduct;
    AlignedBuffer<float> fadeInProduct;
    WindowBuffer fadeOut;
    WindowBuffer fadeIn;
    uint32_t hopLength = 0;        // H, samples per frame
    uint32_t analysisLength = 0;   // L, samples of history the periods are measured on
    uint32_t crossfadeLength = 0;  // W, samples per crossfade
    uint32_t fillCount = 0;        // F, samples held in the accumulator
    PitchPeriodAnalyser periodAnalyser;
    uint32_t minimumPeriod = 0;    // P, samples: shortest lag searched, largest excess left uncut
    uint32_t differenceCapacity = 0;
    AlignedBuffer<float> differences;

    // Clean mode only (Configure turns it off): the period of each cut is
    // measured between samples, and its span rounds it so that the rounding
    // errors carried from cut to cut cancel; lastCutError reports each one.
    bool carryCutErrors = false;
    // Clean mode only (Configure turns it off, and frees its arrays): no cut
    // touches an onset (OnsetDetector) or the block either side of it; where
    // the excess leaves no such place the cut waits for a later frame, as
    // long as the excess stays below the longest lag. A cut over a click
    // drops it or leaves half of it under the crossfade. Call after
    // Configure. [configuring: allocates]
    void SetAvoidOnsets(bool avoid);
    bool AvoidsOnsets() const { return avoidOnsets; }

    // Observation: the last cut made, and how many cuts since Configure.
    Splice lastSplice;
    // With carryCutErrors: samples the last cut removed beyond the period
    // measured between samples (within a sample either way; 0 where
    // nothing repeats), which the caller may put back in time.
    double lastCutError = 0.0;
    uint64_t spliceCount = 0;

private:
    void Shorten(uint32_t excess);
    Splice ChooseSplice(uint32_t excess);
    // The cut position of least difference for span d among the n allowed,
    // or n when avoidOnsets leaves none of them.
    uint32_t BestPosition(uint32_t d, uint32_t n, bool anywhere);
    // The longest span up to `longest` that fits a stretch of the accumulator
    // clear of every onset, at its start; none when no stretch holds one.
    Splice ClearestSplice(uint32_t longest);
    template <std::size_t N>
    void Mismatches(const uint32_t (&lags)[N], double (&mismatches)[N]) const;
    uint32_t CarriedSpan(uint32_t span, uint32_t excess);
    void Crossfade(const float* a, const float* b);
    void ReserveDifferences(uint32_t count);

    uint32_t maximumLag = 0;
    uint32_t rateHz = 0;
    bool avoidOnsets = false;
    OnsetDetector onsets;
    static constexpr uint32_t kLongAgo = 1u << 30;
    uint32_t samplesSinceOnset = kLongAgo;  // since the last onset came in, up to kLongAgo
    AlignedBuffer<uint8_t> onsetMarks;       // beside the accumulator: 1 on the samples of an onset block
    AlignedBuffer<uint8_t> historyOnsets;    // L, the same beside the history
    AlignedBuffer<uint32_t> marksBefore;     // F + 1: marks among the accumulator's first i samples
    double phaseDebt = 0.0;  // samples cut beyond the periods measured, since Configure
};

}  // namespace sondrell
