#pragma once
// Measures how a stretch of signal repeats itself: the lag of its strongest
// self-similarity in [minLag, maxLag) and the autocorrelation peaks near each
// further multiple of it.
// [owner's thread] One analyser belongs to one lowering engine.

#include <cstdint>
#include <vector>

#include "dsp/AlignedBuffer.h"
#include "dsp/Nsp.h"

namespace sondrell {

class PitchPeriodAnalyser {
public:
    PitchPeriodAnalyser() = default;
    // Frees the arrays, then releases the transform tables the signal-
    // processing layer caches for the whole process.
    virtual ~PitchPeriodAnalyser();

    // Sizes the transform arrays for stretches of n samples (n >= 1), makes the
    // layer plan that transform size, and reserves room for periodCapacity
    // lags: later calls within these sizes allocate nothing.
    // [configuring]
    void Prepare(uint32_t n, uint32_t periodCapacity);

    // Leaves the autocorrelation of samples[0..n) (n >= 1, times a constant
    // factor) in the time buffer. The transform arrays are reallocated only
    // when the order FftOrder(2n) changes.
    void Autocorrelate(const float* samples, uint32_t n);

    // Returns the number of lags (>= 1) and hands out the analyser's lag list,
    // fundamental first; valid until the next call. Requires
    // 1 <= minLag < maxLag and maxLag + maxLag / 2 <= 2^FftOrder(2n).
    uint32_t FindPeriods(const float* samples, uint32_t n, uint32_t maxLag, uint32_t minLag,
                         const uint32_t** periods);

    // The largest maxLag that FindPeriods accepts for stretches of n samples:
    // every search window then lies inside the transform.
    static uint32_t MaxLagFor(uint32_t n);

    int32_t TransformOrder() const { return transformOrder; }
    const float* TimeBuffer() const { return timeBuffer.Data(); }

    // Reserves room for count lags, so later calls with at most that many do
    // not allocate.
    void ReservePeriods(uint32_t count);

private:
    void SizeFor(uint32_t n);

    int32_t transformOrder = 0;
    AlignedBuffer<float> timeBuffer;   // 2^k: zero-padded input, then its autocorrelation
    AlignedBuffer<SCplx> spectrum;     // 2^(k-1) + 1: transform, then power spectrum
    AlignedBuffer<SCplx> conjugate;    // 2^(k-1) + 1
    std::vector<uint32_t> periods;     // keeps its capacity from call to call
};

}  // namespace sondrell
