#pragma once
// The live mode's time-domain pitch engine: the changed voice back within 20
// ms (25 ms below 32 kHz), at one delay per sample rate whatever the factors,
// so a host can report a single latency and settings can change without the
// output moving in time. The formants stay where they were; the timbre factor
// moves them on its own.
//
// Pitch-synchronous overlap-add: a short-lag tracker (normalised difference
// on a copy decimated to about 4 kHz, refined at the full rate) gives the
// period and whether the voice is voiced; marks one period apart, where each
// cycle best repeats the one before, cut grains of up to a period after the
// mark and 0.6 before it, laid down at the new period and crossfaded where
// they meet (lowered, where they cannot meet, the gap is filled with the
// quiet before the next pulse). A grain is read t times faster than it was
// recorded, which moves its envelope, the formants, up by t. Unvoiced
// stretches and noise are cut at short random hops straight from where the
// delay puts them, so they pass unchanged (moved by t only) and without a
// hop-rate buzz; at p = 1 and t = 1 the engine copies. docs/live.md has the
// design and its figures.
// [instance thread] Configure allocates; Process never does.

#include <cstdint>

#include "dsp/AlignedBuffer.h"

namespace sondrell {

class LiveEngine {
public:
    // The delay of the output against the input, in samples: the same for
    // every pitch and timbre factor. 20 ms from 32 kHz up, 25 ms below.
    static uint32_t DelaySamples(uint32_t sampleRateHz);

    // Sizes every buffer for the rate and starts from silence. [configuring: allocates]
    void Configure(uint32_t sampleRateHz, float pitchFactor);
    // The timbre factor (0.5..2.0), after Configure; allocates nothing and
    // takes effect with the next grain.
    void SetTimbreFactor(float factor);
    // Any count; input and output may be the same buffer. [audio]
    void Process(const float* input, float* output, uint32_t count);
    void Release();

    uint32_t Delay() const { return delaySamples; }
    float PitchFactor() const { return pitchFactor; }
    float TimbreFactor() const { return timbreFactor; }
    // The tracker's latest reading: voiced, and the period in samples.
    bool Voiced() const { return voiced; }
    double PeriodSamples() const { return periodSamples; }

private:
    // One grain: its centre in output time, how far its window reaches on
    // either side and over how much of that it rises and falls (output
    // samples; raised-cosine ramps, one between), and how it was planned.
    struct Grain {
        double centre = 0.0;
        double left = 0.0;
        double right = 0.0;
        double fadeIn = 0.0;
        double fadeOut = 0.0;
        double period = 0.0;     // input period (voiced grains)
        double widestLeft = 0.0;   // largest half-widths its window may take
        double widestRight = 0.0;
        double spacing = 0.0;    // from the grain before, output samples
        // The output it stands for on either side: up to where its
        // neighbours' windows meet its own.
        double standsLeft = 0.0;
        double standsRight = 0.0;
        bool afterUnvoiced = false;  // the grain before it was unvoiced
        bool voiced = false;
    };

    // A reading of the tracker, and the input time its span's middle speaks for.
    struct Reading {
        double at = 0.0;
        double period = 0.0;
        bool voiced = false;
    };
    static constexpr uint32_t kReadings = 16;

    void RestartTracker();
    Reading ReadingNear(double at) const;
    void RecopyFromHistory();
    // firstTime: the input time of samples[0].
    void AddToCopy(const float* samples, uint32_t count, uint64_t firstTime);
    // newest: the input time of the sample just added.
    void Decimate(uint64_t newest);
    void Track(uint64_t newest);
    double RefinePeriod(double lag, uint64_t newest);
    double PulseNear(double at, double halfSpan) const;
    double AlignedMark(double previous, double predicted, double period);
    void PlanNext();
    double GrainSource();
    void LayGrain(double source);
    // The output samples a grain was cut into: from output time `first` on,
    // their energy and its first moment about the first.
    struct Cut {
        uint64_t first = 0;
        uint32_t count = 0;
        double energy = 0.0;
        double weighted = 0.0;
    };
    bool Filled() const;
    void CutGrain(const Grain& g, double source, AlignedBuffer<double>& buffer, Cut& cut);
    void AddFill(Cut& cut, const Cut& fillCut);
    template <typename What>
    void ForSummed(uint64_t first, uint32_t count, What what);
    double MeanPower(double from, double length) const;
    double HatPower(double at, double halfWidth) const;
    double PowerAtDelay(double at, double halfWidth) const;
    double ExpectedWeightAt() const;
    double Random();
    uint32_t RandomHop();

    float pitchFactor = 1.0f;
    float timbreFactor = 1.0f;
    uint32_t sampleRate = 0;
    uint32_t delaySamples = 0;
    uint64_t now = 0;  // samples received

    // Input history and the output being summed, rings of powers of two.
    AlignedBuffer<float> history;
    uint32_t historyMask = 0;
    AlignedBuffer<double> summed;
    uint32_t summedMask = 0;
    AlignedBuffer<double> grainSamples;  // one grain before its gain
    AlignedBuffer<double> fillSamples;    // the fill after it, the same
    AlignedBuffer<double> sourceSamples;  // the span of the input a grain reads

    // The tracker's copy: the mean of every `decimation` samples, low-passed
    // below about 1 kHz by two biquads at the decimated rate.
    uint32_t decimation = 1;
    double boxSum = 0.0;
    double copyDelay = 0.0;  // input samples the copy lags its timestamps by
    double biquad[2][5] = {};
    double biquadState[2][2] = {};
    uint32_t decimationPhase = 0;
    AlignedBuffer<float> decimated;
    uint32_t decimatedMask = 0;
    uint64_t decimatedCount = 0;
    uint32_t trackEvery = 1;      // decimated samples between readings
    uint32_t trackPhase = 0;
    uint32_t window = 0;          // decimated samples compared
    uint32_t shortestLag = 2;     // decimated samples (about 900 Hz)
    uint32_t longestLag = 2;      // decimated samples (60 Hz)
    AlignedBuffer<double> differences;
    AlignedBuffer<double> normalisedDifferences;
    AlignedBuffer<double> energies;  // running sums of squares over the span
    AlignedBuffer<float> span;       // the compared span, in one piece
    AlignedBuffer<float> recent;     // the newest input, in one piece, for RefinePeriod
    AlignedBuffer<float> aligning;   // a cycle and where it is looked for, for AlignedMark

    bool voiced = false;
    double periodSamples = 0.0;
    Reading readings[kReadings];
    uint32_t readingCount = 0;

    Grain current;
    Grain next;
    // At p = 1 and t = 1, once no other grain is left: a plain copy.
    bool passing = false;
    double lastShapedEnd = 0.0;  // output time the last grain that reshaped ends
    double mark = 0.0;  // the latest analysis mark (input time)
    bool markValid = false;
    double weightBefore = 0.0;  // output time the last grain's weight lay at (0: none)
    double lastPower = 0.0;     // the input's power the last voiced grain carried
    double sourceDebt = 0.0;  // sum of the voiced grains' source - target
    double unvoicedHop = 1.0;
    uint32_t randomState = 1;
};

}  // namespace sondrell
