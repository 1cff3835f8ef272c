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
    virtual ~PitchPeriodAnalyser();

    // Leaves the autocorrelation of samples[0..n) (times a constant factor)
    // in the time buffer. The transform arrays are reallocated only when the
    // order FftOrder(2n) changes.
    void Autocorrelate(const float* samples, uint32_t n);

    // Returns the number of lags (>= 1) and hands out the analyser's lag list,
    // fundamental first; valid until the next call. Requires minLag < maxLag
    // and maxLag + maxLag / 2 <= 2^FftOrder(2n).
    uint32_t FindPeriods(const float* samples, uint32_t n, uint32_t maxLag, uint32_t minLag,
                         const uint32_t** periods);

    int32_t TransformOrder() const { return transformOrder; }
    const float* TimeBuffer() const { return timeBuffer.Data(); }

    // Reserves room for count lags, so later calls with at most that many do
    // not allocate.
    void ReservePeriods(uint32_t count);

private:
    int32_t transformOrder = 0;
    AlignedBuffer<float> timeBuffer;
    AlignedBuffer<SCplx> spectrum;
    AlignedBuffer<SCplx> conjugate;
    std::vector<uint32_t> periods;
};

}  // namespace sondrell
