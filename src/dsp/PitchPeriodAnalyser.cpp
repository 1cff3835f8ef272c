/*
 * Finds the repeat lags of a signal through its autocorrelation, computed as the inverse transform
 * of the power spectrum. FindPeriods runs Autocorrelate, which sizes the arrays and leaves its
 * result in timeBuffer, then searches that buffer for peaks. The input and its autocorrelation
 * share timeBuffer, so each call replaces the previous result.
 */
#include "dsp/PitchPeriodAnalyser.h"

#include <algorithm>
#include <cstring>

#include "dsp/Resample.h"

namespace sondrell {

PitchPeriodAnalyser::~PitchPeriodAnalyser() {
    timeBuffer.Release();
    spectrum.Release();
    conjugate.Release();
    periods.clear();
    periods.shrink_to_fit();
    nspFreeTables();
}

void PitchPeriodAnalyser::SizeFor(uint32_t n) {
    const int32_t order = FftOrder(2 * n);
    if (order == transformOrder && !timeBuffer.Empty()) return;
    transformOrder = order;
    const std::size_t size = std::size_t{1} << order;
    timeBuffer.Allocate(size);
    spectrum.Allocate(size / 2 + 1);
    conjugate.Allocate(size / 2 + 1);
}

void PitchPeriodAnalyser::Prepare(uint32_t n, uint32_t periodCapacity) {
    SizeFor(n);
    nspPrepareOrder(transformOrder);
    ReservePeriods(periodCapacity);
}

void PitchPeriodAnalyser::ReservePeriods(uint32_t count) { periods.reserve(count); }

uint32_t PitchPeriodAnalyser::MaxLagFor(uint32_t n) {
    // The largest m with m + m / 2 <= 2^k.
    const uint64_t size = uint64_t{1} << FftOrder(2 * n);
    // With size 1024 this gives 2049 / 3 = 683, and 683 + 341 = 1024 just fits.
    return static_cast<uint32_t>((2 * size + 1) / 3);
}

void PitchPeriodAnalyser::Autocorrelate(const float* samples, uint32_t n) {
    SizeFor(n);
    const std::size_t size = std::size_t{1} << transformOrder;
    const int bins = static_cast<int>(size / 2 + 1);
    std::memcpy(timeBuffer.Data(), samples, sizeof(float) * n);
    // The zeros keep the circular correlation from wrapping the stretch's end onto its start, for
    // lags up to size - n.
    std::fill(timeBuffer.Data() + n, timeBuffer.Data() + size, 0.0f);
    nspsRealFftNip(timeBuffer.Data(), spectrum.Data(), transformOrder, kNspForward);
    nspcbConj2(spectrum.Data(), conjugate.Data(), bins);
    // A bin times its own conjugate is re * re + im * im with no imaginary part, so phase drops
    // out.
    nspcbMpy2(conjugate.Data(), spectrum.Data(), bins);
    nspsCcsFftNipOverwriting(spectrum.Data(), timeBuffer.Data(), transformOrder, kNspInverse);
}

uint32_t PitchPeriodAnalyser::FindPeriods(const float* samples, uint32_t n, uint32_t maxLag, uint32_t minLag,
                                          const uint32_t** out) {
    Autocorrelate(samples, n);
    const float* correlation = timeBuffer.Data();

    int index = 0;
    nspsMaxExt(correlation + minLag, static_cast<int>(maxLag - minLag), &index);
    const uint32_t fundamental = minLag + static_cast<uint32_t>(index);
    // At least 1, since fundamental stays below maxLag; minLag >= 1 keeps the divisor nonzero.
    const uint32_t count = maxLag / fundamental;

    periods.resize(count);
    periods[0] = fundamental;
    for (uint32_t i = 1; i < count; ++i) {
        // The strongest lag in a window of one period centred on i + 1 periods.
        const uint32_t start = i * fundamental + fundamental / 2;
        // index counts from start: with maxLag 683 and fundamental 200, the windows are [300, 500)
        // and [500, 700).
        nspsMaxExt(correlation + start, static_cast<int>(fundamental), &index);
        periods[i] = start + static_cast<uint32_t>(index);
    }
    *out = periods.data();
    return count;
}

}  // namespace sondrell
