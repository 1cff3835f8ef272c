#pragma once
// Band-limited resampling of one continuous signal by a fixed ratio: a
// polyphase FIR, a Kaiser-windowed sinc sampled at kPhases phases per input
// sample. An anti-aliasing filter when the ratio compresses (fewer output
// samples than input), an anti-imaging filter when it stretches; the band
// passes flat to 90 % of the narrower Nyquist frequency, and what lies beyond
// it is attenuated by kStopbandDb. The signal is not delayed: output sample j
// lies at input position j / ratio (positions in 32.32 fixed point, so that
// every float factor's step is exact). The resampler holds back
// HoldbackSamples() of output until it has seen the input that follows them.
//
// An output position between two phases takes the two phases' sums weighted
// by its place between them; a factor with few fraction bits (x0.5, x0.75,
// x1.5, x2) lands on a phase at every output once the position does, and
// computes one. A ratio stepped for a while leaves the position between
// phases: LandOnPhase brings it back. Stretching by such a factor, the
// outputs of a vector's lanes repeat their phases and places from one group
// to the next (x0.75: four outputs every three samples); a table of the
// group's taps, lane by lane, makes a group at a time, each tap a product
// of the vector (no sum across the lanes). The filters are made
// once per band and shared by every resampler of the process (a cache that
// keeps the last few; a resampler holds its own reference).
// [owner's thread] Configure while configuring; Process never allocates.

#include <cstdint>
#include <memory>

#include "dsp/AlignedBuffer.h"

namespace sondrell {

struct ResamplerKernels;

// The filter's taps, phase by phase: kPhases + 1 phases of `taps` floats,
// phase q for an output q / kPhases of a sample past an input sample (see
// the .cpp). Immutable once made.
struct PolyphaseFilter {
    double band = 1.0;    // the narrower band, as a fraction of the input's Nyquist frequency
    uint32_t taps = 0;    // per phase, a multiple of 8
    AlignedBuffer<float> coefficients;  // (kPhases + 1) * taps
    const float* Phase(uint32_t phase) const { return coefficients.Data() + std::size_t{phase} * taps; }
};

class StreamResampler {
public:
    static constexpr uint32_t kPhaseBits = 9;
    static constexpr uint32_t kPhases = 1u << kPhaseBits;
    static constexpr double kStopbandDb = 110;
    static constexpr double kPassband = 0.84;

    // ratio: output samples per input sample, 0.25..4. Starts from silence.
    // [configuring: allocates the first time a band is used in the process]
    void Configure(double ratio);
    // Consumes all count input samples and writes the output they complete,
    // at most capacity samples (capacity >= ceil(count * ratio) + 2 never
    // truncates); returns the number written. Allocates nothing. [audio]
    uint32_t Process(const float* input, uint32_t count, float* output, uint32_t capacity);
    // Back to silence, as after Configure. [audio]
    void Reset();

    double Ratio() const { return ratio; }
    // Changes the ratio from the next output on, as a step (no ramp); the
    // output stays continuous. The filter stays that of Configure's ratio.
    // [audio]
    void SetRatio(double outputPerInput);
    // Asks the next call that makes at least kLandingOutputs outputs to end
    // with the position on a phase, where the step keeps it there: that
    // call's step moves by at most half a phase spread over its outputs (at
    // x0.5 a ratio change of at most 3e-5), and the time it moves is added
    // to TakeLandingShift's. [audio]
    void LandOnPhase() { landing = true; }
    // Input samples the landings since the last call moved the output on
    // (each within half a phase, 1 / 1024 of a sample, either way); the
    // caller may put them back in time. Clears them. [audio]
    double TakeLandingShift();
    static constexpr uint32_t kLandingOutputs = 64;
    // Whether the next output lies on a phase (for tests).
    bool NextOnPhase() const { return (position & ((uint64_t{1} << (32 - kPhaseBits)) - 1)) == 0; }
    // Output samples the resampler keeps back at this ratio (its filter's
    // look-ahead): how far the output of a stretch of input falls short of
    // what the ratio gives for it.
    uint32_t HoldbackSamples() const { return holdbackSamples; }
    // A bound on HoldbackSamples() for every ratio up to 1 (the taps grow as
    // 1 / ratio, the look-ahead in output samples stays about the same).
    static uint32_t LargestCompressingHoldback();
    uint32_t Taps() const { return filter ? filter->taps : 0; }

    // The filter of a band, from the process-wide cache (made on a miss).
    // Thread-safe. [configuring: allocates on a miss]
    static std::shared_ptr<const PolyphaseFilter> FilterFor(double band);
    // The continuous impulse response the phases sample, at u input samples
    // from the output position (for tests: the reference a direct
    // evaluation uses).
    static double Kernel(double u, double band, uint32_t taps);

private:
    // Input samples kept for each output: the taps, and room to take a block.
    static constexpr uint32_t kBlockSamples = 1024;
    static constexpr uint32_t kMaximumLanes = 8;  // of the vector paths

    // The kernel over the filled history, landing on a phase if asked and
    // possible.
    uint32_t Run(float* output, uint32_t capacity);
    // The kernel at the step: stretching on phases whose pattern repeats
    // from vector to vector, in groups (see above); else output by output.
    uint32_t Kernel(float* output, uint32_t capacity);
    // groupTaps from the position on.
    void BuildGroupTaps();

    std::shared_ptr<const PolyphaseFilter> filter;
    const ResamplerKernels* kernels = nullptr;  // the vector path's, chosen at Configure
    AlignedBuffer<float> history;  // taps + kBlockSamples
    uint32_t filled = 0;           // samples of history held
    uint64_t position = 0;         // the next output's place in history, 32.32
    uint64_t step = 0;             // input samples per output, 32.32
    double ratio = 1.0;
    uint32_t holdbackSamples = 0;
    // Stretching: the taps of 2 lanes outputs from the position groupKey
    // holds on, lane by lane within each tap, each lane's phase from its
    // place past the first sample (groupOffsets); a group that starts at
    // any of the first lanes reads its lanes from there.
    AlignedBuffer<float> groupTaps;    // (taps + 2 kMaximumLanes) * 2 kMaximumLanes
    uint32_t groupOffsets[2 * kMaximumLanes] = {};
    uint64_t groupKey = ~uint64_t{0};  // the step (high half) and the fraction it was made for
    bool landing = false;          // LandOnPhase asked, not yet done
    int64_t landingShift = 0;      // 32.32, what the landings moved the position
};

}  // namespace sondrell
